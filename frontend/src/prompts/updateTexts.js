// Pure helpers of the update dialog and the start-up prompt order.

const MB = 1048576;
const mb = (bytes) => (Number(bytes) / MB).toFixed(1).replace('.', ',') + ' MB';

// Percentage (or null without a usable total) and the line under the bar.
export function downloadLine(downloaded, total) {
  const got = Number(downloaded) || 0;
  if (typeof total === 'number' && total > 0) {
    const percent = Math.min(100, Math.round((got / total) * 100));
    return { percent, text: `%${percent} · ${mb(got)} / ${mb(total)}` };
  }
  return { percent: null, text: mb(got) };
}

export function releaseDate(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(String(text ?? ''));
  return m ? `${m[3]}.${m[2]}.${m[1]}` : text;
}

// The first prompt whose condition holds.
export function pickStartupPrompt({ onboarding = false, launcherBusy = false, consent = false, update = false } = {}) {
  if (onboarding) return 'onboarding';
  if (launcherBusy) return 'systemCheck';
  if (consent) return 'telemetry';
  if (update) return 'update';
  return 'none';
}

export const DRIVER_ROWS = Object.freeze(['driver_installed', 'driver_arch', 'driver_loads']);
export const quickCheckFails = (rows) => Array.isArray(rows) && rows.some((r) => DRIVER_ROWS.includes(r?.id) && r.status === 'fail');
