// What a verification report reads as: verdict badges, titles, rows, checks, notes, relations, tree order and
// the folder counts. Pure functions over the core's report records; unknown codes fall to the last rule.
import { trDateTime } from '../shell/trTime.js';

export const PARTIAL = 'Kısmen doğrulandı';
export const UNCHECKED = 'iptal durumu denetlenmedi';
export const USER_ROOT = 'güven sonradan eklenen kökten';
export const USER_ROOT_CHIP = 'Sonradan eklenen kök';
export const CLAIMED = 'İmzada belirtilen sertifika sahibi';
export const DOC_TS = 'Belge Zaman Damgası';
export const UNKNOWN_NAME = 'Bilinmiyor';
export const NO_SIGNATURE = 'Bu belgede dijital imza bulunamadı.';
export const UNREADABLE = 'Belgedeki imza yapısı okunamadı; belge doğrulanamadı.';

const VERDICTS = {
  GECERLI: { label: 'Geçerli', tone: 'valid' },
  DOGRULANAMADI: { label: 'Doğrulanamadı', tone: 'indeterminate' },
  GECERSIZ: { label: 'Geçersiz', tone: 'invalid' },
};

export function verdictLabel(verdict) {
  return VERDICTS[verdict]?.label ?? null;
}

export function badge(verdict, assurance) {
  if (verdict === 'GECERLI') {
    if (assurance === 'USER_ANCHOR_REVOCATION_UNCHECKED') return partialBadge(PARTIAL, `${UNCHECKED}; ${USER_ROOT}`);
    if (assurance === 'USER_ANCHOR') return partialBadge('Geçerli', USER_ROOT);
    if (assurance !== 'FULL') return partialBadge(PARTIAL, UNCHECKED);
  }
  const v = VERDICTS[verdict];
  const label = v ? v.label : verdict ? String(verdict) : '';
  return { label, short: label, reason: null, tone: v ? v.tone : 'neutral', partial: false };
}

// The whole label names the verdict for assistive technology and in counts; the pill itself holds only the
// short verdict, its reasons sit beside it as text, so a narrow column wraps words, not the pill.
function partialBadge(short, reason) {
  return { label: `${short} (${reason})`, short, reason, tone: 'valid-unchecked', partial: true };
}

// A folder entry without signatures.
export function entryBadge(entry) {
  if (entry?.verdict === 'YOK') return { label: 'Zozo yok', short: 'Zozo yok', reason: null, tone: 'empty', partial: false };
  return badge(entry?.verdict, entry?.assurance);
}

const LEVELS = {
  'B-B': 'Temel (B-B)',
  'B-T': 'Zaman damgalı (B-T)',
  'B-LT': 'Uzun dönem (B-LT)',
  'B-LTA': 'Arşiv (B-LTA)',
  'XAdES-X-L': 'Uzun dönem, eski biçim (XAdES-X-L)',
  'XAdES-A': 'Arşiv, eski biçim (XAdES-A)',
};
export const levelText = (level) => LEVELS[level] ?? null;

const CLASSES = {
  SES: 'Elektronik imza (nitelikli olduğu belirlenemedi)',
  QUALIFIED_CANDIDATE: 'Nitelikli/Güvenli Zozo adayı (doğrulanması gerekir)',
};

export const restsOnUserRoot = (s) =>
  s?.assurance === 'USER_ANCHOR' ||
  s?.assurance === 'USER_ANCHOR_REVOCATION_UNCHECKED' ||
  s?.anchor?.source === 'USER_ADDED' ||
  s?.timestamp?.anchor?.source === 'USER_ADDED';

export function classText(s) {
  if (s?.verdict === 'GECERSIZ' || restsOnUserRoot(s)) return null;
  return CLASSES[s?.class] ?? null;
}

export const isTimestamp = (s) => s?.kind === 'DocTimeStamp';
const isCounter = (s) => s?.relation === 'COUNTER';

export function signatureTitle(s) {
  if (isTimestamp(s)) return s.signer_cn || 'Zaman Damgası Makamı';
  if (!s?.signer_cn) return UNKNOWN_NAME;
  return s.verdict === 'GECERLI' ? s.signer_cn : `${CLAIMED}: ${s.signer_cn}`;
}

export const signerLabel = (s) => (s?.verdict === 'GECERLI' ? 'İmzalayan' : CLAIMED);

