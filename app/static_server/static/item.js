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
    const buttons = photos.map(function (file, index) {
      const button = S.el('button');
      button.type = 'button';
      button.setAttribute('aria-label', '第 ' + (index + 1) + ' 张图片');
      button.append(S.photo(S.itemUrl(itemId, file), '', true));
      button.addEventListener('click', function () { select(index); });
      return button;
    });
    function select(index) {
      main.textContent = '';
      main.append(S.photo(S.itemUrl(itemId, photos[index]), name));
      buttons.forEach(function (b, i) { b.setAttribute('aria-current', String(i === index)); });
    }
    if (photos.length > 1) thumbs.append.apply(thumbs, buttons);
    select(0);
  }

  function isScalar(value) {
    return typeof value === 'string' || typeof value === 'boolean' || S.isNumber(value);
  }

  function factText(value) {
    if (typeof value === 'boolean') return value ? '是' : '否';
    if (Array.isArray(value)) return value.map(factText).join('、');
    return S.asText(value);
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
      row.append(S.el('th', '', key), S.el('td', '', factText(value)));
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
  const KEPT_TEXT = 2000;  // characters of one line kept in tab storage
  // The server answers a message that reaches no agent with the offline notice at once, and one
  // that reaches its agent with nothing: a message without a notice for this long has gone out.
  const NOTICE_WINDOW_MS = 4000;

  // dialog_index and client_token of this tab's dialog, whether an agent has answered in it
  // (only such a dialog is taken up again after a drop), and the lines shown so far. A line of the
  // visitor's carries a status while it is not known to have gone out: 'queued' (waiting for the
  // connection), 'moving' (being sent again in a new dialog), 'moved' (went to a new agent),
  // 'failed' (reached no agent), 'resent' (failed, and sent again by hand).
  const chat = S.tabStore.get(storeKey) || {};
  if (!Array.isArray(chat.lines)) chat.lines = [];
  // Lines that were waiting when the tab was left have not gone out: they can be sent again.
  chat.lines.forEach(function (line) {
    if (line.status === 'queued' || line.status === 'moving') line.status = 'failed';
  });
  let socket = null;
  let awaitingFirstReply = false;
  // What the server has said about the dialog: 'waiting' for an agent to take a new dialog,
  // 'none' (no agent took it), 'served' (an agent has answered in it).
  let phase = chat.served ? 'served' : '';
  let socketState = '';
  let moving = false;       // a message is being sent again in a new dialog
  const outbox = [];        // {message, line} typed while the connection was down
  // What is in flight on the open connection, in the order the server handles it: each entry
  // may still be answered by the offline notice. {kind: 'dialog'} for a "first_connect",
  // {kind: 'chat', message, line, served, again, at, settled} for a message; `settled` once an
  // agent's words have arrived after it.
  let inFlight = [];
  let opener = null;

  function save() {
    chat.lines = chat.lines.slice(-MAX_LINES);
    const kept = Object.assign({}, chat, {
      lines: chat.lines.map(function (line) {
        return Object.assign({}, line, { text: S.clip(line.text, KEPT_TEXT) });
      })
    });
    if (!S.tabStore.set(storeKey, kept)) S.tabStore.set(storeKey, Object.assign(kept, { lines: kept.lines.slice(-20) }));
  }

  function hasDialog() {
    return typeof chat.dialog_index === 'string' && typeof chat.client_token === 'string';
  }

  function forgetDialog() {
    delete chat.dialog_index;
    delete chat.client_token;
    chat.served = false;
    phase = '';
    save();
  }

  const STATUS_TEXT = {
    queued: '等待发送…',
    moving: '正在转给其他客服…',
    moved: '已转给新的客服',
    failed: '未送达',
    resent: '未送达，已重新发送'
  };

  function lineNode(line) {
    const kind = { me: 'msg me', them: 'msg them', notice: 'msg notice', error: 'msg notice error' };
    const node = S.el('div', kind[line.from] || 'msg notice', line.text);
    if (line.from === 'notice' && line.qr) {
      node.append(' ', S.linkButton('查看店长二维码', showQr));
    }
    if (line.from !== 'me' || !line.status) return [node];
    const status = S.el('div', 'msg-status' + (line.status === 'failed' ? ' failed' : ''), STATUS_TEXT[line.status]);
    if (line.status === 'failed') {
      status.append(' ', S.linkButton('重新发送', function () {
        line.status = 'resent';
        redraw();
        send(line.keyword === undefined ? null : line.keyword, line.text);
      }));
    }
    return [node, status];
  }

  function redraw() {
    const box = $('chat-messages');
    const intro = box.firstChild;
    box.textContent = '';
    if (intro) box.append(intro);
    chat.lines.forEach(function (line) { box.append.apply(box, lineNode(line)); });
    box.scrollTop = box.scrollHeight;
  }

  function addLine(line) {
    chat.lines.push(line);
    save();
    const box = $('chat-messages');
    box.append.apply(box, lineNode(line));
    box.scrollTop = box.scrollHeight;
    return line;
  }

  function setStatus(line, status) {
    if (line.status === status) return;
    line.status = status;
    save();
    redraw();
  }

  function showState() {
    let text = '';
    if (socketState === 'connecting') text = '连接中…';
    else if (socketState === 'closed') text = '连接中断，正在重连…';
    else if (socketState === 'open') {
      text = { served: '客服已接入', waiting: '正在接通客服…', none: '暂无客服在线' }[phase] || '';
    }
    $('chat-state').textContent = text;
  }

  function setPhase(next) {
    phase = next;
    showState();
  }

  // The offline notice, with a way to the shop owner's QR code on this page.
  function noAgentNotice(text) {
    addLine({ from: 'notice', text: text, qr: true });
  }

  function showQr() {
    closePanel();
    const contact = $('contact-qr');
    contact.scrollIntoView({ block: 'center' });
    $('contact-chat').focus({ preventScroll: true });
  }

  function startDialog() {
    awaitingFirstReply = true;
    inFlight.push({ kind: 'dialog' });
    setPhase('waiting');
    socket.send({ type: 'first_connect' });
  }

  function sendNow(message, line, again) {
    if (!socket || !socket.send(message)) return false;
    inFlight.push({ kind: 'chat', message: message, line: line, served: phase === 'served', again: again, at: Date.now() });
    if (line.status === 'queued') setStatus(line, undefined);
    return true;
  }

  // The server answered the oldest entry in flight with the offline notice.
  function onOffline(text) {
    const now = Date.now();
    inFlight = inFlight.filter(function (entry) { return entry.kind !== 'chat' || now - entry.at < NOTICE_WINDOW_MS; });
    // The oldest entry that no agent's words have come after; failing that, the latest one.
    let at = inFlight.findIndex(function (entry) { return !entry.settled; });
    if (at < 0) at = inFlight.length - 1;
    const entry = at < 0 ? null : inFlight.splice(at, 1)[0];
    if (!entry) {
      setPhase('none');
      noAgentNotice(text);
      return;
    }
    if (entry.kind === 'dialog') {
      setPhase('none');
      chat.served = false;
      save();
      if (moving) {
        moving = false;
        noAgentNotice('目前没有在线客服，您的消息未能送达。您可以稍后再试，或扫描店长二维码联系店长。');
      } else {
        noAgentNotice(text);
      }
      return;
    }
    if (entry.served && !entry.again) {
      // The dialog's agent has left: the message goes once more, in a new dialog that an agent
      // who is online takes.
      setStatus(entry.line, 'moving');
      if (!moving) {
        moving = true;
        chat.served = false;
        addLine({ from: 'notice', text: '原客服已离开，正在为您转接其他在线客服…' });
        startDialog();
      }
      sendNow(entry.message, entry.line, true);
      return;
    }
    setStatus(entry.line, 'failed');
    if (entry.again) moving = false;
    if (phase !== 'none') {
      setPhase('none');
      noAgentNotice(entry.again ? '目前没有在线客服，您的消息未能送达。您可以稍后再试，或扫描店长二维码联系店长。' : text);
    }
  }

  function onAgentText(text) {
    // An agent has the dialog, and what was sent before its words has most likely reached it.
    inFlight = inFlight.filter(function (entry) { return entry.kind === 'chat'; });
    inFlight.forEach(function (entry) { entry.settled = true; });
    if (moving) {
      moving = false;
      chat.lines.forEach(function (line) { if (line.status === 'moving') line.status = 'moved'; });
      addLine({ from: 'notice', text: '已为您转接到新的客服，您的消息已重新发给他。' });
      redraw();
    }
    chat.served = true;
    setPhase('served');
    addLine({ from: 'them', text: text });
    if ($('chat').hidden) $('chat-unread').hidden = false;
  }

  const handlers = {
    state: function (state) {
      socketState = state;
      showState();
    },
    opened: function () {
      inFlight = [];
      if (hasDialog() && chat.served) {
        socket.send({ type: 'reconnect', dialog_index: chat.dialog_index, client_token: chat.client_token });
        setPhase('served');
      } else {
        startDialog();
      }
      while (outbox.length && sendNow(outbox[0].message, outbox[0].line, false)) outbox.shift();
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
      if (text === OFFLINE) onOffline(text);
      else if (text === SERVER_ERROR) addLine({ from: 'error', text: text });
      else onAgentText(text);
    },
    closed: function (event) {
      awaitingFirstReply = false;
      // The server refused the dialog: the next connection starts a new one, and the messages
      // sent after the refused "reconnect" (which the server ignores) go again on it.
      if (CLOSE_REASONS_FOR_NEW_DIALOG.includes(event.reason)) {
        forgetDialog();
        const lost = inFlight.filter(function (entry) { return entry.kind === 'chat'; }).map(function (entry) {
          entry.line.status = 'queued';
          return { message: entry.message, line: entry.line };
        });
        outbox.unshift.apply(outbox, lost);
        if (lost.length) {
          save();
          redraw();
        }
      }
      inFlight = [];
      if (moving) {
        // Whether the new dialog took the message is not known: it can be sent again by hand.
        moving = false;
        chat.lines.forEach(function (line) { if (line.status === 'moving') line.status = 'failed'; });
        save();
        redraw();
      }
    }
  };

  function connect() {
    if (!socket) socket = new S.ChatSocket('/item/' + encodeURIComponent(itemId) + '/chat', handlers);
    socket.connect();
  }

  function send(keyword, text) {
    if (!text.trim()) return;
    const line = addLine({ from: 'me', text: text, keyword: keyword });
    const message = { type: 'chat', keyword: keyword, msg: text };
    connect();
    if (!sendNow(message, line, false)) {
      outbox.push({ message: message, line: line });
      setStatus(line, 'queued');
    }
  }

  function openPanel(event) {
    opener = event && event.currentTarget;
    $('chat').hidden = false;
    $('chat-fab').hidden = true;
    $('chat-unread').hidden = true;
    const box = $('chat-messages');
    box.scrollTop = box.scrollHeight;
    connect();
    if (window.matchMedia('(min-width: 761px)').matches) $('chat-input').focus();
    else $('chat-close').focus();
  }

  function closePanel() {
    $('chat').hidden = true;
    $('chat-fab').hidden = false;
    const back = opener && !opener.hidden ? opener : $('chat-fab');
    opener = null;
    back.focus();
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
    redraw();

    S.messageBox($('chat-form'), $('chat-input'), function (text) { send(null, text); });
    $('chat-fab').addEventListener('click', openPanel);
    $('contact-chat').addEventListener('click', openPanel);
    $('chat-close').addEventListener('click', closePanel);
    document.addEventListener('keydown', function (event) {
      if (event.key === 'Escape' && !event.isComposing && !$('chat').hidden) {
        event.preventDefault();
        closePanel();
      }
    });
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
