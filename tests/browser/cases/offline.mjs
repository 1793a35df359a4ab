// Lost networks and big messages: Chromium's offline switch on either side, a 5 MB message.
import {
  WAIT, VISITOR_KEY, AGENT_KEY, assert, assertEqual, poll, network, messageFrom, chatLine,
  visitorSays, agentSays, selectDialog, check, runCase, agentAndVisitor
} from '../lib.mjs';

runCase(async (context, facts) => {
  const { agent, visitor, dialog } = await agentAndVisitor(context, facts);
  const agentKey = AGENT_KEY;
  // Chromium keeps an open socket through its offline switch; the page may have given it up already.
  const dropOpenSockets = (page) => page.evaluate(() => window.__sockets.forEach((ws) => ws.close()));
  await check('a 5 MB message does not stop either page from keeping the rest', async () => {
    await selectDialog(agent, dialog);
    const big = 'x'.repeat(5 * 1000 * 1000);
    await visitor.evaluate((text) => {
      document.getElementById('chat-input').value = text;
      document.getElementById('chat-form').requestSubmit();
    }, big);
    await agent.waitForFunction((n) => [...document.querySelectorAll('#conversation-messages .msg.them')]
      .some((m) => m.querySelector('.msg-text').textContent.length === n), big.length, { timeout: 2 * WAIT });
    await visitorSays(visitor, '大消息之后的一句');
    await messageFrom(agent, '大消息之后的一句');
    await agentSays(agent, '收到大消息了');
    await chatLine(visitor, 'them', '收到大消息了');
    for (const [page, key, text] of [[agent, agentKey, '大消息之后的一句'], [visitor, VISITOR_KEY, '收到大消息了']]) {
      await poll('the page to keep the line after the big one', () => page.evaluate(([k, t]) => {
        const kept = sessionStorage.getItem(k) || '';
        return kept.includes(t) && kept.length < 1000000;
      }, [key, text]));
    }
  });

  await check('a message over the server\'s limit is refused before it is sent, and a long one shows folded', async () => {
    const huge = 'y'.repeat(10 * 1024 * 1024 + 1);
    for (const [page, box, form, note] of [[visitor, '#chat-input', '#chat-form', '#chat-note'], [agent, '#reply-input', '#reply-form', '#reply-note']]) {
      await page.evaluate(([b, f, text]) => {
        document.querySelector(b).value = text;
        document.querySelector(f).requestSubmit();
      }, [box, form, huge]);
      await page.waitForSelector(`${note}:has-text("消息太长")`, { timeout: WAIT });
      assertEqual(await page.evaluate((b) => document.querySelector(b).value.length, box), huge.length, 'text kept in the box');
      await page.fill(box, '');
    }
    const long = '很长的一段话。'.repeat(2000);
    await visitorSays(visitor, long);
    await agent.locator('#conversation-messages .msg.them.folded', { hasText: '很长的一段话' }).waitFor({ timeout: WAIT });
    const bubble = agent.locator('#conversation-messages .msg.them').last();
    assert((await bubble.boundingBox()).height < 300, 'the folded message is taller than a few lines');
    await bubble.locator('button:has-text("展开")').click();
    assert((await bubble.boundingBox()).height > 300, 'the unfolded message is still short');
    await visitorSays(visitor, '长消息之后');
    await messageFrom(agent, '长消息之后');
  });

  await check('what is typed while the network is off is sent once it is back, in order', async () => {
    // Chromium keeps an open socket through its offline switch: the socket is dropped as a lost
    // network drops it in the end, and every new connection fails until the network is back.
    try {
      await network(visitor, { offline: true });
      await dropOpenSockets(visitor);
      await visitor.waitForSelector('#chat-state:has-text("网络已断开")', { timeout: WAIT });
      await visitorSays(visitor, '断网时写的第一句');
      await visitorSays(visitor, '断网时写的第二句');
      assertEqual(await visitor.locator('#chat-messages .msg-status', { hasText: '等待发送' }).count(), 2, 'lines shown as waiting');
    } finally {
      await network(visitor, { offline: false });
    }
    await messageFrom(agent, '断网时写的第二句');
    const order = await agent.$$eval('#conversation-messages .msg.them .msg-text', (all) => all.map((m) => m.textContent).slice(-2));
    assertEqual(order.join(' / '), '断网时写的第一句 / 断网时写的第二句', 'order on the console');
    await visitor.waitForSelector('#chat-messages .msg-status', { state: 'detached', timeout: WAIT });

    try {
      await network(agent, { offline: true });
      await dropOpenSockets(agent);
      await agent.waitForSelector('#status-text:has-text("网络已断开")', { timeout: WAIT });
      await agentSays(agent, '断网时的回复');
      await agent.waitForSelector('#conversation-messages .msg-status:has-text("等待连接")', { timeout: WAIT });
    } finally {
      await network(agent, { offline: false });
    }
    await chatLine(visitor, 'them', '断网时的回复');
    await agent.waitForSelector('#conversation-messages .msg-status', { state: 'detached', timeout: WAIT });
  });

});