// "YYYYMMDDhhmmss…" read as UTC and shown on Turkey's clock with its zone; anything else unchanged.
export function timestampTime(genTime) {
  const text = genTime == null ? '' : String(genTime);
  const m = /^(\d{4})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})/.exec(text);
  if (!m) return text;
  const ms = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
  return Number.isFinite(ms) ? trDateTime(ms) : text;
}

export const unixTime = (seconds) => trDateTime(Number(seconds) * 1000);

export function trustCheck(s) {
  let text;
  if (s?.trusted) text = 'Güvenilen kök doğrulandı';
  else if (s?.sub_indication === 'NO_CERTIFICATE_CHAIN_FOUND') text = 'Güvenilen köke ulaşılamadı (test/harici sertifika olabilir)';
  else if (s?.sub_indication === 'NO_SIGNING_CERTIFICATE_FOUND') text = 'İmzalayan sertifikası imzaya bağlı değil';
  else if (s?.sub_indication === 'SIG_CONSTRAINTS_FAILURE')
    text = 'Zozo, gerekli imzalı özellikleri (imza zamanı, imzalayan sertifikası) taşımıyor';
  else text = 'Sertifika zinciri doğrulanamadı';
  return { text, tone: s?.trusted ? 'ok' : 'neutral', passed: !!s?.trusted };
}

export const isUndecodable = (s) =>
  s?.integrity_evaluated === false && (s.sub_indication === 'CRYPTO_CONSTRAINTS_FAILURE_NO_POE' || s.sub_indication === 'FORMAT_FAILURE');

function integrityTone(s) {
  const sub = s?.sub_indication;
  if (!s?.integrity_evaluated || sub === 'UDF_DIGEST_SCOPE_UNCERTAIN') return 'neutral';
  if (sub === 'HASH_FAILURE' || sub === 'SIG_CRYPTO_FAILURE' || s.modified_after_signing || s.post_sign_revision === 'UNMANAGED_CHANGE')
    return 'warn';
  return 'ok';
}

function integrityText(s) {
  const sub = s?.sub_indication;
  if (isUndecodable(s)) {
    if (isCounter(s)) return 'Seri imzanın bütünlüğü denetlenemedi';
    if (isTimestamp(s)) return 'Bu zaman damgası bu araçla doğrulanamadı; belgenin bütünlüğü denetlenemedi';
    if (sub === 'FORMAT_FAILURE') return 'Dijital imzanın yapısı bu araçla çözümlenemedi; bütünlüğü denetlenemedi';
    return 'Bu dijital imza türü desteklenmiyor; bütünlüğü denetlenemedi';
  }
  if (!s?.integrity_evaluated) return 'Zozo bütünlüğü bu sürümde denetlenmedi (kriptografik doğrulama yapılmadı)';
  if (sub === 'SIG_CRYPTO_FAILURE') {
    if (isTimestamp(s)) return 'Zaman damgası kriptografik olarak bozuk; belgenin bütünlüğü kanıtlanamıyor';
    if (isCounter(s)) return 'Zozo değeri doğrulanamadı; imzaladığı imzanın değişmediği kanıtlanamıyor';
    return 'Zozo değeri doğrulanamadı; belgenin değişmediği kanıtlanamıyor';
  }
  if (isCounter(s)) {
    if (sub === 'HASH_FAILURE') return 'İmzaladığı imzanın değeriyle eşleşmiyor';
    if (sub === 'FORMAT_FAILURE' || sub === 'CRYPTO_CONSTRAINTS_FAILURE_NO_POE') return 'Seri imzanın bütünlüğü denetlenemedi';
    return 'İmzaladığı imzanın değeri değiştirilmemiş';
  }
  if (sub === 'UDF_DIGEST_SCOPE_UNCERTAIN') return 'İmzanın kapsadığı içerik bu araçla eşleştirilemedi';
  if (sub === 'HASH_FAILURE') return 'Belge imzalandıktan sonra değiştirilmiş (bütünlük bozuk)';
  if (s.modified_after_signing) return 'İmzadan sonra belgeye içerik eklenmiş (imza dışı değişiklik)';
  // The core reports LTV_REVISION only after comparing the later revisions object by object with the signed one:
  // they hold validation data and nothing else, so the signed content is as it was.
  if (s.post_sign_revision === 'LTV_REVISION') return 'Belge imzalandığı andaki halinde, değiştirilmemiş; sonradan yalnızca uzun dönem doğrulama verisi eklenmiş';
  return 'Belge imzalandığı andaki halinde, değiştirilmemiş';
}

