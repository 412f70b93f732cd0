// What the signing screen waits for while a document's bytes come from the core: a document being opened, or a
// signed output taking its source's place. A large file takes seconds on that road; the screen says so and covers
// the pages meanwhile, so that a click made while waiting never lands on a page that is not in front of the user.
import { createStore } from '../stores/store.js';

export const LOADING_TEXTS = Object.freeze({
  open: 'Belge açılıyor…',
  output: 'İmzalı belge açılıyor…',
});

export const documentLoad = createStore({ kind: null });

// Runs `work` with the screen in the `kind` waiting state; a wait inside another (the output opened through the
// ordinary opening) keeps the outer one's text.
export async function whileLoading(kind, work) {
  const outer = documentLoad.get().kind;
  if (!outer) documentLoad.set({ kind });
  try {
    return await work();
  } finally {
    if (!outer) documentLoad.set({ kind: null });
  }
}
