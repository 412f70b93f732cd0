// The "templates" view: the bar, the stored-template list, the viewer in template mode and the template panel.
import { useEffect, useRef, useState } from 'react';
import { useStore } from '../stores/store.js';
import { documents, docState, updateDoc } from '../signing/documents.js';
import { Viewer } from '../signing/Viewer.jsx';
import { AppearanceEditor } from '../signing/AppearanceEditor.jsx';
import { boxSizePt } from '../signing/geometry.js';
import { navigation, openBulk, openPersons } from '../shell/navigation.js';
import { setPendingTemplate } from '../bulk/pending.js';
import { EDITOR_DOC, deleteTemplate, loadLists, openEditorDocument, openTemplate, reloadTemplates, renameTemplate, saveTemplate } from './actions.js';
import { RoleNameCheck } from './RoleNameCheck.jsx';
import { automaticName, deepCopy, linkedSlot, monogram, sketchLines, unlinked } from './logic.js';
import {
  deleteSlot, editSlotAppearance, editorStore, patchSlot, renameSlotRole, selectSlot, selectedSlot, setName, setStatus, templateStore, updateSlot,
} from './store.js';
import { SlotLayer } from './SlotLayer.jsx';
import { invokeCommand } from '../bridge/ipc.js';
import { verifiedDoc } from '../verify/stores.js';
import { syncPanelWithViewer } from '../verify/panelSync.js';
import { ExportImport } from './ExportImport.jsx';
import './templates.css';

function StatusLine({ status, className }) {
  if (!status) return <p className={className} role="status" aria-live="polite" />;
  const tone = status.tone || 'info';
  return (
    <p className={`${className} ${className}--${tone}`} role={tone === 'error' ? 'alert' : 'status'} aria-live={tone === 'error' ? 'assertive' : 'polite'}>
      {status.text}
    </p>
  );
}

function TemplateListEntry({ t, active }) {
  const [renaming, setRenaming] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [draft, setDraft] = useState(t.name);
  const done = useRef(false);
  const commit = () => {
    if (done.current) return;
    done.current = true;
    setRenaming(false);
    if (draft.trim() !== '' && draft.trim() !== t.name) renameTemplate(t.id, draft);
  };
  return (
    <li className={`template-list__item${active ? ' template-list__item--active' : ''}`}>
      {renaming ? (
        <input
          className="template-list__rename"
          aria-label={`${t.name} adını değiştir`}
          autoFocus
          value={draft}
          onChange={(e) => setDraft(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') commit();
            else if (e.key === 'Escape') {
              done.current = true;
              setRenaming(false);
            }
          }}
          onBlur={commit}
        />
      ) : (
        <button
          type="button"
          className="template-list__open"
          aria-current={active ? 'true' : undefined}
          title={`${t.name} (çift tıkla: adını değiştir)`}
          onClick={() => openTemplate(t.id)}
          onDoubleClick={() => {
            done.current = false;
            setDraft(t.name);
            setRenaming(true);
          }}
        >
          <span className="template-list__name">{t.name}</span>
          <span className="template-list__meta">{`${(t.slots ?? []).length} alan`}</span>
        </button>
      )}
      {confirming ? (
        <span className="template-list__confirm">
          <button type="button" className="btn btn--small btn--danger" onClick={() => deleteTemplate(t.id)}>
            Sil
          </button>
          <button type="button" className="btn btn--small" onClick={() => setConfirming(false)}>
            Vazgeç
          </button>
        </span>
      ) : (
        <button type="button" className="template-list__del" aria-label={`${t.name} şablonunu sil`} title="Sil" onClick={() => setConfirming(true)}>
          ✕
        </button>
      )}
    </li>
  );
}

function TemplateList({ templates, currentId }) {
  return (
    <section className="template-list" aria-label="Kayıtlı Şablonlar">
      <h3 className="template-list__head">
        Kayıtlı Şablonlar <span className="template-list__count">{templates.length}</span>
      </h3>
      {templates.length === 0 ? (
        <p className="template-list__empty">Henüz kayıtlı şablon yok. Belge açıp imza alanı çizin, sonra kaydedin.</p>
      ) : (
        <ul className="template-list__items">
          {templates.map((t) => (
            <TemplateListEntry key={t.id} t={t} active={t.id === currentId} />
          ))}
        </ul>
      )}
    </section>
  );
}

