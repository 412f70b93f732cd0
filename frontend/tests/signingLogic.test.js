import { beforeEach, describe, expect, test, vi } from 'vitest';
import {
  bandField, boxSizePt, clampZoom, clickField, grown, insidePage, renderScale, resized, samePageStructure, typedPage, wheelZoomFactor,
} from '../src/signing/geometry.js';
import { clampRatio, layoutChange, logoSize, policyForWire, previewPolicy } from '../src/signing/appearance.js';
import { RECENT_MAX, pushRecentFile, readRecentFiles, dropRecentFile } from '../src/signing/recentFiles.js';
import { STORAGE_KEYS } from '../src/bridge/storage.js';
import { addField, currentDoc, documents, resetDocuments, selectField, targetField, updateDoc, updateField, setZoom, goToPage, keepOnlyDocs } from '../src/signing/documents.js';
import { buildRequest, cancelSigning, confirmations, initialSigning, onlySuccessLeft, resetSigning, signGate, signing, successLead, successNotice } from '../src/signing/signing.js';
import { UNUSABLE_SCOPE, expiryChip, expiryState, signingListLine, unusableCardMessage, unusableCardReasons } from '../src/signing/tokenTexts.js';
import { nextSelection, shouldRecheck } from '../src/signing/token.js';
import { stepStates, pinIncorrectText, mainButtonText } from '../src/signing/PinDialog.jsx';
import { visibleRows } from '../src/signing/FieldPanels.jsx';
import { createPreviewer } from '../src/signing/preview.js';
import { archiveTsaForCommand, writeArchiveTsaUrl, isValidTsaUrl } from '../src/bridge/tsa.js';

const close = (a, b) => expect(Math.abs(a - b)).toBeLessThan(1e-9);

describe('field geometry', () => {
  test.each([
    ['centre of the page', 0.5, 0.5, { x: 0.35, y: 0.46, w: 0.3, h: 0.08 }],
    ['near the top-left corner: pushed inside', 0.01, 0.01, { x: 0, y: 0, w: 0.3, h: 0.08 }],
    ['near the bottom-right corner: pushed inside', 0.99, 0.99, { x: 0.7, y: 0.92, w: 0.3, h: 0.08 }],
  ])('a click without drag: %s', (_n, fx, fy, want) => {
    const r = clickField(fx, fy);
    for (const k of ['x', 'y', 'w', 'h']) close(r[k], want[k]);
  });

  test('a band of 0.5 % of the page width is discarded; 1 % is kept', () => {
    expect(bandField(0.2, 0.2, 0.205, 0.4)).toBeNull();
    expect(bandField(0.2, 0.2, 0.4, 0.205)).toBeNull();
    expect(bandField(0.4, 0.5, 0.2, 0.2)).toEqual({ x: 0.2, y: 0.2, w: 0.4 - 0.2, h: 0.5 - 0.2 });
  });

  test.each([
    ['se beyond the page', 'se', 1.5, 1.5, { x: 0.2, y: 0.2, w: 0.8, h: 0.8 }],
    ['nw past the opposite corner keeps 1 %', 'nw', 0.9, 0.9, { x: 0.49, y: 0.29, w: 0.01, h: 0.01 }],
    ['w to the left edge', 'w', -1, 0.5, { x: 0, y: 0.2, w: 0.5, h: 0.1 }],
    ['n only moves the top edge', 'n', 0.9, 0.1, { x: 0.2, y: 0.1, w: 0.3, h: 0.2 }],
  ])('resize handle %s', (_n, h, px, py, want) => {
    const r = resized({ x: 0.2, y: 0.2, w: 0.3, h: 0.1 }, h, px, py);
    for (const k of ['x', 'y', 'w', 'h']) close(r[k], want[k]);
  });

  test('moves and growth stay inside the page', () => {
    expect(insidePage({ x: 0.9, y: -0.2, w: 0.3, h: 0.1 })).toEqual({ x: 0.7, y: 0, w: 0.3, h: 0.1 });
    const g = grown({ x: 0.8, y: 0.1, w: 0.1, h: 0.1 }, 0.5, -0.5);
    close(g.w, 0.2);
    close(g.h, 0.01);
  });

  test.each([
    [0, 0.3 * 595, 0.08 * 842],
    [90, 0.3 * 842, 0.08 * 595],
    [180, 0.3 * 595, 0.08 * 842],
    [270, 0.3 * 842, 0.08 * 595],
    [-90, 0.3 * 842, 0.08 * 595],
  ])('box size in points on a page rotated by %i', (rotate, w, h) => {
    const b = boxSizePt({ x: 0, y: 0, w: 0.3, h: 0.08 }, { wm: 595, hm: 842, rotate, llx: 0, lly: 0 });
    close(b.widthPt, w);
    close(b.heightPt, h);
  });

  test.each([
    [1e9, 8],
    [0, 0.1],
    [-3, 0.1],
    [Number.NaN, 1],
    [2.5, 2.5],
  ])('zoom %s clamps to %s', (z, want) => expect(clampZoom(z)).toBe(want));

  test.each([
    [10000, 1 / 1.25],
    [-10000, 1.25],
    [0, 1],
    [10, Math.exp(-0.1)],
  ])('Ctrl+wheel delta %s gives factor %s', (d, want) => close(wheelZoomFactor(d), want));

  test('canvas scale bounded by side and area, never below 0.01', () => {
    expect(renderScale(595, 842, 1, 2)).toBe(2);
    expect(renderScale(595, 842, 8, 2)).toBeCloseTo(Math.sqrt((24 * 1024 * 1024) / (595 * 842)), 9);
    expect(renderScale(20000, 10, 1, 1)).toBeCloseTo(8192 / 20000, 9);
    expect(renderScale(1e7, 1e7, 1, 1)).toBe(0.01);
  });

  test.each([
    ['abc', 3, null],
    ['999', 3, 2],
    ['2', 3, 1],
    ['0', 3, 0],
    [' 3 ', 3, 2],
    ['1.5', 3, null],
  ])('page number input %j on %i pages', (t, n, want) => expect(typedPage(t, n)).toBe(want));

  test('page structure: count, references and generations must agree', () => {
    const core = [{ obj: { num: 3, gen: 0 } }, { obj: { num: 7, gen: 0 } }];
    expect(samePageStructure(core, [{ num: 3, gen: 0 }, { num: 7, gen: 0 }])).toBe(true);
    expect(samePageStructure(core, [{ num: 3, gen: 0 }, { num: 9, gen: 0 }])).toBe(false);
    expect(samePageStructure(core, [{ num: 3, gen: 0 }, { num: 7, gen: 1 }])).toBe(false);
    expect(samePageStructure(core, [{ num: 3, gen: 0 }])).toBe(false);
    expect(samePageStructure([{ obj: null }], [{ num: 3, gen: 0 }])).toBe(false);
  });
});

