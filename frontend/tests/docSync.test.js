import { afterEach, expect, test } from 'vitest';
import { docIdOfView, syncDocuments } from '../src/signing/docSync.js';
import { initialNavigation, navigation, openDocument, openView } from '../src/shell/navigation.js';
import { currentDoc, documents, initialDocState } from '../src/signing/documents.js';

afterEach(() => {
  navigation.set(initialNavigation());
  documents.set({ byId: {}, current: null });
});

test.each([
  [{ kind: 'document', docId: 'doc-3' }, 'doc-3'],
  [{ kind: 'templates' }, '__template-editor__'],
  [{ kind: 'verify' }, '__verify__'],
  [{ kind: 'home' }, null],
  [{ kind: 'persons' }, null],
  [{ kind: 'device-test' }, null],
  [{ kind: 'settings', page: 'tsa' }, null],
])('view %j shows document %j', (view, id) => expect(docIdOfView(view)).toBe(id));

// The side panel reads the current document: on an unrelated tab it describes none, and the document comes
// back with its own tab.
test('an unrelated tab shows no document; its own tab brings it back', () => {
  const field = { id: 'f1', page: 0, fraction: { x: 0, y: 0, w: 0.3, h: 0.08 }, state: 'empty', level: 'B-B' };
  documents.set({ byId: { 'doc-1': { ...initialDocState(), pdf: { path: '/d/a.pdf', pages: [] }, fields: [field] } }, current: null });
  openDocument('doc-1', 'a.pdf', '/d/a.pdf');
  syncDocuments();
  expect(currentDoc().fields).toHaveLength(1);
  for (const view of [{ kind: 'persons' }, { kind: 'device-test' }]) {
    openView(view);
    syncDocuments();
    expect(currentDoc().pdf).toBeNull();
    expect(currentDoc().fields).toEqual([]);
  }
  openView({ kind: 'document', docId: 'doc-1', name: 'a.pdf', path: '/d/a.pdf' });
  syncDocuments();
  expect(currentDoc().fields).toHaveLength(1);
});
