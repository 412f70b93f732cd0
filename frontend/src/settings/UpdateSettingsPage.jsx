// "Güncelleme": the installed version and a check on demand.
import { useEffect, useState } from 'react';
import { getAppVersion } from '../bridge/commands.js';
import { invokeCommand } from '../bridge/ipc.js';
import { updater } from '../prompts/update.js';

const asText = (e) => (typeof e === 'string' ? e : e instanceof Error ? e.message : String(e ?? ''));

export function UpdateSettingsPage() {
  const [version, setVersion] = useState('…');
  const [state, setState] = useState({ kind: 'idle' });
  useEffect(() => {
    let live = true;
    getAppVersion().then((v) => live && setVersion(String(v)), () => {});
    return () => {
      live = false;
    };
  }, []);
  const check = async () => {
    setState({ kind: 'checking' });
    try {
      const r = await invokeCommand('check_for_update');
      if (r?.status === 'available') {
        setState({ kind: 'available', result: r });
        updater.offerUpdate(r);
      } else if (r?.status === 'up_to_date') setState({ kind: 'up_to_date' });
      else setState({ kind: 'error', message: 'Güncelleme denetlenemedi: ' + String(r?.message ?? '') });
    } catch (e) {
      setState({ kind: 'error', message: 'Güncelleme denetlenemedi: ' + asText(e) });
    }
  };
  const checking = state.kind === 'checking';
  return (
    <fieldset className="settings__group">
      <legend className="settings__legend">Uygulama güncellemeleri</legend>
      <p className="settings__note">
        Yüklü sürüm: <strong>{version}</strong>
      </p>
      <p className="settings__hint">
        Güncellemeler imzalı (Vault/minisign) olarak indirilir ve doğrulanır. Yalnızca imzası doğrulanan sürümler kurulur. İndirmeyi siz onaylarsınız.
      </p>
      <div className="settings__actions">
        <button type="button" className="settings__btn" disabled={checking} onClick={check}>
          {checking ? 'Denetleniyor…' : 'Şimdi denetle'}
        </button>
        {state.kind === 'available' ? (
          <button type="button" className="settings__btn settings__btn--go" onClick={() => updater.offerUpdate(state.result)}>
            Yeni sürümü göster ({state.result.version})
          </button>
        ) : null}
      </div>
      {state.kind === 'up_to_date' ? <p className="settings__status settings__status--ok">Uygulamanız güncel.</p> : null}
      {state.kind === 'available' ? <p className="settings__status">Yeni sürüm mevcut: {state.result.version}</p> : null}
      {state.kind === 'error' ? (
        <p className="settings__status settings__status--err" role="alert">
          {state.message}
        </p>
      ) : null}
    </fieldset>
  );
}
