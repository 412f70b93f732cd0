// The PIN dialog: identity, card switch, the confirmations the core asks for, PIN with keypad, steps and outcome.
import { useEffect, useRef } from 'react';
import { useStore } from '../stores/store.js';
import { ModalFrame } from '../shell/ModalFrame.jsx';
import { Keypad } from './Keypad.jsx';
import { currentDoc, documents, targetField } from './documents.js';
import { selectedCert, token } from './token.js';
import { cardDescription, expiryWarning, issuerLine, LEGAL_NOTE, showsLegalNote } from './tokenTexts.js';
import {
  PIN_IDLE_MS, TEXTS, clearPinForIdle, closePinDialog, retryAfterTimestamp, runSigning, setPin, signWithoutTimestamp, signing, stepLabel, switchCard,
} from './signing.js';

const CANNOT_UNLOCK = TEXTS.cannotUnlock;

export function stepStates(level, current, skipStep) {
  const steps = ['document_check', skipStep ?? 'cert_revocation_check', 'pin_and_sign', ...(level === 'B-B' ? [] : ['timestamp']), 'saving'];
  const at = current ? steps.indexOf(current) : -1;
  return steps.map((step, i) => {
    let state = 'pending';
    if (step === skipStep) state = 'skipped';
    else if (at >= 0 && i < at) state = 'done';
    else if (i === at) state = 'active';
    return { step, state };
  });
}

export function pinIncorrectText(n) {
  let t = 'PIN hatalı. Lütfen kontrol edip tekrar deneyin.';
  if (typeof n.remainingHint === 'number') t += ` Kalan deneme: ${n.remainingHint}.`;
  else if (n.remainingUnknown) t += ' Kalan deneme hakkınız okunamadı; yanlış PIN kartınızı kilitleyebilir.';
  else if (n.countLow) t += ' Deneme hakkınız azaldı.';
  return t;
}

export function mainButtonText(s) {
  if (s.signing) return 'İmzalanıyor…';
  if (s.needsRevocationConfirm && s.notice?.kind === 'revocation-unavailable' && s.notice.code === 'GATE_DISABLED') return 'Kontrol yapmadan imzala';
  if (s.needsRevocationConfirm) return 'İptal durumunu doğrulamadan imzala';
  if (s.needsLockoutConfirm) return 'Yine de dene';
  return 'İmzala';
}

function RevocationBox({ notice, level }) {
  const gate = notice.code === 'GATE_DISABLED';
  return (
    <div className="token-panel__notice token-panel__notice--final" role="alert">
      {gate ? (
        <>
          <h3>Sertifika kontrolü kapalı: imzanız doğrulanmadan atılacak</h3>
          <p>Uygulamada imza öncesi sertifika kontrolü şu anda kapalı. Bu nedenle e-imza sertifikanızın zinciri, geçerlilik tarihleri ve iptal durumu kontrol edilmedi.</p>
          <p>
            Bu kontroller yapılmadan imzalarsanız: sertifikanız gerçekten geçerliyse imzanız geçerli olmaya devam eder. Ancak süresi dolmuş ya da iptal edilmiş bir sertifikayla imzalamanız hâlinde imzanız güvenli elektronik imza sayılmayabilir ve karşı taraf itiraz edebilir. Uygulama bu durumu şu anda sizin adınıza kontrol edemiyor.
          </p>
          <p>Devam ederseniz bu işlem, bilgisayarınızdaki denetim kaydına &quot;sertifika kontrolü yapılmadan imzalandı&quot; olarak yazılır; imzalı belgeye bu bilgi eklenmez.</p>
        </>
      ) : (
        <>
          <h3>Sertifikanızın iptal durumu doğrulanamadı</h3>
          <p>
            {'E-imza sertifikanızın zinciri ve geçerlilik tarihleri kontrol edildi, uygun bulundu. Doğrulanamayan tek şey, sertifikanızın iptal edilip edilmediği bilgisi' +
              (notice.message ? ': ' + notice.message : '.')}
          </p>
          <p>Bu bilgi olmadan imzalarsanız: sertifikanız gerçekten geçerliyse imzanız geçerli olmaya devam eder. Ancak sertifikanız o an iptal edilmişse imzanız güvenli elektronik imza sayılmayabilir ve karşı taraf imzaya itiraz edebilir.</p>
          <p>Önce şunu deneyin: bağlantınızı kontrol edip birkaç dakika sonra tekrar imzalayın. Sertifikanızı iptal ettirmediyseniz ve ESHS&apos;nizden iptal bildirimi almadıysanız devam edebilirsiniz.</p>
          <p>Devam ederseniz bu işlem, bilgisayarınızdaki denetim kaydına &quot;iptal durumu doğrulanamadan imzalandı&quot; olarak yazılır; imzalı belgeye bu bilgi eklenmez.</p>
        </>
      )}
      {level === 'B-B' ? (
        <p>
          <strong>Öneri:</strong> Bu imzada zaman damgası yok. Zaman damgası, imzanın sertifikanız iptal edilmeden önce atıldığını sonradan kanıtlamanıza yardımcı olur. Vazgeçip imza seviyesini B-T seçerek zaman damgalı imzalayabilirsiniz.
        </p>
      ) : (
        <p>Bu imzada zaman damgası zorunlu tutulacak: damga alınamazsa imza kaydedilmez (böylece ne iptal kanıtı ne zaman kanıtı olan bir belge oluşmaz).</p>
      )}
      {notice.recentOverrides >= 3 ? (
        <p>
          <strong>Dikkat:</strong>
          {` Son 7 günde ${notice.recentOverrides} kez doğrulama yapılmadan imzaladınız. Bu tekrarlıyorsa ağınızda kalıcı bir engel olabilir (kurumsal güvenlik duvarı / vekil sunucu ESHS'nin iptal servisini kapatıyor olabilir). Kalıcı çözüm için bilgi işlem biriminize ya da bize danışın.`}
        </p>
      ) : null}
      <p>Devam etmek için PIN&apos;inizi yeniden girin.</p>
    </div>
  );
}

