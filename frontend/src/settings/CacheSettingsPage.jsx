// "Önbellek": the remembered recent documents.
import { useEffect, useState } from 'react';
import { clearRecentFiles, useRecentFileCount } from '../signing/recentFiles.js';

export function CacheSettingsPage() {
  // The count follows the list while the page is open: a document opened in another tab adds to it at once.
  const count = useRecentFileCount();
  const [cleared, setCleared] = useState(false);
  // "Cleared" holds only as long as the list stays empty; a path added since ends it.
  useEffect(() => {
    if (count > 0) setCleared(false);
  }, [count]);
  const clear = () => {
    clearRecentFiles();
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
