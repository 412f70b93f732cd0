// The menu bar's table: five menus and their entries.

const e = (id, label, extra = {}) => ({ id, label, enabled: true, ...extra });

export const MENU_TABLE = Object.freeze([
  { title: 'Dosya', entries: [e('dosya.ac', 'Aç…'), e('dosya.kaydet', 'Kaydet', { enabled: false }), e('dosya.cikis', 'Çıkış', { separator: true })] },
  {
    title: 'Zozo',
    entries: [
      e('zozo.at', 'Zozo At'),
      e('zozo.toplu', 'Toplu İmzala', { hint: 'Toplu imzalama, imzalama adımında giriş yapılmış hesap gerektirir.' }),
      e('zozo.dogrula', 'Belge Doğrula'),
    ],
  },
  { title: 'Şablonlar', entries: [e('sablonlar.ac', 'Şablon Editörü'), e('sablonlar.kisiler', 'Kişiler')] },
  {
    title: 'Ayarlar',
    entries: [
      e('ayarlar.token', 'Token'),
      e('ayarlar.tsa', 'TSA'),
      e('ayarlar.dogrulama', 'Doğrulama'),
      e('ayarlar.onbellek', 'Önbellek'),
      e('ayarlar.guncelleme', 'Güncelleme'),
      e('ayarlar.genel', 'Genel'),
      e('ayarlar.guvenlik', 'Güvenlik'),
    ],
  },
  {
    title: 'Yardım',
    entries: [
      e('yardim.cihaz_testi', 'Cihaz/Token Testi'),
      e('yardim.sistem_kontrolu', 'Sistem Kontrolü'),
      e('yardim.kilavuz', 'Kullanım Kılavuzu'),
      e('yardim.gunluk', 'Günlük Klasörünü Aç'),
      e('yardim.destek', 'Destek Paketi Oluştur'),
      e('yardim.hakkinda', 'Hakkında', { separator: true }),
      e('yardim.guncelle', 'Güncellemeleri Denetle'),
    ],
  },
]);

// Next or previous enabled entry, wrapping; from no focus, Down gives the first and Up the last.
export function nextEnabled(entries, current, step) {
  const n = entries.length;
  if (n === 0 || !entries.some((x) => x.enabled)) return -1;
  let i = current < 0 ? (step > 0 ? -1 : n) : current;
  for (let k = 0; k < n; k++) {
    i = (i + step + n) % n;
    if (entries[i].enabled) return i;
  }
  return -1;
}
