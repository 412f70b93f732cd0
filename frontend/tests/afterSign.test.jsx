import { afterEach, beforeEach, expect, test } from 'vitest';
import { act } from 'react';
import { renderRoot } from './renderRoot.js';
import { handOffSignedOutput } from '../src/signing/afterSign.js';
import { openPdfDocument } from '../src/signing/openDocument.js';
import { docState, documents, initialDocState, resetDocuments } from '../src/signing/documents.js';
import { resetSigning, signing, successNotice } from '../src/signing/signing.js';
import { initialNavigation, navigation, openDocument } from '../src/shell/navigation.js';
import { tabKey } from '../src/shell/views.js';
import { PinnedSuccess, SuccessLines } from '../src/signing/SuccessLines.jsx';
import { useStore } from '../src/stores/store.js';

const PAGE = { wm: 595, hm: 842, rotate: 0, llx: 0, lly: 0, base_width: 595, base_height: 842 };
let opened;

beforeEach(() => {
  opened = [];
  Object.defineProperty(window, '__DRAVIK_IPC__', {
    configurable: true,
    value: {
      invoke: (cmd, args) => {
        if (cmd !== 'open_pdf') return Promise.resolve(null);
        opened.push(args.path);
        // The bytes on disk now: the signed output.
        return Promise.resolve({ path: args.path, bytes_base64: btoa('%PDF-signed'), pages: [PAGE] });
      },
      listen: () => Promise.resolve(() => {}),
    },
  });
});

afterEach(() => {
  navigation.set(initialNavigation());
  resetDocuments();
  resetSigning();
  delete window.__DRAVIK_IPC__;
});

// A document tab for `path` whose one field is in state `fieldState`.
function openTab(path, fieldState) {
  const pdf = { path, bytes: new Uint8Array([1, 2, 3]), signingBlocked: null, pages: [{ geom: { wm: 595, hm: 842, rotate: 0, llx: 0, lly: 0 }, baseWidth: 595, baseHeight: 842, obj: null }] };
  const field = { id: 'f1', page: 0, fraction: { x: 0.1, y: 0.1, w: 0.3, h: 0.08 }, state: fieldState, level: 'B-T' };
  documents.set({ byId: { 'doc-src': { ...initialDocState(), pdf, fields: [field] } }, current: 'doc-src' });
  openDocument('doc-src', path.split('/').pop(), path);
}

test.each([
  // Saved over the open document itself: the program's own write.
  { name: 'the signed output saved over its source', output: '/belgeler/a.pdf', reloaded: false, tabs: ['home', 'doc:doc-src'] },
  { name: 'the signed output saved beside its source', output: '/belgeler/a_imzali.pdf', reloaded: false, tabs: ['home', 'doc:doc-1'] },
])('$name: the tab shows the output with the success notice, not a change on disk', async ({ output, reloaded, tabs }) => {
  openTab('/belgeler/a.pdf', 'signed');
  const notice = successNotice({ output_path: output, achieved_level: 'B-T' });
  expect(await handOffSignedOutput('/belgeler/a.pdf', output, notice)).toBe('loaded');
  expect(opened).toEqual([output]);
  expect(navigation.get().tabs.map(tabKey)).toEqual(tabs);
  const shown = docState(documents.get().current);
  expect(shown.pdf.path).toBe(output);
  expect(shown.documentReloaded).toBe(reloaded);
  expect(shown.fields).toEqual([]);
  expect(signing.get().notice).toBe(notice);
  expect(signing.get().reopenRequired).toBe(false);
});

test('a document changed outside the program while fields were drawn still says so when opened again', async () => {
  openTab('/belgeler/a.pdf', 'empty');
  expect(await openPdfDocument('/belgeler/a.pdf')).toBe('loaded');
  expect(docState('doc-src').documentReloaded).toBe(true);
});

// The success texts of the current document in both places of the side panel, as the screen places them.
function Panel() {
  const notice = useStore(signing, (s) => s.notice);
  return (
    <>
      <div data-place="top">
        <PinnedSuccess />
      </div>
      <div data-place="panel">
        <SuccessLines notice={notice} />
      </div>
    </>
  );
}

// The notice's close buttons in the place named `place` (the notice has its "Yolu kopyala" beside them).
const closeButtons = (host, place) => [...host.querySelectorAll(`[data-place=${place}] button`)].filter((b) => b.textContent === 'Kapat');

test.each([
  { name: 'saved at a lower level than asked', degraded: 'Uzun dönem doğrulama için gereken bilgiler alınamadı.', first: 'top' },
  { name: 'saved as asked', degraded: null, first: 'panel' },
])('$name: the success is shown at the $first first, and in the panel once closed', async ({ degraded, first }) => {
  Element.prototype.scrollIntoView = () => {};
  const notice = successNotice({ output_path: '/o.pdf', achieved_level: 'B-T', timestamp_degraded: degraded });
  act(() => signing.set((s) => ({ ...s, notice })));
  const host = await renderRoot(<Panel />);
  const where = () => [...host.querySelectorAll('[data-notice=success]')].map((n) => n.closest('[data-place]').dataset.place);
  expect(where()).toEqual([first]);
  if (!degraded) {
    expect(closeButtons(host, 'panel')).toEqual([]);
    return;
  }
  expect([...host.querySelectorAll('[data-place=top] p')].map((p) => p.textContent)).toContain(degraded);
  act(() => closeButtons(host, 'top')[0].click());
  expect(where()).toEqual(['panel']);
  // The same notice shown again (the output's tab after the hand-off) stays where the user put it.
  act(() => signing.set((s) => ({ ...s, notice: null })));
  act(() => signing.set((s) => ({ ...s, notice })));
  expect(where()).toEqual(['panel']);
});
