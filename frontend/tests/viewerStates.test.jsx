// The viewer's own states over a PDF.js stand-in the test steers: opening, a page that cannot be drawn, a
// document PDF.js cannot read, and "Yeniden dene" back to zoom 1.
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { act } from 'react';
import { renderRoot } from './renderRoot.js';

// Each load and each drawing waits for the test: `loads` and `draws` hold their settle functions in call order.
const loads = [];
const draws = [];
vi.mock('../src/pdf/loader.js', () => ({
  loadPdf: () => new Promise((resolve, reject) => loads.push({ resolve, reject })),
  readPages: async (opened) => opened.pages,
}));

const { Viewer, LOAD_BLOCK } = await import('../src/signing/Viewer.jsx');
const { currentDoc, documents, newDocId, replaceDocument, resetDocuments, setCurrentDoc, setZoom } = await import('../src/signing/documents.js');

const ERROR_TEXT = 'Belge bu yakınlaştırma seviyesinde görüntülenemedi.';
const OPENING = 'Belge açılıyor…';

function stubPage(num) {
  return {
    ref: { num, gen: 0 },
    width: 200,
    height: 300,
    widgets: [],
    page: {
      getViewport: ({ scale }) => ({ width: 200 * scale, height: 300 * scale, convertToViewportRectangle: (r) => r }),
      render: () => {
        let settle;
        const promise = new Promise((resolve, reject) => (settle = { resolve, reject }));
        draws.push(settle);
        return { promise, cancel: () => {} };
      },
    },
  };
}

const corePage = (num) => ({ geom: { wm: 200, hm: 300, rotate: 0, llx: 0, lly: 0 }, baseWidth: 200, baseHeight: 300, obj: { num, gen: 0 } });

beforeEach(() => {
  loads.length = 0;
  draws.length = 0;
  // jsdom has no drawing surface; the stand-in's render never touches it.
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({});
  const id = newDocId();
  replaceDocument({ path: '/belgeler/iki-sayfa.pdf', bytes: new Uint8Array([1, 2, 3]), signingBlocked: null, pages: [corePage(4), corePage(9)] }, id);
  setCurrentDoc(id);
});

afterEach(() => {
  act(() => resetDocuments());
  vi.restoreAllMocks();
});

const settle = async (fn) => act(async () => fn());
const text = (host) => host.textContent;
const loadedTask = (pages) => ({ promise: Promise.resolve({ pages }), destroy: () => {} });
const retryButton = (host) => [...host.querySelectorAll('button')].find((b) => b.textContent === 'Yeniden dene');

test('the opening note stands until the page in front is drawn, then goes', async () => {
  const host = await renderRoot(<Viewer />);
  expect(host.querySelector('[role="status"]')?.textContent).toBe(OPENING);
  await settle(() => loads[0].resolve(loadedTask([stubPage(4), stubPage(9)])));
  expect(draws).toHaveLength(2);
  // The second page is drawn first: the first one is in front, so the note stays.
  await settle(() => draws[1].resolve());
  expect(text(host)).toContain(OPENING);
  await settle(() => draws[0].resolve());
  expect(text(host)).not.toContain(OPENING);
  expect(host.querySelectorAll('.doc-page[data-drawn="true"]')).toHaveLength(2);
});

// How each drawing ends, and whether the viewer then shows its error state.
const DRAW_ENDS = [
  { name: 'PDF.js gives up on the page', end: (d) => d.reject(new Error('Invalid page content')), error: true },
  { name: 'a failure without a message', end: (d) => d.reject(undefined), error: true },
  { name: 'a drawing stopped by a newer one', end: (d) => d.reject(Object.assign(new Error('cancelled'), { name: 'RenderingCancelledException' })), error: false },
];

test.each(DRAW_ENDS)('a page that cannot be drawn: $name', async ({ end, error }) => {
  await settle(() => setZoom(2.5));
  const host = await renderRoot(<Viewer />);
  await settle(() => loads[0].resolve(loadedTask([stubPage(4), stubPage(9)])));
  await settle(() => draws[0].resolve());
  await settle(() => end(draws[1]));
  expect(text(host).includes(ERROR_TEXT)).toBe(error);
  expect(host.querySelector('[role="alert"]') != null).toBe(error);
  expect(host.querySelectorAll('.doc-page').length).toBe(error ? 0 : 2);
  if (!error) return;
  // A page the viewer cannot draw does not block signing: the core read the document.
  expect(currentDoc().pdf.signingBlocked).toBe(null);
  await settle(() => retryButton(host).click());
  expect(currentDoc().zoom).toBe(1);
  expect(text(host)).not.toContain(ERROR_TEXT);
  expect(host.querySelectorAll('.doc-page')).toHaveLength(2);
  // Drawn again, at zoom 1.
  expect(draws).toHaveLength(4);
  await settle(() => draws[2].resolve());
  await settle(() => draws[3].resolve());
  expect(host.querySelectorAll('.doc-page[data-drawn="true"]')).toHaveLength(2);
  expect(host.querySelector('.doc-page').style.width).toBe('200px');
});

test('a document PDF.js cannot read: the error state with its reason, the document blocked, and a fresh load on retry', async () => {
  await settle(() => setZoom(3));
  const host = await renderRoot(<Viewer />);
  await settle(() => loads[0].reject(new Error('Invalid PDF structure')));
  expect(text(host)).toContain(ERROR_TEXT);
  expect(host.querySelector('[role="alert"]').textContent).toContain(LOAD_BLOCK);
  expect(host.querySelectorAll('.doc-page')).toHaveLength(0);
  expect(currentDoc().pdf.signingBlocked).toBe(LOAD_BLOCK);
  await settle(() => retryButton(host).click());
  expect(currentDoc().zoom).toBe(1);
  expect(loads).toHaveLength(2);
  expect(text(host)).toContain(OPENING);
  await settle(() => loads[1].resolve(loadedTask([stubPage(4), stubPage(9)])));
  await settle(() => draws.forEach((d) => d.resolve()));
  expect(text(host)).not.toContain(ERROR_TEXT);
  expect(host.querySelectorAll('.doc-page[data-drawn="true"]')).toHaveLength(2);
});

test('a failure of one document is not shown for the next one in the same place', async () => {
  const host = await renderRoot(<Viewer />);
  await settle(() => loads[0].resolve(loadedTask([stubPage(4), stubPage(9)])));
  await settle(() => draws[0].reject(new Error('Invalid page content')));
  expect(text(host)).toContain(ERROR_TEXT);
  await settle(() =>
    replaceDocument({ path: '/belgeler/yeni.pdf', bytes: new Uint8Array([7]), signingBlocked: null, pages: [corePage(4)] }, documents.get().current),
  );
  expect(text(host)).not.toContain(ERROR_TEXT);
  expect(text(host)).toContain(OPENING);
});
