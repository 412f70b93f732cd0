// The page viewer: PDF.js pages on a tray, the placement layer on each, the empty panel without a document.
import { useEffect, useRef, useState } from 'react';
import { useStore } from '../stores/store.js';
import { openVerify } from '../shell/navigation.js';
import { clearFit, currentDoc, currentDocId, documents, markBlocked, setZoom } from './documents.js';
import { renderScale, samePageStructure, wheelZoomFactor, clampZoom } from './geometry.js';
import { loadPdf, readPages } from '../pdf/loader.js';
import { PlacementLayer } from './PlacementLayer.jsx';
import { SignatureWidgetLayer } from '../verify/SignatureWidgetLayer.jsx';
import { pageAreas } from '../verify/areas.js';
import { openPdfDocument } from './openDocument.js';
import { fileName, folderOf, readRecentFiles } from './recentFiles.js';

export const STRUCTURE_BLOCK =
  "Bu PDF'in sayfa yapısı iki farklı biçimde okunabiliyor: dijital imza, gördüğünüz sayfadan farklı bir sayfaya eklenebilir. Belgeyi size gönderen kişiden yeni bir kopya isteyin veya belgeyi siz hazırladıysanız kaynak dosyasından yeniden PDF oluşturun. Bu belge imzalanamaz.";
export const LOAD_BLOCK = 'PDF açılamadı. Dosya bozuk veya PDF olmayabilir.';

// Without a document: the open button and hint of the mode, the open error, the recent documents. In
// template mode a document opens into the editor's own slot, without a document tab.
const EMPTY_TEXTS = {
  signing: {
    open: 'Belge Aç…',
    hint: 'Belge açmak için Dosya ▸ Aç veya yukarıdaki düğmeyi kullanın. İmzalı bir belgeyi doğrulamak için Belge Doğrula; belge bu bilgisayarda incelenir ve hiçbir yere gönderilmez.',
  },
  template: {
    open: 'Şablon için Belge Aç…',
    hint: 'Şablon oluşturmak için bir PDF açın; sayfaya imza alanı çizip kaydedin. Belge şablon editöründe açılır.',
  },
};

function EmptyPanel({ openError, mode = 'signing', onOpen }) {
  const [recent, setRecent] = useState(readRecentFiles);
  const texts = EMPTY_TEXTS[mode] ?? EMPTY_TEXTS.signing;
  const open = async (path, fromRecent) => {
    if (onOpen) await onOpen(path, fromRecent);
    else await openPdfDocument(path, { fromRecent });
    setRecent(readRecentFiles());
  };
  return (
    <div className="viewer-empty">
      <div className="viewer-empty__actions">
        <button type="button" className="btn btn--primary" onClick={() => open(null, false)}>
          {texts.open}
        </button>
        {mode === 'signing' ? (
          <button type="button" className="btn" onClick={() => openVerify()}>
            Belge Doğrula…
          </button>
        ) : null}
      </div>
      <p className="viewer-empty__hint">{texts.hint}</p>
      {openError ? (
        <p className="viewer-empty__error" role="alert">
          {openError}
        </p>
      ) : null}
      {recent.length > 0 ? (
        <section className="recent" aria-label="Son Kullanılanlar">
          <h3 className="recent__title">Son Kullanılanlar</h3>
          {recent.map((p) => (
            <button key={p} type="button" className="recent__item" title={p} onClick={() => open(p, true)}>
              <span className="recent__name">{fileName(p)}</span>
              <span className="recent__folder">{folderOf(p)}</span>
            </button>
          ))}
        </section>
      ) : null}
    </div>
  );
}

// The clock that events' time stamps are read on (an event's own stamp, so that a page clock put in front of
// performance.now cannot shift it).
const eventClock = () => new Event('drawn').timeStamp;

