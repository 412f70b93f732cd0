// Step 3 of the bulk wizard: certificate, level, the PIN dialog with its confirmations, and the run's progress.
import { useEffect, useRef, useState } from 'react';
import { useStore } from '../stores/store.js';
import { invokeCommand } from '../bridge/ipc.js';
import { readTsaSelection } from '../bridge/tsa.js';
import { openLogin, session } from '../account/session.js';
import { openSettingsFromBulk } from '../shell/navigation.js';
import { ModalFrame } from '../shell/ModalFrame.jsx';
import { CertificateButton } from '../signing/CertificateButton.jsx';
import { Keypad } from '../signing/Keypad.jsx';
import { CertificatePicker, openDeviceTest } from '../signing/TokenPanel.jsx';
import { TEXTS, PIN_IDLE_MS } from '../signing/signing.js';
import { chooseCertificate, reloadToken, selectedCert, subscribeWatch, token, unusableMessage } from '../signing/token.js';
import { UnusableReasons } from '../signing/UnusableReasons.jsx';
import { cardDescription, issuerLine, LEGAL_NOTE, showsLegalNote } from '../signing/tokenTexts.js';
import { etaText, remainingMs } from './logic.js';
import {
  ackUnreadable, askPinGate, bulk, canSign, closeSignDialog, goStep, openSignDialog, roleSlotCount, selectedDocs, setLevel, setPin, signBlocker, startRun,
  stopRun, switchBulkCard,
} from './store.js';

const CANNOT_UNLOCK = TEXTS.cannotUnlock;
const LEVELS = [
  ['B-B', 'Yalnız imza'],
  ['B-T', 'Zozo + zaman damgası'],
  ['B-LT', 'Uzun vadeli doğrulama'],
  ['B-LTA', 'Uzun vadeli + arşiv damgası'],
];
const STEP_TEXT = { cert_check: 'Sertifika ve iptal durumu kontrol ediliyor', pin_check: 'PIN doğrulanıyor', signing: 'Belgeler imzalanıyor' };
export const PIN_IDLE_TEXT = '30 saniye işlem yapılmadığı için PIN alanı güvenlik nedeniyle temizlendi. Lütfen PIN\'inizi yeniden girin.';

export function GateNotice({ gate }) {
  if (!gate || gate === 'ok') return null;
  if (gate === 'warn_low') return <p className="bulk-gate bulk-gate--warn">PIN deneme hakkınız azalıyor. İmzalamadan önce PIN&apos;inizden emin olun.</p>;
  if (gate === 'hard_stop_final_try') return <p className="bulk-gate bulk-gate--warn">Son deneme hakkınız kaldı. Yanlış PIN kartınızı kilitler.</p>;
  return (
    <p className="bulk-gate bulk-gate--locked">
      <strong>Kartınız kilitli</strong>{' '}
      {`Bu kartla imza atılamıyor. PUK kodunuz varsa kart sürücünüzün yönetim aracıyla kilidi açmayı deneyebilirsiniz; yoksa veya emin değilseniz sertifikanızı aldığınız ESHS'ye başvurun. PUK da sınırlı sayıda denenebilir. ${CANNOT_UNLOCK}`}
    </p>
  );
}

function FieldNote({ n, level }) {
  if (n <= 1) return null;
  let t = `Her belgede ${n} alan imzalanacak: rolünüz şablonda ${n} alanda geçiyor. PIN yalnızca bir kez istenir.`;
  if (level !== 'B-B')
    t += ` Her imza kendi zaman damgasını alır (belge başına ${n}). Bir belge yarıda kalırsa yazılmaz; o ana kadar alınan zaman damgaları kullanılmış olur ve sonuç satırında sayısı gösterilir.`;
  return <p className="bulk-muted">{t}</p>;
}

function ReasonBlock({ text, n }) {
  if (!text) return null;
  return (
    <div className="pin-modal__reason" role="group" aria-label="İmzalı belgeye yazılacak metin">
      <p>Nedeni (imzalı belgeye yazılacak rol metni):</p>
      <p style={{ whiteSpace: 'pre-line' }}>{text}</p>
      <p>Bu metin imzanızla birlikte belgeye yazılır ve sıfatınıza ilişkin kendi beyanınızdır. Size uymuyorsa imzalamayın, şablonu düzeltin.</p>
      <p>{`Bu metin seçili ${n} belgenin tümüne yazılır ve belgeyi açan herkes görebilir.`}</p>
    </div>
  );
}

