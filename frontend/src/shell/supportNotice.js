// The page-wide support notice and the support-bundle action that sets it.
import { createStore } from '../stores/store.js';
import { createSupportBundle, SUPPORT_BUNDLE_BUSY, supportBundleSavedText } from '../bridge/support.js';
import { openExternalLink, openLogFolderFailure } from '../bridge/commands.js';
import { USER_GUIDE_URL } from '../settings.js';

export const OK_NOTICE_MS = 10000;
export const supportNotice = createStore(null);
let okTimer = null;

export const clearSupportNotice = () => {
  clearTimeout(okTimer);
  supportNotice.set(null);
};

export async function runSupportBundleAction(create = createSupportBundle) {
  if (supportNotice.get()?.tone === 'busy') return;
  clearTimeout(okTimer);
  supportNotice.set({ tone: 'busy', text: SUPPORT_BUNDLE_BUSY });
  const outcome = await create();
  if (outcome.kind === 'saved') {
    supportNotice.set({ tone: 'ok', text: supportBundleSavedText(outcome.name) });
    okTimer = setTimeout(() => supportNotice.set(null), OK_NOTICE_MS);
  } else if (outcome.kind === 'failed') {
    supportNotice.set({ tone: 'error', text: outcome.message });
  } else {
    supportNotice.set(null);
  }
}

const showError = (text) => {
  clearTimeout(okTimer);
  supportNotice.set({ tone: 'error', text });
};

export const userGuideFailedText = (url) =>
  `Kullanım kılavuzu açılamadı: bu bilgisayarda bağlantıyı açabilecek bir tarayıcı bulunamadı. Adresi tarayıcınıza kendiniz yazabilirsiniz: ${url}`;

// Yardım ▸ "Günlük Klasörünü Aç" and "Kullanım Kılavuzu": what the desktop could not open is said on the card,
// with the guide's address to type in by hand.
export async function runOpenLogFolderAction(open = openLogFolderFailure) {
  const failure = await open();
  if (failure) showError(failure);
}

export async function runUserGuideAction(open = () => openExternalLink(USER_GUIDE_URL)) {
  try {
    await open();
  } catch {
    showError(userGuideFailedText(USER_GUIDE_URL));
  }
}
