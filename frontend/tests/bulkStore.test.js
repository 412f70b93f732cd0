import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { EXPIRED, FROZEN } from '../src/bulk/logic.js';
import {
  CARD_GONE, FREEZE_MS, RESET_MS, bulk, chooseRole, initialBulk, loadTemplates, onRunFailure, onRunMessage, onRunResult, previewRequest, resetBulk,
  pickAndScan, rolesOf, scan, sessionCheck, signBlocker, startOver, startRun, toggleDoc, withScan,
} from '../src/bulk/store.js';
import { setPendingTemplate } from '../src/bulk/pending.js';
import { initialToken, token } from '../src/signing/token.js';
import { badgeOf, countLine, signedHintOf, visibleRange } from '../src/bulk/DocumentsStep.jsx';

let calls;
let answers;
let channels;

// A bridge whose answers are set per command; a function answer sees the arguments.
function installBridge() {
  calls = [];
  channels = [];
  Object.defineProperty(window, '__DRAVIK_IPC__', {
    configurable: true,
    value: {
      invoke: (cmd, args) => {
        calls.push({ cmd, args });
        const a = answers[cmd];
        if (typeof a === 'function') return a(args);
        return a === undefined ? Promise.resolve(null) : Promise.resolve(a);
      },
      Channel: function Channel() {
        this.id = channels.length + 1;
        this.toJSON = () => `__CHANNEL__:${this.id}`;
        channels.push(this);
      },
    },
  });
}

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};
const named = (cmd) => calls.filter((c) => c.cmd === cmd);
const doc = (path, extra = {}) => ({ path, name: path.split('/').pop(), readable: true, encrypted: false, stopped: false, signing_blocked: null, page_count: 1, size_bytes: 100, ...extra });

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-03-01T09:00:00Z') });
  answers = { bulk_list_open: 'L1' };
  installBridge();
  resetBulk();
});
afterEach(async () => {
  resetBulk();
  await flush();
  vi.useRealTimers();
});

describe('list session', () => {
  test('the first selection opens a list, deselecting the last closes it, reselecting opens a new one', async () => {
    bulk.set((s) => ({ ...s, docs: [doc('/d/a.pdf'), doc('/d/b.pdf')] }));
    toggleDoc('/d/a.pdf', true);
    await flush();
    expect(named('bulk_list_open')).toHaveLength(1);
    expect(bulk.get().listId).toBe('L1');
    toggleDoc('/d/b.pdf', true);
    await flush();
    expect(named('bulk_list_open')).toHaveLength(1);
    toggleDoc('/d/a.pdf', false);
    toggleDoc('/d/b.pdf', false);
    await flush();
    expect(named('bulk_list_close').map((c) => c.args.listId)).toEqual(['L1']);
    expect(bulk.get().listId).toBeNull();
    answers.bulk_list_open = 'L2';
    toggleDoc('/d/b.pdf', true);
    await flush();
    expect(bulk.get().listId).toBe('L2');
  });

  test('an identifier that arrives for a list no longer current is closed at once', async () => {
    let resolve;
    answers.bulk_list_open = () => new Promise((r) => (resolve = r));
    bulk.set((s) => ({ ...s, docs: [doc('/d/a.pdf')] }));
    toggleDoc('/d/a.pdf', true);
    toggleDoc('/d/a.pdf', false);
    resolve('LATE');
    await flush();
    expect(bulk.get().listId).toBeNull();
    expect(named('bulk_list_close').map((c) => c.args.listId)).toEqual(['LATE']);
  });

  test('activity touches the list at most every 15 seconds', async () => {
    bulk.set((s) => ({ ...s, docs: [doc('/d/a.pdf'), doc('/d/b.pdf')] }));
    toggleDoc('/d/a.pdf', true);
    await flush();
    const touchesAfter = async (ms) => {
      vi.advanceTimersByTime(ms);
      bulk.set((s) => ({ ...s, lastActivityAt: Date.now() }));
      await flush();
      return named('bulk_list_touch').length;
    };
    expect(await touchesAfter(1000)).toBe(1);
    expect(await touchesAfter(10000)).toBe(1);
    expect(await touchesAfter(4999)).toBe(1);
    expect(await touchesAfter(1)).toBe(2);
    expect(named('bulk_list_touch').every((c) => c.args.listId === 'L1')).toBe(true);
  });

  test('29 minutes change nothing; at 30 the list freezes and the PIN is gone; 8 hours reset the store', async () => {
    bulk.set((s) => ({ ...s, docs: [doc('/d/a.pdf')] }));
    toggleDoc('/d/a.pdf', true);
    await flush();
    bulk.set((s) => ({ ...s, pin: '1234', pinModalOpen: true }));
    const start = bulk.get().lastActivityAt;
    sessionCheck(start + 29 * 60 * 1000);
    expect(bulk.get()).toMatchObject({ listInactive: false, pin: '1234', pinModalOpen: true });
    sessionCheck(start + FREEZE_MS);
    expect(bulk.get()).toMatchObject({ listInactive: true, pin: '', pinModalOpen: false });
    sessionCheck(bulk.get().listCreatedAt + RESET_MS);
    await flush();
    expect(bulk.get()).toEqual(initialBulk());
  });

  test('a FROZEN answer to the opening marks the list frozen', async () => {
    answers.bulk_list_open = () => Promise.reject(FROZEN);
    bulk.set((s) => ({ ...s, docs: [doc('/d/a.pdf')], pin: '12' }));
    toggleDoc('/d/a.pdf', true);
    await flush();
    expect(bulk.get()).toMatchObject({ listInactive: true, pin: '', listId: null });
  });
});

