import { expect, test, vi } from 'vitest';
import { createUpdater } from '../src/prompts/update.js';
import { downloadLine, pickStartupPrompt, quickCheckFails, releaseDate } from '../src/prompts/updateTexts.js';

test.each([
  [5242880, 10485760, 50, '%50 · 5,0 MB / 10,0 MB'],
  [20000000, 10485760, 100, '%100 · 19,1 MB / 10,0 MB'],
  [1572864, null, null, '1,5 MB'],
  [0, 0, null, '0,0 MB'],
])('download line %#', (d, t, percent, text) => expect(downloadLine(d, t)).toEqual({ percent, text }));

test.each([
  ['2026-11-03T10:00:00Z', '03.11.2026'],
  ['3 Kasım 2026', '3 Kasım 2026'],
])('release date %s', (d, shown) => expect(releaseDate(d)).toBe(shown));

test.each([
  [{ onboarding: true, launcherBusy: true, consent: true, update: true }, 'onboarding'],
  [{ launcherBusy: true, consent: true, update: true }, 'systemCheck'],
  [{ consent: true, update: true }, 'telemetry'],
  [{ update: true }, 'update'],
  [{}, 'none'],
])('prompt order %#', (c, p) => expect(pickStartupPrompt(c)).toBe(p));

test.each([
  [[{ id: 'driver_loads', status: 'fail' }], true],
  [[{ id: 'driver_arch', status: 'fail' }, { id: 'x', status: 'ok' }], true],
  [[{ id: 'card_present', status: 'fail' }, { id: 'driver_loads', status: 'warn' }], false],
  [null, false],
])('quick check %#', (rows, fails) => expect(quickCheckFails(rows)).toBe(fails));

function rig(answers) {
  let handler = null;
  const off = vi.fn();
  const invoke = vi.fn(async (name) => {
    const a = answers[name];
    if (typeof a === 'function') return a();
    if (a instanceof Error) throw a.message;
    return a;
  });
  const show = vi.fn();
  const u = createUpdater({ invoke, listen: async (_n, h) => ((handler = h), off), show, hide: vi.fn() });
  return { u, invoke, show, off, emit: (payload) => handler({ payload }) };
}

test('install: progress events while downloading, then installed; a failure keeps the text', async () => {
  let finish;
  const r = rig({ install_update: () => new Promise((res, rej) => (finish = { res, rej })) });
  r.u.offerUpdate({ version: '0.4.0', notes: 'n' });
  expect(r.u.store.get()).toEqual({ kind: 'available', version: '0.4.0', notes: 'n', date: null });
  expect(r.show).toHaveBeenCalledTimes(1);
  const p = r.u.installUpdate();
  await Promise.resolve();
  expect(r.u.store.get()).toEqual({ kind: 'downloading', version: '0.4.0', downloaded: 0, total: null });
  r.emit({ downloaded: 5242880, total: 10485760 });
  expect(r.u.store.get()).toMatchObject({ downloaded: 5242880, total: 10485760 });
  expect(r.u.closeUpdateDialog()).toBe(false);
  finish.res(null);
  await p;
  expect(r.u.store.get()).toEqual({ kind: 'installed', version: '0.4.0' });
  r.emit({ downloaded: 1, total: 2 });
  expect(r.u.store.get().kind).toBe('installed');
  await Promise.resolve();
  expect(r.off).toHaveBeenCalled();

  const t = rig({ install_update: new Error('imza doğrulanamadı') });
  t.u.offerUpdate({ version: '0.4.0' });
  await t.u.installUpdate();
  expect(t.u.store.get()).toEqual({ kind: 'error', message: 'Güncelleme yüklenemedi: imza doğrulanamadı' });
});

test('restart: restarting, or the restart failure text', async () => {
  const r = rig({ install_update: null, restart_app: new Error('olmadı') });
  r.u.offerUpdate({ version: '1.0' });
  await r.u.installUpdate();
  await r.u.restartForUpdate();
  expect(r.u.store.get()).toEqual({ kind: 'error', message: 'Uygulama yeniden başlatılamadı: olmadı. Uygulamayı kapatıp yeniden açın.' });
  const ok = rig({ install_update: null, restart_app: () => new Promise(() => {}) });
  ok.u.offerUpdate({ version: '1.0' });
  await ok.u.installUpdate();
  ok.u.restartForUpdate();
  expect(ok.u.store.get()).toEqual({ kind: 'restarting', version: '1.0' });
  expect(ok.u.closeUpdateDialog()).toBe(false);
});

test('"Daha Sonra" stops automatic offers only', async () => {
  const r = rig({ check_for_update: { status: 'available', version: '2.0', notes: '' } });
  r.u.offerUpdate({ version: '2.0' });
  expect(r.u.closeUpdateDialog()).toBe(true);
  await r.u.silentUpdateCheck();
  expect(r.invoke).not.toHaveBeenCalled();
  await r.u.manualUpdateCheck();
  expect(r.u.store.get()).toMatchObject({ kind: 'available', version: '2.0' });
});

test.each([
  [{ status: 'up_to_date' }, { kind: 'up_to_date' }],
  [{ status: 'error', message: 'Güncelleme sunucusuna ulaşılamadı (x).' }, { kind: 'error', message: 'Güncelleme sunucusuna ulaşılamadı (x).' }],
  [new Error('ağ yok'), { kind: 'error', message: 'Güncelleme denetlenemedi: ağ yok' }],
])('manual check %#', async (answer, state) => {
  const r = rig({ check_for_update: answer });
  await r.u.manualUpdateCheck();
  expect(r.u.store.get()).toEqual(state);
  expect(r.show).toHaveBeenCalled();
});

test('a silent check ignores everything but an offer', async () => {
  const r = rig({ check_for_update: new Error('x') });
  await r.u.silentUpdateCheck();
  expect(r.u.store.get()).toEqual({ kind: 'idle' });
  expect(r.show).not.toHaveBeenCalled();
});
