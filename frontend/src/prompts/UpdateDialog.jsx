// The "Güncelleme" dialog over the update state.
import { useEffect, useState } from 'react';
import { useStore } from '../stores/store.js';
import { ModalFrame } from '../shell/ModalFrame.jsx';
import { getAppVersion } from '../bridge/commands.js';
import { updater } from './update.js';
import { downloadLine, releaseDate } from './updateTexts.js';

function Available({ s }) {
  const [installed, setInstalled] = useState('…');
  useEffect(() => {
    let live = true;
    getAppVersion().then((v) => live && setInstalled(String(v)), () => {});
    return () => {
      live = false;
    };
  }, []);
  return (
    <>
      <p>
        Yeni sürüm mevcut: <strong>{s.version}</strong>
      </p>
      <p>
        Yüklü sürüm: {installed}
        {s.date ? ` · Yayın tarihi: ${releaseDate(s.date)}` : ''}
      </p>
      {s.notes ? (
        <section className="update__notes" aria-label="Sürüm notları">
          <h3>Sürüm notları</h3>
          <p style={{ whiteSpace: 'pre-line' }}>{s.notes}</p>
        </section>
      ) : null}
      <p className="update__hint">Güncelleme imzalı olarak indirilir ve kurulmadan önce doğrulanır. İndirmeyi siz başlatırsınız.</p>
    </>
  );
}

function Downloading({ s }) {
  const line = downloadLine(s.downloaded, s.total);
  return (
    <>
      <p>İndiriliyor…</p>
      <div
        className="update-progress"
        role="progressbar"
        aria-label="İndirme ilerlemesi"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={line.percent ?? undefined}
      >
        <span
          className={`update-progress__bar${line.percent == null ? ' update-progress__bar--indeterminate' : ''}`}
          style={line.percent == null ? undefined : { width: `${line.percent}%` }}
        />
      </div>
      <p className="update__line">{line.text}</p>
    </>
  );
}

export function UpdateDialog() {
  const s = useStore(updater.store);
  const close = () => updater.closeUpdateDialog();
  let body;
  let buttons;
  const btn = (label, onClick, { primary = false, disabled = false } = {}) => (
    <button key={label} type="button" className={`btn${primary ? ' btn--primary' : ''}`} disabled={disabled} onClick={onClick}>
      {label}
    </button>
  );
  switch (s.kind) {
    case 'up_to_date':
      body = <p>Uygulamanız güncel.</p>;
      buttons = [btn('Kapat', close, { primary: true })];
      break;
    case 'available':
      body = <Available s={s} />;
      buttons = [btn('Daha Sonra', close), btn('İndir ve Kur', () => updater.installUpdate(), { primary: true })];
      break;
    case 'downloading':
      body = <Downloading s={s} />;
      buttons = [btn('İndiriliyor…', undefined, { disabled: true })];
      break;
    case 'installed':
      body = <p>Güncelleme kuruldu ({s.version}). Yeni sürümü kullanmak için uygulama yeniden başlatılmalı.</p>;
      buttons = [btn('Daha Sonra', close), btn('Şimdi Yeniden Başlat', () => updater.restartForUpdate(), { primary: true })];
      break;
    case 'restarting':
      body = <p>Uygulama yeniden başlatılıyor…</p>;
      buttons = [btn('Yeniden başlatılıyor…', undefined, { disabled: true })];
      break;
    case 'error':
      body = (
        <>
          <p role="alert">{s.message}</p>
          <p>Uygulama yüklü sürümüyle çalışmaya devam ediyor. Daha sonra tekrar deneyebilirsiniz.</p>
        </>
      );
      buttons = [btn('Kapat', close, { primary: true })];
      break;
    default:
      body = <p>Güncellemeler denetleniyor…</p>;
      buttons = [btn('Denetleniyor…', undefined, { disabled: true })];
  }
  return (
    <ModalFrame title="Güncelleme" onClose={close} className="update-dialog" actions={buttons}>
      {body}
    </ModalFrame>
  );
}
