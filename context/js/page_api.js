// The shell's page API: window.__TRELLIS__, with core.invoke through the page
// bridge and the read-only app module.
(function () {
  'use strict';
  var internals = window.__TRELLIS_INTERNALS__;
  if (!internals || window.__TRELLIS__) return;
  function invoke(cmd, args) {
    return internals.invoke(cmd, args);
  }
  var api = {
    core: { invoke: invoke },
    app: {
      getName: function () { return invoke('plugin:app|name'); },
      getVersion: function () { return invoke('plugin:app|version'); },
      getIdentifier: function () { return invoke('plugin:app|identifier'); },
      getShellVersion: function () { return invoke('plugin:app|trellis_version'); },
      getBundleType: function () { return invoke('plugin:app|bundle_type'); },
    },
  };
  Object.defineProperty(window, '__TRELLIS__', {
    value: api,
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
