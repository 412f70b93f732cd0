// The token panel: driver and card state, the certificate picker, and the signing area.
import { useEffect, useId } from 'react';
import { useStore } from '../stores/store.js';
import { openView } from '../shell/navigation.js';
import { OpenSystemCheckButton } from '../shell/OpenSystemCheckButton.jsx';
import { openLogin, session } from '../account/session.js';
import { currentDoc, documents, targetField } from './documents.js';
import { chooseCertificate, reloadToken, selectedCert, subscribeWatch, token, unusableMessage } from './token.js';
import { cardDescription, dateText, expiryChip, expiryState, issuerLine, LEGAL_NOTE, leftOutCertificatesText, showsLegalNote } from './tokenTexts.js';
import { cancelSigning, currentGate, onlySuccessLeft, openPinDialog, signing, signingBusy, setPin } from './signing.js';
import { CertificateButton } from './CertificateButton.jsx';
import { UnusableReasons } from './UnusableReasons.jsx';
import { SuccessLines } from './SuccessLines.jsx';
import { openPdfDocument } from './openDocument.js';

export const openDeviceTest = () => openView({ kind: 'device-test' });

export function CertificatePicker({ certs, selected, disabled }) {
  // A group name of its own: the side panel and the bulk wizard (whose pane stays mounted) show a picker at
  // once, and radios sharing a name clear each other whenever either is drawn checked.
  const group = useId();
  return (
    <div role="radiogroup" aria-label="İmzalanacak sertifikayı seçin" className="cert-picker">
      {certs.map((c) => {
        const chip = expiryState(c.valid_to).state !== 'ok' ? expiryChip(c.valid_to) : '';
        const detail = [issuerLine(c), 'Geçerlilik sonu: ' + dateText(c.valid_to)].filter(Boolean).join(' · ');
        return (
          <label key={c.thumbprint} className="cert-picker__option">
            <input type="radio" name={group} value={c.thumbprint} checked={selected === c.thumbprint} disabled={disabled} onChange={() => chooseCertificate(c.thumbprint)} />
            <span className="cert-picker__text">
              <strong>{c.subject_cn}</strong>
              <span className="cert-picker__detail">{detail}</span>
              <span className="cert-picker__card">{cardDescription(c)}</span>
              {chip ? <span className="cert-picker__chip">{'⚠ ' + chip}</span> : null}
            </span>
          </label>
        );
      })}
      {certs.length > 1 && !selected ? <p className="token-panel__notice">Birden çok sertifika bulundu. İmzalamak için birini seçin.</p> : null}
    </div>
  );
}

function SigningArea({ cert }) {
  const s = useStore(signing);
  const loggedIn = useStore(session, (v) => v.logged_in);
  const doc = useStore(documents, () => currentDoc());
  useStore(token);
  const gate = currentGate();
  if (!loggedIn)
    return (
      <div className="signing-area">
        <SuccessLines notice={s.notice} />
        <button type="button" className="btn btn--primary" onClick={openLogin}>
          İmzalamak için giriş yapın
        </button>
      </div>
    );
  const waiting = s.reopenRequired && s.lastOutputPath;
  return (
    <div className="signing-area">
      <SuccessLines notice={s.notice} />
      {waiting ? (
        <button type="button" className="btn btn--primary" onClick={() => openPdfDocument(s.lastOutputPath)}>
          İmzalı Çıktıyı Aç
        </button>
      ) : (
        <>
          {showsLegalNote(cert) ? <p className="token-panel__legal">{LEGAL_NOTE}</p> : null}
          <button type="button" className="btn btn--primary" disabled={!!gate} title={gate ?? 'Bu alana imzanız atılacak'} onClick={openPinDialog}>
            İmzala
          </button>
        </>
      )}
      {doc.pdf && !onlySuccessLeft(s, doc) ? (
        <button type="button" className="btn" onClick={cancelSigning} disabled={s.signing}>
          Vazgeç
        </button>
      ) : null}
      {s.notice && s.notice.cancelled ? <p className="token-panel__notice" role="status">{s.notice.message}</p> : null}
      {targetField(doc) && !(s.notice && s.notice.cancelled) && !doc.pdf?.signingBlocked && !waiting ? <p className="token-panel__hint">Bu alana imzanız atılacak.</p> : null}
    </div>
  );
}

export function TokenPanel() {
  const t = useStore(token);
  const running = useStore(signing, (s) => s.signing);
  useEffect(() => {
    reloadToken();
    const off = subscribeWatch(signingBusy);
    return () => {
      off();
      setPin('');
    };
  }, []);
  const cert = selectedCert(t);
  const driver = t.status?.middleware;
  if (t.phase === 'idle' || t.phase === 'loading') return <p className="token-panel__notice" role="status">Token denetleniyor…</p>;
  if (t.phase === 'error')
    return (
      <div className="token-panel">
        <p className="token-panel__notice token-panel__notice--err" role="alert">
          {t.error || 'Karta erişilemedi.'}
        </p>
        <button type="button" className="btn btn--small" onClick={() => reloadToken()}>
          Yenile
        </button>
      </div>
    );
  const unusable = unusableMessage(t);
  if (unusable)
    return (
      <div className="token-panel">
        <p className="token-panel__notice token-panel__notice--warn">{unusable}</p>
        <UnusableReasons t={t} />
        <button type="button" className="btn btn--small" onClick={() => reloadToken()}>
          Yenile
        </button>
        <button type="button" className="btn btn--small" onClick={openDeviceTest}>
          Cihaz Testini Aç
        </button>
      </div>
    );
  if (!t.status?.token_present || t.certs.length === 0)
    return (
      <div className="token-panel">
        {t.status?.middleware_found ? (
          <p className="token-panel__notice">{`Bir kart sürücüsü (${driver || 'PKCS#11'}) algılandı. USB e-imzanızı takın; zaten takılıysa çıkarıp yeniden takın.`}</p>
        ) : (
          <>
            <p className="token-panel__notice">Kartınıza uygun bir e-imza sürücüsü (PKCS#11) bulunamadı. İmzalamak için ESHS kart yazılımını kurmanız gerekir.</p>
            <OpenSystemCheckButton />
          </>
        )}
        <button type="button" className="btn btn--small" onClick={() => reloadToken()}>
          Yenile
        </button>
        <SigningArea cert={null} />
      </div>
    );
  const leftOut = leftOutCertificatesText(t.status);
  return (
    <div className="token-panel">
      <div className="token-panel__driver">
        <span>{driver || 'PKCS#11'}</span>
        <button type="button" className="btn btn--small" title="Kartı yeniden algıla (USB değiştirdiyseniz)" disabled={running} onClick={() => reloadToken()}>
          Yenile
        </button>
      </div>
      <CertificatePicker certs={t.certs} selected={t.selectedThumbprint} disabled={running} />
      {leftOut ? <p className="token-panel__notice token-panel__left-out">{leftOut}</p> : null}
      {cert ? <CertificateButton thumbprint={cert.thumbprint} /> : null}
      {cert?.qc_limit_note ? <p className="token-panel__notice">{cert.qc_limit_note}</p> : null}
      <SigningArea cert={cert} />
    </div>
  );
}
