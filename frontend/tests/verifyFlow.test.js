import { describe, expect, test, vi } from 'vitest';
import { DOC_FAILED, createVerifyFlow } from '../src/verify/flow.js';
import { createOnlineSetting, createVerifiedDoc } from '../src/verify/stores.js';

// A core whose answers the test hands out one call at a time.
function fakeCore() {
  const pending = [];
  const calls = [];
  const invoke = vi.fn((name, args) => {
    calls.push([name, args]);
    return new Promise((resolve, reject) => pending.push({ name, resolve, reject }));
  });
  const answer = async (name, value, ok = true) => {
    const at = pending.findIndex((p) => p.name === name);
    if (at < 0) throw new Error(`no pending ${name}`);
    const [p] = pending.splice(at, 1);
    (ok ? p.resolve : p.reject)(value);
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };
  return { invoke, calls, answer, pending };
}

function rig() {
  const core = fakeCore();
  const setting = createOnlineSetting(core.invoke);
  const doc = createVerifiedDoc(core.invoke);
  const openViewer = vi.fn(async () => {});
  const flow = createVerifyFlow({ invoke: core.invoke, setting, doc, openViewer });
  return { core, setting, doc, openViewer, flow, s: () => flow.store.get() };
}

const report = { signature_count: 1, signatures: [{ kind: 'Approval', verdict: 'GECERLI' }] };
const file = (over = {}) => ({ path: '/d/a.pdf', file_name: 'a.pdf', sha256: 'ab', report, ...over });

describe('document pick', () => {
  test('a cancelled dialog leaves result, generation and store untouched', async () => {
    const r = rig();
    const first = r.flow.pickDocument();
    await r.core.answer('verify_document', file());
    await first;
    const before = { ...r.s(), busy: false };
    const docBefore = r.doc.get();
    const second = r.flow.pickDocument();
    expect(r.s().busy).toBe(true);
    await r.core.answer('verify_document', null);
    await second;
    expect(r.s()).toEqual(before);
    expect(r.doc.get()).toBe(docBefore);
  });

  test.each([
    ['pdf', {}, { status: 'ready', sha256: 'ab' }, true],
    ['detached', { original_path: '/d/orig.txt' }, { status: 'ready', sha256: null }, true],
    ['udf', { udf: { body: [] } }, { status: 'ready', sha256: 'ab' }, false],
    ['eyp', { eyp: {}, eyp_token: 't' }, { status: 'idle', path: null }, false],
    ['edefter', { edefter: [] }, { status: 'idle', path: null }, false],
  ])('%s result: store and viewer', async (_n, over, docState, viewer) => {
    const r = rig();
    const p = r.flow.pickDocument();
    await r.core.answer('verify_document', file(over));
    await p;
    expect(r.doc.get()).toMatchObject(docState);
    expect(r.openViewer).toHaveBeenCalledTimes(viewer ? 1 : 0);
    expect(r.s().result.kind).toBe('done');
    expect(r.core.calls[0]).toEqual(['verify_document', { path: null, originalPath: null }]);
  });

  test.each([['pickDocument', 'verify_document'], ['pickFolder', 'verify_folder']])(
    'a failed %s clears the side panel and drops the previous online re-check',
    async (pick, command) => {
      const r = rig();
      const first = r.flow.pickDocument();
      await r.core.answer('verify_document', file({ online_pending: true, online_notice: false }));
      await first;
      expect(r.doc.get()).toMatchObject({ status: 'ready', path: '/d/a.pdf' });
      expect(r.s().querying).toBe(true);
      const second = r.flow[pick]();
      await r.core.answer(command, 'Dosya okunamadı.', false);
      await second;
      expect(r.doc.get()).toMatchObject({ status: 'idle', path: null, report: null });
      expect(r.s()).toMatchObject({ result: { kind: 'error', message: 'Dosya okunamadı.' }, querying: false });
      // The earlier document's re-check answers late: it may not bring that document back.
      await r.core.answer('verify_document_online', file());
      expect(r.doc.get()).toMatchObject({ status: 'idle', path: null });
      expect(r.s().result.kind).toBe('error');
    },
  );

  test('a failure shows the core text, or the fallback for an empty one', async () => {
    const r = rig();
    let p = r.flow.pickDocument();
    await r.core.answer('verify_document', 'Dosya bozuk.', false);
    await p;
    expect(r.s().result).toEqual({ kind: 'error', message: 'Dosya bozuk.' });
    p = r.flow.pickDocument();
    await r.core.answer('verify_document', '', false);
    await p;
    expect(r.s()).toMatchObject({ result: { kind: 'error', message: DOC_FAILED }, busy: false });
  });

  // The user moved on while the core worked: the side panel's store may describe another view's document by then.
  test.each([
    ['document result', 'pickDocument', 'verify_document', file(), true],
    ['document failure', 'pickDocument', 'verify_document', 'Dosya bozuk.', false],
    ['folder result', 'pickFolder', 'verify_folder', { dir_name: 'd', entries: [] }, true],
    ['folder failure', 'pickFolder', 'verify_folder', 'Klasör okunamadı.', false],
    ['re-check online', 'pickDocument', 'verify_document_online', file({ report: { ...report, note: 'çevrim içi' } }), true],
  ])('a %s that arrives after the screen closed touches no shared store and opens no viewer', async (_n, pick, command, value, ok) => {
    const r = rig();
    const first = r.flow.pickDocument();
    await r.core.answer('verify_document', file({ path: '/d/first.pdf', online_pending: true, online_notice: false }));
    await first;
    expect(r.openViewer).toHaveBeenCalledTimes(1);
    const panel = r.doc.get();
    const shown = r.flow.shown.get();
    const p = command === 'verify_document_online' ? Promise.resolve() : r.flow[pick]();
    r.flow.close();
    await r.core.answer(command, value, ok);
    await p;
    expect(r.doc.get()).toBe(panel);
    expect(r.flow.shown.get()).toBe(shown);
    expect(r.openViewer).toHaveBeenCalledTimes(1);
    expect(r.s().busy).toBe(false);
  });

  test('a failure set aside leaves the screen empty; a result is never dropped', async () => {
    const r = rig();
    let p = r.flow.pickDocument('/d/yok.p7s');
    await r.core.answer('verify_document', 'Dosya bulunamadı.', false);
    await p;
    r.flow.dropError();
    expect(r.s().result).toEqual({ kind: 'idle' });
    p = r.flow.pickDocument();
    await r.core.answer('verify_document', file());
    await p;
    r.flow.dropError();
    expect(r.s().result).toEqual({ kind: 'done', file: file() });
  });
});