describe('appearance rules', () => {
  test('"email" lines in any case never leave the page; unset optional texts are left out', () => {
    const p = policyForWire({
      text_lines: [{ key: 'EMail', source: 'from-cert', enabled: true }, { key: 'name', source: 'from-cert', enabled: true }, { key: 'email', source: 'custom', custom_value: 'a@b', enabled: true }],
      layout: 'image-left', image_ratio: 40, border: true, title: '', heading: null,
    });
    expect(p.text_lines.map((l) => l.key)).toEqual(['name']);
    expect('title' in p || 'heading' in p).toBe(false);
  });

  // The preview carries the legal note exactly when the signed stamp would: the core's verdict for the chosen
  // certificate (its chain reaches a trusted root) and the ticked box.
  test.each([
    [true, { stamp_legal_note: true }, true],
    [true, { stamp_legal_note: false }, false],
    [true, { subject_cn: 'Dış Kök Altında' }, false],
    [true, null, false],
    [false, { stamp_legal_note: true }, false],
  ])('box ticked %s, certificate %j: legal note %s', (ticked, cert, shown) => {
    const base = { text_lines: [], layout: 'image-left', image_ratio: 40, border: true, show_legal_note: ticked };
    expect(previewPolicy(base, cert).show_legal_note).toBe(shown);
  });

  test.each([
    [4000, 1000, 256, 64],
    [100, 40, 100, 40],
    [1000, 4000, 64, 256],
    [10000, 1, 256, 1],
    [256, 256, 256, 256],
  ])('logo %ix%i is drawn at %ix%i', (w, h, ww, hh) => expect(logoSize(w, h)).toEqual({ width: ww, height: hh }));

  test.each([
    [5, 10],
    [10, 10],
    [70.4, 70],
    [200, 70],
    ['abc', 10],
  ])('ratio %s clamps to %s', (v, want) => expect(clampRatio(v)).toBe(want));

  test('"Üst" and "Alt" set the ratio to 50', () => {
    expect(layoutChange({ image_ratio: 30, layout: 'image-left' }, 'image-bottom').image_ratio).toBe(50);
    expect(layoutChange({ image_ratio: 30, layout: 'image-left' }, 'image-right').image_ratio).toBe(30);
  });
});

