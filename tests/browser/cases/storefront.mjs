// The storefront without a chat: the home page, item pages, photos, the chat panel's layout.
import {
  BASE, WAIT, DESKTOP, PHONE, NARROW, SHORT, ITEM, assert, assertEqual, shot, assertFitsPhone,
  imagesLoaded, fetchJSON, fetchText, addItem, removeItem, network, check, runCase
} from '../lib.mjs';

runCase(async (context) => {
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
    assertEqual(await page.locator('h1:visible').count(), 1, 'level-1 headings shown');
    await page.close();
  });

  await check('the floating chat button leaves the footer readable on narrow phones', async () => {
    const page = await context.newPage();
    try {
      await page.goto(`${BASE}/item/${ITEM}/desc`);
      await page.waitForSelector('#chat-fab:not([hidden])', { timeout: WAIT });
      await page.waitForFunction(() => document.getElementById('footer-text').textContent !== '', null, { timeout: WAIT });
      for (const viewport of [NARROW, PHONE]) {
        await page.setViewportSize(viewport);
        await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
        const overlap = await page.evaluate(() => {
          const range = document.createRange();
          range.selectNodeContents(document.getElementById('footer-text'));
          const text = range.getBoundingClientRect();
          const fab = document.getElementById('chat-fab').getBoundingClientRect();
          return Math.max(0, Math.min(text.bottom, fab.bottom) - Math.max(text.top, fab.top)) *
            Math.max(0, Math.min(text.right, fab.right) - Math.max(text.left, fab.left));
        });
        assertEqual(overlap, 0, `area of the footer text under the button at ${viewport.width}px`);
      }
    } finally {
      await page.close();
    }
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
});
