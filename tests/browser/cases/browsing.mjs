// A shopper who moves between the store's pages keeps one dialog: every item page of the tab takes
// it up again with its history.
import {
  BASE, LATE_ITEM, assertEqual, messageFrom, chatLine, visitorSays, visitorDialog,
  check, runCase, agentAndVisitor, poll, sleep
} from '../lib.mjs';

runCase(async (context, facts) => {
  const { agent, visitor, dialog } = await agentAndVisitor(context, facts);

  await check('another item page of the tab takes the same dialog up, with its history', async () => {
    await visitorSays(visitor, '在商品一问的');
    await messageFrom(agent, '在商品一问的');
    await visitor.goto(`${BASE}/item/${LATE_ITEM}/desc`);
    await visitor.click('#chat-fab');
    await chatLine(visitor, 'me', '在商品一问的');
    await visitorSays(visitor, '在商品二问的');
    await messageFrom(agent, '在商品二问的');
    assertEqual(await visitorDialog(visitor), dialog, 'dialog of the second item page');
    assertEqual(await agent.locator('.dialog-entry').count(), 1, 'dialogs on the console');
    assertEqual(await visitor.locator('#chat-messages .msg.them', { hasText: facts.greeting }).count(), 1, 'greetings');
  });

  await check('the liveness requests run only while the chat is open', async () => {
    const asked = [];
    visitor.on('request', (request) => { if (request.url().endsWith('/bottom_text')) asked.push(Date.now()); });
    await visitor.click('#chat-close');
    await visitor.waitForSelector('#chat', { state: 'hidden' });
    const closedAt = Date.now();
    await sleep(12000);
    assertEqual(asked.filter((t) => t > closedAt + 500).length, 0, 'liveness requests with the chat closed');
    await visitor.click('#chat-fab');
    await poll('a liveness request with the chat open', () => asked.length > 0, 15000);
  });
});
