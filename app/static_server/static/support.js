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
  const KEPT_PENDING = 262144; // characters of a reply still to be sent kept whole
  const LOGIN_TIMEOUT_MS = 6000;
  const GREETING_DELAY_MS = 300;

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

  // This tab keeps its login (and the dialog on screen) for itself; the transcript of a login is
  // kept for all the tabs of the browser, so that the tab that takes the login back shows what
  // went through another. login: {support_index, client_token}; dialogs: dialog index ->
  // {item_id, lines, unread, draft, sent, shown, ended}; order: dialog indexes, newest first.
  // A line is {from: 'them'|'me'|'notice', text, auto, autoSent, id, status, why}: a visitor's
  // message carries the id the server gave it; a reply carries its own id in the dialog (`sent`
  // is the last one given) and a status: 'sending' until the server has taken it, then 'sent';
  // 'failed' when the server gave it up (`why`), 'resent' once sent again. `shown` is the highest
  // id of the visitor's messages shown; `ended` when the visitor was handed to another agent.
  const state = loadState();
  let socket = null;
  let socketState = '';
  let confirmed = false;    // the server has shown on this connection that it holds the login
  let superseded = false;   // another tab of this browser has taken the login over
  let pendingPassword = null;
  let loginTimer = 0;
  let saveTimer = 0;
  // Until the server has answered this connection's "reconnect" with what it holds, replies wait,
  // so that they go in order after the ones it lacks.
  let takingUp = false;
  let sentHere = new Set(); // replies sent on the open connection, awaiting the server's word
  const ackDue = new Set(); // dialogs whose shown messages are to be acknowledged
  const items = new Map();  // item id -> promise of its info (or null)
  const entries = new Map();  // dialog index -> its entry in the list
  let shown = { dialog: null, nodes: new Map() };  // the conversation on screen: line -> its nodes
  let stickToBottom = false;
  let listHeld = false;     // the pointer or the focus is in the list: its order waits

  function transcriptKey(login) {
    return storeKey + ':' + login.support_index;
  }

  function loadState(from) {
    const saved = from || S.tabStore.get(storeKey) || {};
    const login = saved.login && typeof saved.login.support_index === 'string' &&
      typeof saved.login.client_token === 'string' ? saved.login : null;
    const transcript = (login && S.sharedStore.get(transcriptKey(login))) || {};
    const dialogs = transcript.dialogs && typeof transcript.dialogs === 'object' ? transcript.dialogs : {};
    const order = Array.isArray(transcript.order) ? transcript.order.filter(function (d) { return dialogs[d]; }) : [];
    order.forEach(function (d) {
      const dialog = dialogs[d];
      if (!Array.isArray(dialog.lines)) dialog.lines = [];
      if (!Number.isInteger(dialog.sent)) dialog.sent = 0;
      if (!Number.isInteger(dialog.shown)) dialog.shown = 0;
      // A reply still to be sent whose whole text could not be kept cannot go again.
      dialog.lines.forEach(function (line) {
        if (line.status === 'sending' && line.cut) line.status = 'failed';
      });
    });
    return {
      login: login,
      dialogs: dialogs,
      order: order,
      current: typeof saved.current === 'string' && dialogs[saved.current] ? saved.current : null
    };
  }

  // The transcript as it is kept: long texts cut (but not those of replies still to be sent),
  // only the latest lines of each dialog.
  function keptTranscript(lines) {
    const dialogs = {};
    state.order.forEach(function (d) {
      const dialog = state.dialogs[d];
      dialogs[d] = {
        item_id: dialog.item_id,
        unread: dialog.unread,
        draft: S.clip(dialog.draft || '', KEPT_TEXT),
        sent: dialog.sent,
        shown: dialog.shown,
        ended: dialog.ended,
        lines: dialog.lines.filter(function (line, i) {
          return i >= dialog.lines.length - lines || line.status === 'sending';
        }).map(function (line) {
          const limit = line.status === 'sending' ? KEPT_PENDING : KEPT_TEXT;
          const kept = Object.assign({}, line, { text: S.clip(line.text, limit) });
          if (line.status === 'sending' && line.text.length > limit) kept.cut = true;
          if (typeof line.auto === 'string') kept.auto = S.clip(line.auto, KEPT_TEXT);
          return kept;
        })
      };
    });
    return { dialogs: dialogs, order: state.order };
  }

  // The transcripts of this agent's earlier logins in this browser (a tab that still holds one
  // writes it again at its next change).
  function forgetOldTranscripts() {
    try {
      Object.keys(localStorage).forEach(function (key) {
        if (/^\d+$/.test(key.slice(storeKey.length + 1)) && key.startsWith(storeKey + ':') &&
            key !== transcriptKey(state.login)) {
          localStorage.removeItem(key);
        }
      });
    } catch (e) {
      /* storage refused: nothing kept */
    }
  }

  function save() {
    clearTimeout(saveTimer);
    saveTimer = 0;
    while (state.order.length > MAX_DIALOGS) delete state.dialogs[state.order.pop()];
    S.tabStore.set(storeKey, { login: state.login, current: state.current });
    // Only the tab that holds the login writes the transcript. When the storage is full, less
    // history is kept; the counters and the drafts come first.
    if (!state.login || superseded) return;
    const key = transcriptKey(state.login);
    [KEPT_LINES, 10, 0].some(function (lines) { return S.sharedStore.set(key, keptTranscript(lines)); });
  }

  function saveSoon() {
    if (!saveTimer) saveTimer = setTimeout(save, 300);
  }

  // Storage and acknowledgements go together once per short tick: what is acknowledged as shown
  // has been kept first.
  const tick = S.ticker(function () {
    save();
    if (!ackDue.size || !socket || !confirmed || superseded) return;
    const acks = {};
    ackDue.forEach(function (d) { if (state.dialogs[d]) acks[d] = state.dialogs[d].shown; });
    if (socket.send({ type: 'ack', acks: acks })) ackDue.clear();
  });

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

  const REASONS = {
    ended: '访客已转给其他客服',
    offline: '访客已离开',
    expired: '访客离开太久',
    full: '待送的回复太多'
  };

  function replyStatus(d, line) {
    if (line.from !== 'me' || !line.status) return null;
    const text = {
      sending: '发送中…',
      sent: '已发送',
      failed: '未送达' + (REASONS[line.why] ? '（' + REASONS[line.why] + '）' : ''),
      resent: '未送达，已重新发送'
    }[line.status];
    if (!text) return null;
    const failed = line.status === 'failed';
    const node = S.el('div', 'msg-status ' + line.status + (failed ? ' failed' : ''), text);
    if (failed && line.why !== 'ended') {
      node.append(' ', S.linkButton('重新发送', function () {
        line.status = 'resent';
        reply(d, line.text);
      }));
    }
    return node;
  }

  function lineNodes(d, line) {
    const kind = { me: 'msg me', them: 'msg them', notice: 'msg notice' }[line.from] || 'msg notice';
    const speaker = { me: '我', them: '访客', notice: '提示' }[line.from] || '提示';
    const nodes = [S.bubble(kind, speaker, line.text)];
    const status = replyStatus(d, line);
    if (status) nodes.push(status);
    if (line.from === 'them' && typeof line.auto === 'string') nodes.push(suggestion(d, line));
    return { nodes: nodes, key: (line.status || '') + (line.autoSent ? '+' : '') };
  }

  // The conversation on screen is built once per dialog shown; afterwards only new lines are
  // added and changed marks replaced, so that a long transcript (or a huge message in it) costs
  // nothing per new message.
  function renderConversation() {
    const d = state.current;
    const dialog = d ? state.dialogs[d] : null;
    $('idle').hidden = Boolean(dialog);
    $('conversation-head').hidden = !dialog;
    $('conversation-messages').hidden = !dialog;
    $('reply-form').hidden = !dialog;
    const box = $('conversation-messages');
    if (!dialog) {
      shown = { dialog: null, nodes: new Map() };
      box.textContent = '';
      $('new-below').hidden = true;
      return;
    }
    const same = shown.dialog === d;
    if (!same) {
      itemTitle(dialog.item_id, $('conversation-item'));
      const link = $('conversation-link');
      link.hidden = !dialog.item_id;
      if (dialog.item_id) link.href = S.itemUrl(dialog.item_id, 'desc');
      box.textContent = '';
      shown = { dialog: d, nodes: new Map() };
    }
    $('conversation-visitor').textContent = '访客 #' + d + (dialog.ended ? '（已转给其他客服）' : '');
    const atBottom = S.atBottom(box);
    const top = box.scrollTop;
    let added = false;
    const present = new Set(dialog.lines);
    shown.nodes.forEach(function (entry, line) {
      if (present.has(line)) return;
      entry.nodes.forEach(function (node) { node.remove(); });
      shown.nodes.delete(line);
    });
    dialog.lines.forEach(function (line) {
      const old = shown.nodes.get(line);
      if (old && old.key === (line.status || '') + (line.autoSent ? '+' : '')) return;
      const fresh = lineNodes(d, line);
      if (old) {
        old.nodes[0].after.apply(old.nodes[0], fresh.nodes.slice(1));
        old.nodes.slice(1).forEach(function (node) { node.remove(); });
        fresh.nodes[0] = old.nodes[0];
      } else {
        box.append.apply(box, fresh.nodes);
        added = true;
      }
      shown.nodes.set(line, fresh);
    });
    // A conversation that the agent has scrolled up in stays where it is.
    if (!same || atBottom || stickToBottom) {
      box.scrollTop = box.scrollHeight;
      $('new-below').hidden = true;
    } else {
      box.scrollTop = top;
      if (added) $('new-below').hidden = false;
    }
    stickToBottom = false;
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
    const dialog = state.dialogs[d];
    if (!text.trim() || !dialog) return true;
    if (S.tooBig({ type: 'chat', dialog_index: d, msg: text, id: dialog.sent + 1 })) {
      $('reply-note').textContent = S.TOO_BIG_NOTE;
      return false;
    }
    $('reply-note').textContent = '';
    dialog.sent += 1;
    const line = { from: 'me', text: text, id: dialog.sent, status: 'sending' };
    addLine(d, line);
    if (canSend()) sendReply(d, line);
    if (d === state.current) stickToBottom = true;
    tick();
    render();
    return true;
  }

  function canSend() {
    return !superseded && confirmed && !takingUp && socket && socket.isOpen;
  }

  function sendReply(d, line) {
    if (!socket.send({ type: 'chat', dialog_index: d, msg: line.text, id: line.id })) return;
    sentHere.add(line);
    socket.awaitAck();
  }

  // Replies that the server has not taken go out, in order within each dialog.
  function flushReplies() {
    if (!canSend()) return;
    state.order.forEach(function (d) {
      state.dialogs[d].lines.filter(function (line) {
        return line.from === 'me' && line.status === 'sending' && !sentHere.has(line);
      }).sort(function (x, y) { return x.id - y.id; }).forEach(function (line) { sendReply(d, line); });
    });
  }

  // The server has taken the replies of each dialog up to the id given.
  function onAcked(acks) {
    let changed = false;
    Object.keys(acks).forEach(function (d) {
      const dialog = state.dialogs[d];
      const upTo = acks[d];
      if (!dialog || !Number.isInteger(upTo)) return;
      dialog.lines.forEach(function (line) {
        if (line.from !== 'me' || line.status !== 'sending' || !(line.id <= upTo)) return;
        line.status = 'sent';
        sentHere.delete(line);
        changed = true;
      });
      if (dialog.sent < upTo) dialog.sent = upTo;
    });
    if (takingUp) {
      takingUp = false;
      flushReplies();
    }
    socket.acked(sentHere.size > 0);
    if (changed) {
      tick();
      render();
    }
  }

  function onFailed(d, ids, reason) {
    const dialog = state.dialogs[d];
    if (!dialog) return;
    dialog.lines.forEach(function (line) {
      if (line.from !== 'me' || !ids.includes(line.id) || (line.status !== 'sending' && line.status !== 'sent')) return;
      line.status = 'failed';
      line.why = reason;
      sentHere.delete(line);
    });
    socket.acked(sentHere.size > 0);
    tick();
    render();
  }

  // The visitor of dialog `d` was handed to another agent: nothing written here reaches them.
  function onEnded(d) {
    const dialog = state.dialogs[d];
    if (!dialog || dialog.ended) return;
    dialog.ended = true;
    addLine(d, { from: 'notice', text: '访客已转给其他客服，本对话已结束；在这里写的回复不会送达。' });
    if (d !== state.current) dialog.unread = (dialog.unread || 0) + 1;
    tick();
    render();
  }

  function newDialog(d, itemId) {
    const known = Boolean(state.dialogs[d]);
    dialogOf(d, itemId);
    if (!known) {
      state.dialogs[d].sent = 0;
      state.dialogs[d].shown = 0;
    }
    if (!state.current) select(d, false);
    tick();
    render();
    // A moment's pause, as a person would take, before the greeting goes out.
    if (known) return;
    setTimeout(function () {
      if (state.dialogs[d]) reply(d, greeting);
    }, GREETING_DELAY_MS);
  }

  // A visitor's message: shown once, in the order of its id, and then acknowledged.
  function visitorMessage(d, msg, autoAnswer, id) {
    const fresh = !state.dialogs[d];
    const dialog = dialogOf(d, null);
    if (fresh) {
      dialog.sent = 0;
      dialog.shown = 0;
    }
    if (Number.isInteger(id)) {
      ackDue.add(d);
      if (id <= dialog.shown) {
        tick();
        return;
      }
      dialog.shown = id;
    }
    const auto = autoAnswer === null || autoAnswer === undefined ? null : S.asText(autoAnswer);
    addLine(d, { from: 'them', text: S.asText(msg), auto: auto });
    S.announce($('console-announce'), '访客 #' + d + '：' + S.asText(msg).slice(0, 300));
    if (!state.current) select(d, false);
    if (d !== state.current || document.hidden) dialog.unread = (dialog.unread || 0) + 1;
    tick();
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
    if (!superseded) $('banner').hidden = true;
    if (confirmed) return;
    confirmed = true;
    showStatus();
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

  // This tab takes the login back, with everything that went through the other tab meanwhile.
  function takeBack() {
    const taken = loadState({ login: state.login, current: state.current });
    state.dialogs = taken.dialogs;
    state.order = taken.order;
    if (state.current && !state.dialogs[state.current]) state.current = null;
    superseded = false;
    $('banner').hidden = true;
    shown = { dialog: null, nodes: new Map() };
    showStatus();
    showDraft();
    render();
    connect();
  }

  // A new tab of this agent without a login asks whether one of the others holds one; the tab
  // that does hands over its login and dialogs, and the new tab takes the login over.
  function onOtherTab(event) {
    const news = event.data;
    if (!news) return;
    if (news.ask) {
      if (state.login && !superseded) {
        save();
        channel.postMessage({ handover: news.ask, state: { login: state.login, current: state.current } });
      }
      return;
    }
    if (news.handover) {
      if (news.handover !== tabId || state.login || pendingPassword !== null) return;
      const taken = loadState(news.state);
      if (!taken.login) return;
      Object.assign(state, taken);
      shown = { dialog: null, nodes: new Map() };
      save();
      showView();
      connect();
      return;
    }
    if (!state.login || news.holder === tabId || news.support_index !== state.login.support_index) return;
    save();
    superseded = true;
    if (socket) socket.stop();
    setSocketState('');
    showBanner('另一个标签页接管了本页的登录，访客的消息现在发往那里；本页不再收发消息。', '在本页继续', takeBack);
  }

  // Forgets the login and everything that belongs to it; `notice` tells the login form why.
  function endLogin(notice) {
    keepLeftover();
    if (state.login) S.sharedStore.remove(transcriptKey(state.login));
    sentHere = new Set();
    ackDue.clear();
    takingUp = false;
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
    state.order.forEach(function (d) {
      const dialog = state.dialogs[d];
      dialog.lines.forEach(function (line) {
        if (line.from === 'me' && (line.status === 'sending' || line.status === 'failed')) {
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
    const unsent = state.order.reduce(function (sum, d) {
      return sum + state.dialogs[d].lines.filter(function (line) {
        return line.from === 'me' && (line.status === 'failed' || line.status === 'sending');
      }).length;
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
    if (pendingPassword !== null) socket.send({ type: 'first_connect', password: pendingPassword, ack: {} });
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
        forgetOldTranscripts();
        takingUp = false;
        state.dialogs = {};
        state.order = [];
        state.current = null;
        shown = { dialog: null, nodes: new Map() };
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
      visitorMessage(message.dialog_index, message.msg, message.auto_answer, message.id);
    } else if (message.type === 'ack' && message.acks && typeof message.acks === 'object') {
      holdsLogin();
      onAcked(message.acks);
    } else if (message.type === 'failed' && typeof message.dialog_index === 'string' && Array.isArray(message.ids)) {
      onFailed(message.dialog_index, message.ids, message.reason);
    } else if (message.type === 'ended' && typeof message.dialog_index === 'string') {
      onEnded(message.dialog_index);
    }
  }

  // What this tab has shown of each dialog: the server sends the rest again on take-up.
  function shownMap() {
    const acks = {};
    state.order.forEach(function (d) { acks[d] = state.dialogs[d].shown || 0; });
    return acks;
  }

  const handlers = {
    state: setSocketState,
    watching: function () { return Boolean(state.login) && !superseded; },
    opened: function () {
      sentHere = new Set();
      takingUp = false;
      if (!state.login) {
        sendLogin();
        return;
      }
      takingUp = true;
      socket.send({ type: 'reconnect', support_index: state.login.support_index, client_token: state.login.client_token, ack: shownMap() });
      announce();
    },
    message: onServerText,
    closed: function () {
      sentHere = new Set();
      takingUp = false;
    },
    alive: function () {}
  };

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
      // A tab whose login another tab holds sends nothing: what is typed stays in the box.
      function () { return Boolean(state.current) && !superseded; });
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
      save();
    });
    showView();
    // A login that this tab holds is taken up again at once; without one, another tab's is asked for.
    if (state.login) connect();
    else if (channel) channel.postMessage({ ask: tabId });
  }

  setUp();
})();
