// The signing screen's documents: one state per document identifier, the current identifier,
// and the operations the viewer, the side panel, the toolbar and signing use.
import { createStore } from '../stores/store.js';
import { clampPage, clampZoom } from './geometry.js';
import { defaultPolicy } from './appearance.js';

export const LEVELS = Object.freeze(['B-B', 'B-T', 'B-LT', 'B-LTA']);

export const initialDocState = () => ({
  pdf: null,
  fields: [],
  selectedId: null,
  policy: defaultPolicy(),
  previewPng: null,
  viewMode: 'continuous',
  zoom: 1,
  currentPage: 0,
  fitMode: null,
  openError: null,
  documentReloaded: false,
});

const EMPTY = Object.freeze(initialDocState());

export const documents = createStore({ byId: {}, current: null });

// The verification view's own document: its viewer shows it whichever tab is current when a file arrives.
export const VERIFY_DOC_ID = '__verify__';

let counter = 0;
export const newDocId = () => 'doc-' + ++counter;

export const currentDocId = () => documents.get().current;
export const docState = (id = currentDocId()) => (id != null && documents.get().byId[id]) || EMPTY;
export const currentDoc = () => docState();

function shallowEqual(a, b) {
  if (a === b) return true;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  return ka.every((k) => a[k] === b[k]);
}

// Replaces one document's state; a change that leaves every value as it was does not notify.
export function updateDoc(fn, id = currentDocId()) {
  const s = documents.get();
  let target = id;
  let byId = s.byId;
  let current = s.current;
  if (target == null) {
    target = newDocId();
    current = target;
  }
  const before = byId[target] ?? initialDocState();
  const after = fn(before);
  if (byId[target] && shallowEqual(before, after) && current === s.current) return;
  byId = { ...byId, [target]: after };
  documents.set({ byId, current });
}

export function setCurrentDoc(id) {
  const s = documents.get();
  if (s.current === id) return;
  documents.set({ ...s, current: id });
}

// Drops the states of "doc-" identifiers that have no open tab; "__" identifiers stay.
export function keepOnlyDocs(openIds) {
  const s = documents.get();
  const keep = new Set(openIds);
  const byId = Object.fromEntries(Object.entries(s.byId).filter(([id]) => id.startsWith('__') || keep.has(id)));
  if (Object.keys(byId).length === Object.keys(s.byId).length) return;
  documents.set({ byId, current: s.current != null && !byId[s.current] && !s.current.startsWith('__') && !keep.has(s.current) ? null : s.current });
}

export function randomFieldId() {
  try {
    if (globalThis.crypto && typeof globalThis.crypto.randomUUID === 'function') return globalThis.crypto.randomUUID();
  } catch {
    /* the fallback below */
  }
  return 'f' + Math.random().toString(36).slice(2);
}

export function addField(page, fraction) {
  const field = { id: randomFieldId(), page, fraction, state: 'empty', level: 'B-B' };
  updateDoc((d) => ({ ...d, fields: [...d.fields, field], selectedId: field.id, documentReloaded: false }));
  return field;
}

export function updateField(id, patch, docId = currentDocId()) {
  updateDoc((d) => {
    if (!d.fields.some((f) => f.id === id)) return d;
    return { ...d, fields: d.fields.map((f) => (f.id === id ? { ...f, ...patch } : f)) };
  }, docId);
}

export const deleteField = (id) =>
  updateDoc((d) => ({ ...d, fields: d.fields.filter((f) => f.id !== id), selectedId: d.selectedId === id ? null : d.selectedId }));
export const selectField = (id) => updateDoc((d) => ({ ...d, selectedId: id ?? null }));
export const setPolicy = (policy) => updateDoc((d) => ({ ...d, policy }));
export const setPreviewPng = (png, id = currentDocId()) => updateDoc((d) => ({ ...d, previewPng: png }), id);
export const setZoom = (z) => updateDoc((d) => ({ ...d, zoom: clampZoom(z) }));
export const setViewMode = (m) => updateDoc((d) => ({ ...d, viewMode: m === 'single' ? 'single' : 'continuous' }));
export const goToPage = (n) => updateDoc((d) => ({ ...d, currentPage: clampPage(n, d.pdf ? d.pdf.pages.length : 0) }));
export const requestFit = (mode) => updateDoc((d) => ({ ...d, fitMode: mode }));
export const clearFit = () => updateDoc((d) => ({ ...d, fitMode: null }));
export const setOpenError = (text, id = currentDocId()) => updateDoc((d) => ({ ...d, openError: text }), id);
export const markReloaded = () => updateDoc((d) => ({ ...d, documentReloaded: true }));

export function markSha256(path, bytes, sha256, id = currentDocId()) {
  updateDoc((d) => (d.pdf && d.pdf.path === path && d.pdf.bytes === bytes ? { ...d, pdf: { ...d.pdf, sha256 } } : d), id);
}

export function markBlocked(text, bytes, id = currentDocId()) {
  updateDoc((d) => (d.pdf && !d.pdf.signingBlocked && (bytes === undefined || d.pdf.bytes === bytes) ? { ...d, pdf: { ...d.pdf, signingBlocked: text } } : d), id);
}

// Replacing the document clears fields, selection, preview, open error and the reloaded mark; zoom, view and policy stay.
export function replaceDocument(pdf, id = currentDocId()) {
  updateDoc((d) => ({ ...d, pdf, fields: [], selectedId: null, previewPng: null, openError: null, documentReloaded: false, currentPage: 0, fitMode: null }), id);
}

// The selected field, else the only field, else none.
export function targetField(d = currentDoc()) {
  if (d.selectedId) {
    const f = d.fields.find((x) => x.id === d.selectedId);
    if (f) return f;
  }
  return d.fields.length === 1 ? d.fields[0] : null;
}

export const FIELD_STATE_LABELS = Object.freeze({ empty: 'Boş', locked: 'Kilitli', signed: 'İmzalı ✓', form: 'Form' });
export const LEVEL_LABELS = Object.freeze({
  'B-B': 'Yalnız imza',
  'B-T': 'Zozo + zaman damgası',
  'B-LT': 'Uzun vadeli doğrulama',
  'B-LTA': 'Uzun vadeli + arşiv damgası',
});

// Only for tests: a fresh store.
export function resetDocuments() {
  counter = 0;
  documents.set({ byId: {}, current: null });
}
