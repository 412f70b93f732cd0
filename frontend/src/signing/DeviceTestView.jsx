// The "Cihaz / Token" view: driver, card and every certificate on it.
import { useEffect, useState } from 'react';
import { useStore } from '../stores/store.js';
import { invokeCommand } from '../bridge/ipc.js';
import { OpenSystemCheckButton } from '../shell/OpenSystemCheckButton.jsx';
import { reloadToken, token } from './token.js';
import { mediumDateText, signingListLine } from './tokenTexts.js';
import { CertificateButton } from './CertificateButton.jsx';

export function DeviceTestView() {
  const t = useStore(token);
  const [all, setAll] = useState({ list: [], failed: false });
  useEffect(() => {
    reloadToken();
  }, []);
  const present = !!t.status?.token_present;
  const count = t.status?.cert_count ?? 0;
  useEffect(() => {
    let stale = false;
    if (!present) {
      setAll({ list: [], failed: false });
      return undefined;
    }
    invokeCommand('list_certificates_all').then(
      (v) => !stale && setAll({ list: Array.isArray(v) ? v : [], failed: false }),
      () => !stale && setAll({ list: [], failed: true }),
    );
    return () => {
      stale = true;
    };
  }, [present, count]);
  const loading = t.phase === 'idle' || t.phase === 'loading';
  const driver = t.status?.middleware;
  return (
    <div className="device-test">
      <header className="device-test__head">
        <h2>Cihaz / Token</h2>
        <button type="button" className="btn btn--small" disabled={loading} onClick={() => reloadToken()}>
          {loading ? 'Denetleniyor…' : 'Yenile'}
        </button>
      </header>
      <dl className="device-test__summary">
        <dt>Sürücü (PKCS#11)</dt>
        <dd>{t.status?.middleware_found ? driver || 'Bulundu' : 'Bulunamadı'}</dd>
        <dt>Takılı token</dt>
        <dd>{present ? 'Var' : 'Yok'}</dd>
        <dt>Sertifika sayısı</dt>
        <dd>{count}</dd>
      </dl>
      {t.phase === 'error' ? <p role="alert">{t.error || "Token'a erişilemedi."}</p> : null}
      {!loading && t.phase !== 'error' && !present ? (
        t.status?.middleware_found ? (
          <p>{`Bir kart sürücüsü (${driver || 'PKCS#11'}) algılandı. USB e-imzanızı bilgisayara takın ve okuyucuya tam oturduğundan emin olun. Zaten takılıysa çıkarıp yeniden takmayı deneyin.`}</p>
        ) : (
          <>
            <p>Bilinen bir e-imza kart sürücüsü (PKCS#11) bulunamadı. Kartınıza uygun ESHS kart yazılımının kurulması gerekir. Sistem Kontrolü adım adım kontrol eder.</p>
            <OpenSystemCheckButton />
          </>
        )
      ) : null}
      {present && all.failed ? <p role="alert">Sertifika listesi okunamadı.</p> : null}
      {all.list.map((c) => (
        <article key={c.thumbprint} className="device-test__cert" data-thumbprint={c.thumbprint}>
          <h3>{c.subject_cn}</h3>
          <dl>
            <dt>ESHS (veren)</dt>
            <dd>{c.issuer_provider || c.issuer_cn}</dd>
            <dt>Geçerlilik</dt>
            <dd>{`${mediumDateText(c.valid_from)} – ${mediumDateText(c.valid_to)}`}</dd>
            <dt>Sahip (DN)</dt>
            <dd>{c.subject}</dd>
            <dt>Veren (DN)</dt>
            <dd>{c.issuer}</dd>
            <dt>Parmak izi (SHA-256)</dt>
            <dd>{c.thumbprint}</dd>
            <dt>CKA_ID</dt>
            <dd data-ckaid>{c.ckaid_hex}</dd>
            <dt>Zozo listesi</dt>
            <dd>{signingListLine(c)}</dd>
          </dl>
          <CertificateButton thumbprint={c.thumbprint} label={'Sertifikayı Görüntüle: ' + c.subject_cn} />
        </article>
      ))}
    </div>
  );
}
