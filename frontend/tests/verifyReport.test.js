import { describe, expect, test } from 'vitest';
import {
  badge, classText, entryBadge, folderCounts, indentPx, integrityCheck, levelText, noPoeCaveat, offlineCaveat, overallVerdict, panelFooter,
  panelNode, panelSummary, relationText, revocationRows, signatureRows, signatureTitle, timestampTime, treeOrder, trustCheck, unixTime,
} from '../src/verify/report.js';

const approval = (over = {}) => ({ kind: 'Approval', verdict: 'GECERLI', assurance: 'FULL', integrity_evaluated: true, trusted: true, ...over });

describe('badge rule', () => {
  test.each([
    ['GECERLI', 'USER_ANCHOR_REVOCATION_UNCHECKED', 'Kısmen doğrulandı (iptal durumu denetlenmedi; güven sonradan eklenen kökten)', 'valid-unchecked', true],
    ['GECERLI', 'USER_ANCHOR', 'Geçerli (güven sonradan eklenen kökten)', 'valid-unchecked', true],
    ['GECERLI', 'REVOCATION_UNCHECKED', 'Kısmen doğrulandı (iptal durumu denetlenmedi)', 'valid-unchecked', true],
    ['GECERLI', undefined, 'Kısmen doğrulandı (iptal durumu denetlenmedi)', 'valid-unchecked', true],
    ['GECERLI', 'FULL', 'Geçerli', 'valid', false],
    ['DOGRULANAMADI', 'USER_ANCHOR', 'Doğrulanamadı', 'indeterminate', false],
    ['GECERSIZ', 'NOT_PASSING', 'Geçersiz', 'invalid', false],
    ['BILINMEYEN', 'FULL', 'BILINMEYEN', 'neutral', false],
  ])('%s with %s', (verdict, assurance, label, tone, partial) => {
    expect(badge(verdict, assurance)).toMatchObject({ label, tone, partial });
  });
  test('an unsigned folder entry', () => {
    expect(entryBadge({ verdict: 'YOK' })).toMatchObject({ label: 'Zozo yok', short: 'Zozo yok', reason: null, tone: 'empty', partial: false });
  });
});

test.each([
  ['B-LTA', 'Arşiv (B-LTA)'],
  ['XAdES-X-L', 'Uzun dönem, eski biçim (XAdES-X-L)'],
  ['B-X', null],
  ['NONE', null],
])('level %s', (level, text) => expect(levelText(level)).toBe(text));

test.each([
  [approval({ class: 'SES' }), 'Elektronik imza (nitelikli olduğu belirlenemedi)'],
  [approval({ class: 'QUALIFIED_CANDIDATE', verdict: 'GECERSIZ' }), null],
  [approval({ class: 'QUALIFIED_CANDIDATE', timestamp: { anchor: { source: 'USER_ADDED' } } }), null],
  [approval({ class: 'UNDETERMINED' }), null],
])('class text %#', (s, text) => expect(classText(s)).toBe(text));

test.each([
  [{ kind: 'DocTimeStamp' }, 'Zaman Damgası Makamı'],
  [{ kind: 'DocTimeStamp', signer_cn: 'TSA 1' }, 'TSA 1'],
  [approval({ signer_cn: 'Ayşe' }), 'Ayşe'],
  [approval({ signer_cn: 'Ayşe', verdict: 'DOGRULANAMADI' }), 'İmzada belirtilen sertifika sahibi: Ayşe'],
  [approval(), 'Bilinmiyor'],
])('title %#', (s, title) => expect(signatureTitle(s)).toBe(title));

test("gen_time is read as UTC and shown on Turkey's clock with its zone; other text unchanged", () => {
  const expected = new Intl.DateTimeFormat('tr-TR', { timeZone: 'UTC', dateStyle: 'medium', timeStyle: 'medium' }).format(new Date(Date.UTC(2024, 0, 31, 13, 15, 0))) + ' +03:00';
  expect(timestampTime('20240131101500Z')).toBe(expected);
  expect(expected).toMatch(/13:15:00 \+03:00$/);
  expect(timestampTime('2024-01-31')).toBe('2024-01-31');
  expect(unixTime(1706696100)).toBe(expected);
});

test.each([
  [approval(), 'Güvenilen kök doğrulandı', 'ok'],
  [approval({ trusted: false, sub_indication: 'NO_CERTIFICATE_CHAIN_FOUND' }), 'Güvenilen köke ulaşılamadı (test/harici sertifika olabilir)', 'neutral'],
  [approval({ trusted: false, sub_indication: 'NO_SIGNING_CERTIFICATE_FOUND' }), 'İmzalayan sertifikası imzaya bağlı değil', 'neutral'],
  [approval({ trusted: false, sub_indication: 'X' }), 'Sertifika zinciri doğrulanamadı', 'neutral'],
])('trust check %#', (s, text, tone) => expect(trustCheck(s)).toMatchObject({ text, tone }));

