import { afterEach, beforeEach, expect, test } from 'vitest';
import { act } from 'react';
import { renderRoot } from './renderRoot.js';
import { SIGNED_OUT_TEXT, SecurityPage } from '../src/account/SecurityPage.jsx';
import { setSession } from '../src/account/session.js';

const EXPIRED = 'Oturum süresi doldu. Lütfen tekrar giriş yapın.';
let host;
let calls;
beforeEach(() => {
  calls = [];
  // The core's answers to the account commands when nobody is signed in.
  window.__DRAVIK_IPC__ = {
    invoke: (name) => {
      calls.push(name);
      return Promise.reject(EXPIRED);
    },
  };
});
afterEach(() => {
  setSession(null);
  delete window.__DRAVIK_IPC__;
});

async function render() {
  host = await renderRoot(<SecurityPage />);
}

test('signed out: the sign-in prompt, no account command and no expiry text', async () => {
  setSession(null);
  await render();
  expect(host.textContent).toContain(SIGNED_OUT_TEXT);
  expect(host.textContent).not.toContain(EXPIRED);
  expect([...host.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Giriş Yap']);
  expect(calls).toEqual([]);
});

test('a sign-in while the page is open loads the settings', async () => {
  setSession(null);
  await render();
  await act(async () => setSession({ logged_in: true, email: 'ayse@example.test' }));
  expect(calls).toEqual(['security_prefs_get', 'security_device_status']);
  expect(host.querySelector('legend').textContent).toBe('Oturumu açık tut');
  expect(host.textContent).not.toContain(SIGNED_OUT_TEXT);
});
