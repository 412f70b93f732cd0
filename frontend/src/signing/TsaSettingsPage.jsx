// The "TSA" settings page: where timestamps come from, credentials in the OS keyring, a real test, the archive address.
import { useEffect, useRef, useState } from 'react';
import { invokeCommand } from '../bridge/ipc.js';
import {
  DEFAULT_TSA_SELECTION, clearCustomTsa, isValidTsaUrl, readArchiveTsaUrl, readCustomTsa, readTsaSelection, resetTsaSelection, selectCustomTsa,
  writeArchiveTsaUrl, writeCustomTsa,
} from '../bridge/tsa.js';

export const TSA_TEXTS = Object.freeze({
  saved: 'Kimlik bilgileri kaydedildi.',
  addressSaved: 'Zaman damgası adresi kaydedildi. İstekler kimlik bilgisi olmadan gönderilecek.',
  addressSavedPasswordRemoved: 'Zaman damgası adresi kaydedildi. Kayıtlı parola silindi; istekler kimlik bilgisi olmadan gönderilecek.',
  cleared: 'Kimlik bilgileri temizlendi.',
  invalid: 'Geçersiz adres. http:// veya https:// ile başlamalı.',
  saveFailed: 'Kimlik bilgileri güvenli depoya kaydedilemedi.',
  clearFailed: 'Kimlik bilgileri silinemedi.',
  testInvalid: 'Geçerli bir adres girin (http:// veya https:// ile başlamalı).',
  testFailed: 'Bağlantı test edilemedi. Lütfen tekrar deneyin.',
  archiveSaved: 'Arşiv TSA adresi kaydedildi.',
  archiveDefault: "Varsayılan arşiv TSA'sına dönüldü.",
});

const coreText = (e, fallback) => (typeof e === 'string' && e.trim() !== '' ? e : fallback);

// The credentials' status line with room kept for the longest of its own texts, laid out unseen in the same
// place (drawn from attributes, so no search of the page finds them twice): "Kaydet" and typing change the line
// without moving what follows.
const CRED_TEXTS = [TSA_TEXTS.saved, TSA_TEXTS.addressSaved, TSA_TEXTS.addressSavedPasswordRemoved, TSA_TEXTS.cleared, TSA_TEXTS.invalid, TSA_TEXTS.saveFailed, TSA_TEXTS.clearFailed];
function CredStatus({ cred }) {
  return (
    <div className="tsa-settings__status">
      <div className="tsa-settings__room" aria-hidden="true">
        {CRED_TEXTS.map((t) => (
          <span key={t} data-room={t} />
        ))}
      </div>
      {cred ? <p role={cred.kind === 'err' ? 'alert' : 'status'} className={cred.kind === 'err' ? 'token-panel__notice--err' : ''}>{cred.text}</p> : null}
    </div>
  );
}