describe('integrity check', () => {
  test.each([
    [approval({ integrity_evaluated: false, sub_indication: 'FORMAT_FAILURE' }), 'Dijital imzanın yapısı bu araçla çözümlenemedi; bütünlüğü denetlenemedi', 'neutral'],
    [approval({ integrity_evaluated: false, sub_indication: 'CRYPTO_CONSTRAINTS_FAILURE_NO_POE', relation: 'COUNTER' }), 'Seri imzanın bütünlüğü denetlenemedi', 'neutral'],
    [{ kind: 'DocTimeStamp', integrity_evaluated: false, sub_indication: 'FORMAT_FAILURE' }, 'Bu zaman damgası bu araçla doğrulanamadı; belgenin bütünlüğü denetlenemedi', 'neutral'],
    [approval({ integrity_evaluated: false }), 'Zozo bütünlüğü bu sürümde denetlenmedi (kriptografik doğrulama yapılmadı)', 'neutral'],
    [approval({ sub_indication: 'SIG_CRYPTO_FAILURE' }), 'Zozo değeri doğrulanamadı; belgenin değişmediği kanıtlanamıyor', 'warn'],
    [{ kind: 'DocTimeStamp', integrity_evaluated: true, sub_indication: 'SIG_CRYPTO_FAILURE' }, 'Zaman damgası kriptografik olarak bozuk; belgenin bütünlüğü kanıtlanamıyor', 'warn'],
    [approval({ relation: 'COUNTER', sub_indication: 'HASH_FAILURE' }), 'İmzaladığı imzanın değeriyle eşleşmiyor', 'warn'],
    [approval({ relation: 'COUNTER' }), 'İmzaladığı imzanın değeri değiştirilmemiş', 'ok'],
    [approval({ sub_indication: 'HASH_FAILURE' }), 'Belge imzalandıktan sonra değiştirilmiş (bütünlük bozuk)', 'warn'],
    [approval({ sub_indication: 'UDF_DIGEST_SCOPE_UNCERTAIN' }), 'İmzanın kapsadığı içerik bu araçla eşleştirilemedi', 'neutral'],
    [approval({ modified_after_signing: true }), 'İmzadan sonra belgeye içerik eklenmiş (imza dışı değişiklik)', 'warn'],
    [approval({ post_sign_revision: 'UNMANAGED_CHANGE' }), 'Belge imzalandığı andaki halinde, değiştirilmemiş', 'warn'],
    [approval({ post_sign_revision: 'LTV_REVISION' }), 'Belge imzalandığı andaki halinde, değiştirilmemiş; sonradan yalnızca uzun dönem doğrulama verisi eklenmiş', 'ok'],
    [approval(), 'Belge imzalandığı andaki halinde, değiştirilmemiş', 'ok'],
  ])('%#', (s, text, tone) => expect(integrityCheck(s)).toMatchObject({ text, tone }));
});

describe('revocation rows', () => {
  test.each([
    [approval({ revocation_status: 'GOOD', revocation_source: 'EMBEDDED' }), [['İptal durumu', 'Geçerli (gömülü iptal verisiyle doğrulandı)']]],
    [approval({ revocation_status: 'REVOKED_AFTER_POE' }), [['İptal durumu', 'İmzadan sonra iptal edildi (imza anında geçerliydi)']]],
    [approval({ verdict: 'GECERSIZ', revocation_status: 'REVOKED_AFTER_POE' }), [['İptal durumu', 'İmzadan sonra iptal edildi']]],
    [approval({ revocation_status: 'REVOKED', sub_indication: 'REVOKED' }), [['İptal durumu', 'İptal edilmiş (içerik zaman damgasına göre imza iptalden sonra oluşturulmuş)']]],
    [approval({ revocation_status: 'REVOKED', revocation_time_conflict: true }), [['İptal durumu', 'İptal edilmiş (imzanın iptalden önce mi sonra mı oluşturulduğu belirlenemedi)']]],
    [approval({ revocation_status: 'NOT_CHECKED' }), []],
    [
      approval({ revocation_status: 'ON_HOLD', ca_revocation: { status: 'UNKNOWN', subject_cn: 'Ara CA' } }),
      [['İmzacı sertifikası iptal durumu', 'Askıya alınmış (durum kesin değil)'], ['Ara sertifika iptal durumu', 'Ara CA: Belgedeki iptal verisine dayanılamadı (durum kesin değil)']],
    ],
  ])('%#', (s, rows) => expect(revocationRows(s).map((r) => [r.label, r.value])).toEqual(rows));

  test('an online answer carries its query and response times', () => {
    const [row] = revocationRows(approval({ revocation_status: 'GOOD', revocation_source: 'ONLINE', revocation_checked_at: 1706696100, revocation_response_at: 1706696000 }));
    expect(row.value).toBe(`Geçerli (çevrim içi sorgulandı). Sorgu zamanı: ${unixTime(1706696100)}; yanıt tarihi: ${unixTime(1706696000)}`);
  });
});

