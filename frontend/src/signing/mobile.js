// Mobile signature: the offer, the method and operator choice, the gate, the run with its progress and
// countdown, cancelling, and the outcomes. The success path is the card's.
import { invokeCommand, ProgressChannel } from '../bridge/ipc.js';
import { archiveTsaForCommand, tsaTargetForCommand } from '../bridge/tsa.js';
import { session } from '../account/session.js';
import { currentDoc, currentDocId, targetField } from './documents.js';
import { policyForWire } from './appearance.js';
import { mobile, initialMobile } from './mobileState.js';
import { onSigned, outputOpening, signing, TEXTS } from './signing.js';
import { LOADING_TEXTS } from './documentLoad.js';
import { patch as patchSigning } from './signingState.js';
import { MOBIL_REQUEST_LABEL } from '../settings.js';

export { mobile };

export const MOBILE_STEPS = Object.freeze(['document_check', 'operator_query', 'sending_request', 'awaiting_phone', 'cert_check', 'timestamp', 'saving']);

export const MOBILE_STEP_LABELS = Object.freeze({
  document_check: 'Belge kontrol ediliyor',
  operator_query: 'Operatör sorgulanıyor',
  sending_request: 'Telefonunuza istek gönderiliyor',
  awaiting_phone: 'Telefonunuzdaki onay bekleniyor',
  cert_check: 'Sertifika kontrol ediliyor',
  timestamp: 'Zaman damgası alınıyor',
  saving: 'Belge kaydediliyor',
});

export const MOBILE_TEXTS = Object.freeze({
  loginRequired: 'İmzalamak için giriş yapın.',
  unavailable: 'Mobil imza şu anda kullanılamıyor.',
  noDocument: 'Önce bir PDF belgesi açın.',
  reopen: 'Yeni imza eklemek için imzalı çıktıyı açın: ',
  drawField: 'Önce belge üzerine bir imza alanı çizin.',
  pickField: 'İmzalanacak alanı listeden seçin.',
  fieldSigned: 'Bu alan zaten imzalı.',
  chooseOperator: 'Operatörünüzü seçin.',
  consent: 'Devam etmek için Mobil Zozo bilgilendirmesini okuduğunuzu belirtin.',
  running: 'İmzalama sürüyor.',
  ready: 'Telefonunuza imza isteği gönderilecek',
  cancelled: 'Kaydetme iptal edildi. Belge imzalanmadı.',
  failed: TEXTS.failed,
  sending: 'Telefonunuza bir imza isteği gönderiliyor.',
  digestMustMatch: 'Telefonunuzdaki istekte görünen özet, yukarıdaki değerle aynı olmalıdır. Aynı değilse PIN girmeyin ve isteği reddedin.',
  refuseUnknown: 'Kendiniz başlatmadığınız bir imza isteğini telefonunuzdan reddedin.',
  pinOnPhone: "Mobil Zozo PIN'inizi yalnızca telefonunuza girin. Bu uygulama PIN'inizi sormaz.",
  cancelling: 'Vazgeçiliyor…',
});

// The text that tells which request to approve: the product's label and the request's short id.
export const requestSentText = (shortId) =>
  `Telefonunuza bir imza isteği gönderildi. Telefonunuzdaki istekte "${MOBIL_REQUEST_LABEL} #${shortId}" yazmalıdır.`;

const patch = (p) => mobile.set((s) => ({ ...s, ...p }));

// The offer as the page uses it: none unless available with at least one operator.
export function offerOf(v) {
  if (!v || typeof v !== 'object' || v.available !== true || !Array.isArray(v.operators)) return null;
  const operators = v.operators.filter((o) => o && typeof o.value === 'string' && o.value !== '').map((o) => ({ value: o.value, label: typeof o.label === 'string' && o.label !== '' ? o.label : o.value }));
  if (operators.length === 0) return null;
  const text = (k) => (typeof v[k] === 'string' ? v[k] : '');
  return {
    operators,
    phone_verified: v.phone_verified === true,
    masked_phone: typeof v.masked_phone === 'string' && v.masked_phone.trim() !== '' ? v.masked_phone : null,
    notice_current: v.notice_current === true,
    notice_text: text('notice_text'),
    notice_outdated_text: text('notice_outdated_text'),
    phone_not_verified_text: text('phone_not_verified_text'),
  };
}

