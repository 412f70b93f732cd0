// The page-wide token state: card status, signing certificates, the chosen one, and the watch for card changes.
import { createStore } from '../stores/store.js';
import { invokeCommand } from '../bridge/ipc.js';
import { failureTextConverted } from '../bridge/failure.js';
import { unusableCardMessage, unusableCardReasons } from './tokenTexts.js';

export const WATCH_EVERY_MS = 4000;
export const WATCH_KEY_WAIT_MS = 1500;
export const ABSENT_RECHECK_MS = 60000;
export const TOKEN_ERROR_FALLBACK = 'Karta erişilemedi. Cihazı kontrol edip yenileyin.';

export const initialToken = () => ({ phase: 'idle', status: null, certs: [], selectedThumbprint: null, selectionExplicit: false, error: null });
export const token = createStore(initialToken());

const watch = { lastSeen: null, pending: null, forced: 0, lastCheck: 0, running: false, reloading: false, timer: null, subs: new Map() };

const now = () => Date.now();

// The watch key raced against 1500 ms; a late, failing or malformed answer counts as none.
export async function readWatchKey(wait = WATCH_KEY_WAIT_MS) {
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve(null), wait);
  });
  try {
    const v = await Promise.race([invokeCommand('token_watch_key').catch(() => null), late]);
    if (v && v.kind === 'key' && typeof v.key === 'string') return { kind: 'key', key: v.key, any_card: v.any_card === true };
    if (v && v.kind === 'probe' && typeof v.every_ms === 'number') return { kind: 'probe', every_ms: v.every_ms };
    return null;
  } finally {
    clearTimeout(timer);
  }
}

// One certificate listed is chosen automatically; otherwise an explicit earlier choice stays when still listed.
export function nextSelection(prev, certs) {
  if (certs.length === 1) return { selectedThumbprint: certs[0].thumbprint, selectionExplicit: false };
  if (prev.selectionExplicit && certs.some((c) => c.thumbprint === prev.selectedThumbprint))
    return { selectedThumbprint: prev.selectedThumbprint, selectionExplicit: true };
  return { selectedThumbprint: null, selectionExplicit: false };
}

export async function reloadToken({ quiet = false } = {}) {
  watch.reloading = true;
  if (!quiet) token.set((s) => ({ ...s, phase: 'loading', error: null }));
  let status = token.get().status;
  try {
    const key = await readWatchKey();
    watch.lastCheck = now();
    status = await invokeCommand('token_status');
    if (!status || !status.token_present) {
      if (key && key.kind === 'key') watch.lastSeen = key.key;
      token.set((s) => ({ ...s, phase: 'ready', status, certs: [], selectedThumbprint: null, selectionExplicit: false, error: null }));
      return;
    }
    const list = await invokeCommand('list_certificates');
    const certs = Array.isArray(list) ? list : [];
    if (key && key.kind === 'key') watch.lastSeen = key.key;
    token.set((s) => ({ ...s, phase: 'ready', status, certs, ...nextSelection(s, certs), error: null }));
  } catch (e) {
    token.set((s) => ({ ...s, phase: 'error', status, certs: [], selectedThumbprint: null, selectionExplicit: false, error: failureTextConverted(e, TOKEN_ERROR_FALLBACK) }));
  } finally {
    watch.reloading = false;
  }
}

// The trusted roots changed (Ayarlar ▸ Doğrulama): the card's certificates are listed again, since the core
// judges each one's legal note against the roots of that moment. Nothing to do while no card is present.
export function trustRootsChanged() {
  if (!token.get().status?.token_present) return Promise.resolve();
  return reloadToken({ quiet: true });
}

export function chooseCertificate(thumbprint) {
  token.set((s) => ({ ...s, selectedThumbprint: thumbprint ?? null, selectionExplicit: thumbprint != null }));
}

export const selectedCert = (s = token.get()) => s.certs.find((c) => c.thumbprint === s.selectedThumbprint) ?? null;
export const unusableMessage = (s = token.get()) => unusableCardMessage(s.status, s.certs);
export const unusableReasons = (s = token.get()) => (unusableMessage(s) ? unusableCardReasons(s.status) : []);

// Whether a tick re-reads the status (the decision of one watch tick).
export function shouldRecheck(key, w, cardKnownPresent, t) {
  if (!key) return true;
  if (key.kind === 'probe') return t - w.lastCheck >= key.every_ms;
  if (key.key !== w.lastSeen) {
    if (key.key !== w.pending) {
      w.pending = key.key;
      w.forced = 2;
    }
    return true;
  }
  if (w.forced > 0) {
    w.forced -= 1;
    return true;
  }
  return cardKnownPresent && !key.any_card && t - w.lastCheck >= ABSENT_RECHECK_MS;
}

export async function watchTick() {
  if (watch.running || watch.reloading) return;
  if (typeof document !== 'undefined' && document.hidden) return;
  for (const paused of watch.subs.values()) if (paused()) return;
  watch.running = true;
  try {
    const key = await readWatchKey();
    const before = token.get();
    if (!shouldRecheck(key, watch, !!before.status?.token_present, now())) return;
    watch.lastCheck = now();
    const status = await invokeCommand('token_status');
    const s = token.get();
    if (!!status?.token_present !== !!s.status?.token_present || (status?.cert_count ?? 0) !== (s.status?.cert_count ?? 0)) {
      watch.running = false;
      await reloadToken({ quiet: true });
    }
    if (key && key.kind === 'key') watch.lastSeen = watch.pending ?? key.key;
  } catch {
    /* a failed tick ends silently */
  } finally {
    watch.running = false;
  }
}

let subId = 0;
export function subscribeWatch(paused = () => false) {
  const id = ++subId;
  watch.subs.set(id, paused);
  if (!watch.timer) watch.timer = setInterval(watchTick, WATCH_EVERY_MS);
  return () => {
    watch.subs.delete(id);
    if (watch.subs.size === 0 && watch.timer) {
      clearInterval(watch.timer);
      watch.timer = null;
    }
  };
}

export function resetToken() {
  token.set(initialToken());
  Object.assign(watch, { lastSeen: null, pending: null, forced: 0, lastCheck: 0, running: false, reloading: false });
}
