// Keeps the signing screen's current document in step with the shell's current view and open tabs.
import { navigation } from '../shell/navigation.js';
import { VERIFY_DOC_ID, documents, keepOnlyDocs, setCurrentDoc } from './documents.js';
import { switchDocument } from './signing.js';

// Views that hold no document (settings, persons, the device test, profile, …) show none: the side panel's
// document sections would otherwise keep describing the last document tab. Going back to that tab brings
// its document, notice and output back (switchDocument remembers them).
export function docIdOfView(view) {
  if (view.kind === 'document') return view.docId;
  if (view.kind === 'templates') return '__template-editor__';
  if (view.kind === 'verify') return VERIFY_DOC_ID;
  return null;
}

export function syncDocuments(nav = navigation.get()) {
  keepOnlyDocs(nav.tabs.filter((t) => t.kind === 'document').map((t) => t.docId));
  const next = docIdOfView(nav.view);
  const before = documents.get().current;
  if (before === next) return;
  setCurrentDoc(next);
  switchDocument(before, next);
}

export function installDocumentSync() {
  syncDocuments();
  return navigation.subscribe(() => syncDocuments());
}
