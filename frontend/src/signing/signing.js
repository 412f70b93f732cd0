// The signing state of the screen: the gate, the PIN dialog, the run with its confirmations, and the outcomes.
import { invokeCommand, ProgressChannel } from '../bridge/ipc.js';
import { archiveTsaForCommand, tsaTargetForCommand } from '../bridge/tsa.js';
import { session } from '../account/session.js';
import { currentDoc, currentDocId, docState, documents, selectField, targetField, updateField } from './documents.js';
import { policyForWire } from './appearance.js';
import { selectedCert, token, chooseCertificate } from './token.js';
import { cardDescription } from './tokenTexts.js';
import { mobileSigningNow } from './mobileState.js';
import { LOADING_TEXTS, documentLoad } from './documentLoad.js';
import { initialSigning, patch, resetOnOpen, setSuccessNotice, signing } from './signingState.js';

// The shared state is kept in signingState.js, which the opening of a document and the hand-off after a
// signature import too; the screen's other modules keep reaching it here.
export { initialSigning, resetOnOpen, setSuccessNotice, signing };

export const PIN_IDLE_MS = 30000;

export const STEP_LABELS = Object.freeze({
  document_check: 'Belge kontrol ediliyor',
  cert_revocation_check: 'Sertifika ve iptal durumu kontrol ediliyor',
  cert_revocation_partial: 'İptal durumu doğrulanamadan imzalandı (zincir ve tarih doğrulandı)',
  cert_revocation_skipped: 'Sertifika kontrolü yapılmadan imzalandı',
  pin_and_sign: 'PIN kontrol ediliyor ve imza atılıyor',
  timestamp: 'Zaman damgası alınıyor',
  saving: 'Belge kaydediliyor',
});

// A skipped check's step once the run ended without a signature: the labels above say the document was signed,
// which a run that failed after the check did not do.
export const SKIP_STEP_UNSIGNED_LABELS = Object.freeze({
  cert_revocation_partial: 'İptal durumu doğrulanamadan devam edildi (zincir ve tarih doğrulandı); imza atılmadı',
  cert_revocation_skipped: 'Sertifika kontrolü yapılmadan devam edildi; imza atılmadı',
});

export const stepLabel = (step, state, signingNow) => (state === 'skipped' && !signingNow ? SKIP_STEP_UNSIGNED_LABELS[step] : STEP_LABELS[step]);

export const TEXTS = Object.freeze({
  cardChanged: 'Seçtiğiniz kart yerinde değil ya da değişmiş. Kart listesini yenileyip yeniden seçin. PIN gönderilmedi.',
  saveCancelled: 'Kaydetme iptal edildi. Belge imzalanmadı.',
  tokenLocked:
    'Kartınız kilitli. Bu kartla imza atılamıyor. PUK kodunuz varsa kart sürücünüzün yönetim aracıyla kilidi açmayı deneyebilirsiniz; yoksa veya emin değilseniz sertifikanızı aldığınız ESHS\'ye başvurun. PUK da sınırlı sayıda denenebilir. Dravik kart kilitlerini açamaz.',
  cannotUnlock: 'Dravik kart kilitlerini açamaz.',
  failed: 'İmzalama tamamlanamadı. Lütfen tekrar deneyin.',
  cancelled: 'İmzalamaktan vazgeçildi. Belgeye imza eklenmedi.',
  pinIdle: '30 saniye işlem yapılmadığı için PIN alanı güvenlik nedeniyle temizlendi. Lütfen PIN\'inizi yeniden girin.',
});

// Remembered per document: {notice (success only), lastOutputPath, reopenRequired}.
const remembered = new Map();

// The first reason why signing is not possible now, or none.
// While the signed output is on its way into its tab (`outputOpening`), the gate says so instead of asking the
// user to open the file the program is opening.
export function signGate({ loggedIn, doc, certs, selected, signingNow, reopenRequired, lastOutputPath, outputOpening = false }) {
  if (!loggedIn) return 'İmzalamak için giriş yapın.';
  if (!doc.pdf) return 'Önce bir PDF belgesi açın.';
  if (doc.pdf.signingBlocked) return doc.pdf.signingBlocked;
  if (reopenRequired) return outputOpening ? LOADING_TEXTS.output : 'Yeni imza eklemek için imzalı çıktıyı açın: ' + (lastOutputPath ?? '');
  const target = targetField(doc);
  if (!target) return doc.fields.length === 0 ? 'Önce belge üzerine bir imza alanı çizin.' : 'İmzalanacak alanı listeden seçin.';
  if (target.state === 'signed') return 'Bu alan zaten imzalı.';
  if (!selected) return certs.length > 1 ? 'İmzalamak için listeden bir sertifika seçin.' : 'USB token takın ve sertifika seçin.';
  if (signingNow) return 'İmzalama sürüyor.';
  return null;
}

