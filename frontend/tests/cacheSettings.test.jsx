import { beforeEach, expect, test } from 'vitest';
import { act } from 'react';
import { renderRoot } from './renderRoot.js';
import { CacheSettingsPage } from '../src/settings/CacheSettingsPage.jsx';
import { dropRecentFile, pushRecentFile } from '../src/signing/recentFiles.js';

const KEY = 'zavi-ruzed.recent-files.v1';
beforeEach(() => localStorage.setItem(KEY, JSON.stringify(['/belgeler/a.pdf'])));

const count = (host) => host.querySelector('.settings__note strong').textContent;
const button = (host) => host.querySelector('button');
const status = (host) => host.querySelector('[role=status]')?.textContent ?? null;

test('the count, the button and the cleared status follow the list while the page stays open', async () => {
  const host = await renderRoot(<CacheSettingsPage />);
  expect([count(host), button(host).disabled, status(host)]).toEqual(['1', false, null]);
  act(() => button(host).click());
  expect([count(host), button(host).disabled, status(host)]).toEqual(['0', true, 'Son belgeler listesi temizlendi.']);
  expect(localStorage.getItem(KEY)).toBe('[]');
  // Another tab opens two documents: the page shows them without being opened again.
  act(() => {
    pushRecentFile('/belgeler/b.pdf');
    pushRecentFile('/belgeler/c.pdf');
  });
  expect([count(host), button(host).disabled, status(host)]).toEqual(['2', false, null]);
  // Emptied by other means than the button: no "temizlendi", which only the button's own clearing earns.
  act(() => {
    dropRecentFile('/belgeler/b.pdf');
    dropRecentFile('/belgeler/c.pdf');
  });
  expect([count(host), button(host).disabled, status(host)]).toEqual(['0', true, null]);
});

test('a change written by another window arrives through the storage event', async () => {
  const host = await renderRoot(<CacheSettingsPage />);
  localStorage.setItem(KEY, JSON.stringify(['/x/1.pdf', '/x/2.pdf', '/x/3.pdf']));
  act(() => window.dispatchEvent(new StorageEvent('storage', { key: KEY })));
  expect(count(host)).toBe('3');
  localStorage.setItem(KEY, '[]');
  act(() => window.dispatchEvent(new StorageEvent('storage', { key: null })));
  expect(count(host)).toBe('0');
});
