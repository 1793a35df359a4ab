// What the browser cases share: helpers that drive Debian's chromium through the store's pages
// against a running store server, and `runCase`, which runs one case's checks in a fresh browser.
// Each file under cases/ is one case; tests/e2e/browser.sh runs it against a server of its own.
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

export const BASE = (process.env.BASE_URL || 'http://localhost').replace(/\/$/, '');
export const STORE_DIR = process.env.STORE_DIR;
const HERE = path.dirname(new URL(import.meta.url).pathname);
const OUTPUT_DIR = process.env.OUTPUT_DIR || path.join(HERE, 'output');
const AXE = path.join(HERE, 'node_modules', 'axe-core', 'axe.min.js');
// Generous: the suite runs on busy machines, and every wait ends as soon as its condition holds.
export const WAIT = 30000;
export const DESKTOP = { width: 1280, height: 860 };
export const PHONE = { width: 375, height: 812 };
export const NARROW = { width: 320, height: 640 };
export const SHORT = { width: 1280, height: 480 };

export const AGENT = '0_template';
export const ITEM = 'tea01';
export const KEYWORD = '什么时候发货';
export const LATE_ITEM = 'tea02';

// ---- small helpers ----

export function tomlString(file, key) {
  const text = fs.readFileSync(file, 'utf8');
  const match = new RegExp('^"' + key + '"\\s*=\\s*"((?:[^"\\\\]|\\\\.)*)"', 'm').exec(text);
  if (!match) throw new Error(`no "${key}" in ${file}`);
  return JSON.parse('"' + match[1] + '"');
}

export async function fetchJSON(url) {
  const response = await fetch(BASE + url);
  if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
  return JSON.parse(await response.text());
}

export async function fetchText(url) {
  const response = await fetch(BASE + url);
  if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
  return response.text();
}

export function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

export function assert(condition, message) {
  if (!condition) throw new Error(message);
}

export function assertEqual(actual, expected, what) {
  if (actual !== expected) {
    throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
  }
}

export async function poll(what, probe, timeout = WAIT) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

export async function shot(page, name, viewport, fullPage = true) {
  if (viewport) await page.setViewportSize(viewport);
  await page.waitForTimeout(150);
  await page.screenshot({ path: path.join(OUTPUT_DIR, name + '.png'), fullPage });
}

// Nothing may stick out sideways on a phone.
export async function assertFitsPhone(page, what) {
  await page.setViewportSize(PHONE);
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
  assert(overflow <= 0, `${what} is ${overflow}px wider than a 375px screen`);
}

export async function imagesLoaded(page, selector) {
  return page.$$eval(selector, (images) => images.map((img) => ({
    src: img.getAttribute('src'), ok: img.complete && img.naturalWidth > 0
  })));
}

// Every WebSocket frame a page sends or receives, per connection, in order.
export function recordFrames(page) {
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

// Test hook, installed before the page's own scripts: keeps every WebSocket the page opens, with
// when it was made and when it ended, so a test can drop the live one as a network failure would
// and read the pauses between attempts.
export function keepSockets() {
  const Native = window.WebSocket;
  window.__sockets = [];
  window.__socketTimes = [];
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      const times = { made: Date.now(), ended: 0 };
      window.__sockets.push(this);
      window.__socketTimes.push(times);
      this.addEventListener('close', () => { times.ended = times.ended || Date.now(); });
    }

    close(...args) {
      const times = window.__socketTimes[window.__sockets.indexOf(this)];
      times.ended = times.ended || Date.now();
      return super.close(...args);
    }
  };
}

export async function dropSocket(page) {
  return page.evaluate(() => {
    const live = window.__sockets.filter((ws) => ws.readyState === WebSocket.OPEN);
    if (live.length !== 1) throw new Error(live.length + ' open sockets');
    live[0].close();
    return window.__sockets.length;
  });
}

export async function openSocketAfter(page, count) {
  await page.waitForFunction((n) => window.__sockets.length > n &&
    window.__sockets[window.__sockets.length - 1].readyState === WebSocket.OPEN, count, { timeout: WAIT });
}


// ---- the server, its store folder and the network ----

