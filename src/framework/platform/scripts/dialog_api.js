// The dialog extension: the file chooser, the save dialog and message boxes on zorvNative.
(function () {
  'use strict';
  const native = window.zorvNative;
  if (!native || typeof native.invoke !== 'function') return;
  // [method, operation, argument names], as in the page API; checked against the host's table.
  const list = /* operation lists */ {
    "dialog": [
      ["open", "open", ["options"]], ["save", "save", ["options"]], ["message", "message", ["message", "options"]],
      ["ask", "ask", ["message", "options"]], ["confirm", "confirm", ["message", "options"]]
    ]
  } /* end of operation lists */;
  native.dialog = {};
  for (const [method, operation, argumentNames] of list.dialog) {
    native.dialog[method] = (...values) => {
      const args = {};
      argumentNames.forEach((key, index) => {
        if (values[index] !== undefined) args[key] = values[index];
      });
      return native.invoke('dialog.' + operation, args);
    };
  }
})();
