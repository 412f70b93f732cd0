// A success whose output is not what was asked (saved at a lower level than chosen) is kept in front of the user
// until closed: which such notices the user closed.
import { createStore } from '../stores/store.js';

const seen = new WeakSet();
// Moves on each close, so that the views showing a notice read it again.
export const seenWarnings = createStore(0);

export const pinnedAtTop = (n) => !!(n && n.kind === 'success' && n.timestampDegraded && !seen.has(n));

export function closeOutcomeWarning(n) {
  if (!n || seen.has(n)) return;
  seen.add(n);
  seenWarnings.set((v) => v + 1);
}