describe('online follow-up', () => {
  test('pending without notice re-checks at once with the original path', async () => {
    const r = rig();
    const p = r.flow.pickDocument();
    await r.core.answer('verify_document', file({ online_pending: true, online_notice: false, original_path: '/d/o' }));
    await p;
    expect(r.s().querying).toBe(true);
    expect(r.core.calls.at(-1)).toEqual(['verify_document_online', { path: '/d/a.pdf', originalPath: '/d/o' }]);
    await r.core.answer('verify_document_online', file({ sha256: 'cd', report: { signatures: [] } }));
    expect(r.s()).toMatchObject({ querying: false, result: { kind: 'done', file: { sha256: 'cd' } } });
    expect(r.openViewer).toHaveBeenCalledTimes(1);
  });

  test('with a notice the dialog waits; "Çevrimdışı kalsın" stores false and starts nothing', async () => {
    const r = rig();
    const p = r.flow.pickDocument();
    await r.core.answer('verify_document', file({ online_pending: true, online_notice: true }));
    await p;
    expect(r.s().pendingConsent).toBeTypeOf('function');
    const a = r.flow.answerConsent(false);
    expect(r.s().pendingConsent).toBeNull();
    await r.core.answer('verify_online_acknowledge', null);
    await a;
    expect(r.setting.get()).toBe(false);
    expect(r.core.calls.map((c) => c[0])).toEqual(['verify_document', 'verify_online_acknowledge']);
    expect(r.core.calls[1][1]).toEqual({ query: false });
  });

  test('"Çevrimdışı kalsın": the shown notes no longer say the choice is open, in the result and the side panel', async () => {
    const r = rig();
    const open = 'Zozo geçerli; iptal durumu denetlenmedi. Çevrim içi iptal sorgusu için tercihiniz henüz alınmadı.';
    const noted = { signature_count: 1, signatures: [{ kind: 'Approval', verdict: 'GECERLI', note: open }] };
    const p = r.flow.pickDocument();
    await r.core.answer('verify_document', file({ report: noted, online_pending: true, online_notice: true }));
    await p;
    expect(r.doc.get().report.signatures[0].note).toBe(open);
    const a = r.flow.answerConsent(false);
    await r.core.answer('verify_online_acknowledge', null);
    await a;
    const settled = 'Zozo geçerli; iptal durumu denetlenmedi. Ayarlar ▸ Doğrulama altındaki “Sertifika iptal durumunu çevrim içi sorgula” seçeneğini açıp yeniden doğrulamak, sonucu bazı durumlarda netleştirebilir.';
    expect(r.s().result.file.report.signatures[0].note).toBe(settled);
    expect(r.doc.get()).toMatchObject({ status: 'ready', sha256: 'ab' });
    expect(r.doc.get().report.signatures[0].note).toBe(settled);
    expect(r.core.calls.map((c) => c[0])).toEqual(['verify_document', 'verify_online_acknowledge']);
  });

  test('"Sorgula" re-checks after the answer is stored; a failed store runs nothing', async () => {
    const r = rig();
    let p = r.flow.pickDocument();
    await r.core.answer('verify_document', file({ online_pending: true, online_notice: true }));
    await p;
    let a = r.flow.answerConsent(true);
    await r.core.answer('verify_online_acknowledge', 'Tercih kaydedilemedi. Lütfen tekrar deneyin.', false);
    await a;
    expect(r.setting.get()).toBeNull();
    expect(r.core.calls.map((c) => c[0])).not.toContain('verify_document_online');
    p = r.flow.pickDocument();
    await r.core.answer('verify_document', file({ online_pending: true, online_notice: true }));
    await p;
    a = r.flow.answerConsent(true);
    await r.core.answer('verify_online_acknowledge', null);
    await a;
    expect(r.setting.get()).toBe(true);
    expect(r.core.calls.at(-1)[0]).toBe('verify_document_online');
  });

  test('a second pick drops the first re-check', async () => {
    const r = rig();
    let p = r.flow.pickDocument();
    await r.core.answer('verify_document', file({ online_pending: true }));
    await p;
    p = r.flow.pickDocument();
    await r.core.answer('verify_document', file({ path: '/d/b.pdf', sha256: 'bb' }));
    await p;
    expect(r.s().querying).toBe(false);
    await r.core.answer('verify_document_online', file({ sha256: 'late' }));
    expect(r.s().result.file.path).toBe('/d/b.pdf');
    expect(r.doc.get()).toMatchObject({ path: '/d/b.pdf', sha256: 'bb' });
  });

  test('an EYP re-check keeps the earlier token when the new answer has none', async () => {
    const r = rig();
    const p = r.flow.pickDocument();
    await r.core.answer('verify_document', file({ eyp: { v: 1 }, eyp_token: 'tok', online_pending: true }));
    await p;
    await r.core.answer('verify_document_online', file({ eyp: { v: 2 } }));
    expect(r.s().result.file).toMatchObject({ eyp: { v: 2 }, eyp_token: 'tok' });
  });

  test('dismissing the dialog clears the pending action and calls nothing', async () => {
    const r = rig();
    const p = r.flow.pickDocument();
    await r.core.answer('verify_document', file({ online_pending: true, online_notice: true }));
    await p;
    r.flow.dismissConsent();
    expect(r.s().pendingConsent).toBeNull();
    expect(r.core.calls).toHaveLength(1);
  });
});

