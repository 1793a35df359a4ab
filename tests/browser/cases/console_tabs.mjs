// The console across reloads, dropped sockets and tabs: a reconnect stands unless the server
// refuses it; a second tab of the same agent takes the login over instead of logging in again.
import {
  BASE, WAIT, AGENT, LATE_ITEM, assert, assertEqual, dropSocket, openSocketAfter, messageFrom,
  chatLine, visitorSays, agentSays, visitorDialog, check, runCase, openChat, agentAndVisitor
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
});
