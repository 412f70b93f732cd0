import { afterEach, beforeEach, expect, test } from 'vitest';
import { act } from 'react';
import { renderRoot } from './renderRoot.js';
import EypView from '../src/verify/EypView.jsx';
import { coverLetterPath } from '../src/verify/eyp.js';
import { EDITOR_DOC, openEditorDocument } from '../src/templates/actions.js';
import { createVerifyFlow } from '../src/verify/flow.js';
import { createOnlineSetting, createVerifiedDoc } from '../src/verify/stores.js';
import { openVerifyViewer } from '../src/verify/viewer.js';
import { VERIFY_DOC_ID, docState, documents, initialDocState, resetDocuments } from '../src/signing/documents.js';
import { installDocumentSync } from '../src/signing/docSync.js';
import { resetSigning, setSuccessNotice, signing, successNotice } from '../src/signing/signing.js';
import { activateTab, goHome, initialNavigation, navigation, openDocument, openTemplates, openVerify } from '../src/shell/navigation.js';

const PAGE = { wm: 595, hm: 842, rotate: 0, llx: 0, lly: 0, base_width: 595, base_height: 842 };
const OWN = '/belgeler/kira.pdf';
const VERIFIED = '/belgeler/sozlesme.pdf';
const CANNOT_OPEN = '"sozlesme.pdf" dosyası açılamadı: Dosya bulunamadı. Taşınmış veya silinmiş olabilir.';

let held;
let letter;
let heldOpen;
let openAnswer;
let stopSync;

// The core over the page's bridge: the verification and a package's cover letter wait until the test answers
// them; open_pdf answers at once, with the verified file's two pages or with the failure of the case, unless the
// test holds it too.
beforeEach(() => {
  held = null;
  openAnswer = 'loaded';
  letter = null;
  heldOpen = false;
  Object.defineProperty(window, '__DRAVIK_IPC__', {
    configurable: true,
    value: {
      invoke: (cmd, args) => {
        if (cmd === 'verify_document') return new Promise((resolve) => (held = resolve));
        if (cmd === 'eyp_ust_yazi') return new Promise((resolve) => (letter = resolve));
        if (cmd !== 'open_pdf') return Promise.resolve(null);
        if (heldOpen) return new Promise((resolve) => (heldOpen = () => resolve({ path: args.path, bytes_base64: btoa('%PDF-template'), pages: [PAGE] })));
        if (openAnswer === 'fails') return Promise.reject(CANNOT_OPEN);
        return Promise.resolve({ path: args.path, bytes_base64: btoa('%PDF-verified'), pages: [PAGE, PAGE] });
      },
      listen: () => Promise.resolve(() => {}),
    },
  });
  stopSync = installDocumentSync();
});

afterEach(() => {
  stopSync();
  navigation.set(initialNavigation());
  resetDocuments();
  resetSigning();
  delete window.__DRAVIK_IPC__;
});

// A document tab of its own one-page file with a drawn field, then the view `then` opens in front.
function openOwnTab(then = openVerify) {
  const pdf = { path: OWN, bytes: new Uint8Array([1, 2, 3]), signingBlocked: null, pages: [{ geom: { wm: 595, hm: 842, rotate: 0, llx: 0, lly: 0 }, baseWidth: 595, baseHeight: 842, obj: null }] };
  const field = { id: 'f1', page: 0, fraction: { x: 0.1, y: 0.1, w: 0.3, h: 0.08 }, state: 'empty', level: 'B-T' };
  documents.set({ byId: { 'doc-own': { ...initialDocState(), pdf, fields: [field] } }, current: null });
  openDocument('doc-own', 'kira.pdf', OWN);
  then();
  return docState('doc-own');
}

const report = { signature_count: 1, signatures: [{ kind: 'Approval', verdict: 'GECERLI' }] };

