// The verification screen and its side panel while a new pick is verified: the result before it is gone from both
// until the core answers, comes back when the dialog was closed without a choice, and the new result never stands
// beside "Doğrulanıyor…" while its document opens in the viewer.
import { afterEach, beforeEach, expect, test } from 'vitest';
import { act } from 'react';
import { renderRoot } from './renderRoot.js';
import { VerifyScreen } from '../src/verify/VerifyScreen.jsx';
import { VerifyScreenSignaturePanel } from '../src/verify/SignaturePanel.jsx';
import { verifiedDoc } from '../src/verify/stores.js';
import { VERIFY_DOC_ID, docState, resetDocuments, setCurrentDoc } from '../src/signing/documents.js';

const PAGE = { wm: 595, hm: 842, rotate: 0, llx: 0, lly: 0, base_width: 595, base_height: 842, obj_num: 3 };
const signedReport = { signature_count: 1, signatures: [{ kind: 'Approval', verdict: 'GECERLI', signer_cn: 'Ayşe Yılmaz' }] };
const unsignedReport = { signature_count: 0, signatures: [] };
const verified = (path, report) => ({ path, file_name: path.split('/').pop(), sha256: 'ab', original_path: null, report });
const FIRST = verified('/belgeler/ilk-sozlesme.pdf', signedReport);

// Each command waits for the test: `pending[command]` holds its settle functions in call order.
let pending;
beforeEach(() => {
  pending = {};
  Object.defineProperty(window, '__DRAVIK_IPC__', {
    configurable: true,
    value: {
      invoke: (cmd, args) =>
        new Promise((resolve, reject) => (pending[cmd] ??= []).push({ args, resolve, reject })),
      listen: () => Promise.resolve(() => {}),
    },
  });
  // The verification tab is in front: its own document slot is the current one, as the shell makes it.
  setCurrentDoc(VERIFY_DOC_ID);
});

afterEach(() => {
  act(() => {
    verifiedDoc.reset();
    resetDocuments();
  });
  delete window.__DRAVIK_IPC__;
});

const answer = (cmd, value) => act(async () => pending[cmd].shift().resolve(value));
// The page digests an opened document's bytes off the main thread: each round lets that finish, with a bound on
// the rounds rather than on time.
async function until(condition, what) {
  for (let i = 0; i < 500 && !condition(); i++) await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
  expect(condition(), what).toBe(true);
}
const view = (path, pages = 1) => ({ path, bytes_base64: btoa('%PDF-1.7'), pages: Array.from({ length: pages }, () => PAGE) });
const button = (host, name) => [...host.querySelectorAll('button')].find((b) => b.textContent === name);
const pickButton = (host) => host.querySelector('.verify__pick');
const panelText = (host) => host.querySelector('.verify-panel').textContent;
const bodyText = (host) => host.querySelector('.verify__body').textContent;

async function mountWithFirstResult() {
  const host = await renderRoot(
    <>
      <VerifyScreen />
      <div className="verify-panel">
        <VerifyScreenSignaturePanel />
      </div>
    </>,
  );
  await act(async () => button(host, 'Belge Seç…').click());
  await answer('verify_document', FIRST);
  await answer('open_pdf', view(FIRST.path));
  await until(() => !pickButton(host).disabled, 'the first document opened');
  expect(bodyText(host)).toContain('ilk-sozlesme.pdf');
  expect(panelText(host)).toContain('Ayşe Yılmaz');
  return host;
}

test.each([
  { name: 'a file', pick: 'Belge Seç…', command: 'verify_document' },
  { name: 'a folder', pick: 'Klasör Doğrula…', command: 'verify_folder' },
])('while $name is verified, the result before it is gone from the screen and the side panel; a closed dialog brings it back', async ({ pick, command }) => {
  const host = await mountWithFirstResult();
  await act(async () => button(host, pick).click());
  expect(bodyText(host)).not.toContain('ilk-sozlesme.pdf');
  expect(bodyText(host)).not.toContain('imza bulundu');
  expect(bodyText(host)).toContain('Belgeler bu bilgisayarda inceleniyor…');
  expect(panelText(host)).toBe('Belge inceleniyor…');
  expect(pickButton(host).textContent).toBe('Doğrulanıyor…');
  // The store the document view shares is left as it was until the core answers.
  expect(verifiedDoc.get().path).toBe(FIRST.path);
  await answer(command, null);
  expect(bodyText(host)).toContain('ilk-sozlesme.pdf');
  expect(panelText(host)).toContain('Ayşe Yılmaz');
  expect(pickButton(host).textContent).toBe('Belge Seç…');
  expect(pickButton(host).disabled).toBe(false);
});

test.each([
  { name: 'an unsigned PDF', report: unsignedReport, shown: 'Bu belgede dijital imza bulunamadı.' },
  { name: 'a signed PDF', report: signedReport, shown: '1 imza bulundu. Ayrıntılar' },
])('$name: its result is shown as the verification ends, its document opening below it, never beside "Doğrulanıyor…"', async ({ report, shown }) => {
  const host = await mountWithFirstResult();
  await act(async () => button(host, 'Belge Seç…').click());
  await answer('verify_document', verified('/belgeler/ikinci.pdf', report));
  // The viewer still holds the first document: the new result does not show it under its own name.
  expect(bodyText(host)).toContain(shown);
  expect(bodyText(host)).toContain('ikinci.pdf');
  expect(bodyText(host)).not.toContain('inceleniyor');
  expect(pickButton(host).textContent).toBe('Belge Seç…');
  expect(pickButton(host).disabled).toBe(true);
  expect(host.querySelector('.verify__opening').textContent).toBe('Belge açılıyor…');
  expect(host.querySelector('.viewer')).toBeNull();
  await answer('open_pdf', view('/belgeler/ikinci.pdf', 2));
  await until(() => host.querySelector('.verify__opening') == null, 'the second document opened');
  expect(host.querySelector('.verify__doc .viewer')).not.toBeNull();
  expect(docState(VERIFY_DOC_ID).pdf.path).toBe('/belgeler/ikinci.pdf');
  expect(pickButton(host).disabled).toBe(false);
});