export function canConnect() {
  const { hostname, port } = new URL(BASE);
  return new Promise((resolve) => {
    const socket = net.connect({ host: hostname === 'localhost' ? '127.0.0.1' : hostname, port: Number(port || 80) });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// Stops the running store server and starts the program again on the same store folder.
export async function restartServer() {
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
export function serverPeers() {
  const out = execFileSync('ss', ['-Htn', 'state', 'established', 'state', 'close-wait', '( sport = :80 )'], { encoding: 'utf8' });
  return new Set(out.split('\n').map((line) => line.trim().split(/\s+/)).filter((f) => f.length >= 4).map((f) => f[f.length - 1]));
}

// Runs `leave` (closing a page, logging out) and waits until the server has closed one of the
// connections that were open before, so that it no longer counts the agent who left.
export async function serverLetGo(leave) {
  const before = serverPeers();
  await leave();
  await poll('the server to close the connection', () => {
    const now = serverPeers();
    return [...before].some((peer) => !now.has(peer));
  });
}

// Waits for a visitor's message on the console, in the visitor's current dialog (which may change
// meanwhile: a message moved to another agent goes in a new dialog).
export async function messageInDialog(agent, visitor, text) {
  await poll(`"${text}" on the console`, async () => {
    const dialog = await visitorDialog(visitor);
    if (!dialog || !await agent.isVisible(`.dialog-entry[data-dialog="${dialog}"]`)) return false;
    if (await agent.getAttribute(`.dialog-entry[data-dialog="${dialog}"]`, 'aria-current') !== 'true') await selectDialog(agent, dialog);
    return agent.locator('#conversation-messages .msg.them', { hasText: text }).count();
  });
}

// Adds an item folder to the store; `toml` is the text of its info file.
export function addItem(id, toml, photoFrom) {
  const folder = path.join(STORE_DIR, '商品列表', id);
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'info.toml.txt'), toml);
  if (photoFrom) fs.copyFileSync(path.join(STORE_DIR, '商品列表', photoFrom, '1.jpg'), path.join(folder, '1.jpg'));
}

export function removeItem(id) {
  fs.rmSync(path.join(STORE_DIR, '商品列表', id), { recursive: true, force: true });
}

// Chromium's own network switch for one page: offline, a slow line, or back to normal.
export async function network(page, conditions) {
  if (!page.__cdp) {
    page.__cdp = await page.context().newCDPSession(page);
    await page.__cdp.send('Network.enable');
  }
  await page.__cdp.send('Network.emulateNetworkConditions', Object.assign(
    { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 }, conditions));
}

// WCAG 2.1 A and AA as axe-core checks them, and the page's level-1 heading.
export async function assertAccessible(page, what) {
  await page.addScriptTag({ path: AXE });
  const result = await page.evaluate(() => window.axe.run(document, {
    runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] }
  }));
  const problems = result.violations.map((v) => v.id + ' at ' + v.nodes.slice(0, 3)
    .map((n) => n.target.join(' ') + (n.any[0] && n.any[0].message ? ' (' + n.any[0].message + ')' : '')).join('; '));
  assert(problems.length === 0, what + ': ' + problems.join(' | '));
  assert(await page.locator('h1:visible, h1.sr-only').count() > 0, what + ' has no level-1 heading');
}

export async function messageFrom(page, text) {
  await page.locator('#conversation-messages .msg.them', { hasText: text }).waitFor({ timeout: WAIT });
}

export async function chatLine(page, kind, text) {
  await page.locator('#chat-messages .msg.' + kind, { hasText: text }).waitFor({ timeout: WAIT });
}

export async function visitorSays(page, text) {
  await page.fill('#chat-input', text);
  await page.press('#chat-input', 'Enter');
}

export async function agentSays(page, text) {
  await page.fill('#reply-input', text);
  await page.press('#reply-input', 'Enter');
}

export async function selectDialog(agent, dialog) {
  await agent.click(`.dialog-entry[data-dialog="${dialog}"]`);
  await agent.waitForSelector(`.dialog-entry[data-dialog="${dialog}"][aria-current="true"]`, { timeout: WAIT });
}