// The state after a new offer (or none): no offer falls back to the card; a still offered operator stays,
// else the only one is chosen.
export function withOffer(s, offer) {
  if (!offer) return { ...s, options: null, method: 'kart', operator: null, accepted: false };
  const values = offer.operators.map((o) => o.value);
  let operator = null;
  if (s.operator != null && values.includes(s.operator)) operator = s.operator;
  else if (values.length === 1) operator = values[0];
  return { ...s, options: offer, operator };
}

let offerGeneration = 0;

export async function loadMobileOffer() {
  const generation = ++offerGeneration;
  if (!session.get().logged_in) {
    if (!mobile.get().signing) mobile.set((s) => withOffer(s, null));
    return;
  }
  let offer = null;
  try {
    offer = offerOf(await invokeCommand('mobil_zozo_secenekleri'));
  } catch {
    offer = null;
  }
  // A later login change asked again, or a signature runs: this answer is stale.
  if (generation !== offerGeneration || mobile.get().signing) return;
  mobile.set((s) => withOffer(s, offer));
}

let watching = false;

// The offer follows the login state from the first time the method chooser is shown.
export function watchMobileOffer() {
  if (watching) return;
  watching = true;
  let key = `${session.get().logged_in}|${session.get().email}`;
  session.subscribe((v) => {
    const next = `${v.logged_in}|${v.email}`;
    if (next === key) return;
    key = next;
    loadMobileOffer();
  });
  loadMobileOffer();
}

export function setMethod(method) {
  const s = mobile.get();
  if (s.signing || (method === 'mobil' && !s.options)) return;
  patch({ method: method === 'mobil' ? 'mobil' : 'kart' });
}

export function setOperator(value) {
  const s = mobile.get();
  if (s.signing || !s.options?.operators.some((o) => o.value === value)) return;
  patch({ operator: value });
}

export function setAccepted(accepted) {
  if (mobile.get().signing) return;
  patch({ accepted: !!accepted });
}

// The first reason why a mobile signature cannot start now, or none.
export function mobileGate({ loggedIn, options, doc, reopenRequired, lastOutputPath, outputOpening = false, operator, accepted, signingNow }) {
  if (!loggedIn) return MOBILE_TEXTS.loginRequired;
  if (!options) return MOBILE_TEXTS.unavailable;
  if (!doc.pdf) return MOBILE_TEXTS.noDocument;
  if (doc.pdf.signingBlocked) return doc.pdf.signingBlocked;
  if (reopenRequired) return outputOpening ? LOADING_TEXTS.output : MOBILE_TEXTS.reopen + (lastOutputPath ?? '');
  const target = targetField(doc);
  if (!target) return doc.fields.length === 0 ? MOBILE_TEXTS.drawField : MOBILE_TEXTS.pickField;
  if (target.state === 'signed') return MOBILE_TEXTS.fieldSigned;
  if (!options.phone_verified) return options.phone_not_verified_text;
  if (!options.notice_current) return options.notice_outdated_text;
  if (!operator) return MOBILE_TEXTS.chooseOperator;
  if (!accepted) return MOBILE_TEXTS.consent;
  if (signingNow) return MOBILE_TEXTS.running;
  return null;
}

export function currentMobileGate() {
  const m = mobile.get();
  const s = signing.get();
  return mobileGate({
    loggedIn: session.get().logged_in,
    options: m.options,
    doc: currentDoc(),
    reopenRequired: s.reopenRequired,
    lastOutputPath: s.lastOutputPath,
    outputOpening: outputOpening(),
    operator: m.operator,
    accepted: m.accepted,
    signingNow: m.signing || s.signing,
  });
}

// The step list of a run: "timestamp" only above "B-B"; done before the current step, active at it.
export function mobileStepStates(level, current) {
  const steps = MOBILE_STEPS.filter((x) => x !== 'timestamp' || level !== 'B-B');
  const at = current ? steps.indexOf(current) : -1;
  return steps.map((step, i) => ({ step, state: at >= 0 && i < at ? 'done' : i === at ? 'active' : 'pending' }));
}

