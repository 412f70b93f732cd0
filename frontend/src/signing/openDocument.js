// Opening a document: the core reads the file; the page builds the document, picks or makes its tab and digests its bytes.
import { invokeCommand } from '../bridge/ipc.js';
import { activateTab, findDocumentTab, openDocument as openDocumentTab } from '../shell/navigation.js';
import { whileLoading } from './documentLoad.js';
import { docState, documents, markReloaded, markSha256, newDocId, replaceDocument, setCurrentDoc, setOpenError, updateDoc } from './documents.js';
import { dropRecentFile, fileName, pushRecentFile } from './recentFiles.js';
import { resetOnOpen, signing } from './signingState.js';

export const OPEN_FALLBACK = 'Belge açılamadı. Lütfen tekrar deneyin.';

export function decodeBase64(text) {
  const bin = atob(String(text ?? ''));
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export function documentFromView(v) {
  return {
    path: v.path,
    bytes: decodeBase64(v.bytes_base64),
    signingBlocked: v.signing_blocked && typeof v.signing_blocked.message === 'string' ? v.signing_blocked.message : null,
    pages: (Array.isArray(v.pages) ? v.pages : []).map((p) => ({
      geom: { wm: p.wm, hm: p.hm, rotate: p.rotate ?? 0, llx: p.llx ?? 0, lly: p.lly ?? 0 },
      baseWidth: p.base_width,
      baseHeight: p.base_height,
      obj: typeof p.obj_num === 'number' ? { num: p.obj_num, gen: typeof p.obj_gen === 'number' ? p.obj_gen : 0 } : null,
    })),
  };
}

export async function sha256Hex(bytes) {
  const subtle = globalThis.crypto?.subtle;
  if (!subtle) return null;
  const digest = new Uint8Array(await subtle.digest('SHA-256', bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}

const sameBytes = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);
const samePages = (a, b) =>
  a.length === b.length && a.every((p, i) => JSON.stringify(p.geom) === JSON.stringify(b[i].geom) && JSON.stringify(p.obj) === JSON.stringify(b[i].obj));
const sameDocument = (a, b) => a.signingBlocked === b.signingBlocked && samePages(a.pages, b.pages) && sameBytes(a.bytes, b.bytes);

async function digestInto(pdf, id) {
  try {
    const hex = await sha256Hex(pdf.bytes);
    if (hex) markSha256(pdf.path, pdf.bytes, hex, id);
  } catch {
    /* no expected digest is sent then */
  }
}

// → "loaded", "cancelled" or "error". The screen shows that it waits from the call until the document is in its tab.
// `slot` names a view's own document (the verification view's, the template editor's): the file goes there and
// nowhere else, even when the user moved to another tab while it was read, and the signing screen's cover is not
// shown for it, since that screen never shows such a slot.
export function openPdfDocument(path = null, options = {}) {
  if (options.slot != null) return openInTab(path, options);
  return whileLoading('open', () => openInTab(path, options));
}

async function openInTab(path, { useTab = true, slot = null, fromRecent = false, ownWrite = false }) {
  try {
    const v = await invokeCommand('open_pdf', { path });
    if (v == null) return 'cancelled';
    const pdf = documentFromView(v);
    let id = slot ?? documents.get().current;
    let placed = false;
    if (slot != null) {
      replaceDocument(pdf, slot);
    } else if (useTab) {
      const tab = findDocumentTab(pdf.path);
      if (tab) {
        activateTab(tab.key);
        setCurrentDoc(tab.docId);
        id = tab.docId;
        const s = signing.get();
        if (s.signing || s.pinModalOpen) return 'loaded';
        const existing = docState(id);
        if (existing.pdf && !existing.fields.some((f) => f.state === 'signed') && sameDocument(existing.pdf, pdf)) {
          if (!existing.pdf.sha256) await digestInto(existing.pdf, id);
          return 'loaded';
        }
        // The fields of a document this program has just signed in place are in the new bytes: nothing was lost.
        placed = !ownWrite && (existing.fields.length > 0 || existing.documentReloaded);
        replaceDocument(pdf, id);
      } else {
        id = newDocId();
        updateDoc((d) => d, id);
        replaceDocument(pdf, id);
        setCurrentDoc(id);
        openDocumentTab(id, fileName(pdf.path), pdf.path);
      }
    } else {
      replaceDocument(pdf, id);
      id = documents.get().current;
    }
    // The signing state is the current document's: a file put into a slot behind another tab leaves that tab's.
    if (id === documents.get().current) resetOnOpen();
    if (placed) updateDoc((d) => ({ ...d, documentReloaded: true }), id);
    pushRecentFile(pdf.path);
    await digestInto(pdf, id);
    return 'loaded';
  } catch (e) {
    const text = typeof e === 'string' && e !== '' ? e : e instanceof Error && e.message ? e.message : OPEN_FALLBACK;
    setOpenError(text, slot ?? documents.get().current);
    if (fromRecent && path && text.includes('bulunamadı')) dropRecentFile(path);
    return 'error';
  }
}

export { markReloaded };
