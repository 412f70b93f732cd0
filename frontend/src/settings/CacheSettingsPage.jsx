// "Önbellek": the remembered recent documents.
import { useState } from 'react';
import { STORAGE_KEYS, writeItem } from '../bridge/storage.js';
import { readRecentFiles } from '../signing/recentFiles.js';

export function CacheSettingsPage() {
  const [count, setCount] = useState(() => readRecentFiles().length);
  const [cleared, setCleared] = useState(false);
  const clear = () => {
    writeItem(STORAGE_KEYS.recentFiles, '[]');
    setCount(readRecentFiles().length);
    setCleared(true);
  };
  return (
    <fieldset className="settings__group">
      <legend className="settings__legend">Son açılan belgeler</legend>
      <p className="settings__hint">
        "Son açılan belgeler" listesi bu bilgisayarda saklanır. Belge içerikleri saklanmaz; yalnızca dosya yolları hatırlanır ve bu bilgisayardan dışarı çıkmaz.
      </p>
      <p className="settings__note">
        Kayıtlı son belge sayısı: <strong>{count}</strong>
      </p>
      <div className="settings__actions">
        <button type="button" className="settings__btn settings__btn--ghost" disabled={count === 0} onClick={clear}>
          Son belgeler listesini temizle
        </button>
      </div>
      {cleared && count === 0 ? (
        <p className="settings__status settings__status--ok" role="status">
          Son belgeler listesi temizlendi.
        </p>
      ) : null}
    </fieldset>
  );
}
