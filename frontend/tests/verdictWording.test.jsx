import { afterEach, expect, test } from 'vitest';
import { renderRoot } from './renderRoot.js';
import { SignaturePanel } from '../src/verify/SignaturePanel.jsx';
import { verifiedDoc } from '../src/verify/stores.js';
import { badge, entryBadge, reportBadge } from '../src/verify/report.js';

afterEach(() => verifiedDoc.reset());

const sig = (verdict, assurance) => ({ kind: 'Approval', verdict, assurance, integrity_evaluated: true, trusted: true, signer_cn: 'Ayşe Yılmaz' });
const report = (assurance, ...sigs) => ({ overall: null, assurance, signature_count: sigs.length, signatures: sigs });

// Every place that names a verdict (the panel chip, "Genel sonuç", the cards, the folder rows) reads one rule.
test.each([
  ['FULL', [sig('GECERLI', 'FULL')], 'Geçerli', 'valid'],
  ['REVOCATION_UNCHECKED', [sig('GECERLI', 'REVOCATION_UNCHECKED')], 'Kısmen doğrulandı (iptal durumu denetlenmedi)', 'valid-unchecked'],
  ['USER_ANCHOR', [sig('GECERLI', 'USER_ANCHOR')], 'Geçerli (güven sonradan eklenen kökten)', 'valid-unchecked'],
  ['NOT_PASSING', [sig('GECERLI', 'FULL'), sig('GECERSIZ', 'NOT_PASSING')], 'Geçersiz', 'invalid'],
])('a report with assurance %s reads as its cards and folder row do', (assurance, sigs, label, tone) => {
  const r = report(assurance, ...sigs);
  expect(reportBadge(r)).toMatchObject({ label, tone });
  if (sigs.length === 1) {
    expect(reportBadge(r)).toEqual(badge(sigs[0].verdict, sigs[0].assurance));
    expect(reportBadge(r)).toEqual(entryBadge({ verdict: sigs[0].verdict, assurance }));
  }
});

test('a report without signatures has no overall badge', () => expect(reportBadge(report('NOT_PASSING'))).toBeNull());

test('the side panel chip of one signature with revocation unchecked says partly verified, in its outline tone', async () => {
  verifiedDoc.show('/belgeler/tek.pdf', report('REVOCATION_UNCHECKED', sig('GECERLI', 'REVOCATION_UNCHECKED')), null);
  const host = await renderRoot(<SignaturePanel />);
  const chip = host.querySelector('.sig-panel__summary .verify-badge');
  expect(chip.textContent).toBe('ⓘ İmzalar: Kısmen doğrulandı (iptal durumu denetlenmedi)');
  expect(chip.getAttribute('aria-label')).toBe('Zozo doğrulama sonucu: Kısmen doğrulandı (iptal durumu denetlenmedi)');
  expect(chip.classList.contains('verify-badge--valid-unchecked')).toBe(true);
  // The node's own badge says the same.
  expect(host.querySelector('.sig-node .verify-badge').textContent).toBe('ⓘ Kısmen doğrulandı (iptal durumu denetlenmedi)');
});
