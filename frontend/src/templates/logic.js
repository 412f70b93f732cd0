// Pure rules of the template editor and the persons view: friendly failure texts, duplicate-name keys,
// the role-name check and its warnings, new slots and persons, and the template record sent to the core.
import { GENERIC_FAILURE } from '../bridge/failure.js';
import { LINE_NAMES } from '../signing/appearance.js';

const FRIENDLY = [
  [/no such file|not found \(os error|\bos error 2(?!\d)/i, 'Kayıt bulunamadı. Liste yenilendikten sonra tekrar deneyin.'],
  [/permission denied|access is denied|\bos error 13(?!\d)/i, 'Dosyaya erişim izni yok. Uygulama veri klasörünün izinlerini kontrol edin.'],
  [/no space left|disk full|\bos error 28(?!\d)/i, 'Diskte yer kalmadı. Yer açtıktan sonra tekrar deneyin.'],
  [/read-only file system|\bos error 30(?!\d)/i, 'Uygulama veri klasörü yazmaya kapalı. Disk ayarlarını kontrol edin.'],
  [/invalid utf-8|expected .* at line|EOF while parsing|invalid type:/i, 'Kayıt dosyası okunamadı. Dosya bozulmuş olabilir.'],
];

const asText = (v) => {
  if (v == null) return '';
  if (typeof v === 'string') return v;
  if (v instanceof Error) return v.message;
  if (typeof v === 'object' && typeof v.message_tr === 'string') return v.message_tr;
  return String(v);
};

// The text shown for a failure of a template or person command.
export function friendlyError(value) {
  const text = asText(value);
  if (text.trim() === '') return GENERIC_FAILURE;
  for (const [pattern, shown] of FRIENDLY) if (pattern.test(text)) return shown;
  return text;
}

const KEY_FOLD = { ç: 'c', Ç: 'c', ğ: 'g', Ğ: 'g', ı: 'i', İ: 'i', I: 'i', ö: 'o', Ö: 'o', ş: 's', Ş: 's', ü: 'u', Ü: 'u' };

// Two templates whose names give the same key are duplicates.
export function nameKey(name) {
  return String(name ?? '')
    .replace(/[çÇğĞıİIöÖşŞüÜ]/g, (c) => KEY_FOLD[c])
    .toLowerCase()
    .trim()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
}

// The other template with the same name key, or none.
export function duplicateOf(templates, name, ownId) {
  const key = nameKey(name);
  return templates.find((t) => t.id !== ownId && nameKey(t.name) === key) ?? null;
}

export const duplicateText = (other) => `"${other.name}" adında bir şablon zaten var. Farklı bir ad girin.`;

export const ROLE_BAD_CHAR =
  'Rol adında desteklenmeyen karakter var. Yalnız Türkçe ve İngilizce harfler, rakamlar ve temel noktalama işaretleri kullanılabilir.';
export const ROLE_TOO_LONG = 'Rol adı en fazla 255 karakter olabilir.';
export const ROLE_ID_WARNING = 'Bu rol adı kimlik numarası gibi görünüyor. İmzalı belgeyi açan herkes bu metni görür.';
export const ROLE_TITLE_WARNING =
  'Bu rol adı bir unvan veya yetki bildiriyor. Rol adı bu unvanı ya da yetkiyi kanıtlamaz ve belgeye resmî onay niteliği kazandırmaz. Yalnız gerçekten taşıdığınız sıfatı yazın.';
export const ROLE_MAX = 255;

const ROLE_CHARS = /^[A-Za-zÇçĞğİıÖöŞşÜüÂâÎîÛû0-9.,;:!?'"()\-/&%+#_ ]*$/u;
const TITLE_WORDS = ['noter', 'onay', 'tasdik', 'resmi', 'mühür', 'apostil', 'yeminli', 'kefil', 'teminat', 'avukat', 'vekil', 'temsilci', 'tanık', 'hakim', 'savcı', 'bilirkişi', 'makam'];
const TITLE_FOLD = { İ: 'i', I: 'i', ı: 'i', Â: 'a', â: 'a', Î: 'i', î: 'i', Û: 'u', û: 'u' };
const titleFold = (s) => s.replace(/[İIıÂâÎîÛû]/g, (c) => TITLE_FOLD[c]).toLowerCase();
const FOLDED_TITLES = TITLE_WORDS.map(titleFold);

// Blanks between words count once, blanks at either end not at all.
export const roleLength = (name) => Array.from(String(name).trim().replace(/ +/g, ' ')).length;

// → { error } or { warnings } for a role name.
export function checkRoleName(name) {
  const text = String(name ?? '').normalize('NFC');
  if (!ROLE_CHARS.test(text) || text.includes('//')) return { error: ROLE_BAD_CHAR, warnings: [] };
  if (roleLength(text) > ROLE_MAX) return { error: ROLE_TOO_LONG, warnings: [] };
  const warnings = [];
  if (/(?<!\d)\d{11}(?!\d)/.test(text)) warnings.push(ROLE_ID_WARNING);
  const folded = titleFold(text);
  if (FOLDED_TITLES.some((w) => folded.includes(w))) warnings.push(ROLE_TITLE_WARNING);
  return { error: null, warnings };
}

export const PALETTE = Object.freeze(['#1a73e8', '#2e7d32', '#e67e00', '#cc2200', '#00aa44', '#888888']);
export const DEFAULT_SLOT_SIZE = Object.freeze({ w: 0.3, h: 0.08 });
const ID_ALPHABET = '0123456789ABCDEFGHJKMNPQRSTVWXYZ';

// 10 characters of the time in milliseconds (base 32, most significant first) and 16 random ones.
export function newSlotId(now = Date.now(), randomBytes = (n) => globalThis.crypto.getRandomValues(new Uint8Array(n))) {
  let t = Math.max(0, Math.floor(now));
  let time = '';
  for (let i = 0; i < 10; i++) {
    time = ID_ALPHABET[t % 32] + time;
    t = Math.floor(t / 32);
  }
  const rnd = Array.from(randomBytes(16), (b) => ID_ALPHABET[b % 32]).join('');
  return time + rnd;
}

export const defaultSlotAppearance = () => ({
  text_lines: [
    { key: 'signer_name', source: 'from-cert', enabled: true },
    { key: 'issuer', source: 'from-cert', enabled: true },
    { key: 'sign_time', source: 'from-cert', enabled: true },
    { key: 'statement', source: 'custom', custom_value: 'E-imza ile imzalanmıştır', enabled: true },
  ],
  layout: 'image-left',
  image_ratio: 40,
  border: true,
  show_emblem: true,
});

export function newSlot(existingCount, page, rect, opts = {}) {
  return {
    slot_id: newSlotId(opts.now, opts.randomBytes),
    role_name: `Rol ${existingCount + 1}`,
    page,
    rect_fraction: { ...rect },
    appearance: defaultSlotAppearance(),
    color: PALETTE[existingCount % PALETTE.length],
  };
}

export const newPerson = () => ({
  schema_version: 2,
  kind: 'dravik.person',
  role_id: '',
  role_name: 'Yeni Kişi',
  appearance: defaultSlotAppearance(),
  default_color: PALETTE[0],
  created_at: '',
  updated_at: '',
});

export const deepCopy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

// Linking a slot to a person copies the person's role name, appearance and colour.
export const linkedSlot = (slot, person) => ({
  ...slot,
  role_name: person.role_name,
  appearance: deepCopy(person.appearance),
  color: person.default_color,
  person_ref: person.role_id,
});

export function unlinked(slot) {
  const { person_ref: _gone, ...rest } = slot;
  return rest;
}

// The monogram of the sketch: the role's first character upper-cased by Turkish rules.
export function monogram(role) {
  const first = Array.from(String(role ?? '').trim())[0];
  return first ? first.toLocaleUpperCase('tr-TR') : '?';
}

const placeholder = (key) => (LINE_NAMES[key] ? `<${LINE_NAMES[key]}>${key === 'sign_time' ? ' +03:00' : ''}` : `<${key}>`);

// The enabled lines of the sketch, e-mail left out.
export function sketchLines(appearance) {
  return (appearance?.text_lines ?? [])
    .filter((l) => l.enabled !== false && String(l.key).toLowerCase() !== 'email')
    .map((l) => (l.source === 'custom' && l.custom_value ? l.custom_value : placeholder(l.key)));
}

export const enabledLineCount = (appearance) => (appearance?.text_lines ?? []).filter((l) => l.enabled !== false).length;

export const NEW_TEMPLATE_NAME = 'Yeni Şablon';

// The name a new template takes when a document opens, or none when the user has named it.
export function automaticName(currentName, previousAutomatic, templateId, path) {
  if (templateId) return null;
  const n = String(currentName ?? '');
  if (n.trim() !== '' && n !== NEW_TEMPLATE_NAME && n !== previousAutomatic) return null;
  const file = String(path ?? '').split(/[\\/]/).pop();
  const dot = file.lastIndexOf('.');
  return `${dot > 0 ? file.slice(0, dot) : file} - Şablon`;
}

// The record `template_save` receives, its fields in the order the core writes them.
export function buildTemplate(state, pdf) {
  const t = { schema_version: 2, kind: 'dravik.template', id: state.templateId, name: state.name };
  if (pdf) {
    t.source_ref = { file_name: String(pdf.path ?? '').split(/[\\/]/).pop() };
    if (pdf.sha256) t.source_ref.sha256 = pdf.sha256;
    t.pages = pdf.pages.map((p, i) => ({ page: i, w: p.geom.wm, h: p.geom.hm, rotate: p.geom.rotate ?? 0, llx: p.geom.llx ?? 0, lly: p.geom.lly ?? 0 }));
  } else {
    t.pages = state.pages;
  }
  t.slots = state.slots;
  if (state.defaultLevel) t.default_level = state.defaultLevel;
  if (state.defaultTsaId) t.default_tsa_id = state.defaultTsaId;
  t.created_at = state.createdAt;
  t.updated_at = state.createdAt;
  return t;
}

// Why a save cannot go to the core, or none.
export function saveBlocker(state, templates, pdfOpen) {
  if (state.slots.length === 0)
    return {
      tone: 'info',
      text: pdfOpen
        ? 'En az bir imza alanı ekleyin: sayfa üzerine sürükleyerek çizin, sonra kaydedin.'
        : "Önce üstteki 'Belge Aç' ile bir PDF açın, sayfaya imza alanı çizin, sonra kaydedin.",
    };
  if (String(state.name).trim() === '') return { tone: 'error', text: 'Şablon adı boş olamaz.' };
  const dup = duplicateOf(templates, state.name, state.templateId);
  if (dup) return { tone: 'error', text: duplicateText(dup) };
  for (const s of state.slots) {
    const c = checkRoleName(s.role_name);
    if (c.error) return { tone: 'error', text: c.error };
  }
  return null;
}

// What opening a template says about its linked document; `open` answers "loaded" or another outcome.
export async function linkDecision(link, heldPath, open, viewerSha) {
  const name = (p) => String(p ?? '').split(/[\\/]/).pop();
  if (!link) return heldPath ? null : "Bu şablonun kaynak belgesi kayıtlı değil. Alanları görmek için 'Belge Aç' ile belgeyi seçin.";
  if (link.exists === false) return `Şablonun belgesi bulunamadı (taşınmış veya silinmiş olabilir): ${name(link.path)}. 'Belge Aç' ile yeniden seçin.`;
  if (link.path === heldPath) return null;
  const outcome = await open(link.path);
  if (outcome !== 'loaded') return `Şablonun belgesi açılamadı: ${name(link.path)}. 'Belge Aç' ile yeniden seçin.`;
  const sha = viewerSha();
  if (link.sha256 && sha && link.sha256 !== sha) return 'Belge, şablon kaydedildikten sonra değişmiş. Alan konumlarını gözden geçirin.';
  return null;
}

export const PAGES_BEYOND = 'Şablondaki bazı alanlar açık belgenin sayfa sayısını aşıyor; bu alanlar bu belgede görüntülenmez.';

// Template exchange.
export const BUNDLE_MAX_BYTES = 5 * 1024 * 1024;
export const BUNDLE_TOO_LARGE = 'İçe aktarma başarısız: Paket dosyası çok büyük (en fazla 5 MB); içe aktarılmadı.';
export const CHECKSUM_WARNING =
  'Uyarı: paketin bütünlük özeti uyuşmuyor (dosya dışa aktarıldıktan sonra değişmiş olabilir). İçe aktarma yine de denenecek.';
export const CHECKSUM_QUESTION =
  'Paket içeriği dışa aktarıldıktan sonra değişmiş (bütünlük özeti uyuşmuyor). Paketi dışa aktaran kişiden aldığınızdan ve içeriğine güvendiğinizden emin değilseniz içe aktarmayın. Yine de içe aktarılsın mı?';
const DECISIONS = {
  'imported-new': 'Şablon içe aktarıldı',
  'skipped-identical': 'Şablon zaten mevcut (birebir aynı), atlandı',
  'imported-as-copy': 'Şablon kopya olarak içe aktarıldı',
  overwritten: 'Şablonun üzerine yazıldı',
  skipped: 'İçe aktarma atlandı',
};
export const decisionText = (decision) => DECISIONS[decision] ?? 'İçe aktarma tamamlandı';
// What an import did with the bundle's persons, in the core's words (its messages follow its findings one to one).
export const personNotes = (result) => {
  const findings = Array.isArray(result?.findings) ? result.findings : [];
  const messages = Array.isArray(result?.messages) ? result.messages : [];
  return findings.flatMap((f, i) => (String(f?.code ?? '').startsWith('persons_') && typeof messages[i] === 'string' ? [messages[i]] : []));
};
// The status after an import: the decision, then what became of the persons.
export const importedText = (result) => [decisionText(result?.template_decision), ...personNotes(result)].join(' · ');
export const blockingText = (messages) => (Array.isArray(messages) && messages.length > 0 ? messages.join(' · ') : 'Paket içe aktarılamaz');

export const LEVEL_CHOICES = Object.freeze([
  ['', 'Belirtme (imzalarken seçilir)'],
  ['B-B', 'Yalnız imza'],
  ['B-T', 'Zozo + zaman damgası'],
  ['B-LT', 'Uzun vadeli doğrulama'],
  ['B-LTA', 'Uzun vadeli + arşiv damgası'],
]);
export const presetLabel = (p) => `${p.label}${p.qualified ? ' (nitelikli)' : ''}`;
export const showsTsaChoice = (level) => !!level && level !== 'B-B';
