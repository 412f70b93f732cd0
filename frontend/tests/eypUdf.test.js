import { describe, expect, test } from 'vitest';
import {
  PROFILE_SENTENCE, algorithmText, dateText, digestFailed, digestRows, eypBanner, partyText, saveMessage, sizeText, warningText, withTckn,
} from '../src/verify/eyp.js';
import { BLOCK_BUDGET, budgeted, clamp, colorOf, imageOf, listMarker, omittedText, paragraphStyle, runStyle, sheetStyle } from '../src/verify/udfModel.js';

describe('EYP banner', () => {
  test.each([
    [{ verdict: 'VALID', assurance: 'FULL', note: `A. ${PROFILE_SENTENCE}  B.` }, '2', 'Zozo ve mühür geçerli', PROFILE_SENTENCE, 'A. B.'],
    [{ verdict: 'VALID', assurance: 'REVOCATION_UNCHECKED', note: PROFILE_SENTENCE }, '2', 'Zozo ve mühür kısmen doğrulandı (iptal durumu denetlenmedi)', PROFILE_SENTENCE, null],
    [{ verdict: 'INVALID', note: `Not. ${PROFILE_SENTENCE}` }, '1', 'Geçersiz', null, `Not. ${PROFILE_SENTENCE}`],
    [{ verdict: 'INDETERMINATE' }, '2', 'Doğrulanamadı', PROFILE_SENTENCE, null],
  ])('%#', (view, surum, label, profile, note) => expect(eypBanner(view, surum)).toMatchObject({ label, profile, note }));
});

test.each([
  [{ tur: 'KurumKurulus', adi: 'Bakanlık', kkk: '123' }, 'Bakanlık (KKK 123)'],
  [{ tur: 'KurumKurulus', adi: 'Bakanlık' }, 'Bakanlık'],
  [{ tur: 'TuzelSahis', adi: 'Şirket', id: { value: '99' } }, 'Şirket (Kimlik 99)'],
  [{ tur: 'TuzelSahis', adi: 'Şirket', id: { scheme: 'VKN', value: '99' } }, 'Şirket (VKN 99)'],
  [{ tur: 'GercekSahis', adSoyad: 'Ali Veli', unvan: 'Avukat' }, 'Ali Veli, Avukat'],
  [{ tur: 'GercekSahis', adSoyad: 'Ali Veli' }, 'Ali Veli'],
])('party %#', (p, text) => expect(partyText(p)).toBe(text));

test('T.C. suffix only for a natural person with a number; dates and sizes', () => {
  expect(withTckn('Ali', { tur: 'GercekSahis', tckn: '1' })).toBe('Ali (T.C. 1)');
  expect(withTckn('Kurum', { tur: 'KurumKurulus', tckn: '1' })).toBe('Kurum');
  expect(dateText(null)).toBe('Belirtilmemiş');
  expect(dateText('dün')).toBe('dün');
  expect([1023, 1536, 1048576 * 2.25].map(sizeText)).toEqual(['1023 B', '1,5 KB', '2,3 MB']);
});

test('digest rows, algorithms and a failed attachment digest', () => {
  const ozet = [
    { katman: 'PaketOzeti', mevcut: true, referanslar: [{ uri: 'a', algoritma: 'SHA-256', durum: 'OK' }, { uri: 'b', algoritma: 'SHA-1', durum: 'FAIL' }], kapsanmayan: ['c'] },
    { katman: 'NihaiOzet', mevcut: false },
    { katman: 'Diger', mevcut: true, referanslar: [{ uri: 'd', durum: 'ZAYIF' }] },
  ];
  expect(digestRows(ozet).map((r) => [r.layer, r.component ?? null, r.algorithm ?? null, r.status, r.tone])).toEqual([
    ['Paket özeti', 'a', 'SHA-256', 'Eşleşti', 'valid'],
    ['Paket özeti', 'b', 'SHA-1 (zayıf)', 'Eşleşmedi', 'invalid'],
    ['Paket özeti', 'c', '', 'Özet kapsamında değil', 'indeterminate'],
    ['Nihai özet', null, null, 'Bu katman pakette yok', 'indeterminate'],
    ['Diger', 'd', 'bilinmiyor', 'Eşleşti, yalnız SHA-1 ile (zayıf)', 'indeterminate'],
  ]);
  expect(algorithmText('SHA-256, SHA-1')).toBe('SHA-256, SHA-1 (zayıf)');
  expect(digestFailed(ozet, 'b')).toBe(true);
  expect(digestFailed(ozet, 'a')).toBe(false);
});

test.each([
  [{ kod: 'OZET_EKSIK', detay: 'ParafOzeti' }, 'Paraf özeti pakette bulunamadı.'],
  [{ kod: 'ZOZO_DOSYASI_EKSIK', detay: 'muhur' }, 'Kurum mührü dosyası pakette bulunamadı.'],
  [{ kod: 'ZOZO_DOSYASI_EKSIK', detay: 'imza' }, 'Belge imzası dosyası pakette bulunamadı.'],
  [{ kod: 'HRF_EK', detay: 'x.pdf' }, 'Harici referans eki pakette yer almaz: x.pdf'],
  [{ kod: 'YENI_KOD', detay: 'ayrıntı' }, 'YENI_KOD: ayrıntı'],
  [{ kod: 'YENI_KOD' }, 'YENI_KOD'],
])('warning %#', (w, text) => expect(warningText(w)).toBe(text));

