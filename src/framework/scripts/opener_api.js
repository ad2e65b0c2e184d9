// The opener extension: an address, a path or an item's folder, handed to the desktop.
(function () {
  'use strict';
  const native = window.zorvNative;
  if (!native || typeof native.invoke !== 'function') return;
  native.opener = {
    openUrl: (url, openWith) => native.invoke('opener.open_url', { url: String(url), with: openWith }),
    openPath: (path, openWith) => native.invoke('opener.open_path', { path: String(path), with: openWith }),
    revealItemInDir: (path) => native.invoke('opener.reveal_item_in_dir', { path: String(path) }),
  };
})();
