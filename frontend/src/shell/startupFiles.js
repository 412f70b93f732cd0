// The files the program was started with (opened from the file manager): asked of the core once the page has
// reported ready, then each opened as if the user had chosen it — a PDF in its own tab on the signing screen,
// anything else on the verification screen.
import { invokeCommand } from '../bridge/ipc.js';
import { currentDoc, setOpenError } from '../signing/documents.js';
import { OPEN_FALLBACK, openPdfDocument } from '../signing/openDocument.js';
import { fileName } from '../signing/recentFiles.js';
import { startupVerify } from '../verify/stores.js';
import { goHome, openVerify } from './navigation.js';
import { unopenedFileText } from './unopenedFile.js';

export async function openStartupFiles(invoke = invokeCommand) {
  let files;
  try {
    files = await invoke('startup_files');
  } catch {
    return;
  }
  if (!Array.isArray(files)) return;
  const unopened = [];
  let toVerify = false;
  for (const f of files) {
    if (!f || typeof f.path !== 'string') continue;
    if (f.kind === 'pdf') {
      goHome();
      if ((await openPdfDocument(f.path)) === 'error')
        unopened.push(unopenedFileText(typeof f.name === 'string' ? f.name : fileName(f.path), currentDoc().openError ?? OPEN_FALLBACK));
    } else {
      openVerify();
      startupVerify.add(f.path);
      toVerify = true;
    }
  }
  // The start screen names every PDF that could not be opened, once the others are in their tabs. While files
  // wait for the verification screen it stays current: its viewer takes the document it shows.
  if (unopened.length > 0 && !toVerify) {
    goHome();
    setOpenError(unopened.join(' '));
  }
}
