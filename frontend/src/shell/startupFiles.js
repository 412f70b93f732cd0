// The files the program was started with (opened from the file manager): asked of the core once the page has
// reported ready, then each opened as if the user had chosen it — a PDF in its own tab on the signing screen,
// anything else on the verification screen.
import { invokeCommand } from '../bridge/ipc.js';
import { openPdfDocument } from '../signing/openDocument.js';
import { startupVerify } from '../verify/stores.js';
import { goHome, openVerify } from './navigation.js';

export async function openStartupFiles(invoke = invokeCommand) {
  let files;
  try {
    files = await invoke('startup_files');
  } catch {
    return;
  }
  if (!Array.isArray(files)) return;
  for (const f of files) {
    if (!f || typeof f.path !== 'string') continue;
    if (f.kind === 'pdf') {
      goHome();
      await openPdfDocument(f.path);
    } else {
      openVerify();
      startupVerify.add(f.path);
    }
  }
}
