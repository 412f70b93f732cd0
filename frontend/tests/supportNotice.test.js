import { afterEach, expect, test, vi } from 'vitest';
import {
  OK_NOTICE_MS,
  clearSupportNotice,
  runOpenLogFolderAction,
  runSupportBundleAction,
  runUserGuideAction,
  supportNotice,
} from '../src/shell/supportNotice.js';
import { USER_GUIDE_URL } from '../src/settings.js';

afterEach(() => {
  clearSupportNotice();
  vi.useRealTimers();
});

test('a second start while busy does nothing; ok clears itself after 10 s', async () => {
  vi.useFakeTimers();
  let finish;
  const create = vi.fn(() => new Promise((r) => (finish = r)));
  const first = runSupportBundleAction(create);
  expect(supportNotice.get()).toEqual({ tone: 'busy', text: 'Destek paketi hazırlanıyor.' });
  await runSupportBundleAction(create);
  expect(create).toHaveBeenCalledTimes(1);
  finish({ kind: 'saved', name: 'destek.zip' });
  await first;
  expect(supportNotice.get().tone).toBe('ok');
  expect(supportNotice.get().text).toBe(
    'Destek paketi kaydedildi: destek.zip. Paylaşmadan önce içeriğine bakabilirsiniz; ayrıntı BENIOKU.txt dosyasında.',
  );
  vi.advanceTimersByTime(OK_NOTICE_MS - 1);
  expect(supportNotice.get()).not.toBeNull();
  vi.advanceTimersByTime(1);
  expect(supportNotice.get()).toBeNull();
});

test('an error notice stays; cancelled clears', async () => {
  vi.useFakeTimers();
  await runSupportBundleAction(async () => ({ kind: 'failed', message: 'Olmadı.' }));
  vi.advanceTimersByTime(60000);
  expect(supportNotice.get()).toEqual({ tone: 'error', text: 'Olmadı.' });
  await runSupportBundleAction(async () => ({ kind: 'cancelled' }));
  expect(supportNotice.get()).toBeNull();
});

test.each([
  ['the log folder opens', () => runOpenLogFolderAction(async () => null), null],
  [
    'the log folder does not open',
    () => runOpenLogFolderAction(async () => 'Günlük klasörü açılamadı: xdg-open: exited with status 3'),
    { tone: 'error', text: 'Günlük klasörü açılamadı: xdg-open: exited with status 3' },
  ],
  ['the guide opens', () => runUserGuideAction(async () => null), null],
  [
    'the guide does not open',
    () => runUserGuideAction(() => Promise.reject('xdg-open: exited with status 3')),
    {
      tone: 'error',
      text: `Kullanım kılavuzu açılamadı: bu bilgisayarda bağlantıyı açabilecek bir tarayıcı bulunamadı. Adresi tarayıcınıza kendiniz yazabilirsiniz: ${USER_GUIDE_URL}`,
    },
  ],
])('Yardım: %s', async (_, run, notice) => {
  vi.useFakeTimers();
  await run();
  // An error stays until it is closed.
  vi.advanceTimersByTime(OK_NOTICE_MS * 2);
  expect(supportNotice.get()).toEqual(notice);
});
