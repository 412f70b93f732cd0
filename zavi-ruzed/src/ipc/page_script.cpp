/*
 * Produces the JavaScript bridge through which a page talks to the core, by filling a key and a
 * sender into a fixed text. In that script, invoke stores a promise under an id before it sends,
 * and __deliver settles it by the same id. Channel messages wait by index, so ones that arrive out
 * of order still reach onmessage in order, and the channel is dropped once its end count is
 * reached. listen registers its handler before asking the core, so an event that comes ahead of
 * the answer still finds it. Calls, channels and listeners draw their ids from one counter.
 */
#include "ipc/page_script.h"

namespace dravik_zozo_derez::ipc {
namespace {

// Calls go out as one text: a header line {"key","cmd","id"} and, after a line
// break, the argument object as JSON. Answers, events and channel messages come
// back through __deliver as JSON texts tagged by "kind".
constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  if (window.__DRAVIK_IPC__) return;
  var KEY = __KEY__;
  var send = __SEND__;
  // Every load starts its ids at its own random place: an answer the core sends
  // for a call of an earlier load of the same window (a reload while a command
  // ran) then matches no call of this load instead of settling another one.
  var nextId = (function () {
    var words = new Uint32Array(2);
    if (window.crypto && window.crypto.getRandomValues) window.crypto.getRandomValues(words);
    else { words[0] = Math.random() * 4294967296; words[1] = Math.random() * 4294967296; }
    // Below 2^52, so that a long-lived page still counts in exact integers.
    return (words[0] & 0xfffff) * 4294967296 + words[1] + 1;
  })();
  var pending = new Map();
  var channels = new Map();
  var listeners = new Map();

  function call(cmd, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      var body;
      try {
        body = JSON.stringify(args === undefined ? {} : args);
      } catch (e) {
        reject(String(e));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        send(JSON.stringify({ key: KEY, cmd: String(cmd), id: id }) + '\n' + (body === undefined ? 'null' : body));
      } catch (e) {
        pending.delete(id);
        reject(String(e));
      }
    });
  }

  function Channel() {
    this.id = nextId++;
    this.onmessage = function () {};
    this._next = 0;
    this._held = new Map();
    this._end = null;
    channels.set(this.id, this);
  }
  Channel.prototype.toJSON = function () { return '__CHANNEL__:' + this.id; };
  Channel.prototype._drain = function () {
    while (this._held.has(this._next)) {
      var m = this._held.get(this._next);
      this._held.delete(this._next);
      this._next++;
      try { this.onmessage(m); } catch (e) { setTimeout(function () { throw e; }); }
    }
    if (this._end !== null && this._next >= this._end) channels.delete(this.id);
  };

  function listen(event, handler) {
    var id = nextId++;
    listeners.set(id, { event: String(event), handler: handler });
    return call('plugin:event|listen', { event: String(event), handler: id }).then(function () {
      return function () {
        listeners.delete(id);
        return call('plugin:event|unlisten', { event: String(event), handler: id }).catch(function () {});
      };
    }, function (e) {
      listeners.delete(id);
      throw e;
    });
  }

  function deliver(text) {
    var m = JSON.parse(text);
    if (m.kind === 'response') {
      var p = pending.get(m.id);
      if (!p) return;
      pending.delete(m.id);
      if (m.ok) p.resolve(m.value); else p.reject(m.value);
    } else if (m.kind === 'event') {
      listeners.forEach(function (l, id) {
        if (l.event !== m.event) return;
        try { l.handler({ event: m.event, id: id, payload: m.payload }); } catch (e) { setTimeout(function () { throw e; }); }
      });
    } else if (m.kind === 'channel') {
      var c = channels.get(m.id);
      if (!c) return;
      if (typeof m.end === 'number') c._end = m.end; else c._held.set(m.index, m.message);
      c._drain();
    }
  }

  Object.defineProperty(window, '__DRAVIK_IPC__', {
    value: Object.freeze({ invoke: call, Channel: Channel, listen: listen, __deliver: deliver }),
    writable: false,
    configurable: false,
    enumerable: false
  });
})();
)JS";

// Makes a single-quoted JavaScript literal by putting a backslash before each quote and backslash:
// a'b becomes 'a\'b', and empty input becomes ''. Line breaks pass through unchanged and such a
// literal can't span lines, so the input must hold none. Z85 text has no quote, backslash or line
// break.
std::string js_string(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// Changes the first match only and leaves the text alone when there is none, so each placeholder
// has to stand in kScript ahead of any other use of the same word.
void replace(std::string& s, std::string_view what, std::string_view with) {
  auto pos = s.find(what);
  if (pos != std::string::npos) s.replace(pos, what.size(), with);
}

}  // namespace

std::string page_script(std::string_view key, std::string_view send_js) {
  std::string s(kScript);
  // Z85 has no underscore, so the inserted key can't contain __SEND__ and draw the next
  // replacement to itself.
  replace(s, "__KEY__", js_string(key));
  // Goes in as bare code, not as a quoted text, because the script calls the value of this
  // expression as a function.
  replace(s, "__SEND__", send_js);
  return s;
}

}  // namespace dravik_zozo_derez::ipc
