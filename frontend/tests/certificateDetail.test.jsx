// The certificate dialog's values: a distinguished name may end a line only after one of its commas.
import { expect, test } from 'vitest';
import { renderRoot } from './renderRoot.js';
import { CertificateDetail } from '../src/signing/CertificateButton.jsx';

const detail = {
  subject: 'CN=Ayşe Yılmaz,serialNumber=10000000146,C=TR',
  issuer: 'CN=Deneme ESHS,O=Deneme A.Ş.,C=TR',
  serial_hex: '0A1B2C',
  valid_from: '2026-01-01T00:00:00Z',
  valid_to: '2027-01-01T00:00:00Z',
  key_usage: ['nonRepudiation'],
  qc_statements: [],
  policy_oids: [],
  thumbprint: 'ab'.repeat(32),
};

test.each([
  ['Sahip', ['CN=Ayşe Yılmaz,', 'serialNumber=10000000146,', 'C=TR']],
  ['Veren', ['CN=Deneme ESHS,', 'O=Deneme A.Ş.,', 'C=TR']],
  ['Seri no', ['0A1B2C']],
])('%s: the text as given, a break opportunity after each comma and nowhere else', async (label, pieces) => {
  const host = await renderRoot(<CertificateDetail detail={detail} onClose={() => {}} />);
  const row = [...host.ownerDocument.querySelectorAll('.cert-detail__row')].find((r) => r.querySelector('dt').textContent === label);
  const dd = row.querySelector('dd');
  expect(dd.textContent).toBe(pieces.join(''));
  const between = [...dd.childNodes].map((n) => (n.nodeName === 'WBR' ? '|' : n.textContent)).join('');
  expect(between).toBe(pieces.join('|'));
});
