// Calls, progress channels and events over the bridge that the shell puts into every page it starts.

const ipc = () => (typeof window !== 'undefined' ? window.__DRAVIK_IPC__ : undefined);
const NO_BRIDGE = 'Uygulama köprüsü bulunamadı.';

export function invokeCommand(name, args = {}) {
  const bridge = ipc();
  if (!bridge) return Promise.reject(NO_BRIDGE);
  try {
    return Promise.resolve(bridge.invoke(name, args));
  } catch (e) {
    return Promise.reject(e);
  }
}

// Messages reach the handler in index order; the core's end marker unregisters the channel
// once every message before it has been delivered (the ordering lives in the shell's script).
export class ProgressChannel {
  constructor() {
    const bridge = ipc();
    this._inner = bridge ? new bridge.Channel() : null;
    this._handler = null;
  }
  set onmessage(handler) {
    this._handler = handler;
    if (this._inner) this._inner.onmessage = handler;
  }
  get onmessage() {
    return this._handler;
  }
  get id() {
    return this._inner ? this._inner.id : null;
  }
  toJSON() {
    return this._inner ? this._inner.toJSON() : null;
  }
}

export function listenEvent(name, handler) {
  const bridge = ipc();
  if (!bridge) return Promise.reject(NO_BRIDGE);
  return bridge.listen(name, handler);
}
