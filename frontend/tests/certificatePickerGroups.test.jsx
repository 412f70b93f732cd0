import { expect, test } from 'vitest';
import { act } from 'react';
import { renderRoot } from './renderRoot.js';
import { CertificatePicker } from '../src/signing/TokenPanel.jsx';

const certs = ['AA', 'BB'].map((t) => ({ thumbprint: t, subject_cn: `Kişi ${t}`, issuer_cn: 'Test ESHS', valid_to: '2030-01-01T00:00:00Z' }));
const checked = (box) => [...box.querySelectorAll('input[type=radio]')].map((r) => r.checked);

// The side panel and the bulk wizard's hidden pane show the same card at once: the choice in one must never
// clear the radio of the other, as radios of one name in one document do.
test('two pickers on one page keep their own choice', async () => {
  const host = await renderRoot(
    <>
      <div data-box="side">
        <CertificatePicker certs={certs} selected="AA" disabled={false} />
      </div>
      <div data-box="bulk">
        <CertificatePicker certs={certs} selected="AA" disabled={false} />
      </div>
    </>,
  );
  const side = host.querySelector('[data-box=side]');
  const bulk = host.querySelector('[data-box=bulk]');
  expect([checked(side), checked(bulk)]).toEqual([[true, false], [true, false]]);
  // A click in one picker (the DOM's own checking, before any store changes) leaves the other as it was.
  act(() => bulk.querySelectorAll('input[type=radio]')[1].click());
  expect(checked(side)).toEqual([true, false]);
  const names = [side, bulk].map((b) => b.querySelector('input[type=radio]').name);
  expect(names[0]).not.toBe(names[1]);
});
