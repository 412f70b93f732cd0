// The files the program was started with (opened from the file manager): asked of the core once the page has
// reported ready, then each opened as if the user had chosen it — a PDF in its own tab on the signing screen,
// anything else on the verification screen. The PDFs are opened first: each opening brings its tab to the front,
// so the verification screen comes to the front once, after them, stays there with its results, and verifies its
// files in their order.
import { invokeCommand } from '../bridge/ipc.js';
import { currentDoc, setOpenError } from '../signing/documents.js';
import { OPEN_FALLBACK, openPdfDocument } from '../signing/openDocument.js';
import { fileName } from '../signing/recentFiles.js';
import { startupUnopened, startupVerify } from '../verify/stores.js';
import { goHome, openVerify } from './navigation.js';
import { unopenedFileText, unopenedFilesText } from './unopenedFile.js';

export async function openStartupFiles(invoke = invokeCommand) {
  let files;
  try {
    files = await invoke('startup_files');
  } catch {
    return;
  }
  if (!Array.isArray(files)) return;
  const unopened = [];
  const toVerify = [];
  for (const f of files) {
    if (!f || typeof f.path !== 'string') continue;
    if (f.kind !== 'pdf') {
      toVerify.push(f.path);
      continue;
    }
    goHome();
    if ((await openPdfDocument(f.path)) === 'error')
      unopened.push(unopenedFileText(typeof f.name === 'string' ? f.name : fileName(f.path), currentDoc().openError ?? OPEN_FALLBACK));
  }
  // Every PDF that could not be opened is named on the screen left in front, where the user reads it: the
  // verification screen when files wait for it, otherwise the start screen, once the others are in their tabs.
  if (toVerify.length > 0) {
    startupUnopened.set(unopened);
    openVerify();
    for (const p of toVerify) startupVerify.add(p);
  } else if (unopened.length > 0) {
    goHome();
    setOpenError(unopenedFilesText(unopened));
  }
}
