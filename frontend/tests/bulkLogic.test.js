import { afterEach, describe, expect, test } from 'vitest';
import {
  CSV_HEADER, FROZEN, belowLevelRows, commonPrefix, csvCell, csvLine, csvText, defaultFolderName, documentTree, etaText, outputPlacement, remainingMs, reportFileName,
  signTimeText, sizeText, stepBlocker,
} from '../src/bulk/logic.js';
import { setPendingTemplate, takePendingTemplate } from '../src/bulk/pending.js';

const doc = (path, extra = {}) => ({ path, name: path.split(/[\\/]/).pop(), readable: true, ...extra });
const shape = (rows) => rows.map((r) => (r.kind === 'folder' ? `F:${r.label}:${r.depth}:${r.count}${r.collapsed ? ':c' : ''}` : `D:${r.doc.name}:${r.depth}`));

describe('document tree', () => {
  test('two folders under a common drive prefix', () => {
    const docs = [doc('D:\\x\\b\\2.pdf'), doc('D:\\x\\a\\1.pdf')];
    expect(commonPrefix(docs)).toEqual(['D:', 'x']);
    expect(shape(documentTree(docs))).toEqual(['F:a:0:1', 'D:1.pdf:1', 'F:b:0:1', 'D:2.pdf:1']);
  });

  test.each([
    ['one document: no folder row', ['/h/u/belge.pdf'], [], ['D:belge.pdf:0']],
    [
      'documents in the prefix first, groups by locale (ç between c and d), a collapsed group hides its documents',
      ['/d/kök.pdf', '/d/d/3.pdf', '/d/ç/2.pdf', '/d/c/1.pdf', '/d/ç/4.pdf'],
      ['ç'],
      ['D:kök.pdf:0', 'F:c:0:1', 'D:1.pdf:1', 'F:ç:0:2:c', 'F:d:0:1', 'D:3.pdf:1'],
    ],
    ['a nested folder one level deeper', ['/r/a/b/2.pdf', '/r/z.pdf', '/r/a/1.pdf'], [], ['D:z.pdf:0', 'F:a:0:1', 'D:1.pdf:1', 'F:b:1:1', 'D:2.pdf:2']],
    ['slashes of both kinds and doubled ones', ['C:\\a//b\\1.pdf', 'C:/a/c/2.pdf'], [], ['F:b:0:1', 'D:1.pdf:1', 'F:c:0:1', 'D:2.pdf:1']],
    ['no documents', [], [], []],
  ])('%s', (_n, paths, collapsed, want) => {
    expect(shape(documentTree(paths.map((p) => doc(p)), new Set(collapsed)))).toEqual(want);
  });
});

describe('folder names and placement', () => {
  const at = new Date(2026, 11, 5, 9, 7, 30);
  test.each([
    [[], 'imzali_20261205_0907'],
    [['D:', 'Sözleşmeler'], 'Sözleşmeler_imzali_20261205_0907'],
  ])('default name with prefix %j', (prefix, want) => expect(defaultFolderName(prefix, at)).toBe(want));

  test('the mirrored folder takes the trimmed name, else the default; the other kinds carry no name', () => {
    expect(outputPlacement('mirrored_root', '  çıktı  ', ['x'], at)).toEqual({ kind: 'mirrored_root', folder_name: 'çıktı' });
    expect(outputPlacement('mirrored_root', '   ', ['x'], at)).toEqual({ kind: 'mirrored_root', folder_name: 'x_imzali_20261205_0907' });
    expect(outputPlacement('nested_folder', 'yok', [], at)).toEqual({ kind: 'nested_folder' });
    expect(outputPlacement('same_folder', '', [], at)).toEqual({ kind: 'same_folder' });
  });

  test("report file name on Turkey's clock, whatever the machine's zone", () => {
    expect(reportFileName(new Date(Date.UTC(2026, 11, 5, 6, 7, 30)))).toBe('toplu-imza-raporu-20261205-0907.csv');
    expect(reportFileName(new Date(Date.UTC(2026, 11, 31, 22, 30, 5)))).toBe('toplu-imza-raporu-20270101-0130.csv');
  });
});

