// The bulk wizard's page-wide state and its operations: picking and scanning documents, the core's list session
// (opened, touched, frozen, reset), templates and roles, and the signing run with its channel messages.
import { createStore } from '../stores/store.js';
import { invokeCommand, ProgressChannel } from '../bridge/ipc.js';
import { failureText } from '../bridge/failure.js';
import { readTsaSelection } from '../bridge/tsa.js';
import { EXPIRED, FROZEN, commonPrefix, defaultFolderName, outputPlacement, signTimeText } from './logic.js';
import { takePendingTemplate } from './pending.js';
import { bulkRun, setBulkStopper } from './running.js';
import { requestPreview } from '../signing/appearance.js';
import { selectedCert, token } from '../signing/token.js';

export const FREEZE_MS = 1800 * 1000;
export const RESET_MS = 480 * 60 * 1000;
export const TOUCH_EVERY_MS = 15 * 1000;
export const CHECK_EVERY_MS = 30 * 1000;
export const MAX_ROLE_SLOTS = 5;

export const CARD_GONE = 'Seçtiğiniz kart yerinde değil ya da değişmiş. Kart listesini yenileyip yeniden seçin. PIN gönderilmedi.';
export const SIGN_FAILED = 'Toplu imzalama tamamlanamadı. Lütfen tekrar deneyin.';
export const REASON_FAILED = 'Rol metni hazırlanamadı. Şablonu yeniden seçin.';

export const initialBulk = () => ({
  step: 1, scanning: false, scanError: null, scanNote: null, scanStopping: false,
  docs: [], selected: {}, addedAt: {},
  listCreatedAt: null, lastActivityAt: 0, listInactive: false, listId: null,
  overwrite: 'suffix', outputPlacement: 'nested_folder', mirrorFolderName: '', mirrorNameAutoSeeded: false,
  templates: [], templatesLoading: false, templatesError: null, templateId: null, roleName: null, pendingTemplateId: null,
  preview: null, previewing: false, previewError: null, shownReason: null, reasonStatus: 'idle', reasonError: null,
  pin: '', pinModalOpen: false, pinThumbprint: null, bulkStep: null, pinGate: null,
  needsFinalTryConfirm: false, needsPinGateConfirm: false, pinGateUnreadableAcked: false, finalTryAcked: false,
  needsCertRiskConfirm: false, certRiskKind: null, certRiskConsentFor: null,
  level: 'B-B', signing: false, progress: null, recentTookMs: [], results: [], ok: 0, failed: 0, skipped: 0, notSigned: 0,
  abortedReason: null, canceled: false, outputDirToken: null, reportToken: null, errorDirs: [], gateWarning: null,
  signError: null, signerCn: '', esys: '', signTime: '', runPaths: [],
});

export const bulk = createStore(initialBulk());

// ---- the list session -----------------------------------------------------------------------------------------

const session = { lastTouch: null, opening: null, scanNo: 0 };

// Bookkeeping after a change of the selection or of the document list.
export function withSelection(s, now = Date.now()) {
  const any = s.docs.some((d) => s.selected[d.path]);
  if (!any) return { ...s, listCreatedAt: null, listId: null, lastActivityAt: now };
  return { ...s, listCreatedAt: s.listCreatedAt ?? now, lastActivityAt: now };
}

const frozenNow = (s) => ({ ...s, listInactive: true, pin: '', pinModalOpen: false });

function openList(createdAt) {
  const p = invokeCommand('bulk_list_open')
    .then((id) => {
      const s = bulk.get();
      if (s.listCreatedAt === createdAt && s.listId == null) {
        bulk.set({ ...s, listId: typeof id === 'string' ? id : String(id) });
      } else invokeCommand('bulk_list_close', { listId: id }).catch(() => {});
    })
    .catch((e) => {
      if (e === FROZEN && bulk.get().listCreatedAt === createdAt) bulk.set(frozenNow(bulk.get()));
    })
    .finally(() => {
      if (session.opening === p) session.opening = null;
    });
  session.opening = p;
  return p;
}

