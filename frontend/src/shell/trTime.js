// Times the user reads (signing and timestamp times, the signing records of this computer) on Turkey's clock,
// UTC+03:00 all year, with the zone written out, whatever zone the machine is set to: the stamp on a signed
// document prints the same time and zone.
const TR_OFFSET_MS = 3 * 3600 * 1000;
const pad = (n) => String(n).padStart(2, '0');
const SHOWN = new Intl.DateTimeFormat('tr-TR', { timeZone: 'UTC', dateStyle: 'medium', timeStyle: 'medium' });

const shifted = (ms) => new Date(ms + TR_OFFSET_MS);

// "31 Oca 2024 13:15:00 +03:00"; empty for an instant that is not a number.
export function trDateTime(ms) {
  return Number.isFinite(ms) ? `${SHOWN.format(shifted(ms))} +03:00` : '';
}

// "31.01.2024 13:15 +03:00", the short form of lists.
export function trShortDateTime(ms) {
  if (!Number.isFinite(ms)) return '';
  const t = shifted(ms);
  return `${pad(t.getUTCDate())}.${pad(t.getUTCMonth() + 1)}.${t.getUTCFullYear()} ${pad(t.getUTCHours())}:${pad(t.getUTCMinutes())} +03:00`;
}

// RFC 3339 at +03:00, as reports write signing times: "2024-01-31T13:15:00+03:00".
export function trRfc3339(ms) {
  const t = shifted(ms);
  return `${t.getUTCFullYear()}-${pad(t.getUTCMonth() + 1)}-${pad(t.getUTCDate())}T${pad(t.getUTCHours())}:${pad(t.getUTCMinutes())}:${pad(t.getUTCSeconds())}+03:00`;
}
