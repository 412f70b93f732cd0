// e-Yazışma package texts: the composite banner, parties, dates, sizes, digest rows and warnings.
import { badge } from './report.js';
import { trDateTime } from '../shell/trTime.js';

export const PROFILE_SENTENCE = 'Bu araç e-Yazışma paketinin imza profili (P3/P4) kurallarına uygunluğunu denetlemez.';
const NOT_GIVEN = 'Belirtilmemiş';

const COMPOSITE = { VALID: 'GECERLI', INDETERMINATE: 'DOGRULANAMADI', INVALID: 'GECERSIZ' };

export function eypBanner(view, surum) {
  const b = badge(COMPOSITE[view?.verdict] ?? view?.verdict, view?.assurance);
  const both = (text) => (view?.verdict === 'VALID' ? 'Zozo ve mühür ' + text.charAt(0).toLocaleLowerCase('tr-TR') + text.slice(1) : text);
  const shown = { label: both(b.label), short: both(b.short), reason: b.reason, tone: b.tone };
  const note = view?.note ?? '';
  if (surum === '1') return { ...shown, profile: null, note: note || null };
  const cleaned = note.split(PROFILE_SENTENCE).join(' ').replace(/\s+/g, ' ').trim();
  return { ...shown, profile: PROFILE_SENTENCE, note: cleaned || null };
}

export function partyText(p) {
  if (!p) return null;
  if (p.tur === 'KurumKurulus') return p.kkk ? `${p.adi} (KKK ${p.kkk})` : p.adi;
  if (p.tur === 'TuzelSahis') return p.id?.value ? `${p.adi} (${p.id.scheme || 'Kimlik'} ${p.id.value})` : p.adi;
  return p.unvan ? `${p.adSoyad}, ${p.unvan}` : p.adSoyad;
}

export const withTckn = (text, p) => (p?.tur === 'GercekSahis' && p.tckn ? `${text} (T.C. ${p.tckn})` : text);

export function dateText(v) {
  if (v == null || v === '') return NOT_GIVEN;
  const t = Date.parse(v);
  return Number.isFinite(t) ? trDateTime(t) : String(v);
}

const ONE = new Intl.NumberFormat('tr-TR', { minimumFractionDigits: 1, maximumFractionDigits: 1 });
export function sizeText(n) {
  const b = Number(n) || 0;
  if (b < 1024) return `${b} B`;
  if (b < 1048576) return `${ONE.format(b / 1024)} KB`;
  return `${ONE.format(b / 1048576)} MB`;
}

const LAYERS = { PaketOzeti: 'Paket özeti', NihaiOzet: 'Nihai özet', ParafOzeti: 'Paraf özeti' };
export const layerName = (k) => LAYERS[k] ?? String(k ?? '');

export function algorithmText(a) {
  if (!a) return 'bilinmiyor';
  return String(a)
    .split(', ')
    .map((x) => (x === 'SHA-1' ? 'SHA-1 (zayıf)' : x))
    .join(', ');
}

const DURUM = {
  OK: 'Eşleşti',
  FAIL: 'Eşleşmedi',
  EKSIK: 'Bileşen pakette yok',
  HARICI: 'Paket dışı bileşen (denetlenmedi)',
  ALGORITMA_YOK: 'Hesaplanamadı',
  DEGER_BOZUK: 'Özet değeri okunamadı',
  ZAYIF: 'Eşleşti, yalnız SHA-1 ile (zayıf)',
};

// Rows of the digest table: { layer, component, algorithm, status, tone, missing }.
export function digestRows(ozet) {
  const rows = [];
  for (const l of Array.isArray(ozet) ? ozet : []) {
    const layer = layerName(l.katman);
    if (!l.mevcut) {
      rows.push({ layer, missing: true, status: 'Bu katman pakette yok', tone: 'indeterminate' });
      continue;
    }
    for (const r of l.referanslar ?? [])
      rows.push({
        layer,
        component: r.uri,
        algorithm: algorithmText(r.algoritma),
        status: DURUM[r.durum] ?? String(r.durum ?? ''),
        tone: r.durum === 'OK' ? 'valid' : r.durum === 'FAIL' ? 'invalid' : 'indeterminate',
      });
    for (const u of l.kapsanmayan ?? []) rows.push({ layer, component: u, algorithm: '', status: 'Özet kapsamında değil', tone: 'indeterminate' });
  }
  return rows;
}

export const digestFailed = (ozet, path) =>
  path != null && (Array.isArray(ozet) ? ozet : []).some((l) => (l.referanslar ?? []).some((r) => r.uri === path && r.durum === 'FAIL'));