export function RiskBox({ kind, reason, n }) {
  return (
    <div className="bulk-gate bulk-gate--warn" role="alert">
      {kind === 'disabled' ? (
        <>
          <p>
            <strong>Sertifika kontrolü kapalı: imzalarınız doğrulanmadan atılacak</strong>
          </p>
          {reason ? <p>{reason}</p> : null}
          <p>Bu kontroller yapılmadan imzalarsanız: sertifikanız gerçekten geçerliyse imzalarınız geçerli olmaya devam eder. Ancak süresi dolmuş ya da iptal edilmiş bir sertifikayla imzalamanız hâlinde imzalarınız güvenli elektronik imza sayılmayabilir ve karşı taraf itiraz edebilir. Uygulama bu durumu şu anda sizin adınıza kontrol edemiyor.</p>
        </>
      ) : (
        <>
          <p>
            <strong>Sertifikanızın iptal durumu doğrulanamadı</strong>
          </p>
          <p>E-imza sertifikanızın zinciri ve geçerlilik tarihleri kontrol edildi, uygun bulundu. Doğrulanamayan tek şey, sertifikanızın iptal edilip edilmediği bilgisi.</p>
          {reason ? <p>{reason}</p> : null}
          <p>Bu bilgi olmadan imzalarsanız: sertifikanız gerçekten geçerliyse imzalarınız geçerli olmaya devam eder. Ancak sertifikanız o an iptal edilmişse imzalarınız güvenli elektronik imza sayılmayabilir ve karşı taraf itiraz edebilir.</p>
          <p>Önce şunu deneyin: bağlantınızı kontrol edip birkaç dakika sonra tekrar deneyin. Sertifikanızı iptal ettirmediyseniz ve ESHS&apos;nizden iptal bildirimi almadıysanız devam edebilirsiniz.</p>
        </>
      )}
      <p>
        <strong>Dikkat:</strong> Toplu imzada belgeler zaman damgası olmadan imzalanır. Zaman damgası, imzanın sertifikanız iptal edilmeden önce atıldığını sonradan kanıtlamanıza yardımcı olur. Bu belgeler için bu kanıt oluşmayacak.
      </p>
      <p>
        Bu onay, listedeki <strong>{`${n} belgenin tamamı`}</strong> için geçerlidir. Devam ederseniz işlem, bilgisayarınızdaki denetim kaydına &quot;doğrulanmadan imzalandı&quot; olarak yazılır; imzalı belgelere bu bilgi eklenmez.
      </p>
    </div>
  );
}

