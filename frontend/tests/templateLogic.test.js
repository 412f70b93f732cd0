import { beforeEach, describe, expect, test } from 'vitest';
import {
  BUNDLE_MAX_BYTES, CHECKSUM_WARNING, PALETTE, ROLE_BAD_CHAR, ROLE_ID_WARNING, ROLE_TITLE_WARNING, ROLE_TOO_LONG, automaticName, blockingText,
  buildTemplate, checkRoleName, decisionText, duplicateOf, friendlyError, linkDecision, linkedSlot, monogram, nameKey, newSlot, newSlotId, personNotes, presetLabel,
  roleLength, saveBlocker, showsTsaChoice, sketchLines, unlinked,
} from '../src/templates/logic.js';
import { importBundle } from '../src/templates/ExportImport.jsx';
import { editSlotAppearance, initialTemplate, loadTemplate, renameSlotRole, templateStore, addSlot, deleteSlot } from '../src/templates/store.js';

describe('friendly failure texts', () => {
  const NOT_FOUND = 'Kayıt bulunamadı. Liste yenilendikten sonra tekrar deneyin.';
  const DENIED = 'Dosyaya erişim izni yok. Uygulama veri klasörünün izinlerini kontrol edin.';
  const FULL = 'Diskte yer kalmadı. Yer açtıktan sonra tekrar deneyin.';
  const RO = 'Uygulama veri klasörü yazmaya kapalı. Disk ayarlarını kontrol edin.';
  const BROKEN = 'Kayıt dosyası okunamadı. Dosya bozulmuş olabilir.';
  test.each([
    ['templates: read: No such file or directory (os error 2)', NOT_FOUND],
    ['entity not found (os error 2)', NOT_FOUND],
    ['write failed (OS ERROR 2)', NOT_FOUND],
    ['Permission denied (os error 13)', DENIED],
    ['rename: os error 13', DENIED],
    ['Access is denied.', DENIED],
    ['No space left on device (os error 28)', FULL],
    ['the disk full', FULL],
    ['Read-only file system (os error 30)', RO],
    ['invalid type: string "x", expected u32 at line 1 column 9', BROKEN],
    ['expected `,` or `}` at line 3 column 2', BROKEN],
    ['EOF while parsing an object at line 1 column 1', BROKEN],
    ['stream did not contain valid UTF-8 (invalid utf-8 sequence)', BROKEN],
    // "os error N" only as a whole number.
    ['Is a directory (os error 21)', 'Is a directory (os error 21)'],
    ['something (os error 130)', 'something (os error 130)'],
    ['Şablon kimliği boş olamaz', 'Şablon kimliği boş olamaz'],
    ['', 'İşlem tamamlanamadı. Lütfen tekrar deneyin.'],
    ['   ', 'İşlem tamamlanamadı. Lütfen tekrar deneyin.'],
  ])('%j', (input, want) => expect(friendlyError(input)).toBe(want));

  test('an Error or nothing at all', () => {
    expect(friendlyError(new Error('Permission denied'))).toBe(DENIED);
    expect(friendlyError(undefined)).toBe('İşlem tamamlanamadı. Lütfen tekrar deneyin.');
  });
});

describe('name key and duplicates', () => {
  test.each([
    ['Şirket Onayı', 'sirket-onayi'],
    ['sirket onayi', 'sirket-onayi'],
    ['  ÇĞİÖŞÜ çğıöşü  ', 'cgiosu-cgiosu'],
    ['IŞIK', 'isik'],
    ['--A__b..C--', 'a-b-c'],
    ['Müdür / 2024', 'mudur-2024'],
    ['', ''],
  ])('%j → %j', (name, key) => expect(nameKey(name)).toBe(key));

  test('another template with an equal key is a duplicate; the template itself is not', () => {
    const list = [{ id: 'A', name: 'Şirket Onayı' }, { id: 'B', name: 'Diğer' }];
    expect(duplicateOf(list, 'sirket onayi', 'X')).toEqual(list[0]);
    expect(duplicateOf(list, 'sirket onayi', 'A')).toBeNull();
    expect(duplicateOf(list, 'Başka', '')).toBeNull();
  });
});

