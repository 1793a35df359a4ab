// Drives Debian's chromium through the store's pages against a running store server.
//
// Environment: BASE_URL (the server, default http://localhost), STORE_DIR (the store folder the
// server runs on: the agent's password and answers are read from it, fixture items are added to it,
// and its daily logs checked), OUTPUT_DIR (screenshots), and for the restart case SERVER_BIN,
// SERVER_PID_FILE and SERVER_LOG (the program, the file that holds the pid of the one running now,
// and where its output goes). Prints "PASS name" or "FAIL name: why" per check; exits 1 on a failure.

import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const BASE = (process.env.BASE_URL || 'http://localhost').replace(/\/$/, '');
const STORE_DIR = process.env.STORE_DIR;
const HERE = path.dirname(new URL(import.meta.url).pathname);
const OUTPUT_DIR = process.env.OUTPUT_DIR || path.join(HERE, 'output');
const AXE = path.join(HERE, 'node_modules', 'axe-core', 'axe.min.js');
// Generous: the suite runs on busy machines, and every wait ends as soon as its condition holds.
const WAIT = 30000;
const DESKTOP = { width: 1280, height: 860 };
const PHONE = { width: 375, height: 812 };
const NARROW = { width: 320, height: 640 };
const SHORT = { width: 1280, height: 480 };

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


// ---- the server, its store folder and the network ----

function canConnect() {
  const { hostname, port } = new URL(BASE);
  return new Promise((resolve) => {
    const socket = net.connect({ host: hostname === 'localhost' ? '127.0.0.1' : hostname, port: Number(port || 80) });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// Stops the running store server and starts the program again on the same store folder.
async function restartServer() {
  for (const name of ['SERVER_BIN', 'SERVER_PID_FILE', 'SERVER_LOG']) assert(process.env[name], name + ' is not set');
  const pid = Number(fs.readFileSync(process.env.SERVER_PID_FILE, 'utf8'));
  process.kill(pid, 'SIGTERM');
  await poll('the server to stop', async () => !(await canConnect()));
  const out = fs.openSync(process.env.SERVER_LOG, 'a');
  const child = spawn(process.env.SERVER_BIN, [], { detached: true, stdio: ['ignore', out, out] });
  child.unref();
  fs.closeSync(out);
  fs.writeFileSync(process.env.SERVER_PID_FILE, String(child.pid));
  await poll('the server to listen again', canConnect);
}

// The peers of the server's open connections (closed on the server's side or not yet).
function serverPeers() {
  const out = execFileSync('ss', ['-Htn', 'state', 'established', 'state', 'close-wait', '( sport = :80 )'], { encoding: 'utf8' });
  return new Set(out.split('\n').map((line) => line.trim().split(/\s+/)).filter((f) => f.length >= 4).map((f) => f[f.length - 1]));
}

// Runs `leave` (closing a page, logging out) and waits until the server has closed one of the
// connections that were open before, so that it no longer counts the agent who left.
async function serverLetGo(leave) {
  const before = serverPeers();
  await leave();
  await poll('the server to close the connection', () => {
    const now = serverPeers();
    return [...before].some((peer) => !now.has(peer));
  });
}

// Waits for a visitor's message on the console, in the visitor's current dialog.
async function messageInDialog(agent, visitor, item, text) {
  const dialog = await poll('the visitor\'s dialog', () => visitorDialog(visitor, item));
  await agent.waitForSelector(`.dialog-entry[data-dialog="${dialog}"]`, { timeout: WAIT });
  await selectDialog(agent, dialog);
  await messageFrom(agent, text);
}

// Adds an item folder to the store; `toml` is the text of its info file.
function addItem(id, toml, photoFrom) {
  const folder = path.join(STORE_DIR, '商品列表', id);
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'info.toml.txt'), toml);
  if (photoFrom) fs.copyFileSync(path.join(STORE_DIR, '商品列表', photoFrom, '1.jpg'), path.join(folder, '1.jpg'));
}

function removeItem(id) {
  fs.rmSync(path.join(STORE_DIR, '商品列表', id), { recursive: true, force: true });
}

// Chromium's own network switch for one page: offline, a slow line, or back to normal.
async function network(page, conditions) {
  if (!page.__cdp) {
    page.__cdp = await page.context().newCDPSession(page);
    await page.__cdp.send('Network.enable');
  }
  await page.__cdp.send('Network.emulateNetworkConditions', Object.assign(
    { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 }, conditions));
}

// WCAG 2.1 A and AA as axe-core checks them, and the page's level-1 heading.
async function assertAccessible(page, what) {
  await page.addScriptTag({ path: AXE });
  const result = await page.evaluate(() => window.axe.run(document, {
    runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] }
  }));
  const problems = result.violations.map((v) => v.id + ' at ' + v.nodes.slice(0, 3)
    .map((n) => n.target.join(' ') + (n.any[0] && n.any[0].message ? ' (' + n.any[0].message + ')' : '')).join('; '));
  assert(problems.length === 0, what + ': ' + problems.join(' | '));
  assert(await page.locator('h1:visible, h1.sr-only').count() > 0, what + ' has no level-1 heading');
}