// Runs on every change of the store with the previous and the new state.
export function listHook(prev, next) {
  if (prev.listId != null && next.listId !== prev.listId) invokeCommand('bulk_list_close', { listId: prev.listId }).catch(() => {});
  if (prev.listCreatedAt == null && next.listCreatedAt != null) {
    openList(next.listCreatedAt);
    return;
  }
  if (next.listId != null && !next.listInactive && next.lastActivityAt !== prev.lastActivityAt) {
    if (session.lastTouch == null || next.lastActivityAt - session.lastTouch >= TOUCH_EVERY_MS) {
      session.lastTouch = next.lastActivityAt;
      invokeCommand('bulk_list_touch', { listId: next.listId }).catch(() => {});
    }
  }
}

let previous = bulk.get();
bulk.subscribe((next) => {
  const prev = previous;
  previous = next;
  listHook(prev, next);
});

const set = (fn) => bulk.set((s) => fn(s));
export const resetBulk = () => {
  session.lastTouch = null;
  bulk.set(initialBulk());
};
// A reset inside the open wizard ("Yeni toplu iş", the 8-hour reset, an expired list): the wizard stays on screen,
// so its templates come back from the core at once; otherwise step 2 would claim there are none.
export function startOver() {
  resetBulk();
  return loadTemplates();
}
export const activity = () => set((s) => ({ ...s, lastActivityAt: Date.now() }));

// The periodic check: the 8-hour reset, then the 30-minute freeze.
export function sessionCheck(now = Date.now()) {
  const s = bulk.get();
  if (s.signing || s.listCreatedAt == null) return;
  if (now - s.listCreatedAt >= RESET_MS) {
    startOver();
    return;
  }
  if (!s.listInactive && now - s.lastActivityAt >= FREEZE_MS) bulk.set(frozenNow(s));
}

export async function reactivate(method, code) {
  const s = bulk.get();
  await invokeCommand('bulk_list_reactivate', { listId: s.listId ?? '', method, code });
  set((x) => ({ ...x, listInactive: false, lastActivityAt: Date.now() }));
  const after = bulk.get();
  if (after.listId == null && after.listCreatedAt != null && !session.opening) await openList(after.listCreatedAt);
}

// ---- documents ------------------------------------------------------------------------------------------------

export function toggleDoc(path, on) {
  set((s) => {
    const selected = { ...s.selected };
    const addedAt = { ...s.addedAt };
    if (on) {
      selected[path] = true;
      addedAt[path] = Date.now();
    } else {
      delete selected[path];
      delete addedAt[path];
    }
    return withSelection({ ...s, selected, addedAt });
  });
}

export const clearSelection = () => set((s) => withSelection({ ...s, selected: {}, addedAt: {} }));
export const removeDoc = (path) =>
  set((s) => {
    const selected = { ...s.selected };
    const addedAt = { ...s.addedAt };
    delete selected[path];
    delete addedAt[path];
    return withSelection({ ...s, docs: s.docs.filter((d) => d.path !== path), selected, addedAt });
  });

// A new scan answer: earlier selections stay only for documents still readable.
export function withScan(s, docs, now = Date.now()) {
  const selected = {};
  const addedAt = {};
  for (const d of docs) {
    if (s.selected[d.path] && d.readable) {
      selected[d.path] = true;
      addedAt[d.path] = s.addedAt[d.path] ?? now;
    }
  }
  let next = { ...s, docs, selected, addedAt, scanning: false, scanStopping: false };
  if (next.outputPlacement === 'mirrored_root' && (next.mirrorFolderName === '' || next.mirrorNameAutoSeeded))
    next = { ...next, mirrorFolderName: defaultFolderName(commonPrefix(docs)), mirrorNameAutoSeeded: true };
  return withSelection(next, now);
}

// What the user picked held no PDF at all: said with the picked place, not left as an empty list.
export function nothingFoundNote(paths, directory) {
  const where = paths.join(', ');
  return directory
    ? `Seçtiğiniz klasörde ve alt klasörlerinde PDF belgesi bulunamadı: ${where}`
    : `Seçtiğiniz dosyalar arasında PDF belgesi bulunamadı: ${where}`;
}

