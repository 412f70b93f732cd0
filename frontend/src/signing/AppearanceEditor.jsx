// The "Görünüm" section: text and layout of the visible signature, the stamp image and the panel preview.
import { useRef, useState } from 'react';
import { useStore } from '../stores/store.js';
import { currentDoc, documents, setPolicy as setDocPolicy, setPreviewPng } from './documents.js';
import { FONT_SIZES, LAYOUTS, LEGAL_LINE, LEGAL_PREVIEW_HINT, PANEL_PREVIEW_PT, RATIO_MAX, RATIO_MIN, UPLOAD_FAILED, clampRatio, layoutChange, lineLabel, previewShowsLegalNote, uploadLogo, visibleTextLines } from './appearance.js';
import { boxSizePt } from './geometry.js';
import { PANEL_DELAY_MS, usePreview } from './preview.js';
import { selectedCert, token } from './token.js';

const TABS = [
  ['metin', 'Metin'],
  ['yerlesim', 'Görsel Yerleşim'],
];

// Without props it edits the current document's policy; with `onChange` it edits the given `policy`
// (templates and persons) and previews it at `box` (points), or not at all when `box` is null.
export function AppearanceEditor({ onChange, policy: ownPolicy, box: ownBox } = {}) {
  const doc = useStore(documents, () => currentDoc());
  const cert = useStore(token, selectedCert);
  const [tab, setTab] = useState('metin');
  const [uploadError, setUploadError] = useState(null);
  const tabRefs = useRef({});
  const own = typeof onChange === 'function';
  const policy = own ? ownPolicy : doc.policy;
  const setPolicy = own ? onChange : setDocPolicy;
  const latestPolicy = () => (own ? latest.current : currentDoc().policy);
  const latest = useRef(policy);
  latest.current = policy;
  const field = own ? null : doc.fields.find((f) => f.id === doc.selectedId);
  const geom = field && doc.pdf?.pages[field.page]?.geom;
  const box = own ? ownBox : field && geom ? boxSizePt(field.fraction, geom) : PANEL_PREVIEW_PT;
  const [preview, previewNow] = usePreview(policy, box, cert, PANEL_DELAY_MS);
  const docId = documents.get().current;
  if (!own && preview.png && preview.png !== doc.previewPng) queueMicrotask(() => setPreviewPng(preview.png, docId));
  const shown = preview.png ?? (own ? null : doc.previewPng);
  const set = (p) => setPolicy({ ...policy, ...p });
  const unset = (key) => {
    const next = { ...policy };
    delete next[key];
    setPolicy(next);
  };
  const emblem = policy.show_emblem !== false;

  const onTabKey = (e) => {
    if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
    e.preventDefault();
    const at = TABS.findIndex(([k]) => k === tab);
    const next = TABS[(at + (e.key === 'ArrowRight' ? 1 : TABS.length - 1)) % TABS.length][0];
    setTab(next);
    tabRefs.current[next]?.focus();
  };

  const onFile = async (e) => {
    const input = e.currentTarget;
    const file = input.files?.[0];
    input.value = '';
    setUploadError(null);
    if (!file) return;
    try {
      const ref = await uploadLogo(file);
      setPolicy({ ...latestPolicy(), image_ref: ref });
    } catch {
      setUploadError(UPLOAD_FAILED);
    }
  };

  return (
    <div className="appearance">
      <div role="tablist" className="appearance__tabs" aria-label="Görünüm">
        {TABS.map(([k, label]) => (
          <button key={k} ref={(el) => (tabRefs.current[k] = el)} type="button" role="tab" aria-selected={tab === k} tabIndex={tab === k ? 0 : -1} onClick={() => setTab(k)} onKeyDown={onTabKey}>
            {label}
          </button>
        ))}
      </div>
      {tab === 'metin' ? (
        <div role="tabpanel" className="appearance__panel">
          <label className="form-field">
            Başlık
            <input type="text" value={policy.title ?? ''} onChange={(e) => (e.target.value === '' ? unset('title') : set({ title: e.target.value }))} />
          </label>
          <label className="form-field">
            Üst satır
            <input type="text" value={policy.heading ?? ''} onChange={(e) => (e.target.value === '' ? unset('heading') : set({ heading: e.target.value }))} />
          </label>
          {visibleTextLines(policy).map((l) => (
            <label key={l.key}>
              <input
                type="checkbox"
                checked={l.enabled !== false}
                onChange={(e) => set({ text_lines: policy.text_lines.map((x) => (x.key === l.key ? { ...x, enabled: e.target.checked } : x)) })}
              />
              {lineLabel(l)}
            </label>
          ))}
        </div>
      ) : (
        <div role="tabpanel" className="appearance__panel">
          <label>
            <input type="checkbox" checked={emblem} onChange={(e) => set({ show_emblem: e.target.checked })} />
            e-imzalıdır görselini göster
          </label>
          <label>
            <input type="checkbox" checked={policy.show_legal_note !== false} onChange={(e) => set({ show_legal_note: e.target.checked })} />
            5070 ibaresini göster (kırmızı, en altta)
          </label>
          {policy.show_legal_note !== false ? (
            <p className="appearance__hint">{`"${LEGAL_LINE}" Yalnız nitelikli kişisel sertifikayla atılan ve doğrulaması tamamlanan imzalarda basılır.`}</p>
          ) : null}
          {policy.show_legal_note !== false && !previewShowsLegalNote(policy, cert) ? (
            <p className="appearance__hint appearance__hint--legal-preview">{LEGAL_PREVIEW_HINT}</p>
          ) : null}
          {emblem ? (
            <>
              <div className="appearance__group">
                <span>Damga görseli</span>
                <label className="btn btn--small">
                  Kendi görselini yükle
                  <input type="file" accept="image/png,image/jpeg" className="sr-only" onChange={onFile} />
                </label>
                {policy.image_ref ? (
                  <button type="button" className="btn btn--small" onClick={() => unset('image_ref')}>
                    Kaldır
                  </button>
                ) : null}
                <span className="appearance__hint">{policy.image_ref ? String(policy.image_ref).split(/[\\/]/).pop() : 'Varsayılan: e-imzalıdır görseli'}</span>
                {uploadError ? <span role="alert" className="token-panel__notice--err">{uploadError}</span> : null}
              </div>
              <label>
                Görsel konumu
                <select value={policy.layout} onChange={(e) => setPolicy(layoutChange(policy, e.target.value))}>
                  {LAYOUTS.map(([v, label]) => (
                    <option key={v} value={v}>
                      {label}
                    </option>
                  ))}
                </select>
              </label>
              <label>
                Yazı boyutu
                <select value={policy.font_size_pt ?? ''} onChange={(e) => (e.target.value === '' ? unset('font_size_pt') : set({ font_size_pt: Number(e.target.value) }))}>
                  <option value="">Otomatik (alana sığdır)</option>
                  {FONT_SIZES.map((n) => (
                    <option key={n} value={n}>{`${n} punto`}</option>
                  ))}
                </select>
              </label>
              <label>
                {`Görsel genişliği (%${policy.image_ratio})`}
                <input type="range" min={RATIO_MIN} max={RATIO_MAX} value={policy.image_ratio} onChange={(e) => set({ image_ratio: clampRatio(e.target.value) })} />
              </label>
            </>
          ) : null}
          <label>
            <input type="checkbox" checked={policy.border !== false} onChange={(e) => set({ border: e.target.checked })} />
            Çerçeve
          </label>
        </div>
      )}
      <button type="button" className="btn btn--small" onClick={previewNow} disabled={!box || preview.making}>
        Önizle
      </button>
      <div className="appearance__preview" aria-label="Görünüm önizlemesi" role="group">
        {shown ? (
          <img src={`data:image/png;base64,${shown}`} alt="Zozo görünümü önizlemesi" />
        ) : preview.failed ? (
          <p>Önizleme alınamadı. &quot;Önizle&quot; ile yeniden deneyin.</p>
        ) : (
          <p>Önizleme hazırlanıyor…</p>
        )}
      </div>
    </div>
  );
}
