// Replies written while the shopper has no page of the store open (on the home page, reloading)
// are kept by the server and arrive, in order, once an item page takes the dialog up again.
import {
  BASE, ITEM, WAIT, assertEqual, chatLine, agentSays, check, runCase, agentAndVisitor
} from '../lib.mjs';

runCase(async (context, facts) => {
  const { agent, visitor } = await agentAndVisitor(context, facts);

  await check('a reply written while the shopper is on the home page arrives back on an item page', async () => {
    await visitor.goto(BASE + '/');
    await agentSays(agent, '您离开时写的回复');
    await visitor.goto(`${BASE}/item/${ITEM}/desc`);
    // The page takes the dialog up at once; the kept reply shows as unread on the closed chat.
    await visitor.locator('#chat-unread').waitFor({ timeout: WAIT });
    await visitor.click('#chat-fab');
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
    await visitor.click('#chat-fab');
    await chatLine(visitor, 'them', '刷新时写的回复');
  });
});
