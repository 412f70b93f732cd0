// The files the program was started with, on the verification screen: verified in their order, after a pick of the
// user's own that still runs; and when the screen is closed while it still waits for the core, what it was doing
// must not land on the views still open (the side panel's store, the verification view's document, the start-up
// notices), and it verifies none of the remaining files in the background.
import { afterEach, beforeEach, expect, test } from 'vitest';
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { VerifyScreen } from '../src/verify/VerifyScreen.jsx';
import { startupUnopened, startupVerify, verifiedDoc, verifyScreenShown } from '../src/verify/stores.js';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let calls;
let held;
let root;
let host;

// The core: each verification waits until the test answers it; the viewer's opening finds no file.
beforeEach(() => {
  calls = [];
  held = [];
  Object.defineProperty(window, '__DRAVIK_IPC__', {
    configurable: true,
    value: {
      invoke: (cmd, args) => {
        calls.push([cmd, args]);
        if (cmd === 'verify_document') return new Promise((resolve, reject) => held.push({ path: args.path, resolve, reject }));
        return Promise.resolve(null);
      },
      listen: () => Promise.resolve(() => {}),
    },
  });
  host = document.createElement('div');
  document.body.appendChild(host);
});

afterEach(async () => {
  if (root) await act(async () => root.unmount());
  root = null;
  host.remove();
  while (startupVerify.take() != null);
  startupUnopened.set([]);
  verifiedDoc.reset();
  delete window.__DRAVIK_IPC__;
});

const mount = () => {
  root = createRoot(host);
  return act(async () => root.render(<VerifyScreen />));
};
const close = async () => {
  await act(async () => root.unmount());
  root = null;
};
const verified = () => calls.filter(([cmd]) => cmd === 'verify_document').map(([, args]) => args.path);
const answer = async (ok) => {
  const h = held.shift();
  await act(async () => {
    if (ok) h.resolve({ path: h.path, file_name: h.path.split('/').pop(), sha256: 'ab', original_path: null, report: { signature_count: 1, signatures: [{ kind: 'Approval', verdict: 'GECERLI' }] } });
    else h.reject('Dosya bulunamadı. Taşınmış veya silinmiş olabilir.');
  });
};

const A = '/belgeler/tutanak.txt.p7s';
const B = '/belgeler/karar.p7s';

test.each([
  { answered: 'with a result', ok: true },
  { answered: 'with a failure', ok: false },
])('start-up files: the screen closed while the first is verified, answered $answered', async ({ ok }) => {
  startupVerify.add(A);
  startupVerify.add(B);
  await mount();
  expect(verified()).toEqual([A]);

  await close();
  await answer(ok);
  // Nothing more is verified by the screen that is gone, and nothing it had is put where another view reads it.
  expect(verified()).toEqual([A]);
  expect(calls.some(([cmd]) => cmd === 'open_pdf')).toBe(false);
  expect(verifyScreenShown.get()).toBeNull();
  expect(verifiedDoc.get().path).toBeNull();
  expect(startupUnopened.get()).toEqual([]);
  expect(startupVerify.pending()).toBe(false);

  // Opened again, the screen starts empty and verifies what the user picks.
  await mount();
  expect(verified()).toEqual([A]);
  expect(host.querySelector('.verify__unopened')).toBeNull();
  expect(host.querySelector('.verify__empty')).not.toBeNull();
});

test('start-up files verified while the screen stays open: each in its order, the last result shown', async () => {
  startupVerify.add(A);
  startupVerify.add(B);
  await mount();
  await answer(false);
  expect(verified()).toEqual([A, B]);
  await answer(true);
  expect(verifyScreenShown.get()?.path).toBe(B);
  expect(startupUnopened.get()).toEqual(['"tutanak.txt.p7s" dosyası açılamadı: Dosya bulunamadı. Taşınmış veya silinmiş olabilir.']);
  expect(host.querySelector('.verify__count')?.textContent).toMatch(/1 imza bulundu/);
});

test.each([
  { pick: 'Belge Seç…', command: 'verify_document', value: { path: '/belgeler/kendi.pdf', file_name: 'kendi.pdf', sha256: 'cd', original_path: null, report: { signature_count: 0, signatures: [] } } },
  { pick: 'Klasör Doğrula…', command: 'verify_folder', value: { dir_name: 'belgeler', entries: [] } },
])("start-up files that arrive while the user's own $pick runs are verified after it", async ({ pick, command, value }) => {
  let own = null;
  const invoke = window.__DRAVIK_IPC__.invoke;
  window.__DRAVIK_IPC__.invoke = (cmd, args) => {
    if (cmd === command && !own) {
      calls.push([cmd, args]);
      return new Promise((resolve) => (own = resolve));
    }
    return invoke(cmd, args);
  };
  await mount();
  const button = [...host.querySelectorAll('button')].find((b) => b.textContent === pick);
  await act(async () => button.click());
  expect(own).not.toBeNull();
  await act(async () => {
    startupVerify.add(A);
    startupVerify.add(B);
  });
  expect(verified()).toEqual(command === 'verify_document' ? [null] : []);
  await act(async () => own(value));
  expect(verified().filter((p) => p != null)).toEqual([A]);
  await answer(true);
  await answer(true);
  expect(verified().filter((p) => p != null)).toEqual([A, B]);
  expect(verifyScreenShown.get()?.path).toBe(B);
  expect(startupVerify.pending()).toBe(false);
});
