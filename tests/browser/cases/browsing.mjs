// A shopper who moves between the store's pages keeps one dialog: every item page of the tab takes
// it up again with its history, and a reply written while the shopper was elsewhere arrives.
import {
  BASE, ITEM, LATE_ITEM, assertEqual, messageFrom, chatLine, visitorSays, agentSays, visitorDialog,
  check, runCase, agentAndVisitor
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

  await check('a reply written while the shopper is on the home page arrives back on an item page', async () => {
    await visitor.goto(BASE + '/');
    await agentSays(agent, '您离开时写的回复');
    await visitor.goto(`${BASE}/item/${ITEM}/desc`);
    await chatLine(visitor, 'them', '您离开时写的回复');
    await agentSays(agent, '回来之后的回复');
    await chatLine(visitor, 'them', '回来之后的回复');
    const replies = await visitor.$$eval('#chat-messages .msg.them .msg-text', (all) => all.map((m) => m.textContent));
    assertEqual(replies.slice(-2).join(' / '), '您离开时写的回复 / 回来之后的回复', 'order of the replies');
  });

  await check('a reply written while the shopper reloads arrives', async () => {
    const reloading = visitor.reload();
    await agentSays(agent, '刷新时写的回复');
    await reloading;
    await chatLine(visitor, 'them', '刷新时写的回复');
  });
});
