// The "Toplu İmzala" view: a four-step wizard around the bulk store, the frozen-list gate and the last-try question.
import { useEffect, useRef, useState } from 'react';
import { useStore } from '../stores/store.js';
import { invokeCommand } from '../bridge/ipc.js';
import { failureText } from '../bridge/failure.js';
import { CodeForm } from '../account/CodeForm.jsx';
import { ModalFrame } from '../shell/ModalFrame.jsx';
import { goHome, navigation } from '../shell/navigation.js';
import { TEXTS } from '../signing/signing.js';
import { stepBlocker } from './logic.js';
import { Confirm, DocumentsStep } from './DocumentsStep.jsx';
import { TemplateStep } from './TemplateStep.jsx';
import { SignStep } from './SignStep.jsx';
import { ResultStep } from './ResultStep.jsx';
import { CHECK_EVERY_MS, acceptFinalTry, bulk, goStep, loadTemplates, reactivate, refuseFinalTry, resetBulk, selectedDocs, sessionCheck } from './store.js';
import './bulk.css';

const STEPS = ['Belgeler', 'Şablon ve Rol', 'İmzala', 'Sonuç'];

function FrozenGate() {
  const [challenge, setChallenge] = useState(null);
  const [error, setError] = useState(null);
  const start = async () => {
    setError(null);
    try {
      const init = await invokeCommand('security_step_up_init', { method: 'phone_otp' });
      setChallenge({ methods: ['phone_otp'], masked_phone: init?.masked_phone ?? null });
    } catch (e) {
      setError(failureText(e, 'Doğrulama başlatılamadı.'));
    }
  };
  return (
    <div className="bulk-inactive-gate">
      <h3>
        <span aria-hidden="true">🔒 </span>Oturum donduruldu
      </h3>
      <p role="alert">Toplu imzalama listeniz 30 dakika işlem yapılmadığı için güvenlik gereği donduruldu. Devam etmek için kimliğinizi yeniden doğrulayın.</p>
      {challenge ? (
        <CodeForm
          challenge={challenge}
          cancelLabel="Vazgeç"
          onCancel={() => setChallenge(null)}
          onResend={(method) => invokeCommand('security_step_up_init', { method })}
          onVerify={async (method, code) => {
            await reactivate(method, code);
            setChallenge(null);
          }}
        />
      ) : (
        <button type="button" className="bulk-btn bulk-btn--primary" onClick={start}>
          Kimliğimi Doğrula ve Devam Et
        </button>
      )}
      {error ? <p role="alert">{error}</p> : null}
    </div>
  );
}

function LastTry() {
  return (
    <ModalFrame
      title="Son deneme hakkınız"
      onClose={refuseFinalTry}
      actions={
        <>
          <button type="button" className="dialog__btn dialog__btn--ghost" onClick={refuseFinalTry}>
            Vazgeç
          </button>
          <button type="button" className="dialog__btn" onClick={acceptFinalTry}>
            Eminim, devam
          </button>
        </>
      }
    >
      <p>{`Kartınızda yalnızca bir PIN deneme hakkı kaldı. PIN'i yanlış girerseniz kartınız kilitlenir. Kilidin nasıl açılacağı kartınıza ve elektronik sertifika hizmet sağlayıcınıza (ESHS) göre değişir: PUK kodu, ESHS'nin kilit çözme işlemi veya kart yenileme gerekebilir. ${TEXTS.cannotUnlock}`}</p>
    </ModalFrame>
  );
}