describe('recent documents', () => {
  beforeEach(() => localStorage.clear());
  test('the ninth opened document pushes the oldest out; re-opening moves to the front', () => {
    for (let i = 1; i <= 9; i++) pushRecentFile(`/d/${i}.pdf`);
    expect(readRecentFiles()).toHaveLength(RECENT_MAX);
    expect(readRecentFiles()[0]).toBe('/d/9.pdf');
    expect(readRecentFiles()).not.toContain('/d/1.pdf');
    pushRecentFile('/d/5.pdf');
    expect(readRecentFiles().slice(0, 2)).toEqual(['/d/5.pdf', '/d/9.pdf']);
    expect(dropRecentFile('/d/5.pdf')).not.toContain('/d/5.pdf');
  });
  test.each([
    ['not json', []],
    ['{"a":1}', []],
    ['["/a.pdf", 3, null, "/b.pdf"]', ['/a.pdf', '/b.pdf']],
  ])('stored %j reads as %j', (raw, want) => {
    localStorage.setItem(STORAGE_KEYS.recentFiles, raw);
    expect(readRecentFiles()).toEqual(want);
  });
});

describe('documents', () => {
  beforeEach(() => resetDocuments());
  test('writing with no current document creates "doc-1"; a single unselected field is the target', () => {
    setZoom(20);
    expect(documents.get().current).toBe('doc-1');
    expect(currentDoc().zoom).toBe(8);
    const a = addField(0, { x: 0.1, y: 0.1, w: 0.3, h: 0.08 });
    selectField(null);
    expect(targetField()).toEqual(a);
    addField(0, { x: 0.5, y: 0.5, w: 0.3, h: 0.08 });
    selectField(null);
    expect(targetField()).toBeNull();
    expect(currentDoc().fields.every((f) => f.level === 'B-B' && f.state === 'empty')).toBe(true);
  });
  test('a change that keeps every value does not notify', () => {
    setZoom(2);
    let calls = 0;
    const off = documents.subscribe(() => calls++);
    setZoom(2);
    goToPage(0);
    off();
    expect(calls).toBe(0);
  });
  test('closed tabs drop their "doc-" states; "__" states stay', () => {
    updateDoc((d) => ({ ...d, zoom: 2 }), 'doc-7');
    updateDoc((d) => ({ ...d, zoom: 3 }), '__verify__');
    keepOnlyDocs([]);
    expect(Object.keys(documents.get().byId)).toEqual(['__verify__']);
  });
});

