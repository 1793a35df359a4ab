// Agents who leave and a server that restarts.
import {
  BASE, WAIT, AGENT, ITEM, LATE_ITEM, AGENT_KEY, assert, assertEqual, poll, shot, restartServer,
  serverLetGo, messageInDialog, messageFrom, chatLine, visitorSays, agentSays, selectDialog, logIn,
  statusText, visitorDialog, check, runCase
} from '../lib.mjs';
import { launch, closeBrowser } from '../lib.mjs';

runCase(async (context, { password, greeting }) => {
  const agent = await context.newPage();
  await logIn(agent, password);
  let other = null;
  let elsewhere = null;
  await check("a visitor whose agent has left is moved to an agent who is online, or told plainly that none is", async () => {
    // A new visitor whose dialog the first agent takes; then a second agent logs in, and the first
    // one closes the tab.
    const guest = await context.newPage();
    await guest.goto(`${BASE}/item/${ITEM}/desc`);
    await guest.click('#chat-fab');
    await chatLine(guest, 'them', greeting);
    await agent.locator('.dialog-entry', { hasText: '访客 #' + await visitorDialog(guest) }).waitFor({ timeout: WAIT });
    // The second agent works in another browser (the tabs of one browser share one login).
    elsewhere = await launch();
    other = await elsewhere.newPage();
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
    await chatLine(visitor, 'notice', '当前客服未在线');
    await visitor.waitForSelector('#chat-messages .msg-status.failed:has-text("未送达")', { timeout: WAIT });
    const marks = await visitor.$$eval('#chat-messages .msg.me', (all) => all.map((m) =>
      m.querySelector('.msg-text').textContent + ':' + (m.nextElementSibling && m.nextElementSibling.matches('.msg-status') ? m.nextElementSibling.firstChild.textContent : '')));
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
  });

  await check('after a restart the console asks for the password again, and its new login serves visitors', async () => {
    if (elsewhere) await closeBrowser(elsewhere);
    const desk = await context.newPage();
    await logIn(desk, password);
    const before = await context.newPage();
    await before.goto(`${BASE}/item/${ITEM}/desc`);
    await before.click('#chat-fab');
    await chatLine(before, 'them', greeting);
    await selectDialog(desk, await visitorDialog(before));
    await desk.fill('#reply-input', '重启前没写完的草稿');
    await desk.waitForFunction((k) => Object.keys(localStorage).some((key) => key.startsWith(k + ':') &&
      localStorage.getItem(key).includes('重启前没写完的草稿')), AGENT_KEY);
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
    await desk.waitForSelector('#leftover:not([hidden]) :text("重启前没写完的草稿")', { timeout: WAIT });
    assert(asked.some((url) => url.endsWith(`/support/${AGENT}`)), 'the page was not requested again before the login');
    await visitorSays(before, '重启之后还在吗？');
    await messageInDialog(desk, before, '重启之后还在吗？');
    const after = await context.newPage();
    await after.goto(`${BASE}/item/${LATE_ITEM}/desc`);
    await after.click('#chat-fab');
    await chatLine(after, 'them', greeting);
    await visitorSays(after, '重启后的新访客');
    await messageInDialog(desk, after, '重启后的新访客');
  });
});
