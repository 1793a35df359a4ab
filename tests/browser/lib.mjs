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

// Test hook, installed before the page's own scripts: keeps every WebSocket the page opens, so a
// test can drop the live one as a network failure would.
export function keepSockets() {
  const Native = window.WebSocket;
  window.__sockets = [];
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      window.__sockets.push(this);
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

// Waits for a visitor's message on the console, in the visitor's current dialog.
export async function messageInDialog(agent, visitor, text) {
  const dialog = await poll("the visitor's dialog", () => visitorDialog(visitor));
  await agent.waitForSelector(`.dialog-entry[data-dialog="${dialog}"]`, { timeout: WAIT });
  await selectDialog(agent, dialog);
  await messageFrom(agent, text);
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

// Real network cuts inside the test's namespace: every packet to `address` (a side that uses its
// own loopback address, 127.0.0.3 say) is dropped, with no close and no offline event, until
// `restore`.
export const SHOPPER = 'http://127.0.0.3';
export const DESK = 'http://127.0.0.2';

function nft(script) {
  execFileSync('nft', ['-f', '-'], { input: script });
}

export function cutNetwork(address) {
  const table = 'cut_' + address.replace(/\./g, '_');
  nft(`table ip ${table} {
  chain input { type filter hook input priority 0; policy accept; ip daddr ${address} drop; }
  chain output { type filter hook output priority 0; policy accept; ip daddr ${address} drop; }
}
`);
  return () => nft(`delete table ip ${table}\n`);
}

// The console's and the visitor's texts of every message in the conversation on screen.
export async function conversationTexts(agent) {
  return agent.$$eval('#conversation-messages .msg.them .msg-text', (all) => all.map((m) => m.textContent));
}

// A real cut of one side (the shopper on SHOPPER, or the agent on DESK) for `seconds`: the page
// of the cut side shows the interruption, what it typed during the cut arrives once after the
// network is back, and the time from the return to the delivery is printed as a measurement.
export function cutCase(side, seconds) {
  runCase(async (context, { password, greeting }) => {
    const agent = await context.newPage();
    await logIn(agent, password, DESK);
    const shopper = await context.newPage();
    await openChat(shopper, ITEM, greeting, SHOPPER);
    const dialog = await visitorDialog(shopper);
    await agent.waitForSelector(`.dialog-entry[data-dialog="${dialog}"]`, { timeout: WAIT });
    await selectDialog(agent, dialog);
    const [cutPage, otherPage, address] = side === 'shopper' ? [shopper, agent, SHOPPER] : [agent, shopper, DESK];
    const state = side === 'shopper' ? '#chat-state' : '#status-text';
    const text = `断网 ${seconds} 秒时写的`;
    const arrived = side === 'shopper'
      ? () => otherPage.locator('#conversation-messages .msg.them .msg-text', { hasText: text })
      : () => otherPage.locator('#chat-messages .msg.them .msg-text', { hasText: text });

    await check(`a ${seconds} s cut of the ${side} is shown, and what was typed meanwhile arrives once after it`, async () => {
      // A quiet chat before the cut, as a real one mostly is.
      await new Promise((resolve) => setTimeout(resolve, 2000));
      const restore = cutNetwork(new URL(address).hostname);
      const cutAt = Date.now();
      let restored = false;
      try {
        await new Promise((resolve) => setTimeout(resolve, 1500));
        if (side === 'shopper') await visitorSays(cutPage, text);
        else await agentSays(cutPage, text);
        await cutPage.waitForSelector(`${state}:has-text("网络已断开")`, { timeout: 30000 });
        const shownAfter = Date.now() - cutAt;
        console.log(`MEASURE ${side} cut of ${seconds} s: interruption shown ${(shownAfter / 1000).toFixed(1)} s after the cut began`);
        assert(shownAfter < 30000, 'interruption shown after ' + shownAfter + ' ms');
        const rest = seconds * 1000 - (Date.now() - cutAt);
        if (rest > 0) await new Promise((resolve) => setTimeout(resolve, rest));
        restore();
        restored = true;
      } finally {
        if (!restored) restore();
      }
      const back = Date.now();
      await arrived().first().waitFor({ timeout: 60000 });
      const took = Date.now() - back;
      console.log(`MEASURE ${side} cut of ${seconds} s: typed text delivered ${(took / 1000).toFixed(1)} s after the network came back`);
      await cutPage.waitForSelector(`${state}:has-text("${side === 'shopper' ? '客服已接入' : '在线'}")`, { timeout: WAIT });
      // Anything sent twice would have arrived by now.
      await new Promise((resolve) => setTimeout(resolve, 3000));
      assertEqual(await arrived().count(), 1, 'copies of the text on the other side');
      assertEqual(await cutPage.locator('.msg-status').count(), 0, 'messages left with a status');
    });
  });
}