function BulkPinDialog() {
  const s = useStore(bulk);
  const t = useStore(token);
  const [confirming, setConfirming] = useState(false);
  const [status, setStatus] = useState(null);
  const pinRef = useRef(null);
  const cert = t.certs.find((c) => c.thumbprint === s.pinThumbprint) ?? null;
  const docs = selectedDocs(s);
  const n = roleSlotCount(s);
  const possible = canSign(s);

  useEffect(() => {
    if (s.pin === '' || s.signing) return undefined;
    const timer = setTimeout(() => {
      setPin('');
      setStatus(PIN_IDLE_TEXT);
    }, PIN_IDLE_MS);
    return () => clearTimeout(timer);
  }, [s.pin, s.signing]);

  const close = () => {
    setConfirming(false);
    closeSignDialog();
  };
  // "Vazgeç" beside the dialog's one action, which waits until signing is possible.
  const cancelOr = (label, onConfirm) => (
    <>
      <button type="button" className="dialog__btn dialog__btn--ghost" onClick={close}>
        Vazgeç
      </button>
      <button type="button" className="dialog__btn" disabled={!possible} onClick={onConfirm}>
        {label}
      </button>
    </>
  );
  const sign = () => {
    if (!cert || t.selectedThumbprint !== s.pinThumbprint) {
      bulk.set((x) => ({ ...x, abortedReason: 'Seçtiğiniz kart yerinde değil ya da değişmiş. Kart listesini yenileyip yeniden seçin. PIN gönderilmedi.', pin: '' }));
      return;
    }
    setConfirming(true);
  };
  const run = (consent) => {
    setConfirming(false);
    startRun(token.get(), consent);
  };
  const showConfirm = confirming && s.pin !== '' && !s.signing && !s.abortedReason;
  const stillSelected = t.selectedThumbprint === s.pinThumbprint;
  const others = stillSelected && !showConfirm ? t.certs.filter((c) => c.thumbprint !== s.pinThumbprint) : [];

  const at = s.bulkStep ? Object.keys(STEP_TEXT).indexOf(s.bulkStep) : -1;
  // A second-chance question is answered with the PIN typed again (the run took it), so the field and the
  // keypad stay under the question; Enter then opens no confirmation, the question's own button starts the run.
  const asking = s.needsPinGateConfirm || s.needsCertRiskConfirm;
  const pinEntry = (
    <>
      <p>PIN yalnızca bir kez istenir ve tüm belgeler için kullanılır.</p>
      <FieldNote n={n} level={s.level} />
      <ReasonBlock text={s.shownReason} n={docs.length} />
      <label className="pin-modal__label" htmlFor="bulk-pin">
        PIN
      </label>
      <input
        id="bulk-pin"
        ref={pinRef}
        data-autofocus
        className="pin-modal__input pin-modal__field"
        type="password"
        inputMode="numeric"
        autoComplete="off"
        value={s.pin}
        disabled={s.signing}
        onChange={(e) => {
          setStatus(null);
          setPin(e.target.value);
        }}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && possible && !asking) {
            e.preventDefault();
            sign();
          }
        }}
      />
      <p className="pin-modal__status" role="status">
        {status ?? ''}
      </p>
      <Keypad
        pin={s.pin}
        disabled={s.signing}
        keyClass="pin-modal__key pin-modal__numpad-key"
        wideClass="pin-modal__numpad-key--wide"
        onChange={(v) => {
          setStatus(null);
          setPin(v);
        }}
      />
      {s.signing ? (
        <ol className="pin-modal__steps" aria-label="İmzalama adımları">
          {Object.entries(STEP_TEXT).map(([k, label], i) => (
            <li key={k} className={`pin-modal__step pin-modal__step--${i < at ? 'done' : i === at ? 'active' : 'pending'}`}>
              {label}
            </li>
          ))}
        </ol>
      ) : null}
      {!s.signing && s.abortedReason && !s.needsCertRiskConfirm ? (
        <p className="token-panel__notice token-panel__notice--err" role="alert">
          {s.abortedReason}
        </p>
      ) : null}
    </>
  );

  let body;
  let actions;
  if (s.needsPinGateConfirm) {
    body = (
      <>
        <div className="bulk-gate bulk-gate--warn" role="alert">
          <p>
            <strong>Kalan PIN deneme hakkınız okunamadı</strong>
          </p>
          <p>Kartınız kalan deneme hakkını bildirmedi; bu bilgi şu anda bilinmiyor. Son deneme hakkınızdaysanız yanlış girilen PIN kartınızı kilitler. Hiçbir belge imzalanmadı.</p>
          <p>{`Önce kartı çıkarıp yeniden takmayı deneyin. Kilit açma yolu kartınıza ve ESHS'nize göre değişir; ${CANNOT_UNLOCK}`}</p>
        </div>
        {pinEntry}
      </>
    );
    actions = cancelOr('Kilit durumunu bilmeden imzala', () => {
      ackUnreadable();
      run(false);
    });
  } else if (s.needsCertRiskConfirm) {
    body = (
      <>
        <RiskBox kind={s.certRiskKind} reason={s.abortedReason} n={docs.length} />
        {pinEntry}
      </>
    );
    actions = cancelOr(s.certRiskKind === 'disabled' ? 'Kontrol yapmadan imzala' : 'İptal durumunu doğrulamadan imzala', () => {
      bulk.set((x) => ({ ...x, needsCertRiskConfirm: false, abortedReason: null }));
      run(true);
    });
  } else if (showConfirm) {
    body = (
      <>
        <p>{`${docs.length} belgeyi imzalayacaksınız. Listeyi kontrol edin:`}</p>
        <ul className="bulk-confirm-list">
          {docs.map((d) => (
            <li key={d.path}>{d.name}</li>
          ))}
        </ul>
        <FieldNote n={n} level={s.level} />
        <ReasonBlock text={s.shownReason} n={docs.length} />
        <p>Onaylıyor musunuz, hepsini imzalayacağız.</p>
        {showsLegalNote(cert) ? <p className="token-panel__legal">{LEGAL_NOTE}</p> : null}
      </>
    );
    actions = (
      <>
        <button type="button" className="dialog__btn dialog__btn--ghost" onClick={() => setConfirming(false)}>
          Geri
        </button>
        <button type="button" className="dialog__btn" data-autofocus onClick={() => run(false)}>
          Evet, hepsini imzala
        </button>
      </>
    );
  } else {
    body = pinEntry;
    actions = cancelOr(s.signing ? 'İmzalanıyor…' : 'İmzala', sign);
  }

  return (
    <ModalFrame title={showConfirm ? 'İmzalamayı onayla' : 'PIN girişi'} className="pin-modal bulk-pin-modal" onClose={close} backdropCloses={false} actions={actions}>
      <div className="pin-modal__identity">
        <strong>{cert?.subject_cn || 'Sertifika'}</strong>
        {cert && issuerLine(cert) ? <span>{issuerLine(cert)}</span> : null}
        {cert && cardDescription(cert) ? <span>{cardDescription(cert)}</span> : null}
      </div>
      {others.length > 0 ? (
        <section className="pin-modal__switch" aria-label="Başka bir kartla imzala">
          {others.map((c) => (
            <button
              key={c.thumbprint}
              type="button"
              className="btn pin-modal__card"
              disabled={s.signing}
              onClick={() => {
                if (token.get().selectedThumbprint !== s.pinThumbprint) return;
                if (!switchBulkCard(c.thumbprint)) return;
                chooseCertificate(c.thumbprint);
                setStatus(`Kart değiştirildi: ${cardDescription(c) || c.subject_cn}`);
                pinRef.current?.focus();
              }}
            >
              <strong>{cardDescription(c) || c.subject_cn}</strong>
              <span>{c.subject_cn}</span>
            </button>
          ))}
        </section>
      ) : null}
      <GateNotice gate={s.pinGate} />
      {body}
    </ModalFrame>
  );
}