function SlotList({ slots, selectedId }) {
  if (slots.length === 0) return <p className="slot-list slot-list--empty">Henüz alan yok; belge üzerinde tıklayıp sürükleyerek çizin</p>;
  return (
    <ul className="slot-list" aria-label="Şablon alanları listesi">
      {slots.map((s) => (
        <li key={s.slot_id} className={`slot-row${s.slot_id === selectedId ? ' slot-row--selected' : ''}`}>
          <span className="slot-row__swatch" style={{ background: s.color }} aria-hidden="true" />
          <span
            className="slot-row__label"
            role="button"
            tabIndex={0}
            aria-pressed={s.slot_id === selectedId}
            onClick={() => selectSlot(s.slot_id)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' || e.key === ' ') {
                e.preventDefault();
                selectSlot(s.slot_id);
              } else if (e.key === 'Delete' || e.key === 'Backspace') {
                e.preventDefault();
                deleteSlot(s.slot_id);
              }
            }}
          >
            {`${s.role_name} · Sayfa ${s.page + 1}`}
          </span>
          <button type="button" className="field-row__del" aria-label={`Alanı sil: ${s.role_name}`} onClick={() => deleteSlot(s.slot_id)}>
            ✕
          </button>
        </li>
      ))}
    </ul>
  );
}

function RolePanel({ slot, persons }) {
  if (!slot) return <p className="role-assign">Bir alan seçin</p>;
  const person = slot.person_ref ? persons.find((p) => p.role_id === slot.person_ref) : null;
  return (
    <div className="role-assign">
      <label>
        Rol adı
        <input type="text" value={slot.role_name} onChange={(e) => renameSlotRole(slot.slot_id, e.target.value)} aria-describedby="role-assign-help" />
      </label>
      <RoleNameCheck name={slot.role_name} helpId="role-assign-help" />
      <label>
        Renk
        <input type="color" value={slot.color} onChange={(e) => patchSlot(slot.slot_id, { color: e.target.value })} />
      </label>
      <label>
        Kişi
        <select
          value={person ? person.role_id : ''}
          onChange={(e) => {
            const p = persons.find((x) => x.role_id === e.target.value);
            updateSlot(slot.slot_id, (x) => (p ? linkedSlot(x, p) : unlinked(x)));
          }}
        >
          <option value="">Kişi seç</option>
          {persons.map((p) => (
            <option key={p.role_id} value={p.role_id}>
              {p.role_name}
            </option>
          ))}
        </select>
      </label>
      <button type="button" className="btn btn--small role-assign__add-person" onClick={() => openPersons()}>
        + Kişi Ekle
      </button>
      {slot.person_ref && !person ? (
        <p className="role-assign__broken" role="note" aria-label="Kişi bulunamadı">
          Bağlı kişi silinmiş; alan kendi kopyasıyla çalışmaya devam eder
        </p>
      ) : null}
      {person ? (
        <button type="button" className="btn btn--small" onClick={() => updateSlot(slot.slot_id, (x) => linkedSlot(x, person))}>
          Bu kişiden güncelle
        </button>
      ) : null}
    </div>
  );
}

function AppearancePanel({ slot, geoms }) {
  if (!slot) return <p className="template-appearance">Bir alan seçin</p>;
  const geom = geoms[slot.page];
  const box = geom ? (({ widthPt, heightPt }) => ({ widthPt: Math.abs(widthPt), heightPt: Math.abs(heightPt) }))(boxSizePt(slot.rect_fraction, geom)) : null;
  return (
    <div className="template-appearance">
      <div className="template-appearance__draft" aria-label="Görünüm taslağı" style={{ borderColor: slot.color }}>
        <span className="template-appearance__monogram" style={{ background: slot.color }}>
          {monogram(slot.role_name)}
        </span>
        <span>
          {sketchLines(slot.appearance).map((l, i) => (
            <span key={i} className="template-appearance__line">
              {l}
            </span>
          ))}
        </span>
      </div>
      <AppearanceEditor key={slot.slot_id} policy={slot.appearance} box={box} onChange={(p) => editSlotAppearance(slot.slot_id, deepCopy(p))} />
    </div>
  );
}

export const EMPTY_HINT_PARTS = ['Şablon oluşturmak için: ', 'Belge Aç', ' ile PDF açın, sayfaya sürükleyerek ', 'zozo alanı çizin', ', sağ panelden ', 'Rol/Kişi', ' seçin, sonra ', 'Şablonu Kaydet', '.'];

