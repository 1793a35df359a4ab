// Drives Debian's chromium through the store's pages against a running store server.
//
// Environment: BASE_URL (the server, default http://localhost), STORE_DIR (the store folder the
// server runs on: the agent's password and answers are read from it, and its daily logs checked),
// OUTPUT_DIR (screenshots). Prints "PASS name" or "FAIL name: why" per check; exits 1 on a failure.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const BASE = (process.env.BASE_URL || 'http://localhost').replace(/\/$/, '');
const STORE_DIR = process.env.STORE_DIR;
const OUTPUT_DIR = process.env.OUTPUT_DIR || path.join(path.dirname(new URL(import.meta.url).pathname), 'output');
const WAIT = 10000;
const DESKTOP = { width: 1280, height: 860 };
const PHONE = { width: 375, height: 812 };

const AGENT = '0_template';
const ITEM = 'tea01';
const KEYWORD = '什么时候发货';
const LATE_ITEM = 'tea02';

// ---- small helpers ----

function tomlString(file, key) {
  const text = fs.readFileSync(file, 'utf8');
  const match = new RegExp('^"' + key + '"\\s*=\\s*"((?:[^"\\\\]|\\\\.)*)"', 'm').exec(text);
  if (!match) throw new Error(`no "${key}" in ${file}`);
  return JSON.parse('"' + match[1] + '"');
}

async function fetchJSON(url) {
  const response = await fetch(BASE + url);
  if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
  return JSON.parse(await response.text());
}

async function fetchText(url) {
  const response = await fetch(BASE + url);
  if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
  return response.text();
}

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

function assert(condition, message) {
  if (!condition) throw new Error(message);
}

function assertEqual(actual, expected, what) {
  if (actual !== expected) {
    throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
  }
}

async function poll(what, probe, timeout = WAIT) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function shot(page, name, viewport, fullPage = true) {
  if (viewport) await page.setViewportSize(viewport);
  await page.waitForTimeout(150);
  await page.screenshot({ path: path.join(OUTPUT_DIR, name + '.png'), fullPage });
}

// Nothing may stick out sideways on a phone.
async function assertFitsPhone(page, what) {
  await page.setViewportSize(PHONE);
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  assert(overflow <= 0, `${what} is ${overflow}px wider than a 375px screen`);
}

async function imagesLoaded(page, selector) {
  return page.$$eval(selector, (images) => images.map((img) => ({
    src: img.getAttribute('src'), ok: img.complete && img.naturalWidth > 0
  })));
}

// Every WebSocket frame a page sends or receives, per connection, in order.
function recordFrames(page) {
  const sockets = [];
  page.on('websocket', (ws) => {
    const record = { url: ws.url(), sent: [], received: [], closed: false };
    sockets.push(record);
    ws.on('framesent', (frame) => record.sent.push(frame.payload.toString()));
    ws.on('framereceived', (frame) => record.received.push(frame.payload.toString()));
    ws.on('close', () => { record.closed = true; });
  });
  return sockets;
}

// Test hook, installed before the page's own scripts: keeps every WebSocket the page opens, so a
// test can drop the live one as a network failure would.
function keepSockets() {
  const Native = window.WebSocket;
  window.__sockets = [];
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      window.__sockets.push(this);
    }
  };
}

async function dropSocket(page) {
  return page.evaluate(() => {
    const live = window.__sockets.filter((ws) => ws.readyState === WebSocket.OPEN);
    if (live.length !== 1) throw new Error(live.length + ' open sockets');
    live[0].close();
    return window.__sockets.length;
  });
}

async function openSocketAfter(page, count) {
  await page.waitForFunction((n) => window.__sockets.length > n &&
    window.__sockets[window.__sockets.length - 1].readyState === WebSocket.OPEN, count, { timeout: WAIT });
}

// ---- the checks ----

const results = [];
let failedSoFar = false;

async function check(name, body, { needs = [] } = {}) {
  const missing = needs.filter((n) => !results.some((r) => r.name === n && r.ok));
  if (missing.length) {
    results.push({ name, ok: false });
    console.log(`FAIL ${name}: not run, needs: ${missing.join('; ')}`);
    failedSoFar = true;
    return;
  }
  try {
    await body();
    results.push({ name, ok: true });
    console.log(`PASS ${name}`);
  } catch (error) {
    results.push({ name, ok: false });
    failedSoFar = true;
    console.log(`FAIL ${name}: ${String(error && error.message || error).split('\n')[0]}`);
  }
}