export async function scan(paths, { directory = false } = {}) {
  const no = ++session.scanNo;
  set((s) => ({ ...s, scanning: true, scanStopping: false, scanError: null, scanNote: null }));
  try {
    const rows = await invokeCommand('bulk_scan', { paths });
    if (no !== session.scanNo) return;
    const docs = Array.isArray(rows) ? rows : [];
    set((s) => ({ ...withScan(s, docs), scanNote: docs.length === 0 && paths.length > 0 ? nothingFoundNote(paths, directory) : null }));
  } catch (e) {
    if (no !== session.scanNo) return;
    set((s) => ({ ...s, scanning: false, scanStopping: false, scanError: failureText(e, 'Belgeler taranamadı.') }));
  }
}

export async function pickAndScan(directory) {
  let paths;
  try {
    paths = await invokeCommand('bulk_pick_paths', { directory });
  } catch (e) {
    set((s) => ({ ...s, scanError: failureText(e, 'Seçim yapılamadı.') }));
    return;
  }
  if (!Array.isArray(paths) || paths.length === 0) return;
  await scan(paths, { directory });
}

export function stopScan() {
  if (bulk.get().scanStopping) return;
  set((s) => ({ ...s, scanStopping: true }));
  invokeCommand('bulk_scan_cancel').catch(() => {});
}

export function setPlacement(kind) {
  set((s) => {
    let next = { ...s, outputPlacement: kind, lastActivityAt: Date.now() };
    if (kind === 'mirrored_root' && s.mirrorFolderName.trim() === '')
      next = { ...next, mirrorFolderName: defaultFolderName(commonPrefix(s.docs)), mirrorNameAutoSeeded: true };
    return next;
  });
}
export const setMirrorName = (name) => set((s) => ({ ...s, mirrorFolderName: name, mirrorNameAutoSeeded: false, lastActivityAt: Date.now() }));
export const setOverwrite = (policy) => set((s) => ({ ...s, overwrite: policy, lastActivityAt: Date.now() }));

export const selectedDocs = (s = bulk.get()) => s.docs.filter((d) => d.readable && s.selected[d.path]);

// ---- steps ----------------------------------------------------------------------------------------------------

export function goStep(step) {
  const s = bulk.get();
  if (s.listInactive) return false;
  if (step < s.step && s.signing) return false;
  bulk.set({ ...s, step, lastActivityAt: Date.now() });
  return true;
}

// ---- template and role ----------------------------------------------------------------------------------------

export const rolesOf = (template) => [...new Set((template?.slots ?? []).map((x) => x.role_name).filter((r) => typeof r === 'string' && r !== ''))];
export const currentTemplate = (s = bulk.get()) => s.templates.find((t) => t.id === s.templateId) ?? null;
export const roleSlotCount = (s = bulk.get()) => (currentTemplate(s)?.slots ?? []).filter((x) => x.role_name === s.roleName).length;

export async function loadTemplates() {
  const pending = takePendingTemplate() ?? bulk.get().pendingTemplateId;
  set((s) => ({ ...s, templatesLoading: true, templatesError: null, pendingTemplateId: null }));
  try {
    const list = await invokeCommand('template_list');
    const templates = Array.isArray(list) ? list : [];
    set((s) => {
      let next = { ...s, templates, templatesLoading: false };
      if (pending && templates.some((t) => t.id === pending) && pending !== s.templateId)
        next = { ...next, templateId: pending, roleName: null, preview: null, previewError: null, shownReason: null, reasonStatus: 'idle', reasonError: null };
      return next;
    });
    const s = bulk.get();
    if (s.templateId && s.roleName) await fetchReason();
  } catch (e) {
    set((s) => ({ ...s, templates: [], templatesLoading: false, templatesError: failureText(e, 'Şablonlar okunamadı. Tekrar deneyin.') }));
  }
}

export function chooseTemplate(id) {
  set((s) => ({ ...s, templateId: id || null, roleName: null, preview: null, previewError: null, shownReason: null, reasonStatus: 'idle', reasonError: null, lastActivityAt: Date.now() }));
}

