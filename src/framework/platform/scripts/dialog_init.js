// The native dialog facility's start-up script: the page's alert and confirm become requests for
// native dialogs. alert returns at once; confirm must be awaited.
(function () {
  'use strict';
  const native = window.zorvNative;
  if (!native || !native.dialog) return;
  const text = (value) => (value === undefined ? '' : String(value));
  window.alert = function alert(message) {
    native.dialog.message(text(message)).catch(() => {});
  };
  window.confirm = async function confirm(message) {
    return Boolean(await native.dialog.ask(text(message)));
  };
})();
