import { describe, expect, test } from 'vitest';
import {
  COUNTRIES, PASSWORD_RULE, countryOf, flagOf, maxDigits, nationalDigits, passwordOk, phoneDisplay, phoneForServer, phoneValid, registrationError,
} from '../src/account/phone.js';
import { digitsOnly, expiryText } from '../src/account/CodeForm.jsx';
import { snapshotOf } from '../src/account/session.js';
import { personName, roleLabel, manages } from '../src/account/OrgView.jsx';
import { activityLine, dateTimeText } from '../src/account/ProfileView.jsx';
import { activityOutcome } from '../src/account/activityTexts.js';
import { trustedUntilText } from '../src/account/SecurityPage.jsx';

// code, prefix, maximum national digits.
const RULES = [
  ['TR', '+90', 10], ['US', '+1', 14], ['GB', '+44', 13], ['DE', '+49', 13], ['FR', '+33', 13], ['NL', '+31', 13], ['IT', '+39', 13],
  ['ES', '+34', 13], ['AZ', '+994', 12], ['SA', '+966', 12], ['AE', '+971', 12], ['RU', '+7', 14], ['UA', '+380', 12], ['GR', '+30', 13],
  ['BG', '+359', 12], ['RO', '+40', 13], ['GE', '+995', 12], ['KZ', '+7', 14], ['TM', '+993', 12], ['UZ', '+998', 12], ['KG', '+996', 12],
  ['SE', '+46', 13], ['NO', '+47', 13], ['AT', '+43', 13], ['CH', '+41', 13], ['BE', '+32', 13], ['PL', '+48', 13], ['CZ', '+420', 12],
  ['AU', '+61', 13], ['CA', '+1', 14], ['BR', '+55', 13], ['CN', '+86', 13], ['JP', '+81', 13], ['KR', '+82', 13], ['IN', '+91', 13],
];

describe('phone rules of the 35 countries', () => {
  test('the list, in order, Turkey first', () => {
    expect(COUNTRIES.map((c) => [c.code, c.prefix])).toEqual(RULES.map(([c, p]) => [c, p]));
  });

  test.each(RULES)('%s %s: at most %i digits; 6 to max valid (Turkey exactly 10)', (code, prefix, max) => {
    const c = countryOf(code);
    expect(maxDigits(c)).toBe(max);
    const long = '9'.repeat(max + 5);
    expect(nationalDigits(long, c)).toHaveLength(max);
    if (code === 'TR') {
      expect(phoneValid('5'.repeat(9), c)).toBe(false);
      expect(phoneValid('5'.repeat(10), c)).toBe(true);
    } else {
      expect(phoneValid('5'.repeat(5), c)).toBe(false);
      expect(phoneValid('5'.repeat(6), c)).toBe(true);
      expect(phoneValid('5'.repeat(max), c)).toBe(true);
    }
    // The dialling digits in front are dropped when at least 6 digits follow.
    expect(nationalDigits(prefix + ' 555 123', c)).toBe('555123');
    expect(nationalDigits('00' + prefix.slice(1) + '555123', c)).toBe('555123');
    expect(phoneForServer('555 1234 567', c).startsWith(code === 'TR' ? '+90' : prefix)).toBe(true);
    expect(flagOf(code)).toHaveLength(4);
  });

  test.each(['0555 123 45 67', '+90 555 123 45 67', '905551234567', '5551234567', '00905551234567'])('Turkey: %j', (input) => {
    const tr = countryOf('TR');
    expect(nationalDigits(input, tr)).toBe('5551234567');
    expect(phoneDisplay(input, tr)).toBe('555 123 45 67');
    expect(phoneForServer(input, tr)).toBe('+905551234567');
  });

  test('an invalid number is sent as the trimmed input; others group by three', () => {
    expect(phoneForServer('  12 3 ', countryOf('TR'))).toBe('12 3');
    expect(phoneDisplay('1234567', countryOf('DE'))).toBe('123 456 7');
  });
});

describe('registration checks, first failure shown', () => {
  const ok = { firstName: 'Ali', lastName: 'Veli', email: 'ali@x.com', phone: '5551234567', country: countryOf('TR'), password: 'Abcdefghi1', consent: true };
  test.each([
    ['names', { lastName: '  ' }, 'Ad ve soyad zorunludur.'],
    ['e-mail', { email: 'ali@x' }, 'Geçerli bir e-posta adresi girin.'],
    ['e-mail with blank', { email: 'a li@x.com' }, 'Geçerli bir e-posta adresi girin.'],
    ['Turkish phone', { phone: '555' }, 'Telefon numarası eksik. Örnek: 555 123 45 67'],
    ['German phone', { phone: '12345', country: countryOf('DE') }, 'Telefon numarası eksik veya geçersiz.'],
    ['9 characters', { password: 'Abcdefgh1' }, PASSWORD_RULE],
    ['no digit', { password: 'Abcdefghij' }, PASSWORD_RULE],
    ['no upper case', { password: 'abcdefghi1' }, PASSWORD_RULE],
    ['no lower case', { password: 'ABCDEFGHI1' }, PASSWORD_RULE],
    ['consent', { consent: false }, "Devam etmek için Kullanım Koşulları, Gizlilik Politikası ve Çerez Politikası'nı kabul etmelisiniz."],
    ['all well', {}, null],
  ])('%s', (_n, over, want) => expect(registrationError({ ...ok, ...over })).toBe(want));

  test('the password rule text', () => {
    expect(PASSWORD_RULE).toBe('Şifre en az 10 karakter olmalı; bir büyük harf, bir küçük harf ve bir rakam içermeli.');
    expect(passwordOk('Abcdefghi1')).toBe(true);
  });
});

