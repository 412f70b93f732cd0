// The profile button: sign-in without an account; with one, the account menu.
import { useEffect, useRef, useState } from 'react';
import { useStore } from '../stores/store.js';
import { accountName, logOut, session } from '../account/session.js';
import { navigateMenu, openOrg, openProfile, showDialog } from './navigation.js';

export function ProfileButton({ up = false }) {
  const s = useStore(session);
  const [open, setOpen] = useState(false);
  const ref = useRef(null);
  useEffect(() => {
    if (!open) return undefined;
    const onDown = (e) => {
      if (ref.current && !ref.current.contains(e.target)) setOpen(false);
    };
    const onKey = (e) => e.key === 'Escape' && setOpen(false);
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);
  const cls = `profile-button${up ? ' profile-button--up' : ''}`;
  if (!s.logged_in)
    return (
      <button type="button" className={cls} onClick={() => showDialog('login')}>
        <span aria-hidden="true">▸</span> Giriş Yap
      </button>
    );
  const run = (fn) => () => {
    setOpen(false);
    fn();
  };
  return (
    <span className="profile-menu" ref={ref}>
      <button type="button" className={cls} aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <span aria-hidden="true">●</span> {accountName(s)}
      </button>
      {open ? (
        <div role="menu" className={`profile-menu__list${up ? ' profile-menu__list--up' : ''}`}>
          <button type="button" role="menuitem" onClick={run(() => navigateMenu('ayarlar.genel'))}>
            Ayarlar
          </button>
          <button type="button" role="menuitem" onClick={run(openProfile)}>
            Profil
          </button>
          <button type="button" role="menuitem" onClick={run(openOrg)}>
            Organizasyon
          </button>
          <button type="button" role="menuitem" onClick={run(logOut)}>
            Çıkış
          </button>
        </div>
      ) : null}
    </span>
  );
}