export function currentGate() {
  const s = signing.get();
  const t = token.get();
  return signGate({
    loggedIn: session.get().logged_in,
    doc: currentDoc(),
    certs: t.certs,
    selected: selectedCert(t),
    signingNow: s.signing || mobileSigningNow(),
    reopenRequired: s.reopenRequired,
    lastOutputPath: s.lastOutputPath,
    outputOpening: outputOpening(),
  });
}

export const outputOpening = () => documentLoad.get().kind === 'output';

export function openPinDialog() {
  const s = signing.get();
  if (s.pinModalOpen || currentGate()) return false;
  patch({ pinModalOpen: true, pinThumbprint: token.get().selectedThumbprint, pinDocId: currentDocId(), notice: null, pinStatus: null });
  return true;
}

// A waived field gets its previous level back when it is not signed and still at "B-B".
function restoreWaivedLevel() {
  const w = signing.get().timestampWaiver;
  if (!w) return;
  const d = docState(w.docId);
  const f = d.fields.find((x) => x.id === w.fieldId);
  if (f && f.state !== 'signed' && f.level === 'B-B') updateField(w.fieldId, { level: w.prevLevel }, w.docId);
}

export function closePinDialog() {
  restoreWaivedLevel();
  patch({ pinModalOpen: false, needsRevocationConfirm: false, pinThumbprint: null, pinDocId: null, pin: '', currentStep: null, timestampWaiver: null, pinStatus: null });
}

export function setPin(pin) {
  patch({ pin: String(pin), pinStatus: null });
}

export const clearPinForIdle = () => {
  const s = signing.get();
  if (s.pin !== '' && !s.signing) patch({ pin: '', pinStatus: TEXTS.pinIdle });
};

// Right after a success, with no unsigned field chosen and no PIN typed, there is nothing to give up: cancelling
// would only replace the success with "Belgeye imza eklenmedi", which is not true of the saved output. The field
// just signed stays chosen on the source until the output replaces it in the tab; it counts as nothing to give up.
const pendingSelection = (d) => {
  const f = d.selectedId ? d.fields.find((x) => x.id === d.selectedId) : null;
  return !!f && f.state !== 'signed';
};
export const onlySuccessLeft = (s, d) => s.notice?.kind === 'success' && !pendingSelection(d) && s.pin === '';

export function cancelSigning() {
  const s = signing.get();
  const d = currentDoc();
  if (s.signing || !(d.selectedId || s.pin !== '' || s.notice) || onlySuccessLeft(s, d)) return;
  restoreWaivedLevel();
  patch({
    pin: '', notice: { kind: 'info', message: TEXTS.cancelled, cancelled: true }, pinPrecheckAcked: false, needsRevocationConfirm: false,
    revocationSkipped: false, revocationSkippedStep: null, currentStep: null, timestampWaiver: null, pinModalOpen: false,
    pinThumbprint: null, pinDocId: null, needsLockoutConfirm: false,
  });
  selectField(null);
}

// The cancel text stands for its document until a field is selected again (a click on a field, a new field
// drawn); from then on the panel shows what the selection means ("Bu alana imzanız atılacak.") instead.
let seenSelection = { docId: null, selectedId: null };
documents.subscribe((v) => {
  const docId = v.current;
  const selectedId = (docId != null && v.byId[docId]?.selectedId) || null;
  const before = seenSelection;
  seenSelection = { docId, selectedId };
  if (before.docId !== docId || selectedId == null || selectedId === before.selectedId) return;
  if (signing.get().notice?.cancelled) patch({ notice: null });
});

// The request the core gets (snake_case); the PIN is taken by the caller.
export function buildRequest(doc, field, cert, pin, confirms, waiver) {
  const page = doc.pdf.pages[field.page];
  const level = field.level ?? 'B-B';
  const req = {
    pdf_path: doc.pdf.path,
    field: { page: field.page, rect_fraction: { ...field.fraction }, page_geom: { ...page.geom } },
    appearance: policyForWire(doc.policy),
    cert_thumbprint: cert.thumbprint,
    level,
    timestamp_waived: !!waiver && level === 'B-B',
    confirm_final_try: confirms.finalTry,
    confirm_pin_precheck_unavailable: confirms.precheck,
    confirm_revocation_unavailable: confirms.revocation,
    pin,
  };
  if (doc.pdf.sha256) req.expected_sha256 = doc.pdf.sha256;
  const ts = tsaTargetForCommand();
  if (ts) req.timestamp_source = ts;
  if (level === 'B-LTA') {
    const archive = archiveTsaForCommand();
    if (archive) req.archive_tsa_url = archive;
  }
  return req;
}

