// Step 1 of the bulk wizard: pick folders or files, the scanned list (only visible rows are built), the output
// placement and the policy for outputs that already exist.
import { useEffect, useRef, useState } from 'react';
import { useStore } from '../stores/store.js';
import { invokeCommand } from '../bridge/ipc.js';
import { failureText } from '../bridge/failure.js';
import { decodeBase64 } from '../signing/openDocument.js';
import { loadPdf } from '../pdf/loader.js';
import { useModalFocusTrap } from '../shell/focusTrap.js';
import { commonPrefix, defaultFolderName, documentTree, sizeText } from './logic.js';
import { trShortDateTime } from '../shell/trTime.js';
import {
  bulk, clearSelection, pickAndScan, removeDoc, setMirrorName, setOverwrite, setPlacement, stopScan, toggleDoc,
} from './store.js';

export const ROW_PX = 52;
export const LIST_MAX_PX = 280;
const PREVIEW_PX = 680;


export function badgeOf(d) {
  if (d.signing_blocked) {
    if (d.signing_blocked_code === 'PDF_EMBEDDED_FILES_REJECTED') return { text: 'Gömülü dosya eki var, imzalanamaz', title: d.signing_blocked };
    if (d.signing_blocked_code === 'PDF_EMBEDDED_FILES_UNREADABLE') return { text: 'Dosya eki yapısı okunamadı, imzalanamaz', title: d.signing_blocked };
    if (d.signing_blocked_code === 'DOSYA_ADI_GECERSIZ') return { text: 'Dosya adı desteklenmiyor, imzalanamaz', title: d.signing_blocked };
    return { text: 'Yeni imzalara kapalı, imzalanamaz', title: d.signing_blocked };
  }
  if (d.stopped) return { text: 'Taranmadı (tarama durduruldu)' };
  if (!d.readable) {
    if (d.encrypted) return { text: 'Şifreli, imzalanamaz' };
    return d.unreadable_reason ? { text: 'Okunamıyor', title: d.unreadable_reason } : { text: 'Okunamıyor' };
  }
  return null;
}

// A signable PDF that already holds signatures: signing it adds one more beside them.
export function signedHintOf(d) {
  return d.readable && d.signature_count > 0 ? 'Zaten imzalı, imzalamak yeni bir imza ekler' : null;
}

export function countLine(docs, selectedCount) {
  if (docs.length === 0) return 'Henüz belge seçilmedi.';
  const notScanned = docs.filter((d) => d.stopped).length;
  return notScanned > 0
    ? `${docs.length} belge bulundu, ${notScanned} tanesi taranmadı, ${selectedCount} tanesi seçili.`
    : `${docs.length} belge bulundu, ${selectedCount} tanesi seçili.`;
}

function Preview({ doc, onClose }) {
  const ref = useRef(null);
  const [state, setState] = useState({ loading: true, error: null, pages: 0 });
  const host = useRef(null);
  useModalFocusTrap(ref, onClose);
  useEffect(() => {
    let gone = false;
    let task = null;
    (async () => {
      try {
        const b64 = await invokeCommand('bulk_preview', { path: doc.path });
        task = await loadPdf(decodeBase64(b64));
        const pdf = await task.promise;
        if (gone) return;
        const ratio = Math.min(2, window.devicePixelRatio || 1);
        for (let i = 1; i <= pdf.numPages && !gone; i++) {
          const page = await pdf.getPage(i);
          const vp0 = page.getViewport({ scale: 1 });
          const vp = page.getViewport({ scale: (PREVIEW_PX / vp0.width) * ratio });
          const canvas = document.createElement('canvas');
          canvas.className = 'bulk-preview__page';
          canvas.width = Math.round(vp.width);
          canvas.height = Math.round(vp.height);
          canvas.style.width = `${PREVIEW_PX}px`;
          await page.render({ canvasContext: canvas.getContext('2d'), viewport: vp }).promise;
          if (gone) return;
          host.current?.appendChild(canvas);
        }
        if (!gone) setState({ loading: false, error: null, pages: pdf.numPages });
      } catch (e) {
        if (!gone) setState({ loading: false, error: failureText(e, 'Önizleme açılamadı.'), pages: 0 });
      }
    })();
    return () => {
      gone = true;
      task?.destroy?.();
    };
  }, [doc.path]);
  return (
    <div className="bulk-preview__backdrop" role="presentation" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={ref} className="bulk-preview bulk-preview__panel" role="dialog" aria-modal="true" aria-label={`Önizleme: ${doc.name}`} tabIndex={-1}>
        <div className="bulk-preview__head">
          <strong>{doc.name}</strong>
          {state.pages > 0 ? <span>{` · ${state.pages} sayfa`}</span> : null}
          <span className="bulk-muted">Salt okunur</span>
          <button type="button" className="bulk-btn" onClick={onClose}>
            Kapat
          </button>
        </div>
        {state.loading ? <p role="status">Belge açılıyor…</p> : null}
        {state.error ? <p role="alert">{state.error}</p> : null}
        <div ref={host} className="bulk-preview__pages" />
      </div>
    </div>
  );
}

