// Keeps the signing screen's current document in step with the shell's current view and open tabs.
import { navigation } from '../shell/navigation.js';
import { documents, keepOnlyDocs, setCurrentDoc } from './documents.js';
import { switchDocument } from './signing.js';

export function docIdOfView(view) {
  if (view.kind === 'document') return view.docId;
  if (view.kind === 'templates') return '__template-editor__';
  if (view.kind === 'verify') return '__verify__';
  if (view.kind === 'home') return null;
  return undefined; // other views leave the current document as it is
}

export function syncDocuments(nav = navigation.get()) {
  keepOnlyDocs(nav.tabs.filter((t) => t.kind === 'document').map((t) => t.docId));
  const next = docIdOfView(nav.view);
  if (next === undefined) return;
  const before = documents.get().current;
  if (before === next) return;
  setCurrentDoc(next);
  switchDocument(before, next);
}

export function installDocumentSync() {
  syncDocuments();
  return navigation.subscribe(() => syncDocuments());
}
