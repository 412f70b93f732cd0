// Pure rules of the bulk wizard: the document tree, folder names, sizes, step checks, the remaining-time
// estimate, the signing time and the page's CSV report. No command is called here.
import { trRfc3339 } from '../shell/trTime.js';

export const FROZEN = 'Liste donduruldu. Devam etmek için kimliğinizi doğrulayın.';
export const EXPIRED = 'Toplu imzalama listesi 8 saati doldurduğu için sıfırlandı. Belgeleri yeniden seçin.';

const segments = (path) => String(path ?? '').split(/[\\/]/).filter((s) => s !== '');
const parentSegments = (path) => segments(path).slice(0, -1);

// The longest run of leading folder segments shared by every document.
export function commonPrefix(docs) {
  if (docs.length === 0) return [];
  let prefix = parentSegments(docs[0].path);
  for (const d of docs.slice(1)) {
    const p = parentSegments(d.path);
    let n = 0;
    while (n < prefix.length && n < p.length && prefix[n] === p[n]) n++;
    prefix = prefix.slice(0, n);
  }
  return prefix;
}

// Rows of the document list: a folder row per relative parent folder (sorted by locale), then its documents;
// documents directly in the common prefix stand at depth 0. `collapsed` holds relative paths.
export function documentTree(docs, collapsed = new Set()) {
  const prefix = commonPrefix(docs);
  const groups = new Map();
  for (const d of docs) {
    const rel = parentSegments(d.path).slice(prefix.length);
    const key = rel.join('/');
    if (!groups.has(key)) groups.set(key, { rel, docs: [] });
    groups.get(key).docs.push(d);
  }
  const rows = [];
  for (const key of [...groups.keys()].sort((a, b) => a.localeCompare(b))) {
    const g = groups.get(key);
    if (key === '') {
      for (const d of g.docs) rows.push({ kind: 'doc', doc: d, depth: 0 });
      continue;
    }
    const isCollapsed = collapsed.has(key);
    rows.push({ kind: 'folder', key, label: g.rel[g.rel.length - 1], depth: g.rel.length - 1, count: g.docs.length, collapsed: isCollapsed });
    if (!isCollapsed) for (const d of g.docs) rows.push({ kind: 'doc', doc: d, depth: g.rel.length });
  }
  return rows;
}

const pad = (n, w = 2) => String(n).padStart(w, '0');
const localStamp = (d) => `${d.getFullYear()}${pad(d.getMonth() + 1)}${pad(d.getDate())}_${pad(d.getHours())}${pad(d.getMinutes())}`;

// "imzali_YYYYMMDD_HHMM" in local time, after the prefix's last folder and "_" when there is one.
export function defaultFolderName(prefix, now = new Date()) {
  const base = `imzali_${localStamp(now)}`;
  return prefix.length > 0 ? `${prefix[prefix.length - 1]}_${base}` : base;
}

export function outputPlacement(kind, folderName, prefix, now = new Date()) {
  if (kind !== 'mirrored_root') return { kind };
  const name = String(folderName ?? '').trim();
  return { kind, folder_name: name || defaultFolderName(prefix, now) };
}

const MIB = 1024 * 1024;
export function sizeText(bytes) {
  const b = Number(bytes) || 0;
  if (b <= 0) return '0 KB';
  if (b >= MIB) return `${(b / MIB).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(b / 1024))} KB`;
}

// Why "İleri" is disabled on a step, or none.
export function stepBlocker({ frozen = false, step, scanning = false, docs = [], selected = new Set(), templateId = null, roleName = null }) {
  if (frozen) return FROZEN;
  if (step === 1) {
    if (scanning) return 'Belgeler taranıyor, lütfen bekleyin.';
    if (!docs.some((d) => d.readable && selected.has(d.path))) return 'En az bir belge seçin.';
  }
  if (step === 2) {
    if (!templateId) return 'Bir şablon seçin.';
    if (!roleName) return 'İmzalayacağınız rolü seçin.';
  }
  return null;
}

// The average of the last five durations times the files left; none without durations or files left.
export function remainingMs(durations, total, done) {
  const left = total - done;
  if (!Array.isArray(durations) || durations.length === 0 || left <= 0) return null;
  const last = durations.slice(-5);
  return (last.reduce((a, b) => a + b, 0) / last.length) * left;
}

export function etaText(ms) {
  if (ms == null) return 'hesaplanıyor';
  const s = Math.max(1, Math.round(ms / 1000));
  const m = Math.floor(s / 60);
  return m > 0 ? `~${m} dk ${s % 60} sn` : `~${s} sn`;
}

// The signing time shown and reported: Turkey's clock (UTC + 3 hours), whatever the machine's zone.
export const signTimeText = (now = new Date()) => trRfc3339(now.getTime());

export const CSV_HEADER =
  'sira;dosya_adi;kaynak_yolu;durum;rol;imzaci;esys;cikti_yolu;zozo_zamani;seviye;sure_ms;hata_kodu;hata_aciklamasi;alan_sayisi;zaman_damgasi_sayisi';
const STATUS_WORDS = { ok: 'BAŞARILI', failed: 'BAŞARISIZ', skipped: 'ATLANDI', not_signed: 'İMZALANMADI' };

// One cell: no e-mail-like words, single blanks, no formula start, quoted when it holds ";", '"', CR or LF.
export function csvCell(value) {
  let t = String(value ?? '')
    .replace(/[^\s]*@[^\s]*/g, '')
    .replace(/ {2,}/g, ' ')
    .replace(/^ +| +$/g, '');
  if (/^[=+\-@\t\r]/.test(t)) t = "'" + t;
  if (/[;"\r\n]/.test(t)) t = '"' + t.replace(/"/g, '""') + '"';
  return t;
}

// A result row's line; `run` holds the run's role, signer, authority, signing time, level and file paths.
export function csvLine(row, run) {
  const ok = row.status === 'ok';
  const cells = [
    row.index + 1,
    row.name,
    run.filePaths?.[row.index] ?? '',
    STATUS_WORDS[row.status] ?? '',
    run.roleName,
    run.signerCn,
    run.esys,
    row.outputPath ?? '',
    ok ? row.signedAt || run.signTime : '',
    (ok && row.level) || run.level,
    row.tookMs ?? '',
    row.code ?? '',
    row.reason ?? '',
    ok ? Math.max(1, row.fields ?? run.roleSlotCount ?? 1) : '',
    row.status === 'skipped' || row.status === 'not_signed' ? '' : row.timestampsUsed ?? 0,
  ];
  return cells.map(csvCell).join(';');
}

export const csvText = (rows, run) => '\ufeff' + [CSV_HEADER, ...rows.map((r) => csvLine(r, run))].join('\r\n');
// Named on Turkey's clock, as the core names its own report and the signing times in it.
export function reportFileName(now = new Date()) {
  const t = signTimeText(now);
  return `toplu-imza-raporu-${t.slice(0, 4)}${t.slice(5, 7)}${t.slice(8, 10)}-${t.slice(11, 13)}${t.slice(14, 16)}.csv`;
}

// The files a run saved below the level it was asked for, with the level each reached.
export function belowLevelRows(rows, asked) {
  const rank = (l) => ['B-B', 'B-T', 'B-LT', 'B-LTA'].indexOf(l);
  return rows.filter((r) => r.status === 'ok' && typeof r.level === 'string' && rank(r.level) >= 0 && rank(r.level) < rank(asked));
}
