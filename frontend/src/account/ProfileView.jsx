// The "Profil" tab: the account, the card in the reader, and the last signing operations of this computer.
import { useEffect, useState } from 'react';
import { useStore } from '../stores/store.js';
import { invokeCommand } from '../bridge/ipc.js';
import { openExternalLink } from '../bridge/commands.js';
import { WEBAPP_ACCOUNT_URL } from '../settings.js';
import { token } from '../signing/token.js';
import { expiryChip, expiryState } from '../signing/tokenTexts.js';
import { logOut, openLogin, session } from './session.js';
import { trShortDateTime } from '../shell/trTime.js';
import { activityOutcome } from './activityTexts.js';

export function dateTimeText(text) {
  if (typeof text !== 'string' || text === '') return '';
  return trShortDateTime(Date.parse(text));
}

const ACTIVITY_TONE_WORDS = { ok: 'başarılı', failed: 'başarısız', step: 'ara adım' };

export function activityLine(op) {
  let t = `${op.file || '(belge)'} · ${dateTimeText(op.ts)}`;
  const outcome = activityOutcome(op);
  if (outcome.text) t += ' · ' + outcome.text;
  return t;
}

export function ProfileView() {
  const s = useStore(session);
  const t = useStore(token);
  const [ops, setOps] = useState(null);
  useEffect(() => {
    if (!s.logged_in) return;
    setOps(null);
    invokeCommand('profile_recent_activity', { limit: 10 }).then((v) => setOps(Array.isArray(v) ? v : []), () => setOps([]));
  }, [s.logged_in, s.email]);
  if (!s.logged_in)
    return (
      <div className="profile-view">
        <p>Profilinizi görmek için giriş yapın.</p>
        <button type="button" className="btn btn--primary" onClick={openLogin}>
          Giriş Yap
        </button>
      </div>
    );
  const cert = t.certs.find((c) => c.thumbprint === t.selectedThumbprint) ?? t.certs[0] ?? null;
  const exp = cert ? expiryState(cert.valid_to) : null;
  const webHost = new URL(WEBAPP_ACCOUNT_URL).host;
  return (
    <div className="profile-view">
      <section className="card" aria-label="Hesap">
        <h3>Hesap</h3>
        <p>
          <strong>{s.display_name || s.email}</strong> {s.is_admin ? <span className="chip">Yönetici</span> : null}
        </p>
        <p>{s.email}</p>
      </section>
      <section className="card" aria-label="Takılı E-Zozo">
        <h3>Takılı E-Zozo</h3>
        {cert ? (
          <>
            <p>{cert.subject_cn}</p>
            <p>{cert.issuer_cn}</p>
            <p>
              {'Geçerlilik: ' + (dateTimeText(cert.valid_to) || cert.valid_to)}
              {exp.state !== 'ok' ? <span className="chip">{expiryChip(cert.valid_to)}</span> : null}
            </p>
          </>
        ) : (
          <p>Takılı e-imza bulunamadı. USB token&apos;ınızı takın.</p>
        )}
      </section>
      <section className="card" aria-label="Son İşlemler (bu cihaz)">
        <h3>Son İşlemler (bu cihaz)</h3>
        {ops == null ? <p>Yükleniyor…</p> : null}
        {ops && ops.length === 0 ? <p>Bu cihazda kayıtlı imza işlemi yok.</p> : null}
        {ops && ops.length > 0 ? (
          <ul className="activity">
            {ops.map((op, i) => {
              const { tone } = activityOutcome(op);
              return (
                <li key={i} className={`activity__row activity__row--${tone}`}>
                  <span className="activity__dot" aria-label={ACTIVITY_TONE_WORDS[tone]} />
                  {activityLine(op)}
                </li>
              );
            })}
          </ul>
        ) : null}
        <p className="hint">Bu liste yalnızca bu bilgisayardaki yerel kayıttan okunur; hiçbir yere gönderilmez.</p>
      </section>
      <section className="card" aria-label="Kısayollar">
        <h3>Kısayollar</h3>
        <button type="button" className="btn" onClick={() => openExternalLink(WEBAPP_ACCOUNT_URL).catch(() => {})}>
          {`Hesabım (${webHost})`}
        </button>
        <button type="button" className="btn" onClick={logOut}>
          Çıkış Yap
        </button>
      </section>
    </div>
  );
}