// `onDrawn(time)` once the page's first picture is on the canvas.
function PageCanvas({ info, zoom, renderToken, onDrawn }) {
  const ref = useRef(null);
  useEffect(() => {
    let task = null;
    let stopped = false;
    const canvas = ref.current;
    if (!canvas || !info) return undefined;
    const scale = renderScale(info.width, info.height, zoom, window.devicePixelRatio || 1);
    const vp = info.page.getViewport({ scale });
    canvas.width = Math.max(1, Math.floor(vp.width));
    canvas.height = Math.max(1, Math.floor(vp.height));
    const ctx = canvas.getContext('2d');
    if (!ctx || stopped) return undefined;
    task = info.page.render({ canvasContext: ctx, viewport: vp });
    task.promise.then(() => {
      if (!stopped) onDrawn?.(eventClock());
    }, () => {});
    return () => {
      stopped = true;
      task?.cancel();
    };
  }, [info, zoom, renderToken]);
  return <canvas ref={ref} className="doc-page__canvas" aria-hidden="true" />;
}

// The existing signatures' areas of one loaded page, kept per page object (its widgets never change).
const areasOfPage = new WeakMap();
function signatureAreasOf(pagesInfo, i) {
  const info = pagesInfo?.[i];
  if (!info?.page) return [];
  if (!areasOfPage.has(info)) areasOfPage.set(info, pageAreas(info.widgets, info.page.getViewport({ scale: 1 })));
  return areasOfPage.get(info);
}

