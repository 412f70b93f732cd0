// The profile button: sign-in without an account; the account menu arrives with the session store.
import { showDialog } from './navigation.js';

export function ProfileButton({ up = false }) {
  return (
    <button type="button" className={`profile-button${up ? ' profile-button--up' : ''}`} onClick={() => showDialog('login')}>
      <span aria-hidden="true">▸</span> Giriş Yap
    </button>
  );
}
