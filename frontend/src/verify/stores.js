// The page-wide verification stores: the online revocation setting and the verified document that the side
// panel, the detail dialog and the viewer's signature areas read.
import { createStore } from '../stores/store.js';
import { invokeCommand } from '../bridge/ipc.js';

export const NOT_EXAMINED = 'Belge incelenemedi.';

// value: true, false or null (not yet known).
export function createOnlineSetting(invoke = invokeCommand) {
  const store = createStore(null);
  const put = (v) => {
    if (store.get() !== v) store.set(v);
  };
  return {
    store,
    get: () => store.get(),
    subscribe: store.subscribe,
    async refresh() {
      try {
        const v = await invoke('verify_online_setting_get');
        if (typeof v === 'boolean') put(v);
      } catch {
        /* the value stays as it was */
      }
    },
    async set(v) {
      await invoke('verify_online_setting_set', { enabled: v });
      put(v);
    },
    async acknowledge(v) {
      await invoke('verify_online_acknowledge', { query: v });
      put(v);
    },
  };
}

export const initialVerifiedDoc = () => ({ path: null, fileName: null, status: 'idle', report: null, sha256: null, error: null, detail: null });

export function createVerifiedDoc(invoke = invokeCommand) {
  const store = createStore(initialVerifiedDoc());
  const mine = (path) => store.get().path === path;
  // The verification verifyPath is running ({ path, done }), so that a second reader of the same document
  // waits for its answer instead of verifying the file again.
  let running = null;
  const api = {
    store,
    get: () => store.get(),
    subscribe: store.subscribe,
    start(path) {
      store.set({ ...initialVerifiedDoc(), path, fileName: path == null ? null : String(path).split(/[\\/]/).pop(), status: 'loading' });
    },
    ready(path, report, sha256) {
      if (!mine(path)) return;
      store.set((s) => ({ ...s, status: 'ready', report, sha256: sha256 ?? null, error: null }));
    },
    fail(path, message) {
      if (!mine(path)) return;
      store.set((s) => ({ ...s, status: 'error', report: null, sha256: null, error: message }));
    },
    showDetail(target) {
      if (store.get().detail !== target) store.set((s) => ({ ...s, detail: target }));
    },
    hideDetail() {
      if (store.get().detail !== null) store.set((s) => ({ ...s, detail: null }));
    },
    reset() {
      store.set(initialVerifiedDoc());
    },
    show(path, report, sha256) {
      api.start(path);
      api.ready(path, report, sha256);
    },
    async verifyPath(path) {
      api.start(path);
      const done = (async () => {
        try {
          const r = await invoke('verify_document', { path, originalPath: null });
          if (r == null) api.fail(path, NOT_EXAMINED);
          else api.ready(path, r.report, r.sha256 ?? null);
        } catch (e) {
          api.fail(path, typeof e === 'string' && e !== '' ? e : NOT_EXAMINED);
        }
      })();
      running = { path, done };
      await done;
      if (running?.done === done) running = null;
    },
    // Resolves once the verification of `path` that verifyPath is running has its answer; at once when none runs.
    settled(path) {
      return running?.path === path ? running.done : Promise.resolve();
    },
  };
  return api;
}

export const onlineSetting = createOnlineSetting();
export const verifiedDoc = createVerifiedDoc();

// Files of the command line waiting for the verification screen, oldest first; the screen takes them once mounted.
export function createStartupVerify() {
  const store = createStore([]);
  return {
    add: (path) => store.set((q) => [...q, path]),
    clear: () => store.set([]),
    take() {
      const [first, ...rest] = store.get();
      if (first === undefined) return null;
      store.set(rest);
      return first;
    },
    pending: () => store.get().length > 0,
    subscribe: (fn) => store.subscribe(fn),
  };
}
export const startupVerify = createStartupVerify();

// The texts naming the files the program was started with that could not be opened, for the verification screen
// to show beside its results while it is in front after the start.
export const startupUnopened = createStore([]);

// The document result the verification screen shows ({ path, report, sha256 }), or null while it shows none
// (empty, a folder, a package, an error). The store above is shared with the document view, so the verification
// tab's side panel describes this result, never the document another tab left in the store.
export const verifyScreenShown = createStore(null);

// Whether the verification screen is waiting for the core's answer to a pick: its side panel then describes no
// earlier result.
export const verifyScreenPicking = createStore(false);
