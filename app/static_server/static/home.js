/* Home page: the store's name and description, then one card per item. */
(function () {
  'use strict';
  const S = window.Store;

  // Folder names sort like people count: tea2 before tea10.
  const byName = new Intl.Collator('zh-CN', { numeric: true }).compare;

  // At most this many item requests are in flight at once; each card shows as its data arrives.
  const PARALLEL_REQUESTS = 4;

  // A card in its loading state, in the place that the item's card will take.
  function loadingCard(id) {
    const card = S.el('div', 'card loading');
    card.dataset.id = id;
    card.setAttribute('aria-hidden', 'true');
    const body = S.el('div', 'body');
    body.append(S.el('span', 'line'), S.el('span', 'line short'));
    card.append(S.el('div', 'photo'), body);
    return card;
  }

  function card(id, info) {
    const link = S.el('a', 'card');
    link.href = S.itemUrl(id, 'desc');
    link.dataset.id = id;

    const photo = S.el('div', 'photo');
    const photos = S.photosOf(info);
    if (photos.length) {
      photo.append(S.photo(S.itemUrl(id, photos[0]), S.nameOf(info, id), true));
    } else {
      photo.append(S.el('div', 'placeholder', '暂无图片'));
    }
    if (S.isNumber(info['库存']) && info['库存'] <= 0) photo.append(S.el('span', 'badge', '已售罄'));

    const body = S.el('div', 'body');
    body.append(S.el('h2', '', S.nameOf(info, id)));
    const meta = S.el('div', 'meta');
    meta.append(S.priceNode(info['价格']), S.el('span', 'stock', S.stockText(info['库存'])));
    body.append(meta);

    link.append(photo, body);
    return link;
  }

  async function infoOf(id) {
    try {
      const info = await S.getJSON(S.itemUrl(id, 'info.json'));
      return info['价格'] === undefined ? null : info;
    } catch (e) {
      return null;  // not an item (a stray file, a broken info file): left out of the list
    }
  }

  async function show() {
    const grid = document.getElementById('items');
    let list;
    try {
      list = await S.getJSON('/itemids.json');
    } catch (e) {
      grid.append(S.el('p', 'empty-note', '商品列表暂时无法加载，请稍后刷新页面。'));
      grid.setAttribute('aria-busy', 'false');
      return;
    }
    const title = S.asText(list.title);
    document.title = title || '商城首页';
    document.getElementById('store-name').textContent = title;
    document.getElementById('store-title').textContent = title;
    document.getElementById('store-desc').textContent = S.asText(list.page_desc);

    const ids = (Array.isArray(list.ids) ? list.ids : [])
      .filter(function (id) { return typeof id === 'string' && id && id[0] !== '.'; })
      .sort(byName);
    const places = ids.map(loadingCard);
    grid.append.apply(grid, places);
    let shown = 0;
    let next = 0;
    async function worker() {
      while (next < ids.length) {
        const i = next++;
        const info = await infoOf(ids[i]);
        if (info) {
          places[i].replaceWith(card(ids[i], info));
          shown += 1;
        } else {
          places[i].remove();
        }
      }
    }
    const workers = [];
    for (let n = 0; n < Math.min(PARALLEL_REQUESTS, ids.length); n++) workers.push(worker());
    await Promise.all(workers);
    if (!shown) grid.append(S.el('p', 'empty-note', '店铺正在上新，敬请期待。'));
    grid.setAttribute('aria-busy', 'false');
  }

  show();
  S.loadFooter();
})();