describe('role-name check', () => {
  test.each([
    ['Müdür', null, []],
    ['a  b', null, []],
    ['a/ /b', null, []],
    ['a//b', ROLE_BAD_CHAR, []],
    ['Satış <Müdürü>', ROLE_BAD_CHAR, []],
    ['tab\there', ROLE_BAD_CHAR, []],
    ['Ünvan: "Âmir" (İç) & %5 + #1 _x; a, b! c? d\'', null, []],
    ['Noter Yardımcısı', null, [ROLE_TITLE_WARNING]],
    ['Şirket Onayı', null, [ROLE_TITLE_WARNING]],
    ['TANIK', null, [ROLE_TITLE_WARNING]],
    ['HÂKİM', null, [ROLE_TITLE_WARNING]],
    ['Savcı', null, [ROLE_TITLE_WARNING]],
    ['12345678901', null, [ROLE_ID_WARNING]],
    ['No 12345678901 avukat', null, [ROLE_ID_WARNING, ROLE_TITLE_WARNING]],
    ['123456789012', null, []],
    ['1234567890', null, []],
  ])('%j', (name, error, warnings) => {
    const r = checkRoleName(name);
    expect(r.error).toBe(error);
    expect(r.warnings).toEqual(warnings);
  });

  test('length: blanks between words count once, blanks at the ends not at all', () => {
    expect(roleLength('a  b')).toBe(3);
    expect(roleLength('   a   ')).toBe(1);
    expect(checkRoleName('x'.repeat(255)).error).toBeNull();
    expect(checkRoleName(' ' + 'x'.repeat(255) + '  ').error).toBeNull();
    expect(checkRoleName('x'.repeat(256)).error).toBe(ROLE_TOO_LONG);
    expect(checkRoleName('x'.repeat(128) + '     ' + 'y'.repeat(126)).error).toBeNull();
  });

  test('a decomposed letter is judged after NFC normalisation', () => {
    expect(checkRoleName('Mu\u0308du\u0308r').error).toBeNull();
  });
});

describe('new slots', () => {
  test('identifier: ten characters of time, sixteen random ones, all from the alphabet', () => {
    const id = newSlotId(1_700_000_000_000, (n) => Uint8Array.from({ length: n }, (_, i) => i * 37));
    expect(id).toHaveLength(26);
    expect(id).toMatch(/^[0-9A-HJKMNP-TV-Z]{26}$/);
    // 1 700 000 000 000 ms in base 32 with this alphabet (worked out with python3).
    expect(id.slice(0, 10)).toBe('01HF7YAT00');
    expect(id.slice(10)).toBe(Array.from({ length: 16 }, (_, i) => '0123456789ABCDEFGHJKMNPQRSTVWXYZ'[(i * 37) % 256 % 32]).join(''));
    expect(newSlotId(1, () => new Uint8Array(16)).slice(0, 10)).toBe('0000000001');
    expect(newSlotId()).not.toBe(newSlotId());
  });

  test.each([0, 1, 5, 6, 7])('defaults for the slot after %i others', (n) => {
    const s = newSlot(n, 2, { x: 0.1, y: 0.2, w: 0.3, h: 0.08 });
    expect(s.role_name).toBe(`Rol ${n + 1}`);
    expect(s.color).toBe(PALETTE[n % 6]);
    expect(s.page).toBe(2);
    expect(s.person_ref).toBeUndefined();
    expect(s.appearance.text_lines.map((l) => [l.key, l.source, l.enabled])).toEqual([
      ['signer_name', 'from-cert', true],
      ['issuer', 'from-cert', true],
      ['sign_time', 'from-cert', true],
      ['statement', 'custom', true],
    ]);
    expect(s.appearance.text_lines[3].custom_value).toBe('E-imza ile imzalanmıştır');
    expect(s.appearance).toMatchObject({ layout: 'image-left', image_ratio: 40, border: true, show_emblem: true });
  });

  test('sketch lines and monogram', () => {
    const a = {
      text_lines: [
        { key: 'signer_name', source: 'from-cert', enabled: true },
        { key: 'email', source: 'from-cert', enabled: true },
        { key: 'issuer', source: 'from-cert', enabled: false },
        { key: 'sign_time', source: 'from-cert', enabled: true },
        { key: 'reason', source: 'custom', enabled: true },
        { key: 'location', source: 'from-cert', enabled: true },
        { key: 'unvan', source: 'from-cert', enabled: true },
        { key: 'statement', source: 'custom', custom_value: 'Onaylıyorum', enabled: true },
      ],
    };
    expect(sketchLines(a)).toEqual(['<İmzacı Adı>', '<Zozo Tarihi> +03:00', '<Sebep>', '<Konum>', '<unvan>', 'Onaylıyorum']);
    expect(monogram('işçi')).toBe('İ');
    expect(monogram('  ılık')).toBe('I');
    expect(monogram('   ')).toBe('?');
  });
});

