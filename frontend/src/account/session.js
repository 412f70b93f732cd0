// The page-wide session snapshot and its operations.
import { createStore } from '../stores/store.js';
import { invokeCommand } from '../bridge/ipc.js';
import { showDialog } from '../shell/navigation.js';

export const LOGGED_OUT = Object.freeze({ logged_in: false, email: '', display_name: '', is_admin: false, restore_hint: 'none' });

export function snapshotOf(v) {
  if (!v || typeof v !== 'object' || v.logged_in !== true) return { ...LOGGED_OUT, restore_hint: typeof v?.restore_hint === 'string' ? v.restore_hint : 'none' };
  return {
    logged_in: true,
    email: typeof v.email === 'string' ? v.email : '',
    display_name: typeof v.display_name === 'string' ? v.display_name : '',
    is_admin: v.is_admin === true,
    restore_hint: typeof v.restore_hint === 'string' ? v.restore_hint : 'none',
  };
}

export const session = createStore({ ...LOGGED_OUT });

export const setSession = (v) => session.set(snapshotOf(v));

export async function refreshSession() {
  try {
    setSession(await invokeCommand('session_status'));
  } catch {
    setSession(null);
  }
}

export async function restoreSession(accountId = null) {
  try {
    const v = await invokeCommand('restore_session', { accountId });
    setSession(v);
    return snapshotOf(v);
  } catch {
    setSession(null);
    return { ...LOGGED_OUT };
  }
}

export async function logOut() {
  try {
    await invokeCommand('auth_logout');
  } catch {
    /* signed out whatever the outcome */
  }
  setSession(null);
}

export const openLogin = () => showDialog('login');
export const accountName = (s) => (s.display_name && s.display_name.trim() !== '' ? s.display_name : s.email);
