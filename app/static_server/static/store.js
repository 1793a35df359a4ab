/* Helpers shared by the store's pages: DOM building, JSON fetching, item addresses, the footer,
   the chat message box, tab storage and a WebSocket that reconnects by itself. */
(function () {
  'use strict';

  // Creates an element; `text` goes in as text, never as markup.
  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  async function getJSON(url) {
    const response = await fetch(url);
    if (!response.ok) throw new Error(url + ': HTTP ' + response.status);
    const value = JSON.parse(await response.text());
    if (value === null || typeof value !== 'object' || Array.isArray(value)) {
      throw new Error(url + ': not a JSON object');
    }
    return value;
  }

  // Address of something below an item's folder; every path segment is URL-encoded.
  function itemUrl(id, rest) {
    const segments = String(rest).split('/').map(encodeURIComponent).join('/');
    return '/item/' + encodeURIComponent(id) + '/' + segments;
  }

  // The path segment after `prefix` (the item id of /item/<id>/desc for 'item'), decoded.
  function idFromPath(prefix) {
    const parts = location.pathname.split('/');
    const at = parts.indexOf(prefix);
    if (at < 0 || at + 1 >= parts.length) return '';
    try {
      return decodeURIComponent(parts[at + 1]);
    } catch (e) {
      return parts[at + 1];
    }
  }

  // Text to show for a value that a seller's file may give as any JSON type.
  function asText(value) {
    if (value === null || value === undefined) return '';
    if (typeof value === 'string') return value;
    if (Array.isArray(value)) return value.map(asText).join('、');
    if (typeof value === 'object') return JSON.stringify(value);
    return String(value);
  }

  // "168.0" -> "168.00", "89.9" -> "89.90"; other forms (1e+16, inf, 19.999) stay as they are.
  function formatPrice(value) {
    const text = asText(value).trim();
    const match = /^(-?\d+)(?:\.(\d{0,2}))?$/.exec(text);
    if (!match) return text;
    return match[1] + '.' + (match[2] || '').padEnd(2, '0');
  }

  function priceNode(value) {
    const node = el('span', 'price');
    node.append(el('small', '', '¥'), formatPrice(value));
    return node;
  }

  function isNumber(value) {
    return typeof value === 'number' && Number.isFinite(value);
  }

  function stockText(stock) {
    if (!isNumber(stock)) return '';
    return stock > 0 ? '库存 ' + stock + ' 件' : '已售罄';
  }

  // The item's photo file names, from its "图片" entry (a list, or one name).
  function photosOf(info) {
    const photos = info['图片'];
    if (typeof photos === 'string') return photos.trim() ? [photos.trim()] : [];
    if (!Array.isArray(photos)) return [];
    return photos.filter(function (name) { return typeof name === 'string' && name.trim(); })
      .map(function (name) { return name.trim(); });
  }

  // A button that reads as a link within a line of text.
  function linkButton(text, onClick) {
    const button = el('button', 'link-button', text);
    button.type = 'button';
    button.addEventListener('click', onClick);
    return button;
  }

  // A photo that shows a neutral placeholder in its place when it cannot be loaded.
  function photo(src, alt, lazy) {
    const img = el('img');
    img.alt = alt;
    if (lazy) img.loading = 'lazy';
    img.addEventListener('error', function () {
      const placeholder = el('div', 'placeholder', '图片无法显示');
      placeholder.setAttribute('role', 'img');
      placeholder.setAttribute('aria-label', alt || '图片无法显示');
      img.replaceWith(placeholder);
    }, { once: true });
    img.src = src;
    return img;
  }

  // Text cut to `limit` characters for keeping in tab storage; a cut text says so.
  function clip(text, limit) {
    text = String(text);
    return text.length <= limit ? text : text.slice(0, limit) + '…（内容过长，已截断）';
  }

  function nameOf(info, id) {
    const name = asText(info['名称']).trim();
    return name || id;
  }

  async function loadFooter() {
    const target = document.getElementById('footer-text');
    if (!target) return;
    try {
      const response = await fetch('/bottom_text');
      if (response.ok) target.textContent = await response.text();
    } catch (e) {
      /* the footer is decoration: a page without it still works */
    }
  }

  // Wires a chat's message box: Enter sends (Shift+Enter starts a new line, and nothing is sent
  // while an input method composes), the box grows with its text up to 120px, and a sent text
  // leaves it empty. `send(text)` takes the text; a submit while `ready()` is false leaves the box
  // as it is.
  function messageBox(form, input, send, ready) {
    form.addEventListener('submit', function (event) {
      event.preventDefault();
      if (ready && !ready()) return;
      // The box is emptied first, so that what `send` lays out never lays out a huge text in the
      // box as well; a text that `send` refuses (returns false for) goes back into it.
      const text = input.value;
      input.value = '';
      input.style.height = '';
      if (send(text) === false) input.value = text;
    });
    input.addEventListener('keydown', function (event) {
      if (event.key === 'Enter' && !event.shiftKey && !event.isComposing && event.keyCode !== 229) {
        event.preventDefault();
        form.requestSubmit();
      }
    });
    input.addEventListener('input', function () {
      input.style.height = '';
      input.style.height = Math.min(input.scrollHeight + 2, 120) + 'px';
    });
  }

  // JSON kept for this tab only (sessionStorage); silently absent where storage is refused.
  const tabStore = {
    get: function (key) {
      try {
        const text = sessionStorage.getItem(key);
        return text ? JSON.parse(text) : null;
      } catch (e) {
        return null;
      }
    },
    // Returns false when the value was not kept (storage full or refused).
    set: function (key, value) {
      try {
        sessionStorage.setItem(key, JSON.stringify(value));
        return true;
      } catch (e) {
        return false;
      }
    },
    remove: function (key) {
      try {
        sessionStorage.removeItem(key);
      } catch (e) {
        /* nothing to do */
      }
    }
  };

  // The server refuses a WebSocket message over 10 MiB by closing the connection: a page checks
  // the size of what it is about to send (the JSON text, in UTF-8) before it sends it.
  const MAX_MESSAGE_BYTES = 10485760;
  function tooBig(message) {
    return new Blob([JSON.stringify(message)]).size > MAX_MESSAGE_BYTES;
  }
  const TOO_BIG_NOTE = '消息太长（超过 10 MB），无法发送。请删减后再发。';

  // A chat bubble: the speaker's name for screen readers, then the text. A long text shows only
  // its first lines, with a button that puts the rest in: a text of megabytes is laid out only
  // when its reader asks for it.
  const FOLD_CHARS = 600;
  const FOLD_LINES = 8;
  function foldAt(text) {
    let at = -1;
    for (let n = 0; n < FOLD_LINES; n++) {
      at = text.indexOf('\n', at + 1);
      if (at < 0 || at > FOLD_CHARS) return text.length > FOLD_CHARS ? FOLD_CHARS : -1;
    }
    return at;
  }
  function bubble(className, speaker, text) {
    const node = el('div', className);
    if (speaker) node.append(el('span', 'sr-only', speaker + '：'));
    text = String(text);
    const cut = foldAt(text);
    const body = el('span', 'msg-text', cut < 0 ? text : text.slice(0, cut) + '…');
    node.append(body);
    if (cut >= 0) {
      node.classList.add('folded');
      const more = linkButton('展开全文（共 ' + text.length + ' 字）', function () {
        body.textContent = text;
        node.classList.remove('folded');
        more.remove();
      });
      more.classList.add('unfold');
      node.append(more);
    }
    return node;
  }

  // A message list that stays where its reader scrolled: new lines keep it at the bottom only
  // when it was there, and otherwise show `mark` ("新消息 ↓"), which scrolls down.
  const NEAR_BOTTOM_PX = 40;
  function atBottom(box) {
    return box.scrollHeight - box.scrollTop - box.clientHeight < NEAR_BOTTOM_PX;
  }
  function followNewLines(box, mark) {
    box.addEventListener('scroll', function () { if (atBottom(box)) mark.hidden = true; });
    mark.addEventListener('click', function () {
      mark.hidden = true;
      box.scrollTop = box.scrollHeight;
    });
  }

  // Reads `text` out once through the live region `region` (only new messages are announced).
  function announce(region, text) {
    if (!region) return;
    region.textContent = '';
    region.append(el('p', '', text));
  }

  // A WebSocket to `path` on this host that opens again after a drop. A network that is cut
  // silently shows no close. Two things find such a cut: a message that the server has not
  // acknowledged for ACK_DEAD_MS (the page reports what it sends and what comes back with
  // `awaitAck` and `acked`), and, while someone looks at the chat (handlers.watching() and the
  // page visible), a small HTTP request after a few quiet seconds that tells whether the way to
  // the server still works. A connection found dead is given up and opened anew. Pauses between
  // attempts grow to at most RETRY_CAP_MS; the browser's online event or a working request ends a
  // pause at once.
  // handlers: opened(), message(text), closed(event), state('connecting'|'open'|'closed'),
  // watching() (whether the chat is open), and alive() when the open connection has been
  // confirmed after a pause in its traffic.
  const ALIVE_MS = 4000;          // a connection quiet for longer is checked
  // A liveness request that takes longer has failed: long enough for a slow link that stalls for
  // a few seconds now and then.
  const CHECK_TIMEOUT_MS = 4500;
  const OPEN_TIMEOUT_MS = 4000;   // an opening that takes longer has failed
  const RETRY_CAP_MS = 5000;
  const ACK_DEAD_MS = 10000;      // a message unacknowledged for longer shows the connection dead

  // Whether the server answers a small request within the time allowed. A timer that fires late
  // shows that this page was busy (a huge text, a slow machine), not that the way is cut: the
  // answer may be waiting behind it, so the request gets another turn.
  async function serverAnswers() {
    const abort = new AbortController();
    let timer = 0;
    const arm = function () {
      const armedAt = Date.now();
      timer = setTimeout(function () {
        if (Date.now() - armedAt > CHECK_TIMEOUT_MS + 500) arm();
        else abort.abort();
      }, CHECK_TIMEOUT_MS);
    };
    arm();
    try {
      const response = await fetch('/bottom_text', { cache: 'no-store', signal: abort.signal });
      await response.arrayBuffer();
      return true;
    } catch (e) {
      return false;
    } finally {
      clearTimeout(timer);
    }
  }

  // The pause before the attempt that follows `failures` failed ones in a row (without jitter).
  function retryDelay(failures) {
    return failures === 0 ? 300 : Math.min(RETRY_CAP_MS, 1000 * Math.pow(2, failures - 1));
  }

  class ChatSocket {
    constructor(path, handlers) {
      this.url = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + path;
      this.handlers = handlers;
      this.ws = null;
      this.timer = 0;
      this.failures = 0;      // attempts in a row without a connection that lasted
      this.stopped = true;
      this.lastAlive = 0;     // when the open connection last showed itself alive
      this.checking = null;   // the connection whose liveness request is under way
      this.watchTimer = 0;
      this.waitingSince = 0;  // since when a message sent on this connection awaits its acknowledgement
      this.ackTimer = 0;
      window.addEventListener('online', () => this.wake());
      window.addEventListener('offline', () => this.giveUp());
      document.addEventListener('visibilitychange', () => {
        if (document.visibilityState === 'visible') this.wake();
      });
    }

    get isOpen() {
      return this.ws !== null && this.ws.readyState === WebSocket.OPEN;
    }

    get started() {
      return !this.stopped;
    }

    // Whether the liveness requests may run: someone has the chat open and can see it.
    get watched() {
      return document.visibilityState === 'visible' && (!this.handlers.watching || this.handlers.watching());
    }

    // The chat has been opened or shown: a pause ends, and an open connection is checked soon.
    wake() {
      if (this.stopped) return;
      if (this.timer) {
        clearTimeout(this.timer);
        this.timer = 0;
        this.connect();
      } else if (this.isOpen) {
        this.watch();
      }
    }

    connect() {
      this.stopped = false;
      if (this.ws || this.timer) return;
      let ws;
      try {
        ws = new WebSocket(this.url);
      } catch (e) {
        this.retryLater();
        return;
      }
      this.ws = ws;
      let openedAt = 0;
      // Attempts after a drop go on showing the drop until one succeeds.
      this.handlers.state(this.failures > 0 ? 'closed' : 'connecting');
      const opening = setTimeout(() => {
        if (this.ws === ws && !openedAt) this.abandon(ws, { code: 1006, reason: '' });
      }, OPEN_TIMEOUT_MS);
      ws.onopen = () => {
        clearTimeout(opening);
        openedAt = Date.now();
        this.lastAlive = openedAt;
        this.waitingSince = 0;
        this.handlers.state('open');
        this.handlers.opened();
        this.watch();
      };
      ws.onmessage = (event) => {
        this.lastAlive = Date.now();
        if (typeof event.data === 'string') this.handlers.message(event.data);
      };
      ws.onclose = (event) => {
        clearTimeout(opening);
        if (this.ws !== ws) return;
        if (openedAt && Date.now() - openedAt > 10000) this.failures = 0;
        this.abandon(ws, event);
      };
    }

    // The connection `ws` is over (closed, or given up as dead): say so and open another.
    abandon(ws, event) {
      if (this.ws !== ws) return;
      this.ws = null;
      ws.onopen = ws.onmessage = ws.onclose = null;
      try {
        ws.close();
      } catch (e) {
        /* already closed */
      }
      clearTimeout(this.watchTimer);
      this.watchTimer = 0;
      clearTimeout(this.ackTimer);
      this.ackTimer = 0;
      this.waitingSince = 0;
      if (this.stopped) return;
      this.handlers.state('closed');
      this.handlers.closed(event);
      this.retryLater();
    }

    giveUp() {
      if (this.ws) this.abandon(this.ws, { code: 1006, reason: '' });
    }

    // A message that the server acknowledges has just been sent on the open connection.
    awaitAck() {
      if (!this.isOpen || this.waitingSince) return;
      this.waitingSince = Date.now();
      this.armAckTimer(ACK_DEAD_MS);
    }

    // An acknowledgement arrived; `more` when messages sent later still await theirs.
    acked(more) {
      this.waitingSince = more && this.isOpen ? Date.now() : 0;
      if (!this.waitingSince) {
        clearTimeout(this.ackTimer);
        this.ackTimer = 0;
      }
    }

    armAckTimer(delay) {
      clearTimeout(this.ackTimer);
      const ws = this.ws;
      const armedAt = Date.now();
      this.ackTimer = setTimeout(() => {
        this.ackTimer = 0;
        if (this.ws !== ws || !this.waitingSince) return;
        // A timer that fired late shows a busy page, and bytes still leaving show a slow link:
        // neither shows a dead connection.
        const late = Date.now() - armedAt > delay + 1000;
        const waited = Date.now() - this.waitingSince;
        if (late || ws.bufferedAmount > 0) {
          this.waitingSince = Math.max(this.waitingSince, Date.now() - ACK_DEAD_MS + 2000);
          this.armAckTimer(2000);
        } else if (waited >= ACK_DEAD_MS) {
          this.abandon(ws, { code: 1006, reason: '' });
        } else {
          this.armAckTimer(ACK_DEAD_MS - waited);
        }
      }, delay);
    }

    // While the connection is open and watched, a quiet spell is ended by a liveness request.
    watch() {
      clearTimeout(this.watchTimer);
      this.watchTimer = 0;
      if (!this.isOpen || this.stopped) return;
      const quiet = Date.now() - this.lastAlive;
      if (!this.watched) {
        this.watchTimer = setTimeout(() => this.watch(), ALIVE_MS);
        return;
      }
      if (quiet >= ALIVE_MS) this.check();
      this.watchTimer = setTimeout(() => this.watch(), Math.max(500, ALIVE_MS - quiet));
    }

    async check() {
      if (!this.isOpen || this.checking === this.ws) return;
      const ws = this.ws;
      this.checking = ws;
      const since = Date.now();
      // A message that arrives meanwhile shows the connection alive as well as an answer does.
      const ok = (await serverAnswers()) || this.lastAlive >= since;
      if (this.checking === ws) this.checking = null;
      if (this.ws !== ws) return;
      if (ok) {
        this.lastAlive = Date.now();
        this.handlers.alive();
      } else {
        this.abandon(ws, { code: 1006, reason: '' });
      }
    }

    retryLater() {
      if (this.stopped || this.timer) return;
      const base = retryDelay(this.failures);
      this.failures += 1;
      const delay = Math.round(base * (0.8 + Math.random() * 0.2));
      this.timer = setTimeout(() => {
        this.timer = 0;
        this.connect();
      }, delay);
      // A request that gets through shows the way back before the pause ends.
      if (delay > 1500 && this.watched) {
        serverAnswers().then((ok) => { if (ok) this.wake(); });
      }
    }

    // Sends on the open connection; returns false when there is none (the caller keeps the
    // message for `opened`).
    send(message) {
      if (!this.isOpen) return false;
      this.ws.send(JSON.stringify(message));
      return true;
    }

    stop() {
      this.stopped = true;
      clearTimeout(this.timer);
      this.timer = 0;
      clearTimeout(this.ackTimer);
      this.ackTimer = 0;
      this.waitingSince = 0;
      if (this.ws) {
        const ws = this.ws;
        this.ws = null;
        ws.onopen = ws.onmessage = ws.onclose = null;
        clearTimeout(this.watchTimer);
        ws.close();
      }
    }
  }
  ChatSocket.RETRY_CAP_MS = RETRY_CAP_MS;

  // Acknowledgements gathered in one short tick: `flush()` runs once for everything that asked
  // for it within TICK_MS.
  const TICK_MS = 16;
  function ticker(flush) {
    let timer = 0;
    return function () {
      if (!timer) timer = setTimeout(function () { timer = 0; flush(); }, TICK_MS);
    };
  }

  // JSON kept across the tabs of this browser (localStorage); silently absent where refused.
  const sharedStore = {
    get: function (key) {
      try {
        const text = localStorage.getItem(key);
        return text ? JSON.parse(text) : null;
      } catch (e) {
        return null;
      }
    },
    set: function (key, value) {
      try {
        localStorage.setItem(key, JSON.stringify(value));
        return true;
      } catch (e) {
        return false;
      }
    },
    remove: function (key) {
      try {
        localStorage.removeItem(key);
      } catch (e) {
        /* nothing to do */
      }
    }
  };

  window.Store = {
    el: el,
    getJSON: getJSON,
    itemUrl: itemUrl,
    idFromPath: idFromPath,
    asText: asText,
    formatPrice: formatPrice,
    priceNode: priceNode,
    isNumber: isNumber,
    stockText: stockText,
    photosOf: photosOf,
    nameOf: nameOf,
    photo: photo,
    linkButton: linkButton,
    clip: clip,
    loadFooter: loadFooter,
    messageBox: messageBox,
    tabStore: tabStore,
    ChatSocket: ChatSocket,
    ticker: ticker,
    sharedStore: sharedStore,
    tooBig: tooBig,
    TOO_BIG_NOTE: TOO_BIG_NOTE,
    bubble: bubble,
    atBottom: atBottom,
    followNewLines: followNewLines,
    announce: announce
  };
})();
