// Phone numbers of the registration: countries, national digits, validity and display.

export const COUNTRIES = Object.freeze([
  ['TR', '+90', 'Türkiye'], ['US', '+1', 'Amerika Birleşik Devletleri'], ['GB', '+44', 'Birleşik Krallık'], ['DE', '+49', 'Almanya'],
  ['FR', '+33', 'Fransa'], ['NL', '+31', 'Hollanda'], ['IT', '+39', 'İtalya'], ['ES', '+34', 'İspanya'], ['AZ', '+994', 'Azerbaycan'],
  ['SA', '+966', 'Suudi Arabistan'], ['AE', '+971', 'Birleşik Arap Emirlikleri'], ['RU', '+7', 'Rusya'], ['UA', '+380', 'Ukrayna'],
  ['GR', '+30', 'Yunanistan'], ['BG', '+359', 'Bulgaristan'], ['RO', '+40', 'Romanya'], ['GE', '+995', 'Gürcistan'], ['KZ', '+7', 'Kazakistan'],
  ['TM', '+993', 'Türkmenistan'], ['UZ', '+998', 'Özbekistan'], ['KG', '+996', 'Kırgızistan'], ['SE', '+46', 'İsveç'], ['NO', '+47', 'Norveç'],
  ['AT', '+43', 'Avusturya'], ['CH', '+41', 'İsviçre'], ['BE', '+32', 'Belçika'], ['PL', '+48', 'Polonya'], ['CZ', '+420', 'Çekya'],
  ['AU', '+61', 'Avustralya'], ['CA', '+1', 'Kanada'], ['BR', '+55', 'Brezilya'], ['CN', '+86', 'Çin'], ['JP', '+81', 'Japonya'],
  ['KR', '+82', 'Güney Kore'], ['IN', '+91', 'Hindistan'],
].map(([code, prefix, name]) => Object.freeze({ code, prefix, name })));

export const countryOf = (code) => COUNTRIES.find((c) => c.code === code) ?? COUNTRIES[0];
export const maxDigits = (country) => (country.code === 'TR' ? 10 : 15 - (country.prefix.length - 1));

export function nationalDigits(input, country) {
  let d = String(input ?? '').replace(/\D/g, '');
  if (d.startsWith('00')) d = d.slice(2);
  const cc = country.prefix.slice(1);
  if (d.startsWith(cc) && d.length - cc.length >= 6) d = d.slice(cc.length);
  if (d.startsWith('0')) d = d.slice(1);
  return d.slice(0, maxDigits(country));
}

export function phoneValid(input, country) {
  const d = nationalDigits(input, country);
  return country.code === 'TR' ? d.length === 10 : d.length >= 6 && d.length <= maxDigits(country);
}

const groups = (d, sizes) => {
  const out = [];
  let at = 0;
  for (const n of sizes) {
    if (at >= d.length) break;
    out.push(d.slice(at, at + n));
    at += n;
  }
  if (at < d.length) out.push(d.slice(at));
  return out.join(' ');
};

export function phoneDisplay(input, country) {
  const d = nationalDigits(input, country);
  if (country.code === 'TR') return groups(d, [3, 3, 2, 2]);
  return d.replace(/(\d{3})(?=\d)/g, '$1 ');
}

// International form when valid, else the trimmed input.
export const phoneForServer = (input, country) => (phoneValid(input, country) ? country.prefix + nationalDigits(input, country) : String(input ?? '').trim());

export const flagOf = (code) => String.fromCodePoint(...[...code].map((c) => 0x1f1e6 + c.charCodeAt(0) - 65));
export const phonePlaceholder = (country) => (country.code === 'TR' ? '555 123 45 67' : '123 456 789');
export const phoneMissingText = (country) => (country.code === 'TR' ? 'Telefon numarası eksik. Örnek: 555 123 45 67' : 'Telefon numarası eksik veya geçersiz.');

export const PASSWORD_MIN = 10;
export const PASSWORD_RULE = `Şifre en az ${PASSWORD_MIN} karakter olmalı; bir büyük harf, bir küçük harf ve bir rakam içermeli.`;
export const passwordOk = (p) => typeof p === 'string' && p.length >= PASSWORD_MIN && /[a-z]/.test(p) && /[A-Z]/.test(p) && /[0-9]/.test(p);
export const emailOk = (e) => /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(String(e ?? '').trim());

// The first failure of the registration form, or none.
export function registrationError(f) {
  if (f.firstName.trim() === '' || f.lastName.trim() === '') return 'Ad ve soyad zorunludur.';
  if (!emailOk(f.email)) return 'Geçerli bir e-posta adresi girin.';
  if (!phoneValid(f.phone, f.country)) return phoneMissingText(f.country);
  if (!passwordOk(f.password)) return PASSWORD_RULE;
  if (!f.consent) return "Devam etmek için Kullanım Koşulları, Gizlilik Politikası ve Çerez Politikası'nı kabul etmelisiniz.";
  return null;
}