test('folder pick, its re-check and a stale re-check', async () => {
  const r = rig();
  r.doc.show('/d/x.pdf', report, 'x');
  let p = r.flow.pickFolder();
  await r.core.answer('verify_folder', { dir_name: 'k', entries: [], online_pending: true });
  await p;
  expect(r.doc.get().status).toBe('idle');
  expect(r.s().result).toEqual({ kind: 'batch', folder: { dir_name: 'k', entries: [], online_pending: true } });
  await r.core.answer('verify_folder_online', { dir_name: 'k2', entries: [] });
  expect(r.s()).toMatchObject({ querying: false, result: { folder: { dir_name: 'k2' } } });
  p = r.flow.pickFolder();
  await r.core.answer('verify_folder', 'Klasör seçme penceresi beklenmedik şekilde kapandı', false);
  await p;
  expect(r.s().result).toEqual({ kind: 'error', message: 'Klasör seçme penceresi beklenmedik şekilde kapandı' });
});

describe('stores', () => {
  test('the document store ignores answers for a path it no longer holds', async () => {
    const core = fakeCore();
    const doc = createVerifiedDoc(core.invoke);
    const first = doc.verifyPath('C:\\x\\a.pdf');
    expect(doc.get()).toMatchObject({ fileName: 'a.pdf', status: 'loading' });
    const second = doc.verifyPath('/y/b.pdf');
    await core.answer('verify_document', { report: { signatures: [] }, sha256: 'aa' });
    await first;
    expect(doc.get()).toMatchObject({ path: '/y/b.pdf', status: 'loading' });
    await core.answer('verify_document', null);
    await second;
    expect(doc.get()).toMatchObject({ status: 'error', error: 'Belge incelenemedi.' });
    doc.showDetail(2);
    const seen = vi.fn();
    doc.subscribe(seen);
    doc.showDetail(2);
    expect(seen).not.toHaveBeenCalled();
    doc.hideDetail();
    expect(doc.get().detail).toBeNull();
  });

  test('the online setting: refresh takes booleans only, set changes the value only after success', async () => {
    const core = fakeCore();
    const setting = createOnlineSetting(core.invoke);
    const seen = vi.fn();
    setting.subscribe(seen);
    let p = setting.refresh();
    await core.answer('verify_online_setting_get', 'evet');
    await p;
    expect(setting.get()).toBeNull();
    p = setting.refresh();
    await core.answer('verify_online_setting_get', true);
    await p;
    p = setting.refresh();
    await core.answer('verify_online_setting_get', true);
    await p;
    expect(seen).toHaveBeenCalledTimes(1);
    p = setting.set(false);
    expect(setting.get()).toBe(true);
    await core.answer('verify_online_setting_set', 'Ayar kaydedilemedi. Lütfen tekrar deneyin.', false);
    await expect(p).rejects.toBe('Ayar kaydedilemedi. Lütfen tekrar deneyin.');
    expect(setting.get()).toBe(true);
    expect(core.calls.at(-1)).toEqual(['verify_online_setting_set', { enabled: false }]);
  });
});

