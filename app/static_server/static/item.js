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
  const KEPT_TEXT = 2000;  // characters of one line kept in tab storage
  // A message moved to a new dialog that has drawn no notice for this long has gone out.
  const NOTICE_WINDOW_MS = 4000;
  const REOFFER_DELAY_MS = 3000;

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
  // At an offline notice in a served dialog: the messages in flight before it and the notices
  // counted since, until the first reply of the new dialog asked for then.
  let barrier = null;
  const outbox = [];        // {message, line} typed while the connection was down
  // What is in flight on the open connection, in the order the server handles it: each entry
  // may still be answered by the offline notice. {kind: 'dialog'} for a "first_connect",
  // {kind: 'chat', message, line, again, at, settled} for a message; `settled` once an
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
    const speaker = { me: '我', them: '客服', notice: '提示', error: '提示' };
    const node = S.bubble(kind[line.from] || 'msg notice', speaker[line.from] || '提示', line.text);
    if (line.from === 'notice' && line.qr) {
      node.append(' ', S.linkButton('查看店长二维码', showQr));
    }
    // A message written on another item page of the tab says which.
    if (line.from === 'me' && line.item && line.item !== itemId) {
      node.append(S.el('span', 'msg-item', '（发自商品 ' + line.item + '）'));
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
    const bottom = S.atBottom(box);
    const top = box.scrollTop;
    const intro = box.firstChild;
    box.textContent = '';
    if (intro) box.append(intro);
    chat.lines.forEach(function (line) { box.append.apply(box, lineNode(line)); });
    box.scrollTop = bottom ? box.scrollHeight : top;
  }

  // A new line keeps the view at the bottom only when it was there (or the shopper wrote it).
  function addLine(line) {
    chat.lines.push(line);
    save();
    const box = $('chat-messages');
    const bottom = S.atBottom(box) || line.from === 'me';
    box.append.apply(box, lineNode(line));
    if (bottom) box.scrollTop = box.scrollHeight;
    else $('chat-new-below').hidden = false;
    if (line.from !== 'me') S.announce($('chat-announce'), ({ them: '客服：' }[line.from] || '') + line.text.slice(0, 300));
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

  function startDialog() {
    awaitingFirstReply = true;
    inFlight.push({ kind: 'dialog' });
    setPhase('waiting');
    socket.send({ type: 'first_connect' }, true);
  }

  function sendNow(message, line, again) {
    if (barrier && !again) return false;
    if (!socket || !socket.send(message)) return false;
    inFlight.push({ kind: 'chat', message: message, line: line, again: again, at: Date.now() });
    if (inFlight.length > MAX_LINES) inFlight.shift();
    if (line.status === 'queued') setStatus(line, undefined);
    return true;
  }

  // The offline notice. In a dialog that an agent served, the server answers a message that
  // reaches the agent with nothing and one that does not with exactly one notice, one message
  // after the other. So at the first notice a new dialog is asked for on the same connection: its
  // first reply comes only after every earlier message has been handled, and the notices counted
  // until then name the messages that failed, always the last ones. Those go again, in order, in
  // the new dialog. Elsewhere (a dialog without agent) a notice answers the oldest entry in flight.
  function onOffline(text) {
    if (barrier) {
      barrier.notices += 1;
      return;
    }
    if (phase === 'served') {
      // Messages that an agent's words have come after reached it: only the later ones count.
      barrier = { chats: inFlight.filter(function (entry) { return entry.kind === 'chat' && !entry.settled; }), notices: 1 };
      inFlight = [];
      barrier.chats.forEach(function (entry) { setStatus(entry.line, 'moving'); });
      chat.served = false;
      addLine({ from: 'notice', text: '原客服已离开，正在为您转接其他在线客服…' });
      // An agent who reloads the console is back within moments: the new dialog is asked for
      // after a pause, so that it can go to that agent again.
      const asking = barrier;
      setTimeout(function () {
        if (barrier === asking && socket && socket.isOpen) startDialog();
      }, REOFFER_DELAY_MS);
      return;
    }
    const at = inFlight.findIndex(function (entry) { return !entry.settled; });
    const entry = at < 0 ? null : inFlight.splice(at, 1)[0];
    if (!entry || entry.kind === 'dialog') {
      setPhase('none');
      chat.served = false;
      save();
      noAgentNotice(entry && entry.again ? NONE_NOW : text);
      return;
    }
    setStatus(entry.line, 'failed');
    if (phase !== 'none') {
      setPhase('none');
      noAgentNotice(entry.again ? NONE_NOW : text);
    }
  }

  const NONE_NOW = '目前没有在线客服，您的消息未能送达。您可以稍后再试，或扫描店长二维码联系店长。';

  // The first reply of the dialog asked for at an offline notice: the earlier messages are settled.
  function barrierAnswered() {
    const failed = barrier.chats.slice(Math.max(0, barrier.chats.length - barrier.notices));
    barrier.chats.forEach(function (entry) {
      if (!failed.includes(entry)) entry.line.status = undefined;
    });
    barrier = null;
    inFlight.forEach(function (entry) { if (entry.kind === 'dialog') entry.again = true; });
    const unsent = failed.filter(function (entry) { return !sendNow(entry.message, entry.line, true); });
    unsent.reverse().forEach(function (entry) {
      entry.line.status = 'queued';
      outbox.unshift({ message: entry.message, line: entry.line });
    });
    flushOutbox();
    save();
    redraw();
    // Without an agent's words, a message sent again that drew no notice has gone out.
    setTimeout(settleMoved, NOTICE_WINDOW_MS);
  }

  function settleMoved() {
    let changed = false;
    inFlight.forEach(function (entry) {
      if (entry.kind !== 'chat' || !entry.again || entry.line.status !== 'moving') return;
      if (Date.now() - entry.at < NOTICE_WINDOW_MS) return;
      entry.line.status = 'moved';
      entry.settled = true;
      changed = true;
    });
    if (changed) {
      save();
      redraw();
    }
  }

  function onAgentText(text) {
    // An agent has the dialog, and what was sent before its words has reached it.
    inFlight = inFlight.filter(function (entry) { return entry.kind === 'chat'; });
    inFlight.forEach(function (entry) { entry.settled = true; });
    let moved = false;
    chat.lines.forEach(function (line) {
      if (line.status === 'moving') {
        line.status = 'moved';
        moved = true;
      }
    });
    if (moved) addLine({ from: 'notice', text: '已为您转接到新的客服，您的消息已重新发给他。' });
    chat.served = true;
    setPhase('served');
    addLine({ from: 'them', text: text });
    if (moved) redraw();
    if ($('chat').hidden) $('chat-unread').hidden = false;
  }

  function flushOutbox() {
    while (outbox.length && sendNow(outbox[0].message, outbox[0].line, false)) outbox.shift();
  }

  const handlers = {
    state: function (state) {
      socketState = state;
      showState();
    },
    alive: flushOutbox,
    opened: function () {
      inFlight = [];
      barrier = null;
      if (hasDialog() && chat.served) {
        socket.send({ type: 'reconnect', dialog_index: chat.dialog_index, client_token: chat.client_token }, true);
        setPhase('served');
      } else {
        startDialog();
      }
      flushOutbox();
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
          if (barrier) barrierAnswered();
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
      barrier = null;
      // Whether a message being moved to a new dialog got there is not known: it can be sent again.
      let changed = false;
      chat.lines.forEach(function (line) {
        if (line.status === 'moving') {
          line.status = 'failed';
          changed = true;
        }
      });
      if (changed) {
        save();
        redraw();
      }
    }
  };

  function connect() {
    if (!socket) socket = new S.ChatSocket('/item/' + encodeURIComponent(itemId) + '/chat', handlers);
    socket.connect();
  }

  // Returns false when the text is not sent (it is over the server's limit; the box keeps it).
  function send(keyword, text) {
    if (!text.trim()) return true;
    const message = { type: 'chat', keyword: keyword, msg: text };
    if (S.tooBig(message)) {
      $('chat-note').textContent = S.TOO_BIG_NOTE;
      return false;
    }
    $('chat-note').textContent = '';
    const line = addLine({ from: 'me', text: text, keyword: keyword, item: itemId });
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

    // A dialog that an agent serves goes on at once after a reload, so that replies keep arriving.
    if (hasDialog() && chat.served) connect();
  }

  showStoreName();
  S.loadFooter();
  showItem().then(function (info) {
    if (info) setUpChat(info);
  });
})();
