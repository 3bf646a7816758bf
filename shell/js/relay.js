// The shell's relay, in a script world of its own: page scripts cannot see the
// message handler, and the origin it reports is read here, where the page
// cannot tamper with it.
(function () {
  'use strict';
  if (window.top !== window) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.trellis;
  if (!handler) return;
  window.addEventListener('trellis:ipc', function (event) {
    if (typeof event.detail !== 'string') return;
    var message = JSON.stringify({ origin: location.origin, body: event.detail });
    handler.postMessage(message).then(function (answer) {
      if (typeof answer !== 'string') return;  // a dropped call is never answered
      window.dispatchEvent(new CustomEvent('trellis:reply', { detail: answer }));
    }, function () {});
  });
})();
