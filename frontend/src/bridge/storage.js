// The values the pages keep across restarts in the web view's local storage.

export const STORAGE_KEYS = Object.freeze({
  tsaSelection: 'zavi-ruzed.tsa.selection',
  tsaCustom: 'zavi-ruzed.tsa.custom',
  theme: 'zavi-ruzed.theme',
  systemCheckSeen: 'zavi-ruzed.system-check-seen.v1',
  onboardingSeen: 'zavi-ruzed.onboarding-seen.v1',
  recentFiles: 'zavi-ruzed.recent-files.v1',
  archiveTsaUrl: 'zavi-ruzed.archive-tsa-url',
});

function store() {
  try {
    return typeof window !== 'undefined' ? window.localStorage : null;
  } catch {
    return null;
  }
}

export function readItem(key) {
  try {
    const s = store();
    return s ? s.getItem(key) : null;
  } catch {
    return null;
  }
}

export function writeItem(key, value) {
  try {
    store()?.setItem(key, value);
  } catch {
    /* writing errors are ignored */
  }
}

export function removeItem(key) {
  try {
    store()?.removeItem(key);
  } catch {
    /* writing errors are ignored */
  }
}

export function readJson(key) {
  const text = readItem(key);
  if (text == null) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

export const systemCheckSeen = () => readItem(STORAGE_KEYS.systemCheckSeen) === '1';
export const markSystemCheckSeen = () => writeItem(STORAGE_KEYS.systemCheckSeen, '1');