export async function logIn(agent, password, base = BASE) {
  await agent.goto(`${base}/support/${AGENT}`);
  await agent.waitForSelector('#password', { timeout: WAIT });
  await agent.fill('#password', password);
  await agent.click('#login-button');
  await agent.waitForSelector('#status-text:has-text("在线")', { timeout: WAIT });
}

export async function statusText(agent) {
  return agent.textContent('#status-text');
}

// The shopper's current dialog, as the tab keeps it for all the store's pages.
export const VISITOR_KEY = 'visitor-chat';
export const AGENT_KEY = 'agent-console:' + AGENT;
export async function visitorDialog(page) {
  return page.evaluate((k) => (JSON.parse(sessionStorage.getItem(k) || '{}')).dialog_index, VISITOR_KEY);
}


// ---- one case: its checks in a fresh browser ----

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

// Runs one check; a check that names others in `needs` runs only when they passed.
export async function check(name, body, { needs = [] } = {}) {
  const missing = needs.filter((n) => !results.some((r) => r.name === n && r.ok));
  if (missing.length) {
    results.push({ name, ok: false });
    console.log(`FAIL ${name}: not run, needs: ${missing.join('; ')}`);
    failedSoFar = true;
    return false;
  }
  try {
    await body();
    results.push({ name, ok: true });
    console.log(`PASS ${name}`);
    return true;
  } catch (error) {
    results.push({ name, ok: false });
    failedSoFar = true;
    await failureShots(name);
    console.log(`FAIL ${name}: ${String(error && error.message || error).split('\n')[0]}`);
    return false;
  }
}

export async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'store-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: DESKTOP,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-background-timer-throttling', '--disable-renderer-backgrounding']
  });
  context.setDefaultTimeout(WAIT);
  await context.addInitScript(keepSockets);
  context.__profile = profile;
  return context;
}

export async function closeBrowser(context) {
  await context.close().catch(() => {});
  fs.rmSync(context.__profile, { recursive: true, force: true });
}

// The agent's password and greeting and the answer to the test keyword, as the store folder holds them.
export function storeFacts() {
  assert(STORE_DIR, 'STORE_DIR is not set');
  const agentFile = path.join(STORE_DIR, '客服列表', AGENT, 'info.toml.txt');
  return {
    password: tomlString(agentFile, '客服密码'),
    greeting: tomlString(agentFile, '开场白'),
    autoAnswer: tomlString(path.join(STORE_DIR, '商品列表', ITEM, 'info.toml.txt'), KEYWORD)
  };
}

// Runs a case: `body(context, facts)` makes its checks in one browser; no page may throw a script error.
export function runCase(body) {
  (async () => {
    fs.mkdirSync(OUTPUT_DIR, { recursive: true });
    const facts = storeFacts();
    const context = await launch();
    openContext = context;
    const pageErrors = [];
    const watch = (page) => page.on('pageerror', (error) => pageErrors.push(error.message));
    context.pages().forEach(watch);
    context.on('page', watch);
    try {
      await body(context, facts);
      await check('no script errors on any page', async () => {
        assert(pageErrors.length === 0, 'script errors: ' + pageErrors.join(' | '));
      });
    } finally {
      await closeBrowser(context);
    }
  })().catch((error) => {
    console.log('FAIL browser run: ' + (error && error.stack || error));
    failedSoFar = true;
  }).finally(() => {
    process.exitCode = failedSoFar ? 1 : 0;
  });
}

// A visitor on the item page with the chat open and the agent's greeting shown.
export async function openChat(page, item, greeting, base = BASE) {
  await page.goto(`${base}/item/${item}/desc`);
  await page.click('#chat-fab');
  await chatLine(page, 'them', greeting);
}

// An agent logged in on the console and a visitor on the item page whose greeting has arrived.
export async function agentAndVisitor(context, { password, greeting }, item = ITEM) {
  const agent = await context.newPage();
  await logIn(agent, password);
  const visitor = await context.newPage();
  await openChat(visitor, item, greeting);
  const dialog = await visitorDialog(visitor);
  await agent.waitForSelector(`.dialog-entry[data-dialog="${dialog}"]`, { timeout: WAIT });
  return { agent, visitor, dialog };
}

