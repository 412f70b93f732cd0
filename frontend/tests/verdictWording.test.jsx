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

test('the side panel chip of one signature with revocation unchecked: a short verdict in the pill, its reason beside it', async () => {
  verifiedDoc.show('/belgeler/tek.pdf', report('REVOCATION_UNCHECKED', sig('GECERLI', 'REVOCATION_UNCHECKED')), null);
  const host = await renderRoot(<SignaturePanel />);
  const verdict = host.querySelector('.sig-panel__summary .verify-verdict');
  expect(verdict.getAttribute('aria-label')).toBe('Zozo doğrulama sonucu: Kısmen doğrulandı (iptal durumu denetlenmedi)');
  expect(verdict.classList.contains('verify-verdict--valid-unchecked')).toBe(true);
  const chip = verdict.querySelector('.verify-badge');
  expect(chip.textContent).toBe('ⓘ Kısmen doğrulandı');
  expect(verdict.querySelector('.verify-verdict__lead').textContent).toBe('İmzalar: ');
  expect(chip.classList.contains('verify-badge--valid-unchecked')).toBe(true);
  expect(verdict.querySelector('.verify-verdict__reason').textContent).toBe('(iptal durumu denetlenmedi)');
  // The node's own badge says the same.
  const node = host.querySelector('.sig-node .verify-verdict');
  expect(node.querySelector('.verify-badge').textContent).toBe('ⓘ Kısmen doğrulandı');
  expect(node.querySelector('.verify-verdict__reason').textContent).toBe('(iptal durumu denetlenmedi)');
});

test.each([
  ['USER_ANCHOR_REVOCATION_UNCHECKED', 'Kısmen doğrulandı', 'iptal durumu denetlenmedi; güven sonradan eklenen kökten'],
  ['USER_ANCHOR', 'Geçerli', 'güven sonradan eklenen kökten'],
  ['REVOCATION_UNCHECKED', 'Kısmen doğrulandı', 'iptal durumu denetlenmedi'],
  ['FULL', 'Geçerli', null],
])('the badge of a valid signature with assurance %s keeps its reasons out of the pill', (assurance, short, reason) => {
  const b = badge('GECERLI', assurance);
  expect(b).toMatchObject({ short, reason });
  expect(b.label).toBe(reason ? `${short} (${reason})` : short);
});