describe('person links', () => {
  const person = { role_id: 'P'.repeat(26), role_name: 'Mali Müşavir', default_color: '#cc2200', appearance: { text_lines: [], layout: 'image-right', image_ratio: 30, border: false, show_emblem: true, image_ref: 'a'.repeat(64) + '.png' } };
  beforeEach(() => templateStore.set(initialTemplate()));

  test('linking copies role, colour and a deep copy of the appearance', () => {
    const s = linkedSlot(newSlot(0, 0, { x: 0, y: 0, w: 0.3, h: 0.08 }), person);
    expect(s).toMatchObject({ role_name: 'Mali Müşavir', color: '#cc2200', person_ref: person.role_id });
    expect(s.appearance).toEqual(person.appearance);
    s.appearance.layout = 'image-top';
    expect(person.appearance.layout).toBe('image-right');
    expect(unlinked(s).person_ref).toBeUndefined();
  });

  test('typing a role name or editing the appearance unlinks the slot', () => {
    const s = linkedSlot(newSlot(0, 0, { x: 0, y: 0, w: 0.3, h: 0.08 }), person);
    addSlot(s);
    renameSlotRole(s.slot_id, 'Müşavir');
    expect(templateStore.get().slots[0].person_ref).toBeUndefined();
    expect(templateStore.get().slots[0].role_name).toBe('Müşavir');
    const t = linkedSlot(newSlot(1, 0, { x: 0, y: 0.5, w: 0.3, h: 0.08 }), person);
    addSlot(t);
    editSlotAppearance(t.slot_id, { ...t.appearance, border: true });
    expect(templateStore.get().slots[1].person_ref).toBeUndefined();
    expect(templateStore.get().slots[1].appearance.border).toBe(true);
    deleteSlot(t.slot_id);
    expect(templateStore.get().selectedSlotId).toBeNull();
  });
});

