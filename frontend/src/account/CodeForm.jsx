// The code form of two-step verification: method, 6-digit code, expiry, resend with cooldown.
import { useEffect, useState } from 'react';
import { invokeCommand } from '../bridge/ipc.js';
import { failureText } from '../bridge/failure.js';

export const METHOD_LABELS = Object.freeze({ phone_otp: 'Telefon (SMS)', totp: 'Doğrulama uygulaması', passkey: 'Passkey' });
export const RESEND_COOLDOWN_S = 60;
export const PASSKEY_ONLY_TEXT =
  'Bu hesap için yalnızca passkey doğrulaması tanımlı. Bu sürümde passkey desteklenmiyor. Lütfen telefon veya doğrulama uygulaması ile devam edin.';

export const digitsOnly = (v) => String(v ?? '').replace(/\D/g, '').slice(0, 6);
const secondsUntil = (at) => {
  if (!at) return null;
  const t = new Date(at).getTime();
  return Number.isNaN(t) ? null : Math.max(0, Math.floor((t - Date.now()) / 1000));
};
export const expiryText = (s) => (s <= 0 ? 'Kodun süresi doldu. Yeni bir kod isteyin.' : `Kod geçerlilik süresi: ${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`);

export function CodeForm({ challenge, onVerify, onCancel, cancelLabel = 'Vazgeç', onResend }) {
  const methods = Array.isArray(challenge.methods) && challenge.methods.length > 0 ? challenge.methods : ['phone_otp'];
  const [method, setMethod] = useState(methods[0]);
  const [code, setCode] = useState('');
  const [error, setError] = useState(null);
  const [resendMsg, setResendMsg] = useState(null);
  const [busy, setBusy] = useState(false);
  const [cooldown, setCooldown] = useState(challenge.masked_phone ? RESEND_COOLDOWN_S : 0);
  const [expiresAt, setExpiresAt] = useState(challenge.expires_at ?? null);
  const [left, setLeft] = useState(secondsUntil(challenge.expires_at));

  useEffect(() => {
    const timer = setInterval(() => {
      setCooldown((c) => Math.max(0, c - 1));
      setLeft(secondsUntil(expiresAt));
    }, 1000);
    return () => clearInterval(timer);
  }, [expiresAt]);

  if (challenge.passkey_only)
    return (
      <div className="code-form">
        <p>{PASSKEY_ONLY_TEXT}</p>
        <button type="button" className="dialog__btn" onClick={onCancel}>
          Kapat
        </button>
      </div>
    );

  const expired = left != null && left <= 0;
  const resend = async () => {
    setBusy(true);
    setResendMsg(null);
    setError(null);
    try {
      const r = onResend ? await onResend(method) : await invokeCommand('auth_resend_otp', { challengeToken: challenge.challenge_token, method });
      setCooldown(typeof r?.retry_after_seconds === 'number' ? r.retry_after_seconds : RESEND_COOLDOWN_S);
      setCode('');
      setExpiresAt(null);
      setLeft(null);
      setResendMsg('Yeni doğrulama kodu gönderildi.');
    } catch (e) {
      setResendMsg(failureText(e, 'Yeni kod gönderilemedi.'));
      setCooldown((c) => (c > 0 ? c : RESEND_COOLDOWN_S));
    } finally {
      setBusy(false);
    }
  };
  const verify = async (e) => {
    e.preventDefault();
    if (busy || code.length < 6 || expired) return;
    setBusy(true);
    setError(null);
    try {
      await onVerify(method, code);
    } catch (err) {
      setError(failureText(err, 'Doğrulama tamamlanamadı.'));
    } finally {
      setBusy(false);
    }
  };
  return (
    <form className="code-form" aria-label="İki adımlı doğrulama" onSubmit={verify}>
      <p>{challenge.masked_phone ? `Doğrulama kodu ${challenge.masked_phone} numarasına gönderildi.` : 'Doğrulama kodunu girin.'}</p>
      {methods.length > 1 ? (
        <label>
          Yöntem
          <select
            value={method}
            onChange={(e) => {
              setMethod(e.target.value);
              setCode('');
              setError(null);
              setResendMsg(null);
            }}
          >
            {methods.map((m) => (
              <option key={m} value={m}>
                {METHOD_LABELS[m] ?? m}
              </option>
            ))}
          </select>
        </label>
      ) : null}
      <label>
        Doğrulama kodu
        {/* eslint-disable-next-line jsx-a11y/no-autofocus */}
        <input type="text" inputMode="numeric" autoComplete="one-time-code" maxLength={6} autoFocus value={code} onChange={(e) => setCode(digitsOnly(e.target.value))} />
      </label>
      {left != null ? <p className="code-form__expiry">{expiryText(left)}</p> : null}
      {method === 'phone_otp' ? (
        <button type="button" className="btn btn--small" disabled={busy || cooldown > 0} onClick={resend}>
          {cooldown > 0 ? `Kodu tekrar gönder (${cooldown})` : 'Kodu tekrar gönder'}
        </button>
      ) : null}
      {resendMsg ? <p role="status">{resendMsg}</p> : null}
      {error ? (
        <p role="alert" className="form-error">
          {error}
        </p>
      ) : null}
      <div className="dialog__actions">
        <button type="button" className="dialog__btn dialog__btn--ghost" onClick={onCancel}>
          {cancelLabel}
        </button>
        <button type="submit" className="dialog__btn" disabled={busy || code.length < 6 || expired}>
          {busy ? 'Doğrulanıyor…' : 'Doğrula'}
        </button>
      </div>
    </form>
  );
}