export function chooseRole(role) {
  set((s) => ({ ...s, roleName: role, preview: null, previewError: null, shownReason: null, reasonStatus: 'idle', reasonError: null, lastActivityAt: Date.now() }));
  fetchReason();
  renderPreview();
}

export async function fetchReason() {
  const { templateId, roleName } = bulk.get();
  if (!templateId || !roleName) return;
  set((s) => ({ ...s, reasonStatus: 'loading', reasonError: null }));
  const same = () => bulk.get().templateId === templateId && bulk.get().roleName === roleName;
  try {
    const text = await invokeCommand('template_role_reason', { templateId, roleName });
    if (!same()) return;
    const shown = typeof text === 'string' && text !== '' ? text : null;
    set((s) => ({ ...s, shownReason: shown, reasonStatus: 'ready' }));
  } catch (e) {
    if (!same()) return;
    set((s) => ({ ...s, shownReason: null, reasonStatus: 'error', reasonError: failureText(e, REASON_FAILED) }));
  }
}

// The first slot of the role on its page, in points; missing sizes count as 0.3 × 0.08 of an A4 page.
export function previewRequest(template, role) {
  const slot = (template?.slots ?? []).find((x) => x.role_name === role);
  if (!slot) return null;
  const page = (template.pages ?? []).find((p) => p.page === slot.page) ?? template.pages?.[0];
  const pw = page?.w ?? 595;
  const ph = page?.h ?? 842;
  const r = slot.rect_fraction ?? {};
  const widthPt = Math.max(1, Math.round((r.w ?? 0.3) * pw));
  const heightPt = Math.max(1, Math.round((r.h ?? 0.08) * ph));
  const appearance = slot.appearance ?? {};
  const policy = { ...appearance };
  if (Array.isArray(appearance.text_lines)) policy.text_lines = appearance.text_lines.filter((l) => String(l?.key ?? '').toLowerCase() !== 'email');
  return { policy, widthPt, heightPt };
}

export async function renderPreview() {
  const s0 = bulk.get();
  const req = previewRequest(currentTemplate(s0), s0.roleName);
  if (!req) return;
  const { templateId, roleName } = s0;
  set((s) => ({ ...s, previewing: true, previewError: null }));
  const same = () => bulk.get().templateId === templateId && bulk.get().roleName === roleName;
  try {
    // Drawn as every other preview of a stamp is: for the chosen certificate, with the legal line only when that
    // certificate is entitled to it.
    const png = await requestPreview(req.policy, { widthPt: req.widthPt, heightPt: req.heightPt }, selectedCert(token.get()));
    if (!same()) return;
    set((s) => ({ ...s, previewing: false, preview: 'data:image/png;base64,' + png }));
  } catch (e) {
    if (!same()) return;
    set((s) => ({ ...s, previewing: false, previewError: failureText(e, 'Önizleme oluşturulamadı.') }));
  }
}

// ---- the signing run ------------------------------------------------------------------------------------------

// Why "İmzala" is disabled in step 3, or none.
export function signBlocker(s, { loggedIn, certs, selectedThumbprint }) {
  if (!loggedIn) return 'Toplu imzalamak için giriş yapın.';
  if (s.listInactive) return FROZEN;
  if (selectedDocs(s).length === 0) return 'İmzalanacak belge seçin.';
  if (!s.templateId || !s.roleName) return 'Şablon ve rol seçin.';
  if (roleSlotCount(s) > MAX_ROLE_SLOTS) return 'Bu rol için en fazla 5 alan imzalanabilir. Şablonu düzenleyin.';
  if (selectedThumbprint && certs.some((c) => c.thumbprint === selectedThumbprint)) {
    if (s.pinGate === 'locked_refuse') return 'Kartınız kilitli. Bu kartla imza atılamıyor.';
    if (s.reasonStatus === 'error') return s.reasonError || REASON_FAILED;
    if (s.reasonStatus === 'loading') return 'Rol metni hazırlanıyor.';
    if (s.signing) return 'İmzalama sürüyor.';
    return null;
  }
  return certs.length > 1 ? 'İmzalamak için listeden bir sertifika seçin.' : 'USB token takın ve sertifika seçin.';
}