function Confirm({ title, text, yes, onYes, onNo }) {
  const ref = useRef(null);
  useModalFocusTrap(ref, onNo);
  return (
    <div className="bulk-modal-backdrop" role="presentation">
      <div ref={ref} className="bulk-modal" role="alertdialog" aria-modal="true" aria-label={title ?? text} tabIndex={-1}>
        {title ? <h3>{title}</h3> : null}
        <p>{text}</p>
        <div className="bulk-actions">
          <button type="button" className="bulk-btn bulk-btn--ghost" data-autofocus onClick={onNo}>
            Vazgeç
          </button>
          <button type="button" className="bulk-btn bulk-btn--primary" onClick={onYes}>
            {yes}
          </button>
        </div>
      </div>
    </div>
  );
}
export { Confirm };

// Only the rows in view (plus a few either side) are built; the list keeps its full height by padding.
export function visibleRange(scrollTop, viewPx, count, rowPx = ROW_PX, spare = 4) {
  const first = Math.max(0, Math.floor(scrollTop / rowPx) - spare);
  const last = Math.min(count, Math.ceil((scrollTop + viewPx) / rowPx) + spare);
  return [first, last];
}

function DocList({ rows, s, onToggleFolder, onView }) {
  const [top, setTop] = useState(0);
  const height = Math.min(LIST_MAX_PX, rows.length * ROW_PX);
  const [first, last] = visibleRange(top, LIST_MAX_PX, rows.length);
  const frozen = s.listInactive;
  return (
    <div className="bulk-doclist" role="list" aria-label="Bulunan belgeler" style={{ height, overflowY: 'auto', position: 'relative' }} onScroll={(e) => setTop(e.currentTarget.scrollTop)}>
      <div style={{ height: rows.length * ROW_PX, position: 'relative' }}>
        {rows.slice(first, last).map((r, i) => {
          const at = (first + i) * ROW_PX;
          const style = { position: 'absolute', top: at, left: 0, right: 0, height: ROW_PX };
          if (r.kind === 'folder')
            return (
              <div key={'f:' + r.key} role="listitem" className="bulk-folderrow" style={{ ...style, paddingLeft: 8 + 16 * r.depth }}>
                <button type="button" className="bulk-btn bulk-btn--ghost" aria-expanded={!r.collapsed} onClick={() => onToggleFolder(r.key)}>
                  {r.collapsed ? '▸' : '▾'} {r.label}
                </button>
                <span className="bulk-muted">{`${r.count} belge`}</span>
              </div>
            );
          const d = r.doc;
          const on = !!s.selected[d.path];
          const badge = badgeOf(d);
          const signedHint = signedHintOf(d);
          const sub = [d.title && d.title !== d.name ? `Konu: ${d.title}` : null, on && s.addedAt[d.path] ? `Eklenme: ${trShortDateTime(s.addedAt[d.path])}` : null].filter(Boolean).join(' · ');
          return (
            <div key={'d:' + d.path} role="listitem" className={'bulk-docrow' + (d.readable ? '' : ' bulk-docrow--disabled')} style={{ ...style, paddingLeft: 16 * r.depth }} title={d.path}>
              <input type="checkbox" aria-label={d.name} checked={on} disabled={!d.readable || frozen} onChange={(e) => toggleDoc(d.path, e.target.checked)} />
              <span className="bulk-docrow__text">
                <span className="bulk-docrow__line">
                  <span className="bulk-docrow__name">{d.name}</span>
                  {signedHint ? <span className="bulk-docrow__hint">{signedHint}</span> : null}
                </span>
                {sub ? <span className="bulk-docrow__sub bulk-muted">{sub}</span> : null}
              </span>
              <span className="bulk-docrow__meta bulk-muted">
                {d.page_count != null ? `${d.page_count} sayfa` : ''} {sizeText(d.size_bytes)}
              </span>
              {badge ? (
                <span className="bulk-docrow__badge" title={badge.title}>
                  {badge.text}
                </span>
              ) : null}
              {badge && badge.title ? <span className="sr-only">{badge.title}</span> : null}
              {d.readable || (d.signing_blocked && d.signing_blocked_code !== 'DOSYA_ADI_GECERSIZ') ? (
                <button type="button" className="bulk-btn bulk-docrow__view" title="Belgeyi görüntüle" onClick={() => onView(d)}>
                  Görüntüle
                </button>
              ) : null}
              <button type="button" className="bulk-btn bulk-docrow__remove" title="Listeden çıkar" aria-label={`${d.name} belgesini listeden çıkar`} onClick={() => removeDoc(d.path)}>
                Kaldır
              </button>
            </div>
          );
        })}
      </div>
    </div>
  );
}

