// A stamp drawn for a chosen certificate follows the core's legal-note verdict of the moment: a certificate
// listed again with another verdict is previewed again, and a change of the trusted roots lists the card again.
import { afterEach, beforeEach, expect, test } from 'vitest';
import { previewKey } from '../src/signing/preview.js';
import { reloadToken, resetToken, selectedCert, token, trustRootsChanged, chooseCertificate } from '../src/signing/token.js';

const policy = { text_lines: [], layout: 'image-left', image_ratio: 40, border: true, show_legal_note: true };
const box = { widthPt: 200, heightPt: 80 };
const cert = (note) => ({ thumbprint: 'ab', subject_cn: 'Ayşe Yılmaz', issuer_cn: 'Deneme Kök', is_nes: true, stamp_legal_note: note, show_5070_notice: note });

test('the same certificate with another legal-note verdict is another preview; nothing else is', () => {
  expect(previewKey(policy, box, cert(true))).not.toBe(previewKey(policy, box, cert(false)));
  expect(previewKey(policy, box, cert(true))).toBe(previewKey(policy, box, { ...cert(true), token_label: 'Başka' }));
  // With the box unticked the verdict changes nothing that is drawn.
  const unticked = { ...policy, show_legal_note: false };
  expect(previewKey(unticked, box, cert(true))).toBe(previewKey(unticked, box, cert(false)));
  // A template preview without a certificate keeps its placeholders: no signer is sent.
  expect(JSON.parse(previewKey(policy, box, null))[2]).toBeNull();
});

let listed;
let calls;
beforeEach(() => {
  calls = [];
  listed = [cert(true)];
  Object.defineProperty(window, '__DRAVIK_IPC__', {
    configurable: true,
    value: {
      invoke: (cmd) => {
        calls.push(cmd);
        if (cmd === 'token_watch_key') return Promise.resolve({ kind: 'key', key: 'k', any_card: true });
        if (cmd === 'token_status') return Promise.resolve({ token_present: true, cert_count: 1 });
        if (cmd === 'list_certificates') return Promise.resolve(listed);
        return Promise.resolve(null);
      },
    },
  });
  resetToken();
});
afterEach(() => resetToken());

test('a change of the trusted roots lists the card again and the chosen certificate carries the new verdict', async () => {
  await reloadToken();
  chooseCertificate('ab');
  expect(selectedCert().stamp_legal_note).toBe(true);
  listed = [cert(false)];
  await trustRootsChanged();
  expect(calls.filter((c) => c === 'list_certificates')).toHaveLength(2);
  expect(selectedCert().stamp_legal_note).toBe(false);
  expect(token.get().phase).toBe('ready');
});

test('without a card a change of the roots asks the core nothing', async () => {
  await trustRootsChanged();
  expect(calls).toEqual([]);
});
