// The "Organizasyon" tab: the user's organisations, members, and invites for owners and administrators.
import { useEffect, useState } from 'react';
import { useStore } from '../stores/store.js';
import { invokeCommand } from '../bridge/ipc.js';
import { failureTextObject } from '../bridge/failure.js';
import { reportClientError } from '../bridge/errorReport.js';
import { WEBAPP_URL } from '../settings.js';
import { openLogin, session } from './session.js';

export const ROLE_LABELS = Object.freeze({ OWNER: 'Sahip', ADMIN: 'Yönetici', MEMBER: 'Üye' });
export const roleLabel = (r) => (r == null ? '-' : ROLE_LABELS[r] ?? String(r));
export function personName(m) {
  const u = m?.user;
  if (!u) return '-';
  const name = `${u.first_name ?? ''} ${u.last_name ?? ''}`.trim();
  return name || u.email || u.id || '-';
}
export const manages = (org) => !!org && (org.role === 'OWNER' || org.role === 'ADMIN');

export function OrgView() {
  const loggedIn = useStore(session, (s) => s.logged_in);
  const [orgs, setOrgs] = useState(null);
  const [chosen, setChosen] = useState(null);
  const [members, setMembers] = useState([]);
  const [invites, setInvites] = useState([]);
  const [error, setError] = useState(null);
  const [listFailed, setListFailed] = useState(false);
  const [loading, setLoading] = useState(false);
  const [email, setEmail] = useState('');
  const [ack, setAck] = useState(false);
  const [sending, setSending] = useState(false);
  const [inviteMsg, setInviteMsg] = useState(null);

  const loadList = async () => {
    setLoading(true);
    try {
      const list = await invokeCommand('org_list');
      const items = Array.isArray(list) ? list : [];
      setOrgs(items);
      setListFailed(false);
      setError(null);
      setChosen((c) => (items.some((o) => o.id === c) ? c : items[0]?.id ?? null));
    } catch (e) {
      setError(failureTextObject(e));
      setListFailed(true);
    } finally {
      setLoading(false);
    }
  };
  useEffect(() => {
    if (loggedIn) loadList();
  }, [loggedIn]);

  const org = orgs?.find((o) => o.id === chosen) ?? null;
  const managing = manages(org);
  const loadPeople = async () => {
    if (!chosen) return;
    try {
      const m = await invokeCommand('org_members', { orgId: chosen });
      setMembers(Array.isArray(m) ? m : []);
    } catch (e) {
      setMembers([]);
      setError(failureTextObject(e));
    }
    if (managing) {
      try {
        const i = await invokeCommand('org_invites', { orgId: chosen });
        setInvites(Array.isArray(i) ? i : []);
      } catch {
        setInvites([]);
      }
    } else setInvites([]);
  };
  useEffect(() => {
    loadPeople();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [chosen, managing]);

  if (!loggedIn)
    return (
      <div className="org-view">
        <p>Organizasyon bilgileri için giriş yapın.</p>
        <button type="button" className="btn btn--primary" onClick={openLogin}>
          Giriş Yap
        </button>
      </div>
    );
  if (listFailed)
    return (
      <div className="org-view">
        <p role="alert">{error || 'Organizasyon bilgileri alınamadı.'}</p>
        <button type="button" className="btn" onClick={loadList}>
          Tekrar dene
        </button>
      </div>
    );
  if (orgs && orgs.length === 0)
    return (
      <div className="org-view">
        <p>{`Henüz bir organizasyonun üyesi değilsiniz. Organizasyon oluşturma ve katılma istekleri ${WEBAPP_URL} web panelinden yönetilir.`}</p>
      </div>
    );

  const send = async (e) => {
    e.preventDefault();
    if (sending || email.trim() === '' || !ack) return;
    setSending(true);
    setInviteMsg(null);
    try {
      await invokeCommand('org_invite_create', { orgId: chosen, email: email.trim(), acknowledged: ack });
      setInviteMsg({ ok: true, text: 'Davet gönderildi.' });
      setEmail('');
      setAck(false);
      loadPeople();
    } catch (err) {
      setInviteMsg({ ok: false, text: failureTextObject(err) });
    } finally {
      setSending(false);
    }
  };
  const revoke = async (id) => {
    try {
      await invokeCommand('org_invite_revoke', { orgId: chosen, inviteId: id });
    } catch (err) {
      reportClientError({ message: 'org: invite revoke failed: ' + failureTextObject(err) });
    }
    loadPeople();
  };

  return (
    <div className="org-view">
      <section className="card" aria-label="Organizasyon">
        <h3>Organizasyon</h3>
        {orgs && orgs.length > 1 ? (
          <label>
            Organizasyon seçin
            <select value={chosen ?? ''} onChange={(e) => setChosen(e.target.value)}>
              {orgs.map((o) => (
                <option key={o.id} value={o.id}>
                  {o.name || o.id}
                </option>
              ))}
            </select>
          </label>
        ) : null}
        <p className="org-view__name">{loading && !org ? 'Yükleniyor…' : org?.name || <span aria-label="Değer yok">-</span>}</p>
        <p>{'Rolünüz: ' + roleLabel(org?.role) + (typeof org?.member_count === 'number' ? ` · ${org.member_count} üye` : '')}</p>
        {error ? <p role="alert">{error}</p> : null}
      </section>
      <section className="card" aria-label="Üyeler">
        <h3>Üyeler</h3>
        {members.length === 0 ? (
          <p>Üye listesi yüklenemedi veya boş.</p>
        ) : (
          <ul>
            {members.map((m) => (
              <li key={m.id}>
                <strong>{personName(m)}</strong> <span>{`${m.user?.email ?? ''} · ${roleLabel(m.role)}`}</span>
              </li>
            ))}
          </ul>
        )}
      </section>
      {managing ? (
        <section className="card" aria-label="Davet Gönder">
          <h3>Davet Gönder</h3>
          <form onSubmit={send}>
            <label>
              E-posta
              <input type="email" required placeholder="ad.soyad@ornek.com.tr" value={email} onChange={(e) => setEmail(e.target.value)} />
            </label>
            <label>
              <input type="checkbox" checked={ack} onChange={(e) => setAck(e.target.checked)} />
              Davet ettiğim kişiyi organizasyona eklenmesi konusunda aydınlattığımı ve eklemeye yetkili olduğumu onaylıyorum.
            </label>
            <button type="submit" className="btn btn--primary" disabled={sending || email.trim() === '' || !ack}>
              {sending ? 'Gönderiliyor…' : 'Davet Gönder'}
            </button>
            {inviteMsg ? <p role={inviteMsg.ok ? 'status' : 'alert'}>{inviteMsg.text}</p> : null}
          </form>
          {invites.length > 0 ? (
            <>
              <h4>Bekleyen davetler</h4>
              <ul>
                {invites.map((i) => (
                  <li key={i.id}>
                    {(i.email || '-') + ' · ' + roleLabel(i.role)}{' '}
                    <button type="button" className="btn btn--small" onClick={() => revoke(i.id)}>
                      İptal
                    </button>
                  </li>
                ))}
              </ul>
            </>
          ) : null}
        </section>
      ) : null}
    </div>
  );
}
