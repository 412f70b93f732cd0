// What the template editor asks of the core: lists, save, open, delete, rename and the document link.
import { invokeCommand } from '../bridge/ipc.js';
import { docState } from '../signing/documents.js';
import { openPdfDocument } from '../signing/openDocument.js';
import { PAGES_BEYOND, buildTemplate, duplicateOf, duplicateText, friendlyError, linkDecision, saveBlocker } from './logic.js';
import { editorStore, loadTemplate, resetTemplate, setName, setStatus, templateStore } from './store.js';

export const EDITOR_DOC = '__template-editor__';
export const editorPdf = () => docState(EDITOR_DOC).pdf;

const listOrEmpty = (v) => (Array.isArray(v) ? v : []);

export async function loadLists() {
  const [templates, persons] = await Promise.all([
    invokeCommand('template_list').then(listOrEmpty, () => []),
    invokeCommand('person_list').then(listOrEmpty, () => []),
  ]);
  editorStore.set((s) => ({ ...s, templates, persons }));
}

export async function reloadTemplates() {
  const templates = await invokeCommand('template_list').then(listOrEmpty, () => []);
  editorStore.set((s) => ({ ...s, templates }));
}

const replaceEntry = (list, t) => (list.some((x) => x.id === t.id) ? list.map((x) => (x.id === t.id ? t : x)) : [...list, t]);

export async function saveTemplate() {
  const state = templateStore.get();
  const pdf = editorPdf();
  const blocked = saveBlocker(state, editorStore.get().templates, !!pdf);
  if (blocked) {
    setStatus(blocked.tone, blocked.text);
    return false;
  }
  let saved;
  try {
    saved = await invokeCommand('template_save', { template: buildTemplate(state, pdf) });
  } catch (e) {
    setStatus('error', 'Şablon kaydedilemedi: ' + friendlyError(e));
    return false;
  }
  loadTemplate(saved, state.selectedSlotId);
  if (pdf) await invokeCommand('template_doc_link_set', { templateId: saved.id, path: pdf.path, sha256: pdf.sha256 ?? null }).catch(() => null);
  setStatus('success', `"${saved.name}" kaydedildi (${(saved.slots ?? []).length} imza alanı).`);
  editorStore.set((s) => ({ ...s, templates: replaceEntry(s.templates, saved) }));
  return true;
}

export async function openTemplate(id) {
  if (!id) {
    resetTemplate();
    setStatus(null, null);
    return;
  }
  let t;
  try {
    t = await invokeCommand('template_get', { id });
  } catch (e) {
    setStatus('error', 'Şablon yüklenemedi: ' + friendlyError(e));
    return;
  }
  const link = await invokeCommand('template_doc_link_get', { templateId: id }).catch(() => null);
  const held = editorPdf()?.path ?? null;
  const messages = [];
  const linkText = await linkDecision(
    link,
    held,
    (path) => openPdfDocument(path, { slot: EDITOR_DOC }),
    () => editorPdf()?.sha256 ?? null,
  );
  if (linkText) messages.push(linkText);
  loadTemplate(t);
  const pdf = editorPdf();
  if (pdf && pdf.pages.length > 0 && (t.slots ?? []).some((s) => !(s.page < pdf.pages.length))) messages.push(PAGES_BEYOND);
  setStatus(messages.length ? 'info' : null, messages.join(' ') || null);
}

export async function deleteTemplate(id) {
  try {
    await invokeCommand('template_delete', { id });
  } catch (e) {
    setStatus('error', 'Şablon silinemedi: ' + friendlyError(e));
    return;
  }
  await invokeCommand('template_doc_link_forget', { templateId: id }).catch(() => null);
  editorStore.set((s) => ({ ...s, templates: s.templates.filter((x) => x.id !== id) }));
  if (templateStore.get().templateId === id) resetTemplate();
  setStatus('info', 'Şablon silindi.');
}

export async function renameTemplate(id, newName) {
  const name = String(newName).trim();
  if (name === '') {
    setStatus('error', 'Şablon adı boş olamaz.');
    return;
  }
  const dup = duplicateOf(editorStore.get().templates, name, id);
  if (dup) {
    setStatus('error', duplicateText(dup));
    return;
  }
  try {
    const t = await invokeCommand('template_get', { id });
    const saved = await invokeCommand('template_save', { template: { ...t, name } });
    editorStore.set((s) => ({ ...s, templates: replaceEntry(s.templates, saved) }));
    if (templateStore.get().templateId === id) setName(saved.name);
    setStatus('info', `Şablon adı "${saved.name}" olarak güncellendi.`);
  } catch (e) {
    setStatus('error', 'Şablon adı değiştirilemedi: ' + friendlyError(e));
  }
}

// "Belge Aç" (or a recent document of the empty panel): into the editor's own document slot, without a tab, even
// when the user moved to another tab while the file was read.
export async function openEditorDocument(path = null, fromRecent = false) {
  const outcome = await openPdfDocument(path, { slot: EDITOR_DOC, fromRecent });
  if (outcome === 'error') setStatus('error', docState(EDITOR_DOC).openError);
  return outcome;
}
