// What happens before an agent's first words: the dialog is served from the moment an agent takes
// it. An agent who closes the console before its greeting went out leaves the dialog to the agent
// who is online; a shopper who browses to another item before the greeting keeps the one dialog.
import {
  BASE, WAIT, ITEM, LATE_ITEM, assert, assertEqual, poll, sleep, logIn, launch, closeBrowser,
  visitorSays, agentSays, visitorDialog, chatLine, messageInDialog, conversationTexts, replyTexts,
  check, runCase
} from '../lib.mjs';

runCase(async (context, { password, greeting }) => {
  await check('an agent who closes the console before its greeting went out leaves the shopper to the agent online', async () => {
    const first = await context.newPage();
    first.on('websocket', (ws) => {
      // The console closes the moment its new dialog arrives, before the greeting's pause ends.
      ws.on('framereceived', (frame) => {
        if (String(frame.payload).includes('"creat_chat"')) first.close().catch(() => {});
      });
    });
    const sent = [];
    first.on('websocket', (ws) => ws.on('framesent', (frame) => sent.push(String(frame.payload))));
    await logIn(first, password);
    const elsewhere = await launch();
    try {
      const shopper = await context.newPage();
      await shopper.goto(`${BASE}/item/${ITEM}/desc`);
      await shopper.click('#chat-fab');
      await poll('the first console to close', () => first.isClosed());
      assert(!sent.some((text) => text.includes('"chat"')), 'the first console sent its greeting before it closed');
      // The second agent logs in now: the dialog was the first one's.
      const second = await elsewhere.newPage();
      await logIn(second, password);
      await sleep(1000);
      await visitorSays(shopper, '有人在吗');
      await messageInDialog(second, shopper, '有人在吗');
      await chatLine(shopper, 'them', greeting);
      await agentSays(second, '我在，请讲');
      await chatLine(shopper, 'them', '我在，请讲');
      await sleep(1500);
      assertEqual((await conversationTexts(second)).filter((t) => t === '有人在吗').length, 1, 'copies on the second console');
      const text = await shopper.textContent('#chat-messages');
      assert(!text.includes('当前客服未在线') && !text.includes('目前没有在线客服'), 'the shopper was told that no agent is online');
      assertEqual(await shopper.locator('#chat-messages .msg-status.failed').count(), 0, 'messages marked not delivered');
      await poll('the message to show as taken', async () =>
        (await shopper.locator('#chat-messages .msg-status.sending, #chat-messages .msg-status.moving').count()) === 0);
      await shopper.close();
    } finally {
      await closeBrowser(elsewhere);
    }
  });

  await check('a shopper who browses to another item before the greeting keeps the one dialog', async () => {
    const agent = await context.newPage();
    await logIn(agent, password);
    const shopper = await context.newPage();
    await shopper.goto(`${BASE}/item/${ITEM}/desc`);
    await shopper.click('#chat-fab');
    // On to the next item as soon as the page holds its dialog: the greeting is 300 ms away.
    const dialog = await poll('the dialog', () => visitorDialog(shopper), WAIT);
    await shopper.goto(`${BASE}/item/${LATE_ITEM}/desc`);
    await shopper.click('#chat-fab');
    await chatLine(shopper, 'them', greeting);
    await visitorSays(shopper, '换了个商品再问');
    await messageInDialog(agent, shopper, '换了个商品再问');
    assertEqual(await visitorDialog(shopper), dialog, 'the dialog after browsing');
    await agentSays(agent, '好的');
    await chatLine(shopper, 'them', '好的');
    await sleep(1500);
    assertEqual(await agent.locator('.dialog-entry').count(), 1, 'dialogs on the console');
    assertEqual((await replyTexts(shopper)).filter((t) => t === greeting).length, 1, 'greetings shown');
  });
});