describe('saving', () => {
  const rect = { x: 0.1, y: 0.2, w: 0.3, h: 0.08 };
  const state = (over = {}) => ({ ...initialTemplate(), name: 'Sözleşme', slots: [newSlot(0, 0, rect)], ...over });

  test.each([
    ['no slot, PDF open', { slots: [] }, true, 'info', 'En az bir imza alanı ekleyin: sayfa üzerine sürükleyerek çizin, sonra kaydedin.'],
    ['no slot, no PDF', { slots: [] }, false, 'info', "Önce üstteki 'Belge Aç' ile bir PDF açın, sayfaya imza alanı çizin, sonra kaydedin."],
    ['blank name', { name: '   ' }, true, 'error', 'Şablon adı boş olamaz.'],
    ['duplicate name', { name: 'sirket onayi' }, true, 'error', '"Şirket Onayı" adında bir şablon zaten var. Farklı bir ad girin.'],
    ['bad role', { slots: [newSlot(0, 0, rect), { ...newSlot(1, 0, rect), role_name: 'a//b' }] }, true, 'error', ROLE_BAD_CHAR],
  ])('%s: nothing is sent', (_n, over, pdfOpen, tone, text) => {
    expect(saveBlocker(state(over), [{ id: 'T1', name: 'Şirket Onayı' }], pdfOpen)).toEqual({ tone, text });
  });

  test('a valid template passes; its own stored name is no duplicate', () => {
    expect(saveBlocker(state({ templateId: 'T1', name: 'Şirket Onayı' }), [{ id: 'T1', name: 'Şirket Onayı' }], true)).toBeNull();
  });

  test('the record takes its pages from the open PDF, else the stored pages', () => {
    const pdf = {
      path: '/x/y/belge.v2.pdf',
      sha256: 'ab'.repeat(32),
      pages: [
        { geom: { wm: 595, hm: 842, rotate: 0, llx: 0, lly: 0 } },
        { geom: { wm: 842, hm: 595, rotate: 90, llx: 10, lly: 20 } },
      ],
    };
    const s = state({ defaultLevel: 'B-T', defaultTsaId: 'kamusm', createdAt: '2026-01-01T00:00:00Z' });
    const t = buildTemplate(s, pdf);
    expect(Object.keys(t)).toEqual(['schema_version', 'kind', 'id', 'name', 'source_ref', 'pages', 'slots', 'default_level', 'default_tsa_id', 'created_at', 'updated_at']);
    expect(t.source_ref).toEqual({ file_name: 'belge.v2.pdf', sha256: 'ab'.repeat(32) });
    expect(t.pages).toEqual([
      { page: 0, w: 595, h: 842, rotate: 0, llx: 0, lly: 0 },
      { page: 1, w: 842, h: 595, rotate: 90, llx: 10, lly: 20 },
    ]);
    expect(t.updated_at).toBe('2026-01-01T00:00:00Z');
    const stored = buildTemplate(state({ pages: [{ page: 0, w: 1, h: 2 }] }), null);
    expect(stored.source_ref).toBeUndefined();
    expect(stored.pages).toEqual([{ page: 0, w: 1, h: 2 }]);
    expect('default_level' in stored).toBe(false);
    expect('default_tsa_id' in stored).toBe(false);
  });

  test('loading a template selects nothing unless the kept slot is still there, and opens the panel only with slots', () => {
    const a = newSlot(0, 0, rect);
    loadTemplate({ id: 'T', name: 'n', slots: [a], pages: [] }, a.slot_id);
    expect(templateStore.get()).toMatchObject({ templateId: 'T', selectedSlotId: a.slot_id, sidebarOpen: true });
    templateStore.set(initialTemplate());
    loadTemplate({ id: 'U', name: 'n', slots: [], pages: [] }, 'gone');
    expect(templateStore.get()).toMatchObject({ selectedSlotId: null, sidebarOpen: false, defaultLevel: null });
  });
});

describe('automatic template name', () => {
  test.each([
    ['Yeni Şablon', null, '', '/d/Sözleşme.final.pdf', 'Sözleşme.final - Şablon'],
    ['', null, '', 'C:\\d\\rapor.pdf', 'rapor - Şablon'],
    ['eski - Şablon', 'eski - Şablon', '', '/d/yeni.pdf', 'yeni - Şablon'],
    ['Benim adım', 'eski - Şablon', '', '/d/yeni.pdf', null],
    ['Yeni Şablon', null, 'T1', '/d/yeni.pdf', null],
  ])('%j', (name, auto, id, path, want) => expect(automaticName(name, auto, id, path)).toBe(want));
});