describe('small account texts', () => {
  test.each([
    ['12a3b4c56789', '123456'],
    ['abc', ''],
  ])('code %j keeps %j', (v, want) => expect(digitsOnly(v)).toBe(want));
  test.each([
    [125, 'Kod geçerlilik süresi: 2:05'],
    [0, 'Kodun süresi doldu. Yeni bir kod isteyin.'],
  ])('expiry %i', (s, want) => expect(expiryText(s)).toBe(want));
  test('a snapshot that is not logged in reads as logged out, keeping the hint', () => {
    expect(snapshotOf({ logged_in: false, email: 'x', restore_hint: 'expired' })).toEqual({ logged_in: false, email: '', display_name: '', is_admin: false, restore_hint: 'expired' });
    expect(snapshotOf(null).restore_hint).toBe('none');
  });
  test.each([
    [{ user: { first_name: 'Ali', last_name: ' ', email: 'a@x' } }, 'Ali'],
    [{ user: { first_name: '', last_name: '', email: 'a@x', id: 'u1' } }, 'a@x'],
    [{ user: { id: 'u1' } }, 'u1'],
    [{ user: null }, '-'],
  ])('person name %j', (m, want) => expect(personName(m)).toBe(want));
  test('roles', () => {
    expect([roleLabel('OWNER'), roleLabel('ADMIN'), roleLabel('MEMBER'), roleLabel('GUEST'), roleLabel(null)]).toEqual(['Sahip', 'Yönetici', 'Üye', 'GUEST', '-']);
    expect([manages({ role: 'OWNER' }), manages({ role: 'ADMIN' }), manages({ role: 'MEMBER' })]).toEqual([true, true, false]);
  });
  test("recent activity lines, on Turkey's clock with its zone whatever the machine's zone", () => {
    const ts = '2026-03-05T11:07:00Z';
    expect(dateTimeText(ts)).toBe('05.03.2026 14:07 +03:00');
    expect(dateTimeText('2026-03-05T14:07:00+03:00')).toBe('05.03.2026 14:07 +03:00');
    expect(dateTimeText('x')).toBe('');
    expect(activityLine({ ts, file: null, success: false, error: null })).toBe('(belge) · 05.03.2026 14:07 +03:00 · başarısız');
    expect(activityLine({ ts, file: 'a.pdf', success: true })).toBe('a.pdf · 05.03.2026 14:07 +03:00');
  });
  test.each([
    // A mobile request or a received signature is a step on the way, neither a success nor a failure.
    [{ success: true, error: 'MOBIL_ZOZO_REQUESTED_TURKCELL' }, 'step', 'Mobil imza isteği telefona gönderildi (Turkcell)'],
    [{ success: true, error: 'MOBIL_ZOZO_SIGNATURE_RECEIVED_TURKTELEKOM' }, 'step', 'Mobil imza telefondan alındı (Türk Telekom)'],
    [{ success: false, error: 'MOBIL_ZOZO_ABANDONED' }, 'failed', 'Mobil imzadan vazgeçildi'],
    [{ success: false, error: 'MOBIL_ZOZO_USER_CANCEL' }, 'failed', 'Mobil imza isteği telefonda reddedildi'],
    [{ success: false, error: 'MOBIL_ZOZO_SOMETHING_NEW' }, 'failed', 'Mobil imza tamamlanamadı'],
    [{ success: false, error: 'TIMESTAMP_REJECTED:TSR_IMPRINT_MISMATCH' }, 'failed', 'Zaman damgası denetimden geçmediği için belge kaydedilmedi'],
    [{ success: false, error: 'CERT_GATE_BLOCK_REVOKED' }, 'failed', 'Sertifika denetimi imzaya izin vermedi'],
    [{ success: false, error: 'SAVE_CANCELLED' }, 'failed', 'Kaydetme iptal edildi, belge kaydedilmedi'],
    // A reason without a text of its own is shown as recorded; only a failure without any reason reads "başarısız".
    [{ success: false, error: 'NOT_A_KNOWN_CODE' }, 'failed', 'NOT_A_KNOWN_CODE'],
    [{ success: false, error: 'Kart okuyucu bağlantısı koptu' }, 'failed', 'Kart okuyucu bağlantısı koptu'],
    [{ success: false, error: '' }, 'failed', 'başarısız'],
    [{ success: false }, 'failed', 'başarısız'],
    [{ success: true, error: 'LTV_INCOMPLETE' }, 'ok', null],
    [{ success: true }, 'ok', null],
  ])('activity outcome %j', (op, tone, text) => expect(activityOutcome(op)).toEqual({ tone, text }));
  test('trusted device expiry', () => {
    expect(trustedUntilText(null)).toBe('');
    expect(trustedUntilText('soon')).toBe(' · soon tarihine kadar');
    expect(trustedUntilText('2027-01-16T10:00:00Z')).toBe(' · 16 Ocak 2027 tarihine kadar');
  });
});