export function TsaSettingsPage() {
  const stored = readTsaSelection();
  const remembered = readCustomTsa();
  const [presets, setPresets] = useState([]);
  const [option, setOption] = useState(stored.id);
  const [customUrl, setCustomUrl] = useState(remembered?.url ?? '');
  const [username, setUsername] = useState(stored.id === 'custom' ? remembered?.username ?? '' : '');
  const [password, setPassword] = useState('');
  const [hasPassword, setHasPassword] = useState(stored.id === 'custom' ? !!remembered?.hasPassword : false);
  const [cred, setCred] = useState(null); // { kind: 'ok' | 'err', text }
  const [test, setTest] = useState({ kind: 'idle' });
  const [archive, setArchive] = useState(readArchiveTsaUrl());
  const [archiveStatus, setArchiveStatus] = useState(null);
  // The test's outcome is said under its button, which may sit at the column's lower edge: it is brought into
  // view, so the press visibly did something.
  const testLine = useRef(null);
  useEffect(() => {
    if (test.kind !== 'idle') testLine.current?.scrollIntoView?.({ block: 'nearest' });
  }, [test]);

  useEffect(() => {
    invokeCommand('tsa_presets').then(
      (list) => {
        const items = Array.isArray(list) ? list : [];
        setPresets(items);
        const p = items.find((x) => x.id === stored.id);
        const r = readCustomTsa();
        if (p && r && r.url === p.url) {
          setUsername(r.username);
          setHasPassword(r.hasPassword);
        }
      },
      () => setPresets([]),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const preset = presets.find((p) => p.id === option) ?? null;
  const effectiveUrl = option === 'custom' ? customUrl.trim() : preset?.url ?? '';
  const idFor = () => (option === 'custom' ? 'custom' : option);

  const choose = (id) => {
    setOption(id);
    setPassword('');
    setCred(null);
    setTest({ kind: 'idle' });
    const r = readCustomTsa();
    if (id === 'dravik') {
      resetTsaSelection();
      return;
    }
    if (id === 'custom') {
      setUsername(r?.username ?? '');
      setHasPassword(!!r?.hasPassword);
      if (isValidTsaUrl(customUrl)) selectCustomTsa(customUrl.trim(), !!r?.hasPassword);
      return;
    }
    const p = presets.find((x) => x.id === id);
    if (!p) return;
    if (r && r.url === p.url) {
      setUsername(r.username);
      setHasPassword(r.hasPassword);
      selectCustomTsa(p.url, r.hasPassword, p.id);
    } else {
      setUsername('');
      setHasPassword(false);
      selectCustomTsa(p.url, false, p.id);
    }
  };

  const save = async () => {
    if (!isValidTsaUrl(effectiveUrl)) {
      setCred({ kind: 'err', text: TSA_TEXTS.invalid });
      return;
    }
    const url = effectiveUrl;
    // Without a typed password only the address is kept, and a stored password goes: the status says which.
    const savedText = password !== '' ? TSA_TEXTS.saved : hasPassword ? TSA_TEXTS.addressSavedPasswordRemoved : TSA_TEXTS.addressSaved;
    try {
      if (password !== '') {
        await invokeCommand('tsa_set_custom_credential', { url, username: username.trim(), password });
        setHasPassword(true);
        writeCustomTsa({ url, username: username.trim(), hasPassword: true });
        selectCustomTsa(url, true, idFor());
      } else {
        await invokeCommand('tsa_clear_custom_credential', { url });
        setHasPassword(false);
        writeCustomTsa({ url, username: username.trim(), hasPassword: false });
        selectCustomTsa(url, false, idFor());
      }
      setPassword('');
      setCred({ kind: 'ok', text: savedText });
    } catch (e) {
      // The keyring's own failure is shown as such, not as an address problem.
      setCred({ kind: 'err', text: coreText(e, password !== '' ? TSA_TEXTS.saveFailed : TSA_TEXTS.clearFailed) });
    }
  };

  const clear = () => {
    // The keyring's delete is not waited for and its failure changes nothing: without a keyring (no Secret
    // Service) the address and user name must still be forgettable.
    if (isValidTsaUrl(effectiveUrl)) invokeCommand('tsa_clear_custom_credential', { url: effectiveUrl }).catch(() => {});
    setUsername('');
    setPassword('');
    setHasPassword(false);
    setTest({ kind: 'idle' });
    if (option === 'custom') {
      clearCustomTsa();
      setCustomUrl('');
      setOption(readTsaSelection().id);
    } else if (preset) {
      if (readCustomTsa()?.url === preset.url) clearCustomTsa();
      selectCustomTsa(preset.url, false, preset.id);
    }
    setCred({ kind: 'ok', text: TSA_TEXTS.cleared });
  };

  const runTest = async () => {
    if (!isValidTsaUrl(effectiveUrl)) {
      setTest({ kind: 'err', text: TSA_TEXTS.testInvalid });
      return;
    }
    setTest({ kind: 'testing' });
    try {
      const r = await invokeCommand('tsa_test_connection', { url: effectiveUrl, username: username.trim() || null, password: password || null });
      setTest({ kind: r?.ok ? 'ok' : 'err', text: r?.message_tr ?? TSA_TEXTS.testFailed });
    } catch {
      setTest({ kind: 'err', text: TSA_TEXTS.testFailed });
    }
  };

  const saveArchive = () => {
    const t = archive.trim();
    if (t === '') {
      writeArchiveTsaUrl('');
      setArchiveStatus({ kind: 'ok', text: TSA_TEXTS.archiveDefault });
    } else if (!isValidTsaUrl(t)) {
      setArchiveStatus({ kind: 'err', text: TSA_TEXTS.invalid });
    } else {
      writeArchiveTsaUrl(t);
      setArchive(t);
      setArchiveStatus({ kind: 'ok', text: TSA_TEXTS.archiveSaved });
    }
  };

  const group = (cat) => presets.filter((p) => p.category === cat);
  const resetCred = () => setCred(null);
  return (
    <section className="tsa-settings">
      <p>
        İmzalarınıza eklenecek zaman damgasının hangi sağlayıcıdan alınacağını seçin. Zaman damgası, belgenin imzalandığı anı kanıtlar. Varsayılan olarak Dravik zaman damgası hizmeti kullanılır; belgeniz bilgisayarınızdan çıkmaz, yalnızca imzanın özeti gönderilir.
      </p>
      <fieldset role="radiogroup" aria-label="Zaman damgası sağlayıcısı">
        <legend>Varsayılan sağlayıcı</legend>
        <label className="tsa-option">
          <input type="radio" name="tsa" checked={option === DEFAULT_TSA_SELECTION.id} onChange={() => choose('dravik')} />
          <span className="tsa-option__name">
            Dravik zaman damgası hizmeti <span className="badge">Nitelikli</span>
          </span>
          <span className="hint tsa-option__hint">Ek kimlik bilgisi gerekmez; bilgisayarınızdan yalnızca imzanın özeti çıkar.</span>
        </label>
        <h4>Ücretsiz / açık (kimlik gerekmez, nitelikli değil)</h4>
        {group('free').map((p) => (
          <label key={p.id} className="tsa-option">
            <input type="radio" name="tsa" checked={option === p.id} onChange={() => choose(p.id)} />
            <span className="tsa-option__name">
              {p.label} <span className="badge">Nitelikli değil</span>
            </span>
            <span className="hint tsa-option__hint">{p.note_tr}</span>
          </label>
        ))}
        <h4>Nitelikli (AB Güven Listesi; kimlik/ücret gerekebilir)</h4>
        {group('qualified').map((p) => (
          <label key={p.id} className="tsa-option">
            <input type="radio" name="tsa" checked={option === p.id} onChange={() => choose(p.id)} />
            <span className="tsa-option__name">
              {p.label} <span className="badge">AB nitelikli</span>
              {p.auth_required ? <span className="badge">Kimlik gerekli</span> : null}
            </span>
            <span className="hint tsa-option__hint">{p.note_tr}</span>
          </label>
        ))}
        <label className="tsa-option">
          <input type="radio" name="tsa" checked={option === 'custom'} onChange={() => choose('custom')} />
          <span className="tsa-option__name">Kendi zaman damgası sunucum</span>
          <span className="hint tsa-option__hint">Kendi ESHS/kurumsal RFC 3161 adresinizi girin. Nitelikli olup olmadığını sağlayıcınız belirler; Dravik bunu doğrulamaz.</span>
        </label>
      </fieldset>
      {option !== 'dravik' ? (
        <fieldset className="tsa-settings__cred">
          <legend>{option === 'custom' ? 'Kendi TSA bilgileriniz' : 'Kimlik bilgileri (opsiyonel)'}</legend>
          {option === 'custom' ? (
            <label>
              Adres (URL)
              <input type="text" value={customUrl} placeholder="https://tsa.ornek.com.tr/rfc3161" onChange={(e) => { setCustomUrl(e.target.value); resetCred(); }} />
            </label>
          ) : (
            <p>
              Seçilen sağlayıcı adresi: <strong>{preset?.url}</strong>
            </p>
          )}
          <label>
            Kullanıcı adı (opsiyonel)
            <input type="text" value={username} autoComplete="off" onChange={(e) => { setUsername(e.target.value); resetCred(); }} />
          </label>
          <label>
            Parola (opsiyonel)
            <input type="password" value={password} autoComplete="new-password" placeholder={hasPassword ? 'Kayıtlı (değiştirmek için yeniden girin)' : ''} onChange={(e) => { setPassword(e.target.value); resetCred(); }} />
          </label>
          <p className="hint">
            Kullanıcı adı ve parola yalnızca sağlayıcınız kimlik istiyorsa gereklidir. Parola güvenli sistem anahtarlığında saklanır, uygulama ayarlarına yazılmaz. Boş bırakıp kaydederseniz kayıtlı parola silinir ve kimliksiz istek gönderilir.
          </p>
          <button type="button" className="btn" onClick={save}>
            Kaydet
          </button>
          <button type="button" className="btn" onClick={clear}>
            {option === 'custom' ? 'Temizle' : 'Kimliği temizle'}
          </button>
          <CredStatus cred={cred} />
        </fieldset>
      ) : null}
      {/* After "Temizle" on the own address the default is selected and the group above is gone; the outcome stays visible. */}
      {option === 'dravik' && cred ? <CredStatus cred={cred} /> : null}
      <fieldset className="tsa-settings__test">
        <p>Seçtiğiniz sağlayıcıya gerçek bir zaman damgası isteği gönderip yanıt verip vermediğini kontrol edebilirsiniz.</p>
        <button type="button" className="btn" disabled={option === 'dravik' || test.kind === 'testing'} onClick={runTest}>
          Bağlantıyı test et
        </button>
        {option === 'dravik' ? <p className="hint">Dravik zaman damgası hizmeti hesabınızla çalışır; ayrıca test gerekmez.</p> : null}
        <div ref={testLine} className="tsa-settings__test-line">
          {test.kind === 'testing' ? <p role="status">Test ediliyor…</p> : null}
          {test.kind === 'ok' ? <p role="status">{test.text}</p> : null}
          {test.kind === 'err' ? <p role="alert" className="token-panel__notice--err">{test.text}</p> : null}
        </div>
      </fieldset>
      <fieldset className="tsa-settings__archive">
        <legend>Gelişmiş: arşiv zaman damgası (B-LTA)</legend>
        <p className="hint">
          Yalnızca arşiv (B-LTA) imzalarındaki arşiv damgası için ayrı zaman damgası adresi. Boş bırakırsanız arşiv damgası da yukarıdaki zaman damgası seçiminizden (imza damgasıyla aynı yerden) alınır. Buraya bir adres girerseniz imza ve arşiv damgaları farklı makamlardan alınabilir; bu geçerlidir (ETSI EN 319 142).
        </p>
        <p className="hint muted">
          Not: Girdiğiniz adres nitelikli bir zaman damgası makamı değilse, arşiv damgası belgenin bütünlüğünü ve o an var olduğunu teknik olarak kanıtlar; ancak tek başına &quot;nitelikli zaman damgası&quot; hukuki karinesini taşımaz.
        </p>
        <label>
          Arşiv TSA adresi (opsiyonel)
          <input type="text" value={archive} placeholder="https://arsiv-tsa.ornek.com.tr" onChange={(e) => { setArchive(e.target.value); setArchiveStatus(null); }} />
        </label>
        <button type="button" className="btn" onClick={saveArchive}>
          Kaydet
        </button>
        <button
          type="button"
          className="btn"
          onClick={() => {
            writeArchiveTsaUrl('');
            setArchive('');
            setArchiveStatus({ kind: 'ok', text: TSA_TEXTS.archiveDefault });
          }}
        >
          Varsayılana dön
        </button>
        {archiveStatus ? <p role={archiveStatus.kind === 'err' ? 'alert' : 'status'}>{archiveStatus.text}</p> : null}
      </fieldset>
    </section>
  );
}
