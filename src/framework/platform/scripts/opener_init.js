// The desktop opener's start-up script. In the bubbling phase on the window, so the page's own
// handlers run first and can prevent the default; web, mail and phone links that ask for a new
// target (or are clicked with Ctrl or Shift) go to the desktop instead of the web view.
(function () {
  'use strict';
  const native = window.zorvNative;
  if (!native || !native.opener) return;
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find(
      (node) => node && typeof node.nodeName === 'string' && node.nodeName.toUpperCase() === 'A');
    if (!link || typeof link.getAttribute !== 'function') return;
    const href = link.getAttribute('href');
    if (href === null) return;
    if (link.getAttribute('target') !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(href, document.baseURI);
    } catch (error) {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    native.opener.openUrl(url.href).catch(() => {});
  });
})();
