// A whole chat between one agent and visitors: login, greeting, keyword answers, replies, dropped
// sockets, a refused token, the daily log, and the pages at 375px and under axe-core.
import {
  BASE, STORE_DIR, WAIT, DESKTOP, PHONE, AGENT, ITEM, KEYWORD, LATE_ITEM, VISITOR_KEY, assert,
  assertEqual, poll, shot, assertFitsPhone, recordFrames, dropSocket, openSocketAfter, fetchJSON,
  escapeRegExp, assertAccessible, selectDialog, visitorDialog, check, runCase
} from '../lib.mjs';
import { launch, closeBrowser, agentSays, visitorSays } from '../lib.mjs';
import path from 'node:path';
import fs from 'node:fs';

runCase(async (context, { password, greeting, autoAnswer }) => {
  const OFFLINE = '当前客服未在线, 请稍后再咨询!';
  const early = await context.newPage();
  await check('a visitor is told when no agent is online', async () => {
    await early.goto(`${BASE}/item/${LATE_ITEM}/desc`);
    await early.click('#chat-fab');
    await early.locator('#chat-messages .msg.notice', { hasText: OFFLINE }).waitFor({ timeout: WAIT });
  });

  const agent = await context.newPage();
  const agentFrames = recordFrames(agent);
  const visitor = await context.newPage();
  const visitorFrames = recordFrames(visitor);
  let dialog = null;

  await check('an agent logs in on the console', async () => {
    await agent.goto(`${BASE}/support/${AGENT}`);
    await agent.waitForSelector('#password', { timeout: WAIT });
    await shot(agent, 'support-login-desktop', null, false);
    await assertFitsPhone(agent, 'the login page');
    await shot(agent, 'support-login-375', null, false);
    await agent.setViewportSize(DESKTOP);
    await agent.fill('#password', password + 'x');
    await agent.click('#login-button');
    await agent.waitForSelector('#login-error:has-text("密码不正确")', { timeout: WAIT });
    await agent.fill('#password', password);
    await agent.click('#login-button');
    await agent.waitForSelector('#console-view:not([hidden])', { timeout: WAIT });
    await agent.waitForSelector('#status-text:has-text("在线")', { timeout: WAIT });
    const stored = await agent.evaluate((key) => JSON.parse(sessionStorage.getItem(key)), 'agent-console:' + AGENT);
    assert(stored && /^\d+$/.test(stored.login.support_index) && stored.login.client_token.includes('|'),
      'login kept for the tab: ' + JSON.stringify(stored));
  });

  await check('a visitor is greeted and a keyword question reaches the agent with its answer', async () => {
    await visitor.goto(`${BASE}/item/${ITEM}/desc`);
    await visitor.click('#chat-fab');
    await visitor.locator('#chat-messages .msg.them', { hasText: greeting }).waitFor({ timeout: WAIT });
    dialog = await agent.getAttribute('.dialog-entry', 'data-dialog');
    assert(dialog, 'no dialog on the console');
    await visitor.click(`#chat-quick button:has-text("${KEYWORD}")`);
    await agent.locator('#conversation-messages .msg.them', { hasText: KEYWORD }).waitFor({ timeout: WAIT });
    assertEqual(await agent.textContent('.suggestion .answer'), autoAnswer, 'automatic answer');
    const sent = visitorFrames.flatMap((s) => s.sent).map((p) => JSON.parse(p));
    assertEqual(JSON.stringify(sent.find((m) => m.type === 'chat')),
      JSON.stringify({ type: 'chat', keyword: KEYWORD, msg: KEYWORD, id: 1 }), 'message sent for the keyword');
  }, { needs: ['an agent logs in on the console'] });

  const chatting = 'a visitor is greeted and a keyword question reaches the agent with its answer';

  await check("the agent's replies appear on the item page", async () => {
    await agent.click('.suggestion button');
    await visitor.locator('#chat-messages .msg.them', { hasText: autoAnswer }).waitFor({ timeout: WAIT });
    await agent.fill('#reply-input', '好的，今天下午就为您发货。');
    await agent.press('#reply-input', 'Enter');
    await visitor.locator('#chat-messages .msg.them', { hasText: '今天下午就为您发货' }).waitFor({ timeout: WAIT });
  }, { needs: [chatting] });

  await check('chat text from either side is shown as text, not markup', async () => {
    const fromVisitor = '<img src=x onerror="window.__xss=1"><b>粗体</b>';
    await visitor.fill('#chat-input', fromVisitor);
    await visitor.press('#chat-input', 'Enter');
    await agent.locator('#conversation-messages .msg.them', { hasText: '<b>粗体</b>' }).waitFor({ timeout: WAIT });
    const fromAgent = '<i>斜体</i><script>window.__xss=2</script>';
    await agent.fill('#reply-input', fromAgent);
    await agent.press('#reply-input', 'Enter');
    await visitor.locator('#chat-messages .msg.them', { hasText: '<i>斜体</i>' }).waitFor({ timeout: WAIT });
    assertEqual(await agent.locator('#conversation-messages .msg.them .msg-text').last().textContent(), fromVisitor, 'agent side');
    assertEqual(await visitor.locator('#chat-messages .msg.them .msg-text').last().textContent(), fromAgent, 'visitor side');
    for (const page of [agent, visitor]) {
      assertEqual(await page.evaluate(() => document.querySelectorAll('.messages b, .messages i, .messages img').length),
        0, 'elements made from chat text');
      assertEqual(await page.evaluate(() => window.__xss), undefined, 'script run from chat text');
    }
  }, { needs: [chatting] });

  await visitor.setViewportSize(DESKTOP);
  await shot(visitor, 'item-chat-desktop', null, false).catch(() => {});
  await shot(agent, 'support-console-desktop', null, false).catch(() => {});

  await check('the visitor takes up its dialog again after a dropped socket', async () => {
    const before = await dropSocket(visitor);
    await openSocketAfter(visitor, before);
    const latest = visitorFrames[visitorFrames.length - 1];
    await poll('the reconnect message', () => latest.sent.length > 0);
    const first = JSON.parse(latest.sent[0]);
    assertEqual(first.type, 'reconnect', 'first message on the new socket');
    assertEqual(first.dialog_index, dialog, 'dialog index');
    await agent.fill('#reply-input', '您的网络刚才断开了，现在好了吗？');
    await agent.press('#reply-input', 'Enter');
    await visitor.locator('#chat-messages .msg.them', { hasText: '现在好了吗' }).waitFor({ timeout: WAIT });
    await visitor.fill('#chat-input', '好了，谢谢');
    await visitor.press('#chat-input', 'Enter');
    await agent.locator('#conversation-messages .msg.them', { hasText: '好了，谢谢' }).waitFor({ timeout: WAIT });
    assertEqual(await agent.locator('.dialog-entry').count(), 1, 'dialogs on the console');
  }, { needs: [chatting] });

  await check('the agent takes up its login again after a dropped socket', async () => {
    const before = await dropSocket(agent);
    await openSocketAfter(agent, before);
    const latest = agentFrames[agentFrames.length - 1];
    await poll('the reconnect message', () => latest.sent.length > 0);
    const first = JSON.parse(latest.sent[0]);
    assertEqual(first.type, 'reconnect', 'first message on the new socket');
    const stored = await agent.evaluate((key) => JSON.parse(sessionStorage.getItem(key)), 'agent-console:' + AGENT);
    assertEqual(first.support_index, stored.login.support_index, 'support index');
    assertEqual(first.client_token, stored.login.client_token, 'client token');
    await visitor.fill('#chat-input', '客服还在吗？');
    await visitor.press('#chat-input', 'Enter');
    await agent.locator('#conversation-messages .msg.them', { hasText: '客服还在吗' }).waitFor({ timeout: WAIT });
    await agent.fill('#reply-input', '在的，请讲。');
    await agent.press('#reply-input', 'Enter');
    await visitor.locator('#chat-messages .msg.them', { hasText: '在的，请讲' }).waitFor({ timeout: WAIT });
  }, { needs: [chatting] });

  await check('a visitor who found no agent reaches one who logged in later', async () => {
    await early.fill('#chat-input', '现在有人吗？');
    await early.press('#chat-input', 'Enter');
    await early.locator('#chat-messages .msg.them', { hasText: greeting }).waitFor({ timeout: WAIT });
    // The entry is found by its dialog, and the console keeps it in place while it updates it.
    const lateDialog = await visitorDialog(early);
    const entry = agent.locator(`.dialog-entry[data-dialog="${lateDialog}"]`, { hasText: (await fetchJSON(`/item/${LATE_ITEM}/info.json`))['名称'] });
    await entry.waitFor({ timeout: WAIT });
    await selectDialog(agent, lateDialog);
    await agent.locator('#conversation-messages .msg.them', { hasText: '现在有人吗？' }).waitFor({ timeout: WAIT });
    await agent.fill('#reply-input', '有的，您请说。');
    await agent.press('#reply-input', 'Enter');
    await early.locator('#chat-messages .msg.them', { hasText: '有的，您请说。' }).waitFor({ timeout: WAIT });
  }, { needs: ['a visitor is told when no agent is online', 'an agent logs in on the console'] });

  await check('a visitor whose token is refused starts a new dialog', async () => {
    const page = await context.newPage();
    const frames = recordFrames(page);
    const key = VISITOR_KEY;
    await page.goto(`${BASE}/item/${ITEM}/desc`);
    await page.evaluate(([k, d]) => sessionStorage.setItem(k, JSON.stringify(
      { dialog_index: d, client_token: '0'.repeat(64), served: true, lines: [] })), [key, dialog]);
    await page.reload();
    // The page takes its dialog up at once, its chat panel still closed.
    await page.locator('#chat-messages .msg.them', { hasText: greeting }).waitFor({ state: 'attached', timeout: WAIT });
    const sent = frames.map((socket) => socket.sent.length ? JSON.parse(socket.sent[0]).type : '');
    assertEqual(sent.slice(0, 2).join(' / '), 'reconnect / first_connect', 'messages on the first two sockets');
    const stored = await page.evaluate((k) => JSON.parse(sessionStorage.getItem(k)), key);
    assert(stored.dialog_index !== dialog && stored.client_token !== '0'.repeat(64), 'new dialog kept: ' + JSON.stringify(stored));
    await page.close();
  }, { needs: [chatting] });

  await check('the chat pages fit a 375px screen', async () => {
    await assertFitsPhone(visitor, 'the item page with its chat open');
    await shot(visitor, 'item-chat-375', null, false);
    await assertFitsPhone(agent, 'the agent console');
    if (await agent.isVisible('#back')) await agent.click('#back');
    await shot(agent, 'support-list-375', null, false);
    await agent.locator('.dialog-entry').last().click();
    await agent.waitForSelector('#reply-form:visible', { timeout: WAIT });
    await assertFitsPhone(agent, 'the agent conversation');
    await shot(agent, 'support-conversation-375', null, false);
  }, { needs: [chatting] });

  await check('the daily log holds the records of the visit', async () => {
    assert(STORE_DIR, 'STORE_DIR is not set');
    const logs = path.join(STORE_DIR, 'logs');
    const stamp = '\\d{8}_\\d{6}';
    const keyword = escapeRegExp(KEYWORD);
    const hello = escapeRegExp(greeting);
    const wanted = [
      ['item view', new RegExp(`^${stamp}\\|浏览商品\\|${ITEM}\\r$`, 'm')],
      ['agent login', new RegExp(`^${stamp}\\|客服登录\\|${AGENT}\\|${stamp}\\r$`, 'm')],
      ['new dialog', new RegExp(`^${stamp}\\|新的对话\\|${AGENT}\\|${stamp}\\|${stamp}_${dialog}\\|${ITEM}\\r$`, 'm')],
      ['visitor message', new RegExp(`^${stamp}\\|访客发言\\|${AGENT}\\|${stamp}\\|${stamp}_${dialog}\\|${keyword}\\r$`, 'm')],
      ['greeting', new RegExp(`^${stamp}\\|客服发言\\|${AGENT}\\|${stamp}\\|${stamp}_${dialog}\\|${hello}\\r$`, 'm')],
      ['agent reply after the visitor reconnected', new RegExp(`\\|客服发言\\|${AGENT}\\|${stamp}\\|${stamp}_${dialog}\\|在的，请讲。\\r$`, 'm')]
    ];
    let text = '';
    await poll('the records in the daily log', () => {
      text = fs.existsSync(logs) ? fs.readdirSync(logs).filter((f) => f.endsWith('.log')).sort()
        .map((f) => fs.readFileSync(path.join(logs, f), 'utf8')).join('') : '';
      return wanted.every(([, pattern]) => pattern.test(text));
    }).catch(() => {
      const missing = wanted.filter(([, pattern]) => !pattern.test(text)).map(([what]) => what);
      throw new Error('missing in the log: ' + missing.join(', '));
    });
  }, { needs: [chatting] });
  await check('the pages meet WCAG 2.1 AA (axe-core)', async () => {
    const home = await context.newPage();
    // The login page in a browser of its own: a new tab of this one takes the agent's login over.
    const elsewhere = await launch();
    const login = await elsewhere.newPage();
    try {
      await home.goto(BASE + '/');
      await home.waitForSelector('#items[aria-busy="false"]', { timeout: WAIT });
      await assertAccessible(home, 'the home page');
      await login.goto(`${BASE}/support/${AGENT}`);
      await login.waitForSelector('#password', { timeout: WAIT });
      await assertAccessible(login, 'the login page');
    } finally {
      await home.close();
      await closeBrowser(elsewhere);
    }
    if (await visitor.isHidden('#chat')) await visitor.click('#chat-fab');
    await visitor.setViewportSize(PHONE);
    await assertAccessible(visitor, 'the item page with its chat open at 375px');
    await visitor.setViewportSize(DESKTOP);
    await assertAccessible(visitor, 'the item page with its chat open');
    await agent.setViewportSize(DESKTOP);
    await selectDialog(agent, dialog);
    await assertAccessible(agent, 'the console with a dialog');
    // Each bubble names its speaker; the live regions read out only the newest message.
    assertEqual(await visitor.locator('#chat-messages .msg.them .sr-only').first().textContent(), '客服：', 'speaker on the item page');
    assertEqual(await agent.locator('#conversation-messages .msg.them .sr-only').first().textContent(), '访客：', 'speaker on the console');
    await agentSays(agent, '只读出这一条');
    await visitor.waitForFunction(() => document.getElementById('chat-announce').textContent === '客服：只读出这一条');
    await visitorSays(visitor, '这一条也只读一次');
    await agent.waitForFunction((d) => document.getElementById('console-announce').textContent === `访客 #${d}：这一条也只读一次`, dialog);
    assertEqual(await visitor.getAttribute('#chat-state', 'role'), 'status', 'role of the chat state');
    assertEqual(await agent.getAttribute('#status-text', 'role'), 'status', 'role of the console state');
  }, { needs: [chatting] });

});