// What one progress message changes; `now` in milliseconds.
export function progressPatch(m, now) {
  if (!m || typeof m !== 'object') return null;
  switch (m.type) {
    case 'step_started':
      return typeof m.step === 'string' ? { step: m.step } : null;
    case 'digest_ready':
      return { step: 'sending_request', awaiting: { fingerprint: String(m.fingerprint ?? ''), shortId: null, deadline: null } };
    case 'awaiting_phone': {
      const secs = Number(m.timeout_secs);
      return {
        step: 'awaiting_phone',
        awaiting: {
          fingerprint: String(m.fingerprint ?? ''),
          shortId: typeof m.short_id === 'string' && m.short_id !== '' ? m.short_id : null,
          deadline: Number.isFinite(secs) && secs >= 0 ? now + secs * 1000 : null,
        },
      };
    }
    case 'cancel_closed':
      return { cancelClosed: true };
    default:
      return null;
  }
}

// "m:ss" of the time left, rounded up, never below zero.
export function remainingText(deadline, now) {
  const secs = Math.max(0, Math.ceil((deadline - now) / 1000));
  return `${Math.floor(secs / 60)}:${String(secs % 60).padStart(2, '0')}`;
}

export function buildMobileRequest(doc, field, operator) {
  const page = doc.pdf.pages[field.page];
  const level = field.level ?? 'B-B';
  const req = {
    pdf_path: doc.pdf.path,
    field: { page: field.page, rect_fraction: { ...field.fraction }, page_geom: { ...page.geom } },
    appearance: policyForWire(doc.policy),
    level,
    operator,
    notice_accepted: true,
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

const RUN_CLEARED = { signing: false, cancelling: false, cancelClosed: false, step: null, awaiting: null, accepted: false };

// The outcome of a run as dialog texts; `null` for a signature.
export function outcomePatch(r) {
  switch (r?.status) {
    case 'signed':
      return null;
    case 'cancelled':
      return { info: MOBILE_TEXTS.cancelled };
    case 'cert_invalid':
    case 'timestamp_failed':
      return { error: typeof r.message_tr === 'string' && r.message_tr !== '' ? r.message_tr : MOBILE_TEXTS.failed };
    default:
      return { error: MOBILE_TEXTS.failed };
  }
}

export async function startMobileSigning() {
  if (currentMobileGate()) return false;
  const m = mobile.get();
  const docId = currentDocId();
  const doc = currentDoc();
  const field = targetField(doc);
  if (!field || !doc.pdf.pages[field.page] || !m.operator) return false;
  const request = buildMobileRequest(doc, field, m.operator);
  patch({ modalOpen: true, signing: true, cancelling: false, cancelClosed: false, step: null, awaiting: null, error: null, info: null });
  // A new request replaces what the panel said about the last run, as the card's PIN dialog does: the last
  // success line would otherwise stand under the new request as if it were its outcome.
  patchSigning({ notice: null });
  const progress = new ProgressChannel();
  progress.onmessage = (msg) => {
    if (!mobile.get().signing) return;
    const p = progressPatch(msg, Date.now());
    if (p) patch(p);
  };
  let r;
  try {
    r = await invokeCommand('sign_pdf_mobil', { request, progress });
  } catch (e) {
    patch({ ...RUN_CLEARED, error: typeof e === 'string' && e.trim() !== '' ? e : MOBILE_TEXTS.failed });
    return true;
  }
  const out = outcomePatch(r);
  if (out) {
    patch({ ...RUN_CLEARED, ...out });
    return true;
  }
  patch({ ...RUN_CLEARED, modalOpen: false, error: null, info: null });
  await onSigned(r, docId, field.id, doc.pdf.path);
  return true;
}

export function cancelMobileSigning() {
  const s = mobile.get();
  if (!s.signing || s.cancelling || s.cancelClosed) return;
  patch({ cancelling: true });
  invokeCommand('mobil_zozo_vazgec').catch(() => {});
}

export function closeMobileDialog() {
  if (mobile.get().signing) return;
  patch({ modalOpen: false, error: null, info: null });
}

// The dialog's one button, and Escape: "Vazgeç" while signing, "Kapat" otherwise.
export function mobileDialogButton() {
  if (mobile.get().signing) cancelMobileSigning();
  else closeMobileDialog();
}

export function resetMobile() {
  offerGeneration += 1;
  mobile.set(initialMobile());
}