describe('opening a linked document', () => {
  const opens = [];
  const open = (outcome) => async (p) => {
    opens.push(p);
    return outcome;
  };
  beforeEach(() => (opens.length = 0));
  test.each([
    ['no link, no PDF', null, null, 'loaded', null, "Bu şablonun kaynak belgesi kayıtlı değil. Alanları görmek için 'Belge Aç' ile belgeyi seçin.", 0],
    ['no link, a PDF open', null, '/a.pdf', 'loaded', null, null, 0],
    ['file gone', { path: '/d/x.pdf', exists: false, sha256: null }, null, 'loaded', null, "Şablonun belgesi bulunamadı (taşınmış veya silinmiş olabilir): x.pdf. 'Belge Aç' ile yeniden seçin.", 0],
    ['same path held', { path: '/d/x.pdf', exists: true }, '/d/x.pdf', 'loaded', null, null, 0],
    ['does not open', { path: '/d/x.pdf', exists: true }, null, 'error', null, "Şablonun belgesi açılamadı: x.pdf. 'Belge Aç' ile yeniden seçin.", 1],
    ['changed', { path: '/d/x.pdf', exists: true, sha256: 'aa' }, null, 'loaded', 'bb', 'Belge, şablon kaydedildikten sonra değişmiş. Alan konumlarını gözden geçirin.', 1],
    ['unchanged', { path: '/d/x.pdf', exists: true, sha256: 'aa' }, null, 'loaded', 'aa', null, 1],
    ['digest unknown', { path: '/d/x.pdf', exists: true, sha256: null }, null, 'loaded', 'bb', null, 1],
  ])('%s', async (_n, link, held, outcome, sha, want, openCount) => {
    expect(await linkDecision(link, held, open(outcome), () => sha)).toBe(want);
    expect(opens).toHaveLength(openCount);
  });
});