describe('scanning', () => {
  test('a rescan keeps earlier selections only for files still readable; new files start unselected', () => {
    const before = { ...initialBulk(), docs: [doc('/d/a.pdf'), doc('/d/b.pdf')], selected: { '/d/a.pdf': true, '/d/b.pdf': true }, addedAt: { '/d/a.pdf': 5, '/d/b.pdf': 6 } };
    const next = withScan(before, [doc('/d/a.pdf'), doc('/d/b.pdf', { readable: false, encrypted: true }), doc('/d/c.pdf')], 99);
    expect(next.selected).toEqual({ '/d/a.pdf': true });
    expect(next.addedAt).toEqual({ '/d/a.pdf': 5 });
  });

  // A pick that holds no PDF says so with the place picked; the next pick with documents drops the note.
  test.each([
    [true, 'Seçtiğiniz klasörde ve alt klasörlerinde PDF belgesi bulunamadı: /bos-klasor'],
    [false, 'Seçtiğiniz dosyalar arasında PDF belgesi bulunamadı: /bos-klasor'],
  ])('a pick without PDFs (folder: %s) is named', async (directory, note) => {
    answers.bulk_pick_paths = ['/bos-klasor'];
    answers.bulk_scan = [];
    await pickAndScan(directory);
    expect(bulk.get()).toMatchObject({ scanning: false, docs: [], scanNote: note });
    answers.bulk_pick_paths = ['/dolu'];
    answers.bulk_scan = [doc('/dolu/a.pdf')];
    await pickAndScan(directory);
    expect(bulk.get()).toMatchObject({ scanNote: null });
    expect(bulk.get().docs.map((d) => d.path)).toEqual(['/dolu/a.pdf']);
  });

  test('an older scan answer is dropped and a failure keeps the list with its text', async () => {
    const pending = [];
    answers.bulk_scan = () => new Promise((resolve, reject) => pending.push({ resolve, reject }));
    const first = scan(['/old']);
    const second = scan(['/new']);
    pending[1].resolve([doc('/new/x.pdf')]);
    pending[0].resolve([doc('/old/y.pdf')]);
    await Promise.all([first, second]);
    expect(bulk.get().docs.map((d) => d.path)).toEqual(['/new/x.pdf']);
    answers.bulk_scan = () => Promise.reject('');
    await scan(['/again']);
    expect(bulk.get()).toMatchObject({ scanning: false, scanError: 'Belgeler taranamadı.' });
    expect(bulk.get().docs.map((d) => d.path)).toEqual(['/new/x.pdf']);
  });

  test.each([
    ['embedded files', { signing_blocked: 'Gömülü dosya', signing_blocked_code: 'PDF_EMBEDDED_FILES_REJECTED' }, 'Gömülü dosya eki var, imzalanamaz'],
    ['unreadable attachments', { signing_blocked: 'x', signing_blocked_code: 'PDF_EMBEDDED_FILES_UNREADABLE' }, 'Dosya eki yapısı okunamadı, imzalanamaz'],
    ['other block', { signing_blocked: 'x', signing_blocked_code: 'PDF_DOCMDP_NO_CHANGES' }, 'Yeni imzalara kapalı, imzalanamaz'],
    ['a path that is not UTF-8', { readable: false, signing_blocked: 'x', signing_blocked_code: 'DOSYA_ADI_GECERSIZ' }, 'Dosya adı desteklenmiyor, imzalanamaz'],
    ['stopped scan', { stopped: true, readable: false }, 'Taranmadı (tarama durduruldu)'],
    ['encrypted', { readable: false, encrypted: true }, 'Şifreli, imzalanamaz'],
    ['unreadable', { readable: false }, 'Okunamıyor'],
  ])('badge: %s', (_, extra, text) => {
    expect(badgeOf(doc('/d/x.pdf', extra)).text).toBe(text);
  });

  test('an unreadable file names its reason as the tooltip; one without a reason keeps the plain badge', () => {
    const reason = 'Dosya PDF olarak açılamadı; bozuk ya da PDF değil.';
    expect(badgeOf(doc('/d/x.pdf', { readable: false, unreadable_reason: reason, unreadable_reason_code: 'PDF_ACILAMADI' })))
      .toEqual({ text: 'Okunamıyor', title: reason });
    expect(badgeOf(doc('/d/x.pdf', { readable: false }))).toEqual({ text: 'Okunamıyor' });
    expect(badgeOf(doc('/d/x.pdf', { readable: false, encrypted: true, unreadable_reason: reason })).text).toBe('Şifreli, imzalanamaz');
  });

  test.each([
    ['signed twice', { signature_count: 2 }, 'Zaten imzalı, imzalamak yeni bir imza ekler'],
    ['unsigned', { signature_count: 0 }, null],
    ['count unknown', {}, null],
    ['signed but blocked', { readable: false, signature_count: 1, signing_blocked: 'x', signing_blocked_code: 'BELGE_SERTIFIKALI' }, null],
  ])('signed hint: %s', (_, extra, text) => {
    expect(signedHintOf(doc('/d/x.pdf', extra))).toBe(text);
  });

  test('a readable file has no badge; the count line names files not scanned', () => {
    expect(badgeOf(doc('/d/x.pdf'))).toBeNull();
    expect(countLine([], 0)).toBe('Henüz belge seçilmedi.');
    expect(countLine([doc('/a'), doc('/b')], 1)).toBe('2 belge bulundu, 1 tanesi seçili.');
    expect(countLine([doc('/a'), doc('/b', { stopped: true })], 0)).toBe('2 belge bulundu, 1 tanesi taranmadı, 0 tanesi seçili.');
  });

  test('10,000 rows build only the rows in view, also when scrolled', () => {
    expect(visibleRange(0, 280, 10000)).toEqual([0, 10]);
    const [a, b] = visibleRange(52 * 5000, 280, 10000);
    expect(a).toBe(4996);
    expect(b - a).toBeLessThan(16);
    expect(visibleRange(52 * 9999, 280, 10000)[1]).toBe(10000);
  });
});

