import { expect, test, vi } from 'vitest';
import { ONBOARDING_KEY, UPDATE_DELAY_MS, createStartup } from '../src/prompts/startup.js';

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

function rig({ finished = false, seen = false, status = 'never_asked', notice = false, quick = [], openFails = false } = {}) {
  const store = new Map(finished ? [[ONBOARDING_KEY, '1']] : []);
  let dialog = 'none';
  let closedHandler = null;
  const pendingTimers = [];
  const log = [];
  const invoke = vi.fn(async (name, args) => {
    log.push([name, args]);
    if (name === 'open_system_check_window') {
      if (openFails) throw 'Pencere açılamadı.';
      return null;
    }
    if (name === 'system_check_quick') return quick;
    if (name === 'telemetry_consent_status') return status;
    if (name === 'telemetry_notice_pending') return notice;
    return null;
  });
  const updater = { silentUpdateCheck: vi.fn() };
  const deps = {
    invoke,
    listen: async (name, h) => {
      if (name === 'system-check-closed') closedHandler = h;
      return () => {};
    },
    storage: { read: (k) => store.get(k) ?? null, write: (k, v) => store.set(k, v) },
    systemCheckSeen: () => seen,
    markSystemCheckSeen: vi.fn(() => (seen = true)),
    dialogKind: () => dialog,
    showDialog: (k) => (dialog = k),
    closeDialog: () => (dialog = 'none'),
    updater,
    reloadToken: vi.fn(),
    timers: { set: (f, ms) => pendingTimers.push({ f, ms }), clear: () => {} },
  };
  const s = createStartup(deps);
  return { s, invoke, log, updater, deps, dialog: () => dialog, setDialog: (d) => (dialog = d), closed: () => closedHandler(), timers: pendingTimers, store };
}

const names = (r) => r.log.map((c) => c[0]);

test('first run: tour, then the window with firstRun, then after it closes the consent question and the update check', async () => {
  const r = rig();
  r.s.mount();
  await flush();
  expect(r.s.onboarding.get().visible).toBe(true);
  expect(names(r)).toEqual(['telemetry_consent_status']);
  expect(r.dialog()).toBe('none');
  expect(r.timers).toHaveLength(0);
  r.s.finishOnboarding();
  await flush();
  expect(r.store.get(ONBOARDING_KEY)).toBe('1');
  expect(r.log.find((c) => c[0] === 'open_system_check_window')[1]).toEqual({ firstRun: true });
  expect(r.dialog()).toBe('none');
  expect(r.updater.silentUpdateCheck).not.toHaveBeenCalled();
  r.closed();
  await flush();
  expect(r.deps.markSystemCheckSeen).toHaveBeenCalled();
  expect(r.deps.reloadToken).toHaveBeenCalled();
  expect(r.dialog()).toBe('telemetry-consent');
  // Both start when the launcher frees: the update check tests the order before the consent answer is in.
  expect(r.updater.silentUpdateCheck).toHaveBeenCalledTimes(1);
});

test('a later start: the quick check fails driver_loads and opens the window (not first run)', async () => {
  const r = rig({ finished: true, seen: true, status: 'declined', quick: [{ id: 'driver_loads', status: 'fail' }] });
  r.s.mount();
  await flush();
  expect(r.log.filter((c) => c[0] === 'open_system_check_window').map((c) => c[1])).toEqual([{ firstRun: false }]);
  expect(r.s.launcher.get()).toEqual({ open: true, checking: false });
  r.timers[0].f();
  expect(r.updater.silentUpdateCheck).not.toHaveBeenCalled();
  r.closed();
  await flush();
  expect(r.updater.silentUpdateCheck).toHaveBeenCalledTimes(1);
  expect(r.dialog()).toBe('none');
});

test('a later start without failures: the notice once the quick check is done; no automatic check while it is shown', async () => {
  const r = rig({ finished: true, seen: true, status: 'accepted', notice: true, quick: [{ id: 'driver_loads', status: 'ok' }] });
  r.s.mount();
  await flush();
  expect(names(r)).not.toContain('open_system_check_window');
  expect(r.dialog()).toBe('telemetry-notice');
  expect(r.timers.map((t) => t.ms)).toEqual([UPDATE_DELAY_MS]);
  const calls = r.updater.silentUpdateCheck.mock.calls.length;
  r.timers[0].f();
  r.s.automaticUpdateCheck();
  expect(r.updater.silentUpdateCheck).toHaveBeenCalledTimes(calls);
  const shown = rig({ finished: true, seen: true, status: 'accepted', notice: true });
  shown.setDialog('telemetry-notice');
  shown.s.automaticUpdateCheck();
  expect(shown.updater.silentUpdateCheck).not.toHaveBeenCalled();

  const q = rig({ finished: true, seen: true, status: 'declined' });
  q.s.mount();
  await flush();
  q.timers[0].f();
  expect(q.updater.silentUpdateCheck).toHaveBeenCalledTimes(1);
  q.s.automaticUpdateCheck();
  expect(q.updater.silentUpdateCheck).toHaveBeenCalledTimes(1);
});

test('the tour never finished: no automatic update check; a window that does not open frees the launcher', async () => {
  const r = rig({ openFails: true, status: 'declined' });
  r.s.mount();
  await flush();
  r.s.automaticUpdateCheck();
  expect(r.updater.silentUpdateCheck).not.toHaveBeenCalled();
  r.store.delete(ONBOARDING_KEY);
  r.s.onboarding.set({ visible: false });
  await flush();
  expect(r.s.launcher.get()).toEqual({ open: false, checking: false });
  expect(r.updater.silentUpdateCheck).not.toHaveBeenCalled();
});

test('the consent prompt waits for another dialog and is not shown twice', async () => {
  const r = rig({ finished: true, seen: true });
  r.setDialog('about');
  r.s.mount();
  await flush();
  expect(r.dialog()).toBe('about');
  r.setDialog('none');
  await r.s.telemetryPromptCheck();
  expect(r.dialog()).toBe('telemetry-consent');
  r.setDialog('none');
  await r.s.telemetryPromptCheck();
  expect(r.dialog()).toBe('none');
});