// Real network cuts inside the test's namespace: every packet to or from `address` (the server's
// address as one side reaches it, 127.0.0.3 say; the side's own end is 127.0.0.1) is dropped, in
// both directions, with no close and no offline event, until `restore`.
export const SHOPPER = 'http://127.0.0.3';
export const DESK = 'http://127.0.0.2';

function nft(script) {
  execFileSync('nft', ['-f', '-'], { input: script });
}

export function cutNetwork(address) {
  const table = 'cut_' + address.replace(/\./g, '_');
  nft(`table ip ${table} {
  chain input { type filter hook input priority 0; policy accept; ip daddr ${address} drop; ip saddr ${address} drop; }
  chain output { type filter hook output priority 0; policy accept; ip daddr ${address} drop; ip saddr ${address} drop; }
}
`);
  return () => nft(`delete table ip ${table}\n`);
}

// The texts of the visitor's messages in the conversation on the console's screen.
export async function conversationTexts(agent) {
  return agent.$$eval('#conversation-messages .msg.them .msg-text', (all) => all.map((m) => m.textContent));
}

// The texts of the agent's messages on the item page.
export async function replyTexts(shopper) {
  return shopper.$$eval('#chat-messages .msg.them .msg-text', (all) => all.map((m) => m.textContent));
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, Math.max(0, ms)));
}

// The pauses a page made between a failed connection attempt and the next one, in ms.
export async function retryPauses(page) {
  const times = await page.evaluate(() => window.__socketTimes);
  const pauses = [];
  for (let i = 1; i < times.length; i++) {
    if (times[i - 1].ended) pauses.push(times[i].made - times[i - 1].ended);
  }
  return pauses;
}

// Each of `texts` once in `shown`, in the order given; returns a description of what is wrong.
export function onceInOrder(shown, texts) {
  const at = texts.map((t) => shown.indexOf(t));
  const counts = texts.map((t) => shown.filter((s) => s === t).length);
  if (counts.some((c) => c !== 1)) return 'copies ' + JSON.stringify(texts.map((t, i) => [t, counts[i]]));
  if (at.some((x, i) => i > 0 && x < at[i - 1])) return 'order ' + JSON.stringify(shown);
  return '';
}

// The log records of one kind holding one of `texts`, in the order written.
export function logged(kind, texts) {
  const logs = path.join(STORE_DIR, 'logs');
  const found = [];
  for (const file of fs.readdirSync(logs).sort()) {
    for (const line of fs.readFileSync(path.join(logs, file), 'utf8').split('\r\n')) {
      const fields = line.split('|');
      if (fields[1] === kind && texts.includes(fields[fields.length - 1])) found.push(fields[fields.length - 1]);
    }
  }
  return found;
}