describe('template and role', () => {
  const tpl = {
    id: 't1', name: 'T',
    pages: [{ page: 0, w: 595, h: 842 }, { page: 1, w: 842, h: 595 }],
    slots: [
      { role_name: 'A', page: 1, rect_fraction: { x: 0, y: 0, w: 0.25, h: 0.1 }, appearance: { text_lines: [{ key: 'name' }, { key: 'EMail' }] } },
      { role_name: 'B', page: 0 },
      { role_name: 'A', page: 0 },
    ],
  };

  test('roles in slot order, once each', () => {
    expect(rolesOf(tpl)).toEqual(['A', 'B']);
  });

  test('the preview uses the first slot of the role on its own page, without the e-mail line', () => {
    expect(previewRequest(tpl, 'A')).toEqual({ policy: { text_lines: [{ key: 'name' }] }, widthPt: 211, heightPt: 60 });
    expect(previewRequest(tpl, 'B')).toMatchObject({ widthPt: Math.round(0.3 * 595), heightPt: Math.round(0.08 * 842) });
    expect(previewRequest(tpl, 'C')).toBeNull();
  });

  // The step's preview is drawn as the signing screen's previews are: the chosen certificate names the signer,
  // and the legal line is asked for only when that certificate is entitled to it.
  test.each([
    ['no certificate chosen', null, false, undefined],
    ['a certificate not entitled to the legal line', { thumbprint: 'T1', subject_cn: 'Ayşe Yılmaz', issuer_cn: 'Kamu SM', stamp_legal_note: false }, false, { common_name: 'Ayşe Yılmaz', issuer_common_name: 'Kamu SM' }],
    ['an entitled certificate', { thumbprint: 'T1', subject_cn: 'Ayşe Yılmaz', issuer_cn: 'Kamu SM', stamp_legal_note: true }, true, { common_name: 'Ayşe Yılmaz', issuer_common_name: 'Kamu SM' }],
  ])('the preview with %s', async (_, cert, legal, signer) => {
    token.set({ ...initialToken(), certs: cert ? [cert] : [], selectedThumbprint: cert?.thumbprint ?? null });
    answers.template_list = [tpl];
    answers.preview_appearance = 'AAAA';
    await loadTemplates();
    bulk.set((s) => ({ ...s, templateId: 't1' }));
    const before = named('preview_appearance').length;
    chooseRole('A');
    await flush();
    const sent = named('preview_appearance').slice(before);
    expect(sent).toHaveLength(1);
    expect(sent[0].args.policy.show_legal_note !== false).toBe(legal);
    expect(sent[0].args.signer).toEqual(signer);
    expect(sent[0].args.policy.text_lines).toEqual([{ key: 'name' }]);
    expect(sent[0].args).toMatchObject({ widthPt: 211, heightPt: 60 });
    token.set(initialToken());
  });

  test('the template handed over by the editor is chosen; an empty role text reads as none; a late answer is dropped', async () => {
    setPendingTemplate('t1');
    answers.template_list = [tpl];
    await loadTemplates();
    expect(bulk.get().templateId).toBe('t1');
    answers.template_role_reason = () => Promise.resolve('');
    answers.preview_appearance = 'AAAA';
    chooseRole('A');
    await flush();
    expect(bulk.get()).toMatchObject({ shownReason: null, reasonStatus: 'ready', preview: 'data:image/png;base64,AAAA' });
    let late;
    answers.template_role_reason = () => new Promise((r) => (late = r));
    chooseRole('B');
    bulk.set((s) => ({ ...s, roleName: 'A' }));
    late('Müdür');
    await flush();
    expect(bulk.get().shownReason).toBeNull();
  });
});

