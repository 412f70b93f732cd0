// Debounced, numbered appearance previews: a burst of changes gives one request after the last
// change, and an answer to an older request is never shown over a newer one.
import { useEffect, useRef, useState } from 'react';
import { previewPolicy, previewSigner, requestPreview } from './appearance.js';

export const PANEL_DELAY_MS = 300;
export const FIELD_DELAY_MS = 250;

// `onBusy(true)` when a request goes to the core while none is out, `onBusy(false)` when the last one out has
// answered: "Önizle" waits meanwhile, so that repeated presses do not queue renders behind each other.
export function createPreviewer(delay, request = requestPreview, onBusy = () => {}) {
  let timer = null;
  let serial = 0;
  let out = 0;
  const send = (n, policy, box, cert, onResult) => {
    if (out++ === 0) onBusy(true);
    const settle = (r) => {
      if (--out === 0) onBusy(false);
      if (n === serial) onResult(r);
    };
    request(policy, box, cert).then(
      (png) => settle({ ok: true, png }),
      () => settle({ ok: false }),
    );
  };
  return {
    schedule(policy, box, cert, onResult) {
      clearTimeout(timer);
      const n = ++serial;
      timer = setTimeout(() => send(n, policy, box, cert, onResult), delay);
      return n;
    },
    now(policy, box, cert, onResult) {
      clearTimeout(timer);
      send(++serial, policy, box, cert, onResult);
    },
    cancel() {
      clearTimeout(timer);
      serial++;
    },
  };
}

// What a preview depends on: the policy and signer as they leave the page, and the box. A certificate listed
// again with another legal-note verdict (its card, or the trusted roots, changed) is a new key, so every stamp
// drawn for it follows the verdict the signature will carry.
export const previewKey = (policy, box, cert) =>
  JSON.stringify([previewPolicy(policy, cert), box && [box.widthPt.toFixed(2), box.heightPt.toFixed(2)], previewSigner(cert) ?? null]);

// A preview of `policy` at `box` for `cert`, refreshed `delay` ms after the last change of the key; `making`
// while a request is out.
export function usePreview(policy, box, cert, delay) {
  const previewer = useRef(null);
  const [making, setMaking] = useState(false);
  if (!previewer.current) previewer.current = createPreviewer(delay, requestPreview, setMaking);
  const [state, setState] = useState({ png: null, failed: false });
  const key = previewKey(policy, box, cert);
  useEffect(() => {
    if (!box || !(box.widthPt > 0) || !(box.heightPt > 0)) return undefined;
    previewer.current.schedule(policy, box, cert, (r) => setState(r.ok ? { png: r.png, failed: false } : { png: null, failed: true }));
    return undefined;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  useEffect(() => () => previewer.current.cancel(), []);
  return [{ ...state, making }, () => previewer.current.now(policy, box, cert, (r) => setState(r.ok ? { png: r.png, failed: false } : { png: null, failed: true }))];
}