describe('sizes', () => {
  test.each([
    [0, '0 KB'],
    [1, '1 KB'],
    [511, '1 KB'],
    [1536, '2 KB'],
    [1024 * 1024 - 1, '1024 KB'],
    [1024 * 1024, '1.0 MB'],
    [5 * 1024 * 1024 + 300 * 1024, '5.3 MB'],
  ])('%i bytes → %s', (bytes, want) => expect(sizeText(bytes)).toBe(want));
});

describe('step checks, in order', () => {
  const docs = [doc('/a/1.pdf'), doc('/a/2.pdf', { readable: false })];
  test.each([
    ['a frozen list wins over everything', { frozen: true, step: 1, scanning: true }, FROZEN],
    ['scanning', { step: 1, scanning: true, docs, selected: new Set(['/a/1.pdf']) }, 'Belgeler taranıyor, lütfen bekleyin.'],
    ['nothing selected', { step: 1, docs, selected: new Set() }, 'En az bir belge seçin.'],
    ['only an unreadable one selected', { step: 1, docs, selected: new Set(['/a/2.pdf']) }, 'En az bir belge seçin.'],
    ['a readable one selected', { step: 1, docs, selected: new Set(['/a/1.pdf']) }, null],
    ['no template', { step: 2, roleName: 'Rol 1' }, 'Bir şablon seçin.'],
    ['no role', { step: 2, templateId: 'T' }, 'İmzalayacağınız rolü seçin.'],
    ['template and role', { step: 2, templateId: 'T', roleName: 'Rol 1' }, null],
  ])('%s', (_n, state, want) => expect(stepBlocker(state)).toBe(want));
});

describe('remaining time', () => {
  test.each([
    ['three durations, four left', [1000, 2000, 3000], 7, 3, '~8 sn'],
    ['only the last five count', [100000, 1000, 1000, 1000, 1000, 1000], 8, 6, '~2 sn'],
    ['minutes and seconds', [61000], 3, 1, '~2 dk 2 sn'],
    ['under half a second rounds up to one', [100], 2, 1, '~1 sn'],
    ['no durations', [], 5, 0, 'hesaplanıyor'],
    ['nothing left', [1000], 3, 3, 'hesaplanıyor'],
  ])('%s', (_n, durations, total, done, want) => expect(etaText(remainingMs(durations, total, done))).toBe(want));
});

describe('signing time', () => {
  const zone = process.env.TZ;
  afterEach(() => {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  });
  test.each(['UTC', 'Europe/Istanbul', 'America/New_York'])('written from UTC + 3 h under TZ=%s', (tz) => {
    process.env.TZ = tz;
    expect(signTimeText(new Date(Date.UTC(2026, 11, 31, 22, 30, 5)))).toBe('2027-01-01T01:30:05+03:00');
    expect(signTimeText(new Date(Date.UTC(2026, 5, 1, 0, 0, 0)))).toBe('2026-06-01T03:00:00+03:00');
  });
  test('the folder name follows the machine zone while the signing time does not', () => {
    const instant = new Date(Date.UTC(2026, 0, 1, 22, 0, 0));
    process.env.TZ = 'UTC';
    const utc = defaultFolderName([], instant);
    process.env.TZ = 'Europe/Istanbul';
    const ist = defaultFolderName([], instant);
    expect([utc, ist]).toEqual(['imzali_20260101_2200', 'imzali_20260102_0100']);
  });
});