// The three confirmations of a run, from the state and the two confirmations the caller gives.
export function confirmations(s, finalTryGiven, revocationGiven, thumbprint) {
  const unknownAcceptedNow = finalTryGiven && s.needsLockoutConfirm && s.lockoutConfirmed === false;
  return {
    precheck: s.pinPrecheckAcked || unknownAcceptedNow,
    finalTry: finalTryGiven && !unknownAcceptedNow,
    revocation: revocationGiven && s.revocationConsentFor === thumbprint,
  };
}

export function successNotice(r) {
  return {
    kind: 'success',
    outputPath: r.output_path,
    achievedLevel: r.achieved_level ?? null,
    timestampDegraded: r.timestamp_degraded ?? null,
    gateWarning: r.gate_warning ?? null,
    signerName: r.signer_name ?? null,
  };
}

export const successLead = (level) =>
  level === 'B-T' || level === 'B-LT' || level === 'B-LTA' ? 'Belge imzalandı, zaman damgası eklendi ve kaydedildi: ' : 'Belge imzalandı ve kaydedildi: ';

let afterSignLoader = () => import('./afterSign.js');
export const setAfterSignLoader = (fn) => {
  afterSignLoader = fn;
};

export async function runSigning() {
  const s = signing.get();
  const finalTryGiven = s.needsLockoutConfirm;
  const revocationGiven = s.needsRevocationConfirm;
  const t = token.get();
  const cert = selectedCert(t);
  if (s.pinModalOpen && t.selectedThumbprint !== s.pinThumbprint) {
    patch({ pin: '', notice: { kind: 'error', message: TEXTS.cardChanged } });
    return;
  }
  if (s.pinModalOpen && s.pinDocId !== currentDocId()) {
    closePinDialog();
    return;
  }
  const docId = currentDocId();
  const doc = currentDoc();
  const field = targetField(doc);
  if (!doc.pdf || !field || !doc.pdf.pages[field.page] || !cert || s.signing || s.pin === '' || s.reopenRequired) return;
  if (s.needsLockoutConfirm && !finalTryGiven) return;
  if (s.needsRevocationConfirm && s.revocationConsentFor === cert.thumbprint && !revocationGiven) return;

  const confirms = confirmations(s, finalTryGiven, revocationGiven, cert.thumbprint);
  const waiver = s.timestampWaiver && s.timestampWaiver.fieldId === field.id && s.timestampWaiver.docId === docId ? s.timestampWaiver : null;
  const request = buildRequest(doc, field, cert, s.pin, confirms, waiver);
  patch({ pin: '', signing: true, notice: null, currentStep: null, pinPrecheckAcked: false, revocationSkipped: false, revocationSkippedStep: null, pinStatus: null, runLevel: request.level });

  const progress = new ProgressChannel();
  progress.onmessage = (m) => {
    const step = m && typeof m.step === 'string' ? m.step : null;
    if (!step) return;
    const skip = step === 'cert_revocation_skipped' || step === 'cert_revocation_partial';
    patch(skip ? { currentStep: step, revocationSkipped: true, revocationSkippedStep: step } : { currentStep: step });
  };

  let r;
  try {
    r = await invokeCommand('sign_pdf', { request, progress });
  } catch (e) {
    patch({ signing: false, currentStep: null, notice: { kind: 'error', message: typeof e === 'string' && e.trim() !== '' ? e : TEXTS.failed } });
    return;
  }
  const end = { signing: false, currentStep: null };
  const dropAll = { needsLockoutConfirm: false, needsRevocationConfirm: false, pinPrecheckAcked: false };
  switch (r?.status) {
    case 'signed':
      await onSigned(r, docId, field.id, doc.pdf.path);
      return;
    case 'cancelled':
      patch({ ...end, ...dropAll, notice: { kind: 'info', message: TEXTS.saveCancelled } });
      return;
    case 'pin_incorrect': {
      const notice = { kind: 'pin-incorrect', remainingHint: typeof r.remaining_hint === 'number' ? r.remaining_hint : null, finalTry: r.final_try === true, countLow: r.count_low === true, remainingUnknown: r.remaining_unknown === true };
      patch({ ...end, notice, ...(notice.finalTry ? { needsLockoutConfirm: true, lockoutConfirmed: true } : {}) });
      return;
    }
    case 'final_try_confirm_required':
      patch({
        ...end, notice: { kind: 'lockout-precheck', confirmed: r.confirmed === true, countLow: r.count_low === true },
        needsLockoutConfirm: true, lockoutConfirmed: r.confirmed === true, pinPrecheckAcked: r.confirmed === true || confirms.precheck,
        needsRevocationConfirm: false,
      });
      return;
    case 'token_locked':
      patch({ ...end, ...dropAll, notice: { kind: 'error', message: TEXTS.tokenLocked } });
      return;
    case 'revocation_unavailable_confirm_required':
      patch({
        ...end,
        notice: { kind: 'revocation-unavailable', message: r.message_tr ?? '', code: r.code ?? null, recentOverrides: typeof r.recent_override_count === 'number' ? r.recent_override_count : 0 },
        needsRevocationConfirm: true, revocationConsentFor: cert.thumbprint, needsLockoutConfirm: false, pinPrecheckAcked: confirms.precheck,
      });
      return;
    case 'cert_invalid':
      patch({ ...end, ...dropAll, notice: { kind: 'error', message: r.message_tr ?? TEXTS.failed } });
      return;
    case 'timestamp_failed':
      patch({ ...end, ...dropAll, notice: { kind: 'timestamp-failed', message: r.message_tr ?? '', retryable: r.retryable === true, waivable: r.waivable === true } });
      return;
    default:
      patch({ ...end, notice: { kind: 'error', message: TEXTS.failed } });
  }
}

