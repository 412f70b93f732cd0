// The signing method chooser, the mobile-signature panel and its dialog.
import { useEffect, useRef, useState } from 'react';
import { useStore } from '../stores/store.js';
import { ModalFrame } from '../shell/ModalFrame.jsx';
import { openExternalLink } from '../bridge/commands.js';
import { MOBIL_NOTICE_URL } from '../settings.js';
import { session } from '../account/session.js';
import { openPdfDocument } from './openDocument.js';
import { currentDoc, documents, targetField } from './documents.js';
import { signing } from './signing.js';
import { SuccessLines } from './SuccessLines.jsx';
import { TokenPanel } from './TokenPanel.jsx';
import { DocumentNotices } from './FieldPanels.jsx';
import {
  MOBILE_STEP_LABELS, MOBILE_TEXTS, currentMobileGate, mobile, mobileDialogButton, mobileStepStates, remainingText, requestSentText, setAccepted,
  setMethod, setOperator, startMobileSigning, watchMobileOffer,
} from './mobile.js';

// The side panel's method section: without an offer only the card panel.
export function MethodSection() {
  const m = useStore(mobile);
  useEffect(() => {
    watchMobileOffer();
  }, []);
  if (!m.options)
    return (
      <>
        <DocumentNotices />
        <TokenPanel />
      </>
    );
  return (
    <>
      <div role="radiogroup" aria-label="Zozo yöntemi" className="method-chooser">
        <label className="method-chooser__option">
          <input type="radio" name="signing-method" value="kart" checked={m.method === 'kart'} disabled={m.signing} onChange={() => setMethod('kart')} />
          Kart / USB token
        </label>
        <label className="method-chooser__option">
          <input type="radio" name="signing-method" value="mobil" checked={m.method === 'mobil'} disabled={m.signing} onChange={() => setMethod('mobil')} />
          Mobil Zozo
        </label>
      </div>
      <DocumentNotices />
      {m.method === 'mobil' ? <MobilePanel /> : <TokenPanel />}
    </>
  );
}

function MobilePanel() {
  const m = useStore(mobile);
  const s = useStore(signing);
  const name = useStore(session, (v) => v.display_name);
  useStore(session, (v) => v.logged_in);
  useStore(documents, () => currentDoc());
  const o = m.options;
  const gate = currentMobileGate();
  const waiting = s.reopenRequired && s.lastOutputPath;
  const ready = o.phone_verified && o.notice_current;
  const consentRef = useRef(null);
  const signRef = useRef(null);
  // The dialog hands focus back to "İmzala", which a failed run leaves disabled (its consent is cleared):
  // focus then goes to the consent box, the step the user takes next.
  const wasOpen = useRef(m.modalOpen);
  useEffect(() => {
    const closed = wasOpen.current && !m.modalOpen;
    wasOpen.current = m.modalOpen;
    if (!closed) return;
    const active = document.activeElement;
    if (active && active !== document.body) return;
    const next = [consentRef.current, signRef.current].find((el) => el && !el.disabled);
    next?.focus();
  }, [m.modalOpen]);
  // The consent text is long: once ticked, "İmzala", the step that follows, is brought into the panel's view.
  const ticked = useRef(false);
  useEffect(() => {
    if (!m.accepted || !ticked.current) return;
    ticked.current = false;
    signRef.current?.scrollIntoView({ block: 'nearest' });
  }, [m.accepted]);
  return (
    <div className="mobile-panel">
      <h4 className="mobile-panel__title">Mobil Zozo ile imzala</h4>
      {o.phone_verified && !o.notice_current ? <p className="token-panel__notice token-panel__notice--warn">{o.notice_outdated_text}</p> : null}
      {!o.phone_verified ? <p className="token-panel__notice token-panel__notice--warn">{o.phone_not_verified_text}</p> : null}
      {ready ? (
        <>
          <div role="radiogroup" aria-label="Operatör" className="mobile-panel__operators">
            <span className="mobile-panel__label">Operatör</span>
            {o.operators.map((op) => (
              <label key={op.value} className="mobile-panel__operator">
                <input type="radio" name="mobile-operator" value={op.value} checked={m.operator === op.value} disabled={m.signing} onChange={() => setOperator(op.value)} />
                {op.label}
              </label>
            ))}
          </div>
          <p className="token-panel__notice">
            {o.masked_phone ? 'Zozo isteği hesabınızdaki numaraya gönderilir: ' + o.masked_phone : 'Zozo isteği hesabınızdaki doğrulanmış numaraya gönderilir.'}
          </p>
          <p className="token-panel__notice">{'Hesabınızdaki ad: ' + name + '. Bu ad sertifikanızdaki adla aynı değilse belge oluşturulmaz.'}</p>
          <label className="mobile-panel__consent">
            <input ref={consentRef} type="checkbox" checked={m.accepted} disabled={m.signing} onChange={(e) => {
                ticked.current = e.target.checked;
                setAccepted(e.target.checked);
              }}
            />
            <span>{o.notice_text}</span>
          </label>
          <button type="button" className="link-button" title={`${MOBIL_NOTICE_URL} (tarayıcıda açılır)`} onClick={() => openExternalLink(MOBIL_NOTICE_URL).catch(() => {})}>
            Aydınlatma metni
          </button>
          <p className="token-panel__notice">{MOBILE_TEXTS.pinOnPhone}</p>
        </>
      ) : null}
      <SuccessLines notice={s.notice} />
      {waiting ? (
        <button type="button" className="btn btn--primary" onClick={() => openPdfDocument(s.lastOutputPath)}>
          İmzalı Çıktıyı Aç
        </button>
      ) : (
        <button ref={signRef} type="button" className="btn btn--primary" disabled={!!gate || m.modalOpen} title={gate ?? MOBILE_TEXTS.ready} onClick={startMobileSigning}>
          İmzala
        </button>
      )}
    </div>
  );
}