test.each([
  { away: 'the document tab', go: () => activateTab('doc:doc-own'), current: 'doc-own', open: 'loaded' },
  { away: 'the document tab', go: () => activateTab('doc:doc-own'), current: 'doc-own', open: 'fails' },
  { away: 'the start tab', go: goHome, current: null, open: 'loaded' },
  { away: 'the start tab', go: goHome, current: null, open: 'fails' },
])('a verification that ends while $away is in front (open $open): the file goes to the verification view only', async ({ go, current, open }) => {
  openAnswer = open;
  const own = openOwnTab();
  expect(documents.get().current).toBe(VERIFY_DOC_ID);
  const flow = createVerifyFlow({ invoke: (n, a) => window.__DRAVIK_IPC__.invoke(n, a), setting: createOnlineSetting(() => Promise.resolve(false)), doc: createVerifiedDoc(), openViewer: openVerifyViewer });
  const pick = flow.pickDocument(null);
  expect(held).not.toBeNull();

  go();
  const notice = successNotice({ output_path: '/belgeler/kira_imzali.pdf', achieved_level: 'B-T' });
  setSuccessNotice(notice);
  held({ path: VERIFIED, file_name: 'sozlesme.pdf', sha256: 'ab', report, original_path: null });
  await pick;

  // What is in front is untouched: the same document, its field, no open error, the signing state, no new state.
  expect(documents.get().current).toBe(current);
  expect(docState('doc-own')).toBe(own);
  expect(Object.keys(documents.get().byId).sort()).toEqual([VERIFY_DOC_ID, 'doc-own']);
  expect(signing.get().notice).toBe(notice);
  expect(navigation.get().tabs.map((t) => t.kind)).toEqual(['home', 'document', 'verify']);

  // The verification view's own document holds the verified file, or the failure of its opening.
  const slot = docState(VERIFY_DOC_ID);
  if (open === 'loaded') {
    expect(slot.pdf.path).toBe(VERIFIED);
    expect(slot.pdf.pages).toHaveLength(2);
    expect(slot.openError).toBeNull();
  } else {
    expect(slot.pdf).toBeNull();
    expect(slot.openError).toBe(CANNOT_OPEN);
  }
  expect(flow.store.get().result.kind).toBe('done');

  // Back on the verification tab, its viewer reads that document.
  openVerify();
  expect(documents.get().current).toBe(VERIFY_DOC_ID);
  expect(docState().pdf?.path ?? null).toBe(open === 'loaded' ? VERIFIED : null);
});

test('a cover letter of a package that comes while a document tab is in front goes to the verification view only', async () => {
  const own = openOwnTab();
  const view = { package: { ustYazi: [{ path: 'UstYazi/yazi.pdf', mime: 'application/pdf', bytes: new Uint8Array(4) }] } };
  const host = await renderRoot(<EypView token="t1" view={view} />);
  expect(letter).not.toBeNull();
  activateTab('doc:doc-own');
  await act(async () => letter({ bytes_base64: btoa('%PDF-letter'), pages: [PAGE] }));

  expect(documents.get().current).toBe('doc-own');
  expect(docState('doc-own')).toBe(own);
  expect(docState(VERIFY_DOC_ID).pdf.path).toBe(coverLetterPath('t1', 0));
  // The package view's own viewer shows the letter it holds.
  expect(host.querySelector('.eyp__doc')).not.toBeNull();
});

test("a document the template editor opens that is read after the user moved to a document tab goes to the editor only", async () => {
  const own = openOwnTab(openTemplates);
  expect(documents.get().current).toBe(EDITOR_DOC);
  heldOpen = true;
  const opening = openEditorDocument('/belgeler/sablon.pdf');
  activateTab('doc:doc-own');
  const notice = successNotice({ output_path: '/belgeler/kira_imzali.pdf', achieved_level: 'B-T' });
  setSuccessNotice(notice);
  heldOpen();
  expect(await opening).toBe('loaded');

  expect(documents.get().current).toBe('doc-own');
  expect(docState('doc-own')).toBe(own);
  expect(signing.get().notice).toBe(notice);
  expect(docState(EDITOR_DOC).pdf.path).toBe('/belgeler/sablon.pdf');
});
