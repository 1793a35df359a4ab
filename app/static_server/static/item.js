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

  // The item's information, or null once the page says why there is none: an item that the
  // server does not have is missing; one whose file it cannot read now is not called gone, and
  // the server's explanation (for the store's owner) is shown with it.
  async function loadInfo() {
    let response;
    let body;
    try {
      response = await fetch(S.itemUrl(itemId, 'info.json'));
      body = await response.text();
    } catch (e) {
      return notShown('无法连接服务器，请检查网络后刷新本页。');
    }
    if (response.ok) {
      try {
        const value = JSON.parse(body);
        if (value !== null && typeof value === 'object' && !Array.isArray(value)) return value;
      } catch (e) { /* shown below */ }
      return notShown('');
    }
    const why = new DOMParser().parseFromString(body, 'text/html').getElementById('explanation');
    if (!why && response.status === 500) {
      $('not-found').hidden = false;
      return null;
    }
    return notShown(why ? '给店主的说明：' + why.textContent : '服务器回答 HTTP ' + response.status + '。');
  }

  function notShown(why) {
    $('not-shown-why').textContent = why;
    $('not-shown').hidden = false;
    return null;
  }

  async function showItem() {
    const info = await loadInfo();
    if (!info) return null;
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

  // One dialog per tab across the store's pages: every item page of this tab takes it up again.
  const storeKey = 'visitor-chat';
  const KEPT_TEXT = 2000;        // characters of a delivered line kept in tab storage
  const KEPT_PENDING = 262144;   // characters of a line still to be sent kept whole in tab storage

  // The tab's dialog: dialog_index and client_token, `served` (an agent has taken it), `sent` (the
  // last id given to one of the shopper's messages in it), `shown` (the highest id of the agent's
  // messages shown), and the lines shown so far. A line of the shopper's carries its `id` in the
  // dialog and a status: 'sending' until the server has acknowledged it, then 'sent'; 'moving'
  // while it goes again to another agent in a new dialog, then 'moved'; 'failed' when the server
  // gave it up, 'resent' once sent again by hand.
  const chat = S.tabStore.get(storeKey) || {};
  if (!Array.isArray(chat.lines)) chat.lines = [];
  if (!Number.isInteger(chat.sent)) chat.sent = 0;
  if (!Number.isInteger(chat.shown)) chat.shown = 0;
  // A line still to be sent whose whole text could not be kept is lost for sending again.
  chat.lines.forEach(function (line) {
    if ((line.status === 'sending' || line.status === 'moving') && line.cut) {
      line.status = 'failed';
      delete line.id;
    }
  });
  let socket = null;
  let awaitingFirstReply = false;
  // Until the server has answered this connection's "reconnect" with what it holds, the shopper's
  // messages wait, so that they go in order after the ones it lacks.
  let takingUp = false;
  let sentHere = new Set();  // lines sent on the open connection, awaiting the server's word
  // What the server has said about the dialog: 'waiting' for an agent to take a new dialog,
  // 'none' (no agent took it), 'served' (an agent has it).
  let phase = chat.served ? 'served' : '';
  let socketState = '';
  let ackDue = false;
  let moving = false;        // the dialog was started to move messages to another agent
  let opener = null;
  const nodes = new Map();   // line -> {bubble, status} on screen

  function keptLine(line) {
    const pending = line.status === 'sending' || line.status === 'moving';
    const limit = pending ? KEPT_PENDING : KEPT_TEXT;
    const kept = Object.assign({}, line, { text: S.clip(line.text, limit) });
    if (pending && line.text.length > limit) kept.cut = true;
    return kept;
  }

  function saveNow() {
    if (chat.lines.length > MAX_LINES) {
      chat.lines.splice(0, chat.lines.length - MAX_LINES).forEach(function (line) {
        const shown = nodes.get(line);
        if (shown) {
          shown.bubble.remove();
          if (shown.status) shown.status.remove();
          nodes.delete(line);
        }
      });
    }
    const kept = Object.assign({}, chat, { lines: chat.lines.map(keptLine) });
    if (!S.tabStore.set(storeKey, kept)) S.tabStore.set(storeKey, Object.assign(kept, { lines: kept.lines.slice(-20) }));
  }

  // Storage and acknowledgements go together once per short tick: what is acknowledged as shown
  // has been kept first.
  const tick = S.ticker(function () {
    saveNow();
    if (ackDue && socket && hasDialog() && !awaitingFirstReply) {
      const acks = {};
      acks[chat.dialog_index] = chat.shown;
      if (socket.send({ type: 'ack', acks: acks })) ackDue = false;
    }
  });
  const save = tick;

  function hasDialog() {
    return typeof chat.dialog_index === 'string' && typeof chat.client_token === 'string';
  }

  function forgetDialog() {
    delete chat.dialog_index;
    delete chat.client_token;
    chat.served = false;
    chat.sent = 0;
    chat.shown = 0;
    ackDue = false;
    phase = '';
    save();
  }

  const STATUS_TEXT = {
    sending: '发送中…',
    sent: '已发送',
    moving: '正在转给其他客服…',
    moved: '已转给新的客服',
    failed: '未送达',
    resent: '未送达，已重新发送'
  };

  function statusNode(line) {
    if (line.from !== 'me' || !line.status) return null;
    const status = S.el('div', 'msg-status ' + line.status + (line.status === 'failed' ? ' failed' : ''), STATUS_TEXT[line.status]);
    if (line.status === 'failed') {
      status.append(' ', S.linkButton('重新发送', function () {
        setStatus(line, 'resent');
        send(line.keyword === undefined ? null : line.keyword, line.text);
      }));
    }
    return status;
  }

  function lineNodes(line) {
    const kind = { me: 'msg me', them: 'msg them', notice: 'msg notice', error: 'msg notice error' };
    const speaker = { me: '我', them: '客服', notice: '提示', error: '提示' };
    const node = S.bubble(kind[line.from] || 'msg notice', speaker[line.from] || '提示', line.text);
    if (line.from === 'notice' && line.qr) {
      node.append(' ', S.linkButton('查看店长二维码', showQr));
    }
    // A message written on another item page of the tab says which.
    if (line.from === 'me' && line.item && line.item !== itemId) {
      node.append(S.el('span', 'msg-item', '（发自商品 ' + line.item + '）'));
    }
    const shown = { bubble: node, status: statusNode(line) };
    nodes.set(line, shown);
    return shown.status ? [node, shown.status] : [node];
  }

  function redraw() {
    const box = $('chat-messages');
    const intro = box.firstChild;
    box.textContent = '';
    nodes.clear();
    if (intro) box.append(intro);
    chat.lines.forEach(function (line) { box.append.apply(box, lineNodes(line)); });
    box.scrollTop = box.scrollHeight;
  }

  // A new line keeps the view at the bottom only when it was there (or the shopper wrote it).
  function addLine(line) {
    chat.lines.push(line);
    save();
    const box = $('chat-messages');
    const bottom = S.atBottom(box) || line.from === 'me';
    box.append.apply(box, lineNodes(line));
    if (bottom) box.scrollTop = box.scrollHeight;
    else $('chat-new-below').hidden = false;
    if (line.from !== 'me') S.announce($('chat-announce'), ({ them: '客服：' }[line.from] || '') + line.text.slice(0, 300));
    return line;
  }

  // Changes the mark under one line in place.
  function setStatus(line, status) {
    if (line.status === status) return;
    line.status = status;
    save();
    const shown = nodes.get(line);
    if (!shown) return;
    const next = statusNode(line);
    if (shown.status && next) shown.status.replaceWith(next);
    else if (shown.status) shown.status.remove();
    else if (next) shown.bubble.after(next);
    shown.status = next;
  }

  function showState() {
    let text = '';
    if (socketState === 'connecting') text = '连接中…';
    else if (socketState === 'closed') text = '网络已断开，正在重新连接…';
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

  // The shopper's lines that the server has not taken yet, in the order written.
  function unsentLines() {
    return chat.lines.filter(function (line) {
      return line.from === 'me' && (line.status === 'sending' || line.status === 'moving');
    });
  }

  // Sends one line on the open connection, in the dialog it is in; a line without an id takes
  // the next one of the dialog.
  function sendLine(line) {
    if (!line.id) {
      chat.sent += 1;
      line.id = chat.sent;
      line.dialog = chat.dialog_index;
      save();
    }
    const message = { type: 'chat', keyword: line.keyword === undefined ? null : line.keyword, msg: line.text, id: line.id };
    if (!socket.send(message)) return false;
    sentHere.add(line);
    socket.awaitAck();
    return true;
  }

  // Sends what waits, in order, when the connection may carry it.
  function flush() {
    if (!socket || !socket.isOpen || takingUp) return;
    if (!hasDialog() && !awaitingFirstReply) {
      startDialog();
      return;
    }
    unsentLines().forEach(function (line) {
      if (!sentHere.has(line)) sendLine(line);
    });
  }

  // A new dialog on the open connection; what waits goes in it, numbered from 1.
  function startDialog() {
    forgetDialog();
    unsentLines().forEach(function (line) {
      delete line.id;
      delete line.dialog;
    });
    awaitingFirstReply = true;
    sentHere = new Set();
    setPhase('waiting');
    socket.send({ type: 'first_connect', ack: 0 });
    unsentLines().forEach(sendLine);
  }

  // The shopper's lines sent in the current dialog (or in the one whose first reply is awaited).
  function linesOfDialog() {
    return chat.lines.filter(function (line) {
      return line.from === 'me' && line.id && line.dialog === chat.dialog_index;
    });
  }

  // The server has taken every message of the dialog up to `upTo`.
  function onAcked(upTo) {
    unsentLines().forEach(function (line) {
      if (!line.id || line.id > upTo) return;
      sentHere.delete(line);
      setStatus(line, line.status === 'moving' ? 'moved' : 'sent');
    });
    if (takingUp) {
      takingUp = false;
      flush();
    }
    socket.acked(sentHere.size > 0);
  }

  // The server gave these messages up. Those that an agent who has left was to get go to another
  // agent in a new dialog; those that went there already, or that no agent can take, are marked
  // as not delivered, with a way to send them again.
  function onFailed(ids, reason) {
    // A message that failed counts as taken: its acknowledgement may have come first.
    const lines = linesOfDialog().filter(function (line) {
      return ids.includes(line.id) && ['sending', 'moving', 'sent', 'moved'].includes(line.status);
    });
    lines.forEach(function (line) { sentHere.delete(line); });
    socket.acked(sentHere.size > 0);
    const toMove = reason === 'ended' || (reason === 'offline' && phase === 'served');
    const move = lines.filter(function (line) { return toMove && (line.status === 'sending' || line.status === 'sent'); });
    lines.forEach(function (line) {
      if (!move.includes(line)) setStatus(line, 'failed');
    });
    if (lines.length > move.length && reason !== 'offline') {
      addLine({ from: 'notice', text: { expired: '消息等待太久，未能送达。', full: '待送的消息太多，这条未能送达。' }[reason] || '消息未能送达。' });
    } else if (lines.length > move.length && !move.length) {
      // The server's notice that no agent is online follows.
      setPhase('none');
      chat.served = false;
    }
    if (!move.length) return;
    moving = true;
    move.forEach(function (line) {
      delete line.id;
      delete line.dialog;
      setStatus(line, 'moving');
    });
    addLine({ from: 'notice', text: '原客服已离开，正在为您转接其他在线客服…' });
    startDialog();
  }

  // An agent has taken the dialog: messages that were moved to it are with the new agent.
  function onServed() {
    chat.served = true;
    save();
    setPhase('served');
    if (moving) {
      moving = false;
      addLine({ from: 'notice', text: '已为您转接到新的客服，您的消息已重新发给他。' });
    }
  }

  function onAgentText(text) {
    addLine({ from: 'them', text: text });
    if ($('chat').hidden) $('chat-unread').hidden = false;
  }

  // An agent's message with its id: shown once, in order, then acknowledged.
  function onAgentMessage(message) {
    if (!Number.isInteger(message.id)) return;
    if (message.id > chat.shown) {
      chat.shown = message.id;
      onAgentText(S.asText(message.msg));
    }
    ackDue = true;
    tick();
  }

  function onServerJSON(message) {
    if (message.type === 'ack' && message.acks && typeof message.acks === 'object') {
      const upTo = hasDialog() ? message.acks[chat.dialog_index] : undefined;
      if (Number.isInteger(upTo)) onAcked(upTo);
    } else if (message.type === 'chat') {
      onAgentMessage(message);
    } else if (message.type === 'failed' && Array.isArray(message.ids)) {
      if (hasDialog() && message.dialog_index === chat.dialog_index) onFailed(message.ids, message.reason);
    } else if (message.type === 'served') {
      onServed();
    }
  }

  const handlers = {
    state: function (state) {
      socketState = state;
      showState();
    },
    watching: function () {
      return !$('chat').hidden;
    },
    alive: function () {},
    opened: function () {
      sentHere = new Set();
      awaitingFirstReply = false;
      takingUp = false;
      if (hasDialog()) {
        takingUp = true;
        socket.send({ type: 'reconnect', dialog_index: chat.dialog_index, client_token: chat.client_token, ack: chat.shown });
        if (chat.served) setPhase('served');
      } else {
        startDialog();
      }
    },
    message: function (text) {
      let message = null;
      if (text.charAt(0) === '{') {
        try {
          message = JSON.parse(text);
        } catch (e) {
          /* plain text: a notice */
        }
      }
      if (message && typeof message === 'object' && typeof message.type === 'string') {
        onServerJSON(message);
        return;
      }
      if (awaitingFirstReply && message && typeof message.dialog_index === 'string' && typeof message.client_token === 'string') {
        awaitingFirstReply = false;
        chat.dialog_index = message.dialog_index;
        chat.client_token = message.client_token;
        chat.served = false;
        unsentLines().forEach(function (line) { if (line.id && line.dialog === undefined) line.dialog = chat.dialog_index; });
        save();
        return;
      }
      if (text === OFFLINE) {
        setPhase('none');
        chat.served = false;
        // Said once for a new dialog and once for the message that found no agent: shown once.
        const last = chat.lines[chat.lines.length - 1];
        if (!last || last.from !== 'notice' || last.text !== text) noAgentNotice(text);
      } else if (text === SERVER_ERROR) {
        addLine({ from: 'error', text: text });
      } else {
        onAgentText(text);
      }
    },
    closed: function (event) {
      sentHere = new Set();
      takingUp = false;
      // The server refused the dialog: the next connection starts a new one, and what the old one
      // had not taken goes in it.
      if (awaitingFirstReply || CLOSE_REASONS_FOR_NEW_DIALOG.includes(event.reason)) {
        if (!awaitingFirstReply) forgetDialog();
        unsentLines().forEach(function (line) {
          delete line.id;
          delete line.dialog;
        });
      }
      awaitingFirstReply = false;
    }
  };

  function connect() {
    if (!socket) socket = new S.ChatSocket('/item/' + encodeURIComponent(itemId) + '/chat', handlers);
    socket.connect();
  }

  // Returns false when the text is not sent (it is over the server's limit; the box keeps it).
  function send(keyword, text) {
    if (!text.trim()) return true;
    if (S.tooBig({ type: 'chat', keyword: keyword, msg: text, id: chat.sent + 1 })) {
      $('chat-note').textContent = S.TOO_BIG_NOTE;
      return false;
    }
    $('chat-note').textContent = '';
    addLine({ from: 'me', text: text, keyword: keyword, item: itemId, status: 'sending' });
    connect();
    flush();
  }

  function openPanel(event) {
    opener = event && event.currentTarget;
    $('chat').hidden = false;
    $('chat-fab').hidden = true;
    $('chat-unread').hidden = true;
    const box = $('chat-messages');
    box.scrollTop = box.scrollHeight;
    connect();
    socket.wake();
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

    S.messageBox($('chat-form'), $('chat-input'), function (text) { return send(null, text); });
    S.followNewLines(box, $('chat-new-below'));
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

    // The tab's dialog goes on at once after a reload or on another item page, so that replies
    // keep arriving and what was still to be sent goes out.
    if (hasDialog() || unsentLines().length) connect();
  }

  showStoreName();
  S.loadFooter();
  showItem().then(function (info) {
    if (info) setUpChat(info);
  });
})();
