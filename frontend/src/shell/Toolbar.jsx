// The toolbar's navigation group; the document group belongs to the signing screen.
import { IconOpen, IconPen, IconShield, IconStack, IconTable } from './icons.jsx';
import { goHome, openBulk, openTemplates, openVerify } from './navigation.js';
import { DocumentToolbar } from '../signing/DocumentToolbar.jsx';
import { openPdfDocument } from '../signing/openDocument.js';

const BUTTONS = [
  { label: 'Aç', name: 'Aç', tip: 'PDF belgesi aç (imza ekranında açılır)', icon: IconOpen, pressed: () => false, act: () => {
    goHome();
    openPdfDocument(null);
  } },
  {
    label: 'Zozo',
    name: 'Zozo ekranı',
    tip: 'Zozo ekranı: belgeyi görüntüle ve imzala',
    icon: IconPen,
    pressed: (v) => v.kind === 'home' || v.kind === 'document',
    act: (v) => v.kind !== 'document' && goHome(),
  },
  { label: 'Doğrula', name: 'Belge doğrula', tip: 'Belge doğrula (imza ve zaman damgası kontrolü)', icon: IconShield, pressed: (v) => v.kind === 'verify', act: () => openVerify() },
  { label: 'Şablonlar', name: 'Şablonlar', tip: 'Şablon editörü (imza alanı + rol şablonları)', icon: IconTable, pressed: (v) => v.kind === 'templates' || v.kind === 'persons', act: () => openTemplates() },
  { label: 'Toplu', name: 'Toplu imza', tip: 'Toplu imzalama sihirbazı', icon: IconStack, pressed: (v) => v.kind === 'bulk', act: () => openBulk() },
];

export function Toolbar({ view }) {
  return (
    <div className="toolbar" role="toolbar" aria-label="Araç çubuğu">
      <div className="toolbar__group" role="group" aria-label="Ana işlevler">
        {BUTTONS.map((b) => {
          const pressed = b.pressed(view);
          const IconC = b.icon;
          return (
            <button
              key={b.label}
              type="button"
              className={`toolbar__btn${pressed ? ' toolbar__btn--pressed' : ''}`}
              aria-label={b.name}
              aria-pressed={b.label === 'Aç' ? undefined : pressed}
              title={b.tip}
              onClick={() => b.act(view)}
            >
              <IconC />
              <span className="toolbar__label">{b.label}</span>
            </button>
          );
        })}
      </div>
      {view.kind === 'home' || view.kind === 'document' ? (
        <>
          <span className="toolbar__separator" aria-hidden="true" />
          <DocumentToolbar />
        </>
      ) : null}
    </div>
  );
}
