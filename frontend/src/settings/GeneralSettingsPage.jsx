// "Genel": theme, language and the error-report setting.
import { useEffect, useState } from 'react';
import { getTheme, setTheme, subscribeTheme } from '../bridge/theme.js';
import { invokeCommand } from '../bridge/ipc.js';

const THEMES = [
  ['system', 'Sistem'],
  ['light', 'Açık'],
  ['dark', 'Koyu'],
];

function TelemetrySetting() {
  // value: null until known; failed: the status could not be read.
  const [value, setValue] = useState(null);
  const [failed, setFailed] = useState(false);
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    let live = true;
    invokeCommand('telemetry_consent_status').then(
      (v) => live && setValue(v === 'accepted'),
      () => live && setFailed(true),
    );
    return () => {
      live = false;
    };
  }, []);
  const change = async (next) => {
    setSaving(true);
    try {
      await invokeCommand('telemetry_set_consent', { consent: next });
      setValue(next);
    } catch {
      /* the box keeps its previous state */
    } finally {
      setSaving(false);
    }
  };
  return (
    <>
      <label className="settings__check">
        <input type="checkbox" checked={value === true} disabled={value === null || saving} onChange={(e) => change(e.target.checked)} />
        Hata teşhis raporlarını gönder
      </label>
      <p className="settings__note">
        Açıksa, bir hata oluştuğunda teşhis bilgisi kendi sunucumuza gönderilir. Dosya yollarındaki dosya adları ve kişi bilgileri gönderilmeden önce cihazınızda
        ayıklanır; ayıklama yazım kalıplarına dayandığından her durumda eksiksiz olacağı garanti edilemez. İmzaladığınız belge raporlara eklenmez. Varsayılan:
        kapalı.
      </p>
      {failed ? (
        <p className="settings__status settings__status--err" role="alert">
          Mevcut tercih okunamadı. Lütfen tekrar deneyin.
        </p>
      ) : null}
    </>
  );
}

export function GeneralSettingsPage() {
  const [theme, setThemeState] = useState(getTheme);
  useEffect(() => subscribeTheme(setThemeState), []);
  return (
    <>
      <fieldset className="settings__group">
        <legend className="settings__legend">Tema</legend>
        <p className="settings__hint">Uygulama görünümünü seçin. "Sistem" işletim sisteminizin açık/koyu tercihini izler.</p>
        <div className="settings__segmented" role="group" aria-label="Tema seçimi">
          {THEMES.map(([key, label]) => (
            <button key={key} type="button" className="settings__btn" aria-pressed={theme === key} onClick={() => setTheme(key)}>
              {label}
            </button>
          ))}
        </div>
      </fieldset>
      <fieldset className="settings__group">
        <legend className="settings__legend">Uygulama dili</legend>
        <p className="settings__note">
          Uygulama dili: <strong>Türkçe</strong>. Şu an tek dil desteklenmektedir.
        </p>
      </fieldset>
      <fieldset className="settings__group">
        <legend className="settings__legend">Hata teşhis raporları</legend>
        <TelemetrySetting />
      </fieldset>
    </>
  );
}
