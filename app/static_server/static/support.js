/* Agent console: password login, the list of dialogs, visitors' messages with their automatic
   answers, and the agent's replies. */
(function () {
  'use strict';
  const S = window.Store;

  const PROBE = '__test__';
  const MAX_LINES = 300;       // lines of one dialog that the page holds
  const MAX_DIALOGS = 100;
  const KEPT_LINES = 100;      // lines of one dialog kept in tab storage
  const KEPT_TEXT = 2000;      // characters of one line or draft kept in tab storage
  const PREVIEW_TEXT = 80;     // characters of the last line shown in the list of dialogs
  const LOGIN_TIMEOUT_MS = 6000;
  const GREETING_DELAY_MS = 300;
  // The server refuses a "reconnect" at once: one not refused within this time stands.
  const RECONNECT_CONFIRM_MS = 3000;

  const $ = function (id) { return document.getElementById(id); };
  const agentId = S.idFromPath('support');
  // The server puts this agent's greeting into the page; it is read as text.
  let greeting = $('greeting').content.textContent;
  const storeKey = 'agent-console:' + agentId;
  // The tabs of this browser tell each other which of them holds a login: a duplicated tab
  // copies this tab's storage, and the one that reconnects last is the one the server serves.
  const tabId = Math.random().toString(36).slice(2) + Date.now().toString(36);
  const channel = typeof BroadcastChannel === 'function' ? new BroadcastChannel(storeKey) : null;
  // What a console held when its login ended (replies not sent, drafts), offered after the next login.
  const leftoverKey = storeKey + ':leftover';

  // login: {support_index, client_token} of this tab's login; dialogs: dialog index ->
  // {item_id, lines: [{from, text, auto, autoSent, status}], unread, draft}; order: dialog
  // indexes, newest first. A reply's status is 'queued' while it waits for the connection and
  // 'failed' when it did not go out.
  const state = loadState();
  let socket = null;
  let socketState = '';
  let confirmed = false;    // the server has shown on this connection that it holds the login
  let superseded = false;   // another tab of this browser has taken the login over
  let pendingPassword = null;
  let loginTimer = 0;
  let unconfirmedTimer = 0;
  let saveTimer = 0;
  const outbox = [];        // {message, line}: replies typed while the connection was down
  let unconfirmed = [];     // replies sent after a "reconnect" that the server has not confirmed
  const items = new Map();  // item id -> promise of its info (or null)
  const entries = new Map();  // dialog index -> its entry in the list
  let shown = { dialog: null, last: null };  // the conversation on screen
  let stickToBottom = false;
  let listHeld = false;     // the pointer or the focus is in the list: its order waits

  function loadState(from) {
    const saved = from || S.tabStore.get(storeKey) || {};
    const login = saved.login;
    const dialogs = saved.dialogs && typeof saved.dialogs === 'object' ? saved.dialogs : {};
    const order = Array.isArray(saved.order) ? saved.order.filter(function (d) { return dialogs[d]; }) : [];
    // Replies that waited for the connection when the tab was left did not go out.
    order.forEach(function (d) {
      if (!Array.isArray(dialogs[d].lines)) dialogs[d].lines = [];
      dialogs[d].lines.forEach(function (line) { if (line.status === 'queued') line.status = 'failed'; });
    });
    return {
      login: login && typeof login.support_index === 'string' && typeof login.client_token === 'string' ? login : null,
      dialogs: dialogs,
      order: order,
      current: typeof saved.current === 'string' && dialogs[saved.current] ? saved.current : null
    };
  }

  // What goes into tab storage: long texts cut, only the latest lines of each dialog.
  function keptState(lines) {
    const dialogs = {};
    state.order.forEach(function (d) {
      const dialog = state.dialogs[d];
      dialogs[d] = {
        item_id: dialog.item_id,
        unread: dialog.unread,
        draft: S.clip(dialog.draft || '', KEPT_TEXT),
        lines: (lines > 0 ? dialog.lines.slice(-lines) : []).map(function (line) {
          const kept = Object.assign({}, line, { text: S.clip(line.text, KEPT_TEXT) });
          if (typeof line.auto === 'string') kept.auto = S.clip(line.auto, KEPT_TEXT);
          return kept;
        })
      };
    });
    return { login: state.login, dialogs: dialogs, order: state.order, current: state.current };
  }

  function save() {
    clearTimeout(saveTimer);
    saveTimer = 0;
    while (state.order.length > MAX_DIALOGS) delete state.dialogs[state.order.pop()];
    // When the storage is full, less history is kept; the login and the drafts come first.
    [KEPT_LINES, 10, 0].some(function (lines) { return S.tabStore.set(storeKey, keptState(lines)); });
  }

  function saveSoon() {
    if (!saveTimer) saveTimer = setTimeout(save, 300);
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
      if (photos.length) into.replaceWith(S.photo(S.itemUrl(id, photos[0]), ''));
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

  function setText(node, text) {
    if (node.textContent !== text) node.textContent = text;
  }

  function unreadTotal(except) {
    return state.order.reduce(function (sum, d) {
      return d === except ? sum : sum + (state.dialogs[d].unread || 0);
    }, 0);
  }

  function renderTitle() {
    const unread = unreadTotal(null);
    document.title = (unread ? '(' + unread + ') ' : '') + '客服工作台 - ' + agentId;
    // On a phone the conversation hides the list: its back button tells of new messages elsewhere.
    const elsewhere = unreadTotal(state.current);
    const badge = $('back-unread');
    badge.hidden = !elsewhere;
    setText(badge, String(elsewhere));
    badge.setAttribute('aria-label', elsewhere + ' 条其他对话的未读消息');
  }

  function listEntry(d) {
    let entry = entries.get(d);
    if (entry) return entry;
    const dialog = state.dialogs[d];
    entry = S.el('button', 'dialog-entry');
    entry.type = 'button';
    entry.dataset.dialog = d;
    const thumb = S.el('span', 'thumb');
    const text = S.el('span', 'text');
    const title = S.el('span', 'title');
    itemTitle(dialog.item_id, title);
    text.append(title, S.el('span', 'last'));
    entry.append(thumb, text, S.el('span', 'unread'));
    itemThumb(dialog.item_id, thumb);
    entry.addEventListener('click', function () { select(d, true); });
    entries.set(d, entry);
    return entry;
  }

  // The list keeps its entries and only updates them, so that an entry stays put under a click.
  function renderList() {
    const list = $('dialogs');
    $('no-dialogs').hidden = state.order.length > 0;
    entries.forEach(function (entry, d) {
      if (state.dialogs[d]) return;
      entry.remove();
      entries.delete(d);
    });
    state.order.forEach(function (d, i) {
      const dialog = state.dialogs[d];
      const entry = listEntry(d);
      entry.setAttribute('aria-current', String(d === state.current));
      const last = dialog.lines.length ? dialog.lines[dialog.lines.length - 1] : null;
      setText(entry.querySelector('.last'), '访客 #' + d + (last ? '：' + last.text.slice(0, PREVIEW_TEXT) : ''));
      const unread = entry.querySelector('.unread');
      unread.hidden = !dialog.unread;
      setText(unread, String(dialog.unread || ''));
      unread.setAttribute('aria-label', (dialog.unread || 0) + ' 条未读');
      if (listHeld) {
        if (!entry.isConnected) list.append(entry);
      } else if (list.children[i] !== entry) {
        list.insertBefore(entry, list.children[i] || null);
      }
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

  function replyStatus(d, line) {
    const failed = line.status === 'failed';
    const node = S.el('div', 'msg-status' + (failed ? ' failed' : ''), failed ? '未发出' : '等待连接，恢复后自动发送…');
    if (failed) {
      node.append(' ', S.linkButton('重新发送', function () {
        line.status = 'resent';
        reply(d, line.text);
      }));
    }
    return node;
  }

  function renderConversation() {
    const d = state.current;
    const dialog = d ? state.dialogs[d] : null;
    $('idle').hidden = Boolean(dialog);
    $('conversation-head').hidden = !dialog;
    $('conversation-messages').hidden = !dialog;
    $('reply-form').hidden = !dialog;
    if (!dialog) {
      shown = { dialog: null, last: null };
      $('new-below').hidden = true;
      return;
    }
    itemTitle(dialog.item_id, $('conversation-item'));
    $('conversation-visitor').textContent = '访客 #' + d;
    const link = $('conversation-link');
    link.hidden = !dialog.item_id;
    if (dialog.item_id) link.href = S.itemUrl(dialog.item_id, 'desc');
    const box = $('conversation-messages');
    const same = shown.dialog === d;
    const atBottom = S.atBottom(box);
    const top = box.scrollTop;
    box.textContent = '';
    dialog.lines.forEach(function (line) {
      box.append(S.bubble(line.from === 'me' ? 'msg me' : 'msg them', line.from === 'me' ? '我' : '访客', line.text));
      if (line.from === 'me' && (line.status === 'queued' || line.status === 'failed')) box.append(replyStatus(d, line));
      if (line.from === 'them' && typeof line.auto === 'string') box.append(suggestion(d, line));
    });
    const last = dialog.lines.length ? dialog.lines[dialog.lines.length - 1] : null;
    // A conversation that the agent has scrolled up in stays where it is.
    if (!same || atBottom || stickToBottom) {
      box.scrollTop = box.scrollHeight;
      $('new-below').hidden = true;
    } else {
      box.scrollTop = top;
      if (last !== shown.last) $('new-below').hidden = false;
    }
    stickToBottom = false;
    shown = { dialog: d, last: last };
  }

  function render() {
    renderList();
    renderConversation();
  }

  function showDraft() {
    const input = $('reply-input');
    const dialog = state.current ? state.dialogs[state.current] : null;
    input.value = dialog && dialog.draft ? dialog.draft : '';
    input.style.height = '';
    if (input.value) input.style.height = Math.min(input.scrollHeight + 2, 120) + 'px';
  }

  function select(d, byHand) {
    if (state.current !== d) {
      state.current = d;
      showDraft();
    }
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
      dialog = { item_id: itemId || null, lines: [], unread: 0, draft: '' };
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

  // Returns false when the text is not sent (over the server's limit; the box keeps it).
  function reply(d, text) {
    if (!text.trim() || !state.dialogs[d]) return true;
    const message = { type: 'chat', dialog_index: d, msg: text };
    if (S.tooBig(message)) {
      $('reply-note').textContent = S.TOO_BIG_NOTE;
      return false;
    }
    $('reply-note').textContent = '';
    const line = { from: 'me', text: text };
    addLine(d, line);
    if (!superseded && socket && socket.send(message)) {
      if (!confirmed) unconfirmed.push(line);
    } else {
      line.status = 'queued';
      outbox.push({ message: message, line: line });
    }
    if (d === state.current) stickToBottom = true;
    save();
    render();
    return true;
  }

  function newDialog(d, itemId) {
    const known = Boolean(state.dialogs[d]);
    dialogOf(d, itemId);
    if (!state.current) select(d, false);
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
    S.announce($('console-announce'), '访客 #' + d + '：' + S.asText(msg).slice(0, 300));
    if (!state.current) select(d, false);
    if (d !== state.current || document.hidden) dialog.unread = (dialog.unread || 0) + 1;
    save();
    render();
  }

  // ---- what the server says about this agent's file ----

  // The agent page carries a notice when the agent's file gives no usable password, and the
  // error page of a file that cannot be read says which file and why: either is shown in place
  // of a login that cannot succeed. '' when the page says nothing of the kind.
  function agentProblem(page) {
    const notice = page.getElementById('agent-problem');
    const explanation = page.getElementById('explanation');
    const text = notice && notice.content ? notice.content.textContent : explanation ? explanation.textContent : '';
    return text.trim();
  }

  // ---- login and connection ----

  function showStatus() {
    let kind = 'off';
    let text = '连接中…';
    let hint = '';
    if (superseded) {
      text = '已在其他标签页登录';
    } else if (socketState === 'open' && confirmed) {
      kind = 'on';
      text = '在线';
    } else if (socketState === 'open') {
      kind = 'wait';
      text = '等待服务器确认';
      hint = '已重新连上服务器，正在等待服务器确认本页的登录。';
    } else if (socketState === 'closed') {
      text = '网络已断开，正在重新连接…';
    }
    $('status-dot').className = 'status-dot ' + kind;
    $('status-text').textContent = text;
    $('agent-status').title = hint;
  }

  function setSocketState(kind) {
    socketState = kind;
    if (kind !== 'open') confirmed = false;
    showStatus();
  }

  // Something that the server sends only to a connection that holds the login.
  function holdsLogin() {
    clearTimeout(unconfirmedTimer);
    if (!superseded) $('banner').hidden = true;
    if (confirmed) return;
    confirmed = true;
    unconfirmed = [];
    showStatus();
  }

  // The server answers a refused "reconnect" at once: without a refusal for a while, it stands.
  function watchUnconfirmed() {
    clearTimeout(unconfirmedTimer);
    unconfirmedTimer = setTimeout(function () {
      if (!superseded && state.login && socketState === 'open') holdsLogin();
    }, RECONNECT_CONFIRM_MS);
  }

  function showView() {
    const loggedIn = Boolean(state.login);
    $('login-view').hidden = loggedIn;
    $('console-view').hidden = !loggedIn;
    $('logout').hidden = !loggedIn;
    $('agent-status').hidden = !loggedIn;
    if (loggedIn) {
      showDraft();
      render();
    } else {
      $('password').focus();
    }
  }

  function showBanner(text, action, onAction) {
    $('banner-text').textContent = text;
    $('banner-action').textContent = action;
    $('banner-action').onclick = onAction;
    $('banner').hidden = false;
  }

  function announce() {
    if (channel && state.login) channel.postMessage({ holder: tabId, support_index: state.login.support_index });
  }

  function takeBack() {
    superseded = false;
    $('banner').hidden = true;
    showStatus();
    connect();
  }

  // A new tab of this agent without a login asks whether one of the others holds one; the tab
  // that does hands over its login and dialogs, and the new tab takes the login over.
  function onOtherTab(event) {
    const news = event.data;
    if (!news) return;
    if (news.ask) {
      if (state.login && !superseded) channel.postMessage({ handover: news.ask, state: keptState(KEPT_LINES) });
      return;
    }
    if (news.handover) {
      if (news.handover !== tabId || state.login || pendingPassword !== null) return;
      const taken = loadState(news.state);
      if (!taken.login) return;
      Object.assign(state, taken);
      save();
      showView();
      connect();
      return;
    }
    if (!state.login || news.holder === tabId || news.support_index !== state.login.support_index) return;
    superseded = true;
    if (socket) socket.stop();
    setSocketState('');
    showBanner('另一个标签页接管了本页的登录，访客的消息现在发往那里；本页不再收发消息。', '在本页继续', takeBack);
  }

  // Forgets the login and everything that belongs to it; `notice` tells the login form why.
  function endLogin(notice) {
    keepLeftover();
    outbox.length = 0;
    unconfirmed = [];
    state.login = null;
    state.dialogs = {};
    state.order = [];
    state.current = null;
    superseded = false;
    S.tabStore.remove(storeKey);
    $('banner').hidden = true;
    $('console-view').classList.remove('open');
    $('login-notice').textContent = notice || '';
    showView();
    renderTitle();
  }

  // Replies that did not go out and drafts, with their dialogs, from the state that ends now.
  function keepLeftover() {
    const kept = S.tabStore.get(leftoverKey) || [];
    const unsent = new Set(unconfirmed.concat(outbox.map(function (o) { return o.line; })));
    state.order.forEach(function (d) {
      const dialog = state.dialogs[d];
      dialog.lines.forEach(function (line) {
        if (line.from === 'me' && (unsent.has(line) || line.status === 'failed' || line.status === 'queued')) {
          kept.push({ dialog: d, item_id: dialog.item_id, kind: '未发出的回复', text: S.clip(line.text, KEPT_TEXT) });
        }
      });
      if (dialog.draft && dialog.draft.trim()) {
        kept.push({ dialog: d, item_id: dialog.item_id, kind: '草稿', text: S.clip(dialog.draft, KEPT_TEXT) });
      }
    });
    if (kept.length) S.tabStore.set(leftoverKey, kept.slice(-50));
    return kept.length;
  }

  // After a login: what the last login left unsent, to copy into the new dialogs.
  function showLeftover() {
    const kept = S.tabStore.get(leftoverKey) || [];
    const box = $('leftover');
    const list = $('leftover-list');
    list.textContent = '';
    kept.forEach(function (entry) {
      const item = S.el('li');
      item.append(S.el('span', 'leftover-kind', entry.kind + '（访客 #' + entry.dialog + (entry.item_id ? '，商品 ' + entry.item_id : '') + '）'),
        S.el('span', 'leftover-text', entry.text));
      list.append(item);
    });
    box.hidden = kept.length === 0;
  }

  // The server refused this page's "reconnect": it no longer knows the login (it has restarted).
  function loginLost() {
    const unsent = unconfirmed.length + outbox.length + state.order.reduce(function (sum, d) {
      return sum + state.dialogs[d].lines.filter(function (line) { return line.status === 'failed'; }).length;
    }, 0);
    endLogin('服务器已不再认可本页的登录（它可能刚刚重启过），之前的对话已结束。' +
      (unsent ? '有 ' + unsent + ' 条回复未能发出，登录后会列出它们的内容。' : '') + '请重新登录。');
  }

  function loginFinished(error) {
    clearTimeout(loginTimer);
    pendingPassword = null;
    $('login-button').disabled = false;
    $('login-error').textContent = error || '';
  }

  function sendLogin() {
    if (pendingPassword !== null) socket.send({ type: 'first_connect', password: pendingPassword }, true);
  }

  async function startLogin(password) {
    pendingPassword = password;
    $('login-button').disabled = true;
    $('login-error').textContent = '';
    clearTimeout(loginTimer);
    // The server admits a login only for an agent whose page it has served since it started, so
    // the page is asked for again first; it also brings the greeting as it stands now, and what
    // keeps this agent from logging in (a file that cannot be read, no password set).
    let problem = '';
    try {
      const response = await fetch(location.pathname, { cache: 'no-store' });
      const page = new DOMParser().parseFromString(await response.text(), 'text/html');
      problem = agentProblem(page);
      if (!response.ok && !problem) problem = '服务器无法打开本客服的页面（HTTP ' + response.status + '），请稍后再试。';
      const fresh = page.getElementById('greeting');
      if (response.ok && fresh) greeting = fresh.content.textContent;
    } catch (e) {
      loginFinished('无法连接服务器，请检查网络后再试。');
      return;
    }
    if (pendingPassword !== password) return;
    if (problem) {
      loginFinished(problem);
      return;
    }
    loginTimer = setTimeout(function () {
      if (socket) socket.stop();
      loginFinished('服务器没有及时回应，请稍后再试。');
    }, LOGIN_TIMEOUT_MS);
    connect();
    if (socket.isOpen) sendLogin();
  }

  function onServerText(text) {
    if (text === PROBE) {
      holdsLogin();
      return;
    }
    let message;
    try {
      message = JSON.parse(text);
    } catch (e) {
      return;
    }
    if (!message || typeof message !== 'object' || Array.isArray(message)) return;
    if (message.type === undefined && typeof message.password_status === 'boolean') {
      if (pendingPassword === null) {
        // Not an answer to a login: the refusal of this page's "reconnect".
        if (!message.password_status && state.login) loginLost();
        return;
      }
      if (message.password_status && typeof message.support_index === 'string' &&
          typeof message.client_token === 'string') {
        state.login = { support_index: message.support_index, client_token: message.client_token };
        save();
        loginFinished('');
        $('password').value = '';
        $('login-notice').textContent = '';
        holdsLogin();
        showView();
        showLeftover();
        announce();
      } else {
        loginFinished('密码不正确，请重新输入。');
        $('password').select();
      }
    } else if (message.type === 'creat_chat' && typeof message.dialog_index === 'string') {
      holdsLogin();
      newDialog(message.dialog_index, typeof message.item_id === 'string' ? message.item_id : null);
    } else if (message.type === 'chat' && typeof message.dialog_index === 'string') {
      holdsLogin();
      visitorMessage(message.dialog_index, message.msg, message.auto_answer);
    }
  }

  const handlers = {
    state: setSocketState,
    opened: function () {
      if (!state.login) {
        sendLogin();
        return;
      }
      socket.send({ type: 'reconnect', support_index: state.login.support_index, client_token: state.login.client_token }, true);
      announce();
      watchUnconfirmed();
      unconfirmed = [];
      flushOutbox();
    },
    message: onServerText,
    closed: function () {},
    alive: flushOutbox
  };

  // Replies that waited for the connection go out, in order.
  function flushOutbox() {
    if (superseded || !state.login || !socket) return;
    let sent = 0;
    while (outbox.length && socket.send(outbox[0].message)) {
      const line = outbox.shift().line;
      delete line.status;
      if (!confirmed) unconfirmed.push(line);
      sent += 1;
    }
    if (sent) {
      save();
      render();
    }
  }

  function connect() {
    if (!socket) socket = new S.ChatSocket('/support/' + encodeURIComponent(agentId) + '/qa', handlers);
    socket.connect();
  }

  function logout() {
    if (socket) socket.stop();
    endLogin('');
  }

  function setUp() {
    $('agent-id').textContent = agentId;
    $('login-error').textContent = agentProblem(document);
    $('username').value = agentId;
    renderTitle();
    $('login-form').addEventListener('submit', function (event) {
      event.preventDefault();
      startLogin($('password').value);
    });
    $('logout').addEventListener('click', function () {
      if (window.confirm('确定要退出登录吗？本页的对话将被清空，新的访客也不会再分到本页。')) logout();
    });
    $('back').addEventListener('click', function () {
      $('console-view').classList.remove('open');
    });
    S.followNewLines($('conversation-messages'), $('new-below'));
    // The list keeps its order while the agent points at it or moves through it by keyboard.
    const list = $('dialogs');
    const hold = function (held) {
      return function () {
        listHeld = held || list.matches(':hover') || list.contains(document.activeElement);
        if (!listHeld) renderList();
      };
    };
    list.addEventListener('pointerenter', hold(true));
    list.addEventListener('pointerleave', hold(false));
    list.addEventListener('focusin', hold(true));
    list.addEventListener('focusout', function () { setTimeout(hold(false), 0); });
    $('leftover-close').addEventListener('click', function () {
      S.tabStore.remove(leftoverKey);
      $('leftover').hidden = true;
    });
    S.messageBox($('reply-form'), $('reply-input'),
      function (text) {
        if (!reply(state.current, text)) return false;
        if (state.dialogs[state.current]) state.dialogs[state.current].draft = '';
        return true;
      },
      function () { return Boolean(state.current); });
    // The draft belongs to the dialog that is open while it is typed.
    $('reply-input').addEventListener('input', function () {
      const dialog = state.dialogs[state.current];
      if (!dialog) return;
      dialog.draft = $('reply-input').value;
      saveSoon();
    });
    if (channel) channel.onmessage = onOtherTab;
    document.addEventListener('visibilitychange', function () {
      if (!document.hidden && state.current && state.dialogs[state.current]) {
        state.dialogs[state.current].unread = 0;
        save();
        renderList();
      }
    });
    window.addEventListener('pagehide', function () {
      if (saveTimer) save();
    });
    showView();
    // A login that this tab holds is taken up again at once; without one, another tab's is asked for.
    if (state.login) connect();
    else if (channel) channel.postMessage({ ask: tabId });
  }

  setUp();
})();