const WARNINGS = {
  SURUM_1: () => 'Paket eski sürüm (1.x) biçimindedir.',
  COKLU_USTYAZI: () => 'Pakette birden çok üst yazı var.',
  OZET_EKSIK: (d) => `${layerName(d)} pakette bulunamadı.`,
  REFERANS_EKSIK: (d) => `${layerName(d)}: özeti verilen bir bileşen pakette yok.`,
  KAPSANMAYAN_ENTRY: (d) => `Özetlerin kapsamadığı dosya var: ${d}`,
  ALGORITMA_BILINMIYOR: (d) => `${layerName(d)}: özet algoritması bu araçta hesaplanamıyor.`,
  ZAYIF_ALGORITMA: (d) => `${layerName(d)}: zayıf bir özet algoritması (SHA-1) kullanılmış.`,
  GUNCELLEME_PAKETI: () => "Bu bir Güncelleme Paketi'dir; orijinal paketi değiştirmeden sarar.",
  IC_EYP_DERINLIK: (d) => `İç içe paket açılmadı (derinlik sınırı): ${d}`,
  IC_EYP_ACILAMADI: (d) => `İç paket açılamadı: ${d}`,
  HRF_EK: (d) => `Harici referans eki pakette yer almaz: ${d}`,
  FZK_EK: (d) => `Fiziksel ek pakette yer almaz: ${d}`,
  USTYAZI_KAPSAM_DISI: (d) => `Gösterilen üst yazı imza kapsamında değil: ${d}`,
  USTVERI_KAPSAM_DISI: (d) => `Belge bilgisi (üstveri) imza kapsamında değil: ${d}`,
  NIHAIUSTVERI_KAPSAM_DISI: (d) => `İmzacı bilgisi (nihai üstveri) mühür kapsamında değil: ${d}`,
  EK_KAPSAM_DISI: (d) => `Bu ek imza kapsamında değil: ${d}`,
  PAKETOZETI_KAPSAM_DISI: (d) => `Kurum mührü, gösterilen paket özetini kapsamıyor: ${d}`,
  ZOZO_KAPSAM_DISI: (d) => `Kurum mührü, gösterilen belge imzasını kapsamıyor: ${d}`,
  EK_ADI_UYUSMUYOR: (d) => `Ekin dosya adı imzalı üstverideki adla uyuşmuyor: ${d}`,
  ROL_CAKISMASI: (d) => `Bu bileşen pakette birden çok ilişkiyle gösteriliyor; hangi rolde imzalandığı belirsiz: ${d}`,
  COKLU_ROL: (d) => `Pakette tek olması gereken bir bileşen için birden çok ilişki var: ${d}`,
  ROL_UYUSMUYOR: (d) => `Bu bileşenin paketteki rolü imzalı veriyle uyuşmuyor: ${d}`,
  ROLSUZ_IMZALI_BILESEN: (d) => `İmzalanan bu bileşeni paketteki hiçbir ilişki göstermiyor: ${d}`,
  EK_USTVERIDE_YOK: (d) => `Bu ek imzalı üstveride yer almıyor: ${d}`,
  EK_BAGI_IMZASIZ: (d) => `Bu ekin hangi dosya olduğu imzalı üstveride belirtilmemiş: ${d}`,
  GUNCELLEME_KAPSAM_DISI: (d) => `Güncelleme bilgisi mühür kapsamında değil: ${d}`,
  ORIJINAL_PAKET_DOGRULANAMADI: (d) => `Güncellenen orijinal paketin kendi imzaları geçerli değil ya da doğrulanamadı: ${d}`,
  PARAF_KAPSAM_DISI: (d) => `Paraf, kurum mührünün kapsamında değil: ${d}`,
  ZOZO_DOSYASI_EKSIK: (d) => (d === 'muhur' ? 'Kurum mührü dosyası pakette bulunamadı.' : 'Belge imzası dosyası pakette bulunamadı.'),
};

export function warningText(w) {
  const f = WARNINGS[w?.kod];
  if (f) return f(w.detay ?? '');
  return w?.detay ? `${w.kod}: ${w.detay}` : String(w?.kod ?? '');
}

export const kaynakBadge = (k) => (k === 'DED' ? 'Paket içi' : k === 'HRF' ? 'Harici referans' : 'Fiziksel ek');

// The message after a save: null for a cancelled dialog.
export function saveMessage(result, digestMismatch) {
  if (result == null) return null;
  const texts = [digestMismatch ? 'Dikkat: bu dosyanın özeti uyuşmuyor, içerik değiştirilmiş olabilir.' : null, result.warning || null].filter(Boolean);
  return texts.length ? { tone: 'warn', text: `Kaydedildi: ${result.file_name}. ${texts.join(' ')}` } : { tone: 'ok', text: `Kaydedildi: ${result.file_name}` };
}

export const coverLetterPath = (token, index) => `eyp:${token}#ustyazi/${index}`;
