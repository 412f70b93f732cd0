// The About dialog: product name, version and the maker's contact details.
import { useEffect, useState } from 'react';
import { ModalFrame } from './ModalFrame.jsx';
import { getAppVersion, openExternalLink } from '../bridge/commands.js';
import { MAKER_ADDRESS, MAKER_EMAIL, MAKER_LEGAL_NAME, MAKER_PHONE, MAKER_WEB } from '../settings.js';

export function AboutDialog({ onClose }) {
  const [version, setVersion] = useState('…');
  useEffect(() => {
    let live = true;
    getAppVersion().then(
      (v) => live && setVersion(String(v)),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <ModalFrame
      title="Hakkında"
      onClose={onClose}
      actions={
        <button type="button" className="dialog__btn" onClick={onClose}>
          Kapat
        </button>
      }
    >
      <p className="about__name">Dravik Vozavavu</p>
      <p id="app-version">Sürüm {version}</p>
      <p>Nitelikli dijital imza ve belge doğrulama uygulaması</p>
      <dl className="about__contact">
        {[
          ['E-posta', MAKER_EMAIL],
          ['Telefon', MAKER_PHONE],
          ['Adres', MAKER_ADDRESS],
        ]
          .filter(([, value]) => value)
          .map(([label, value]) => (
            <div key={label} className="about__row">
              <dt>{label}</dt>
              <dd>{value}</dd>
            </div>
          ))}
        <div className="about__row">
          <dt>Web</dt>
          <dd>
            <button type="button" className="link-button" onClick={() => openExternalLink(MAKER_WEB).catch(() => {})}>
              {MAKER_WEB.replace(/^https:\/\//, '')}
            </button>
          </dd>
        </div>
      </dl>
      <p className="dialog__muted">{MAKER_LEGAL_NAME}</p>
      <p className="dialog__muted">© {new Date().getFullYear()} {MAKER_LEGAL_NAME} Tüm hakları saklıdır.</p>
    </ModalFrame>
  );
}
