// The update state of the main page: checks, the offer, download with progress, install and restart.
import { createStore } from '../stores/store.js';
import { invokeCommand, listenEvent } from '../bridge/ipc.js';
import { closeDialog, navigation, showDialog } from '../shell/navigation.js';

const asText = (e) => (typeof e === 'string' ? e : e instanceof Error ? e.message : String(e ?? ''));

export function createUpdater({ invoke = invokeCommand, listen = listenEvent, show = () => showDialog('update'), hide = closeDialog } = {}) {
  const store = createStore({ kind: 'idle' });
  let dismissed = false;
  let unlisten = null;
  const stopListening = () => {
    const off = unlisten;
    unlisten = null;
    if (off) Promise.resolve(off).then((fn) => (typeof fn === 'function' ? fn() : undefined)).catch(() => {});
  };

  const offerUpdate = (r) => {
    store.set({ kind: 'available', version: r.version, notes: r.notes ?? '', date: r.date ?? null });
    show();
  };

  return {
    store,
    get dismissed() {
      return dismissed;
    },
    offerUpdate,
    async silentUpdateCheck() {
      if (dismissed) return;
      try {
        const r = await invoke('check_for_update', {});
        if (r?.status === 'available' && !dismissed) offerUpdate(r);
      } catch {
        /* automatic checks stay silent */
      }
    },
    async manualUpdateCheck() {
      store.set({ kind: 'checking' });
      show();
      try {
        const r = await invoke('check_for_update', {});
        if (r?.status === 'available') offerUpdate(r);
        else if (r?.status === 'up_to_date') store.set({ kind: 'up_to_date' });
        else store.set({ kind: 'error', message: String(r?.message ?? '') });
      } catch (e) {
        store.set({ kind: 'error', message: 'Güncelleme denetlenemedi: ' + asText(e) });
      }
    },
    async installUpdate() {
      const s = store.get();
      if (s.kind !== 'available') return;
      const version = s.version;
      store.set({ kind: 'downloading', version, downloaded: 0, total: null });
      try {
        unlisten = Promise.resolve(
          listen('update://progress', (event) => {
            const p = event?.payload;
            if (store.get().kind === 'downloading')
              store.set((v) => ({ ...v, downloaded: Number(p?.downloaded) || 0, total: typeof p?.total === 'number' ? p.total : null }));
          }),
        ).catch(() => null);
      } catch {
        unlisten = null;
      }
      try {
        await invoke('install_update', {});
        stopListening();
        store.set({ kind: 'installed', version });
      } catch (e) {
        stopListening();
        store.set({ kind: 'error', message: 'Güncelleme yüklenemedi: ' + asText(e) });
      }
    },
    async restartForUpdate() {
      const s = store.get();
      if (s.kind !== 'installed') return;
      store.set({ kind: 'restarting', version: s.version });
      try {
        await invoke('restart_app', {});
      } catch (e) {
        store.set({ kind: 'error', message: `Uygulama yeniden başlatılamadı: ${asText(e)}. Uygulamayı kapatıp yeniden açın.` });
      }
    },
    closeUpdateDialog() {
      const k = store.get().kind;
      if (k === 'downloading' || k === 'restarting') return false;
      dismissed = true;
      stopListening();
      store.set({ kind: 'idle' });
      if (navigation.get().dialog.kind === 'update') hide();
      return true;
    },
  };
}

export const updater = createUpdater();
