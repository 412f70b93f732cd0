// The side panel: titled sections chosen by the current view; their contents come with their screens.
import { useStore } from '../stores/store.js';
import { FieldList, LevelPicker } from '../signing/FieldPanels.jsx';
import { MethodSection } from '../signing/MobilePanel.jsx';
import { mobile } from '../signing/mobileState.js';
import { AppearanceEditor } from '../signing/AppearanceEditor.jsx';
import { Suspense, lazy } from 'react';
import { VerifyScreenSignaturePanel } from '../verify/SignaturePanel.jsx';
import { DocumentSignaturePanel } from '../verify/DocumentSignaturePanel.jsx';
import { PinnedSuccess } from '../signing/SuccessLines.jsx';

const TemplateDefaults = lazy(() => import('../templates/TemplateDefaults.jsx'));

function SlotContent({ slot }) {
  if (slot === 'signatures') return <DocumentSignaturePanel />;
  if (slot === 'verify-signatures') return <VerifyScreenSignaturePanel />;
  if (slot === 'fields') return <FieldList />;
  if (slot === 'level') return <LevelPicker />;
  if (slot === 'method') return <MethodSection />;
  if (slot === 'appearance') return <AppearanceEditor />;
  if (slot === 'template-defaults')
    return (
      <Suspense fallback={null}>
        <TemplateDefaults />
      </Suspense>
    );
  return null;
}

export function sidePanelSections(view, mobileAvailable = false) {
  if (view.kind === 'bulk') return [{ title: 'Toplu İmzala', note: 'Sertifika, PIN ve İmzala kontrolleri sol taraftaki Toplu İmzala adımlarının içinde.' }];
  if (view.kind === 'templates')
    return [{ title: 'Şablon Varsayılanları', slot: 'template-defaults' }, { title: 'Şablon Editörü', note: 'Alan, rol ve görünüm ayarları soldaki şablon panelinde.' }];
  if (view.kind === 'verify') return [{ title: 'Zozo Paneli', slot: 'verify-signatures' }];
  return [
    { title: 'Zozo Paneli', slot: 'signatures' },
    { title: 'Zozo Alanları', slot: 'fields' },
    { title: 'Zozo Seviyesi', slot: 'level' },
    { title: mobileAvailable ? 'Zozo Yöntemi' : 'PIN', slot: 'method' },
    { title: 'Görünüm', slot: 'appearance' },
  ];
}

export function SidePanel({ view }) {
  const mobileAvailable = useStore(mobile, (m) => m.options != null);
  return (
    <aside className="sidepanel" aria-label="Yan panel">
      {view.kind === 'home' || view.kind === 'document' ? <PinnedSuccess /> : null}
      {sidePanelSections(view, mobileAvailable).map((s) => (
        <section key={s.slot ?? s.title} className="sidepanel__section" data-slot={s.slot}>
          <h3 className="sidepanel__title">{s.title}</h3>
          {s.note ? <p className="sidepanel__placeholder">{s.note}</p> : null}
          {s.slot ? <SlotContent slot={s.slot} /> : null}
        </section>
      ))}
    </aside>
  );
}
