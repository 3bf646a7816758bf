// Page bridge: carries page commands to the shell and their answers back.
// Runs in the page's own world before any of the page's scripts. It hands each
// request to the shell's relay (a script in a world of its own) as a DOM event
// with a string detail; the relay adds the page's origin and answers the same way.
(function () {
  'use strict';
  if (window.__TRELLIS_INTERNALS__) return;
  var key = '__TRELLIS_BRIDGE_KEY__';
  var os = '__TRELLIS_OS__';
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var listen = EventTarget.prototype.addEventListener;
  var Custom = CustomEvent;
  var PromiseCtor = Promise;
  var ErrorCtor = Error;
  var pending = new Map();
  var nextId = 1;

  listen.call(window, 'trellis:reply', function (event) {
    if (typeof event.detail !== 'string') return;
    var reply;
    try { reply = parse(event.detail); } catch (e) { return; }
    var call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok) call.resolve(reply.value);
    else call.reject(reply.error);
  });

  function invoke(cmd, args) {
    return new PromiseCtor(function (resolve, reject) {
      var id = nextId++;
      var body;
      try {
        body = stringify({ id: id, cmd: String(cmd), args: args === undefined ? {} : args, key: key });
      } catch (e) {
        reject(new ErrorCtor('arguments cannot be sent: ' + e));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      dispatch.call(window, new Custom('trellis:ipc', { detail: body }));
    });
  }

  Object.defineProperty(window, '__TRELLIS_INTERNALS__', {
    value: Object.freeze({ invoke: invoke, os: os }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