test('caveats', () => {
  expect(noPoeCaveat(approval({ sub_indication: 'REVOKED_NO_POE' }))).toMatch(/^Bu sonuç imzanın geçerli olduğunu göstermez. İmzanın sertifika iptalinden önce/);
  expect(noPoeCaveat(approval({ sub_indication: 'REVOKED_NO_POE', revocation_time_conflict: true }))).toMatch(/ne zaman oluşturulduğunu/);
  expect(noPoeCaveat({ kind: 'DocTimeStamp', sub_indication: 'REVOKED_NO_POE' })).toBeNull();
  expect(offlineCaveat(approval())).toBe('İptal durumu (OCSP/CRL) çevrimdışı doğrulamada denetlenmedi.');
  expect(offlineCaveat(approval({ revocation_status: 'GOOD' }))).toBeNull();
  expect(offlineCaveat(approval({ revocation_unchecked_reason: 'OFFLINE' }))).toBeNull();
  expect(offlineCaveat({ kind: 'DocTimeStamp' })).toBeNull();
});

test('card rows of an approval and of a document timestamp', () => {
  const s = approval({ signer_cn: 'Ayşe', issuer_cn: 'ESHS', class: 'SES', level: 'B-T', timestamp: { gen_time: 'x', imprint_binds_signature: false } });
  expect(signatureRows(s).map((r) => [r.label, r.value])).toEqual([
    ['İmzalayan', 'Ayşe'], ['ESHS / Veren', 'ESHS'], ['Sertifika seri no', '-'], ['Zozo türü', 'Elektronik imza (nitelikli olduğu belirlenemedi)'],
    ['Zozo seviyesi', 'Zaman damgalı (B-T)'], ['Zaman damgası', 'x (imzaya bağlanmadı)'],
  ]);
  expect(signatureRows({ ...s, integrity_evaluated: false, verdict: 'DOGRULANAMADI' }, { panel: true }).map((r) => r.label)).not.toContain('Zozo seviyesi');
  // A plain XML signature reaches no level ("NONE"): its integrity was checked, yet no level row is shown.
  expect(signatureRows({ ...s, level: 'NONE', verdict: 'DOGRULANAMADI' }).map((r) => r.label)).not.toContain('Zozo seviyesi');
  expect(signatureRows(approval(), { panel: true })[2]).toEqual({ label: 'Sertifika seri no', value: 'Bilinmiyor', mono: true });
  expect(signatureRows({ kind: 'DocTimeStamp' }).map((r) => [r.label, r.value])).toEqual([
    ['Zaman Damgası Makamı', 'Zaman Damgası Makamı'], ['ESHS / Veren', 'Bilinmiyor'],
  ]);
});

describe('relations and tree order', () => {
  test('a counter-signature naming itself is a root without relation text', () => {
    const sigs = [approval(), approval({ relation: 'COUNTER', parent_index: 1 })];
    expect(treeOrder(sigs)).toEqual([{ index: 0, depth: 0 }, { index: 1, depth: 0 }]);
    expect(relationText(sigs, 1)).toBeNull();
  });
  test('two counter-signatures naming each other come after the roots, lower index first', () => {
    const sigs = [approval(), approval({ relation: 'COUNTER', parent_index: 2 }), approval({ relation: 'COUNTER', parent_index: 1 })];
    expect(treeOrder(sigs)).toEqual([{ index: 0, depth: 0 }, { index: 1, depth: 0 }, { index: 2, depth: 1 }]);
  });
  test('children follow their parent depth-first', () => {
    const sigs = [approval(), approval(), approval({ relation: 'COUNTER', parent_index: 0 }), approval({ relation: 'COUNTER', parent_index: 2 })];
    expect(treeOrder(sigs)).toEqual([{ index: 0, depth: 0 }, { index: 2, depth: 1 }, { index: 3, depth: 2 }, { index: 1, depth: 0 }]);
    expect([0, 1, 2, 3, 4, 5].map(indentPx)).toEqual([0, 20, 40, 60, 60, 60]);
  });
  test.each([
    [{ relation: 'COUNTER', parent_index: 0 }, 'Seri imza (karşı imza); imzaladığı imza: Ali (Zozo 1)'],
    [{ relation: 'SERIAL_REVISION', parent_index: 0 }, 'Önceki imzayı içeren belge hâlini kapsar; önceki imza: Ali (Zozo 1)'],
    [{ relation: 'SERIAL_REVISION', parent_index: 0, sub_indication: 'HASH_FAILURE' }, 'Sonraki revizyon; önceki imza: Ali (Zozo 1)'],
    [{ relation: 'SERIAL_REVISION', parent_index: 5 }, null],
    [{ parent_index: 0 }, null],
  ])('relation %#', (over, text) => expect(relationText([approval({ signer_cn: 'Ali' }), approval(over)], 1)).toBe(text));
  test('a document timestamp parent is named by its kind', () => {
    expect(relationText([{ kind: 'DocTimeStamp', signer_cn: 'TSA' }, approval({ relation: 'COUNTER', parent_index: 0 })], 1)).toBe(
      'Seri imza (karşı imza); imzaladığı imza: Belge Zaman Damgası (Zozo 1)',
    );
  });
});