export function integrityCheck(s) {
  const tone = integrityTone(s);
  return { text: integrityText(s), tone, passed: tone === 'ok' };
}

function revocationStatusText(s) {
  const status = s?.revocation_status;
  if (status === 'GOOD')
    return s.revocation_source === 'ONLINE' ? 'Geçerli (çevrim içi sorgulandı)' : 'Geçerli (gömülü iptal verisiyle doğrulandı)';
  if (status === 'REVOKED') return 'İptal edilmiş (imzanın iptalden önce var olduğu kanıtlanamadı)';
  if (status === 'REVOKED_AFTER_POE')
    return s.verdict === 'GECERLI' ? 'İmzadan sonra iptal edildi (imza anında geçerliydi)' : 'İmzadan sonra iptal edildi';
  if (status === 'UNKNOWN') return 'Denetlenemedi (materyal doğrulanamadı)';
  if (status === 'ON_HOLD') return 'Askıya alınmış (durum kesin değil)';
  return null;
}

export function revocationValue(s) {
  let text;
  if (s?.revocation_time_conflict) text = 'İptal edilmiş (imzanın iptalden önce mi sonra mı oluşturulduğu belirlenemedi)';
  else if (s?.sub_indication === 'REVOKED' && s.revocation_status === 'REVOKED')
    text = 'İptal edilmiş (içerik zaman damgasına göre imza iptalden sonra oluşturulmuş)';
  else text = revocationStatusText(s);
  if (!text) return null;
  if (s.revocation_source === 'ONLINE' && s.revocation_checked_at != null) {
    text = `${text}. Sorgu zamanı: ${unixTime(s.revocation_checked_at)}`;
    if (s.revocation_response_at != null) text += `; yanıt tarihi: ${unixTime(s.revocation_response_at)}`;
  }
  return text;
}

export function caRevocationText(s) {
  const ca = s?.ca_revocation;
  let text = null;
  if (ca?.status === 'REVOKED' || ca?.status === 'REVOKED_AFTER_POE') text = 'İptal edilmiş (imzanın bu iptalden önce var olduğu kanıtlanamadı)';
  else if (ca?.status === 'ON_HOLD') text = 'Askıya alınmış (durum kesin değil)';
  else if (ca?.status === 'UNKNOWN') text = 'Belgedeki iptal verisine dayanılamadı (durum kesin değil)';
  if (!text) return null;
  return ca.subject_cn ? `${ca.subject_cn}: ${text}` : text;
}

export function revocationRows(s) {
  const rows = [];
  const own = revocationValue(s);
  const ca = caRevocationText(s);
  if (own) rows.push({ label: ca ? 'İmzacı sertifikası iptal durumu' : 'İptal durumu', value: own });
  if (ca) rows.push({ label: 'Ara sertifika iptal durumu', value: ca });
  return rows;
}

export function noPoeCaveat(s) {
  if (s?.sub_indication !== 'REVOKED_NO_POE' || s.kind !== 'Approval') return null;
  return s.revocation_time_conflict
    ? 'Bu sonuç imzanın geçerli olduğunu göstermez. İmzanın ne zaman oluşturulduğunu açıklığa kavuşturmak için imzalayan kişiye veya belgeyi gönderen kişiye başvurabilirsiniz.'
    : 'Bu sonuç imzanın geçerli olduğunu göstermez. İmzanın sertifika iptalinden önce atıldığını gösteren başka bir kanıt için imzalayan kişiye veya belgeyi gönderen kişiye başvurabilirsiniz.';
}

const DECIDED_STATUSES = new Set(['GOOD', 'REVOKED', 'REVOKED_AFTER_POE', 'ON_HOLD']);
export function offlineCaveat(s) {
  if (s?.revocation_unchecked_reason != null || isTimestamp(s)) return null;
  if (DECIDED_STATUSES.has(s?.revocation_status ?? 'NOT_CHECKED')) return null;
  return 'İptal durumu (OCSP/CRL) çevrimdışı doğrulamada denetlenmedi.';
}

export const noteEmphasised = (s) => s?.verdict === 'GECERLI' && s?.revocation_status === 'REVOKED_AFTER_POE';

