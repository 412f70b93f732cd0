// The document view's side panel keeps the verified-document store on the document that the viewer holds:
// an unchanged file (same digest on disk and in the viewer) is not verified again.

// isCurrent(): whether the answer still matters (the same document is shown and the view is still open).
export async function syncPanelWithViewer({ path, viewerSha256 = null, doc, invoke, isCurrent = () => true }) {
  if (!path) {
    doc.reset();
    return 'reset';
  }
  // The viewer's digest arrives after its path: the verification the path started is still running then, and
  // it read the same file. Its answer serves, a failure included, unless it describes other bytes than the
  // viewer's.
  if (doc.get().path === path && doc.get().status === 'loading') {
    await doc.settled(path);
    if (!isCurrent()) return 'dropped';
    const now = doc.get();
    const same = now.status === 'error' || (now.status === 'ready' && (viewerSha256 == null || now.sha256 === viewerSha256));
    if (now.path === path && same) return 'joined';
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