async function messageFrom(page, text) {
  await page.locator('#conversation-messages .msg.them', { hasText: text }).waitFor({ timeout: WAIT });
}

async function chatLine(page, kind, text) {
  await page.locator('#chat-messages .msg.' + kind, { hasText: text }).waitFor({ timeout: WAIT });
}

async function visitorSays(page, text) {
  await page.fill('#chat-input', text);
  await page.press('#chat-input', 'Enter');
}

async function agentSays(page, text) {
  await page.fill('#reply-input', text);
  await page.press('#reply-input', 'Enter');
}

async function selectDialog(agent, dialog) {
  await agent.click(`.dialog-entry[data-dialog="${dialog}"]`);
  await agent.waitForSelector(`.dialog-entry[data-dialog="${dialog}"][aria-current="true"]`, { timeout: WAIT });
}

async function logIn(agent, password) {
  await agent.goto(`${BASE}/support/${AGENT}`);
  await agent.waitForSelector('#password', { timeout: WAIT });
  await agent.fill('#password', password);
  await agent.click('#login-button');
  await agent.waitForSelector('#status-text:has-text("在线")', { timeout: WAIT });
}

async function statusText(agent) {
  return agent.textContent('#status-text');
}

// The page's current dialog, as it keeps it for the tab.
async function visitorDialog(page, item) {
  return page.evaluate((k) => (JSON.parse(sessionStorage.getItem(k) || '{}')).dialog_index, 'visitor-chat:' + item);
}

// ---- the checks ----

const results = [];
let failedSoFar = false;

let openContext = null;

