// The settings screen: the page rail and the detail column that draws the chosen page.
import { useEffect, useRef } from 'react';
import { useStore } from '../stores/store.js';
import { navigateMenu, navigation, openBulk } from '../shell/navigation.js';
import { SETTINGS_PAGES } from '../shell/views.js';
import { TokenSettingsPage } from '../signing/TokenSettingsPage.jsx';
import { TsaSettingsPage } from '../signing/TsaSettingsPage.jsx';
import { SecurityPage } from '../account/SecurityPage.jsx';
import { GeneralSettingsPage } from './GeneralSettingsPage.jsx';
import { CacheSettingsPage } from './CacheSettingsPage.jsx';
import { UpdateSettingsPage } from './UpdateSettingsPage.jsx';
import { VerificationSettingsPage } from './VerificationSettingsPage.jsx';
import './settings.css';

const PAGES = {
  genel: GeneralSettingsPage,
  token: TokenSettingsPage,
  tsa: TsaSettingsPage,
  dogrulama: VerificationSettingsPage,
  onbellek: CacheSettingsPage,
  guncelleme: UpdateSettingsPage,
  guvenlik: SecurityPage,
};

export const settingsPageOf = (page) => (Object.hasOwn(SETTINGS_PAGES, page) ? page : 'genel');

// Each settings page lives in its own pane, so a rail press hides the pane that held the focus. The page
// pressed is remembered here and its pane puts the focus back on the same rail item once it shows, so that a
// keyboard user goes on from where they were instead of from the start of the document.
let railFocusFor = null;

export function SettingsFrame({ page }) {
  const current = settingsPageOf(page);
  const returnToBulk = useStore(navigation, (n) => n.returnToBulk);
  const shown = useStore(navigation, (n) => n.view.kind === 'settings' && settingsPageOf(n.view.page) === current);
  const railRef = useRef(null);
  useEffect(() => {
    if (!shown || railFocusFor !== current) return;
    railFocusFor = null;
    railRef.current?.querySelector('[aria-current="page"]')?.focus();
  }, [shown, current]);
  const Page = PAGES[current];
  const label = SETTINGS_PAGES[current];
  return (
    <div className="settings" role="region" aria-label="Ayarlar">
      <nav ref={railRef} className="settings__rail" aria-label="Ayarlar bölümleri">
        {Object.entries(SETTINGS_PAGES).map(([key, text]) => (
          <button
            key={key}
            type="button"
            className={`settings__rail-item${key === current ? ' settings__rail-item--current' : ''}`}
            aria-current={key === current ? 'page' : undefined}
            onClick={() => {
              if (key !== current) railFocusFor = key;
              navigateMenu('ayarlar.' + key);
            }}
          >
            {text}
          </button>
        ))}
      </nav>
      <div className="settings__detail" role="region" aria-label={label}>
        {returnToBulk ? (
          <button type="button" className="settings__btn settings__btn--ghost settings__back" onClick={openBulk}>
            ← Toplu imzaya dön
          </button>
        ) : null}
        <h2 className="settings__title">{label}</h2>
        <div className="settings__body">
          <Page />
        </div>
      </div>
    </div>
  );
}
