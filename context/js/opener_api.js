// The URL opener's page API.
(function () {
  'use strict';
  var api = window.__TRELLIS__;
  if (!api) return;
  var invoke = api.core.invoke;
  api.opener = {
    openUrl: function (url, openWith) { return invoke('plugin:opener|open_url', { url: String(url), with: openWith }); },
    openPath: function (path, openWith) { return invoke('plugin:opener|open_path', { path: String(path), with: openWith }); },
    revealItemInDir: function (path) { return invoke('plugin:opener|reveal_item_in_dir', { paths: [].concat(path) }); },
  };
})();