export function Progress({ s }) {
  if (!s.progress) return null;
  const { total, name } = s.progress;
  const done = s.results.length;
  const pct = total > 0 ? Math.round((done / total) * 100) : 0;
  return (
    <div className="bulk-progress">
      <div className="bulk-progress__head">{`${done}/${total} belge`}</div>
      {s.signing && done < total ? <div className="bulk-progress__eta">{`Kalan süre: ${etaText(remainingMs(s.recentTookMs, total, done))}`}</div> : null}
      <div className="bulk-progress__bar" role="progressbar" aria-valuemin={0} aria-valuemax={total} aria-valuenow={done}>
        <div className="bulk-progress__fill" style={{ width: `${pct}%` }} />
      </div>
      {s.signing ? <div className="bulk-progress__current">{`İşleniyor: ${name || '…'}`}</div> : null}
    </div>
  );
}

const STATUS_TEXT = { failed: 'Başarısız', skipped: 'Atlandı', not_signed: 'İmzalanmadı' };

export function FailTable({ rows, height }) {
  const bad = rows.filter((r) => r.status !== 'ok');
  if (bad.length === 0) return null;
  return (
    <div className="bulk-fails" style={{ maxHeight: height, overflowY: 'auto' }}>
      <div className="bulk-fails__head">
        <span className="bulk-fails__c-name">Belge</span>
        <span className="bulk-fails__c-status">Durum</span>
        <span className="bulk-fails__c-reason">Sebep</span>
      </div>
      <ul aria-label="Başarısız ve atlanan belgeler">
        {bad.map((r) => (
          <li key={r.index + ':' + r.status} className={`bulk-fails__row bulk-fails__row--${r.status}`} style={{ minHeight: 36 }}>
            <span className="bulk-fails__c-name">{r.name}</span>
            <span className="bulk-fails__c-status">{(STATUS_TEXT[r.status] ?? 'Atlandı') + (r.code ? ` (${r.code})` : '')}</span>
            <span className="bulk-fails__c-reason">{r.reason}</span>
          </li>
        ))}
      </ul>
    </div>
  );
}

function tsaLabel(presets) {
  const sel = readTsaSelection();
  if (sel.kind !== 'direct') return 'Dravik zaman damgası hizmeti';
  return presets.find((p) => p.id === sel.id)?.label ?? sel.url;
}

