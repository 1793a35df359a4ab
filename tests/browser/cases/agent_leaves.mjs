// Two agents, and the one serving a shopper leaves: what the shopper wrote after it left goes to the
// other agent exactly once, and nothing that reached the first agent is sent again or shown as lost.
import {
  STORE_DIR, WAIT, ITEM, LATE_ITEM, assert, assertEqual, poll, serverLetGo, messageInDialog,
  visitorSays, logIn, visitorDialog, check, runCase, openChat, launch, closeBrowser,
  conversationTexts, selectDialog
} from '../lib.mjs';
import fs from 'node:fs';
import path from 'node:path';

// Waits until the shopper's page has moved to a dialog other than `dialog`.
function movedOn(page, dialog) {
  return poll('a new dialog', async () => {
    const now = await visitorDialog(page);
    return now && now !== dialog;
  });
}

runCase(async (context, facts) => {
  const { password, greeting } = facts;
  const first = await context.newPage();
  await logIn(first, password);
  // The second agent works in another browser (the tabs of one browser share one login).
  const elsewhere = await launch();
  try {
    const second = await elsewhere.newPage();
    await logIn(second, password);
    const shopper = await context.newPage();
    await openChat(shopper, ITEM, greeting);
    const dialog = await visitorDialog(shopper);
    await first.waitForSelector(`.dialog-entry[data-dialog="${dialog}"]`, { timeout: WAIT });

    await check('a message written after the agent left reaches the other agent once, and only it', async () => {
      await visitorSays(shopper, '消息一');
      await messageInDialog(first, shopper, '消息一');
      await serverLetGo(() => first.close());
      await new Promise((resolve) => setTimeout(resolve, 1000));
      await visitorSays(shopper, '消息二');
      await movedOn(shopper, dialog);
      await messageInDialog(second, shopper, '消息二');
      // The new dialog's greeting, after the first one's.
      await poll('the new greeting', async () =>
        (await shopper.locator('#chat-messages .msg.them', { hasText: greeting }).count()) === 2);
      await shopper.waitForSelector('#chat-messages .msg-status:has-text("已转给新的客服")', { timeout: WAIT });
      // Whatever else arrives would have come by now with the greeting.
      await new Promise((resolve) => setTimeout(resolve, 1500));
      assertEqual((await conversationTexts(second)).join(' / '), '消息二', 'what the second agent got');
      const marks = await shopper.$$eval('#chat-messages .msg.me', (all) => all.map((m) =>
        m.querySelector('.msg-text').textContent + ':' +
        (m.nextElementSibling && m.nextElementSibling.matches('.msg-status') ? m.nextElementSibling.firstChild.textContent : '')));
      assertEqual(marks.join(' / '), '消息一:已发送 / 消息二:已转给新的客服', 'marks on the shopper\'s messages');
      const logs = path.join(STORE_DIR, 'logs');
      await poll('the record of 消息二', () => fs.readdirSync(logs).some((f) =>
        /\|访客发言\|[^\n]*\|消息二\r?$/m.test(fs.readFileSync(path.join(logs, f), 'utf8'))));
    });

    await check('a shopper writing while the agent reloads is not told that no agent is online', async () => {
      const agent = second;
      const page = await context.newPage();
      await openChat(page, LATE_ITEM, greeting);
      await visitorSays(page, '刷新之前');
      await messageInDialog(agent, page, '刷新之前');
      // The shopper writes once the server has let the reloading console's connection go.
      let reloading = null;
      await serverLetGo(async () => { reloading = agent.reload(); });
      await visitorSays(page, '刷新之时');
      await reloading;
      // The console may be back before the message arrives (the same dialog), or the message may
      // go again in a new dialog that the console, back by then, takes.
      await poll('the message on the console', async () => {
        const now = await visitorDialog(page);
        if (!await agent.isVisible(`.dialog-entry[data-dialog="${now}"]`)) return false;
        await selectDialog(agent, now);
        return (await conversationTexts(agent)).includes('刷新之时');
      });
      await new Promise((resolve) => setTimeout(resolve, 1500));
      assertEqual(await page.locator('#chat-messages .msg-status.failed').count(), 0, 'messages marked as not delivered');
      assertEqual(await page.locator('#chat-messages .msg-status:has-text("正在转给")').count(), 0, 'messages left moving');
      assert(!(await page.textContent('#chat-messages')).includes('目前没有在线客服'), 'told that no agent is online');
    });
  } finally {
    await closeBrowser(elsewhere);
  }
});