// `pageLayer(index, widthPx, heightPx, geom, pages)` replaces the placement layer (the template editor's slots);
// `pages` are the loaded pages with their widgets, or null while loading. Every mode draws the document's
// existing signatures over its pages. Without a document, signing and template mode show their empty panel
// (`onOpen(path, fromRecent)` opens a document for the template editor); view mode shows nothing, since its
// screen has its own hint.
export function Viewer({ pageLayer, mode = pageLayer ? 'view' : 'signing', onOpen } = {}) {
  const doc = useStore(documents, () => currentDoc());
  const docId = useStore(documents, (s) => s.current);
  const [loaded, setLoaded] = useState({ bytes: null, pages: null, failed: false });
  const [renderError, setRenderError] = useState(false);
  // When each page of the loaded bytes was first drawn, by page index.
  const [drawn, setDrawn] = useState({ bytes: null, at: {} });
  const scroller = useRef(null);
  const pdf = doc.pdf;
  const markDrawn = (bytes, i, time) =>
    setDrawn((d) => {
      const at = d.bytes === bytes ? d.at : {};
      return at[i] != null ? d : { bytes, at: { ...at, [i]: time } };
    });

  useEffect(() => {
    if (!pdf) {
      setLoaded({ bytes: null, pages: null, failed: false });
      return undefined;
    }
    let cancelled = false;
    let task = null;
    let opened = null;
    const bytes = pdf.bytes;
    const id = docId;
    (async () => {
      try {
        task = await loadPdf(bytes);
        opened = await task.promise;
        const pages = await readPages(opened);
        if (cancelled) return;
        setLoaded({ bytes, pages, failed: false });
        if (!samePageStructure(pdf.pages, pages.map((p) => p.ref))) markBlocked(STRUCTURE_BLOCK, bytes, id);
      } catch {
        if (cancelled) return;
        setLoaded({ bytes, pages: null, failed: true });
        markBlocked(LOAD_BLOCK, bytes, id);
      }
    })();
    return () => {
      cancelled = true;
      task?.destroy?.();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pdf?.bytes]);

  // A pending fit sets zoom from the viewer's inner size and the current page's base size.
  useEffect(() => {
    if (!doc.fitMode || !pdf || !scroller.current) return;
    const page = pdf.pages[doc.currentPage];
    if (page) {
      const el = scroller.current;
      setZoom(doc.fitMode === 'width' ? (el.clientWidth - 24) / page.baseWidth : (el.clientHeight - 24) / page.baseHeight);
    }
    clearFit();
  }, [doc.fitMode, pdf, doc.currentPage]);

  useEffect(() => {
    if (doc.viewMode !== 'continuous' || !scroller.current) return;
    const box = scroller.current;
    const el = box.querySelector(`[data-page-index="${doc.currentPage}"]`);
    // Measured against the scroller itself: a page's offsetTop counts from the nearest positioned ancestor,
    // which lies above the menu, tool and tab bars, and would land every page that far too low.
    if (el) box.scrollTop = Math.max(0, el.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop - 8);
  }, [doc.currentPage, doc.viewMode]);

  useEffect(() => {
    const el = scroller.current;
    if (!el) return undefined;
    const onWheel = (e) => {
      if (e.ctrlKey || e.metaKey) {
        e.preventDefault();
        const d = currentDoc();
        const next = clampZoom(d.zoom * wheelZoomFactor(e.deltaY));
        const r = el.getBoundingClientRect();
        const ox = e.clientX - r.left + el.scrollLeft;
        const oy = e.clientY - r.top + el.scrollTop;
        const f = next / d.zoom;
        setZoom(next);
        requestAnimationFrame(() => {
          el.scrollLeft = ox * f - (e.clientX - r.left);
          el.scrollTop = oy * f - (e.clientY - r.top);
        });
      } else if (e.shiftKey) {
        e.preventDefault();
        el.scrollLeft += e.deltaY;
      }
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, [pdf]);

  if (!pdf) return mode === 'view' ? null : <EmptyPanel openError={doc.openError} mode={mode} onOpen={onOpen} />;
  if (renderError)
    return (
      <div className="viewer-error" role="alert">
        <p>Belge bu yakınlaştırma seviyesinde görüntülenemedi.</p>
        <button
          type="button"
          className="btn"
          onClick={() => {
            setRenderError(false);
            setZoom(1);
          }}
        >
          Yeniden dene
        </button>
      </div>
    );

  const pagesInfo = loaded.bytes === pdf.bytes ? loaded.pages : null;
  const drawnAt = (i) => (drawn.bytes === pdf.bytes && drawn.at[i] != null ? drawn.at[i] : null);
  const indices = doc.viewMode === 'single' ? [doc.currentPage] : pdf.pages.map((_, i) => i);
  return (
    <div className="viewer" ref={scroller} data-doc-id={currentDocId() ?? ''}>
      {loaded.failed && loaded.bytes === pdf.bytes ? (
        <p className="viewer__load-error" role="alert">
          {LOAD_BLOCK}
        </p>
      ) : null}
      <div className="tray">
        {indices.map((i) => {
          const p = pdf.pages[i];
          const w = p.baseWidth * doc.zoom;
          const h = p.baseHeight * doc.zoom;
          return (
            <div
              key={i}
              className={`doc-page${i === doc.currentPage ? ' doc-page--current' : ''}`}
              data-page-index={i}
              data-drawn={drawnAt(i) != null ? 'true' : 'false'}
              role="group"
              aria-label={`Sayfa ${i + 1}`}
              style={{ width: w, height: h }}
            >
              {pagesInfo && pagesInfo[i] ? <PageCanvas info={pagesInfo[i]} zoom={doc.zoom} onDrawn={(t) => markDrawn(pdf.bytes, i, t)} /> : null}
              {pageLayer ? (
                pageLayer(i, w, h, p.geom, pagesInfo)
              ) : (
                <PlacementLayer
                  pageIndex={i}
                  widthPx={w}
                  heightPx={h}
                  fields={doc.fields.filter((f) => f.page === i)}
                  selectedId={doc.selectedId}
                  geom={p.geom}
                  signatures={signatureAreasOf(pagesInfo, i)}
                  drawnAt={drawnAt(i)}
                />
              )}
              <SignatureWidgetLayer pages={pagesInfo} pageIndex={i} viewerPath={pdf.path} widthPx={w} heightPx={h} />
            </div>
          );
        })}
      </div>
    </div>
  );
}
