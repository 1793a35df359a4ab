// What a seller sees for a broken file: the agent console names the agent file and its fault
// (freshly opened, and when a login is tried on a console opened before the file broke), says
// when no password is set, and an item page whose file is broken is not called gone.
import fs from 'node:fs';
import path from 'node:path';
import {
  BASE, WAIT, AGENT, STORE_DIR, assert, assertEqual, shot, addItem, check, runCase
} from '../lib.mjs';

const agentFile = path.join(STORE_DIR, '客服列表', AGENT, 'info.toml.txt');
const shownFile = `商店配置/客服列表/${AGENT}/info.toml.txt`;

runCase(async (context, { password }) => {
  const original = fs.readFileSync(agentFile);

  await check('a console opened before the agent file broke names the file when a login is tried', async () => {
    const agent = await context.newPage();
    await agent.goto(`${BASE}/support/${AGENT}`);
    await agent.waitForSelector('#password', { timeout: WAIT });
    assertEqual(await agent.textContent('#login-error'), '', 'the error line of a readable file');
    // Saved as "UTF-8 with BOM", as old Notepad does.
    fs.writeFileSync(agentFile, Buffer.concat([Buffer.from([0xEF, 0xBB, 0xBF]), original]));
    await agent.fill('#password', password);
    await agent.click('#login-button');
    await agent.waitForFunction(() => document.getElementById('login-error').textContent !== '', null, { timeout: WAIT });
    const said = await agent.textContent('#login-error');
    assert(said.startsWith('客服无法登录：') && said.includes(shownFile) && said.includes('第 1 行第 1 列有错：文件开头带有 BOM'),
      'said: ' + said);
    assert(!said.includes('网络'), 'blames the network: ' + said);
    assertEqual(await agent.isVisible('#console-view'), false, 'the console is shown');
    await shot(agent, 'console-broken-file');
    await agent.close();
  });

  await check('a freshly opened console names the broken file', async () => {
    fs.writeFileSync(agentFile, '客服密码 = "secret-in-file"\n');
    const agent = await context.newPage();
    const response = await agent.goto(`${BASE}/support/${AGENT}`);
    assertEqual(response.status(), 500, 'status');
    const said = await agent.textContent('#explanation');
    assert(said.includes(shownFile) && said.includes('第 1 行第 1 列写得不对'), 'said: ' + said);
    assert(!(await agent.textContent('body')).includes('secret-in-file'), 'the file content is shown');
    await agent.close();
  });

  await check('an agent without a password is told so, not that the password is wrong', async () => {
    fs.writeFileSync(agentFile, '"客服密码" = ""\n"开场白" = "您好"\n');
    const agent = await context.newPage();
    await agent.goto(`${BASE}/support/${AGENT}`);
    await agent.waitForSelector('#password', { timeout: WAIT });
    const before = await agent.textContent('#login-error');
    assert(before.includes(shownFile) && before.includes('没有设置密码'), 'before a login: ' + before);
    await agent.fill('#password', 'anything');
    await agent.click('#login-button');
    await agent.waitForFunction(() => !document.getElementById('login-button').disabled, null, { timeout: WAIT });
    const after = await agent.textContent('#login-error');
    assert(after.includes('没有设置密码') && !after.includes('密码不正确'), 'after a login: ' + after);
    await shot(agent, 'console-no-password');
    await agent.close();
  });

  await check('the agent logs in again once the file is mended', async () => {
    fs.writeFileSync(agentFile, original);
    const agent = await context.newPage();
    await agent.goto(`${BASE}/support/${AGENT}`);
    await agent.fill('#password', password);
    await agent.click('#login-button');
    await agent.waitForSelector('#status-text:has-text("在线")', { timeout: WAIT });
    await agent.close();
  });

  await check('an item with a broken file is not called gone; a missing item is', async () => {
    addItem('broken01', '\uFEFF"价格" = 10\n"库存" = 1\n');
    const page = await context.newPage();
    await page.goto(`${BASE}/item/broken01/desc`);
    await page.waitForSelector('#not-shown:not([hidden])', { timeout: WAIT });
    assertEqual(await page.isVisible('#not-found'), false, '"商品不存在" shown');
    assert((await page.textContent('#not-shown h1')).includes('商品信息暂时无法显示'), 'heading');
    const why = await page.textContent('#not-shown-why');
    assert(why.includes('商店配置/商品列表/broken01/info.toml.txt') && why.includes('BOM'), 'why: ' + why);
    await shot(page, 'item-broken-file');
    await page.goto(`${BASE}/item/nosuch01/desc`);
    await page.waitForSelector('#not-found:not([hidden])', { timeout: WAIT });
    assertEqual(await page.isVisible('#not-shown'), false, '"暂时无法显示" shown for a missing item');
    await page.close();
  });
});
