// The support-bundle call and its texts.
import { invokeCommand } from './ipc.js';

export const SUPPORT_BUNDLE_LABEL = 'Destek Paketi Oluştur';
export const SUPPORT_BUNDLE_BUSY = 'Destek paketi hazırlanıyor.';
export const SUPPORT_BUNDLE_FAILED = 'Destek paketi oluşturulamadı.';
export const supportBundleSavedText = (name) =>
  `Destek paketi kaydedildi: ${name}. Paylaşmadan önce içeriğine bakabilirsiniz; ayrıntı BENIOKU.txt dosyasında.`;

export async function createSupportBundle() {
  try {
    const r = await invokeCommand('create_support_bundle');
    if (r == null) return { kind: 'cancelled' };
    return { kind: 'saved', name: String(r) };
  } catch (e) {
    return { kind: 'failed', message: typeof e === 'string' && e.trim() !== '' ? e : SUPPORT_BUNDLE_FAILED };
  }
}

export const supportBundleNote = () => invokeCommand('support_bundle_note');