function Countdown({ deadline }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [deadline]);
  return <p className="mobile-dialog__countdown">{'Kalan süre: ' + remainingText(deadline, now)}</p>;
}

// The digest in two rows of eight groups of four: a line breaks only between the rows, never inside a
// group, so that every group reads as the phone shows it.
function digestGroups(fingerprint) {
  const groups = String(fingerprint).split(' ').filter(Boolean);
  const rows = [groups.slice(0, 8), groups.slice(8)].filter((r) => r.length > 0);
  return rows.flatMap((r, i) => [i > 0 ? ' ' : null, <span key={i} className="mobile-dialog__groups-row">{r.join(' ')}</span>]).filter((x) => x !== null);
}

export function MobileDialog() {
  const m = useStore(mobile);
  const doc = useStore(documents, () => currentDoc());
  if (!m.modalOpen) return null;
  const level = targetField(doc)?.level ?? 'B-B';
  const a = m.awaiting;
  const showAwaiting = a && a.fingerprint && (m.step === 'sending_request' || m.step === 'awaiting_phone');
  const buttonDisabled = m.cancelling || (m.signing && m.cancelClosed);
  return (
    <ModalFrame
      title="Mobil Zozo ile imzala"
      className="mobile-dialog"
      backdropCloses={false}
      onClose={mobileDialogButton}
      actions={
        <button type="button" className="dialog__btn dialog__btn--ghost" disabled={buttonDisabled} onClick={mobileDialogButton}>
          {m.signing ? 'Vazgeç' : 'Kapat'}
        </button>
      }
    >
      {m.signing ? (
        <ol className="pin-modal__steps" aria-label="İmzalama adımları">
          {mobileStepStates(level, m.step).map(({ step, state }) => (
            <li key={step} className={`pin-modal__step pin-modal__step--${state}`}>
              {MOBILE_STEP_LABELS[step]}
            </li>
          ))}
        </ol>
      ) : null}
      {showAwaiting ? (
        <div className="mobile-dialog__awaiting">
          <p>{a.shortId ? requestSentText(a.shortId) : MOBILE_TEXTS.sending}</p>
          <p className="mobile-dialog__digest">
            Özet <code className="mobile-dialog__groups">{digestGroups(a.fingerprint)}</code>
          </p>
          <p>
            <strong>{MOBILE_TEXTS.digestMustMatch}</strong>
          </p>
          <p>{MOBILE_TEXTS.refuseUnknown}</p>
          <p>{MOBILE_TEXTS.pinOnPhone}</p>
          {a.deadline != null ? <Countdown deadline={a.deadline} /> : null}
        </div>
      ) : null}
      {m.cancelling ? (
        <p className="token-panel__notice" role="status">
          {MOBILE_TEXTS.cancelling}
        </p>
      ) : null}
      {m.error ? (
        <p className="token-panel__notice token-panel__notice--err" role="alert">
          {m.error}
        </p>
      ) : null}
      {m.info ? <p className="token-panel__notice token-panel__notice--warn">{m.info}</p> : null}
    </ModalFrame>
  );
}
