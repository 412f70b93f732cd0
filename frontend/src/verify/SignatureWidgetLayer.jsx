// The clickable signature areas over one page of the viewer in the verification view.
import { useMemo } from 'react';
import { useStore } from '../stores/store.js';
import { verifiedDoc } from './stores.js';
import { assignAreas, pageAreas } from './areas.js';

// The areas of every page, computed once per loaded document.
const computed = new WeakMap();
function areasOfPages(pages) {
  if (!computed.has(pages)) computed.set(pages, pages.map((p) => pageAreas(p.widgets, p.page.getViewport({ scale: 1 }))));
  return computed.get(pages);
}

export function SignatureWidgetLayer({ pages, pageIndex, viewerPath, widthPx, heightPx }) {
  const report = useStore(verifiedDoc.store, (s) => (s.path === viewerPath ? s.report : null));
  const areas = useMemo(() => (pages ? assignAreas(areasOfPages(pages), report)[pageIndex] : null), [pages, report, pageIndex]);
  if (!areas || areas.length === 0) return null;
  return (
    <div className="sig-widget-layer" role="group" aria-label="Belgedeki imza alanları">
      {areas.map((a, k) => (
        <button
          key={k}
          type="button"
          className={`sig-widget sig-widget--${a.tone}`}
          aria-label={a.label}
          style={{ left: a.x * widthPx, top: a.y * heightPx, width: a.w * widthPx, height: a.h * heightPx }}
          onClick={(e) => {
            e.stopPropagation();
            verifiedDoc.showDetail(a.target);
          }}
          onMouseDown={(e) => e.stopPropagation()}
        />
      ))}
    </div>
  );
}
