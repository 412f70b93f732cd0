// The template the bulk wizard takes up when it opens next (handed over by the template editor).
let pending = null;

export const setPendingTemplate = (id) => {
  pending = id || null;
};

// Answers the pending template once and forgets it.
export function takePendingTemplate() {
  const id = pending;
  pending = null;
  return id;
}
