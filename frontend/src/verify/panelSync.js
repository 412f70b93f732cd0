// The document view's side panel keeps the verified-document store on the document that the viewer holds:
// an unchanged file (same digest on disk and in the viewer) is not verified again.

// isCurrent(): whether the answer still matters (the same document is shown and the view is still open).
export async function syncPanelWithViewer({ path, viewerSha256 = null, doc, invoke, isCurrent = () => true }) {
  if (!path) {
    doc.reset();
    return 'reset';
  }
  const s = doc.get();
  if (s.path === path && s.status === 'ready' && s.sha256) {
    let disk = null;
    try {
      disk = await invoke('verify_file_sha256', { path });
    } catch {
      disk = null;
    }
    if (!isCurrent()) return 'dropped';
    if (disk === s.sha256 && (viewerSha256 == null || viewerSha256 === s.sha256)) return 'kept';
  }
  if (!isCurrent()) return 'dropped';
  await doc.verifyPath(path);
  return 'verified';
}
