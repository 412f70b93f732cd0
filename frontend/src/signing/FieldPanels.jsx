// Side-panel sections of the document: the field list, the level choice and the document notices.
import { useState } from 'react';
import { useStore } from '../stores/store.js';
import { FIELD_STATE_LABELS, LEVEL_LABELS, LEVELS, currentDoc, deleteField, documents, selectField, updateField } from './documents.js';

export const ROW_PX = 26;
export const VIEWPORT_MAX_PX = 320;
export const OVERSCAN = 4;

// The rows drawn for a scroll position: the visible ones plus 4 on each side.
export function visibleRows(count, scrollTop, viewportPx = Math.min(VIEWPORT_MAX_PX, count * ROW_PX)) {
  const first = Math.max(0, Math.floor(scrollTop / ROW_PX) - OVERSCAN);
  const last = Math.min(count, Math.ceil((scrollTop + viewportPx) / ROW_PX) + OVERSCAN);
  return { first, last };
}

export function FieldList() {
  const doc = useStore(documents, () => currentDoc());
  const [scrollTop, setScrollTop] = useState(0);
  if (doc.fields.length === 0) return <p className="field-list__empty">Henüz alan yok</p>;
  const height = Math.min(VIEWPORT_MAX_PX, doc.fields.length * ROW_PX);
  const { first, last } = visibleRows(doc.fields.length, scrollTop, height);
  return (
    <div className="field-list" style={{ height }} onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)} role="list" aria-label="Zozo Alanları">
      <div style={{ height: doc.fields.length * ROW_PX, position: 'relative' }}>
        {doc.fields.slice(first, last).map((f, k) => {
          const i = first + k;
          const sel = f.id === doc.selectedId;
          return (
            <div key={f.id} role="listitem" className={`field-list__row${sel ? ' field-list__row--selected' : ''}`} style={{ top: i * ROW_PX, height: ROW_PX }}>
              <span
                className="field-list__label"
                tabIndex={0}
                role="button"
                aria-pressed={sel}
                onClick={() => selectField(f.id)}
                onKeyDown={(e) => {
                  if (e.key === 'Delete' || e.key === 'Backspace') {
                    e.preventDefault();
                    deleteField(f.id);
                  } else if (e.key === 'Enter' || e.key === ' ') {
                    e.preventDefault();
                    selectField(f.id);
                  }
                }}
              >
                {(f.label ?? `Alan ${i + 1}`) + ' · ' + (FIELD_STATE_LABELS[f.state] ?? f.state)}
              </span>
              <button type="button" className="field-list__delete" aria-label="Alanı sil" onClick={() => deleteField(f.id)}>
                ✕
              </button>
            </div>
          );
        })}
      </div>
    </div>
  );
}

export function LevelPicker() {
  const doc = useStore(documents, () => currentDoc());
  const field = doc.fields.find((f) => f.id === doc.selectedId) ?? null;
  return (
    <fieldset className="level-picker" role="radiogroup" aria-label="Zozo Seviyesi">
      {LEVELS.map((l) => (
        <label key={l} className="level-picker__option">
          <input type="radio" name="signature-level" value={l} disabled={!field} checked={!!field && (field.level ?? 'B-B') === l} onChange={() => field && updateField(field.id, { level: l })} />
          {LEVEL_LABELS[l]}
        </label>
      ))}
      {!field ? <p className="level-picker__hint">Zozo seviyesini ayarlamak için bir imza alanı seçin.</p> : null}
    </fieldset>
  );
}

export const RELOADED_NOTICE =
  'Belge açıldıktan sonra diskte değiştiği için yeniden yüklendi; yerleştirdiğiniz imza alanları kaldırıldı. Lütfen imza alanlarını yeniden çizin.';

export function DocumentNotices() {
  const doc = useStore(documents, () => currentDoc());
  if (!doc.pdf) return null;
  if (doc.pdf.signingBlocked)
    return (
      <p className="token-panel__notice token-panel__notice--warn" data-notice="blocked">
        {doc.pdf.signingBlocked}
      </p>
    );
  if (doc.documentReloaded)
    return (
      <p className="token-panel__notice token-panel__notice--warn" data-notice="reloaded">
        {RELOADED_NOTICE}
      </p>
    );
  return null;
}
