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
import { LOADING_TEXTS } from './documentLoad.js';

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

// `onDrawn(time)` once the page's first picture is on the canvas; `onFailed()` when the page cannot be drawn (no
// drawing surface, or PDF.js gave up on it). A drawing stopped because a newer one replaced it is no failure.
function PageCanvas({ info, zoom, renderToken, onDrawn, onFailed }) {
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
    if (!ctx) {
      onFailed?.();
      return undefined;
    }
    try {
      task = info.page.render({ canvasContext: ctx, viewport: vp });
    } catch {
      onFailed?.();
      return undefined;
    }
    task.promise.then(
      () => {
        if (!stopped) onDrawn?.(eventClock());
      },
      (e) => {
        if (!stopped && e?.name !== 'RenderingCancelledException') onFailed?.();
      },
    );
    return () => {
      stopped = true;
      task?.cancel();
    };
  }, [info, zoom, renderToken]);
  return <canvas ref={ref} className="doc-page__canvas" aria-hidden="true" />;
}

// What the viewer shows in place of the pages when a page could not be drawn, or PDF.js could not read the
// document at all: going back to zoom 1 and trying again is the one thing the user can do from here.
function ViewerError({ loadFailed, onRetry }) {
  return (
    <div className="viewer-error" role="alert">
      <p className="viewer-error__text">Belge bu yakınlaştırma seviyesinde görüntülenemedi.</p>
      {loadFailed ? <p className="viewer-error__reason">{LOAD_BLOCK}</p> : null}
      <button type="button" className="btn" onClick={onRetry}>
        Yeniden dene
      </button>
    </div>
  );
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
  // The bytes of which a page could not be drawn, and how many times "Yeniden dene" asked for a fresh load.
  const [failedDraw, setFailedDraw] = useState(null);
  const [attempt, setAttempt] = useState(0);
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
  }, [pdf?.bytes, attempt]);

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

  const loadFailed = loaded.failed && loaded.bytes === pdf.bytes;
  // The error state stays inside the scroller, so that the wheel and fit requests find it again after a retry.
  if (loadFailed || failedDraw === pdf.bytes) {
    const retry = () => {
      setFailedDraw(null);
      setZoom(1);
      if (loadFailed) {
        setLoaded({ bytes: null, pages: null, failed: false });
        setAttempt((a) => a + 1);
      }
    };
    return (
      <div className="viewer" ref={scroller} data-doc-id={currentDocId() ?? ''}>
        <ViewerError loadFailed={loadFailed} onRetry={retry} />
      </div>
    );
  }

  const pagesInfo = loaded.bytes === pdf.bytes ? loaded.pages : null;
  const drawnAt = (i) => (drawn.bytes === pdf.bytes && drawn.at[i] != null ? drawn.at[i] : null);
  const indices = doc.viewMode === 'single' ? [doc.currentPage] : pdf.pages.map((_, i) => i);
  // PDF.js reads every page before the first is drawn, which takes seconds for a long document: until the page
  // in front is on its canvas the viewer says that the document is opening.
  const opening = pdf.pages.length > 0 && drawnAt(doc.currentPage) == null;
  return (
    <div className="viewer" ref={scroller} data-doc-id={currentDocId() ?? ''} aria-busy={opening}>
      {opening ? (
        <div className="viewer__opening">
          <p role="status" aria-live="polite">
            {LOADING_TEXTS.open}
          </p>
        </div>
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
              {pagesInfo && pagesInfo[i] ? (
                <PageCanvas info={pagesInfo[i]} zoom={doc.zoom} onDrawn={(t) => markDrawn(pdf.bytes, i, t)} onFailed={() => setFailedDraw(pdf.bytes)} />
              ) : null}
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
