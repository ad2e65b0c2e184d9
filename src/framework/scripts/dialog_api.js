// The dialog extension: the file chooser, the save dialog and message boxes on zorvNative.
(function () {
  'use strict';
  const native = window.zorvNative;
  if (!native || typeof native.invoke !== 'function') return;
  const text = (value) => (value === undefined ? '' : String(value));
  native.dialog = {
    open: (options) => native.invoke('dialog.open', { options: options || {} }),
    save: (options) => native.invoke('dialog.save', { options: options || {} }),
    message: (message, options) => native.invoke('dialog.message', { message: text(message), options: options || {} }),
    ask: (message, options) => native.invoke('dialog.ask', { message: text(message), options: options || {} }),
    confirm: (message, options) => native.invoke('dialog.confirm', { message: text(message), options: options || {} }),
  };
})();
