// Shared pieces of the report display: the verdict badge, the empty-value mark, report cards and the
// unverifiable box.
import {
  UNREADABLE, badge, cardName, detectionNote, indentPx, integrityCheck, isTimestamp, noPoeCaveat, noteEmphasised, offlineCaveat, relationText,
  restsOnUserRoot, signatureRows, signatureTitle, treeOrder, trustCheck, DOC_TS, USER_ROOT_CHIP,
} from './report.js';

export function EmptyValue() {
  return (
    <span className="empty-value">
      <span aria-hidden="true">-</span>
      <span className="sr-only">Değer yok</span>
    </span>
  );
}

export const RowValue = ({ value }) => (value === '-' ? <EmptyValue /> : value);

// The pill holds the short verdict on one line; a lead ("İmzalar: ") stands before it and the reasons of a
// partial verdict follow it as text in the same tone, so a narrow column wraps words, never the pill. Without
// `b.short` (a label from elsewhere) the label is the pill.
export function VerdictBadge({ b, prefix = '', name }) {
  const short = b.short ?? b.label;
  const grouped = !!(prefix || b.reason);
  const pill = (
    <span className={`verify-badge verify-badge--${b.tone}`} aria-label={grouped ? undefined : name}>
      {b.tone === 'valid-unchecked' ? 'ⓘ ' : ''}
      {short}
    </span>
  );
  if (!grouped) return pill;
  return (
    <span className={`verify-verdict verify-verdict--${b.tone}`} role="group" aria-label={name ?? `${prefix}${b.label}`}>
      {prefix ? <span className="verify-verdict__lead">{prefix}</span> : null}
      {pill}
      {/* A space for text readers (copy, find); the flex gap draws the distance. */}
      {b.reason ? ' ' : null}
      {b.reason ? <span className="verify-verdict__reason">({b.reason})</span> : null}
    </span>
  );
}

const CHECK_MARK = { ok: '✓', warn: '⚠', neutral: '–' };

// `offset` counts the position on from earlier groups (the package view numbers cards across its groups).
export function ReportCard({ signatures, index, depth = 0, offset = 0 }) {
  const s = signatures[index];
  const b = badge(s.verdict, s.assurance);
  const ts = isTimestamp(s);
  const trust = trustCheck(s);
  const integrity = integrityCheck(s);
  const relation = relationText(signatures, index);
  const detection = detectionNote(s, 'card');
  const caveat = noPoeCaveat(s);
  const offline = offlineCaveat(s);
  return (
    <article
      className={`verify-card verify-card--${b.tone}`}
      aria-label={cardName(s, index + offset)}
      style={depth ? { marginLeft: indentPx(depth) } : undefined}
    >
      <header className="verify-card__head">
        {ts ? <span className="verify-card__kind">{DOC_TS}</span> : null}
        {restsOnUserRoot(s) ? <span className="verify-card__kind verify-card__kind--user-anchor">{USER_ROOT_CHIP}</span> : null}
        <span className="verify-card__signer">{signatureTitle(s)}</span>
        <VerdictBadge b={b} />
      </header>
      {relation ? <p className="verify-card__relation">{relation}</p> : null}
      {detection ? <p className="verify-card__detection">{detection}</p> : null}
      <dl className="verify-card__rows">
        {signatureRows(s).map((r) => (
          <div key={r.label} className="verify-card__row">
            <dt>{r.label}</dt>
            <dd>
              <RowValue value={r.value} />
            </dd>
          </div>
        ))}
      </dl>
      <ul className="verify-card__checks">
        <li data-tone={trust.tone}>
          <span aria-hidden="true">{trust.passed ? '✓' : '✗'} </span>
          {trust.text}
        </li>
        <li data-tone={integrity.tone}>
          <span aria-hidden="true">{CHECK_MARK[integrity.tone]} </span>
          {integrity.text}
        </li>
      </ul>
      {s.note ? <p className={`verify-card__note${noteEmphasised(s) ? ' verify-card__note--info' : ''}`}>{s.note}</p> : null}
      {caveat ? <p className="verify-card__caveat">{caveat}</p> : null}
      {(s.warnings ?? []).map((w, i) =>
        w?.message_tr ? (
          <p key={i} className="verify-card__warning">
            {w.message_tr}
          </p>
        ) : null,
      )}
      {offline ? <p className="verify-card__caveat">{offline}</p> : null}
    </article>
  );
}

export function ReportCards({ report, offset = 0 }) {
  const sigs = Array.isArray(report?.signatures) ? report.signatures : [];
  return (
    <div className="verify__cards">
      {treeOrder(sigs).map(({ index, depth }) => (
        <ReportCard key={index} signatures={sigs} index={index} depth={depth} offset={offset} />
      ))}
    </div>
  );
}

export function UnverifiableBox({ report }) {
  return (
    <div className="verify__unverifiable" role="status">
      <VerdictBadge b={badge('DOGRULANAMADI', report?.assurance)} />
      <p>{report?.note || UNREADABLE}</p>
    </div>
  );
}
