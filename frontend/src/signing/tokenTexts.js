// Texts of the card and its certificates, shared by the token panel, the PIN dialog, the device view and the profile.

export const EXCLUSION_TEXTS = Object.freeze({
  NO_NON_REPUDIATION: 'Zozo kullanımı (nonRepudiation) yok; büyük olasılıkla kimlik doğrulama sertifikası',
  NO_QC_STATEMENTS: 'Nitelikli sertifika ibaresi (QCStatements) ve Türk NES politikası yok',
  NO_NES_POLICY: 'Nitelikli sertifika ibaresi (QcCompliance) ya da Türk NES politikası yok',
  PARSE_ERROR: 'Sertifika okunamadı',
  SEAL_OR_WEB: 'Sertifika türü (QcType) imza değil; mühür ya da web sertifikası',
  NO_QSCD: 'Anahtarın güvenli imza cihazında olduğu belirtilmemiş (QcSSCD yok)',
  NON_EU_LEGISLATION: 'AB dışı bir mevzuata göre verilmiş nitelikli sertifika',
  SEAL_CERTIFICATE: 'e-Mühür sertifikası kişisel imza yerine geçmez',
});

export function signingListLine(cert) {
  if (cert.is_nes) return 'Nitelikli imza sertifikası';
  const code = cert.exclusion;
  return 'Zozo için kullanılmaz: ' + (code ? (EXCLUSION_TEXTS[code] ?? code) : 'Nedeni bilinmiyor');
}

export function cardDescription(cert) {
  const parts = [];
  if (cert.token_label) parts.push('Kart: ' + cert.token_label);
  if (cert.token_serial_last4) parts.push('Seri no sonu: ' + cert.token_serial_last4);
  if (cert.reader_name) parts.push('Okuyucu: ' + cert.reader_name);
  return parts.join(' · ');
}

export function issuerLine(cert) {
  if (cert.issuer_provider) return 'Sertifikayı düzenleyen: ' + cert.issuer_provider;
  if (cert.issuer_cn) return 'Sertifikayı düzenleyen (sertifikadaki ad): ' + cert.issuer_cn;
  return '';
}

const parsed = (text) => {
  if (typeof text !== 'string' || text === '') return null;
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? null : d;
};

export function dateText(text) {
  const d = parsed(text);
  return d ? d.toLocaleDateString('tr-TR') : '';
}

export function mediumDateText(text) {
  const d = parsed(text);
  return d ? d.toLocaleDateString('tr-TR', { day: 'numeric', month: 'long', year: 'numeric' }) : String(text ?? '');
}

const dayNumber = (d) => Math.round(Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) / 86400000);

// "ok", "expiring" (60 days left or fewer) or "expired", with the whole calendar days left.
export function expiryState(validTo, now = new Date()) {
  const end = parsed(validTo);
  if (!end) return { state: 'ok', days: null };
  const days = dayNumber(end) - dayNumber(now);
  if (end.getTime() <= now.getTime()) return { state: 'expired', days };
  if (days <= 60) return { state: 'expiring', days };
  return { state: 'ok', days };
}

export function expiryChip(validTo, now = new Date()) {
  const e = expiryState(validTo, now);
  if (e.state === 'expired') return 'Süresi dolmuş';
  if (e.state === 'expiring') return e.days === 0 ? 'Bugün sona eriyor' : `${e.days} gün kaldı`;
  return '';
}

const ADVICE = 'Elektronik Sertifika Hizmet Sağlayıcınızdan yenileme başvurusu yapmanızı öneririz.';

export function expiryWarning(validTo, now = new Date()) {
  const e = expiryState(validTo, now);
  const date = dateText(validTo);
  if (e.state === 'expired')
    return `Sertifikanızın geçerlilik süresi ${date} tarihinde sona erdi. Bu sertifikayla atılan imza, 5070 sayılı Elektronik Zozo Kanunu anlamında güvenli elektronik imza sayılmaz ve doğrulamada başarısız olur. Elektronik Sertifika Hizmet Sağlayıcınızdan yeni sertifika edinin.`;
  if (e.state === 'expiring' && e.days === 0) return `Sertifikanızın geçerlilik süresi bugün (${date}) sona eriyor. ${ADVICE}`;
  if (e.state === 'expiring') return `Sertifikanızın geçerlilik süresi ${date} tarihinde sona eriyor (${e.days} gün kaldı). ${ADVICE}`;
  return '';
}

export const LEGAL_NOTE = "Bu imza 5070 Sayılı Elektronik Zozo Kanunu'na göre güvenli elektronik imzadır.";
export const showsLegalNote = (cert) => !!cert && cert.is_nes === true && cert.show_5070_notice === true;

// Why each certificate of an unusable card was left out, once per reason, then what this screen checks that
// the system check does not: the system check counts a certificate with a signing key usage as usable.
export const UNUSABLE_SCOPE =
  'Sistem Kontrolü yalnız kartta imza kullanımı olan bir sertifika bulunduğunu denetler; sertifikanın nitelikli imza için uygun olup olmadığını bu ekran denetler.';
export function unusableCardReasons(status) {
  const excluded = Array.isArray(status?.excluded) ? status.excluded : [];
  const reasons = [...new Set(excluded.map((c) => 'Uygun değil: ' + (EXCLUSION_TEXTS[c] ?? c)))];
  return reasons.length > 0 ? [...reasons, UNUSABLE_SCOPE] : [];
}

// The message of a card that holds certificates of which none can sign, or none.
export function unusableCardMessage(status, certs) {
  if (!status || !status.token_present || certs.length > 0) return null;
  const excluded = Array.isArray(status.excluded) ? status.excluded : [];
  const count = excluded.length > 0 ? excluded.length : Number(status.cert_count) || 0;
  if (count < 1) return null;
  if (excluded.length > 0 && excluded.every((c) => c === 'SEAL_CERTIFICATE'))
    return 'Kartta yalnız e-Mühür sertifikası var. e-Mühür sertifikası kişisel imza yerine geçmez; imza için nitelikli imza sertifikanızı kullanın. Ayrıntılar Yardım ▸ Cihaz Testi görünümünde.';
  return `Kartta nitelikli imza sertifikası bulunamadı (${count} sertifika imza için uygun değil). Ayrıntılar Yardım ▸ Cihaz Testi görünümünde.`;
}

// Beside a list of signing certificates: the certificates not offered and why, once per reason, so that a
// second card whose certificates all failed is not simply missing from the list.
export function leftOutCertificatesText(status) {
  const excluded = Array.isArray(status?.excluded) ? status.excluded : [];
  if (excluded.length === 0) return null;
  const reasons = [...new Set(excluded.map((c) => EXCLUSION_TEXTS[c] ?? c))].join('; ');
  return `Listede olmayan ${excluded.length} sertifika imza için uygun değil: ${reasons}. Ayrıntılar Yardım ▸ Cihaz Testi görünümünde.`;
}
