// The toolbar's document group: output path, pages, view, zoom, fit and "İmzala" on the current document.
import { useEffect, useState } from 'react';
import { useStore } from '../stores/store.js';
import { copyText } from '../bridge/clipboard.js';
import { IconFitHeight, IconFitWidth, IconNext, IconOnePage, IconPen, IconPrev, IconSave, IconTwoPages, IconZoomIn, IconZoomOut } from '../shell/icons.jsx';
import { currentDoc, documents, goToPage, requestFit, setViewMode, setZoom } from './documents.js';
import { typedPage } from './geometry.js';
import { outputPathOf, signing } from './signing.js';
import { chosenGate, chosenReadyTip, signOnChosenRoad } from './signRoad.js';
import { session } from '../account/session.js';
import { token } from './token.js';
import { mobile } from './mobileState.js';
import { documentLoad } from './documentLoad.js';

function Btn({ label, name, tip, icon: IconC, disabled, onClick, pressed }) {
  return (
    <button type="button" className="toolbar__btn" aria-label={name ?? label} title={tip ?? name ?? label} disabled={disabled} onClick={onClick} aria-pressed={pressed}>
      <IconC />
      <span className="toolbar__label">{label}</span>
    </button>
  );
}

const PAGE_DIGITS = 4;

export function DocumentToolbar() {
  const doc = useStore(documents, () => currentDoc());
  const s = useStore(signing);
  useStore(session);
  useStore(token);
  useStore(mobile);
  useStore(documentLoad);
  const count = doc.pdf ? doc.pdf.pages.length : 0;
  const [typed, setTyped] = useState(String(count ? doc.currentPage + 1 : 0));
  useEffect(() => setTyped(String(count ? doc.currentPage + 1 : 0)), [doc.currentPage, count]);
  const none = count === 0;
  const output = outputPathOf(s);
  const gate = chosenGate();
  const commitPage = () => {
    const n = typedPage(typed, count);
    if (n != null) goToPage(n);
    setTyped(String(count ? (n ?? doc.currentPage) + 1 : 0));
  };
  const single = doc.viewMode === 'single';
  return (
    <div className="toolbar__group" role="group" aria-label="Belge">
      <Btn
        label="Kaydet"
        icon={IconSave}
        tip={output ? `İmzalı çıktı kaydedildi (tıklayın: yolu kopyalar): ${output}` : 'İmzalı çıktı imzalama sırasında kaydedilir. Önce belgeyi imzalayın.'}
        disabled={!output}
        onClick={() => copyText(output)}
      />
      <span className="toolbar__separator" aria-hidden="true" />
      <Btn label="Önceki" name="Önceki sayfa" icon={IconPrev} disabled={none || doc.currentPage <= 0} onClick={() => goToPage(doc.currentPage - 1)} />
      <span className="toolbar__page">
        <input
          className="toolbar__page-input"
          type="text"
          inputMode="numeric"
          aria-label="Sayfa numarası"
          title="Sayfa numarası girin ve Enter'a basın"
          value={typed}
          // Room for four digits whatever the document, so that the buttons after it keep their place from one
          // tab to the next; a longer last page number widens it, so that "12345" is never shown as "2345".
          style={{ '--page-digits': Math.max(PAGE_DIGITS, String(count).length) }}
          disabled={none}
          onChange={(e) => setTyped(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && commitPage()}
          onBlur={commitPage}
        />
        <span className="toolbar__page-count" style={{ '--page-digits': Math.max(PAGE_DIGITS, String(count).length) }}>{`/ ${count}`}</span>
      </span>
      <Btn label="Sonraki" name="Sonraki sayfa" icon={IconNext} disabled={none || doc.currentPage >= count - 1} onClick={() => goToPage(doc.currentPage + 1)} />
      <span className="toolbar__separator" aria-hidden="true" />
      <Btn
        label="Görünüm"
        name={single ? 'Çoklu sayfa görünümüne geç' : 'Tek sayfa görünümüne geç'}
        icon={single ? IconTwoPages : IconOnePage}
        disabled={none}
        onClick={() => setViewMode(single ? 'continuous' : 'single')}
      />
      <span className="toolbar__separator" aria-hidden="true" />
      <Btn label="Uzaklaştır" icon={IconZoomOut} disabled={none} onClick={() => setZoom(doc.zoom / 1.1)} />
      <span className="toolbar__zoom" aria-label="Yakınlaştırma" role="status">{`%${Math.round(doc.zoom * 100)}`}</span>
      <Btn label="Yakınlaştır" icon={IconZoomIn} disabled={none} onClick={() => setZoom(doc.zoom * 1.1)} />
      <Btn label="En'e sığdır" name="Genişliğe sığdır" tip="Sayfayı pencere genişliğine sığdır" icon={IconFitWidth} disabled={none} onClick={() => requestFit('width')} />
      <Btn label="Boya sığdır" name="Yüksekliğe sığdır" tip="Sayfayı pencere yüksekliğine sığdır" icon={IconFitHeight} disabled={none} onClick={() => requestFit('height')} />
      <span className="toolbar__separator" aria-hidden="true" />
      <Btn label="İmzala" icon={IconPen} tip={gate ?? chosenReadyTip()} disabled={!!gate} onClick={signOnChosenRoad} />
    </div>
  );
}
