// Lost networks and big messages: Chromium's offline switch on either side, a 9.9 MiB message.
import {
  WAIT, VISITOR_KEY, AGENT_KEY, assert, assertEqual, poll, network, messageFrom, chatLine,
  visitorSays, agentSays, selectDialog, check, runCase, agentAndVisitor
} from '../lib.mjs';

runCase(async (context, facts) => {
  const { agent, visitor, dialog } = await agentAndVisitor(context, facts);
  // Chromium keeps an open socket through its offline switch; the page may have given it up already.
  const dropOpenSockets = (page) => page.evaluate(() => window.__sockets.forEach((ws) => ws.close()));
  await check('a 9.9 MiB message shows at once, folded, and what comes after it is not slowed', async () => {
    await selectDialog(agent, dialog);
    const size = Math.floor(9.9 * 1024 * 1024);
    // The text is made in the page, and laid out in the box as a paste would be: the time counts
    // from the shopper's Enter.
    const sentAt = await visitor.evaluate((n) => {
      const input = document.getElementById('chat-input');
      input.value = 'x'.repeat(n);
      void input.scrollHeight;
      const at = Date.now();
      document.getElementById('chat-form').requestSubmit();
      return at;
    }, size);
    await agent.locator('#conversation-messages .msg.them.folded', { hasText: `共 ${size} 字` }).waitFor({ timeout: 2 * WAIT });
    console.log(`MEASURE a 9.9 MiB message shown on the console ${Date.now() - sentAt} ms after the shopper sent it`);
    const bubble = agent.locator('#conversation-messages .msg.them.folded').last();
    assert((await bubble.boundingBox()).height < 300, 'the folded message is taller than a few lines');
    const timed = async (what, send, arrived) => {
      const at = Date.now();
      await send();
      await arrived();
      const took = Date.now() - at;
      console.log(`MEASURE with a 9.9 MiB message on screen: ${what} shown after ${took} ms`);
      return took;
    };
    const times = [];
    for (let i = 1; i <= 3; i++) {
      times.push(await timed('a shopper\'s message', () => visitorSays(visitor, '大消息之后的第 ' + i + ' 句'),
        () => messageFrom(agent, '大消息之后的第 ' + i + ' 句')));
      times.push(await timed('a reply', () => agentSays(agent, '收到第 ' + i + ' 句'), () => chatLine(visitor, 'them', '收到第 ' + i + ' 句')));
    }
    // A failure bound only (the pages once took 5 to 8 s here); the figures are printed above.
    assert(Math.max(...times) < 2000, 'a message took ' + Math.max(...times) + ' ms to show');
    await poll('the pages to keep the lines after the big one, small', async () => {
      const kept = await agent.evaluate((prefix) => Object.keys(localStorage).filter((k) => k.startsWith(prefix))
        .map((k) => localStorage.getItem(k)).join(''), AGENT_KEY + ':');
      const visitorKept = await visitor.evaluate((k) => sessionStorage.getItem(k) || '', VISITOR_KEY);
      return kept.includes('大消息之后的第 3 句') && kept.length < 1000000 &&
        visitorKept.includes('收到第 3 句') && visitorKept.length < 1000000;
    });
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
      const marks = await visitor.$$eval('#chat-messages .msg.me', (all) => all.slice(-2).map((m) => m.nextElementSibling.className + ':' + m.nextElementSibling.textContent));
      assertEqual(marks.join(' / '), 'msg-status sending:发送中… / msg-status sending:发送中…', 'lines shown as on their way');
    } finally {
      await network(visitor, { offline: false });
    }
    await messageFrom(agent, '断网时写的第二句');
    const order = await agent.$$eval('#conversation-messages .msg.them .msg-text', (all) => all.map((m) => m.textContent).slice(-2));
    assertEqual(order.join(' / '), '断网时写的第一句 / 断网时写的第二句', 'order on the console');
    await visitor.waitForSelector('#chat-messages .msg-status.sending', { state: 'detached', timeout: WAIT });

    try {
      await network(agent, { offline: true });
      await dropOpenSockets(agent);
      await agent.waitForSelector('#status-text:has-text("网络已断开")', { timeout: WAIT });
      await agentSays(agent, '断网时的回复');
      await agent.waitForSelector('#conversation-messages .msg-status.sending:has-text("发送中")', { timeout: WAIT });
    } finally {
      await network(agent, { offline: false });
    }
    await chatLine(visitor, 'them', '断网时的回复');
    await agent.waitForSelector('#conversation-messages .msg-status.sending', { state: 'detached', timeout: WAIT });
    await agent.waitForSelector('#conversation-messages .msg-status.sent:has-text("已发送")', { timeout: WAIT });
  });

});