const PLACEMENT_TEXT = {
  nested_folder: () => 'İmzalı çıktılar her belgenin kendi klasöründeki imzali/ alt klasörüne yazılır. Kaynak belgeler değişmez.',
  mirrored_root: (name) => `Seçilen klasörün yanında "${name || 'imzali_…'}" klasörü oluşturulur; alt klasör yapısı ve dosya adları aynen korunur. Kaynak belgeler değişmez.`,
  same_folder: () => 'İmzalı kopya, belgenin yanına dosya adında _imzali ekiyle kaydedilir. Kaynak belgeler değişmez.',
};

export function DocumentsStep() {
  const s = useStore(bulk);
  const [collapsed, setCollapsed] = useState(() => new Set());
  const [viewing, setViewing] = useState(null);
  const [askClear, setAskClear] = useState(false);
  const countRef = useRef(null);
  const wasStopping = useRef(false);
  const wasScanning = useRef(false);
  useEffect(() => {
    // The pick buttons are disabled while a scan runs, which drops the focus of the one that started it: when
    // the scan ends with the focus nowhere, the count line takes it, as it does after a stop, so a keyboard
    // user goes on from the list instead of from the top of the page.
    const lost = !document.activeElement || document.activeElement === document.body;
    if (!s.scanning && (wasStopping.current || (wasScanning.current && lost))) countRef.current?.focus();
    wasStopping.current = s.scanning && s.scanStopping;
    wasScanning.current = s.scanning;
  }, [s.scanning, s.scanStopping]);

  const selectedCount = s.docs.filter((d) => s.selected[d.path]).length;
  const rows = documentTree(s.docs, collapsed);
  const toggleFolder = (key) =>
    setCollapsed((c) => {
      const n = new Set(c);
      if (n.has(key)) n.delete(key);
      else n.add(key);
      return n;
    });
  const clear = () => (selectedCount >= 5 ? setAskClear(true) : clearSelection());

  return (
    <div className="bulk-step">
      <div className="bulk-actions">
        <button type="button" className="bulk-btn bulk-btn--primary" disabled={s.scanning} onClick={() => pickAndScan(true)}>
          Klasör Seç
        </button>
        <button type="button" className="bulk-btn" disabled={s.scanning} onClick={() => pickAndScan(false)}>
          Dosya Seç
        </button>
        {s.scanning ? (
          <>
            <span role="status">Taranıyor…</span>
            <button type="button" className="bulk-btn bulk-btn--danger" aria-disabled={s.scanStopping} onClick={stopScan}>
              {s.scanStopping ? 'Durduruluyor…' : 'Taramayı durdur'}
            </button>
          </>
        ) : null}
      </div>
      {s.scanError ? <p role="alert">{s.scanError}</p> : null}
      <p ref={countRef} tabIndex={-1} className="bulk-count">
        {countLine(s.docs, selectedCount)}
      </p>
      {s.scanNote ? (
        <p role="status" className="bulk-gate bulk-gate--warn bulk-scan-note">
          {s.scanNote}
        </p>
      ) : null}
      {/* The hint and the button take turns in one row of fixed height, so ticking the first file does not
          move the list under the pointer. */}
      {s.docs.length > 0 || selectedCount > 0 ? (
        <div className="bulk-selection-row">
          {selectedCount > 0 ? (
            <button type="button" className="bulk-btn" disabled={s.signing || s.listInactive} onClick={clear}>
              Seçimi kaldır
            </button>
          ) : (
            <p className="bulk-muted">İmzalamak istediğiniz belgeleri tek tek işaretleyin.</p>
          )}
        </div>
      ) : null}
      {rows.length > 0 ? <DocList rows={rows} s={s} onToggleFolder={toggleFolder} onView={setViewing} /> : null}
      <fieldset className="bulk-field">
        <legend>İmzalı Dosya Konumu</legend>
        {[
          ['nested_folder', 'Klasörlerin altına imzali/ klasörü içine'],
          ['mirrored_root', 'Aynı seviyede yeni klasör yarat'],
          ['same_folder', 'Aynı klasör içinde imzalı ismiyle'],
        ].map(([kind, label]) => (
          <label key={kind} className="bulk-radio">
            <input type="radio" name="bulk-placement" checked={s.outputPlacement === kind} onChange={() => setPlacement(kind)} />
            {label}
          </label>
        ))}
        {s.outputPlacement === 'mirrored_root' ? (
          <label className="bulk-field__inline">
            Klasör adı
            <input className="bulk-input" value={s.mirrorFolderName} placeholder={defaultFolderName(commonPrefix(s.docs))} onChange={(e) => setMirrorName(e.target.value)} />
          </label>
        ) : null}
        <p className="bulk-muted">{PLACEMENT_TEXT[s.outputPlacement](s.mirrorFolderName.trim())}</p>
      </fieldset>
      <fieldset className="bulk-field">
        <legend>Aynı adlı çıktı varsa</legend>
        {[
          ['suffix', 'Numaralandır (kaynağı korur)'],
          ['skip', 'Var olanı atla'],
          ['overwrite', 'Üzerine yaz'],
        ].map(([p, label]) => (
          <label key={p} className="bulk-radio">
            <input type="radio" name="bulk-overwrite" checked={s.overwrite === p} onChange={() => setOverwrite(p)} />
            {label}
          </label>
        ))}
        {s.overwrite === 'overwrite' ? <p className="bulk-gate--warn">Uyarı: Aynı adlı imzalı çıktılar üzerine yazılır.</p> : null}
      </fieldset>
      {viewing ? <Preview doc={viewing} onClose={() => setViewing(null)} /> : null}
      {askClear ? (
        <Confirm
          text={`${selectedCount} belgenin seçimi kaldırılsın mı?`}
          yes="Evet, kaldır"
          onNo={() => setAskClear(false)}
          onYes={() => {
            setAskClear(false);
            clearSelection();
          }}
        />
      ) : null}
    </div>
  );
}
