// The placement layer of one page: drawing, moving and resizing signature fields by pointer and keyboard.
import { useRef, useState } from 'react';
import { addField, deleteField, selectField, updateField } from './documents.js';
import { bandField, clickField, isClick, keyNudged, movedTo, positionText, resized, sizeText } from './geometry.js';
import { FieldPreview } from './FieldPreview.jsx';

const HANDLES = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];
const CORNERS = new Set(['nw', 'ne', 'se', 'sw']);
export const SHORTCUTS =
  'Enter Space Delete ArrowUp ArrowDown ArrowLeft ArrowRight Shift+ArrowUp Shift+ArrowDown Shift+ArrowLeft Shift+ArrowRight Alt+ArrowUp Alt+ArrowDown Alt+ArrowLeft Alt+ArrowRight Alt+Shift+ArrowUp Alt+Shift+ArrowDown Alt+Shift+ArrowLeft Alt+Shift+ArrowRight';

// A new field would hide an existing signature's stamp on the page (and a viewer would show the new stamp over
// the old one): such a field is never placed.
export const OVER_SIGNATURE_TEXT = 'Bu alan belgedeki mevcut bir imzanın üzerine geliyor. Yeni imza alanını mevcut imzaların dışına çizin.';

const overlaps = (a, b) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;