export const canSign = (s) => s.pin !== '' && !s.signing && s.reasonStatus === 'ready' && s.pinGate !== 'locked_refuse';

export function openSignDialog(thumbprint) {
  set((s) => (s.pinModalOpen ? s : { ...s, pinModalOpen: true, pinThumbprint: thumbprint, abortedReason: null, bulkStep: null }));
}

export const closeSignDialog = () =>
  set((s) => ({ ...s, pinModalOpen: false, pin: '', needsPinGateConfirm: false, needsCertRiskConfirm: false, abortedReason: null }));

export const setPin = (pin) => set((s) => ({ ...s, pin: String(pin).replace(/\D/g, '') }));
export const setLevel = (level) => set((s) => ({ ...s, level, lastActivityAt: Date.now() }));

// Asked whenever the selected certificate changes; failures leave the gate as it was.
export async function askPinGate(thumbprint) {
  try {
    const gate = await invokeCommand('bulk_pin_status', { certThumbprint: thumbprint ?? null });
    if (typeof gate !== 'string') return;
    set((s) => ({ ...s, pinGate: gate, needsFinalTryConfirm: gate === 'hard_stop_final_try' }));
  } catch {
    // the gate stays unknown; the core asks again during the run
  }
}

export function acceptFinalTry() {
  set((s) => ({ ...s, needsFinalTryConfirm: false, finalTryAcked: true, pinModalOpen: true }));
}
export const refuseFinalTry = () => set((s) => ({ ...s, needsFinalTryConfirm: false }));

// A card switch in the dialog drops the PIN and every confirmation given for the previous card.
export function switchBulkCard(thumbprint) {
  const s = bulk.get();
  if (s.signing) return false;
  bulk.set({
    ...s, pinThumbprint: thumbprint, pin: '', abortedReason: null, bulkStep: null, pinGate: null,
    needsFinalTryConfirm: false, needsPinGateConfirm: false, pinGateUnreadableAcked: false, finalTryAcked: false,
    needsCertRiskConfirm: false, certRiskKind: null, certRiskConsentFor: null,
  });
  return true;
}

export const ackUnreadable = () => set((s) => ({ ...s, needsPinGateConfirm: false, pinGateUnreadableAcked: true }));

const RISK = { CERT_CONFIRM_REQUIRED_DISABLED: 'disabled', CERT_CONFIRM_REQUIRED_UNVERIFIABLE: 'unverifiable' };

// One channel message of the run.
export function onRunMessage(s, m) {
  switch (m?.type) {
    case 'started':
      return { ...s, progress: { index: 0, total: m.total, name: '' }, bulkStep: 'pin_check' };
    case 'pin_gate':
      return { ...s, pinGate: m.gate };
    case 'file_started':
      return { ...s, progress: { index: m.index, total: m.total, name: m.name }, bulkStep: s.pinModalOpen ? 'signing' : s.bulkStep };
    case 'file_succeeded':
      return {
        ...s, pinModalOpen: false, bulkStep: null, recentTookMs: [...s.recentTookMs, m.took_ms],
        results: [
          ...s.results,
          {
            // Named by the file the run wrote, the last segment of its output path; the source has its own column.
            index: m.index, name: String(m.output ?? '').split(/[\\/]/).pop(), status: 'ok', outputPath: m.output, tookMs: m.took_ms,
            fields: m.fields, timestampsUsed: m.timestamps, level: typeof m.level === 'string' ? m.level : null, signedAt: typeof m.signed_at === 'string' ? m.signed_at : null,
          },
        ],
      };
    case 'file_failed':
      return { ...s, pinModalOpen: false, bulkStep: null, results: [...s.results, { index: m.index, name: m.name, status: 'failed', code: m.code, reason: m.reason_tr, timestampsUsed: m.timestamps_used }] };
    case 'file_skipped':
      return { ...s, pinModalOpen: false, bulkStep: null, results: [...s.results, { index: m.index, name: m.name, status: 'skipped', reason: m.reason_tr }] };
    // A file the stop of the run left untouched: listed with the reason that stopped the run, as the report lists it.
    case 'file_not_signed':
      return { ...s, results: [...s.results, { index: m.index, name: m.name, status: 'not_signed', code: m.code, reason: m.reason_tr }] };
    case 'batch_aborted': {
      // Nothing was taken: the run was refused before its first file, and the dialog keeps the question.
      const nothingDone = m.done === 0 && s.results.length === 0;
      const risk = RISK[m.code] ?? null;
      return {
        ...s, signing: false, step: nothingDone ? s.step : 4, progress: null, bulkStep: null, pinModalOpen: nothingDone, abortedReason: m.reason_tr,
        needsCertRiskConfirm: risk != null, certRiskKind: risk, certRiskConsentFor: risk ? s.pinThumbprint : s.certRiskConsentFor,
        needsPinGateConfirm: nothingDone && m.code === 'PIN_LOCKOUT_PRECHECK_UNAVAILABLE',
        pinGateUnreadableAcked: risk ? s.pinGateUnreadableAcked : false,
      };
    }
    case 'finished':
      return { ...s, ok: m.ok, failed: m.failed, skipped: m.skipped };
    default:
      return s;
  }
}