// The role warnings the core writes are shown in Turkish with the part they name, never as their code.
test.each(['ROL_CAKISMASI', 'COKLU_ROL', 'ROL_UYUSMUYOR', 'ROLSUZ_IMZALI_BILESEN', 'EK_USTVERIDE_YOK', 'EK_BAGI_IMZASIZ', 'GUNCELLEME_KAPSAM_DISI', 'ORIJINAL_PAKET_DOGRULANAMADI', 'PARAF_KAPSAM_DISI'])(
  'role warning %s',
  (kod) => {
    const text = warningText({ kod, detay: 'Klasor/parca.xml' });
    expect(text).not.toContain(kod);
    expect(text.endsWith(': Klasor/parca.xml')).toBe(true);
  },
);

test.each([
  [null, false, null],
  [{ file_name: 'ek.pdf' }, false, { tone: 'ok', text: 'Kaydedildi: ek.pdf' }],
  [{ file_name: 'ek.pdf', warning: 'Uyarı.' }, true, { tone: 'warn', text: 'Kaydedildi: ek.pdf. Dikkat: bu dosyanın özeti uyuşmuyor, içerik değiştirilmiş olabilir. Uyarı.' }],
])('save message %#', (r, bad, msg) => expect(saveMessage(r, bad)).toEqual(msg));

describe('UDF clamps', () => {
  test('colours only as # and six hex digits; sizes clamped', () => {
    expect([colorOf('red'), colorOf('#12345'), colorOf('#AbCdEf'), colorOf('url(x)')]).toEqual([null, null, '#abcdef', null]);
    const s = runStyle({ size_pt: 500, color: 'red', background: '#FF0000', font: 'cursive', bold: true, script: 'sub' });
    expect(s).toEqual({ fontWeight: 700, fontStyle: 'normal', textDecoration: 'none', fontFamily: '"Times New Roman", Times, serif', fontSize: '72pt', backgroundColor: '#ff0000', verticalAlign: 'sub' });
    expect(runStyle({ size_pt: 'x' }).fontSize).toBe('12pt');
    expect(clamp(NaN, 0, 1, 0.5)).toBe(0.5);
  });
  test('paragraph, list and sheet', () => {
    expect(paragraphStyle({ align: 'weird', left_indent_pt: 10, right_indent_pt: 900, first_line_indent_pt: -900, list: { level: 3 } })).toEqual({
      textAlign: 'left', marginLeft: '46pt', marginRight: '400pt', textIndent: '-400pt',
    });
    expect([listMarker({ numbered: true, number: 0 }), listMarker({ numbered: true, number: 7.4 }), listMarker({}), listMarker(null)]).toEqual(['1. ', '7. ', '• ', null]);
    expect(sheetStyle({ margin_left_pt: -5, landscape: true })).toEqual({ padding: '42.5pt 42.5pt 42.5pt 0pt', maxWidth: '842pt' });
  });
  test('images: only png, jpeg and gif with clean base64', () => {
    expect(imageOf({ mime: 'image/svg+xml', data_base64: 'PHN2Zz4=' }, 595)).toBeNull();
    expect(imageOf({ mime: 'image/png', data_base64: 'AA"><script>' }, 595)).toBeNull();
    expect(imageOf({ mime: 'image/png', data_base64: 'iVBO===' }, 595)).toBeNull();
    expect(imageOf({ mime: 'image/png', data_base64: 'iVBO', width_pt: 5000, height_pt: 0 }, 595)).toEqual({
      src: 'data:image/png;base64,iVBO', style: { maxWidth: '595pt', width: '2000pt', height: '1pt' },
    });
    expect([omittedText('TOO_LARGE'), omittedText('UNSUPPORTED_TYPE'), omittedText('X')]).toEqual([
      '[Görsel gösterilemiyor: çok büyük]', '[Görsel gösterilemiyor: desteklenmeyen tür]', '[Görsel gösterilemiyor: okunamadı]',
    ]);
  });
  test('19,999 paragraphs and a 10-row table: one row is kept and the rest is cut', () => {
    const p = { kind: 'paragraph', value: { parts: [] } };
    const body = [...Array(BLOCK_BUDGET - 1).fill(p), { kind: 'table', value: { rows: Array.from({ length: 10 }, (_, i) => ({ cells: [i] })) } }, p];
    const out = budgeted({ body });
    expect(out.cut).toBe(true);
    expect(out.body).toHaveLength(BLOCK_BUDGET);
    expect(out.body.at(-1).value.rows).toEqual([{ cells: [0] }]);
    expect(budgeted({ body: [p, { kind: 'table', value: { rows: [] } }] })).toMatchObject({ cut: false });
    expect(budgeted({ body: Array(BLOCK_BUDGET + 1).fill(p) }).body).toHaveLength(BLOCK_BUDGET);
  });
});