export default function BulkWizard() {
  const s = useStore(bulk);
  const headRef = useRef(null);
  const [askChecked, setAskChecked] = useState(false);
  const wasFrozen = useRef(s.listInactive);

  useEffect(() => {
    loadTemplates();
    sessionCheck();
    const timer = setInterval(() => sessionCheck(), CHECK_EVERY_MS);
    const onFocus = () => {
      sessionCheck();
      if (!bulk.get().signing) loadTemplates();
    };
    window.addEventListener('focus', onFocus);
    return () => {
      clearInterval(timer);
      window.removeEventListener('focus', onFocus);
    };
  }, []);
  // The wizard stays mounted behind other views: coming back to it (from the template editor's "← Toplu imzaya
  // dön", the settings or another tab) reads the templates again, so a template saved meanwhile is offered.
  const shown = useStore(navigation, (n) => n.view.kind === 'bulk');
  const wasShown = useRef(shown);
  useEffect(() => {
    if (shown && !wasShown.current && !bulk.get().signing) loadTemplates();
    wasShown.current = shown;
  }, [shown]);
  useEffect(() => {
    if (wasFrozen.current && !s.listInactive) headRef.current?.focus();
    wasFrozen.current = s.listInactive;
  }, [s.listInactive]);
  // A step move often removes or disables the control that had the focus ("İleri", a dialog's opener): the
  // heading then takes it, so the keyboard goes on from the top of the new step and not from the page's start.
  const shownStep = useRef(s.step);
  useEffect(() => {
    if (shownStep.current === s.step) return;
    shownStep.current = s.step;
    if (!document.activeElement || document.activeElement === document.body) headRef.current?.focus();
  }, [s.step]);

  const selected = new Set(selectedDocs(s).map((d) => d.path));
  const blocker = stepBlocker({ frozen: s.listInactive, step: s.step, scanning: s.scanning, docs: s.docs, selected, templateId: s.templateId, roleName: s.roleName });
  const close = () => {
    resetBulk();
    goHome();
  };
  const next = () => {
    if (s.step === 1) setAskChecked(true);
    else goStep(s.step + 1);
  };
  const running = s.signing;

  return (
    <section className="bulk-wizard" aria-label="Toplu İmzala">
      <div className="bulk-wizard__head">
        <h2 ref={headRef} tabIndex={-1}>
          Toplu İmzala
        </h2>
        <ol className="bulk-stepper" aria-label="Toplu imzalama adımları">
          {STEPS.map((label, i) => {
            const n = i + 1;
            const state = n < s.step ? 'done' : n === s.step ? 'current' : 'upcoming';
            return (
              <li key={label} className={`bulk-stepper__item bulk-stepper__item--${state}`} aria-current={state === 'current' ? 'step' : undefined}>
                <span className="bulk-stepper__num">{n}</span>
                <span className="bulk-stepper__label">{label}</span>
              </li>
            );
          })}
        </ol>
      </div>
      <div className="bulk-wizard__body">
        {s.listInactive ? (
          <FrozenGate />
        ) : s.step === 1 ? (
          <DocumentsStep />
        ) : s.step === 2 ? (
          <TemplateStep />
        ) : s.step === 3 ? (
          <SignStep />
        ) : (
          <ResultStep />
        )}
      </div>
      <div className="bulk-wizard__foot">
        {s.step === 2 || s.step === 3 ? (
          <button type="button" className="bulk-btn" disabled={running || s.listInactive} onClick={() => goStep(s.step - 1)}>
            Geri
          </button>
        ) : null}
        <span className="bulk-wizard__spacer" />
        {!running ? (
          <button type="button" className="bulk-btn bulk-btn--ghost" onClick={close}>
            {s.step === 4 ? 'Kapat' : 'İptal'}
          </button>
        ) : null}
        {s.step === 1 || s.step === 2 ? (
          <button type="button" className="bulk-btn bulk-btn--primary" disabled={!!blocker} title={blocker ?? undefined} onClick={next}>
            İleri
          </button>
        ) : null}
      </div>
      {askChecked ? (
        <Confirm
          title="Belgeleri kontrol ettiniz mi?"
          text={`${selected.size} belge seçtiniz. Tüm dosyaları gördüğünüzü ve kontrol ettiğinizi onaylıyor musunuz?`}
          yes="Evet, onaylıyorum"
          onNo={() => setAskChecked(false)}
          onYes={() => {
            setAskChecked(false);
            goStep(2);
          }}
        />
      ) : null}
      {s.needsFinalTryConfirm && !s.pinModalOpen && s.step === 3 ? <LastTry /> : null}
    </section>
  );
}