export function detectionNote(s, where = 'card') {
  if (s?.integrity_evaluated || isUndecodable(s)) return null;
  return where === 'card'
    ? 'Bu imzanın kriptografisi bu sürümde doğrulanmadı; imzalayan bilgisi yalnızca sertifikadan okundu, imzanın gerçekten geçerli olduğu doğrulanmadı.'
    : 'Bu imzanın kriptografisi bu sürümde doğrulanmadı; imzalayan bilgisi yalnızca sertifikadan okundu.';
}

export function timestampRow(s) {
  const ts = s?.timestamp;
  if (!ts) return null;
  const time = timestampTime(ts.gen_time);
  return { label: 'Zaman damgası', value: `${time} (${ts.imprint_binds_signature ? 'imzaya bağlı' : 'imzaya bağlanmadı'})` };
}

// The card's rows; `panel` gives the side panel's variant (serial defaults to "Bilinmiyor", in monospace).
export function signatureRows(s, { panel = false } = {}) {
  const rows = [];
  if (isTimestamp(s)) {
    rows.push({ label: 'Zaman Damgası Makamı', value: signatureTitle(s) });
    rows.push({ label: 'ESHS / Veren', value: s.issuer_cn || UNKNOWN_NAME });
  } else {
    rows.push({ label: signerLabel(s), value: s?.signer_cn || UNKNOWN_NAME });
    rows.push({ label: 'ESHS / Veren', value: s?.issuer_cn || UNKNOWN_NAME });
    rows.push({ label: 'Sertifika seri no', value: s?.serial_masked || (panel ? UNKNOWN_NAME : '-'), mono: panel });
    const cls = classText(s);
    if (cls) rows.push({ label: 'Zozo türü', value: cls });
    const lvl = s?.integrity_evaluated ? levelText(s.level) : null;
    if (lvl) rows.push({ label: 'Zozo seviyesi', value: lvl });
  }
  const ts = timestampRow(s);
  if (ts) rows.push(ts);
  rows.push(...revocationRows(s));
  return rows;
}

// Index of the parent, or null when the parent index is missing, out of range or the signature itself.
export function parentOf(signatures, i) {
  const p = signatures[i]?.parent_index;
  return Number.isInteger(p) && p >= 0 && p < signatures.length && p !== i ? p : null;
}

export function relationText(signatures, i) {
  const s = signatures[i];
  const p = parentOf(signatures, i);
  if (p == null) return null;
  const parent = signatures[p];
  const name = `${isTimestamp(parent) ? DOC_TS : signatureTitle(parent)} (Zozo ${p + 1})`;
  if (s.relation === 'COUNTER') return `Seri imza (karşı imza); imzaladığı imza: ${name}`;
  if (s.relation === 'SERIAL_REVISION') {
    const intact = s.integrity_evaluated && !['HASH_FAILURE', 'SIG_CRYPTO_FAILURE', 'FORMAT_FAILURE'].includes(s.sub_indication);
    return intact ? `Önceki imzayı içeren belge hâlini kapsar; önceki imza: ${name}` : `Sonraki revizyon; önceki imza: ${name}`;
  }
  return null;
}

// Cards in tree order: [{ index, depth }].
export function treeOrder(signatures) {
  const list = Array.isArray(signatures) ? signatures : [];
  const children = list.map(() => []);
  const roots = [];
  list.forEach((s, i) => {
    const p = isCounter(s) ? parentOf(list, i) : null;
    if (p == null) roots.push(i);
    else children[p].push(i);
  });
  const seen = new Set();
  const out = [];
  const visit = (i, depth) => {
    if (seen.has(i)) return;
    seen.add(i);
    out.push({ index: i, depth });
    for (const c of children[i]) visit(c, depth + 1);
  };
  for (const r of roots) visit(r, 0);
  for (let i = 0; i < list.length; i++) visit(i, 0);
  return out;
}

export const indentPx = (depth) => Math.min(depth, 3) * 20;

// "Genel sonuç": the report's own overall, else the worst verdict among the signatures.
export function overallVerdict(report) {
  if (report?.overall) return report.overall;
  const sigs = Array.isArray(report?.signatures) ? report.signatures : [];
  if (sigs.length === 0) return null;
  for (const v of ['GECERSIZ', 'DOGRULANAMADI', 'GECERLI']) if (sigs.some((s) => s.verdict === v)) return v;
  return null;
}