export function TemplateEditor() {
  const t = useStore(templateStore);
  const ed = useStore(editorStore);
  const pdf = useStore(documents, () => docState(EDITOR_DOC).pdf);
  const returnToBulk = useStore(navigation, (n) => n.returnToBulk);
  const pdfPath = pdf?.path ?? null;

  useEffect(() => {
    loadLists();
  }, []);

  // The editor has no zoom buttons: the pages fit the canvas width when a document opens and when the
  // template panel beside the canvas opens or closes.
  useEffect(() => {
    if (pdfPath) updateDoc((d) => ({ ...d, fitMode: 'width' }), EDITOR_DOC);
  }, [pdfPath, t.sidebarOpen]);

  useEffect(() => {
    if (!pdfPath) return;
    const s = templateStore.get();
    const auto = automaticName(s.name, editorStore.get().autoName, s.templateId, pdfPath);
    if (auto) {
      setName(auto);
      editorStore.set((e) => ({ ...e, autoName: auto }));
    }
  }, [pdfPath]);

  // The document's existing signatures are drawn over its pages; a click opens their details, which read the
  // verified-document store: it follows the editor's document while that is shown.
  useEffect(() => {
    if (!pdfPath) return undefined;
    let live = true;
    syncPanelWithViewer({ path: pdfPath, viewerSha256: pdf?.sha256 ?? null, doc: verifiedDoc, invoke: invokeCommand, isCurrent: () => live });
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pdfPath]);

  const slot = selectedSlot(t);
  const geoms = pdf ? pdf.pages.map((p) => p.geom) : Object.fromEntries(t.pages.map((p) => [p.page, { wm: p.w, hm: p.h, rotate: p.rotate ?? 0 }]));
  const pageLayer = (i, w, h) => <SlotLayer pageIndex={i} widthPx={w} heightPx={h} slots={t.slots.filter((s) => s.page === i)} selectedId={t.selectedSlotId} />;

  return (
    <div className="template-editor">
      <div className="template-editor__bar" role="toolbar" aria-label="Şablon araç çubuğu">
        {returnToBulk ? (
          <button
            type="button"
            className="btn template-editor__return-bulk"
            onClick={() => {
              setPendingTemplate(templateStore.get().templateId);
              openBulk();
            }}
          >
            ← Toplu imzaya dön
          </button>
        ) : null}
        <input className="template-editor__name" aria-label="Şablon adı" value={t.name} onChange={(e) => setName(e.target.value)} />
        <select className="template-editor__pick" aria-label="Kayıtlı şablonlar" title="Şablon" value={t.templateId} onChange={(e) => openTemplate(e.target.value)}>
          <option value="">Yeni şablon</option>
          {ed.templates.map((x) => (
            <option key={x.id} value={x.id}>
              {x.name}
            </option>
          ))}
          {t.templateId && !ed.templates.some((x) => x.id === t.templateId) ? <option value={t.templateId}>{t.name}</option> : null}
        </select>
        <button type="button" className="btn" onClick={() => openEditorDocument()}>
          Belge Aç
        </button>
        <button type="button" className="btn btn--primary" onClick={() => saveTemplate()}>
          Kaydet
        </button>
        <button type="button" className="btn" onClick={() => openPersons()}>
          Kişiler
        </button>
        <ExportImport templateId={t.templateId} templateName={t.name} onImported={reloadTemplates} onStart={() => setStatus('info', '')} editorStatus={ed.status} />
        <StatusLine status={ed.status} className="template-editor__status" />
      </div>
      <div className="template-editor__body">
        <TemplateList templates={ed.templates} currentId={t.templateId} />
        <div className="template-editor__canvas">
          {t.slots.length === 0 ? (
            <p className="template-editor__hint">
              {EMPTY_HINT_PARTS.map((p, i) => (i % 2 === 1 ? <b key={i}>{p}</b> : <span key={i}>{p}</span>))}
            </p>
          ) : null}
          <Viewer pageLayer={pageLayer} mode="template" onOpen={(path, fromRecent) => openEditorDocument(path, fromRecent)} />
        </div>
        {t.sidebarOpen ? (
          <aside className="template-editor__sidebar" aria-label="Şablon paneli">
            <div className="template-editor__save-section">
              <button type="button" className="btn btn--primary template-editor__save-btn" onClick={() => saveTemplate()}>
                Şablonu Kaydet
              </button>
            </div>
            <section aria-label="Zozo Alanları">
              <h3>Zozo Alanları</h3>
              <SlotList slots={t.slots} selectedId={t.selectedSlotId} />
            </section>
            <section aria-label="Rol">
              <h3>Rol</h3>
              <RolePanel slot={slot} persons={ed.persons} />
            </section>
            <section aria-label="Görünüm">
              <h3>Görünüm</h3>
              <AppearancePanel slot={slot} geoms={geoms} />
            </section>
          </aside>
        ) : null}
      </div>
    </div>
  );
}

export default TemplateEditor;
