import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { act } from 'react';
import { renderRoot } from './renderRoot.js';
import { QUIT_BULK, QUIT_STOPPING, answerClose, pendingClose, requestCloseAllTabs, requestCloseTab, requestQuit, unsavedPerson } from '../src/shell/closeGuard.js';
import { bulkRun, setBulkStopper } from '../src/bulk/running.js';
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

test.each([
  [1, 'Açık belgelerde çizilmiş, henüz imzalanmamış 1 imza alanı var. Tüm sekmeleri kapatırsanız bu alan kaybolur.'],
  [2, 'Açık belgelerde çizilmiş, henüz imzalanmamış 2 imza alanı var. Tüm sekmeleri kapatırsanız bu alanlar kaybolur.'],
])('closing every tab over %i drawn field(s) names them in the right number', async (count, text) => {
  open('doc-1', 'a.pdf', Array.from({ length: count }, () => field('empty')));
  requestCloseAllTabs();
  const host = await renderRoot(<CloseTabDialog />);
  expect(host.querySelector('[role=dialog] p').textContent).toBe(text);
});

test('closing every tab asks with the total of drawn fields', () => {
  open('doc-1', 'a.pdf', [field('empty'), field('empty')]);
  open('doc-2', 'b.pdf', [field('empty')]);
  requestCloseAllTabs();
  expect(pendingClose.get()).toEqual({ all: true, count: 3 });
  answerClose(true);
  expect(keys()).toEqual(['home']);
});

// Every way out of the program: nothing to lose ends at once; drawn fields or a working bulk run ask first, and
// a bulk run is stopped as "Durdur" stops it before the core is told to end.
describe('ending the program', () => {
  let calls;
  beforeEach(() => {
    calls = [];
    Object.defineProperty(window, '__DRAVIK_IPC__', {
      configurable: true,
      value: { invoke: (cmd) => (calls.push(cmd), Promise.resolve(null)), listen: () => Promise.resolve(() => {}) },
    });
  });
  afterEach(() => {
    bulkRun.set({ running: false });
    unsavedPerson.set(null);
    setBulkStopper(null);
    delete window.__DRAVIK_IPC__;
  });

  test.each([
    { name: 'nothing to lose', fields: [], bulk: false, asks: null },
    { name: 'one drawn field', fields: ['empty', 'signed'], bulk: false, asks: ['Açık belgelerde çizilmiş, henüz imzalanmamış 1 imza alanı var. Programdan çıkarsanız bu alan kaybolur.'] },
    { name: 'a bulk run', fields: [], bulk: true, asks: [QUIT_BULK] },
    {
      name: 'both',
      fields: ['empty', 'empty'],
      bulk: true,
      asks: ['Açık belgelerde çizilmiş, henüz imzalanmamış 2 imza alanı var. Programdan çıkarsanız bu alanlar kaybolur.', QUIT_BULK],
    },
    { name: 'a new person not yet saved', fields: [], bulk: false, person: 'Tanık', asks: ['"Tanık" adlı yeni kişi henüz kaydedilmedi. Programdan çıkarsanız bu kişi kaybolur.'] },
    {
      name: 'a drawn field and a new person',
      fields: ['empty'],
      bulk: false,
      person: 'Yeni Kişi',
      asks: ['Açık belgelerde çizilmiş, henüz imzalanmamış 1 imza alanı var. Programdan çıkarsanız bu alan kaybolur.', '"Yeni Kişi" adlı yeni kişi henüz kaydedilmedi. Programdan çıkarsanız bu kişi kaybolur.'],
    },
  ])('$name', async ({ fields, bulk, person = null, asks }) => {
    open('doc-1', 'a.pdf', fields.map(field));
    bulkRun.set({ running: bulk });
    unsavedPerson.set(person);
    requestQuit();
    if (!asks) {
      expect(pendingClose.get()).toBeNull();
      expect(calls).toEqual(['exit_app']);
      return;
    }
    expect(calls).toEqual([]);
    const host = await renderRoot(<CloseTabDialog />);
    expect(host.querySelector('[role=dialog] h2').textContent).toBe('Çıkış');
    expect([...host.querySelectorAll('[role=dialog] p')].map((p) => p.textContent)).toEqual(asks);
    // A second way out while the question is shown asks nothing new.
    act(() => requestQuit());
    expect(calls).toEqual([]);
    const button = (text) => [...host.querySelectorAll('button')].find((b) => b.textContent === text);
    act(() => button('Vazgeç').click());
    expect(calls).toEqual([]);
    expect(keys()).toEqual(['home', 'doc:doc-1']);
    act(() => requestQuit());
    act(() => button('Çık').click());
    expect(calls).toEqual(['exit_app']);
  });

  // The run ends on its own while the question is up: the question no longer says a run works over the run's
  // result; drawn fields still ask, nothing else to lose closes it, and a stopping quit is left to finish.
  test.each([
    { name: 'only the run', fields: [], after: null },
    { name: 'the run and a drawn field', fields: ['empty'], after: ['Açık belgelerde çizilmiş, henüz imzalanmamış 1 imza alanı var. Programdan çıkarsanız bu alan kaybolur.'] },
  ])('a run that ends while the quit question is up: $name', async ({ fields, after }) => {
    open('doc-1', 'a.pdf', fields.map(field));
    bulkRun.set({ running: true });
    requestQuit();
    const host = await renderRoot(<CloseTabDialog />);
    const lines = () => [...host.querySelectorAll('[role=dialog] p')].map((p) => p.textContent);
    expect(lines()).toContain(QUIT_BULK);
    act(() => bulkRun.set({ running: false }));
    if (!after) {
      expect(host.querySelector('[role=dialog]')).toBeNull();
      expect(pendingClose.get()).toBeNull();
    } else {
      expect(lines()).toEqual(after);
    }
    expect(calls).toEqual([]);
    act(() => requestQuit());
    if (!after) expect(calls).toEqual(['exit_app']);
    else expect(calls).toEqual([]);
  });

  test('a stopping quit keeps its notice when the run ends', async () => {
    setBulkStopper(() => {});
    bulkRun.set({ running: true });
    requestQuit();
    answerClose(true);
    act(() => bulkRun.set({ running: false }));
    expect(pendingClose.get()).toEqual({ quit: true, stopping: true });
  });

  test('quitting during a bulk run stops it as "Durdur" does, then tells the core to end, and says so', async () => {
    const order = [];
    setBulkStopper(() => order.push('stop'));
    window.__DRAVIK_IPC__.invoke = (cmd) => (order.push(cmd), Promise.resolve(null));
    bulkRun.set({ running: true });
    requestQuit();
    const host = await renderRoot(<CloseTabDialog />);
    act(() => [...host.querySelectorAll('button')].find((b) => b.textContent === 'Çık').click());
    expect(order).toEqual(['stop', 'exit_app']);
    expect(host.querySelector('[role=dialog] [role=status]').textContent).toBe(QUIT_STOPPING);
    expect(host.querySelectorAll('[role=dialog] button').length).toBe(0);
    // Escape and further ways out change nothing while the run finishes.
    act(() => answerClose(false));
    act(() => requestQuit());
    expect(pendingClose.get()).toEqual({ quit: true, stopping: true });
    expect(order).toEqual(['stop', 'exit_app']);
  });
});
