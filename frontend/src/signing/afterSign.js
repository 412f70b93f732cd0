// Loaded after a successful signature: the signed output replaces the source in the tab strip.
import { closeTab, findDocumentTab } from '../shell/navigation.js';
import { whileLoading } from './documentLoad.js';
import { openPdfDocument } from './openDocument.js';
import { resetOnOpen, setSuccessNotice, signing } from './signingState.js';

export async function handOffSignedOutput(sourcePath, outputPath, notice) {
  const source = findDocumentTab(sourcePath);
  // The source stays in front until the output is open: its signed field has no stamp of its own to show, so the
  // screen says that the signed document is on its way.
  // Saved over the source itself, the tab's new bytes are this program's own write, not a change made outside it.
  const r = await whileLoading('output', () => openPdfDocument(outputPath, { ownWrite: outputPath === sourcePath }));
  if (r !== 'loaded') return r;
  if (signing.get().reopenRequired) resetOnOpen();
  if (source && outputPath !== sourcePath) closeTab(source.key);
  if (notice && notice.kind === 'success') setSuccessNotice(notice);
  setTimeout(() => {
    document.querySelector('.tabbar [role="tab"][aria-selected="true"]')?.focus();
  }, 0);
  return r;
}
