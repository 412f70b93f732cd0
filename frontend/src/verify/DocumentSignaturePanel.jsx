// "Zozo Paneli" in the document view: keeps the verified-document store on the viewer's document first.
import { useEffect } from 'react';
import { useStore } from '../stores/store.js';
import { invokeCommand } from '../bridge/ipc.js';
import { currentDoc, documents } from '../signing/documents.js';
import { verifiedDoc } from './stores.js';
import { syncPanelWithViewer } from './panelSync.js';
import { SignaturePanel } from './SignaturePanel.jsx';

export function DocumentSignaturePanel() {
  const path = useStore(documents, () => currentDoc().pdf?.path ?? null);
  const sha = useStore(documents, () => currentDoc().pdf?.sha256 ?? null);
  // The store is shared with the verification view, which may put its own result there while this tab is in
  // front (a verification that ends after the user moved here): this document's signatures are read again then.
  const taken = useStore(verifiedDoc.store, (s) => s.path !== path);
  useEffect(() => {
    let live = true;
    syncPanelWithViewer({ path, viewerSha256: sha, doc: verifiedDoc, invoke: invokeCommand, isCurrent: () => live });
    return () => {
      live = false;
    };
  }, [path, sha, taken]);
  return <SignaturePanel />;
}
