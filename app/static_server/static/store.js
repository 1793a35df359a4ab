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
      const text = input.value;
      input.value = '';
      input.style.height = '';
      send(text);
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

  // A WebSocket to `path` on this host that opens again after a drop, with growing pauses.
  // handlers: opened({afterOutage}), message(text), closed(event) and state('connecting'|'open'|'closed').
  class ChatSocket {
    constructor(path, handlers) {
      this.url = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + path;
      this.handlers = handlers;
      this.ws = null;
      this.timer = 0;
      this.failures = 0;      // drops in a row without a connection that lasted
      this.outage = false;    // an attempt failed to connect at all since the last open
      this.stopped = true;
      const wake = () => {
        if (this.timer) {
          clearTimeout(this.timer);
          this.timer = 0;
          this.connect();
        }
      };
      window.addEventListener('online', wake);
      document.addEventListener('visibilitychange', function () {
        if (!document.hidden) wake();
      });
    }

    get isOpen() {
      return this.ws !== null && this.ws.readyState === WebSocket.OPEN;
    }

    get started() {
      return !this.stopped;
    }

    connect() {
      this.stopped = false;
      if (this.ws || this.timer) return;
      let ws;
      try {
        ws = new WebSocket(this.url);
      } catch (e) {
        this.outage = true;
        this.retryLater();
        return;
      }
      this.ws = ws;
      let openedAt = 0;
      this.handlers.state('connecting');
      ws.onopen = () => {
        openedAt = Date.now();
        const afterOutage = this.outage;
        this.outage = false;
        this.handlers.state('open');
        this.handlers.opened({ afterOutage: afterOutage });
      };
      ws.onmessage = (event) => {
        if (typeof event.data === 'string') this.handlers.message(event.data);
      };
      ws.onclose = (event) => {
        if (this.ws !== ws) return;
        this.ws = null;
        if (this.stopped) return;
        if (!openedAt) this.outage = true;
        if (openedAt && Date.now() - openedAt > 10000) this.failures = 0;
        this.handlers.state('closed');
        this.handlers.closed(event);
        this.retryLater();
      };
    }

    retryLater() {
      if (this.stopped || this.timer) return;
      const base = this.failures === 0 ? 300 : Math.min(15000, 1000 * Math.pow(2, this.failures - 1));
      this.failures += 1;
      const delay = Math.round(base * (0.8 + Math.random() * 0.4));
      this.timer = setTimeout(() => {
        this.timer = 0;
        this.connect();
      }, delay);
    }

    send(message) {
      if (!this.isOpen) return false;
      this.ws.send(JSON.stringify(message));
      return true;
    }

    stop() {
      this.stopped = true;
      clearTimeout(this.timer);
      this.timer = 0;
      if (this.ws) {
        const ws = this.ws;
        this.ws = null;
        ws.close();
      }
    }
  }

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
    ChatSocket: ChatSocket
  };
})();