// A real cut of one side for `seconds`: the shopper on SHOPPER or the agent on DESK. Both sides
// write at the very moment of the cut, 1 s into it and half-way through; each message arrives
// once and in order within 10 s of the network's return, and the log records each once, in the
// order delivered. A long cut leaves the cut side silent until it has found the cut by itself
// (its periodic check: a silent cut shows no close), and checks the pauses between its attempts
// against their cap. With `secondAgent`, another agent is online meanwhile: a cut agent's visitor
// goes to it after a while, and the cut agent's console then says that the visitor was handed over
// and marks its replies written there as not delivered.
export function cutCase(side, seconds, { secondAgent = false } = {}) {
  runCase(async (context, { password, greeting }) => {
    const agent = await context.newPage();
    await logIn(agent, password, DESK);
    const shopper = await context.newPage();
    await openChat(shopper, ITEM, greeting, SHOPPER);
    const dialog = await visitorDialog(shopper);
    await agent.waitForSelector(`.dialog-entry[data-dialog="${dialog}"]`, { timeout: WAIT });
    await selectDialog(agent, dialog);
    let elsewhere = null;
    let second = null;
    if (secondAgent) {
      // Another browser: the tabs of one browser share one login.
      elsewhere = await launch();
      second = await elsewhere.newPage();
      await logIn(second, password);
    }
    const cutPage = side === 'shopper' ? shopper : agent;
    const address = new URL(side === 'shopper' ? SHOPPER : DESK).hostname;
    const state = side === 'shopper' ? '#chat-state' : '#status-text';
    const quiet = seconds > 30;
    const handedOver = secondAgent && side === 'agent';
    const fromShopper = [];
    const fromAgent = [];
    const write = async (who, label) => {
      const text = `${who === shopper ? '顾客' : '客服'}在断网${label}写的`;
      if (who === shopper) {
        fromShopper.push(text);
        await visitorSays(shopper, text);
      } else {
        fromAgent.push(text);
        await agentSays(agent, text);
      }
    };
    const writeBoth = (label, onlyOther) => Promise.all([shopper, agent]
      .filter((p) => !onlyOther || p !== cutPage).map((p) => write(p, label)));

    try {
      let back = 0;
      await check(`a ${seconds} s cut of the ${side}: what both sides wrote during it arrives once, in order${handedOver ? '' : ', within 10 s of the return'}`, async () => {
        // A quiet chat before the cut, as a real one mostly is; the cut side's tab is the one in
        // front (a page checks its connection only while it is seen).
        await cutPage.bringToFront();
        await sleep(2000);
        assertEqual(await cutPage.evaluate(() => document.visibilityState), 'visible', 'the cut side\'s page');
        const restore = cutNetwork(address);
        const cutAt = Date.now();
        let restored = false;
        try {
          await writeBoth('之时', quiet);
          await sleep(cutAt + 1000 - Date.now());
          await writeBoth('1秒时', quiet);
          if (quiet) {
            await cutPage.waitForSelector(`${state}:has-text("网络已断开")`, { timeout: 30000 });
            console.log(`MEASURE ${side} cut of ${seconds} s: the quiet page found the cut after ${((Date.now() - cutAt) / 1000).toFixed(1)} s`);
          }
          await sleep(cutAt + seconds * 500 - Date.now());
          await writeBoth('中途', false);
          await sleep(cutAt + seconds * 1000 - Date.now());
          restore();
          restored = true;
        } finally {
          if (!restored) restore();
        }
        back = Date.now();
        const toShopper = handedOver ? [] : fromAgent;
        const toAgent = fromShopper;
        const receiver = handedOver ? second : agent;
        await poll('every message on both sides', async () => {
          if (handedOver) {
            const now = await visitorDialog(shopper);
            if (!await second.isVisible(`.dialog-entry[data-dialog="${now}"]`)) return false;
            await selectDialog(second, now);
          }
          const atAgent = await conversationTexts(receiver);
          const atShopper = await replyTexts(shopper);
          return toAgent.every((t) => atAgent.includes(t)) && toShopper.every((t) => atShopper.includes(t));
        }, 60000);
        const took = Date.now() - back;
        console.log(`MEASURE ${side} cut of ${seconds} s: delivered on both sides ${(took / 1000).toFixed(1)} s after the network came back`);
        await cutPage.waitForSelector(`${state}:has-text("${side === 'shopper' ? '客服已接入' : '在线'}")`, { timeout: WAIT });
        // Anything sent twice would have arrived by now.
        await sleep(2000);
        const wrong = onceInOrder(await conversationTexts(receiver), toAgent) || onceInOrder(await replyTexts(shopper), toShopper);
        assert(!wrong, wrong);
        assert(handedOver || took < 10000, `delivered ${took} ms after the return`);
        if (!handedOver) assertEqual(await visitorDialog(shopper), dialog, 'the shopper\'s dialog after the cut');
        await poll('the log to record each message once', () =>
          logged('访客发言', toAgent).length >= toAgent.length && logged('客服发言', toShopper).length >= toShopper.length);
        const wrongLog = onceInOrder(logged('访客发言', toAgent), toAgent) || onceInOrder(logged('客服发言', toShopper), toShopper);
        assert(!wrongLog, 'log: ' + wrongLog);
        assertEqual(await shopper.locator('#chat-messages .msg-status.failed').count(), 0, 'shopper\'s messages marked as not delivered');
        await poll('the shopper\'s messages to show as sent', async () =>
          (await shopper.locator('#chat-messages .msg-status.sending, #chat-messages .msg-status.moving').count()) === 0);
        if (!handedOver) {
          await poll('the replies to show as sent', async () =>
            (await agent.locator('#conversation-messages .msg-status.sending').count()) === 0);
        }
      });

      if (side === 'shopper' && !quiet) {
        await check('a message that the server does not acknowledge for 10 s ends the connection, also on a page not in front', async () => {
          // The shopper's page as a tab behind others shows it (headless tabs are all seen): it
          // makes no liveness requests, and only its own unacknowledged message can show it the cut.
          await shopper.evaluate(() => {
            Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
            document.dispatchEvent(new Event('visibilitychange'));
          });
          const asked = [];
          shopper.on('request', (request) => { if (request.url().endsWith('/bottom_text')) asked.push(request.url()); });
          await sleep(1000);
          const restore = cutNetwork(address);
          let restored = false;
          try {
            const cutAt = Date.now();
            await write(shopper, '没有回音时');
            await shopper.waitForSelector(`${state}:has-text("网络已断开")`, { timeout: 20000 });
            const after = Date.now() - cutAt;
            console.log(`MEASURE shopper cut: a page not in front gave up its connection ${(after / 1000).toFixed(1)} s after a message went unacknowledged`);
            assert(after >= 9000, `gave up after ${after} ms`);
            assertEqual(asked.length, 0, 'liveness requests of a page not seen');
            restore();
            restored = true;
          } finally {
            if (!restored) restore();
          }
          await messageInDialog(agent, shopper, '顾客在断网没有回音时写的');
          await shopper.evaluate(() => {
            delete document.visibilityState;
            document.dispatchEvent(new Event('visibilitychange'));
          });
          await sleep(1500);
          const wrong = onceInOrder(await conversationTexts(agent), fromShopper);
          assert(!wrong, wrong);
        });
      }

      if (quiet) {
        await check(`during a ${seconds} s cut the ${side}'s page tries again at most every few seconds`, async () => {
          const pauses = await retryPauses(cutPage);
          const cap = await cutPage.evaluate(() => window.Store.ChatSocket.RETRY_CAP_MS);
          console.log(`MEASURE ${side} cut of ${seconds} s: pauses between attempts ${pauses.map((p) => (p / 1000).toFixed(1)).join(', ')} s`);
          assert(pauses.length >= 5, 'attempts: ' + (pauses.length + 1));
          // A slack of 1.5 s for timers on a busy machine: the cap is reached, never passed.
          assert(Math.max(...pauses) <= cap + 1500, `a pause of ${Math.max(...pauses)} ms; the cap is ${cap} ms`);
          assert(Math.max(...pauses) >= cap * 0.75, `the pauses never grew to the cap: ${pauses.join(', ')}`);
        });
      }

      if (handedOver) {
        await check(`after a ${seconds} s cut the agent's console says that its visitor was handed over, and marks its replies not delivered`, async () => {
          await agent.waitForSelector('#conversation-messages .msg.notice:has-text("已转给其他客服")', { timeout: 15000 });
          await agent.waitForSelector('#status-text:has-text("在线")', { timeout: WAIT });
          console.log(`MEASURE ${side} cut of ${seconds} s: the console online and told of the handover ${((Date.now() - back) / 1000).toFixed(1)} s after the network came back`);
          await poll('the replies written in the cut to be marked not delivered', async () =>
            (await agent.locator('#conversation-messages .msg-status.failed').count()) === fromAgent.length);
          assertEqual((await conversationTexts(agent)).filter((t) => fromShopper.includes(t)).join(' / '), '', 'the shopper\'s messages on the console cut off');
          assertEqual((await replyTexts(shopper)).filter((t) => fromAgent.includes(t)).length, 0, 'replies of the agent cut off that reached the shopper');
          await agentSays(second, '新客服的回复');
          await chatLine(shopper, 'them', '新客服的回复');
        });
      }
    } finally {
      if (elsewhere) await closeBrowser(elsewhere);
    }
  });
}
