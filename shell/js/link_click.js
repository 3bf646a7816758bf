// The URL opener's link-click script: a click that would open a link in a new
// window becomes a request to the opener instead. OPENER_PROTOCOLS is put in
// by the shell from the opener's one list of schemes.
window.addEventListener('click', function (event) {
  if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
  var anchor = event.composedPath().find(function (node) {
    return typeof node.nodeName === 'string' && node.nodeName.toUpperCase() === 'A';
  });
  if (!anchor) return;
  var target = anchor.hasAttribute('target') ? anchor.target : '';
  if (!anchor.hasAttribute('target')) {
    var base = anchor.ownerDocument.querySelector('base[target]');
    if (base) target = base.target;
  }
  if (!anchor.href || !(target === '_blank' || event.ctrlKey || event.shiftKey)) return;
  var url = new URL(anchor.href);
  if (OPENER_PROTOCOLS.indexOf(url.protocol) < 0) return;
  event.preventDefault();
  window.__TRELLIS__.core.invoke('plugin:opener|open_url', { url: url });
});
