// The verification view's viewer opens a verified file into the view's own document, never into the current
// one: the verification may end after the user moved to a document tab, whose file must stay what it was.
import { VERIFY_DOC_ID } from '../signing/documents.js';
import { openPdfDocument } from '../signing/openDocument.js';

export const openVerifyViewer = (path) => openPdfDocument(path, { slot: VERIFY_DOC_ID });
