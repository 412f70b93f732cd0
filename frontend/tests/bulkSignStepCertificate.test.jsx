import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { act } from 'react';
import { renderRoot } from './renderRoot.js';
import { SignStep } from '../src/bulk/SignStep.jsx';
import { chooseCertificate, resetToken, token } from '../src/signing/token.js';
import { LEGAL_NOTE } from '../src/signing/tokenTexts.js';

const LIMIT = 'Bu sertifika ile yapılacak işlemler 10.000 TL ile sınırlıdır.';
const base = { issuer_cn: 'Test ESHS', subject: 'CN=x', issuer: 'CN=Test ESHS', valid_from: '2026-01-01T00:00:00Z', valid_to: '2099-01-01T00:00:00Z', token_label: 'kart', reader_name: 'okuyucu', exclusion: null };
const CERTS = [
  { ...base, thumbprint: 'aa', subject_cn: 'Nitelikli Kişi', is_nes: true, show_5070_notice: true, stamp_legal_note: true, qc_limit_note: LIMIT },
  { ...base, thumbprint: 'bb', subject_cn: 'Sıradan Kişi', is_nes: false, show_5070_notice: false, stamp_legal_note: false, qc_limit_note: null },
];

let host;
beforeEach(() => {
  // The core's answers for a present card with the two certificates above.
  window.__DRAVIK_IPC__ = {
    invoke: (name) => {
      if (name === 'token_status') return { token_present: true, middleware_found: true };
      if (name === 'list_certificates') return CERTS;
      if (name === 'bulk_pin_status') return 'ok';
      if (name === 'tsa_presets') return [];
      return null;
    },
  };
});
afterEach(() => {
  resetToken();
  delete window.__DRAVIK_IPC__;
});

const section = () => host.querySelector('section[aria-label="Sertifika"]');

// Step 3 tells, before the PIN dialog, what the chosen certificate itself says: its transaction limit and
// whether the signature will be a qualified one in the sense of the law.
test.each([
  ['aa', [LIMIT, LEGAL_NOTE]],
  ['bb', []],
])('the certificate section of %s shows %j', async (thumbprint, texts) => {
  host = await renderRoot(<SignStep />);
  await vi.waitFor(() => expect(token.get().certs).toHaveLength(2));
  await act(async () => chooseCertificate(thumbprint));
  const shown = [...section().querySelectorAll('.token-panel__notice, .token-panel__legal')].map((p) => p.textContent);
  expect(shown).toEqual(texts);
});

test('choosing another certificate takes the notes of the first one away', async () => {
  host = await renderRoot(<SignStep />);
  await vi.waitFor(() => expect(token.get().certs).toHaveLength(2));
  await act(async () => chooseCertificate('aa'));
  expect(section().textContent).toContain(LEGAL_NOTE);
  await act(async () => chooseCertificate('bb'));
  expect(section().textContent).not.toContain(LEGAL_NOTE);
  expect(section().textContent).not.toContain(LIMIT);
});