describe('template exchange', () => {
  const calls = [];
  const fake = (answers) => async (name, args) => {
    calls.push([name, args]);
    const a = answers[name];
    if (a instanceof Error) throw a;
    return a;
  };
  beforeEach(() => (calls.length = 0));

  test.each([
    ['imported-new', 'Şablon içe aktarıldı'],
    ['skipped-identical', 'Şablon zaten mevcut (birebir aynı), atlandı'],
    ['imported-as-copy', 'Şablon kopya olarak içe aktarıldı'],
    ['overwritten', 'Şablonun üzerine yazıldı'],
    ['skipped', 'İçe aktarma atlandı'],
    ['something-new', 'İçe aktarma tamamlandı'],
  ])('decision %s', (d, text) => expect(decisionText(d)).toBe(text));

  test('blocking inspections stop with their messages', async () => {
    expect(blockingText([])).toBe('Paket içe aktarılamaz');
    expect(await importBundle('{}', null, { invoke: fake({ template_import_inspect: { blocking: true, messages: ['a', 'b'] } }) })).toBe('a · b');
    expect(calls.map((c) => c[0])).toEqual(['template_import_inspect']);
  });

  // The persons a bundle brought, and those it carried besides, are said after the decision; other findings are not.
  test('the persons the import brought are named after the decision', async () => {
    const result = {
      template_decision: 'imported-new',
      findings: [{ code: 'checksum_missing' }, { code: 'persons_included', names: 'Müdür' }, { code: 'persons_unreferenced', count: 300 }],
      messages: ['Pakette bütünlük özeti yok; içerik doğrulanamadı', 'Şablonla birlikte gelen kişiler: Müdür', 'Paketteki 300 kişi şablonun hiçbir alanında geçmiyor; içe aktarılmaz'],
    };
    const out = await importBundle('T', null, {
      invoke: fake({ template_import_inspect: { blocking: false, checksum_mismatch: false, template_collision: null }, template_import_bundle: result }),
    });
    expect(out).toEqual({
      text: 'Şablon içe aktarıldı · Şablonla birlikte gelen kişiler: Müdür · Paketteki 300 kişi şablonun hiçbir alanında geçmiyor; içe aktarılmaz',
      imported: true,
    });
    expect(personNotes({ findings: [{ code: 'persons_included' }], messages: [] })).toEqual([]);
    expect(personNotes(null)).toEqual([]);
  });

  test('no collision: imported at once as copy-safe', async () => {
    const out = await importBundle('TEXT', null, {
      invoke: fake({ template_import_inspect: { blocking: false, checksum_mismatch: false, template_collision: 'none' }, template_import_bundle: { template_decision: 'imported-new' } }),
    });
    expect(out).toEqual({ text: 'Şablon içe aktarıldı', imported: true });
    expect(calls[1]).toEqual(['template_import_bundle', { bundleJson: 'TEXT', resolution: 'copy-safe', allowChecksumMismatch: false }]);
  });

  // A bundle changed after export reaches the core only after the user agreed; the warning follows the consent.
  test.each([
    [false, 'İçe aktarma atlandı', ['template_import_inspect'], ''],
    [true, { text: 'Şablon içe aktarıldı', imported: true }, ['template_import_inspect', 'template_import_bundle'], CHECKSUM_WARNING],
  ])('a changed bundle with consent %s', async (agreed, out, commands, shownWarning) => {
    let warning = '';
    let asked = 0;
    const got = await importBundle('TEXT', null, {
      consent: async () => {
        asked += 1;
        expect(calls.map((c) => c[0])).toEqual(['template_import_inspect']);
        return agreed;
      },
      setWarning: (w) => (warning = w),
      invoke: fake({ template_import_inspect: { blocking: false, checksum_mismatch: true, template_collision: 'none' }, template_import_bundle: { template_decision: 'imported-new' } }),
    });
    expect(asked).toBe(1);
    expect(got).toEqual(out);
    expect(calls.map((c) => c[0])).toEqual(commands);
    expect(warning).toBe(shownWarning);
    if (agreed) expect(calls[1][1]).toEqual({ bundleJson: 'TEXT', resolution: 'copy-safe', allowChecksumMismatch: true });
  });

  test('without a way to ask, a changed bundle is not imported', async () => {
    const out = await importBundle('T', null, { invoke: fake({ template_import_inspect: { blocking: false, checksum_mismatch: true, template_collision: 'none' } }) });
    expect(out).toBe('İçe aktarma atlandı');
    expect(calls.map((c) => c[0])).toEqual(['template_import_inspect']);
  });

  test('a collision asks; "Atla" calls nothing more, an answer goes to the core', async () => {
    const inspect = { template_import_inspect: { blocking: false, checksum_mismatch: false, template_collision: 'different' }, template_import_bundle: { template_decision: 'overwritten' } };
    expect(await importBundle('T', async () => 'skip', { invoke: fake(inspect) })).toBe('İçe aktarma atlandı');
    expect(calls.map((c) => c[0])).toEqual(['template_import_inspect']);
    calls.length = 0;
    expect(await importBundle('T', async () => 'overwrite', { invoke: fake(inspect) })).toEqual({ text: 'Şablonun üzerine yazıldı', imported: true });
    expect(calls[1][1]).toEqual({ bundleJson: 'T', resolution: 'overwrite', allowChecksumMismatch: false });
  });

  test('failures go through the friendly text', async () => {
    const out = await importBundle('T', null, { invoke: fake({ template_import_inspect: new Error('No space left on device (os error 28)') }) });
    expect(out).toBe('İçe aktarma başarısız: Diskte yer kalmadı. Yer açtıktan sonra tekrar deneyin.');
  });

  test('limits and defaults texts', () => {
    expect(BUNDLE_MAX_BYTES).toBe(5 * 1024 * 1024);
    expect(presetLabel({ label: 'Kamu SM', qualified: true })).toBe('Kamu SM (nitelikli)');
    expect(presetLabel({ label: 'Açık', qualified: false })).toBe('Açık');
    expect([null, '', 'B-B', 'B-T', 'B-LT', 'B-LTA'].map(showsTsaChoice)).toEqual([false, false, false, true, true, true]);
  });
});