function RiskyTryBox({ confirmed }) {
  return (
    <div className="token-panel__notice token-panel__notice--final" role="alert">
      {confirmed ? (
        <p>
          <strong>Son deneme hakkınız</strong>{' '}
          {`Kartınızda yalnızca bir PIN deneme hakkı kaldı. PIN'i yanlış girerseniz kartınız kilitlenir. Kilidin nasıl açılacağı kartınıza ve elektronik sertifika hizmet sağlayıcınıza (ESHS) göre değişir: PUK kodu, ESHS'nin kilit çözme işlemi veya kart yenileme gerekebilir. ${CANNOT_UNLOCK}`}
        </p>
      ) : (
        <p>
          <strong>Kalan PIN deneme hakkınız okunamadı</strong>{' '}
          {`Kartınız kalan deneme hakkını bildirmedi; bu bilgi şu anda bilinmiyor. Son deneme hakkınızdaysanız yanlış girilen PIN kartınızı kilitler. Önce kartı çıkarıp yeniden takmayı deneyin. Kilit açma yolu kartınıza ve ESHS'nize göre değişir; ${CANNOT_UNLOCK}`}
        </p>
      )}
    </div>
  );
}

function TimestampBox({ notice, pinRef }) {
  const box = useRef(null);
  useEffect(() => {
    const first = box.current?.querySelector('button') ?? box.current?.querySelector('h3');
    first?.focus();
    const pin = pinRef.current;
    return () => {
      if (!signing.get().signing) pin?.focus();
    };
  }, [pinRef]);
  return (
    <div ref={box} className="token-panel__notice token-panel__notice--final" role="alert">
      <h3 tabIndex={-1}>Zaman damgası alınamadı</h3>
      <p>{notice.message}</p>
      {!notice.message.includes('Kaynak belgeniz değişmedi') ? <p>Belge kaydedilmedi; kaynak belgeniz değişmedi.</p> : null}
      {notice.waivable ? (
        <p>
          Zaman damgası olmadan imzalarsanız imza tarihi yalnız bilgisayarınızın saatine dayanır ve bağımsız bir zaman kaynağıyla kanıtlanmaz. Sertifikanızın süresi dolduktan veya sertifikanız iptal edildikten sonra, imzanın sertifika geçerliyken atıldığını göstermek zorlaşabilir. Belge yalnız imzayla kaydedilir ve PIN&apos;iniz yeniden istenir.
        </p>
      ) : null}
      <div className="pin-modal__choices">
        {notice.retryable ? (
          <button type="button" className="btn" onClick={retryAfterTimestamp}>
            Tekrar dene
          </button>
        ) : null}
        {notice.waivable ? (
          <button type="button" className="btn" onClick={signWithoutTimestamp}>
            Damgasız imzala (önerilmez)
          </button>
        ) : null}
      </div>
    </div>
  );
}

function Notice({ notice }) {
  if (!notice) return null;
  if (notice.kind === 'info') return <p className="token-panel__notice" role="status">{notice.message}</p>;
  if (notice.kind === 'error')
    return (
      <p className="token-panel__notice token-panel__notice--err" role="alert">
        {notice.message}
      </p>
    );
  if (notice.kind === 'pin-incorrect' && !notice.finalTry)
    return (
      <p className="token-panel__notice token-panel__notice--err" role="alert">
        {pinIncorrectText(notice)}
      </p>
    );
  return null;
}

