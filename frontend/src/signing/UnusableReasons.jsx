// The reasons under an unusable card's message, on the signing panel and the bulk signing step alike.
import { unusableReasons } from './token.js';

export function UnusableReasons({ t }) {
  const reasons = unusableReasons(t);
  if (reasons.length === 0) return null;
  return (
    <ul className="token-panel__reasons">
      {reasons.map((r) => (
        <li key={r}>{r}</li>
      ))}
    </ul>
  );
}
