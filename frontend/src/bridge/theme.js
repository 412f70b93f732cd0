// The colour theme: stored preference, resolution against the system, the root element's data-theme.
import { STORAGE_KEYS, readItem, writeItem } from './storage.js';

const PREFERENCES = ['system', 'light', 'dark'];
const subscribers = new Set();

export function getTheme() {
  const v = readItem(STORAGE_KEYS.theme);
  return PREFERENCES.includes(v) ? v : 'system';
}

export function resolveTheme(preference) {
  if (preference === 'light' || preference === 'dark') return preference;
  try {
    return window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
  } catch {
    return 'light';
  }
}

function apply(preference) {
  const resolved = resolveTheme(preference);
  document.documentElement.setAttribute('data-theme', resolved);
  return resolved;
}

export const applyStoredTheme = () => apply(getTheme());

export function setTheme(preference) {
  const value = PREFERENCES.includes(preference) ? preference : 'system';
  writeItem(STORAGE_KEYS.theme, value);
  apply(value);
  for (const fn of [...subscribers]) fn(value);
}

export function subscribeTheme(fn) {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}