describe('appearance previews', () => {
  // A core whose answers the test gives, one by one.
  const heldCore = () => {
    const out = [];
    const request = () => new Promise((resolve) => out.push(resolve));
    return { request, out };
  };
  test('busy from the first request sent until the last one out has answered; only the newest answer is shown', async () => {
    const core = heldCore();
    const busy = [];
    const shown = [];
    const p = createPreviewer(300, core.request, (b) => busy.push(b));
    p.now({}, { widthPt: 200, heightPt: 80 }, null, (r) => shown.push(r.png));
    p.now({}, { widthPt: 200, heightPt: 80 }, null, (r) => shown.push(r.png));
    expect(busy).toEqual([true]);
    core.out[0]('old');
    await Promise.resolve();
    await Promise.resolve();
    expect(busy).toEqual([true]);
    core.out[1]('new');
    await vi.waitFor(() => expect(busy).toEqual([true, false]));
    expect(shown).toEqual(['new']);
  });
  test('a scheduled preview is busy only once its request is sent, and a failure ends it too', async () => {
    vi.useFakeTimers();
    try {
      const busy = [];
      const p = createPreviewer(300, () => Promise.reject(new Error('x')), (b) => busy.push(b));
      const results = [];
      p.schedule({}, { widthPt: 200, heightPt: 80 }, null, (r) => results.push(r.ok));
      vi.advanceTimersByTime(299);
      expect(busy).toEqual([]);
      vi.advanceTimersByTime(1);
      expect(busy).toEqual([true]);
      await vi.waitFor(() => expect(busy).toEqual([true, false]));
      expect(results).toEqual([false]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('"Vazgeç" in the panel', () => {
  beforeEach(() => {
    resetDocuments();
    resetSigning();
  });
  const cancelledShown = () => signing.get().notice?.cancelled === true;
  test.each([
    ['the field is clicked again', (a) => selectField(a.id)],
    ['a new field is drawn', () => addField(0, { x: 0.5, y: 0.5, w: 0.3, h: 0.08 })],
  ])('the cancel text stands until a field is selected again: %s', (_n, again) => {
    const a = addField(0, { x: 0.1, y: 0.1, w: 0.3, h: 0.08 });
    cancelSigning();
    expect(cancelledShown()).toBe(true);
    expect(currentDoc().selectedId).toBeNull();
    // Unrelated changes of the document keep the text.
    setZoom(2);
    selectField(null);
    expect(cancelledShown()).toBe(true);
    again(a);
    expect(signing.get().notice).toBeNull();
  });
  test.each([
    ['the field just signed, still chosen on the source', 'signed', true],
    ['a field not yet signed', 'empty', false],
  ])('after a success, with %s', (_n, state, nothingToGiveUp) => {
    const a = addField(0, { x: 0.1, y: 0.1, w: 0.3, h: 0.08 });
    updateField(a.id, { state });
    const notice = successNotice({ output_path: '/o.pdf' });
    signing.set((s) => ({ ...s, pin: '', notice }));
    expect(currentDoc().selectedId).toBe(a.id);
    expect(onlySuccessLeft(signing.get(), currentDoc())).toBe(nothingToGiveUp);
    cancelSigning();
    expect(signing.get().notice.kind).toBe(nothingToGiveUp ? 'success' : 'info');
    expect(cancelledShown()).toBe(!nothingToGiveUp);
  });
  test('a selection in another document leaves this one\'s text alone', () => {
    addField(0, { x: 0.1, y: 0.1, w: 0.3, h: 0.08 });
    cancelSigning();
    updateDoc((d) => ({ ...d, fields: [{ id: 'g', page: 0, fraction: { x: 0, y: 0, w: 0.2, h: 0.1 }, state: 'empty', level: 'B-B' }], selectedId: 'g' }), 'doc-9');
    expect(cancelledShown()).toBe(true);
  });
});

const pdfDoc = (over = {}) => ({
  pdf: { path: '/a.pdf', bytes: new Uint8Array(1), sha256: 'ab'.repeat(32), signingBlocked: null, pages: [{ geom: { wm: 595, hm: 842, rotate: 90, llx: 0, lly: 0 }, baseWidth: 842, baseHeight: 595, obj: { num: 3, gen: 0 } }] },
  fields: [{ id: 'f1', page: 0, fraction: { x: 0.1, y: 0.2, w: 0.3, h: 0.1 }, state: 'empty', level: 'B-T' }],
  selectedId: null,
  policy: { text_lines: [{ key: 'Email', source: 'from-cert', enabled: true }], layout: 'image-left', image_ratio: 40, border: true },
  ...over,
});
const cert = { thumbprint: 'c1' };

describe('sign gate: the first reason that applies', () => {
  const ok = { loggedIn: true, doc: pdfDoc(), certs: [cert], selected: cert, signingNow: false, reopenRequired: false, lastOutputPath: null };
  test.each([
    ['logged out, no document', { loggedIn: false, doc: pdfDoc({ pdf: null }) }, 'İmzalamak için giriş yapın.'],
    ['no document, no certificate', { doc: pdfDoc({ pdf: null }), selected: null }, 'Önce bir PDF belgesi açın.'],
    ['blocked before waiting for output', { doc: pdfDoc({ pdf: { ...pdfDoc().pdf, signingBlocked: 'X engelli' } }), reopenRequired: true }, 'X engelli'],
    ['waiting for output before no field', { reopenRequired: true, lastOutputPath: '/o.pdf', doc: pdfDoc({ fields: [] }) }, 'Yeni imza eklemek için imzalı çıktıyı açın: /o.pdf'],
    ['the output on its way into its tab', { reopenRequired: true, lastOutputPath: '/o.pdf', outputOpening: true }, 'İmzalı belge açılıyor…'],
    ['no field', { doc: pdfDoc({ fields: [] }) }, 'Önce belge üzerine bir imza alanı çizin.'],
    ['two fields none selected', { doc: pdfDoc({ fields: [pdfDoc().fields[0], { ...pdfDoc().fields[0], id: 'f2' }] }) }, 'İmzalanacak alanı listeden seçin.'],
    ['signed field before no certificate', { doc: pdfDoc({ fields: [{ ...pdfDoc().fields[0], state: 'signed' }] }), selected: null }, 'Bu alan zaten imzalı.'],
    ['two certificates none chosen', { certs: [cert, { thumbprint: 'c2' }], selected: null }, 'İmzalamak için listeden bir sertifika seçin.'],
    ['no certificate', { certs: [], selected: null }, 'USB token takın ve sertifika seçin.'],
    ['a run in flight', { signingNow: true }, 'İmzalama sürüyor.'],
    ['all well', {}, null],
  ])('%s', (_n, over, want) => expect(signGate({ ...ok, ...over })).toBe(want));
});

describe('signing request and confirmations', () => {
  beforeEach(() => localStorage.clear());
  test('the request: email lines removed, digest, level, no archive address below B-LTA', () => {
    writeArchiveTsaUrl('  HTTPS://Arsiv.Example/ts  ');
    const d = pdfDoc();
    const r = buildRequest(d, d.fields[0], cert, '1234', { finalTry: false, precheck: false, revocation: false }, null);
    expect(r.appearance.text_lines).toEqual([]);
    expect(r.expected_sha256).toBe('ab'.repeat(32));
    expect(r.field).toEqual({ page: 0, rect_fraction: { x: 0.1, y: 0.2, w: 0.3, h: 0.1 }, page_geom: { wm: 595, hm: 842, rotate: 90, llx: 0, lly: 0 } });
    expect(r.level).toBe('B-T');
    expect('archive_tsa_url' in r).toBe(false);
    expect('timestamp_source' in r).toBe(false);
    expect('role_name' in r || 'shown_reason' in r).toBe(false);
    const lta = buildRequest(d, { ...d.fields[0], level: 'B-LTA' }, cert, '1', { finalTry: false, precheck: false, revocation: false }, null);
    expect(lta.archive_tsa_url).toBe('HTTPS://Arsiv.Example/ts');
    const noDigest = buildRequest(pdfDoc({ pdf: { ...d.pdf, sha256: undefined } }), d.fields[0], cert, '1', { finalTry: false, precheck: false, revocation: false }, null);
    expect('expected_sha256' in noDigest).toBe(false);
  });

  test.each([
    ['ftp://x', false],
    ['  HTTPS://X  ', true],
    ['http:/x', false],
  ])('archive address %j valid: %s', (u, want) => {
    expect(isValidTsaUrl(u)).toBe(want);
    writeArchiveTsaUrl(u);
    expect(archiveTsaForCommand() !== undefined).toBe(want);
  });

  test.each([
    ['nothing pending', {}, false, false, { precheck: false, finalTry: false, revocation: false }],
    ['last try reported by the card', { needsLockoutConfirm: true, lockoutConfirmed: true }, true, false, { precheck: false, finalTry: true, revocation: false }],
    ['tries unknown: accepted now, not a final-try confirmation', { needsLockoutConfirm: true, lockoutConfirmed: false }, true, false, { precheck: true, finalTry: false, revocation: false }],
    ['precheck acknowledged earlier', { pinPrecheckAcked: true }, false, false, { precheck: true, finalTry: false, revocation: false }],
    ['revocation for this certificate', { revocationConsentFor: 'c1' }, false, true, { precheck: false, finalTry: false, revocation: true }],
    ['revocation for another certificate', { revocationConsentFor: 'c9' }, false, true, { precheck: false, finalTry: false, revocation: false }],
  ])('%s', (_n, state, fin, rev, want) => expect(confirmations({ ...initialSigning(), ...state }, fin, rev, 'c1')).toEqual(want));

  test('success lead by level', () => {
    expect(successLead('B-B')).toBe('Belge imzalandı ve kaydedildi: ');
    for (const l of ['B-T', 'B-LT', 'B-LTA']) expect(successLead(l)).toBe('Belge imzalandı, zaman damgası eklendi ve kaydedildi: ');
  });

  test.each([
    [{ remainingHint: 2 }, 'PIN hatalı. Lütfen kontrol edip tekrar deneyin. Kalan deneme: 2.'],
    [{ remainingUnknown: true }, 'PIN hatalı. Lütfen kontrol edip tekrar deneyin. Kalan deneme hakkınız okunamadı; yanlış PIN kartınızı kilitleyebilir.'],
    [{ countLow: true }, 'PIN hatalı. Lütfen kontrol edip tekrar deneyin. Deneme hakkınız azaldı.'],
    [{}, 'PIN hatalı. Lütfen kontrol edip tekrar deneyin.'],
  ])('wrong PIN text %j', (n, want) => expect(pinIncorrectText(n)).toBe(want));

  test.each([
    [{ signing: true }, 'İmzalanıyor…'],
    [{ needsRevocationConfirm: true, notice: { kind: 'revocation-unavailable', code: 'GATE_DISABLED' } }, 'Kontrol yapmadan imzala'],
    [{ needsRevocationConfirm: true, notice: { kind: 'revocation-unavailable', code: 'OCSP_DOWN' } }, 'İptal durumunu doğrulamadan imzala'],
    [{ needsLockoutConfirm: true }, 'Yine de dene'],
    [{}, 'İmzala'],
  ])('main button %j', (s, want) => expect(mainButtonText({ ...initialSigning(), ...s })).toBe(want));

  test('steps: B-B has no timestamp; a skip step replaces the check and stays skipped', () => {
    expect(stepStates('B-B', null, null).map((s) => s.step)).toEqual(['document_check', 'cert_revocation_check', 'pin_and_sign', 'saving']);
    expect(stepStates('B-T', 'pin_and_sign', 'cert_revocation_skipped').map((s) => `${s.step}:${s.state}`)).toEqual([
      'document_check:done', 'cert_revocation_skipped:skipped', 'pin_and_sign:active', 'timestamp:pending', 'saving:pending',
    ]);
  });
});

describe('token texts and watch', () => {
  const now = new Date(2026, 5, 1, 10, 0, 0);
  const inDays = (n, h = 12) => new Date(2026, 5, 1 + n, h, 0, 0).toISOString();
  test.each([
    [0, 'expiring', 'Bugün sona eriyor'],
    [60, 'expiring', '60 gün kaldı'],
    [61, 'ok', ''],
    [-1, 'expired', 'Süresi dolmuş'],
  ])('ends in %i days: %s %j', (n, state, chip) => {
    expect(expiryState(inDays(n), now).state).toBe(state);
    expect(expiryChip(inDays(n), now)).toBe(chip);
  });
  test('an end earlier today is expired; an invalid date is ok', () => {
    expect(expiryState(inDays(0, 8), now).state).toBe('expired');
    expect(expiryState('nonsense', now).state).toBe('ok');
  });
  test.each([
    [{ is_nes: true }, 'Nitelikli imza sertifikası'],
    [{ is_nes: false, exclusion: 'SEAL_CERTIFICATE' }, 'Zozo için kullanılmaz: e-Mühür sertifikası kişisel imza yerine geçmez'],
    [{ is_nes: false, exclusion: 'NEW_CODE' }, 'Zozo için kullanılmaz: NEW_CODE'],
    [{ is_nes: false }, 'Zozo için kullanılmaz: Nedeni bilinmiyor'],
  ])('signing-list line %j', (c, want) => expect(signingListLine(c)).toBe(want));
  test('unusable card: e-seal only, other exclusions, nothing to say', () => {
    expect(unusableCardMessage({ token_present: true, excluded: ['SEAL_CERTIFICATE'], cert_count: 1 }, [])).toMatch(/^Kartta yalnız e-Mühür sertifikası var\./);
    expect(unusableCardMessage({ token_present: true, excluded: ['SEAL_CERTIFICATE', 'NO_QSCD'], cert_count: 2 }, [])).toBe(
      'Kartta nitelikli imza sertifikası bulunamadı (2 sertifika imza için uygun değil). Ayrıntılar Yardım ▸ Cihaz Testi görünümünde.',
    );
    expect(unusableCardMessage({ token_present: true, excluded: [], cert_count: 0 }, [])).toBeNull();
    expect(unusableCardMessage({ token_present: true, excluded: ['X'], cert_count: 1 }, [{}])).toBeNull();
  });
  // The panel says why each certificate was left out and what it checked that the system check does not.
  test.each([
    [{ token_present: true, excluded: ['NO_QC_STATEMENTS'], cert_count: 1 }, ['Uygun değil: Nitelikli sertifika ibaresi (QCStatements) ve Türk NES politikası yok', UNUSABLE_SCOPE]],
    [{ token_present: true, excluded: ['NO_QSCD', 'NO_QSCD', 'YENI_NEDEN'], cert_count: 3 }, ['Uygun değil: Anahtarın güvenli imza cihazında olduğu belirtilmemiş (QcSSCD yok)', 'Uygun değil: YENI_NEDEN', UNUSABLE_SCOPE]],
    [{ token_present: true, excluded: [], cert_count: 2 }, []],
  ])('unusable card reasons %j', (status, lines) => expect(unusableCardReasons(status)).toEqual(lines));

  test('selection: one certificate is chosen automatically; an explicit choice stays only while listed', () => {
    expect(nextSelection({ selectedThumbprint: null, selectionExplicit: false }, [{ thumbprint: 'a' }])).toEqual({ selectedThumbprint: 'a', selectionExplicit: false });
    expect(nextSelection({ selectedThumbprint: 'a', selectionExplicit: false }, [{ thumbprint: 'a' }, { thumbprint: 'b' }])).toEqual({ selectedThumbprint: null, selectionExplicit: false });
    expect(nextSelection({ selectedThumbprint: 'a', selectionExplicit: true }, [{ thumbprint: 'a' }, { thumbprint: 'b' }])).toEqual({ selectedThumbprint: 'a', selectionExplicit: true });
    expect(nextSelection({ selectedThumbprint: 'z', selectionExplicit: true }, [{ thumbprint: 'a' }, { thumbprint: 'b' }])).toEqual({ selectedThumbprint: null, selectionExplicit: false });
  });
  test('watch decisions: no key, probe interval, new key with two forced re-reads, absent-card minute', () => {
    const w = { lastSeen: 'k1', pending: null, forced: 0, lastCheck: 1000 };
    expect(shouldRecheck(null, w, false, 1000)).toBe(true);
    expect(shouldRecheck({ kind: 'probe', every_ms: 5000 }, w, false, 5999)).toBe(false);
    expect(shouldRecheck({ kind: 'probe', every_ms: 5000 }, w, false, 6000)).toBe(true);
    expect(shouldRecheck({ kind: 'key', key: 'k2', any_card: true }, w, true, 1000)).toBe(true);
    expect(w).toMatchObject({ pending: 'k2', forced: 2 });
    w.lastSeen = 'k2';
    expect([1, 2, 3].map(() => shouldRecheck({ kind: 'key', key: 'k2', any_card: true }, w, true, 1000))).toEqual([true, true, false]);
    expect(shouldRecheck({ kind: 'key', key: 'k2', any_card: false }, w, true, 60999)).toBe(false);
    expect(shouldRecheck({ kind: 'key', key: 'k2', any_card: false }, w, true, 61000)).toBe(true);
    expect(shouldRecheck({ kind: 'key', key: 'k2', any_card: false }, w, false, 61000)).toBe(false);
  });
});

test('field list draws the visible rows plus 4 on each side', () => {
  expect(visibleRows(100, 0)).toEqual({ first: 0, last: Math.ceil(320 / 26) + 4 });
  expect(visibleRows(100, 26 * 50)).toEqual({ first: 46, last: 50 + Math.ceil(320 / 26) + 4 });
  expect(visibleRows(3, 0)).toEqual({ first: 0, last: 3 });
});

describe('a PIN never reaches a report', () => {
  test.each([
    ['a thrown request', { request: { pdf_path: '/a.pdf', pin: '4321' } }],
    ['a nested list', [{ pin: '4321' }, { deeper: { pin: '4321' } }]],
  ])('%s', async (_n, value) => {
    const { describeThrown, rejectionReport, consoleReport } = await import('../src/bridge/errorReport.js');
    for (const r of [describeThrown(value), rejectionReport(value), consoleReport([value])]) expect(r.message).not.toContain('4321');
    expect(describeThrown(value).message).toContain(Array.isArray(value) ? 'deeper' : '/a.pdf');
  });
});
