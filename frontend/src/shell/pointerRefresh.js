// The program's window shows a title as a tooltip, and reads the element under the pointer again only when the
// pointer moves: a dialog that closes under a resting pointer, or a button whose title goes away or changes,
// would leave the old tooltip (or an empty box) on screen. A change that can do so asks the window, once per
// frame, to read the pointer again; elsewhere (a browser) nothing is asked.
const TITLED = '[title]';
const DIALOG = '[role="dialog"], [role="alertdialog"]';

const holds = (node, selector) => node instanceof Element && (node.matches(selector) || node.querySelector(selector) !== null);

// Whether a batch of changes can change the tooltip under a resting pointer: a title set, changed or removed; an
// element with a title taken away; a dialog put over the page or taken from it.
export function changesTooltip(records) {
  for (const r of records) {
    if (r.type === 'attributes' && r.attributeName === 'title') return true;
    if (r.type !== 'childList') continue;
    for (const n of r.removedNodes) if (holds(n, TITLED) || holds(n, DIALOG)) return true;
    for (const n of r.addedNodes) if (holds(n, DIALOG)) return true;
  }
  return false;
}

export function watchTooltips(root = document.body, send = window.webkit?.messageHandlers?.dravikPointer) {
  if (!root || !send || typeof MutationObserver === 'undefined') return () => {};
  let queued = false;
  const observer = new MutationObserver((records) => {
    if (queued || !changesTooltip(records)) return;
    queued = true;
    requestAnimationFrame(() => {
      queued = false;
      send.postMessage('');
    });
  });
  observer.observe(root, { subtree: true, childList: true, attributes: true, attributeFilter: ['title'] });
  return () => observer.disconnect();
}