// The run's result: STOPPED (aborted with nothing signed) keeps step 3 and the dialog.
export function onRunResult(s, r, sent) {
  const stopped = r.aborted_code != null && r.ok === 0 && s.results.length === 0;
  const confirmKept = typeof r.aborted_code === 'string' && r.aborted_code.startsWith('CERT_CONFIRM_REQUIRED');
  return {
    ...s, signing: false, step: stopped ? s.step : 4, progress: stopped ? s.progress : null, pinModalOpen: stopped ? s.pinModalOpen : false,
    ok: r.ok ?? 0, failed: r.failed ?? 0, skipped: r.skipped ?? 0, notSigned: r.not_signed ?? 0, outputDirToken: r.output_dir_token ?? null, reportToken: r.report_token ?? null,
    errorDirs: Array.isArray(r.error_dirs) ? r.error_dirs : [], gateWarning: r.gate_warning ?? null,
    pinGateUnreadableAcked: sent.confirm_pin_precheck_unavailable && confirmKept,
    finalTryAcked: sent.confirm_final_try && confirmKept,
    abortedReason: s.abortedReason ?? r.aborted_code ?? null,
  };
}

export function onRunFailure(s, e) {
  if (e === EXPIRED) return { ...initialBulk(), scanError: EXPIRED };
  if (e === FROZEN) return { ...s, signing: false, step: 3, bulkStep: null, progress: null, pinModalOpen: false, finalTryAcked: false, listInactive: true, pin: '' };
  return { ...s, signing: false, step: 4, progress: null, pinModalOpen: false, finalTryAcked: false, signError: failureText(e, SIGN_FAILED) };
}

export function buildArgs(s, cert, pin, confirms) {
  const tsa = readTsaSelection();
  const args = {
    list_id: s.listId ?? '',
    file_paths: selectedDocs(s).map((d) => d.path),
    template_id: s.templateId,
    role_name: s.roleName,
    shown_reason: s.reasonStatus === 'ready' ? s.shownReason : null,
    cert_thumbprint: cert.thumbprint,
    overwrite_policy: s.overwrite,
    output_placement: outputPlacement(s.outputPlacement, s.mirrorFolderName, commonPrefix(s.docs)),
    confirm_final_try: confirms.finalTry,
    confirm_pin_precheck_unavailable: confirms.unreadable,
    level: s.level,
    confirm_revocation_unavailable: confirms.revocation,
    pin,
  };
  if (tsa.kind === 'direct') args.timestamp_source = { kind: 'direct', url: tsa.url, use_stored_credential: tsa.useStoredCredential };
  return args;
}

