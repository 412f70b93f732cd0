// The main page's start-up prompts: the onboarding tour, the system-check window, the error-report question
// or notice and the update offer, one at a time by a fixed priority, retried as the higher ones finish.
import { createStore } from '../stores/store.js';
import { STORAGE_KEYS } from '../bridge/storage.js';
import { pickStartupPrompt, quickCheckFails } from './updateTexts.js';

export const ONBOARDING_KEY = STORAGE_KEYS.onboardingSeen;
export const UPDATE_DELAY_MS = 1500;

// deps: invoke, listen, storage {read(key), write(key, v)}, systemCheckSeen(), markSystemCheckSeen(),
// dialogKind(), showDialog(kind), closeDialog(), updater, reloadToken(), timers {set, clear}.
export function createStartup(deps) {
  const onboarding = createStore({ visible: false });
  const launcher = createStore({ open: false, checking: false });
  let consentDone = false;
  let updateDone = false;
  let finishedAtMount = false;
  const timers = deps.timers ?? { set: (f, ms) => setTimeout(f, ms), clear: (t) => clearTimeout(t) };
  const tourFinished = () => deps.storage.read(ONBOARDING_KEY) === '1';
  const launcherBusy = () => launcher.get().open || launcher.get().checking;
  const consentShown = () => ['telemetry-consent', 'telemetry-notice'].includes(deps.dialogKind());
  const closeConsent = () => {
    if (consentShown()) deps.closeDialog();
  };
  const setLauncher = (p) => launcher.set((s) => ({ ...s, ...p }));

  function startOnboarding() {
    if (onboarding.get().visible || tourFinished()) return;
    onboarding.set({ visible: true });
  }

  async function openSystemCheckWindow(firstRun) {
    setLauncher({ open: true });
    try {
      await deps.invoke('open_system_check_window', { firstRun });
      return true;
    } catch {
      setLauncher({ open: false });
      return false;
    }
  }

  async function autoLaunchSystemCheck(firstRun) {
    if (pickStartupPrompt({ onboarding: onboarding.get().visible, launcherBusy: true }) !== 'systemCheck') return;
    if (!deps.systemCheckSeen()) {
      closeConsent();
      await openSystemCheckWindow(firstRun);
      return;
    }
    setLauncher({ checking: true });
    try {
      const rows = await deps.invoke('system_check_quick', {});
      if (quickCheckFails(rows)) {
        closeConsent();
        await openSystemCheckWindow(false);
      }
    } catch {
      /* a failed quick check counts as one without failures */
    } finally {
      setLauncher({ checking: false });
    }
  }

  async function telemetryPromptCheck() {
    if (consentDone) return;
    let kind = null;
    try {
      const status = await deps.invoke('telemetry_consent_status', {});
      if (status === 'never_asked') kind = 'telemetry-consent';
      else if (status === 'accepted' && (await deps.invoke('telemetry_notice_pending', {})) === true) kind = 'telemetry-notice';
    } catch {
      return;
    }
    if (!kind || consentDone) return;
    if (pickStartupPrompt({ onboarding: onboarding.get().visible, launcherBusy: launcherBusy(), consent: true }) !== 'telemetry') return;
    if (deps.dialogKind() !== 'none') return;
    consentDone = true;
    deps.showDialog(kind);
  }

  function automaticUpdateCheck() {
    if (updateDone || !tourFinished()) return;
    const prompt = pickStartupPrompt({ onboarding: onboarding.get().visible, launcherBusy: launcherBusy(), consent: consentShown(), update: true });
    if (prompt !== 'update') return;
    updateDone = true;
    deps.updater.silentUpdateCheck();
  }

  function finishOnboarding() {
    deps.storage.write(ONBOARDING_KEY, '1');
    onboarding.set({ visible: false });
  }

  function onSystemCheckClosed() {
    deps.markSystemCheckSeen();
    setLauncher({ open: false });
    deps.reloadToken();
  }

  // The triggers: at mount, when the tour is hidden, when the launcher becomes idle. Answers the cleanup.
  function mount() {
    const offs = [];
    let wasVisible = onboarding.get().visible;
    offs.push(
      onboarding.subscribe((s) => {
        if (wasVisible && !s.visible) autoLaunchSystemCheck(true);
        wasVisible = s.visible;
      }),
    );
    let wasBusy = launcherBusy();
    offs.push(
      launcher.subscribe(() => {
        const busy = launcherBusy();
        if (wasBusy && !busy) {
          telemetryPromptCheck();
          automaticUpdateCheck();
        }
        wasBusy = busy;
      }),
    );
    finishedAtMount = tourFinished();
    startOnboarding();
    wasVisible = onboarding.get().visible;
    autoLaunchSystemCheck(false);
    let live = true;
    Promise.resolve(deps.listen('system-check-closed', () => onSystemCheckClosed()))
      .then((off) => (live ? offs.push(() => off?.()) : off?.()))
      .catch(() => {});
    telemetryPromptCheck();
    if (finishedAtMount) {
      const t = timers.set(() => automaticUpdateCheck(), UPDATE_DELAY_MS);
      offs.push(() => timers.clear(t));
    }
    return () => {
      live = false;
      for (const off of offs.splice(0)) off();
    };
  }

  return { onboarding, launcher, mount, startOnboarding, finishOnboarding, openSystemCheckWindow, autoLaunchSystemCheck, telemetryPromptCheck, automaticUpdateCheck, onSystemCheckClosed };
}