describe('CSV report', () => {
  test.each([
    ['=SUM(A1)', "'=SUM(A1)"],
    ['kod; açıklama', '"kod; açıklama"'],
    ['+90 555', "'+90 555"],
    ['-5', "'-5"],
    ['\tsekme', "'\tsekme"],
    ['say "iki"', '"say ""iki"""'],
    ['satır\nsonu', '"satır\nsonu"'],
    ['ali@x.com imzaladı', 'imzaladı'],
    ['Ad  ali@x.com   Soyad ', 'Ad Soyad'],
    ['@x', ''],
    [null, ''],
    [42, '42'],
  ])('%j → %j', (input, want) => expect(csvCell(input)).toBe(want));

  const run = {
    filePaths: ['/d/a.pdf', '/d/b;c.pdf', '/d/e.pdf'],
    roleName: 'Onaylayan',
    signerCn: 'Ali Veli',
    esys: 'Deneme ESHS',
    signTime: '2026-12-17T22:00:00+03:00',
    level: 'B-T',
    roleSlotCount: 2,
  };
  test('lines in arrival order, each status its own columns', () => {
    const rows = [
      { index: 2, name: 'e.pdf', status: 'skipped', reason: 'Zaten imzalı' },
      { index: 0, name: 'a.pdf', status: 'ok', outputPath: '/d/imzali/a.pdf', tookMs: 812, timestampsUsed: 2 },
      { index: 1, name: 'b;c.pdf', status: 'failed', tookMs: 40, code: 'TSA_HATASI', reason: '=HATA; zaman damgası' },
    ];
    const text = csvText(rows, run);
    expect(text.startsWith('\ufeff' + CSV_HEADER + '\r\n')).toBe(true);
    expect(text.slice(1).split('\r\n')).toEqual([
      CSV_HEADER,
      '3;e.pdf;/d/e.pdf;ATLANDI;Onaylayan;Ali Veli;Deneme ESHS;;;B-T;;;Zaten imzalı;;',
      '1;a.pdf;/d/a.pdf;BAŞARILI;Onaylayan;Ali Veli;Deneme ESHS;/d/imzali/a.pdf;2026-12-17T22:00:00+03:00;B-T;812;;;2;2',
      `2;"b;c.pdf";"/d/b;c.pdf";BAŞARISIZ;Onaylayan;Ali Veli;Deneme ESHS;;;B-T;40;TSA_HATASI;"'=HATA; zaman damgası";;0`,
    ]);
    expect(CSV_HEADER.split(';')).toHaveLength(15);
  });

  test("an ok row carries its own file's signing time and reached level when the core gave them", () => {
    const cells = (row) => csvLine({ index: 0, name: 'a', status: 'ok', ...row }, run).split(';');
    expect(cells({ signedAt: '2026-12-17T22:00:07+03:00', level: 'B-LT' }).slice(8, 10)).toEqual(['2026-12-17T22:00:07+03:00', 'B-LT']);
    expect(cells({}).slice(8, 10)).toEqual(['2026-12-17T22:00:00+03:00', 'B-T']);
    expect(csvLine({ index: 0, name: 'a', status: 'failed', level: 'B-B', signedAt: 'x' }, run).split(';').slice(8, 10)).toEqual(['', 'B-T']);
  });

  test('a file a stop left untouched is reported as not signed, with the code and reason of the stop', () => {
    const cells = csvLine({ index: 2, name: 'e.pdf', status: 'not_signed', code: 'TOKEN_CIKARILDI', reason: 'durduruldu' }, run).split(';');
    expect([cells[0], cells[1], cells[3], cells[11], cells[12], cells[14]]).toEqual(['3', 'e.pdf', 'İMZALANMADI', 'TOKEN_CIKARILDI', 'durduruldu', '']);
  });

  test('the files saved below the asked level', () => {
    const rows = [
      { index: 0, status: 'ok', level: 'B-T' },
      { index: 1, status: 'ok', level: 'B-LTA' },
      { index: 2, status: 'failed', level: 'B-B' },
      { index: 3, status: 'ok', level: 'B-LT' },
      { index: 4, status: 'ok' },
    ];
    expect(belowLevelRows(rows, 'B-LTA').map((r) => r.index)).toEqual([0, 3]);
    expect(belowLevelRows(rows, 'B-T').map((r) => r.index)).toEqual([]);
  });

  test('the field count of an ok row: its own, else the role slot count, at least 1', () => {
    const cells = (row, r = run) => csvLine({ index: 0, name: 'a', status: 'ok', ...row }, r).split(';');
    expect(cells({ fields: 3 })[13]).toBe('3');
    expect(cells({})[13]).toBe('2');
    expect(cells({}, { ...run, roleSlotCount: 0 })[13]).toBe('1');
  });
});

test('the pending template is taken once', () => {
  setPendingTemplate('T1');
  expect(takePendingTemplate()).toBe('T1');
  expect(takePendingTemplate()).toBeNull();
  setPendingTemplate('');
  expect(takePendingTemplate()).toBeNull();
});
