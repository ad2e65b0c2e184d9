// The opener extension: an address, a path or an item's folder, handed to the desktop.
(function () {
  'use strict';
  const native = window.zorvNative;
  if (!native || typeof native.invoke !== 'function') return;
  // [method, operation, argument names], as in the page API; checked against the host's table.
  const list = /* operation lists */ {
    "opener": [
      ["openUrl", "open_url", ["url", "with"]], ["openPath", "open_path", ["path", "with"]],
      ["revealItemInDir", "reveal_item_in_dir", ["path"]]
    ]
  } /* end of operation lists */;
  native.opener = {};
  for (const [method, operation, argumentNames] of list.opener) {
    native.opener[method] = (...values) => {
      const args = {};
      argumentNames.forEach((key, index) => {
        if (values[index] !== undefined) args[key] = values[index];
      });
      return native.invoke('opener.' + operation, args);
    };
  }
})();
