import { expect, test } from 'vitest';
import { assignAreas, pageAreas } from '../src/verify/areas.js';

// A page 600 × 800 at scale 1: PDF y grows upwards.
const viewport = { width: 600, height: 800, convertToViewportRectangle: ([a, b, c, d]) => [a, 800 - b, c, 800 - d] };
const sig = (rect, over = {}) => ({ fieldType: 'Sig', rect, fieldName: 'S', ...over });

test('only visible Sig widgets with a usable rectangle become areas, as page fractions', () => {
  const areas = pageAreas(
    [sig([60, 700, 240, 780]), sig([0, 0, 10, 10], { hidden: true }), sig([0, 0, 10, 10], { annotationFlags: 2 }), { fieldType: 'Tx', rect: [0, 0, 5, 5] },
      sig([0, 0, 0, 10]), sig([0, 0, 'x', 10]), sig([1, 2, 3])],
    viewport,
  );
  expect(areas).toEqual([{ x: 0.1, y: 0.025, w: 0.3, h: 0.1, name: 'S' }]);
});

const report = (verdicts) => ({ signatures: verdicts.map((v) => (v === 'TS' ? { kind: 'DocTimeStamp', verdict: 'GECERLI' } : { kind: 'Approval', verdict: v, assurance: 'FULL' })) });

test('as many areas as approval signatures: each area its own signature, timestamps skipped', () => {
  const a = { x: 0, y: 0, w: 1, h: 1 };
  const out = assignAreas([[a], [], [a]], report(['TS', 'GECERLI', 'GECERSIZ']));
  expect(out.flat().map((x) => [x.target, x.tone, x.label])).toEqual([
    [1, 'valid', 'Zozo 2, ayrıntıları göster'],
    [2, 'invalid', 'Zozo 3, ayrıntıları göster'],
  ]);
});

test('three areas over two signatures, or no report: every area opens all', () => {
  const a = { x: 0, y: 0, w: 1, h: 1 };
  for (const r of [report(['GECERLI', 'GECERLI']), null]) {
    const out = assignAreas([[a, a], [a]], r).flat();
    expect(out.map((x) => [x.target, x.tone, x.label])).toEqual(Array(3).fill(['all', 'neutral', 'Zozo alanı, ayrıntıları göster']));
  }
});
