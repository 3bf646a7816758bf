// The updater component's page API.
(function () {
  'use strict';
  var api = window.__TRELLIS__;
  if (!api) return;
  var invoke = api.core.invoke;
  function Update(meta) {
    this.rid = meta.rid;
    this.currentVersion = meta.currentVersion;
    this.version = meta.version;
    this.date = meta.date;
    this.body = meta.body;
    this.rawJson = meta.rawJson;
  }
  Update.prototype.download = function () { return invoke('plugin:updater|download', { rid: this.rid }); };
  Update.prototype.install = function () { return invoke('plugin:updater|install', { rid: this.rid }); };
  Update.prototype.downloadAndInstall = function () {
    return invoke('plugin:updater|download_and_install', { rid: this.rid });
  };
  Update.prototype.close = function () { return invoke('plugin:resources|close', { rid: this.rid }); };
  api.updater = {
    check: function (options) {
      return invoke('plugin:updater|check', options || {}).then(function (meta) {
        return meta ? new Update(meta) : null;
      });
    },
  };
})();
