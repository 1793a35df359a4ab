// The console's own behaviour: drafts per dialog, scrolling, unread counts on a phone, logging out,
// a duplicated tab.
import {
  BASE, WAIT, DESKTOP, PHONE, AGENT, LATE_ITEM, AGENT_KEY, assert, assertEqual, poll, shot,
  messageFrom, chatLine, visitorSays, agentSays, selectDialog, visitorDialog, check, runCase, openChat,
  agentAndVisitor
} from '../lib.mjs';

runCase(async (context, facts) => {
  const { agent, visitor, dialog } = await agentAndVisitor(context, facts);
  const early = await context.newPage();
  await openChat(early, LATE_ITEM, facts.greeting);
  const earlyDialog = await visitorDialog(early);
  const agentKey = AGENT_KEY;
  await check('a reply draft belongs to its dialog', async () => {
    await agent.setViewportSize(DESKTOP);
    await selectDialog(agent, dialog);
    await agent.fill('#reply-input', '给第一位访客的草稿');
    await selectDialog(agent, earlyDialog);
    assertEqual(await agent.inputValue('#reply-input'), '', 'box of the other dialog');
    await agent.fill('#reply-input', '给第二位访客的草稿');
    await selectDialog(agent, dialog);
    assertEqual(await agent.inputValue('#reply-input'), '给第一位访客的草稿', 'draft of the first dialog');
    await selectDialog(agent, earlyDialog);
    assertEqual(await agent.inputValue('#reply-input'), '给第二位访客的草稿', 'draft of the second dialog');
    await agent.reload();
    await agent.waitForSelector('#console-view:not([hidden])', { timeout: WAIT });
    assertEqual(await agent.inputValue('#reply-input'), '给第二位访客的草稿', 'draft after a reload');
    await agent.fill('#reply-input', '');
    await selectDialog(agent, dialog);
    await agent.fill('#reply-input', '');
  });

  await check('a conversation scrolled up stays put when messages arrive', async () => {
    await selectDialog(agent, dialog);
    for (let i = 1; i <= 20; i++) await visitorSays(visitor, `第 ${i} 条消息`);
    await messageFrom(agent, '第 20 条消息');
    await agent.evaluate(() => { document.getElementById('conversation-messages').scrollTop = 0; });
    await agent.waitForFunction(() => document.getElementById('conversation-messages').scrollTop === 0);
    await visitorSays(visitor, '滚动时到达的消息');
    await messageFrom(agent, '滚动时到达的消息');
    assertEqual(await agent.evaluate(() => document.getElementById('conversation-messages').scrollTop), 0, 'scroll place');
    await agent.waitForSelector('#new-below:visible', { timeout: WAIT });
    await shot(agent, 'support-new-below', null, false);
    await agent.click('#new-below');
    await agent.waitForFunction(() => {
      const box = document.getElementById('conversation-messages');
      return box.scrollHeight - box.scrollTop - box.clientHeight < 2;
    }, null, { timeout: WAIT });
    assert(await agent.isHidden('#new-below'), 'the new-messages button stays after scrolling down');
  });

  await check('the dialog list keeps its order under the pointer', async () => {
    await agent.setViewportSize(DESKTOP);
    const order = () => agent.$$eval('.dialog-entry', (all) => all.map((e) => e.dataset.dialog).join(' '));
    await selectDialog(agent, dialog);
    await agent.mouse.move(600, 5);
    await visitorSays(early, '让它排到最前');
    await poll('the other dialog first', async () => (await order()).startsWith(earlyDialog + ' '));
    await agent.hover(`.dialog-entry[data-dialog="${dialog}"]`);
    const before = await order();
    await visitorSays(visitor, '指针停在列表上时到达');
    await agent.locator('.dialog-entry', { hasText: '指针停在列表上时到达' }).waitFor({ timeout: WAIT });
    assertEqual(await order(), before, 'order while the pointer is on the list');
    await agent.mouse.move(600, 5);
    await poll('the list to take its new order', async () => (await order()).startsWith(dialog + ' '));
    await selectDialog(agent, earlyDialog);
  });

  await check("the shopper's view stays where it was scrolled, with a mark for new messages", async () => {
    await selectDialog(agent, dialog);
    for (let i = 1; i <= 15; i++) await agentSays(agent, `第 ${i} 条回复`);
    await chatLine(visitor, 'them', '第 15 条回复');
    await visitor.evaluate(() => { document.getElementById('chat-messages').scrollTop = 0; });
    await agentSays(agent, '访客往上翻时到达的回复');
    await chatLine(visitor, 'them', '访客往上翻时到达的回复');
    assertEqual(await visitor.evaluate(() => document.getElementById('chat-messages').scrollTop), 0, 'scroll place');
    await visitor.click('#chat-new-below');
    await visitor.waitForFunction(() => {
      const box = document.getElementById('chat-messages');
      return box.scrollHeight - box.scrollTop - box.clientHeight < 2;
    }, null, { timeout: WAIT });
  });

  await check('on a phone a message in another dialog shows from the conversation', async () => {
    await agent.setViewportSize(PHONE);
    if (await agent.isVisible('#back')) await agent.click('#back');
    await agent.click(`.dialog-entry[data-dialog="${dialog}"]`);
    await agent.waitForSelector('#reply-form:visible', { timeout: WAIT });
    await visitorSays(early, '另一位访客的新消息');
    await agent.waitForSelector('#back-unread:visible', { timeout: WAIT });
    assertEqual(await agent.textContent('#back-unread'), '1', 'unread count on the back button');
    await shot(agent, 'support-conversation-unread-375', null, false);
    await agent.click('#back');
    await agent.click(`.dialog-entry[data-dialog="${earlyDialog}"]`);
    await agent.waitForSelector('#back-unread', { state: 'hidden', timeout: WAIT });
    await agent.setViewportSize(DESKTOP);
  });

  await check('logging out asks first', async () => {
    let asked = '';
    agent.once('dialog', (d) => { asked = d.message(); d.dismiss(); });
    await agent.click('#logout');
    await poll('the question', () => asked);
    assert(await agent.isVisible('#console-view'), 'logged out without asking');
    assert(await agent.evaluate((k) => JSON.parse(sessionStorage.getItem(k)).login !== null, agentKey), 'login forgotten');
  });

  await check('a duplicated console tab takes the login over and the first tab says so', async () => {
    await agent.setViewportSize(DESKTOP);
    await selectDialog(agent, dialog);
    const saved = await agent.evaluate((k) => sessionStorage.getItem(k), agentKey);
    const copy = await context.newPage();
    try {
      await copy.addInitScript(([k, v]) => {
        if (!sessionStorage.getItem(k)) sessionStorage.setItem(k, v);
      }, [agentKey, saved]);
      await copy.goto(`${BASE}/support/${AGENT}`);
      await copy.waitForSelector('#console-view:not([hidden])', { timeout: WAIT });
      await agent.waitForSelector('#status-text:has-text("已在其他标签页登录")', { timeout: WAIT });
      assert(await agent.isVisible('#banner'), 'no banner on the first tab');
      await visitorSays(visitor, '接管之后的消息');
      await messageFrom(copy, '接管之后的消息');
      await copy.waitForSelector('#status-text:has-text("在线")', { timeout: WAIT });
      await agent.click('#banner-action');
      await copy.waitForSelector('#status-text:has-text("已在其他标签页登录")', { timeout: WAIT });
      await visitorSays(visitor, '接回之后的消息');
      await messageFrom(agent, '接回之后的消息');
      await agent.waitForSelector('#status-text:has-text("在线")', { timeout: WAIT });
    } finally {
      await copy.close();
    }
  });

});
