/* Agent console: password login, the list of dialogs, visitors' messages with their automatic
   answers, and the agent's replies. */
(function () {
  'use strict';
  const S = window.Store;

  const PROBE = '__test__';
  const MAX_LINES = 300;
  const MAX_DIALOGS = 100;
  const LOGIN_TIMEOUT_MS = 6000;
  const GREETING_DELAY_MS = 300;

  const $ = function (id) { return document.getElementById(id); };
  const agentId = S.idFromPath('support');
  // The server puts this agent's greeting into the page; it is read as text.
  const greeting = $('greeting').content.textContent;
  const storeKey = 'agent-console:' + agentId;

  // login: {support_index, client_token} of this tab's login; dialogs: dialog index ->
  // {item_id, lines: [{from, text, auto, autoSent}], unread}; order: dialog indexes, newest first.
  const state = loadState();
  let socket = null;
  let pendingPassword = null;
  let loginTimer = 0;
  const outbox = [];  // replies typed while the connection was down
  const items = new Map();  // item id -> promise of its info (or null)

  function loadState() {
    const saved = S.tabStore.get(storeKey) || {};
    const login = saved.login;
    return {
      login: login && typeof login.support_index === 'string' && typeof login.client_token === 'string' ? login : null,
      dialogs: saved.dialogs && typeof saved.dialogs === 'object' ? saved.dialogs : {},
      order: Array.isArray(saved.order) ? saved.order : [],
      current: typeof saved.current === 'string' ? saved.current : null
    };
  }

  function save() {
    while (state.order.length > MAX_DIALOGS) delete state.dialogs[state.order.pop()];
    S.tabStore.set(storeKey, state);
  }

  // ---- items shown beside the dialogs ----

  function itemInfo(id) {
    if (!items.has(id)) {
      items.set(id, S.getJSON(S.itemUrl(id, 'info.json')).catch(function () { return null; }));
    }
    return items.get(id);
  }

  function itemThumb(id, into) {
    if (!id) return;
    itemInfo(id).then(function (info) {
      const photos = info ? S.photosOf(info) : [];
      if (!photos.length) return;
      const img = S.el('img');
      img.src = S.itemUrl(id, photos[0]);
      img.alt = '';
      into.replaceWith(img);
    });
  }

  function itemTitle(id, into) {
    into.textContent = id ? '商品 ' + id : '未知商品';
    if (!id) return;
    itemInfo(id).then(function (info) {
      if (info) into.textContent = S.nameOf(info, id);
    });
  }

  // ---- rendering ----

  function unreadTotal() {
    return state.order.reduce(function (sum, d) { return sum + (state.dialogs[d].unread || 0); }, 0);
  }

  function renderTitle() {
    const unread = unreadTotal();
    document.title = (unread ? '(' + unread + ') ' : '') + '客服工作台 - ' + agentId;
  }

  function renderList() {
    const list = $('dialogs');
    list.textContent = '';
    $('no-dialogs').hidden = state.order.length > 0;
    state.order.forEach(function (d) {
      const dialog = state.dialogs[d];
      const entry = S.el('button', 'dialog-entry');
      entry.type = 'button';
      entry.dataset.dialog = d;
      entry.setAttribute('aria-current', String(d === state.current));
      const thumb = S.el('span', 'thumb');
      entry.append(thumb);
      itemThumb(dialog.item_id, thumb);
      const text = S.el('span', 'text');
      const title = S.el('span', 'title');
      itemTitle(dialog.item_id, title);
      const last = dialog.lines.length ? dialog.lines[dialog.lines.length - 1] : null;
      text.append(title, S.el('span', 'last', '访客 #' + d + (last ? '：' + last.text : '')));
      entry.append(text);
      if (dialog.unread) entry.append(S.el('span', 'unread', dialog.unread));
      entry.addEventListener('click', function () { select(d, true); });
      list.append(entry);
    });
    renderTitle();
  }

  function suggestion(d, line) {
    const box = S.el('div', 'suggestion' + (line.autoSent ? ' sent' : ''));
    box.append(S.el('div', 'label', '自动回复'), S.el('div', 'answer', line.auto));
    const button = S.el('button', 'btn btn-small', line.autoSent ? '已发送' : '发送此回复');
    button.type = 'button';
    button.disabled = Boolean(line.autoSent);
    button.addEventListener('click', function () {
      line.autoSent = true;
      reply(d, line.auto);
    });
    box.append(button);
    return box;
  }

  function renderConversation() {
    const d = state.current;
    const dialog = d ? state.dialogs[d] : null;
    $('idle').hidden = Boolean(dialog);
    $('conversation-head').hidden = !dialog;
    $('conversation-messages').hidden = !dialog;
    $('reply-form').hidden = !dialog;
    if (!dialog) return;
    itemTitle(dialog.item_id, $('conversation-item'));
    $('conversation-visitor').textContent = '访客 #' + d;
    const link = $('conversation-link');
    link.hidden = !dialog.item_id;
    if (dialog.item_id) link.href = S.itemUrl(dialog.item_id, 'desc');
    const box = $('conversation-messages');
    box.textContent = '';
    dialog.lines.forEach(function (line) {
      box.append(S.el('div', line.from === 'me' ? 'msg me' : 'msg them', line.text));
      if (line.from === 'them' && typeof line.auto === 'string') box.append(suggestion(d, line));
    });
    box.scrollTop = box.scrollHeight;
  }

  function render() {
    renderList();
    renderConversation();
  }

  function select(d, byHand) {
    state.current = d;
    if (state.dialogs[d]) state.dialogs[d].unread = 0;
    if (byHand) $('console-view').classList.add('open');
    save();
    render();
    if (byHand && window.matchMedia('(min-width: 761px)').matches) $('reply-input').focus();
  }

  // ---- dialogs ----

  function dialogOf(d, itemId) {
    let dialog = state.dialogs[d];
    if (!dialog) {
      dialog = { item_id: itemId || null, lines: [], unread: 0 };
      state.dialogs[d] = dialog;
    } else if (itemId && !dialog.item_id) {
      dialog.item_id = itemId;
    }
    state.order = [d].concat(state.order.filter(function (x) { return x !== d; }));
    return dialog;
  }

  function addLine(d, line) {
    const dialog = state.dialogs[d];
    dialog.lines.push(line);
    if (dialog.lines.length > MAX_LINES) dialog.lines.splice(0, dialog.lines.length - MAX_LINES);
  }

  function reply(d, text) {
    if (!text.trim()) return;
    const message = { type: 'chat', dialog_index: d, msg: text };
    addLine(d, { from: 'me', text: text });
    save();
    render();
    if (!socket || !socket.send(message)) outbox.push(message);
  }

  function newDialog(d, itemId) {
    const known = Boolean(state.dialogs[d]);
    dialogOf(d, itemId);
    if (!state.current) state.current = d;
    save();
    render();
    // A moment's pause, as a person would take, before the greeting goes out.
    if (known) return;
    setTimeout(function () {
      if (state.dialogs[d]) reply(d, greeting);
    }, GREETING_DELAY_MS);
  }

  function visitorMessage(d, msg, autoAnswer) {
    const dialog = dialogOf(d, null);
    const auto = autoAnswer === null || autoAnswer === undefined ? null : S.asText(autoAnswer);
    addLine(d, { from: 'them', text: S.asText(msg), auto: auto });
    if (!state.current) state.current = d;
    if (d !== state.current || document.hidden) dialog.unread = (dialog.unread || 0) + 1;
    save();
    render();
  }

  // ---- login and connection ----

  function showStatus(kind) {
    const online = kind === 'open' && state.login;
    $('status-dot').classList.toggle('on', Boolean(online));
    $('status-text').textContent = online ? '在线' : '连接中…';
  }

  function showView() {
    const loggedIn = Boolean(state.login);
    $('login-view').hidden = loggedIn;
    $('console-view').hidden = !loggedIn;
    $('logout').hidden = !loggedIn;
    $('agent-status').hidden = !loggedIn;
    if (loggedIn) render();
    else $('password').focus();
  }

  function loginFinished(error) {
    clearTimeout(loginTimer);
    pendingPassword = null;
    $('login-button').disabled = false;
    $('login-error').textContent = error || '';
  }

  function sendLogin() {
    if (pendingPassword !== null) socket.send({ type: 'first_connect', password: pendingPassword });
  }

  function startLogin(password) {
    pendingPassword = password;
    $('login-button').disabled = true;
    $('login-error').textContent = '';
    clearTimeout(loginTimer);
    // The server does not answer a login for an agent page it has not served since it started.
    loginTimer = setTimeout(function () {
      if (socket) socket.stop();
      loginFinished('服务器没有回应，请刷新页面后再试。');
    }, LOGIN_TIMEOUT_MS);
    connect();
    if (socket.isOpen) sendLogin();
  }

  function onServerText(text) {
    if (text === PROBE) return;
    let message;
    try {
      message = JSON.parse(text);
    } catch (e) {
      return;
    }
    if (!message || typeof message !== 'object' || Array.isArray(message)) return;
    if (message.type === undefined && typeof message.password_status === 'boolean') {
      if (pendingPassword === null) return;
      if (message.password_status && typeof message.support_index === 'string' &&
          typeof message.client_token === 'string') {
        state.login = { support_index: message.support_index, client_token: message.client_token };
        save();
        loginFinished('');
        $('password').value = '';
        showView();
        showStatus('open');
      } else {
        loginFinished('密码不正确，请重新输入。');
        $('password').select();
      }
    } else if (message.type === 'creat_chat' && typeof message.dialog_index === 'string') {
      newDialog(message.dialog_index, typeof message.item_id === 'string' ? message.item_id : null);
    } else if (message.type === 'chat' && typeof message.dialog_index === 'string') {
      visitorMessage(message.dialog_index, message.msg, message.auto_answer);
    }
  }

  const handlers = {
    state: showStatus,
    opened: function (info) {
      if (state.login) {
        socket.send({ type: 'reconnect', support_index: state.login.support_index, client_token: state.login.client_token });
        if (info.afterOutage) $('banner').hidden = false;
        while (outbox.length && socket.send(outbox[0])) outbox.shift();
      } else {
        sendLogin();
      }
    },
    message: onServerText,
    closed: function () {}
  };

  function connect() {
    if (!socket) socket = new S.ChatSocket('/support/' + encodeURIComponent(agentId) + '/qa', handlers);
    socket.connect();
  }

  function logout() {
    if (socket) socket.stop();
    outbox.length = 0;
    state.login = null;
    state.dialogs = {};
    state.order = [];
    state.current = null;
    S.tabStore.remove(storeKey);
    $('banner').hidden = true;
    $('console-view').classList.remove('open');
    showView();
    renderTitle();
  }

  function setUp() {
    $('agent-id').textContent = agentId;
    $('username').value = agentId;
    renderTitle();
    $('login-form').addEventListener('submit', function (event) {
      event.preventDefault();
      startLogin($('password').value);
    });
    $('logout').addEventListener('click', logout);
    $('banner-relogin').addEventListener('click', logout);
    $('back').addEventListener('click', function () {
      $('console-view').classList.remove('open');
    });
    S.messageBox($('reply-form'), $('reply-input'),
      function (text) { reply(state.current, text); },
      function () { return Boolean(state.current); });
    document.addEventListener('visibilitychange', function () {
      if (!document.hidden && state.current && state.dialogs[state.current]) {
        state.dialogs[state.current].unread = 0;
        save();
        renderList();
      }
    });
    showView();
    // A login that this tab holds is taken up again at once.
    if (state.login) connect();
  }

  setUp();
})();