// `signatures`: the page's existing signature areas, as fractions of the page (top-left origin). `drawnAt`: when
// the page was first drawn (the clock of event time stamps), null while it is not. A press on a page the user
// has not seen yet (still grey, or drawn only after the press was made, as a click made while a large document
// was coming in and handed to the page once it was there) places nothing.
export function PlacementLayer({ pageIndex, widthPx, heightPx, fields, selectedId, geom, signatures = [], drawnAt = 0 }) {
  const ref = useRef(null);
  const drag = useRef(null);
  const [band, setBand] = useState(null);
  const [announce, setAnnounce] = useState('');
  const [refused, setRefused] = useState(null); // the refused field's place, while its notice shows
  const coversSignature = (fraction) => signatures.some((a) => overlaps(fraction, a));

  const toFraction = (e) => {
    const r = ref.current.getBoundingClientRect();
    return { fx: (e.clientX - r.left) / r.width, fy: (e.clientY - r.top) / r.height, px: e.clientX, py: e.clientY };
  };

  const onLayerDown = (e) => {
    if (e.button !== 0 || e.target !== ref.current) return;
    e.preventDefault();
    if (drawnAt == null || e.timeStamp < drawnAt) return;
    ref.current.setPointerCapture?.(e.pointerId);
    const p = toFraction(e);
    drag.current = { kind: 'draw', start: p, hadSelection: selectedId != null };
    setRefused(null);
    selectField(null);
  };

  const onFieldDown = (e, f) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    ref.current.setPointerCapture?.(e.pointerId);
    const p = toFraction(e);
    selectField(f.id);
    drag.current = { kind: 'move', id: f.id, dx: p.fx - f.fraction.x, dy: p.fy - f.fraction.y, fraction: f.fraction };
  };

  const onHandleDown = (e, f, handle) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    ref.current.setPointerCapture?.(e.pointerId);
    drag.current = { kind: 'resize', id: f.id, handle, fraction: f.fraction };
  };

  const onMove = (e) => {
    const d = drag.current;
    if (!d) return;
    const p = toFraction(e);
    if (d.kind === 'draw') setBand({ x: Math.min(d.start.fx, p.fx), y: Math.min(d.start.fy, p.fy), w: Math.abs(p.fx - d.start.fx), h: Math.abs(p.fy - d.start.fy) });
    else if (d.kind === 'move') updateField(d.id, { fraction: movedTo(d.fraction, p.fx - d.dx, p.fy - d.dy) });
    else if (d.kind === 'resize') updateField(d.id, { fraction: resized(d.fraction, d.handle, p.fx, p.fy) });
  };

  // A field placed, moved or resized over an existing signature goes back: not placed, or where it was.
  // The refusal shows where the user tried, so that it is in sight however the page is scrolled.
  const place = (f) => {
    if (coversSignature(f)) {
      setRefused(f);
      return;
    }
    addField(pageIndex, f);
  };
  const onUp = (e) => {
    const d = drag.current;
    drag.current = null;
    setBand(null);
    if (!d) return;
    if (d.kind !== 'draw') {
      const now = fields.find((f) => f.id === d.id);
      if (now && coversSignature(now.fraction)) {
        updateField(d.id, { fraction: d.fraction });
        setRefused(now.fraction);
      }
      return;
    }
    const p = toFraction(e);
    if (isClick(p.px - d.start.px, p.py - d.start.py)) {
      if (!d.hadSelection) place(clickField(d.start.fx, d.start.fy));
      return;
    }
    const f = bandField(d.start.fx, d.start.fy, p.fx, p.fy);
    if (f) place(f);
  };

  const onFieldKey = (e, f) => {
    if (e.key === 'Delete' || e.key === 'Backspace') {
      e.preventDefault();
      deleteField(f.id);
      return;
    }
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      selectField(f.id);
      return;
    }
    const next = keyNudged(e, f.fraction, widthPx, heightPx);
    if (!next) return;
    e.preventDefault();
    updateField(f.id, { fraction: next });
    selectField(f.id);
    setAnnounce(e.altKey ? sizeText(next) : positionText(next));
  };

  return (
    <div
      ref={ref}
      className="placement-layer"
      style={{ width: widthPx, height: heightPx }}
      onPointerDown={onLayerDown}
      onPointerMove={onMove}
      onPointerUp={onUp}
      onBlur={(e) => {
        if (!ref.current?.contains(e.relatedTarget)) setAnnounce('');
      }}
      aria-keyshortcuts={SHORTCUTS}
    >
      {fields.map((f, i) => {
        const sel = f.id === selectedId;
        const wPx = f.fraction.w * widthPx;
        const hPx = f.fraction.h * heightPx;
        const cls = ['placement-field', f.state === 'signed' ? 'placement-field--signed' : 'placement-field--empty', sel ? 'placement-field--selected' : ''].join(' ').trim();
        return (
          <div
            key={f.id}
            className={cls}
            data-field-id={f.id}
            tabIndex={0}
            role="button"
            aria-pressed={sel}
            aria-label={`Alan ${i + 1}`}
            style={{ left: f.fraction.x * widthPx, top: f.fraction.y * heightPx, width: wPx, height: hPx }}
            onPointerDown={(e) => onFieldDown(e, f)}
            onKeyDown={(e) => onFieldKey(e, f)}
            onContextMenu={(e) => {
              e.preventDefault();
              deleteField(f.id);
            }}
          >
            {f.state !== 'signed' ? <FieldPreview fraction={f.fraction} geom={geom} /> : null}
            {sel
              ? HANDLES.filter((h) => CORNERS.has(h) || (wPx >= 40 && hPx >= 40)).map((h) => (
                  <span key={h} className={`placement-field__handle placement-field__handle--${h}`} onPointerDown={(e) => onHandleDown(e, f, h)} aria-hidden="true" />
                ))
              : null}
          </div>
        );
      })}
      {band ? <div className="placement-band" style={{ left: band.x * widthPx, top: band.y * heightPx, width: band.w * widthPx, height: band.h * heightPx }} /> : null}
      {refused ? (
        <p className="placement-refusal" role="alert" style={{ top: Math.max(0, Math.min((refused.y + refused.h) * heightPx + 4, heightPx - 64)) }}>
          {OVER_SIGNATURE_TEXT}
        </p>
      ) : null}
      <div className="sr-only" role="status" aria-live="polite">
        {announce}
      </div>
    </div>
  );
}