export function SignStep() {
  const s = useStore(bulk);
  const t = useStore(token);
  const loggedIn = useStore(session, (v) => v.logged_in);
  const [presets, setPresets] = useState([]);
  const busyRef = useRef(false);
  busyRef.current = s.signing || s.pinModalOpen;

  useEffect(() => {
    reloadToken();
    invokeCommand('tsa_presets').then((p) => setPresets(Array.isArray(p) ? p : []), () => {});
    const stop = subscribeWatch(() => busyRef.current);
    return () => {
      stop();
      setPin('');
    };
  }, []);
  useEffect(() => {
    if (t.selectedThumbprint) askPinGate(t.selectedThumbprint);
  }, [t.selectedThumbprint]);

  const blocker = signBlocker(s, { loggedIn, certs: t.certs, selectedThumbprint: t.selectedThumbprint });
  const n = roleSlotCount(s);
  const diagnosis = unusableMessage(t);
  // What the certificate itself says before any PIN: a transaction limit, and whether the signature is a qualified one.
  const chosen = selectedCert(t);
  return (
    <div className="bulk-step">
      {!loggedIn ? (
        <div className="bulk-gate bulk-gate__login">
          <p>Toplu imzalama için giriş yapın.</p>
          <button type="button" className="bulk-btn bulk-btn--primary" onClick={openLogin}>
            Giriş Yap
          </button>
        </div>
      ) : null}
      <section className="bulk-field" aria-label="Sertifika">
        <h3 className="bulk-field__label">Sertifika</h3>
        <div className="bulk-cert-row bulk-cert-row--picker">
          <CertificatePicker certs={t.certs} selected={t.selectedThumbprint} disabled={s.signing} />
        </div>
        <div className="bulk-cert-row">
          <button type="button" className="bulk-btn" disabled={s.signing || t.phase === 'loading'} onClick={() => reloadToken()}>
            {t.phase === 'loading' ? 'Denetleniyor…' : 'Yenile'}
          </button>
          {t.selectedThumbprint ? <CertificateButton thumbprint={t.selectedThumbprint} /> : null}
        </div>
        {chosen?.qc_limit_note ? <p className="token-panel__notice">{chosen.qc_limit_note}</p> : null}
        {showsLegalNote(chosen) ? <p className="token-panel__legal">{LEGAL_NOTE}</p> : null}
        {t.phase === 'loading' ? <p role="status">Token okunuyor…</p> : null}
        {diagnosis ? (
          <>
            <p>
              {diagnosis}{' '}
              <button type="button" className="bulk-btn" onClick={openDeviceTest}>
                Cihaz Testini Aç
              </button>
            </p>
            <UnusableReasons t={t} />
          </>
        ) : null}
        {t.phase === 'ready' && t.status?.token_present && t.certs.length === 0 ? <p>Sertifika bulunamadı. USB tokenı takıp &quot;Yenile&quot;ye basın.</p> : null}
        {t.error ? <p role="alert">{t.error}</p> : null}
      </section>
      <label className="bulk-field">
        <span className="bulk-field__label">Zozo seviyesi</span>
        <select className="bulk-input" value={s.level} disabled={s.signing} onChange={(e) => setLevel(e.target.value)}>
          {LEVELS.map(([v, l]) => (
            <option key={v} value={v}>
              {l}
            </option>
          ))}
        </select>
      </label>
      {s.level !== 'B-B' ? (
        <div className="bulk-muted">
          <p>Her belge için zaman damgası alınır. Bir belgenin damgası alınamazsa o belge imzalanmaz ve raporda başarısız görünür; daha düşük seviyede imzalanmaz.</p>
          {n > 1 ? <p>{`Her belgede ${n} alan imzalanır; her imza kendi zaman damgasını alır.`}</p> : null}
          <p>
            Zaman damgası makamı: <strong>{tsaLabel(presets)}</strong>.{' '}
            <button type="button" className="bulk-btn" onClick={() => openSettingsFromBulk('tsa')}>
              Değiştir
            </button>
          </p>
        </div>
      ) : null}
      <GateNotice gate={t.selectedThumbprint ? s.pinGate : null} />
      {s.reasonStatus === 'error' ? <p role="alert">{s.reasonError}</p> : null}
      <div className="bulk-actions">
        <button type="button" className="bulk-btn bulk-btn--primary" disabled={!!blocker || s.pinModalOpen} title={blocker ?? undefined} onClick={() => openSignDialog(t.selectedThumbprint)}>
          İmzala
        </button>
        {!s.signing ? (
          <button
            type="button"
            className="bulk-btn"
            title="İmzalamadan belge seçimine dön"
            onClick={() => {
              setPin('');
              if (goStep(1)) setTimeout(() => document.querySelector('.bulk-wizard__foot .bulk-btn--primary')?.focus(), 0);
            }}
          >
            Vazgeç
          </button>
        ) : (
          <button type="button" className="bulk-btn bulk-btn--danger" onClick={stopRun}>
            Durdur
          </button>
        )}
      </div>
      <Progress s={s} />
      {s.signing ? <FailTable rows={s.results} height={160} /> : null}
      {s.signError ? <p role="alert">{s.signError}</p> : null}
      {s.pinModalOpen ? <BulkPinDialog /> : null}
    </div>
  );
}