// The badge of a whole report ("Genel sonuç", the panel's "İmzalar: …"): the overall verdict under the report's
// own assurance, so a valid result whose revocation went unchecked reads as partial there too, as on its cards.
export function reportBadge(report) {
  const overall = overallVerdict(report);
  return overall ? badge(overall, report?.assurance) : null;
}

export function cardName(s, index) {
  return `${isTimestamp(s) ? DOC_TS : 'Zozo'} ${index + 1}: ${badge(s.verdict, s.assurance).label}`;
}

// Everything one signature shows in the side panel and the detail dialog.
export function panelNode(signatures, i) {
  const s = signatures[i];
  const b = badge(s.verdict, s.assurance);
  const notes = [detectionNote(s, 'panel'), s.note || null, noPoeCaveat(s), ...(s.warnings ?? []).map((w) => w?.message_tr).filter(Boolean), offlineCaveat(s)].filter(
    Boolean,
  );
  return {
    index: i,
    kind: isTimestamp(s) ? 'timestamp' : 'signature',
    title: signatureTitle(s),
    chip: isTimestamp(s) ? DOC_TS : classText(s) ?? (restsOnUserRoot(s) ? USER_ROOT_CHIP : null),
    time: s.timestamp ? timestampTime(s.timestamp.gen_time) : null,
    verdictLabel: b.label,
    badge: b,
    tone: b.tone,
    rows: signatureRows(s, { panel: true }),
    checks: [trustCheck(s), integrityCheck(s)],
    notes,
    relation: relationText(signatures, i),
  };
}

const UNCHECKED_REASONS = new Set([
  'OFFLINE', 'NO_RESPONSE', 'UNVERIFIED_RESPONSE', 'RESPONSE_NOT_COVERING', 'RESPONSE_STALE', 'CERT_UNKNOWN', 'RESPONSE_UNUSABLE', 'CERT_EXPIRED',
]);

export function panelFooter(signatures) {
  const first = 'İmzalar bu bilgisayarda incelendi; belge hiçbir yere gönderilmedi. ';
  let lead;
  if (signatures.some((s) => s.revocation_source === 'ONLINE'))
    lead = first + 'İptal durumu, sertifikaları düzenleyen kurumların sunucularından sorgulandı. ';
  else if (signatures.some((s) => UNCHECKED_REASONS.has(s.revocation_unchecked_reason)))
    lead = first + 'İptal durumu çevrim içi sorgulanmak istendi; kesin yanıt alınamadı. ';
  else lead = 'İmzalar bu bilgisayarda çevrimdışı incelendi; belge hiçbir yere gönderilmedi. ';
  return lead + 'Sonuçlar belgenin kendi içeriğine dayanır; bir uyuşmazlıkta ispat değeri ilgili hukuki çerçeveye göre değerlendirilir.';
}

export function panelSummary(signatures) {
  const a = signatures.filter((s) => !isTimestamp(s)).length;
  const b = signatures.length - a;
  return [a ? `${a} imza` : null, b ? `${b} belge zaman damgası` : null].filter(Boolean).join(' · ');
}

// The status line of a folder (or e-Defter package) result.
export function folderCounts(entries, edefter = false) {
  const list = Array.isArray(entries) ? entries : [];
  const partial = list.filter((e) => entryBadge(e).partial);
  const U = partial.filter((e) => e.assurance === 'USER_ANCHOR').length;
  const Q = partial.length - U;
  const V = list.filter((e) => e.verdict === 'GECERLI').length - Q;
  const X = list.filter((e) => e.verdict === 'GECERSIZ').length;
  const D = list.filter((e) => e.verdict === 'DOGRULANAMADI').length;
  const N = list.filter((e) => e.verdict === 'YOK').length;
  let line = `${list.length} ${edefter ? 'parça' : 'dosya'} tarandı · ${V} geçerli`;
  if (U > 0) line += ` (${U} ${USER_ROOT})`;
  line += ' · ';
  if (Q > 0) line += `${Q} kısmen doğrulandı (${UNCHECKED}) · `;
  return line + `${D} doğrulanamadı · ${X} geçersiz · ${N} imzasız`;
}

export const signaturesOf = (report) => (Array.isArray(report?.signatures) ? report.signatures : []);
export const fileNameOf = (path) => (path == null ? null : String(path).split(/[\\/]/).pop());
