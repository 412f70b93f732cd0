// The login dialog: password login with its two remember choices, saved accounts, two-step codes, registration.
import { useEffect, useState } from 'react';
import { useStore } from '../stores/store.js';
import { invokeCommand } from '../bridge/ipc.js';
import { failureText } from '../bridge/failure.js';
import { openExternalLink } from '../bridge/commands.js';
import { ModalFrame } from '../shell/ModalFrame.jsx';
import { COOKIES_URL, PRIVACY_URL, TERMS_URL, WEBAPP_URL } from '../settings.js';
import { CodeForm } from './CodeForm.jsx';
import { COUNTRIES, PASSWORD_RULE, countryOf, flagOf, phoneDisplay, phoneForServer, phonePlaceholder, phoneValid, registrationError } from './phone.js';
import { session, setSession } from './session.js';

const REMEMBER_ME_NOTE = 'Oturum bu cihazın anahtar zincirinde saklanır; şifreniz bu cihazda saklanmaz. Ortak kullanılan bilgisayarlarda işaretlemeyin.';
const REMEMBER_DEVICE_NOTE =
  'Bu bilgisayarda bir yıl boyunca SMS doğrulama kodu istenmez; parolanız her girişte istenmeye devam eder. Bu seçenek, bu bilgisayarda hesabınıza yalnızca parolanızla girilebilmesi anlamına gelir. Yalnızca size ait ve başkalarının erişmediği bir bilgisayarda işaretleyin.';
const TITLES = { notRemembered: 'Giriş yapıldı', form: 'Giriş Yap', code: 'Doğrulama', setup: 'Kurulum gerekli', register: 'Kayıt Ol', regCode: 'Kayıt Ol', pending: 'Kayıt Ol', phoneFix: 'Kayıt Ol' };

export function PhoneInput({ country, setCountry, value, setValue, autoFocus = false }) {
  const c = countryOf(country);
  return (
    <div className="phone-input">
      <label>
        <span className="sr-only">Ülke kodu</span>
        <select aria-label="Ülke kodu" value={country} onChange={(e) => setCountry(e.target.value)}>
          {COUNTRIES.map((x) => (
            <option key={x.code} value={x.code}>{`${flagOf(x.code)} ${x.name} ${x.prefix}`}</option>
          ))}
        </select>
      </label>
      <label>
        <span className="sr-only">{`Telefon numarası (${c.prefix})`}</span>
        {/* eslint-disable-next-line jsx-a11y/no-autofocus */}
        <input type="tel" aria-label={`Telefon numarası (${c.prefix})`} autoFocus={autoFocus} placeholder={phonePlaceholder(c)} value={phoneDisplay(value, c)} onChange={(e) => setValue(e.target.value)} />
      </label>
    </div>
  );
}

const ExtLink = ({ url, children }) => (
  <button type="button" className="link-button" title={`${url} (tarayıcıda açılır)`} onClick={() => openExternalLink(url).catch(() => {})}>
    {children}
  </button>
);

