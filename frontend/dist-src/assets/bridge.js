// Page side of the core's commands, progress channels and events, over the
// bridge that the shell puts into every page it starts.

const ipc = () => window.__DRAVIK_IPC__;

export function invokeCommand(name, args = {}) {
  const bridge = ipc();
  if (!bridge) return Promise.reject('Uygulama köprüsü bulunamadı.');
  return bridge.invoke(name, args);
}

export class ProgressChannel {
  constructor() {
    const bridge = ipc();
    this._inner = bridge ? new bridge.Channel() : null;
  }
  set onmessage(handler) {
    if (this._inner) this._inner.onmessage = handler;
  }
  toJSON() {
    return this._inner ? this._inner.toJSON() : null;
  }
}

export function listenEvent(name, handler) {
  const bridge = ipc();
  if (!bridge) return Promise.reject('Uygulama köprüsü bulunamadı.');
  return bridge.listen(name, handler);
}

const LIMIT = 8000;
const cut = (text) => (typeof text === 'string' && text.length > LIMIT ? text.slice(0, LIMIT) + '...' : text);

function describe(value) {
  if (value instanceof Error) return { message: cut(`${value.name}: ${value.message}`), stack: cut(value.stack) };
  if (typeof value === 'string') return { message: cut(value) };
  let text;
  try {
    text = JSON.stringify(value);
  } catch {
    text = undefined;
  }
  return { message: cut(text || String(value)) };
}

export function reportClientError(report) {
  invokeCommand('log_client_error', {
    message: report.message,
    stack: report.stack ?? null,
    url: report.url ?? null,
    line: report.line ?? null,
    col: report.col ?? null,
  }).catch(() => {});
}

// Script errors of the main page go to the core's log; the window is shown so
// that a page that broke before it reported ready does not stay invisible.
export function installErrorReporting() {
  window.addEventListener('error', (event) => {
    const d = event.error ? describe(event.error) : { message: event.message || 'bilinmeyen hata' };
    const finite = (n) => (Number.isFinite(n) && n > 0 ? n : null);
    reportClientError({ ...d, url: event.filename || null, line: finite(event.lineno), col: finite(event.colno) });
    invokeCommand('force_show').catch(() => {});
  });
  window.addEventListener('unhandledrejection', (event) => {
    const d = describe(event.reason);
    reportClientError({ ...d, message: 'unhandledrejection: ' + d.message });
    invokeCommand('force_show').catch(() => {});
  });
}
