// Replies written while the shopper has no page of the store open (on the home page, reloading)
// are kept by the server and arrive, in order, once an item page takes the dialog up again; one
// beyond what the server keeps is marked as not delivered on the console.
import {
  BASE, ITEM, WAIT, assert, assertEqual, poll, chatLine, agentSays, replyTexts, check, runCase,
  agentAndVisitor
} from '../lib.mjs';

runCase(async (context, facts) => {
  const { agent, visitor } = await agentAndVisitor(context, facts);

  await check('the 51st reply to an away shopper is marked not delivered; the 50 kept arrive in order, before a reply written as they arrive', async () => {
    await visitor.goto(BASE + '/');
    const written = [];
    for (let i = 1; i <= 51; i++) {
      written.push('留言第 ' + i + ' 条');
      await agentSays(agent, written[i - 1]);
    }
    const marks = () => agent.$$eval('#conversation-messages .msg.me', (all) => all.map((m) =>
      m.nextElementSibling && m.nextElementSibling.matches('.msg-status') ? m.nextElementSibling.className : ''));
    await poll('the server to take or refuse every reply', async () =>
      (await marks()).slice(-51).every((c) => !c.includes('sending')));
    const last = (await marks()).slice(-51);
    assertEqual(last.filter((c) => c.includes('failed')).length, 1, 'replies marked not delivered');
    assert(last[50].includes('failed'), 'the 51st reply is not the one marked: ' + last.join(' / '));
    assert(await agent.locator('#conversation-messages .msg-status.failed').last().textContent()
      .then((t) => t.includes('未送达')), 'the mark does not say 未送达');
    // The shopper comes back; the agent writes again as soon as the kept replies begin to arrive.
    await visitor.goto(`${BASE}/item/${ITEM}/desc`);
    await visitor.locator('#chat-messages .msg.them', { hasText: written[0] }).waitFor({ state: 'attached', timeout: WAIT });
    await agentSays(agent, '回来时写的回复');
    await visitor.click('#chat-fab');
    await chatLine(visitor, 'them', '回来时写的回复');
    const shown = await replyTexts(visitor);
    const expected = written.slice(0, 50).concat(['回来时写的回复']);
    assertEqual(JSON.stringify(shown.filter((t) => written.includes(t) || t === '回来时写的回复')), JSON.stringify(expected), 'replies shown');
  });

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