test.each([
  [{ overall: 'GECERLI', signatures: [approval({ verdict: 'GECERSIZ' })] }, 'GECERLI'],
  [{ signatures: [] }, null],
  [{ signatures: [approval(), approval({ verdict: 'DOGRULANAMADI' })] }, 'DOGRULANAMADI'],
  [{ signatures: [approval({ verdict: 'DOGRULANAMADI' }), approval({ verdict: 'GECERSIZ' })] }, 'GECERSIZ'],
])('overall verdict %#', (report, v) => expect(overallVerdict(report)).toBe(v));

describe('folder counts', () => {
  const e = (verdict, assurance) => ({ verdict, assurance });
  test.each([
    [[e('GECERLI', 'FULL'), e('GECERLI', 'REVOCATION_UNCHECKED'), e('GECERLI', 'USER_ANCHOR')], false,
      '3 dosya tarandı · 2 geçerli (1 güven sonradan eklenen kökten) · 1 kısmen doğrulandı (iptal durumu denetlenmedi) · 0 doğrulanamadı · 0 geçersiz · 0 imzasız'],
    [[e('GECERLI', 'FULL'), e('GECERSIZ'), e('DOGRULANAMADI'), e('YOK'), e('YOK')], true,
      '5 parça tarandı · 1 geçerli · 1 doğrulanamadı · 1 geçersiz · 2 imzasız'],
    [[], false, '0 dosya tarandı · 0 geçerli · 0 doğrulanamadı · 0 geçersiz · 0 imzasız'],
  ])('%#', (entries, edefter, line) => expect(folderCounts(entries, edefter)).toBe(line));
});

test('panel node, summary and footer', () => {
  const sigs = [
    approval({ signer_cn: 'Ayşe', assurance: 'USER_ANCHOR', warnings: [{ code: 'W', message_tr: 'Uyarı metni' }], note: 'Not', timestamp: { gen_time: 'g' } }),
    { kind: 'DocTimeStamp', verdict: 'GECERLI', assurance: 'FULL', integrity_evaluated: true, revocation_source: 'ONLINE' },
  ];
  const n = panelNode(sigs, 0);
  expect(n).toMatchObject({ kind: 'signature', title: 'Ayşe', chip: 'Sonradan eklenen kök', time: 'g', tone: 'valid-unchecked', relation: null });
  expect(n.notes).toEqual(['Not', 'Uyarı metni', 'İptal durumu (OCSP/CRL) çevrimdışı doğrulamada denetlenmedi.']);
  expect(panelNode(sigs, 1)).toMatchObject({ kind: 'timestamp', chip: 'Belge Zaman Damgası', title: 'Zaman Damgası Makamı' });
  expect(panelSummary(sigs)).toBe('1 imza · 1 belge zaman damgası');
  expect(panelSummary([sigs[0]])).toBe('1 imza');
  expect(panelFooter(sigs)).toMatch(/^İmzalar bu bilgisayarda incelendi; belge hiçbir yere gönderilmedi. İptal durumu, sertifikaları düzenleyen kurumların sunucularından sorgulandı. Sonuçlar/);
  expect(panelFooter([approval({ revocation_unchecked_reason: 'NO_RESPONSE' })])).toMatch(/kesin yanıt alınamadı. Sonuçlar/);
  expect(panelFooter([approval({ revocation_unchecked_reason: 'POLICY' })])).toMatch(/^İmzalar bu bilgisayarda çevrimdışı incelendi;/);
});
