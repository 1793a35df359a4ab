/* Item page: the item's photos and data, the shop owner's QR code, and the chat with an agent. */
(function () {
  'use strict';
  const S = window.Store;

  const OFFLINE = '当前客服未在线, 请稍后再咨询!';
  const SERVER_ERROR = '服务端异常, 请刷新页面!';
  const CLOSE_REASONS_FOR_NEW_DIALOG = ['token错误', '服务端异常'];
  const SHOWN_KEYS = ['id', '名称', '描述', '图片', '库存', '价格', '自动回复'];
  const MAX_LINES = 200;

  const itemId = S.idFromPath('item');
  const $ = function (id) { return document.getElementById(id); };

  let itemName = '';
  let storeName = '';

  function updateTitle() {
    document.title = [itemName, storeName].filter(Boolean).join(' - ') || '商品详情';
  }

  // ---- the item ----

  function showPhotos(photos, name) {
    const main = $('main-photo');
    const thumbs = $('thumbs');
    if (!photos.length) {
      main.append(S.el('div', 'placeholder', '暂无图片'));
      return;
    }
    const big = S.el('img');
    big.alt = name;
    main.append(big);
    const buttons = photos.map(function (file, index) {
      const button = S.el('button');
      button.type = 'button';
      button.setAttribute('aria-label', '第 ' + (index + 1) + ' 张图片');
      const img = S.el('img');
      img.src = S.itemUrl(itemId, file);
      img.alt = '';
      img.loading = 'lazy';
      button.append(img);
      button.addEventListener('click', function () { select(index); });
      return button;
    });
    function select(index) {
      big.src = S.itemUrl(itemId, photos[index]);
      buttons.forEach(function (b, i) { b.setAttribute('aria-current', String(i === index)); });
    }
    if (photos.length > 1) thumbs.append.apply(thumbs, buttons);
    select(0);
  }

  function isScalar(value) {
    return typeof value === 'string' || typeof value === 'boolean' || S.isNumber(value);
  }

  // Further keys of the seller's file ("产地", "净含量", ...) as a small table of facts.
  function showFacts(info) {
    const table = $('item-facts');
    const body = table.tBodies[0];
    Object.keys(info).forEach(function (key) {
      if (SHOWN_KEYS.includes(key)) return;
      const value = info[key];
      const shown = isScalar(value) || (Array.isArray(value) && value.every(isScalar));
      if (!shown || S.asText(value) === '') return;
      const row = S.el('tr');
      row.append(S.el('th', '', key), S.el('td', '', S.asText(value)));
      body.append(row);
    });
    table.hidden = body.rows.length === 0;
  }

  async function showItem() {
    let info;
    try {
      info = await S.getJSON(S.itemUrl(itemId, 'info.json'));
    } catch (e) {
      $('not-found').hidden = false;
      return null;
    }
    itemName = S.nameOf(info, itemId);
    updateTitle();
    $('item-name').textContent = itemName;
    $('item-price').append(S.priceNode(info['价格']));
    const stock = $('item-stock');
    stock.textContent = S.stockText(info['库存']);
    stock.classList.toggle('out', S.isNumber(info['库存']) && info['库存'] <= 0);
    $('item-desc').textContent = S.asText(info['描述']);
    $('contact-qr').src = S.itemUrl(itemId, 'contact_qr_code.jpg');
    showPhotos(S.photosOf(info), itemName);
    showFacts(info);
    $('item').hidden = false;
    return info;
  }

  async function showStoreName() {
    try {
      const list = await S.getJSON('/itemids.json');
      storeName = S.asText(list.title);
      $('store-name').textContent = storeName;
      updateTitle();
    } catch (e) {
      /* the header stays without a name */
    }
  }

  // ---- the chat ----

  const storeKey = 'visitor-chat:' + itemId;
  // dialog_index and client_token of this tab's dialog, whether an agent has answered in it
  // (only such a dialog is taken up again after a drop), and the lines shown so far.
  const chat = S.tabStore.get(storeKey) || {};
  if (!Array.isArray(chat.lines)) chat.lines = [];
  let socket = null;
  let awaitingFirstReply = false;
  const outbox = [];  // messages typed while the connection was down

  function save() {
    chat.lines = chat.lines.slice(-MAX_LINES);
    S.tabStore.set(storeKey, chat);
  }

  function hasDialog() {
    return typeof chat.dialog_index === 'string' && typeof chat.client_token === 'string';
  }

  function forgetDialog() {
    delete chat.dialog_index;
    delete chat.client_token;
    chat.served = false;
    save();
  }

  function drawLine(line) {
    const box = $('chat-messages');
    const kind = { me: 'msg me', them: 'msg them', notice: 'msg notice', error: 'msg notice error' };
    box.append(S.el('div', kind[line.from] || 'msg notice', line.text));
    box.scrollTop = box.scrollHeight;
  }

  function addLine(from, text) {
    const line = { from: from, text: text };
    chat.lines.push(line);
    save();
    drawLine(line);
  }

  function setState(text) {
    $('chat-state').textContent = text;
  }

  const handlers = {
    state: function (state) {
      setState({ connecting: '连接中…', open: '已连接', closed: '连接中断，正在重连…' }[state] || '');
    },
    opened: function () {
      if (hasDialog() && chat.served) {
        socket.send({ type: 'reconnect', dialog_index: chat.dialog_index, client_token: chat.client_token });
      } else {
        awaitingFirstReply = true;
        socket.send({ type: 'first_connect' });
      }
      while (outbox.length && socket.send(outbox[0])) outbox.shift();
    },
    message: function (text) {
      if (awaitingFirstReply) {
        let reply = null;
        try {
          reply = JSON.parse(text);
        } catch (e) {
          /* plain text: a notice or an agent's words */
        }
        if (reply && typeof reply.dialog_index === 'string' && typeof reply.client_token === 'string') {
          awaitingFirstReply = false;
          chat.dialog_index = reply.dialog_index;
          chat.client_token = reply.client_token;
          chat.served = false;
          save();
          return;
        }
      }
      if (text === OFFLINE) {
        chat.served = false;
        addLine('notice', text);
      } else if (text === SERVER_ERROR) {
        addLine('error', text);
      } else {
        chat.served = true;
        addLine('them', text);
        if ($('chat').hidden) $('chat-unread').hidden = false;
      }
    },
    closed: function (event) {
      awaitingFirstReply = false;
      // The server refused the dialog: the next connection starts a new one.
      if (CLOSE_REASONS_FOR_NEW_DIALOG.includes(event.reason)) forgetDialog();
    }
  };

  function connect() {
    if (!socket) socket = new S.ChatSocket('/item/' + encodeURIComponent(itemId) + '/chat', handlers);
    socket.connect();
  }

  function send(keyword, text) {
    if (!text.trim()) return;
    addLine('me', text);
    const message = { type: 'chat', keyword: keyword, msg: text };
    connect();
    if (!socket.send(message)) outbox.push(message);
  }

  function openPanel() {
    $('chat').hidden = false;
    $('chat-fab').hidden = true;
    $('chat-unread').hidden = true;
    const box = $('chat-messages');
    box.scrollTop = box.scrollHeight;
    connect();
    if (window.matchMedia('(min-width: 761px)').matches) $('chat-input').focus();
  }

  function closePanel() {
    $('chat').hidden = true;
    $('chat-fab').hidden = false;
  }

  function setUpChat(info) {
    const keywords = Array.isArray(info['自动回复']) ? info['自动回复'] : [];
    const quick = $('chat-quick');
    keywords.forEach(function (keyword) {
      const button = S.el('button', '', S.asText(keyword));
      button.type = 'button';
      button.addEventListener('click', function () { send(keyword, S.asText(keyword)); });
      quick.append(button);
    });
    quick.hidden = keywords.length === 0;

    const box = $('chat-messages');
    box.append(S.el('div', 'msg notice', '有问题可以直接提问，客服会尽快回复您。'));
    chat.lines.forEach(drawLine);

    S.messageBox($('chat-form'), $('chat-input'), function (text) { send(null, text); });
    $('chat-fab').addEventListener('click', openPanel);
    $('contact-chat').addEventListener('click', openPanel);
    $('chat-close').addEventListener('click', closePanel);
    $('chat-fab').hidden = false;

    // A dialog that an agent serves goes on at once after a reload, so that replies keep arriving.
    if (hasDialog() && chat.served) connect();
  }

  showStoreName();
  S.loadFooter();
  showItem().then(function (info) {
    if (info) setUpChat(info);
  });
})();