export function LoginDialog({ onClose }) {
  const snap = useStore(session);
  const [mode, setMode] = useState('form');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [showPassword, setShowPassword] = useState(false);
  const [rememberMe, setRememberMe] = useState(true);
  const [rememberDevice, setRememberDevice] = useState(false);
  const [saved, setSaved] = useState([]);
  const [trusted, setTrusted] = useState(false);
  const [error, setError] = useState(null);
  const [busy, setBusy] = useState(false);
  const [challenge, setChallenge] = useState(null);
  const [reg, setReg] = useState({ firstName: '', lastName: '', email: '', phone: '', country: 'TR', password: '', consent: false, marketing: false, rememberMe: true });
  const [pendingMsg, setPendingMsg] = useState('');
  const [fixPhone, setFixPhone] = useState({ country: 'TR', phone: '' });

  useEffect(() => {
    invokeCommand('saved_accounts').then((v) => setSaved(Array.isArray(v) ? v : []), () => setSaved([]));
    invokeCommand('security_device_status').then((v) => setTrusted(v?.trusted === true), () => setTrusted(false));
  }, []);

  const [notRemembered, setNotRemembered] = useState('');
  // Signed in either way; when the keyring refused the token, the dialog stays to say that this computer will
  // not remember the session.
  const finish = (v) => {
    setSession(v);
    if (typeof v?.remember_notice === 'string' && v.remember_notice !== '') {
      setNotRemembered(v.remember_notice);
      setMode('notRemembered');
      return;
    }
    onClose();
  };
  const toForm = () => {
    setMode('form');
    setError(null);
  };
  const close = () => (mode === 'form' || mode === 'setup' || mode === 'notRemembered' ? onClose() : toForm());

  const login = async (e) => {
    e.preventDefault();
    if (busy || email.trim() === '' || password === '') return;
    setBusy(true);
    setError(null);
    try {
      const r = await invokeCommand('auth_login', { email: email.trim(), password, rememberMe, rememberDevice: hideDevice ? false : rememberDevice });
      if (r?.kind === 'mfa_required') {
        setChallenge(r);
        setMode('code');
      } else if (r?.kind === 'setup_required') setMode('setup');
      else finish(r);
    } catch (err) {
      setError(failureText(err, 'Giriş yapılamadı.'));
    } finally {
      setBusy(false);
    }
  };

  const continueWith = async (a) => {
    setError(null);
    try {
      let r;
      try {
        r = await invokeCommand('restore_session', { accountId: a.id });
      } catch {
        r = null;
      }
      if (r && r.logged_in) return finish(r);
      setSession(null);
      invokeCommand('saved_accounts').then((v) => setSaved(Array.isArray(v) ? v : []), () => {});
      setError('Kaydedilmiş oturum açılamadı. Lütfen şifrenizle giriş yapın.');
    } catch (err) {
      setError(failureText(err, 'Oturum geri yüklenemedi.'));
    }
    return undefined;
  };
  const forget = async (a) => {
    try {
      const v = await invokeCommand('forget_account', { accountId: a.id });
      setSaved(Array.isArray(v) ? v : []);
    } catch {
      setError('Hesap unutulamadı.');
    }
  };

  const register = async (e) => {
    e.preventDefault();
    const problem = registrationError({ ...reg, country: countryOf(reg.country) });
    if (problem) {
      setError(problem);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const r = await invokeCommand('auth_register', {
        email: reg.email.trim(), password: reg.password, firstName: reg.firstName.trim(), lastName: reg.lastName.trim(),
        phone: phoneForServer(reg.phone, countryOf(reg.country)), marketingConsent: reg.marketing, rememberMe: reg.rememberMe,
      });
      if (r?.kind === 'otp_required') {
        setChallenge(r);
        setMode('regCode');
      } else finish(r);
    } catch (err) {
      setError(failureText(err, 'Kayıt tamamlanamadı.'));
    } finally {
      setBusy(false);
    }
  };

  const setupAnswer = (r) => {
    if (r?.kind === 'authenticated') finish(r);
    else {
      setPendingMsg(r?.message ?? '');
      setMode('pending');
    }
  };
  const completeSetup = async () => {
    setBusy(true);
    setError(null);
    try {
      setupAnswer(await invokeCommand('auth_complete_setup'));
    } catch (err) {
      setError(failureText(err, 'Kurulum tamamlanamadı.'));
    } finally {
      setBusy(false);
    }
  };
  const sendFixedPhone = async () => {
    setBusy(true);
    setError(null);
    try {
      const c = await invokeCommand('auth_change_register_phone', { challengeToken: challenge.challenge_token, phone: phoneForServer(fixPhone.phone, countryOf(fixPhone.country)) });
      setChallenge(c);
      setMode('regCode');
    } catch (err) {
      setError(failureText(err, 'Telefon numarası güncellenemedi.'));
    } finally {
      setBusy(false);
    }
  };

  const hideDevice = snap.restore_hint === 'expired' && trusted;
  const errorLine = error ? (
    <p role="alert" className="form-error">
      {error}
    </p>
  ) : null;
  const R = (k) => (e) => setReg({ ...reg, [k]: e.target.type === 'checkbox' ? e.target.checked : e.target.value });

  let body;
  if (mode === 'code')
    body = (
      <CodeForm
        key={challenge.challenge_token}
        challenge={challenge}
        onCancel={toForm}
        onVerify={async (method, code) => finish(await invokeCommand('auth_verify_mfa', { challengeToken: challenge.challenge_token, method, code }))}
      />
    );
  else if (mode === 'notRemembered')
    body = (
      <div>
        <p role="status">{notRemembered}</p>
        <div className="dialog__actions">
          {/* eslint-disable-next-line jsx-a11y/no-autofocus */}
          <button type="button" className="dialog__btn" autoFocus onClick={onClose}>
            Tamam
          </button>
        </div>
      </div>
    );
  else if (mode === 'setup')
    body = (
      <div>
        <p>Bu hesapta zorunlu iki adımlı doğrulama kurulumu henüz tamamlanmamış. Kuruluma tarayıcıdan devam edin, ardından tekrar giriş yapın.</p>
        <div className="dialog__actions">
          <button type="button" className="dialog__btn dialog__btn--ghost" onClick={onClose}>
            Kapat
          </button>
          <button type="button" className="dialog__btn" onClick={() => openExternalLink(WEBAPP_URL).catch(() => {})}>
            Tarayıcıda tamamla
          </button>
        </div>
      </div>
    );
  else if (mode === 'regCode')
    body = (
      <div>
        <button type="button" className="link-button" onClick={() => setMode('phoneFix')}>
          Telefon numarası yanlış mı? Düzelt
        </button>
        <CodeForm key={challenge.challenge_token} challenge={challenge} onCancel={toForm} onVerify={async (_m, code) => setupAnswer(await invokeCommand('auth_verify_setup_otp', { challengeToken: challenge.challenge_token, code }))} />
      </div>
    );
  else if (mode === 'pending')
    body = (
      <div>
        <p>{`Telefon numaranız doğrulandı, ancak hesap kurulumu tamamlanamadı: ${pendingMsg} Tekrar deneyin, kodu yeniden girmeniz gerekmez.`}</p>
        {errorLine}
        <div className="dialog__actions">
          <button type="button" className="dialog__btn dialog__btn--ghost" onClick={toForm}>
            Vazgeç
          </button>
          {/* eslint-disable-next-line jsx-a11y/no-autofocus */}
          <button type="button" className="dialog__btn" autoFocus disabled={busy} onClick={completeSetup}>
            {busy ? 'Tamamlanıyor…' : 'Tekrar dene'}
          </button>
        </div>
      </div>
    );
  else if (mode === 'phoneFix')
    body = (
      <div aria-label="Telefon numarasını düzelt" role="group">
        <p>Doğrulama kodunun gönderileceği yeni numarayı girin.</p>
        <PhoneInput autoFocus country={fixPhone.country} setCountry={(c) => setFixPhone({ ...fixPhone, country: c })} value={fixPhone.phone} setValue={(v) => setFixPhone({ ...fixPhone, phone: v })} />
        {errorLine}
        <div className="dialog__actions">
          <button type="button" className="dialog__btn dialog__btn--ghost" onClick={() => setMode('regCode')}>
            Vazgeç
          </button>
          <button type="button" className="dialog__btn" disabled={busy || !phoneValid(fixPhone.phone, countryOf(fixPhone.country))} onClick={sendFixedPhone}>
            {busy ? 'Gönderiliyor…' : 'Kodu gönder'}
          </button>
        </div>
      </div>
    );
  else if (mode === 'register')
    body = (
      <form aria-label="Kayıt formu" onSubmit={register} noValidate>
        <label className="form-field">
          Ad
          {/* eslint-disable-next-line jsx-a11y/no-autofocus */}
          <input type="text" autoFocus value={reg.firstName} onChange={R('firstName')} />
        </label>
        <label className="form-field">
          Soyad
          <input type="text" value={reg.lastName} onChange={R('lastName')} />
        </label>
        <label className="form-field">
          E-posta
          <input type="email" value={reg.email} onChange={R('email')} />
        </label>
        <fieldset>
          <legend>Telefon</legend>
          <PhoneInput country={reg.country} setCountry={(c) => setReg({ ...reg, country: c })} value={reg.phone} setValue={(v) => setReg({ ...reg, phone: v })} />
        </fieldset>
        <label className="form-field">
          Şifre
          <input type="password" value={reg.password} autoComplete="new-password" onChange={R('password')} />
        </label>
        <p className="hint">{PASSWORD_RULE.replace('içermeli.', 'içermeli. Telefonunuza bir doğrulama kodu göndereceğiz.')}</p>
        <label>
          <input type="checkbox" checked={reg.consent} onChange={R('consent')} />
          <ExtLink url={TERMS_URL}>Kullanım Koşulları</ExtLink>, <ExtLink url={PRIVACY_URL}>Gizlilik Politikası</ExtLink> ve <ExtLink url={COOKIES_URL}>Çerez Politikası</ExtLink>
          &apos;nı okudum ve kabul ediyorum.
        </label>
        <label>
          <input type="checkbox" checked={reg.marketing} onChange={R('marketing')} />
          Kampanya, yenilik ve özel tekliflerden e-posta ile haberdar olmak istiyorum.
        </label>
        <label>
          <input type="checkbox" checked={reg.rememberMe} onChange={R('rememberMe')} />
          Beni hatırla
        </label>
        <p className="hint">{REMEMBER_ME_NOTE}</p>
        {errorLine}
        <div className="dialog__actions">
          <button type="button" className="dialog__btn dialog__btn--ghost" onClick={toForm}>
            Vazgeç
          </button>
          <button type="submit" className="dialog__btn" disabled={busy}>
            {busy ? 'Kaydediliyor…' : 'Kayıt Ol'}
          </button>
        </div>
      </form>
    );
  else
    body = (
      <form aria-label="Giriş formu" onSubmit={login}>
        <label className="form-field">
          E-posta
          {/* eslint-disable-next-line jsx-a11y/no-autofocus */}
          <input type="email" autoFocus value={email} onChange={(e) => setEmail(e.target.value)} autoComplete="username" />
        </label>
        <label className="form-field">
          Şifre
          <input type={showPassword ? 'text' : 'password'} value={password} onChange={(e) => setPassword(e.target.value)} autoComplete="current-password" />
        </label>
        <button type="button" className="btn btn--small" onClick={() => setShowPassword((v) => !v)}>
          {showPassword ? 'Şifreyi gizle' : 'Şifreyi göster'}
        </button>
        {errorLine}
        <label>
          <input type="checkbox" checked={rememberMe} onChange={(e) => setRememberMe(e.target.checked)} />
          Beni hatırla
        </label>
        <p className="hint">{REMEMBER_ME_NOTE}</p>
        {!hideDevice ? (
          <>
            <label>
              <input type="checkbox" checked={rememberDevice} onChange={(e) => setRememberDevice(e.target.checked)} />
              Bu bilgisayarı hatırla
            </label>
            <p className="hint">{REMEMBER_DEVICE_NOTE}</p>
          </>
        ) : null}
        {saved.length > 0 ? (
          <section aria-label="Kayıtlı hesaplar">
            <h3>Kayıtlı hesaplar</h3>
            {saved.map((a) => {
              const name = a.display_name || a.email;
              return (
                <div key={a.id} className="saved-account">
                  <button type="button" className="btn" aria-label={`${name} hesabıyla devam et`} title="Bu hesapla devam et (anahtar zincirine erişilir)" onClick={() => continueWith(a)}>
                    <strong>{name}</strong>
                    {a.display_name ? <span>{a.email}</span> : null}
                  </button>
                  <button type="button" className="btn btn--small" aria-label={`${name} hesabını unut`} title="Bu cihazda unut" onClick={() => forget(a)}>
                    ✕
                  </button>
                </div>
              );
            })}
          </section>
        ) : null}
        <p>
          Hesabın yok mu?{' '}
          <button
            type="button"
            className="link-button"
            onClick={() => {
              setError(null);
              setMode('register');
            }}
          >
            Kayıt Ol
          </button>
        </p>
        <div className="dialog__actions">
          <button type="button" className="dialog__btn dialog__btn--ghost" onClick={onClose}>
            Kapat
          </button>
          <button type="submit" className="dialog__btn" disabled={busy || email.trim() === '' || password === ''}>
            {busy ? 'Giriş yapılıyor…' : 'Giriş Yap'}
          </button>
        </div>
      </form>
    );

  return (
    <ModalFrame title={TITLES[mode]} onClose={close} backdropCloses={mode === 'form'} className="login-dialog">
      {body}
    </ModalFrame>
  );
}