describe('signing run', () => {
  const cert = { thumbprint: 'T1', subject_cn: 'Ayşe Yılmaz', issuer_cn: 'Kamu SM' };
  const ready = (extra = {}) => ({
    ...initialBulk(), step: 3, docs: [doc('/d/a.pdf'), doc('/d/b.pdf', { readable: false })], selected: { '/d/a.pdf': true },
    templates: [{ id: 't1', slots: [{ role_name: 'A' }] }], templateId: 't1', roleName: 'A', reasonStatus: 'ready', shownReason: 'Müdür', ...extra,
  });
  const tok = { certs: [cert], selectedThumbprint: 'T1' };

  test('the step-3 checks come in order', () => {
    const six = { id: 't1', slots: Array.from({ length: 6 }, () => ({ role_name: 'A' })) };
    const cases = [
      [ready(), { loggedIn: false, ...tok }, 'Toplu imzalamak için giriş yapın.'],
      [ready({ listInactive: true }), { loggedIn: true, ...tok }, FROZEN],
      [ready({ selected: {} }), { loggedIn: true, ...tok }, 'İmzalanacak belge seçin.'],
      [ready({ roleName: null }), { loggedIn: true, ...tok }, 'Şablon ve rol seçin.'],
      [ready({ templates: [six] }), { loggedIn: true, ...tok }, 'Bu rol için en fazla 5 alan imzalanabilir. Şablonu düzenleyin.'],
      [ready({ pinGate: 'locked_refuse' }), { loggedIn: true, ...tok }, 'Kartınız kilitli. Bu kartla imza atılamıyor.'],
      [ready({ reasonStatus: 'error', reasonError: null }), { loggedIn: true, ...tok }, 'Rol metni hazırlanamadı. Şablonu yeniden seçin.'],
      [ready({ reasonStatus: 'loading' }), { loggedIn: true, ...tok }, 'Rol metni hazırlanıyor.'],
      [ready({ signing: true }), { loggedIn: true, ...tok }, 'İmzalama sürüyor.'],
      [ready(), { loggedIn: true, certs: [cert, { thumbprint: 'T2' }], selectedThumbprint: null }, 'İmzalamak için listeden bir sertifika seçin.'],
      [ready(), { loggedIn: true, certs: [], selectedThumbprint: null }, 'USB token takın ve sertifika seçin.'],
      [ready(), { loggedIn: true, ...tok }, null],
    ];
    for (const [s, ctx, text] of cases) expect(signBlocker(s, ctx)).toBe(text);
  });

  test('NOTHING_DONE keeps step 3 with the dialog and the risk question for the dialog certificate', () => {
    const s = ready({ signing: true, pinModalOpen: true, pinThumbprint: 'T1', pinGateUnreadableAcked: true });
    const a = onRunMessage(s, { type: 'batch_aborted', code: 'CERT_CONFIRM_REQUIRED_UNVERIFIABLE', reason_tr: 'OCSP yanıt vermedi', done: 0 });
    expect(a).toMatchObject({ step: 3, signing: false, pinModalOpen: true, needsCertRiskConfirm: true, certRiskKind: 'unverifiable', certRiskConsentFor: 'T1', pinGateUnreadableAcked: true, abortedReason: 'OCSP yanıt vermedi' });
    const b = onRunMessage(s, { type: 'batch_aborted', code: 'PIN_LOCKOUT_PRECHECK_UNAVAILABLE', reason_tr: 'x', done: 0 });
    expect(b).toMatchObject({ needsPinGateConfirm: true, needsCertRiskConfirm: false, pinGateUnreadableAcked: false });
    const c = onRunMessage(s, { type: 'batch_aborted', code: 'TSA_HATASI', reason_tr: 'Zaman damgası alınamadı', done: 1 });
    expect(c).toMatchObject({ step: 4, pinModalOpen: false, needsPinGateConfirm: false, abortedReason: 'Zaman damgası alınamadı' });
  });

  test('a stop after files were taken: the file it stopped on and the files it left are listed, and the result page shows them', () => {
    const s = ready({ signing: true, pinModalOpen: true, results: [] });
    const events = [
      { type: 'file_started', index: 0, total: 3, name: 'a.pdf' },
      { type: 'file_failed', index: 0, name: 'a.pdf', code: 'TOKEN_CIKARILDI', reason_tr: 'Token çıkarıldı, işlem durduruldu', timestamps_used: 0 },
      { type: 'file_not_signed', index: 1, name: 'b.pdf', code: 'TOKEN_CIKARILDI', reason_tr: 'Toplu imzalama bu belgeye sıra gelmeden durduruldu: Token çıkarıldı, işlem durduruldu' },
      { type: 'file_not_signed', index: 2, name: 'c.pdf', code: 'TOKEN_CIKARILDI', reason_tr: 'Toplu imzalama bu belgeye sıra gelmeden durduruldu: Token çıkarıldı, işlem durduruldu' },
      { type: 'batch_aborted', code: 'TOKEN_CIKARILDI', reason_tr: 'Token çıkarıldı, işlem durduruldu', done: 0 },
    ];
    const after = events.reduce(onRunMessage, s);
    expect(after).toMatchObject({ step: 4, pinModalOpen: false, needsPinGateConfirm: false, abortedReason: 'Token çıkarıldı, işlem durduruldu' });
    expect(after.results.map((r) => [r.name, r.status, r.code])).toEqual([
      ['a.pdf', 'failed', 'TOKEN_CIKARILDI'],
      ['b.pdf', 'not_signed', 'TOKEN_CIKARILDI'],
      ['c.pdf', 'not_signed', 'TOKEN_CIKARILDI'],
    ]);
    const done = onRunResult(after, { ok: 0, failed: 1, skipped: 0, not_signed: 2, aborted_code: 'TOKEN_CIKARILDI' }, {});
    expect(done).toMatchObject({ step: 4, pinModalOpen: false, ok: 0, failed: 1, skipped: 0, notSigned: 2 });
  });

  test('STOPPED results stay in step 3; confirmations survive only for certificate questions', () => {
    const s = ready({ signing: true, pinModalOpen: true, progress: { index: 0, total: 1, name: '' } });
    const sent = { confirm_pin_precheck_unavailable: true, confirm_final_try: true };
    const stopped = onRunResult(s, { ok: 0, failed: 0, skipped: 0, aborted_code: 'CERT_CONFIRM_REQUIRED_DISABLED' }, sent);
    expect(stopped).toMatchObject({ step: 3, pinModalOpen: true, signing: false, pinGateUnreadableAcked: true, finalTryAcked: true, abortedReason: 'CERT_CONFIRM_REQUIRED_DISABLED' });
    const partial = onRunResult(s, { ok: 1, failed: 2, skipped: 0, aborted_code: 'TSA_HATASI', output_dir_token: 'o', report_token: 'r', error_dirs: [{ path: '/e', token: 'e' }] }, sent);
    expect(partial).toMatchObject({ step: 4, pinModalOpen: false, progress: null, ok: 1, failed: 2, outputDirToken: 'o', reportToken: 'r', pinGateUnreadableAcked: false, finalTryAcked: false });
    expect(partial.errorDirs).toEqual([{ path: '/e', token: 'e' }]);
  });

  test.each([
    ['EXPIRED resets and explains', EXPIRED, { ...initialBulk(), scanError: EXPIRED }],
    ['FROZEN returns to step 3 frozen', FROZEN, { step: 3, signing: false, listInactive: true, pinModalOpen: false }],
    ['an empty failure gets the fallback', '', { step: 4, signError: 'Toplu imzalama tamamlanamadı. Lütfen tekrar deneyin.' }],
    ['the core text is shown unchanged', 'Kart çıkarıldı.', { step: 4, signError: 'Kart çıkarıldı.' }],
  ])('failure: %s', (_, e, expected) => {
    const out = onRunFailure(ready({ signing: true }), e);
    if (e === EXPIRED) expect(out).toEqual(expected);
    else expect(out).toMatchObject(expected);
  });

  test('a run sends the request, feeds the channel and never lets the PIN out', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    let sent;
    answers.bulk_sign = ({ args, channel }) => {
      sent = args;
      const ch = channels.find((c) => `__CHANNEL__:${c.id}` === channel.toJSON());
      ch.onmessage({ type: 'started', total: 1 });
      ch.onmessage({ type: 'file_started', index: 0, total: 1, name: 'a.pdf' });
      ch.onmessage({ type: 'file_succeeded', index: 0, output: '/d/imzali/a_imzali.pdf', took_ms: 1200, fields: 1, timestamps: 0, level: 'B-B', signed_at: '2026-01-02T12:00:03+03:00' });
      ch.onmessage({ type: 'finished', ok: 1, failed: 0, skipped: 0 });
      return Promise.resolve({ ok: 1, failed: 0, skipped: 0, aborted_code: null, output_dir_token: 'out', report_token: 'rep', error_dirs: [] });
    };
    bulk.set(ready({ listId: 'L9', listCreatedAt: Date.now(), pin: '918273', pinModalOpen: true, pinThumbprint: 'T1' }));
    await startRun(tok);
    expect(sent).toMatchObject({
      list_id: 'L9', file_paths: ['/d/a.pdf'], template_id: 't1', role_name: 'A', shown_reason: 'Müdür', cert_thumbprint: 'T1', overwrite_policy: 'suffix',
      output_placement: { kind: 'nested_folder' }, confirm_final_try: false, confirm_pin_precheck_unavailable: false, confirm_revocation_unavailable: false, level: 'B-B', pin: '918273',
    });
    const s = bulk.get();
    expect(s).toMatchObject({ step: 4, signing: false, ok: 1, outputDirToken: 'out', reportToken: 'rep', pin: '', signerCn: 'Ayşe Yılmaz', esys: 'Kamu SM' });
    // The row is named by the file written, the output's last segment (the source has its own column), and keeps
    // its file's level and time.
    expect(s.results).toEqual([
      { index: 0, name: 'a_imzali.pdf', status: 'ok', outputPath: '/d/imzali/a_imzali.pdf', tookMs: 1200, fields: 1, timestampsUsed: 0, level: 'B-B', signedAt: '2026-01-02T12:00:03+03:00' },
    ]);
    expect(s.signTime).toMatch(/^\d{4}-\d\d-\d\dT12:00:00\+03:00$/);
    expect(JSON.stringify(bulk.get())).not.toContain('918273');

    answers.bulk_sign = ({ args }) => Promise.reject(`bulk_sign: refused ${args.cert_thumbprint}`);
    bulk.set(ready({ listId: 'L9', listCreatedAt: Date.now(), pin: '555111', pinModalOpen: true, pinThumbprint: 'T1' }));
    await startRun(tok);
    expect(JSON.stringify(bulk.get())).not.toContain('555111');
    expect(logged.mock.calls.flat().join(' ')).not.toContain('555111');
    logged.mockRestore();
  });

  // Each reset keeps the wizard on screen: step 1 again, and step 2 lists the core's templates without a reload.
  test.each([
    ['"Yeni toplu iş"', async () => startOver(), null],
    ['the 8-hour check', async () => sessionCheck(bulk.get().listCreatedAt + RESET_MS), null],
    ['an expired list in the run', async () => {
      answers.bulk_sign = () => Promise.reject(EXPIRED);
      bulk.set((s) => ({ ...s, pin: '1', pinModalOpen: true, pinThumbprint: 'T1' }));
      await startRun(tok);
    }, EXPIRED],
  ])('a reset by %s lists the templates again', async (_, reset, scanError) => {
    const templates = [{ id: 't1', name: 'Sözleşme', slots: [{ role_name: 'A' }] }];
    answers.template_list = templates;
    bulk.set(ready({ step: 4, listId: 'L', listCreatedAt: Date.now(), templates: [] }));
    const listed = named('template_list').length;
    await reset();
    await flush();
    expect(named('template_list')).toHaveLength(listed + 1);
    expect(bulk.get()).toEqual({ ...initialBulk(), templates, scanError });
  });

  test('a missing card sends nothing; the final try waits for its question; consent holds for its certificate only', async () => {
    bulk.set(ready({ pin: '1', pinModalOpen: true, pinThumbprint: 'GONE' }));
    await startRun(tok);
    expect(bulk.get()).toMatchObject({ abortedReason: CARD_GONE, pin: '' });
    bulk.set(ready({ pin: '1', pinModalOpen: true, pinThumbprint: 'T1', pinGate: 'hard_stop_final_try' }));
    await startRun(tok);
    expect(bulk.get()).toMatchObject({ needsFinalTryConfirm: true, pinModalOpen: false, pin: '' });
    expect(named('bulk_sign')).toHaveLength(0);

    answers.bulk_sign = () => Promise.resolve({ ok: 1, failed: 0, skipped: 0 });
    bulk.set(ready({ listId: 'L', listCreatedAt: Date.now(), pin: '1', pinModalOpen: true, pinThumbprint: 'T1', pinGate: 'hard_stop_final_try', finalTryAcked: true, certRiskConsentFor: 'OTHER' }));
    await startRun(tok, true);
    expect(named('bulk_sign')[0].args.args).toMatchObject({ confirm_final_try: true, confirm_revocation_unavailable: false });
    bulk.set(ready({ listId: 'L', listCreatedAt: Date.now(), pin: '1', pinModalOpen: true, pinThumbprint: 'T1', certRiskConsentFor: 'T1' }));
    await startRun(tok, true);
    expect(named('bulk_sign')[1].args.args.confirm_revocation_unavailable).toBe(true);
  });
});
