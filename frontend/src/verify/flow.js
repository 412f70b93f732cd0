// The verification screen's run state: picks, the generation counter that makes an older online re-check
// stale, the consent dialog's pending action and the stop buttons.
import { createStore } from '../stores/store.js';
import { fileName } from '../signing/recentFiles.js';
import { unopenedFileText } from '../shell/unopenedFile.js';

export const DOC_FAILED = 'Belge açılamadı ya da işlenemedi. Lütfen tekrar deneyin.';
export const FOLDER_FAILED = 'Klasör taranamadı. Lütfen tekrar deneyin.';
// The core's consent notes: while the online choice is open, and once queries are off.
export const CHOICE_OPEN_NOTE = 'Çevrim içi iptal sorgusu için tercihiniz henüz alınmadı.';
export const QUERIES_OFF_NOTE =
  'Ayarlar ▸ Doğrulama altındaki “Sertifika iptal durumunu çevrim içi sorgula” seçeneğini açıp yeniden doğrulamak, sonucu bazı durumlarda netleştirebilir.';

const text = (e, fallback) => (typeof e === 'string' && e !== '' ? e : e instanceof Error && e.message ? e.message : fallback);

// `busy`: the core verifies a pick (its dialog included); `opening`: the verified PDF is on its way into the viewer.
export const initialVerifyState = () => ({ result: { kind: 'idle' }, busy: false, opening: false, querying: false, pendingConsent: null, generation: 0 });

// No second pick starts while one is verified or its document still opens.
export const isPicking = (s) => s.busy || s.opening;

// deps: invoke(name, args), setting (online setting), doc (verified-document store), openViewer(path),
// shown, the store of the document result this screen shows in the side panel, and picking, which tells that
// panel while a pick is verified.
export function createVerifyFlow({ invoke, setting, doc, openViewer, shown = createStore(null), picking = createStore(false) }) {
  const store = createStore(initialVerifyState());
  const showResult = (path, report, sha256) => {
    shown.set(path == null ? null : { path, report, sha256 });
    if (path == null) doc.reset();
    else doc.show(path, report, sha256);
  };
  shown.set(null);
  // Set once the screen is gone: an answer still on its way then leaves the stores it shares with the rest of
  // the page (the side panel's, the verification view's document) as the views in front left them.
  let closed = false;
  picking.set(false);
  const patch = (p) => {
    store.set((s) => ({ ...s, ...p }));
    if ('busy' in p && !closed) picking.set(p.busy);
  };
  const current = (g) => store.get().generation === g;
  function close() {
    closed = true;
    patch({ generation: store.get().generation + 1, pendingConsent: null });
    picking.set(false);
  }

  // Puts a document result into the side panel's store.
  function showInStore(file) {
    if (file.edefter || file.eyp) showResult(null);
    else showResult(file.path, file.report, file.original_path ? null : file.sha256 ?? null);
  }

  function followUp(item, action) {
    patch({ pendingConsent: null });
    if (!item?.online_pending) return;
    if (item.online_notice) patch({ pendingConsent: action });
    else action();
  }

  async function recheckDocument(g, offline) {
    patch({ querying: true });
    try {
      const fresh = await invoke('verify_document_online', { path: offline.path, originalPath: offline.original_path ?? null });
      if (!current(g) || fresh == null) return;
      const file = offline.eyp && !fresh.eyp_token ? { ...fresh, eyp_token: offline.eyp_token } : fresh;
      patch({ result: { kind: 'done', file } });
      if (!file.eyp && !file.edefter) showResult(file.path, file.report, file.original_path ? null : file.sha256 ?? null);
    } catch {
      /* the offline result stays */
    } finally {
      if (current(g)) patch({ querying: false });
    }
  }

  async function recheckFolder(g) {
    patch({ querying: true });
    try {
      const fresh = await invoke('verify_folder_online', {});
      if (fresh == null || !current(g)) return;
      patch({ result: { kind: 'batch', folder: fresh } });
    } catch {
      /* the offline result stays */
    } finally {
      if (current(g)) patch({ querying: false });
    }
  }

  // A failed pick replaces the shown result with its error: the side panel must not keep describing the
  // previous document, and that document's online re-check may no longer bring it back.
  function failed() {
    patch({ generation: store.get().generation + 1, querying: false });
    showResult(null);
  }

  // Without a path the core asks the user for one; a file the program was started with comes with its path, and
  // a failure then names it.
  async function pickDocument(path = null) {
    if (isPicking(store.get())) return;
    patch({ busy: true });
    try {
      const file = await invoke('verify_document', { path, originalPath: null });
      if (file == null || closed) return;
      const g = store.get().generation + 1;
      patch({ generation: g, querying: false });
      followUp(file, () => recheckDocument(g, file));
      // The verification is over once its result is in: the screen shows it, and only the viewer still waits. One
      // change, so that nobody waiting for the pick to end sees it end before the viewer opened.
      const opens = !file.edefter && !file.eyp && !file.udf;
      patch({ result: { kind: 'done', file }, busy: false, opening: opens });
      showInStore(file);
      if (opens) await openViewer(file.path);
    } catch (e) {
      if (closed) return;
      failed();
      const message = text(e, DOC_FAILED);
      patch({ result: { kind: 'error', message: path == null ? message : unopenedFileText(fileName(path), message) } });
    } finally {
      patch({ busy: false, opening: false });
    }
  }

  // A failure the screen shows elsewhere (among the start-up notices) leaves its place empty until the next
  // result, so that it is not shown twice.
  function dropError() {
    if (store.get().result.kind === 'error') patch({ result: { kind: 'idle' } });
  }

  async function pickFolder() {
    if (isPicking(store.get())) return;
    patch({ busy: true });
    try {
      const folder = await invoke('verify_folder', {});
      if (folder == null || closed) return;
      const g = store.get().generation + 1;
      patch({ generation: g, querying: false });
      followUp(folder, () => recheckFolder(g));
      patch({ result: { kind: 'batch', folder } });
      showResult(null);
    } catch (e) {
      if (closed) return;
      failed();
      patch({ result: { kind: 'error', message: text(e, FOLDER_FAILED) } });
    } finally {
      patch({ busy: false });
    }
  }

  // "Sorgula" (true) or "Çevrimdışı kalsın" (false).
  async function answerConsent(answer) {
    const action = store.get().pendingConsent;
    patch({ pendingConsent: null });
    try {
      await setting.acknowledge(answer);
    } catch {
      return;
    }
    if (answer && action) action();
    if (!answer) settleOfflineNotes();
  }

  // The shown result was read while the choice was open, and its notes say so; once the user kept verification
  // offline they say what the core says for that stored choice.
  function settleOfflineNotes() {
    const { result } = store.get();
    const shown = JSON.stringify(result);
    if (!shown.includes(CHOICE_OPEN_NOTE)) return;
    const settled = JSON.parse(shown.split(CHOICE_OPEN_NOTE).join(QUERIES_OFF_NOTE));
    patch({ result: settled });
    const file = settled.kind === 'done' ? settled.file : null;
    if (file && !file.eyp && !file.edefter && doc.get().path === file.path) doc.ready(file.path, file.report, doc.get().sha256);
  }

  const dismissConsent = () => patch({ pendingConsent: null });
  const stopVerify = () => invoke('verify_cancel', {}).catch(() => {});
  const stopQuery = () => invoke('verify_online_cancel', {}).catch(() => {});

  return { store, shown, pickDocument, pickFolder, dropError, answerConsent, dismissConsent, stopVerify, stopQuery, close };
}
