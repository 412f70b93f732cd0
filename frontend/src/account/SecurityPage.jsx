// The "Güvenlik" settings page: how long the session stays open, with a step-up to lengthen it, and this computer's trust.
import { useEffect, useState } from 'react';
import { invokeCommand } from '../bridge/ipc.js';
import { failureText } from '../bridge/failure.js';
import { useStore } from '../stores/store.js';
import { CodeForm } from './CodeForm.jsx';
import { openLogin, session } from './session.js';

export const PERIODS = Object.freeze([
  [7, '7 gün'],
  [30, '30 gün'],
  [90, '90 gün'],
  [365, '1 yıl'],
]);
export const STEP_UP_NEEDED = 'Süreyi uzatmak için doğrulama kodu gerekir.';

export function trustedUntilText(expiresAt) {
  if (!expiresAt) return '';
  const d = new Date(expiresAt);
  const date = Number.isNaN(d.getTime()) ? String(expiresAt) : d.toLocaleDateString('tr-TR', { day: 'numeric', month: 'long', year: 'numeric' });
  return ` · ${date} tarihine kadar`;
}

export const SIGNED_OUT_TEXT =
  'Oturum süresi ve bu bilgisayarın hatırlanması hesabınıza bağlıdır. Bu ayarları görmek ve değiştirmek için giriş yapın.';

// Nobody signed in: the account's settings cannot be read, so the page asks for a sign-in instead of
// showing the commands' session-expired answers.
export function SecurityPage() {
  const s = useStore(session);
  if (!s.logged_in)
    return (
      <section className="security-page">
        <p>{SIGNED_OUT_TEXT}</p>
        <button type="button" className="btn btn--primary" onClick={openLogin}>
          Giriş Yap
        </button>
      </section>
    );
  return <SignedInSecurity key={s.email} />;
}

function SignedInSecurity() {
  const [shown, setShown] = useState(null);
  const [saved, setSaved] = useState(null);
  const [loadError, setLoadError] = useState(null);
  const [changeError, setChangeError] = useState(null);
  const [saving, setSaving] = useState(false);
  const [stepUp, setStepUp] = useState(null);
  const [device, setDevice] = useState({ kind: 'loading' });
  const [forget, setForget] = useState('idle');

  const loadDevice = () => {
    setDevice({ kind: 'loading' });
    invokeCommand('security_device_status').then((v) => setDevice({ kind: 'loaded', value: v ?? {} }), () => setDevice({ kind: 'error' }));
  };
  useEffect(() => {
    invokeCommand('security_prefs_get').then(
      (p) => {
        setShown(p?.desktop_session_days ?? null);
        setSaved(p?.desktop_session_days ?? null);
      },
      (e) => setLoadError(failureText(e, 'Oturum süresi ayarı alınamadı.')),
    );
    loadDevice();
  }, []);

  const choose = async (days) => {
    if (days === shown) return;
    setChangeError(null);
    setShown(days);
    setSaving(true);
    try {
      const p = await invokeCommand('security_prefs_set', { days, stepUpToken: null });
      setShown(p.desktop_session_days);
      setSaved(p.desktop_session_days);
    } catch (e) {
      if (e === STEP_UP_NEEDED) {
        try {
          const init = await invokeCommand('security_step_up_init', { method: 'phone_otp' });
          setStepUp({ method: init?.method ?? 'phone_otp', masked_phone: init?.masked_phone ?? null, days });
        } catch (e2) {
          setShown(saved);
          setChangeError(failureText(e2, 'Doğrulama başlatılamadı.'));
        }
      } else {
        setShown(saved);
        setChangeError(failureText(e, 'Oturum süresi güncellenemedi.'));
      }
    } finally {
      setSaving(false);
    }
  };

  const verifyStepUp = async (method, code) => {
    const token = await invokeCommand('security_step_up_verify', { method, code });
    const stepUpToken = typeof token === 'string' ? token : token?.step_up_token;
    const p = await invokeCommand('security_prefs_set', { days: stepUp.days, stepUpToken });
    setShown(p.desktop_session_days);
    setSaved(p.desktop_session_days);
    setStepUp(null);
  };

  const doForget = async () => {
    setForget('forgetting');
    try {
      await invokeCommand('security_device_forget');
      setForget('done');
      loadDevice();
    } catch {
      setForget('error');
    }
  };

  return (
    <section className="security-page">
      {loadError ? <p role="alert">{loadError}</p> : null}
      <fieldset role="radiogroup" aria-describedby="security-period-hint">
        <legend>Oturumu açık tut</legend>
        {PERIODS.map(([days, label]) => (
          <label key={days}>
            <input type="radio" name="session-days" checked={shown === days} disabled={saving || !!stepUp || shown == null} onChange={() => choose(days)} />
            {label}
          </label>
        ))}
        <p id="security-period-hint" className="hint">
          Uygulamayı bu süre içinde açtığınızda parola ve doğrulama kodu istenmez. Uygulamayı her açışınızda süre yeniden başlar. Süreyi uzatmak için SMS doğrulama kodu istenir, kısaltmak için istenmez. Güvenlik nedeniyle (parola değişikliği, oturumun iptali, şüpheli erişim) yeniden giriş istenebilir.
        </p>
      </fieldset>
      {changeError ? <p role="alert">{changeError}</p> : null}
      {stepUp ? (
        <fieldset>
          <legend>Doğrulama</legend>
          <CodeForm
            challenge={{ challenge_token: null, masked_phone: stepUp.masked_phone, methods: [stepUp.method], passkey_only: false, expires_at: null }}
            onVerify={verifyStepUp}
            onResend={async (method) => {
              await invokeCommand('security_step_up_init', { method });
              return { retry_after_seconds: 60 };
            }}
            onCancel={() => {
              setStepUp(null);
              setShown(saved);
            }}
          />
        </fieldset>
      ) : null}
      <fieldset>
        <legend>Bu bilgisayar</legend>
        {device.kind === 'loading' ? <p>Cihaz durumu yükleniyor…</p> : null}
        {device.kind === 'error' ? (
          <>
            <p role="alert">Cihaz durumu alınamadı.</p>
            <button type="button" className="btn" onClick={loadDevice}>
              Tekrar dene
            </button>
          </>
        ) : null}
        {device.kind === 'loaded' && device.value.trusted ? (
          <>
            <p>{'Bu bilgisayar: Hatırlanıyor' + trustedUntilText(device.value.expires_at)}</p>
            <p className="hint">Oturumunuz sona erdiğinde bu bilgisayarda yalnızca parolanız istenir, SMS doğrulama kodu istenmez. Çıkış yaparsanız veya parolanızı değiştirirseniz bu kayıt da sona erer.</p>
            {forget === 'confirm' ? (
              <div role="group" aria-label="Emin misiniz?">
                <p>Emin misiniz?</p>
                <button type="button" className="btn" onClick={doForget}>
                  Evet, unut
                </button>
                <button type="button" className="btn" onClick={() => setForget('idle')}>
                  Vazgeç
                </button>
              </div>
            ) : (
              <button type="button" className="btn" disabled={forget === 'forgetting'} onClick={() => setForget('confirm')}>
                Bu bilgisayarı unut
              </button>
            )}
          </>
        ) : null}
        {device.kind === 'loaded' && !device.value.trusted ? <p>Bu bilgisayar: Hatırlanmıyor</p> : null}
      </fieldset>
      {forget === 'done' ? <p role="status">Bu bilgisayar unutuldu.</p> : null}
      {forget === 'error' ? <p role="alert">Bu bilgisayar unutulamadı. Lütfen tekrar deneyin.</p> : null}
    </section>
  );
}