export function PinDialog() {
  const s = useStore(signing);
  const t = useStore(token);
  const doc = useStore(documents, () => currentDoc());
  const pinRef = useRef(null);
  const cert = t.certs.find((c) => c.thumbprint === s.pinThumbprint) ?? selectedCert(t);
  const field = targetField(doc);
  const level = s.runLevel && s.signing ? s.runLevel : field?.level ?? 'B-B';
  const stillSelected = t.selectedThumbprint === s.pinThumbprint;
  const others = stillSelected ? t.certs.filter((c) => c.thumbprint !== s.pinThumbprint) : [];

  // 30 seconds without a change clear a typed PIN.
  useEffect(() => {
    if (s.pin === '' || s.signing) return undefined;
    const timer = setTimeout(clearPinForIdle, PIN_IDLE_MS);
    return () => clearTimeout(timer);
  }, [s.pin, s.signing]);

  if (!s.pinModalOpen) return null;
  const tsFailed = s.notice?.kind === 'timestamp-failed';
  const canRun = s.pin !== '' && !s.signing && !tsFailed;
  const showSteps = s.signing || s.revocationSkipped;
  const riskyBox = s.needsLockoutConfirm && (s.notice?.kind === 'lockout-precheck' || (s.notice?.kind === 'pin-incorrect' && s.notice.finalTry) || s.notice == null);
  const described = ['pin-identity'];

  return (
    <ModalFrame
      title="PIN girişi"
      className="pin-modal"
      onClose={closePinDialog}
      actions={
        <>
          <button type="button" className="dialog__btn dialog__btn--ghost" onClick={closePinDialog}>
            Vazgeç
          </button>
          <button type="button" className="dialog__btn" disabled={!canRun} onClick={runSigning}>
            {mainButtonText(s)}
          </button>
        </>
      }
    >
      <div id="pin-identity" className="pin-modal__identity">
        <strong>{cert?.subject_cn || 'Sertifika'}</strong>
        {cert && issuerLine(cert) ? <span>{issuerLine(cert)}</span> : null}
        {cert && cardDescription(cert) ? <span>{cardDescription(cert)}</span> : null}
        {cert && expiryWarning(cert.valid_to) ? <span className="token-panel__notice--warn">{expiryWarning(cert.valid_to)}</span> : null}
        {cert?.qc_limit_note ? <span>{cert.qc_limit_note}</span> : null}
      </div>
      {others.length > 0 ? (
        <section className="pin-modal__switch" aria-label="Başka bir kartla imzala">
          <h3>Başka bir kartla imzala</h3>
          <p>Seçtiğiniz karta geçilir ve PIN o kart için yeniden istenir.</p>
          {others.map((c) => {
            const head = cardDescription(c) || c.subject_cn;
            return (
              <button
                key={c.thumbprint}
                type="button"
                className="btn pin-modal__card"
                disabled={s.signing}
                aria-label={'Bu karta geç: ' + [head, c.subject_cn, issuerLine(c)].filter(Boolean).join(', ')}
                onClick={() => {
                  if (switchCard(c.thumbprint)) pinRef.current?.focus();
                }}
              >
                <strong>{head}</strong>
                <span>{c.subject_cn}</span>
                <span>{issuerLine(c)}</span>
              </button>
            );
          })}
        </section>
      ) : null}
      {!stillSelected && s.notice?.message !== TEXTS.cardChanged ? (
        <p className="token-panel__notice token-panel__notice--err" role="alert">
          {TEXTS.cardChanged}
        </p>
      ) : null}
      {s.needsRevocationConfirm && s.notice?.kind === 'revocation-unavailable' ? <RevocationBox notice={s.notice} level={level} /> : null}
      {riskyBox ? <RiskyTryBox confirmed={s.lockoutConfirmed} /> : null}
      <label className="pin-modal__label" htmlFor="pin-input">
        PIN
      </label>
      <input
        id="pin-input"
        ref={pinRef}
        className="pin-modal__input"
        type="password"
        inputMode="numeric"
        autoComplete="off"
        value={s.pin}
        disabled={s.signing}
        aria-describedby={described.join(' ')}
        onChange={(e) => setPin(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && canRun) {
            e.preventDefault();
            runSigning();
          }
        }}
      />
      <p className="pin-modal__status" role="status">
        {s.pinStatus ?? ''}
      </p>
      <Keypad pin={s.pin} disabled={s.signing} onChange={setPin} />
      {showSteps ? (
        <ol className="pin-modal__steps" aria-label="İmzalama adımları">
          {stepStates(level, s.currentStep, s.revocationSkippedStep).map(({ step, state }) => (
            <li key={step} className={`pin-modal__step pin-modal__step--${state}`}>
              {stepLabel(step, state, s.signing)}
            </li>
          ))}
        </ol>
      ) : null}
      <Notice notice={s.notice} />
      {tsFailed ? <TimestampBox notice={s.notice} pinRef={pinRef} /> : null}
      {showsLegalNote(cert) && !s.needsRevocationConfirm && !s.revocationSkipped ? <p className="token-panel__legal">{LEGAL_NOTE}</p> : null}
    </ModalFrame>
  );
}
