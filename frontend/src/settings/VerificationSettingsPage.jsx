// "Doğrulama": the online revocation setting and the trusted roots.
import { useEffect, useState } from 'react';
import { useStore } from '../stores/store.js';
import { openVerify } from '../shell/navigation.js';
import { onlineSetting } from '../verify/stores.js';
import { VERIFY_TEXTS as T } from '../verify/texts.js';
import { TrustRootsSettings } from './TrustRootsSettings.jsx';

function OnlineRevocationToggle() {
  const value = useStore(onlineSetting.store);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState(false);
  useEffect(() => {
    onlineSetting.refresh();
  }, []);
  const change = async () => {
    if (value === null) return;
    setSaving(true);
    setError(false);
    try {
      await onlineSetting.set(!value);
    } catch {
      setError(true);
    } finally {
      setSaving(false);
    }
  };
  return (
    <fieldset className="settings__group verify-online-settings">
      <legend className="settings__legend">İptal durumu sorgusu</legend>
      <label className="settings__check">
        <input type="checkbox" checked={value === true} disabled={value === null || saving} onChange={change} />
        Sertifika iptal durumunu çevrim içi sorgula
      </label>
      <p className="settings__note">{T.settingsDescription}</p>
      <p className="settings__note">{T.domainSentence}</p>
      <p className="settings__note">{T.settingsMore}</p>
      {error ? (
        <p className="settings__status settings__status--err" role="alert">
          {T.settingSaveFailed}
        </p>
      ) : null}
    </fieldset>
  );
}

export function VerificationSettingsPage() {
  return (
    <>
      <p className="settings__hint">{T.settingsHint}</p>
      <OnlineRevocationToggle />
      <div className="settings__actions">
        <button type="button" className="settings__btn" onClick={openVerify}>
          Belge Doğrula aracını aç
        </button>
      </div>
      <TrustRootsSettings />
    </>
  );
}
