// The page bridge as the pages see it: the script injected at document start into every page,
// before the page's own scripts. It defines `window.quorla` (docs/bridge.md) over one WebKit
// message handler; the native side answers every call with {"ok", "value"} or {"ok", "error"}.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "desktop/bridge.h"

namespace quorla {

namespace {

// Builds the script that gives a page its `window.quorla`, with the window's label written in as a
// literal. Inside it, `invoke`, `emit`, the window operations and drag-region presses all go
// through `call`, which posts one JSON string and turns the JSON answer into a resolved or
// rejected promise. Events travel the other way: `__quorlaDeliver` runs the handlers that `listen`
// stored, over a copy of the list, so a handler may unsubscribe during delivery without making
// another be skipped. A second run in the same page, or a page without the message channel,
// defines nothing.
constexpr const char* kBridgeScript = R"js((() => {
  'use strict';
  if (window.quorla) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.quorla;
  if (!channel) return;
  // Kept now, so a page that later replaces window.webkit cannot cut itself off.
  const post = channel.postMessage.bind(channel);
  const label = __LABEL__;

  const asText = (e) => (typeof e === 'string' ? e : (e && e.message) || String(e));

  function call(kind, name, args) {
    let message;
    try {
      message = JSON.stringify({ kind, name, args: args === undefined ? null : args });
    } catch (e) {
      return Promise.reject(asText(e));
    }
    return post(message).then(
      (answer) => {
        const reply = JSON.parse(answer);
        if (reply.ok) return reply.value === undefined ? null : reply.value;
        throw reply.error;
      },
      (e) => { throw asText(e); });
  }

  const listeners = new Map();  // event -> array of {handler}

  function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('quorla.listen needs a function');
    const entry = { handler };
    const list = listeners.get(event) || [];
    list.push(entry);
    listeners.set(event, list);
    return () => {
      const now = listeners.get(event);
      if (!now) return;
      const at = now.indexOf(entry);
      if (at >= 0) now.splice(at, 1);
    };
  }

  function deliver(event, payload) {
    const list = listeners.get(event);
    if (!list) return;
    for (const { handler } of list.slice()) {
      try {
        handler(payload);
      } catch (e) {
        // One failing listener must not keep the event from the others.
        setTimeout(() => { throw e; });
      }
    }
  }

  const windowOp = (op) => () => call('window', op, null);
  const bridge = Object.freeze({
    label,
    invoke: (command, args = {}) => call('invoke', String(command), args),
    listen,
    emit: (event, payload = null) => call('emit', String(event), payload),
    window: Object.freeze({
      close: windowOp('close'),
      minimize: windowOp('minimize'),
      startDragging: windowOp('startDragging'),
      toggleMaximize: windowOp('toggleMaximize'),
    }),
  });
  Object.defineProperty(window, 'quorla', { value: bridge, enumerable: true });
  Object.defineProperty(window, '__quorlaDeliver', { value: deliver });

  // Drag regions: a press on the element itself (not on a child without the attribute) moves the
  // window; a double press toggles maximize.
  document.addEventListener('mousedown', (e) => {
    const target = e.target;
    if (e.button !== 0 || !target || !target.hasAttribute || !target.hasAttribute('data-drag-region')) return;
    e.preventDefault();
    const op = e.detail === 2 ? 'internalToggleMaximize' : 'startDragging';
    call('window', op, null).catch(() => {});
  }, true);
})();
)js";

}  // namespace

// Each call works on its own copy of the template, so windows with different labels don't affect
// each other.
std::string bridge_script(const std::string& label) {
  std::string script = kBridgeScript;
  static const std::string kSlot = "__LABEL__";
  // The slot stands unquoted in the template because the JSON text brings its own quotes: the
  // label main gives `const label = "main";`, and a quote or backslash within a label arrives
  // escaped instead of ending the literal. Parentheses around the label matter, since
  // `json{label}` would make a one-element array. The slot must stay in the template: without it
  // `find` gives npos and `replace` throws `std::out_of_range`.
  script.replace(script.find(kSlot), kSlot.size(), json_text(json(label)));
  return script;
}

}  // namespace quorla