async function main() {
  assert(STORE_DIR, 'STORE_DIR is not set');
  fs.mkdirSync(OUTPUT_DIR, { recursive: true });
  const agentFile = path.join(STORE_DIR, '客服列表', AGENT, 'info.toml.txt');
  const password = tomlString(agentFile, '客服密码');
  const greeting = tomlString(agentFile, '开场白');
  const autoAnswer = tomlString(path.join(STORE_DIR, '商品列表', ITEM, 'info.toml.txt'), KEYWORD);

  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'store-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: DESKTOP,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync']
  });
  const pageErrors = [];
  context.on('page', (page) => page.on('pageerror', (error) => pageErrors.push(error.message)));
  await context.addInitScript(keepSockets);

  try {
    await run(context, { password, greeting, autoAnswer });
    await check('no script errors on any page', async () => {
      assert(pageErrors.length === 0, 'script errors: ' + pageErrors.join(' | '));
    });
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

async function run(context, { password, greeting, autoAnswer }) {
  const list = await fetchJSON('/itemids.json');
  const infos = {};
  for (const id of list.ids) {
    try {
      infos[id] = await fetchJSON('/item/' + encodeURIComponent(id) + '/info.json');
    } catch (e) {
      /* not an item */
    }
  }

  await check('home page lists the items', async () => {
    const page = await context.newPage();
    await page.goto(BASE + '/');
    await page.waitForSelector('#items[aria-busy="false"]', { timeout: WAIT });
    assertEqual(await page.title(), list.title, 'page title');
    assertEqual(await page.textContent('#store-title'), list.title, 'store name');
    assertEqual(await page.textContent('#store-desc'), list.page_desc, 'description');
    const cards = await page.$$eval('.card', (all) => all.map((card) => ({
      href: card.getAttribute('href'), name: card.querySelector('h2').textContent
    })));
    const expected = Object.keys(infos).sort();
    assertEqual(cards.map((c) => c.href).sort().join(' '),
      expected.map((id) => `/item/${id}/desc`).join(' '), 'card links');
    for (const card of cards) {
      const id = card.href.split('/')[2];
      assertEqual(card.name, infos[id]['名称'], 'name on the card of ' + id);
    }
    const covers = await imagesLoaded(page, '.card img');
    assert(covers.length === expected.length && covers.every((c) => c.ok), 'cover photos: ' + JSON.stringify(covers));
    await page.waitForFunction(() => document.getElementById('footer-text').textContent !== '', null, { timeout: WAIT });
    assertEqual(await page.textContent('#footer-text'), await fetchText('/bottom_text'), 'footer');
    await shot(page, 'home-desktop');
    await assertFitsPhone(page, 'the home page');
    await shot(page, 'home-375');
    await page.close();
  });

  await check('item page shows its data and photos', async () => {
    const info = infos[ITEM];
    assert(info, `no item ${ITEM} in /itemids.json`);
    const page = await context.newPage();
    await page.goto(`${BASE}/item/${ITEM}/desc`);
    await page.waitForSelector('#item:not([hidden])', { timeout: WAIT });
    assertEqual(await page.textContent('#item-name'), info['名称'], 'name');
    assert((await page.textContent('#item-price')).includes(info['价格'].replace(/\.0$/, '.00')), 'price ' + info['价格']);
    assert((await page.textContent('#item-stock')).includes(String(info['库存'])), 'stock');
    assertEqual(await page.textContent('#item-desc'), info['描述'], 'description');
    await page.waitForFunction(() => [...document.images].every((img) => img.complete), null, { timeout: WAIT });
    const photos = await imagesLoaded(page, '#main-photo img, #thumbs img');
    assert(photos.length === info['图片'].length + 1 && photos.every((p) => p.ok), 'photos: ' + JSON.stringify(photos));
    const qr = await imagesLoaded(page, '#contact-qr');
    assert(qr[0].ok && qr[0].src === `/item/${ITEM}/contact_qr_code.jpg`, 'QR code: ' + JSON.stringify(qr));
    const chips = await page.$$eval('#chat-quick button', (all) => all.map((b) => b.textContent));
    assertEqual(chips.join('|'), info['自动回复'].join('|'), 'quick questions');
    await shot(page, 'item-desktop');
    await assertFitsPhone(page, 'the item page');
    await shot(page, 'item-375');
    await page.close();
  });

  await check('an unknown item shows a notice', async () => {
    const page = await context.newPage();
    await page.goto(`${BASE}/item/nosuch/desc`);
    await page.waitForSelector('#not-found:not([hidden])', { timeout: WAIT });
    assert(await page.isHidden('#chat-fab'), 'the chat is offered for an unknown item');
    await page.close();
  });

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
      JSON.stringify({ type: 'chat', keyword: KEYWORD, msg: KEYWORD }), 'message sent for the keyword');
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
    assertEqual(await agent.locator('#conversation-messages .msg.them').last().textContent(), fromVisitor, 'agent side');
    assertEqual(await visitor.locator('#chat-messages .msg.them').last().textContent(), fromAgent, 'visitor side');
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
    const entry = agent.locator('.dialog-entry', { hasText: infos[LATE_ITEM]['名称'] });
    await entry.waitFor({ timeout: WAIT });
    await entry.click();
    await agent.locator('#conversation-messages .msg.them', { hasText: '现在有人吗？' }).waitFor({ timeout: WAIT });
    await agent.fill('#reply-input', '有的，您请说。');
    await agent.press('#reply-input', 'Enter');
    await early.locator('#chat-messages .msg.them', { hasText: '有的，您请说。' }).waitFor({ timeout: WAIT });
  }, { needs: ['a visitor is told when no agent is online', 'an agent logs in on the console'] });

  await check('a visitor whose token is refused starts a new dialog', async () => {
    const page = await context.newPage();
    const frames = recordFrames(page);
    const key = 'visitor-chat:' + ITEM;
    await page.goto(`${BASE}/item/${ITEM}/desc`);
    await page.evaluate(([k, d]) => sessionStorage.setItem(k, JSON.stringify(
      { dialog_index: d, client_token: '0'.repeat(64), served: true, lines: [] })), [key, dialog]);
    await page.reload();
    // The page takes its dialog up at once, its chat panel still closed.
    await page.locator('#chat-messages .msg.them', { hasText: greeting }).waitFor({ state: 'attached', timeout: WAIT });
    const sent = frames.map((socket) => socket.sent.map((p) => JSON.parse(p).type).join(','));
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
    }, 5000).catch(() => {
      const missing = wanted.filter(([, pattern]) => !pattern.test(text)).map(([what]) => what);
      throw new Error('missing in the log: ' + missing.join(', '));
    });
  }, { needs: [chatting] });
}

main().catch((error) => {
  console.log('FAIL browser run: ' + (error && error.stack || error));
  failedSoFar = true;
}).finally(() => {
  process.exitCode = failedSoFar ? 1 : 0;
});