describe('document view panel', async () => {
  const { syncPanelWithViewer } = await import('../src/verify/panelSync.js');
  const setup = (sha) => {
    const invoke = vi.fn(async (name) => (name === 'verify_file_sha256' ? sha() : { report: { signatures: [] }, sha256: 'new' }));
    const doc = createVerifiedDoc(invoke);
    doc.show('/d/a.pdf', { signatures: [] }, 'old');
    return { invoke, doc };
  };
  test.each([
    ['same digest on disk and in the viewer', () => 'old', 'old', 'kept', ['verify_file_sha256']],
    ['viewer digest unknown', () => 'old', null, 'kept', ['verify_file_sha256']],
    ['changed on disk', () => 'other', 'old', 'verified', ['verify_file_sha256', 'verify_document']],
    ['viewer holds other bytes', () => 'old', 'x', 'verified', ['verify_file_sha256', 'verify_document']],
    ['digest fails', () => Promise.reject('Dosya okunamadı. Lütfen tekrar deneyin.'), 'old', 'verified', ['verify_file_sha256', 'verify_document']],
  ])('%s', async (_n, sha, viewerSha256, outcome, calls) => {
    const { invoke, doc } = setup(sha);
    expect(await syncPanelWithViewer({ path: '/d/a.pdf', viewerSha256, doc, invoke })).toBe(outcome);
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(calls);
  });
  // The panel runs again when the viewer's digest follows its path, while the first verification is running.
  test.each([
    ['the answer is of the viewer\'s bytes', { sha256: 'v' }, 'v', ['verified', 'joined'], ['verify_document']],
    ['the viewer holds other bytes', { sha256: 'older' }, 'v', ['verified', 'verified'], ['verify_document', 'verify_file_sha256', 'verify_document']],
    ['the verification failed', 'Dosya okunamadı. Lütfen tekrar deneyin.', 'v', ['verified', 'joined'], ['verify_document']],
  ])('digest after the path: %s', async (_n, answer, viewerSha256, outcomes, calls) => {
    let release;
    const first = new Promise((r) => (release = r));
    const invoke = vi.fn(async (name) => {
      if (name === 'verify_file_sha256') return 'older';
      if (invoke.mock.calls.length === 1) await first;
      if (typeof answer === 'string') throw answer;
      return { report: { signatures: [] }, sha256: answer.sha256 };
    });
    const doc = createVerifiedDoc(invoke);
    const opened = syncPanelWithViewer({ path: '/d/a.pdf', viewerSha256: null, doc, invoke });
    const digested = syncPanelWithViewer({ path: '/d/a.pdf', viewerSha256, doc, invoke });
    release();
    expect(await Promise.all([opened, digested])).toEqual(outcomes);
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(calls);
  });
  test('digest after the path: a reader no longer current drops the running answer and verifies nothing', async () => {
    let release;
    const first = new Promise((r) => (release = r));
    const invoke = vi.fn(async () => {
      await first;
      return { report: { signatures: [] }, sha256: 'v' };
    });
    const doc = createVerifiedDoc(invoke);
    const opened = syncPanelWithViewer({ path: '/d/a.pdf', doc, invoke });
    const gone = syncPanelWithViewer({ path: '/d/a.pdf', viewerSha256: 'other', doc, invoke, isCurrent: () => false });
    release();
    expect(await Promise.all([opened, gone])).toEqual(['verified', 'dropped']);
    expect(invoke).toHaveBeenCalledTimes(1);
  });
  test('no document resets; another path verifies; a stale answer is dropped', async () => {
    const { invoke, doc } = setup(() => 'old');
    expect(await syncPanelWithViewer({ path: '/d/b.pdf', doc, invoke })).toBe('verified');
    expect(doc.get()).toMatchObject({ path: '/d/b.pdf', sha256: 'new' });
    doc.show('/d/a.pdf', { signatures: [] }, 'old');
    expect(await syncPanelWithViewer({ path: '/d/a.pdf', doc, invoke, isCurrent: () => false })).toBe('dropped');
    expect(await syncPanelWithViewer({ path: null, doc, invoke })).toBe('reset');
    expect(doc.get().status).toBe('idle');
  });
});