// Starts the run; `consent` only from the certificate-risk question. `token` is the token store's state.
export async function startRun(tokenState, consent = false) {
  const s = bulk.get();
  if (s.signing) return;
  if (s.listInactive) {
    bulk.set({ ...s, pin: '', pinModalOpen: false });
    return;
  }
  const cert = tokenState.certs.find((c) => c.thumbprint === s.pinThumbprint);
  if (!cert || tokenState.selectedThumbprint !== s.pinThumbprint) {
    bulk.set({ ...s, abortedReason: CARD_GONE, pin: '', bulkStep: null, finalTryAcked: false });
    return;
  }
  if (s.pinGate === 'hard_stop_final_try' && !s.finalTryAcked) {
    bulk.set({ ...s, needsFinalTryConfirm: true, pinModalOpen: false, pin: '' });
    return;
  }
  if (s.pinGate === 'locked_refuse') return;
  if (selectedDocs(s).length === 0 || !s.templateId || !s.roleName || s.pin === '') return;
  const pin = s.pin;
  const confirms = {
    unreadable: s.pinGateUnreadableAcked,
    revocation: consent && s.certRiskConsentFor === cert.thumbprint,
    finalTry: s.finalTryAcked,
  };
  bulk.set({
    ...s, pin: '', pinGateUnreadableAcked: false, certRiskConsentFor: null, signing: true, step: 3, bulkStep: 'cert_check',
    results: [], recentTookMs: [], progress: null, ok: 0, failed: 0, skipped: 0, notSigned: 0, abortedReason: null, canceled: false,
    outputDirToken: null, reportToken: null, errorDirs: [], gateWarning: null, signError: null,
    needsFinalTryConfirm: false, needsPinGateConfirm: false, needsCertRiskConfirm: false,
    signerCn: cert.subject_cn ?? '', esys: cert.issuer_provider || cert.issuer_cn || '', signTime: signTimeText(), runPaths: selectedDocs(s).map((d) => d.path),
  });
  if (session.opening) await session.opening;
  const a = bulk.get();
  if (a.listId == null && a.listCreatedAt != null) await openList(a.listCreatedAt);
  if (bulk.get().listInactive) {
    set((x) => ({ ...x, signing: false, step: 3, bulkStep: null, progress: null }));
    return;
  }
  const args = buildArgs(bulk.get(), cert, pin, confirms);
  const channel = new ProgressChannel();
  channel.onmessage = (m) => set((x) => onRunMessage(x, m));
  try {
    const r = await invokeCommand('bulk_sign', { args, channel });
    set((x) => onRunResult(x, r ?? {}, args));
  } catch (e) {
    // The rejection is the core's text; the PIN is never part of it nor of what is kept here.
    set((x) => onRunFailure(x, e));
    if (e === EXPIRED) await loadTemplates();
  }
}

export function stopRun() {
  set((s) => ({ ...s, canceled: true }));
  invokeCommand('bulk_cancel').catch(() => {});
}

// The shell's quit question reads whether a run works and stops it as "Durdur" does.
setBulkStopper(stopRun);
bulk.subscribe((s) => {
  if (bulkRun.get().running !== s.signing) bulkRun.set({ running: s.signing });
});

// null when shown; otherwise the text to show, or { message, path } when the item is there but nothing on this
// desktop opens it (no file manager): the user then needs its path.
export async function reveal(token, kind) {
  try {
    await invokeCommand('bulk_reveal', { token });
    return null;
  } catch (e) {
    if (e && typeof e === 'object' && typeof e.path === 'string' && typeof e.message_tr === 'string') return { message: e.message_tr, path: e.path };
    return kind === 'report'
      ? 'Rapor açılamadı. Taşınmış, yeniden adlandırılmış ya da silinmiş olabilir. Dosya yöneticinizden kontrol edebilirsiniz.'
      : 'Klasör açılamadı. Taşınmış, yeniden adlandırılmış ya da silinmiş olabilir. Dosya yöneticinizden kontrol edebilirsiniz.';
  }
}

export const resultHeading = (s) => {
  if (s.signError) return 'Toplu imzalama tamamlanamadı';
  if (s.abortedReason) return 'Toplu imzalama durduruldu';
  if (s.canceled) return 'Toplu imzalama iptal edildi';
  return 'Toplu imzalama tamamlandı';
};