// What every open page showed when a check failed.
async function failureShots(name) {
  if (!openContext) return;
  const stem = 'failed-' + name.replace(/[^\p{L}\p{N}]+/gu, '-').slice(0, 40);
  const pages = openContext.pages();
  for (let i = 0; i < pages.length; i++) {
    await pages[i].screenshot({ path: path.join(OUTPUT_DIR, `${stem}-${i}.png`) }).catch(() => {});
  }
}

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
    await failureShots(name);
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
  openContext = context;
  const pageErrors = [];
  context.on('page', (page) => page.on('pageerror', (error) => pageErrors.push(error.message)));
  context.setDefaultTimeout(WAIT);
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


  await check('home page shows each card as its data arrives, a few requests at a time', async () => {
    const bulk = [];
    for (let n = Object.keys(infos).length + 1; n <= 65; n++) {
      const id = 'bulk' + String(n).padStart(2, '0');
      addItem(id, `"名称" = "批量商品 ${n}"\n"价格" = 10.5\n"库存" = ${n}\n"图片" = ["1.jpg"]\n`, ITEM);
      bulk.push(id);
    }
    const page = await context.newPage();
    try {
      await page.addInitScript(() => {
        window.__cardTimes = {};
        new MutationObserver(() => {
          if (!window.__loadingSeen && document.querySelector('.card.loading')) window.__loadingSeen = Date.now();
          for (const card of document.querySelectorAll('a.card')) {
            if (!(card.dataset.id in window.__cardTimes)) window.__cardTimes[card.dataset.id] = Date.now();
          }
        }).observe(document, { childList: true, subtree: true });
      });
      await network(page, { latency: 200 });
      let inFlight = 0;
      let most = 0;
      const arrived = {};
      const isInfo = (request) => request.url().endsWith('/info.json');
      page.on('request', (request) => {
        if (isInfo(request)) most = Math.max(most, ++inFlight);
      });
      const finished = (request) => {
        if (!isInfo(request)) return;
        inFlight -= 1;
        arrived[decodeURIComponent(request.url().split('/')[4])] = Date.now();
      };
      page.on('requestfinished', finished);
      page.on('requestfailed', finished);
      await page.goto(BASE + '/');
      await page.waitForSelector('#items[aria-busy="false"]', { timeout: 60000 });
      const shown = await page.evaluate(() => window.__cardTimes);
      const loadingSeen = await page.evaluate(() => window.__loadingSeen);
      assertEqual(Object.keys(shown).length, 65, 'cards shown');
      assert(most <= 6, most + ' item requests were in flight at once');
      const firstCard = Math.min(...Object.values(shown));
      assert(loadingSeen && loadingSeen <= firstCard, 'no loading state before the first card');
      assert(firstCard < Math.max(...Object.values(arrived)), "the first card showed only after the last item's data");
      // The first cards (the first round of requests) show within a second of their data.
      const first = Object.keys(arrived).sort((a, b) => arrived[a] - arrived[b]).slice(0, 4);
      const late = first.filter((id) => shown[id] - arrived[id] > 1000);
      assert(late.length === 0, 'first cards shown more than a second after their data: ' + late.join(' '));
    } finally {
      await page.close();
      bulk.forEach(removeItem);
    }
  });

  await check('a photo that fails shows a placeholder, and the facts table reads well', async () => {
    const id = 'facts01';
    addItem(id, '"名称" = "试用装"\n"价格" = 1.0\n"库存" = 1\n"图片" = ["missing.jpg"]\n' +
      '"这是一个相当长的属性名称用来检查换行效果" = "值"\n"有机认证" = true\n"含糖" = false\n');
    const page = await context.newPage();
    try {
      await page.goto(`${BASE}/item/${id}/desc`);
      await page.waitForSelector('#item:not([hidden])', { timeout: WAIT });
      await page.waitForSelector('#main-photo .placeholder', { timeout: WAIT });
      assertEqual(await page.locator('#main-photo img').count(), 0, 'broken images in the gallery');
      for (const viewport of [DESKTOP, PHONE]) {
        await page.setViewportSize(viewport);
        const rows = await page.$$eval('#item-facts tr', (all) => all.map((row) => {
          const box = (cell) => {
            const range = document.createRange();
            range.selectNodeContents(cell);
            return range.getBoundingClientRect();
          };
          return { key: row.cells[0].textContent, value: row.cells[1].textContent,
            gap: box(row.cells[1]).left - box(row.cells[0]).right };
        }));
        assertEqual(rows.map((r) => r.value).join(' '), '值 是 否', 'facts');
        const close = rows.filter((r) => r.gap < 8);
        assert(close.length === 0, `keys run into their values at ${viewport.width}px: ` + JSON.stringify(close));
      }
      await shot(page, 'item-facts-375', PHONE);
      await page.goto(BASE + '/');
      await page.waitForSelector(`.card[data-id="${id}"] .placeholder`, { timeout: WAIT });
    } finally {
      await page.close();
      removeItem(id);
    }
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
    // The entry is found by its dialog, and the console keeps it in place while it updates it.
    const lateDialog = await visitorDialog(early, LATE_ITEM);
    const entry = agent.locator(`.dialog-entry[data-dialog="${lateDialog}"]`, { hasText: infos[LATE_ITEM]['名称'] });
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
    }).catch(() => {
      const missing = wanted.filter(([, pattern]) => !pattern.test(text)).map(([what]) => what);
      throw new Error('missing in the log: ' + missing.join(', '));
    });
  }, { needs: [chatting] });
  const earlyDialog = await visitorDialog(early, LATE_ITEM);
  const agentKey = 'agent-console:' + AGENT;

  await check('the chat panel closes with Esc, tells of unread replies, and fits narrow and short windows', async () => {
    const page = await context.newPage();
    try {
      await page.goto(`${BASE}/item/${ITEM}/desc`);
      for (const opener of ['#contact-chat', '#chat-fab']) {
        await page.click(opener);
        await page.waitForSelector('#chat:not([hidden])', { timeout: WAIT });
        await page.keyboard.press('Escape');
        await page.waitForSelector('#chat', { state: 'hidden', timeout: WAIT });
        assertEqual(await page.evaluate(() => '#' + document.activeElement.id), opener, 'focus after Esc');
      }
      assertEqual(await page.textContent('#chat-unread'), '有新消息', 'text of the unread dot');
      await page.setViewportSize(NARROW);
      await page.click('#chat-fab');
      await page.fill('#chat-input', '第一行的字不能被切掉');
      const layout = await page.evaluate(() => {
        const button = document.querySelector('#chat-form .btn').getBoundingClientRect();
        const input = document.getElementById('chat-input');
        return { width: button.width, height: button.height, clipped: input.scrollHeight - input.clientHeight };
      });
      assert(layout.height <= 44 && layout.width >= layout.height, 'send button at 320px: ' + JSON.stringify(layout));
      assert(layout.clipped <= 0, 'the message box cuts its first line by ' + layout.clipped + 'px');
      await shot(page, 'item-chat-320', null, false);
      await page.setViewportSize(SHORT);
      const covered = await page.evaluate(() => document.querySelector('.site-header').getBoundingClientRect().bottom -
        document.getElementById('chat').getBoundingClientRect().top);
      assert(covered <= 0, `the chat panel covers the header by ${covered}px in a short window`);
      await shot(page, 'item-chat-short', null, false);
    } finally {
      await page.close();
    }
  });

  await check('a reply draft belongs to its dialog', async () => {
    await agent.setViewportSize(DESKTOP);
    await selectDialog(agent, dialog);
    await agent.fill('#reply-input', '给第一位访客的草稿');
    await selectDialog(agent, earlyDialog);
    assertEqual(await agent.inputValue('#reply-input'), '', 'box of the other dialog');
    await agent.fill('#reply-input', '给第二位访客的草稿');
    await selectDialog(agent, dialog);
    assertEqual(await agent.inputValue('#reply-input'), '给第一位访客的草稿', 'draft of the first dialog');
    await selectDialog(agent, earlyDialog);
    assertEqual(await agent.inputValue('#reply-input'), '给第二位访客的草稿', 'draft of the second dialog');
    await agent.reload();
    await agent.waitForSelector('#console-view:not([hidden])', { timeout: WAIT });
    assertEqual(await agent.inputValue('#reply-input'), '给第二位访客的草稿', 'draft after a reload');
    await agent.fill('#reply-input', '');
    await selectDialog(agent, dialog);
    await agent.fill('#reply-input', '');
  }, { needs: [chatting, 'a visitor who found no agent reaches one who logged in later'] });

  await check('a conversation scrolled up stays put when messages arrive', async () => {
    await selectDialog(agent, dialog);
    for (let i = 1; i <= 20; i++) await visitorSays(visitor, `第 ${i} 条消息`);
    await messageFrom(agent, '第 20 条消息');
    await agent.evaluate(() => { document.getElementById('conversation-messages').scrollTop = 0; });
    await agent.waitForFunction(() => document.getElementById('conversation-messages').scrollTop === 0);
    await visitorSays(visitor, '滚动时到达的消息');
    await messageFrom(agent, '滚动时到达的消息');
    assertEqual(await agent.evaluate(() => document.getElementById('conversation-messages').scrollTop), 0, 'scroll place');
    await agent.waitForSelector('#new-below:visible', { timeout: WAIT });
    await shot(agent, 'support-new-below', null, false);
    await agent.click('#new-below');
    await agent.waitForFunction(() => {
      const box = document.getElementById('conversation-messages');
      return box.scrollHeight - box.scrollTop - box.clientHeight < 2;
    }, null, { timeout: WAIT });
    assert(await agent.isHidden('#new-below'), 'the new-messages button stays after scrolling down');
  }, { needs: [chatting] });

  await check('on a phone a message in another dialog shows from the conversation', async () => {
    await agent.setViewportSize(PHONE);
    if (await agent.isVisible('#back')) await agent.click('#back');
    await agent.click(`.dialog-entry[data-dialog="${dialog}"]`);
    await agent.waitForSelector('#reply-form:visible', { timeout: WAIT });
    await visitorSays(early, '另一位访客的新消息');
    await agent.waitForSelector('#back-unread:visible', { timeout: WAIT });
    assertEqual(await agent.textContent('#back-unread'), '1', 'unread count on the back button');
    await shot(agent, 'support-conversation-unread-375', null, false);
    await agent.click('#back');
    await agent.click(`.dialog-entry[data-dialog="${earlyDialog}"]`);
    await agent.waitForSelector('#back-unread', { state: 'hidden', timeout: WAIT });
    await agent.setViewportSize(DESKTOP);
  }, { needs: [chatting, 'a visitor who found no agent reaches one who logged in later'] });

  await check('a 5 MB message does not stop either page from keeping the rest', async () => {
    await selectDialog(agent, dialog);
    const big = 'x'.repeat(5 * 1000 * 1000);
    await visitor.evaluate((text) => {
      document.getElementById('chat-input').value = text;
      document.getElementById('chat-form').requestSubmit();
    }, big);
    await agent.waitForFunction((n) => [...document.querySelectorAll('#conversation-messages .msg.them')]
      .some((m) => m.textContent.length === n), big.length, { timeout: 2 * WAIT });
    await visitorSays(visitor, '大消息之后的一句');
    await messageFrom(agent, '大消息之后的一句');
    await agentSays(agent, '收到大消息了');
    await chatLine(visitor, 'them', '收到大消息了');
    for (const [page, key, text] of [[agent, agentKey, '大消息之后的一句'], [visitor, 'visitor-chat:' + ITEM, '收到大消息了']]) {
      await poll('the page to keep the line after the big one', () => page.evaluate(([k, t]) => {
        const kept = sessionStorage.getItem(k) || '';
        return kept.includes(t) && kept.length < 1000000;
      }, [key, text]));
    }
  }, { needs: [chatting] });

  await check('logging out asks first', async () => {
    let asked = '';
    agent.once('dialog', (d) => { asked = d.message(); d.dismiss(); });
    await agent.click('#logout');
    await poll('the question', () => asked);
    assert(await agent.isVisible('#console-view'), 'logged out without asking');
    assert(await agent.evaluate((k) => JSON.parse(sessionStorage.getItem(k)).login !== null, agentKey), 'login forgotten');
  }, { needs: [chatting] });

  await check('what is typed while the network is off is sent once it is back, in order', async () => {
    // Chromium keeps an open socket through its offline switch: the socket is dropped as a lost
    // network drops it in the end, and every new connection fails until the network is back.
    try {
      await network(visitor, { offline: true });
      await dropSocket(visitor);
      await visitor.waitForSelector('#chat-state:has-text("连接中断")', { timeout: WAIT });
      await visitorSays(visitor, '断网时写的第一句');
      await visitorSays(visitor, '断网时写的第二句');
      assertEqual(await visitor.locator('#chat-messages .msg-status', { hasText: '等待发送' }).count(), 2, 'lines shown as waiting');
    } finally {
      await network(visitor, { offline: false });
    }
    await messageFrom(agent, '断网时写的第二句');
    const order = await agent.$$eval('#conversation-messages .msg.them', (all) => all.map((m) => m.textContent).slice(-2));
    assertEqual(order.join(' / '), '断网时写的第一句 / 断网时写的第二句', 'order on the console');
    await visitor.waitForSelector('#chat-messages .msg-status', { state: 'detached', timeout: WAIT });

    try {
      await network(agent, { offline: true });
      await dropSocket(agent);
      await agent.waitForSelector('#status-text:has-text("连接中断")', { timeout: WAIT });
      await agentSays(agent, '断网时的回复');
      await agent.waitForSelector('#conversation-messages .msg-status:has-text("等待连接")', { timeout: WAIT });
    } finally {
      await network(agent, { offline: false });
    }
    await chatLine(visitor, 'them', '断网时的回复');
    await agent.waitForSelector('#conversation-messages .msg-status', { state: 'detached', timeout: WAIT });
  }, { needs: [chatting] });

  await check('a duplicated console tab takes the login over and the first tab says so', async () => {
    const saved = await agent.evaluate((k) => sessionStorage.getItem(k), agentKey);
    const copy = await context.newPage();
    try {
      await copy.addInitScript(([k, v]) => {
        if (!sessionStorage.getItem(k)) sessionStorage.setItem(k, v);
      }, [agentKey, saved]);
      await copy.goto(`${BASE}/support/${AGENT}`);
      await copy.waitForSelector('#console-view:not([hidden])', { timeout: WAIT });
      await agent.waitForSelector('#status-text:has-text("已在其他标签页登录")', { timeout: WAIT });
      assert(await agent.isVisible('#banner'), 'no banner on the first tab');
      await visitorSays(visitor, '接管之后的消息');
      await messageFrom(copy, '接管之后的消息');
      await copy.waitForSelector('#status-text:has-text("在线")', { timeout: WAIT });
      await agent.click('#banner-action');
      await copy.waitForSelector('#status-text:has-text("已在其他标签页登录")', { timeout: WAIT });
      await visitorSays(visitor, '接回之后的消息');
      await messageFrom(agent, '接回之后的消息');
      await agent.waitForSelector('#status-text:has-text("在线")', { timeout: WAIT });
    } finally {
      await copy.close();
    }
  }, { needs: [chatting] });

  await check('the pages meet WCAG 2.1 AA (axe-core)', async () => {
    const home = await context.newPage();
    const login = await context.newPage();
    try {
      await home.goto(BASE + '/');
      await home.waitForSelector('#items[aria-busy="false"]', { timeout: WAIT });
      await assertAccessible(home, 'the home page');
      await login.goto(`${BASE}/support/${AGENT}`);
      await login.waitForSelector('#password', { timeout: WAIT });
      await assertAccessible(login, 'the login page');
    } finally {
      await home.close();
      await login.close();
    }
    if (await visitor.isHidden('#chat')) await visitor.click('#chat-fab');
    await visitor.setViewportSize(PHONE);
    await assertAccessible(visitor, 'the item page with its chat open at 375px');
    await visitor.setViewportSize(DESKTOP);
    await assertAccessible(visitor, 'the item page with its chat open');
    await selectDialog(agent, dialog);
    await assertAccessible(agent, 'the console with a dialog');
  }, { needs: [chatting] });

  let other = null;
  await check("a visitor whose agent has left is moved to an agent who is online, or told plainly that none is", async () => {
    // A new visitor whose dialog the first agent takes; then a second agent logs in, and the first
    // one closes the tab.
    const guest = await context.newPage();
    await guest.goto(`${BASE}/item/${ITEM}/desc`);
    await guest.click('#chat-fab');
    await chatLine(guest, 'them', greeting);
    await agent.locator('.dialog-entry', { hasText: '访客 #' + await visitorDialog(guest, ITEM) }).waitFor({ timeout: WAIT });
    other = await context.newPage();
    await logIn(other, password);
    await serverLetGo(() => agent.close());
    const visitor = guest;
    await visitorSays(visitor, '原来的客服还在吗？');
    await messageFrom(other, '原来的客服还在吗？');
    await chatLine(visitor, 'notice', '已为您转接到新的客服');
    await visitor.waitForSelector('#chat-messages .msg-status:has-text("已转给新的客服")', { timeout: WAIT });
    assertEqual(await visitor.textContent('#chat-state'), '客服已接入', 'chat header');
    await agentSays(other, '我来接待您。');
    await chatLine(visitor, 'them', '我来接待您。');
    await shot(visitor, 'item-chat-moved', null, false);

    other.once('dialog', (d) => d.accept());
    await serverLetGo(() => other.click('#logout'));
    await other.waitForSelector('#login-view:not([hidden])', { timeout: WAIT });
    await visitorSays(visitor, '现在还有人吗？');
    await chatLine(visitor, 'notice', '目前没有在线客服');
    await visitor.waitForSelector('#chat-messages .msg-status.failed:has-text("未送达")', { timeout: WAIT });
    const marks = await visitor.$$eval('#chat-messages .msg.me', (all) => all.map((m) =>
      m.textContent + ':' + (m.nextElementSibling && m.nextElementSibling.matches('.msg-status') ? m.nextElementSibling.firstChild.textContent : '')));
    assertEqual(marks.join(' / '), '原来的客服还在吗？:已转给新的客服 / 现在还有人吗？:未送达', 'marks of the messages');
    assertEqual(await visitor.textContent('#chat-state'), '暂无客服在线', 'chat header');
    await shot(visitor, 'item-chat-no-agent', null, false);
    await visitor.locator('#chat-messages .msg.notice .link-button').last().click();
    await visitor.waitForSelector('#chat', { state: 'hidden', timeout: WAIT });
    const qr = await visitor.evaluate(() => {
      const box = document.getElementById('contact-qr').getBoundingClientRect();
      return box.top >= 0 && box.bottom <= window.innerHeight;
    });
    assert(qr, 'the QR code is not in view');
  }, { needs: [chatting] });

  await check('after a restart the console asks for the password again, and its new login serves visitors', async () => {
    if (other) await other.close();
    const desk = await context.newPage();
    await logIn(desk, password);
    const before = await context.newPage();
    await before.goto(`${BASE}/item/${ITEM}/desc`);
    await before.click('#chat-fab');
    await chatLine(before, 'them', greeting);
    await restartServer();
    const restarted = Date.now();
    let claimed = false;
    await poll('the desk to ask for the password', async () => {
      if (await desk.isVisible('#login-view')) return true;
      if (Date.now() - restarted > 500 && (await statusText(desk)) === '在线') claimed = true;
      return false;
    });
    assert(!claimed, 'the desk showed itself online after the restart');
    assert((await desk.textContent('#login-notice')).includes('重新登录'), 'no word why the password is asked');
    const asked = [];
    desk.on('request', (request) => asked.push(request.url()));
    await desk.fill('#password', password);
    await desk.click('#login-button');
    await desk.waitForSelector('#status-text:has-text("在线")', { timeout: WAIT });
    assert(asked.some((url) => url.endsWith(`/support/${AGENT}`)), 'the page was not requested again before the login');
    await visitorSays(before, '重启之后还在吗？');
    await messageInDialog(desk, before, ITEM, '重启之后还在吗？');
    const after = await context.newPage();
    await after.goto(`${BASE}/item/${LATE_ITEM}/desc`);
    await after.click('#chat-fab');
    await chatLine(after, 'them', greeting);
    await visitorSays(after, '重启后的新访客');
    await messageInDialog(desk, after, LATE_ITEM, '重启后的新访客');
  }, { needs: [chatting] });

}

main().catch((error) => {
  console.log('FAIL browser run: ' + (error && error.stack || error));
  failedSoFar = true;
}).finally(() => {
  process.exitCode = failedSoFar ? 1 : 0;
});
