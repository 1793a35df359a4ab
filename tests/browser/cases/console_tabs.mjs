// The console across reloads, dropped sockets and tabs: a reconnect stands unless the server
// refuses it; a second tab of the same agent takes the login over instead of logging in again.
import {
  BASE, WAIT, AGENT, LATE_ITEM, assert, assertEqual, dropSocket, openSocketAfter, messageFrom,
  chatLine, visitorSays, agentSays, visitorDialog, check, runCase, openChat, agentAndVisitor,
  selectDialog, replyTexts
} from '../lib.mjs';

runCase(async (context, facts) => {
  const { agent, visitor, dialog } = await agentAndVisitor(context, facts);

  await check('after a reload or a dropped socket the console is online again within seconds', async () => {
    for (const [how, leave] of [['刷新', () => agent.reload()], ['断开', async () => openSocketAfter(agent, await dropSocket(agent))]]) {
      await leave();
      await agent.waitForSelector('#status-text:has-text("在线")', { timeout: 10000 });
      assert(await agent.isHidden('#banner'), 'a banner after the reconnect');
      await visitorSays(visitor, how + '之后的消息');
      await messageFrom(agent, how + '之后的消息');
      await agentSays(agent, how + '之后的回复');
      await chatLine(visitor, 'them', how + '之后的回复');
    }
  });

  await check('a fresh tab of the same agent takes the login over with its dialogs, and the first tab says so', async () => {
    const second = await context.newPage();
    try {
      await second.goto(`${BASE}/support/${AGENT}`);
      await second.waitForSelector('#console-view:not([hidden])', { timeout: WAIT });
      await agent.waitForSelector('#status-text:has-text("已在其他标签页登录")', { timeout: WAIT });
      await second.waitForSelector(`.dialog-entry[data-dialog="${dialog}"]`, { timeout: WAIT });
      await visitorSays(visitor, '第二个标签页收到');
      await messageFrom(second, '第二个标签页收到');
      const late = await context.newPage();
      await openChat(late, LATE_ITEM, facts.greeting);
      await second.waitForSelector(`.dialog-entry[data-dialog="${await visitorDialog(late)}"]`, { timeout: WAIT });
      assertEqual(await agent.locator(`.dialog-entry[data-dialog="${await visitorDialog(late)}"]`).count(), 0, 'new dialog on the first tab');
    } finally {
      await second.close();
    }
  });

  await check('the tab that takes the login back shows what went through the other tab', async () => {
    // The first tab holds the login again, then a new tab takes it over.
    await agent.click('#banner-action');
    await agent.waitForSelector('#status-text:has-text("在线")', { timeout: WAIT });
    const other = await context.newPage();
    try {
      await other.goto(`${BASE}/support/${AGENT}`);
      await other.waitForSelector('#status-text:has-text("在线")', { timeout: WAIT });
      await agent.waitForSelector('#status-text:has-text("已在其他标签页登录")', { timeout: WAIT });
      await selectDialog(other, dialog);
      await visitorSays(visitor, '经由另一个标签页');
      await messageFrom(other, '经由另一个标签页');
      await agentSays(other, '另一个标签页的回复');
      await chatLine(visitor, 'them', '另一个标签页的回复');
      await other.waitForSelector('#conversation-messages .msg-status.sent >> nth=-1', { timeout: WAIT });
      await agent.click('#banner-action');
      await agent.waitForSelector('#status-text:has-text("在线")', { timeout: WAIT });
      await other.waitForSelector('#status-text:has-text("已在其他标签页登录")', { timeout: WAIT });
      await selectDialog(agent, dialog);
      await messageFrom(agent, '经由另一个标签页');
      await agent.locator('#conversation-messages .msg.me', { hasText: '另一个标签页的回复' }).waitFor({ timeout: WAIT });
      await visitorSays(visitor, '回到这个标签页');
      await messageFrom(agent, '回到这个标签页');
      await agentSays(agent, '这个标签页的回复');
      await chatLine(visitor, 'them', '这个标签页的回复');
      const texts = await agent.$$eval('#conversation-messages .msg .msg-text', (all) => all.map((m) => m.textContent));
      for (const text of ['经由另一个标签页', '另一个标签页的回复', '回到这个标签页', '这个标签页的回复']) {
        assertEqual(texts.filter((t) => t === text).length, 1, 'copies of ' + text);
      }
      assertEqual((await replyTexts(visitor)).filter((t) => t === '另一个标签页的回复').length, 1, 'copies of the reply at the shopper');
    } finally {
      await other.close();
    }
  });
});