// The success path of a card or mobile signature: the field is signed, the notice shown, the output handed off.
export async function onSigned(r, docId, fieldId, sourcePath) {
  updateField(fieldId, { state: 'signed' }, docId);
  const notice = successNotice(r);
  const stillCurrent = currentDocId() === docId;
  const exists = !!documents.get().byId[docId];
  if (stillCurrent) patch({ notice, lastOutputPath: r.output_path, reopenRequired: true });
  else if (exists) remembered.set(docId, { notice, lastOutputPath: r.output_path, reopenRequired: true });
  else patch(signing.get().reopenRequired ? { notice } : { notice, lastOutputPath: r.output_path });
  patch({ signing: false, currentStep: null, pinModalOpen: false, pinThumbprint: null, pinDocId: null, timestampWaiver: null, needsLockoutConfirm: false, needsRevocationConfirm: false, pinPrecheckAcked: false });
  try {
    const mod = await afterSignLoader();
    await mod.handOffSignedOutput(sourcePath, r.output_path, notice);
  } catch {
    /* the hand-off is best effort */
  }
}

export function retryAfterTimestamp() {
  patch({ notice: null, pin: '' });
}

export function signWithoutTimestamp() {
  const docId = currentDocId();
  const f = targetField();
  if (!f) return;
  patch({ timestampWaiver: { fieldId: f.id, prevLevel: f.level ?? 'B-B', docId }, notice: null, pin: '' });
  updateField(f.id, { level: 'B-B' }, docId);
}

export function switchCard(thumbprint) {
  const s = signing.get();
  const t = token.get();
  const next = t.certs.find((c) => c.thumbprint === thumbprint);
  if (s.signing || t.selectedThumbprint !== s.pinThumbprint || !next) return false;
  restoreWaivedLevel();
  chooseCertificate(thumbprint);
  patch({
    pinThumbprint: thumbprint, pin: '', notice: null, currentStep: null, needsLockoutConfirm: false, lockoutConfirmed: true,
    pinPrecheckAcked: false, needsRevocationConfirm: false, revocationConsentFor: null, timestampWaiver: null,
    pinStatus: 'Kart değiştirildi: ' + (cardDescription(next) || next.subject_cn),
  });
  return true;
}

// The current document changes: remember the outgoing one's outcome, bring back the incoming one's.
export function switchDocument(fromId, toId) {
  const s = signing.get();
  if (fromId != null) remembered.set(fromId, { notice: s.notice?.kind === 'success' ? s.notice : null, lastOutputPath: s.lastOutputPath, reopenRequired: s.reopenRequired });
  const existing = documents.get().byId;
  for (const id of [...remembered.keys()]) if (!existing[id]) remembered.delete(id);
  const incoming = (toId != null && remembered.get(toId)) || { notice: null, lastOutputPath: null, reopenRequired: false };
  if (toId != null) remembered.delete(toId);
  const next = { notice: incoming.notice, lastOutputPath: incoming.lastOutputPath, reopenRequired: incoming.reopenRequired };
  if (s.pinModalOpen && !s.signing) Object.assign(next, { pinModalOpen: false, pinThumbprint: null, pinDocId: null, pin: '' });
  patch(next);
}

export const signingBusy = () => signing.get().signing || signing.get().pinModalOpen;

export function resetSigning() {
  remembered.clear();
  signing.set(initialSigning());
}

// The last signed output of the shown document: the remembered path, or the shown success notice's.
export const outputPathOf = (s) => s.lastOutputPath ?? (s.notice?.kind === 'success' ? s.notice.outputPath : null);
