// The stub page bridge: the same `window.quorla` API as the real one (docs/bridge.md), injected before any
// script of the page. It records every call, answers commands from a per-test table and lets the test send
// events. Runs inside the page, so it must not use anything from its module.
'use strict';

/* eslint-disable no-var */
function installStubBridge(config) {
  var cfg = config || {};
  var label = typeof cfg.label === 'string' ? cfg.label : 'menu';
  var answers = Object.assign(Object.create(null), cfg.answers || {});
  var calls = [];
  var emitted = [];
  var ops = [];
  var listens = [];
  // One counter over calls and subscriptions, so a test can tell which came first.
  var seq = 0;
  var listeners = Object.create(null);
  var copy = function (v) {
    return v === undefined ? null : JSON.parse(JSON.stringify(v));
  };
  var isSpecial = function (a) {
    return a !== null && typeof a === 'object' && !Array.isArray(a) &&
      ('$value' in a || '$reject' in a || '$delay' in a || '$pending' in a);
  };

  // An answer is a JSON value (resolved), or {$value, $reject, $delay, $pending} for the other cases.
  function settle(name, fallback) {
    var has = Object.prototype.hasOwnProperty.call(answers, name);
    var a = has ? answers[name] : fallback;
    if (!isSpecial(a)) return Promise.resolve(copy(a));
    if (a.$pending) return new Promise(function () {});
    return new Promise(function (resolve, reject) {
      var finish = function () {
        if ('$reject' in a) reject(String(a.$reject));
        else resolve(copy(a.$value));
      };
      if (a.$delay > 0) setTimeout(finish, a.$delay);
      else finish();
    });
  }

  function refusal(name) {
    return { $reject: 'command ' + name + ' not allowed for window ' + label };
  }

  function windowOp(name) {
    return function () {
      ops.push({ op: name, at: performance.now() });
      return settle('window.' + name, null);
    };
  }

  window.quorla = Object.freeze({
    label: label,
    invoke: function (command, args) {
      var name = String(command);
      calls.push({ command: name, args: copy(args === undefined ? {} : args), at: performance.now(), seq: ++seq });
      // "tool_query:probe" answers the queries of that op before the command's own answer does.
      // "tool_query:info@1" answers that op for input 1 only, before the op's own answer.
      var op = args && typeof args.op === 'string' ? name + ':' + args.op : null;
      var index = op && args.args && typeof args.args.index === 'number' ? op + '@' + args.args.index : null;
      if (index && Object.prototype.hasOwnProperty.call(answers, index)) return settle(index, null);
      if (op && Object.prototype.hasOwnProperty.call(answers, op)) return settle(op, null);
      return settle(name, cfg.unknown === 'reject' ? refusal(name) : null);
    },
    listen: function (event, handler) {
      var name = String(event);
      if (typeof handler !== 'function') throw new TypeError('listen needs a handler');
      var entry = { handler: handler };
      (listeners[name] = listeners[name] || []).push(entry);
      listens.push({ event: name, seq: ++seq });
      return function () {
        var list = listeners[name] || [];
        var i = list.indexOf(entry);
        if (i >= 0) list.splice(i, 1);
      };
    },
    emit: function (event, payload) {
      emitted.push({ event: String(event), payload: copy(payload === undefined ? null : payload), at: performance.now() });
      return settle('emit:' + String(event), null);
    },
    window: Object.freeze({
      close: windowOp('close'),
      minimize: windowOp('minimize'),
      startDragging: windowOp('startDragging'),
      toggleMaximize: windowOp('toggleMaximize'),
    }),
  });

  // The test's side, reached through page.evaluate.
  Object.defineProperty(window, '__rig', {
    value: Object.freeze({
      calls: calls,
      emitted: emitted,
      listens: listens,
      ops: ops,
      answers: answers,
      // Delivers an event the way the native side does: every handler, in registration order. A handler's
      // exception is reported on the page (like an event callback) and does not stop the others.
      deliver: function (event, payload) {
        var list = (listeners[String(event)] || []).slice();
        list.forEach(function (entry) {
          try {
            entry.handler(copy(payload === undefined ? null : payload));
          } catch (err) {
            setTimeout(function () { throw err; });
          }
        });
        return list.length;
      },
      listenerCount: function (event) {
        return (listeners[String(event)] || []).length;
      },
    }),
  });
}

module.exports = { installStubBridge };
