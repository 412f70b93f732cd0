import { afterEach, expect, test } from 'vitest';
import { act } from 'react';
import { renderRoot } from './renderRoot.js';
import { answerClose, pendingClose, requestCloseAllTabs, requestCloseTab } from '../src/shell/closeGuard.js';
import { CloseTabDialog } from '../src/shell/CloseTabDialog.jsx';
import { initialNavigation, navigation, openDocument } from '../src/shell/navigation.js';
import { tabKey } from '../src/shell/views.js';
import { documents, initialDocState } from '../src/signing/documents.js';

afterEach(() => {
  navigation.set(initialNavigation());
  documents.set({ byId: {}, current: null });
  pendingClose.set(null);
});

const field = (state) => ({ id: state + Math.random(), page: 0, fraction: { x: 0.1, y: 0.1, w: 0.3, h: 0.08 }, state, level: 'B-B' });
function open(docId, name, fields) {
  documents.set((s) => ({ byId: { ...s.byId, [docId]: { ...initialDocState(), fields } }, current: docId }));
  openDocument(docId, name, `/belgeler/${name}`);
}
const keys = () => navigation.get().tabs.map(tabKey);

test('a tab without drawn fields closes at once; signed and form fields count as nothing to lose', () => {
  open('doc-1', 'bos.pdf', []);
  open('doc-2', 'imzali.pdf', [field('signed'), field('form')]);
  requestCloseTab('doc:doc-1');
  requestCloseTab('doc:doc-2');
  expect(pendingClose.get()).toBeNull();
  expect(keys()).toEqual(['home']);
});

test.each([
  [false, ['home', 'doc:doc-1']],
  [true, ['home']],
])('a drawn, unsigned field asks first; discarding %s', async (discard, left) => {
  open('doc-1', 'sozlesme.pdf', [field('empty'), field('signed')]);
  requestCloseTab('doc:doc-1');
  expect(keys()).toEqual(['home', 'doc:doc-1']);
  const host = await renderRoot(<CloseTabDialog />);
  expect(host.querySelector('[role=dialog] p').textContent).toBe(
    'sozlesme.pdf belgesinde çizilmiş, henüz imzalanmamış 1 imza alanı var. Sekmeyi kapatırsanız bu alan kaybolur.',
  );
  const button = [...host.querySelectorAll('button')].find((b) => b.textContent === (discard ? 'Kapat' : 'Vazgeç'));
  act(() => button.click());
  expect(keys()).toEqual(left);
  expect(host.querySelector('[role=dialog]')).toBeNull();
});

test('closing every tab asks with the total of drawn fields', () => {
  open('doc-1', 'a.pdf', [field('empty'), field('empty')]);
  open('doc-2', 'b.pdf', [field('empty')]);
  requestCloseAllTabs();
  expect(pendingClose.get()).toEqual({ all: true, count: 3 });
  answerClose(true);
  expect(keys()).toEqual(['home']);
});
