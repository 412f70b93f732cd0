import { describe, expect, test } from 'vitest';
import { unopenedFileText } from '../src/shell/unopenedFile.js';

describe('a handed-over file that could not be opened', () => {
  test.each([
    ['the reason alone', 'a.pdf', 'Dosya bulunamadı. Taşınmış veya silinmiş olabilir.', '"a.pdf" dosyası açılamadı: Dosya bulunamadı. Taşınmış veya silinmiş olabilir.'],
    ['a reason that names the file already', 'boş.pdf', '"boş.pdf" dosyası boş (0 bayt); açılacak bir PDF içeriği yok.', '"boş.pdf" dosyası boş (0 bayt); açılacak bir PDF içeriği yok.'],
    ['a reason that names another file', 'a.pdf', '"b.pdf" dosyası boş (0 bayt); açılacak bir PDF içeriği yok.', '"a.pdf" dosyası açılamadı: "b.pdf" dosyası boş (0 bayt); açılacak bir PDF içeriği yok.'],
  ])('%s', (_n, name, reason, text) => {
    expect(unopenedFileText(name, reason)).toBe(text);
  });
});
