// The slot layer of one page in the template editor: slots drawn by drag or click, moved, resized and
// removed by pointer and keyboard. Geometry is the signing screen's placement geometry.
import { useRef, useState } from 'react';
import { bandField, clickField, isClick, keyNudged, movedTo, positionText, resized, sizeText } from '../signing/geometry.js';
import { SHORTCUTS } from '../signing/PlacementLayer.jsx';
import { newSlot } from './logic.js';
import { addSlot, deleteSlot, patchSlot, selectSlot, templateStore } from './store.js';

const HANDLES = [
  ['nw', 'Sol üst köşeden boyutlandır'],
  ['n', 'Üst kenardan boyutlandır'],
  ['ne', 'Sağ üst köşeden boyutlandır'],
  ['e', 'Sağ kenardan boyutlandır'],
  ['se', 'Sağ alt köşeden boyutlandır'],
  ['s', 'Alt kenardan boyutlandır'],
  ['sw', 'Sol alt köşeden boyutlandır'],
  ['w', 'Sol kenardan boyutlandır'],
];
const CORNERS = new Set(['nw', 'ne', 'se', 'sw']);

export function SlotLayer({ pageIndex, widthPx, heightPx, slots, selectedId }) {
  const ref = useRef(null);
  const drag = useRef(null);
  const [band, setBand] = useState(null);
  const [announce, setAnnounce] = useState('');

  const toFraction = (e) => {
    const r = ref.current.getBoundingClientRect();
    return { fx: (e.clientX - r.left) / r.width, fy: (e.clientY - r.top) / r.height, px: e.clientX, py: e.clientY };
  };
  const capture = (e) => ref.current.setPointerCapture?.(e.pointerId);

  const onLayerDown = (e) => {
    if (e.button !== 0 || e.target !== ref.current) return;
    e.preventDefault();
    capture(e);
    drag.current = { kind: 'draw', start: toFraction(e), hadSelection: templateStore.get().selectedSlotId != null };
    selectSlot(null);
  };

  const onSlotDown = (e, s) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    capture(e);
    const p = toFraction(e);
    selectSlot(s.slot_id);
    drag.current = { kind: 'move', id: s.slot_id, dx: p.fx - s.rect_fraction.x, dy: p.fy - s.rect_fraction.y, rect: s.rect_fraction };
  };

  const onHandleDown = (e, s, handle) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    capture(e);
    drag.current = { kind: 'resize', id: s.slot_id, handle, rect: s.rect_fraction };
  };

  const onMove = (e) => {
    const d = drag.current;
    if (!d) return;
    const p = toFraction(e);
    if (d.kind === 'draw') setBand({ x: Math.min(d.start.fx, p.fx), y: Math.min(d.start.fy, p.fy), w: Math.abs(p.fx - d.start.fx), h: Math.abs(p.fy - d.start.fy) });
    else if (d.kind === 'move') patchSlot(d.id, { rect_fraction: movedTo(d.rect, p.fx - d.dx, p.fy - d.dy) });
    else patchSlot(d.id, { rect_fraction: resized(d.rect, d.handle, p.fx, p.fy) });
  };

  const onUp = (e) => {
    const d = drag.current;
    drag.current = null;
    setBand(null);
    if (!d || d.kind !== 'draw') return;
    const p = toFraction(e);
    let rect;
    if (isClick(p.px - d.start.px, p.py - d.start.py)) {
      if (d.hadSelection) return;
      rect = clickField(d.start.fx, d.start.fy);
    } else {
      rect = bandField(d.start.fx, d.start.fy, p.fx, p.fy);
    }
    if (rect && rect.w >= 0.01 && rect.h >= 0.01) addSlot(newSlot(templateStore.get().slots.length, pageIndex, rect));
  };

  // A cancelled pointer ends the gesture and puts a moved or resized slot back.
  const onCancel = () => {
    const d = drag.current;
    drag.current = null;
    setBand(null);
    if (d && d.kind !== 'draw') patchSlot(d.id, { rect_fraction: d.rect });
  };

  const onSlotKey = (e, s) => {
    if (e.ctrlKey || e.metaKey) return;
    if (e.key === 'Delete' || e.key === 'Backspace') {
      e.preventDefault();
      deleteSlot(s.slot_id);
      return;
    }
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      selectSlot(s.slot_id);
      return;
    }
    const next = keyNudged(e, s.rect_fraction, widthPx, heightPx);
    if (!next) return;
    e.preventDefault();
    patchSlot(s.slot_id, { rect_fraction: next });
    setAnnounce(e.altKey ? sizeText(next) : positionText(next));
  };

  return (
    <div
      ref={ref}
      className="slot-overlay"
      aria-label="Şablon alan katmanı"
      style={{ width: widthPx, height: heightPx }}
      onPointerDown={onLayerDown}
      onPointerMove={onMove}
      onPointerUp={onUp}
      onPointerCancel={onCancel}
    >
      {slots.map((s) => {
        const sel = s.slot_id === selectedId;
        const r = s.rect_fraction;
        const wPx = r.w * widthPx;
        const hPx = r.h * heightPx;
        return (
          <div
            key={s.slot_id}
            className={`slot-field${sel ? ' slot-field--selected' : ''}`}
            data-slot-id={s.slot_id}
            tabIndex={0}
            role="button"
            aria-pressed={sel}
            aria-label={`Şablon alanı: ${s.role_name}`}
            aria-keyshortcuts={SHORTCUTS}
            style={{ left: r.x * widthPx, top: r.y * heightPx, width: wPx, height: hPx, borderColor: s.color }}
            onPointerDown={(e) => onSlotDown(e, s)}
            onKeyDown={(e) => onSlotKey(e, s)}
            onContextMenu={(e) => {
              e.preventDefault();
              deleteSlot(s.slot_id);
            }}
          >
            <span className="slot-field__role" style={{ color: s.color }}>
              {s.role_name}
            </span>
            {sel
              ? HANDLES.filter(([h]) => CORNERS.has(h) || (wPx >= 40 && hPx >= 40)).map(([h, label]) => (
                  <span
                    key={h}
                    role="button"
                    aria-label={label}
                    className={`placement-field__handle placement-field__handle--${h}`}
                    onPointerDown={(e) => onHandleDown(e, s, h)}
                  />
                ))
              : null}
          </div>
        );
      })}
      {band ? <div className="placement-band" style={{ left: band.x * widthPx, top: band.y * heightPx, width: band.w * widthPx, height: band.h * heightPx }} /> : null}
      <div className="sr-only" role="status" aria-live="polite">
        {announce}
      </div>
    </div>
  );
}
