// The system-check page's run state: rows that follow the core's runs by generation, so that an older run
// never overwrites a newer one; the summary line and the row texts.
import { readTsaSelection } from '../bridge/tsa.js';
import { trDateTime } from '../shell/trTime.js';

export const RUN_FAILED = 'Sistem kontrolü tamamlanamadı. Yeniden deneyin.';

export const STATUS = Object.freeze({
  pending: { word: 'Bekliyor', mark: '·' },
  running: { word: 'Kontrol ediliyor', mark: '◌' },
  pass: { word: 'Olumlu', mark: '✓' },
  info: { word: 'Bilgi', mark: 'i' },
  warn: { word: 'Uyarı', mark: '!' },
  fail: { word: 'Hata', mark: '✕' },
  skipped: { word: 'Atlandı', mark: '○' },
});

export const initialRun = () => ({ generation: 0, running: false, rows: [] });

export function withSetup(state, steps) {
  const rows = (Array.isArray(steps) ? steps : []).map((s) => {
    const old = state.rows.find((r) => r.id === s.id);
    return old ? { ...old, label: s.label } : { id: s.id, label: s.label, phase: 'pending', view: null };
  });
  return { ...state, rows };
}

export function withStarted(state, { generation, ids }) {
  if (!(generation > state.generation)) return state;
  const set = new Set(Array.isArray(ids) ? ids : []);
  return { generation, running: true, rows: state.rows.map((r) => (set.has(r.id) ? { ...r, phase: 'running' } : r)) };
}

// Answers the new state and the row that changed (for the live announcement), or the same state.
export function withResult(state, { generation, view }) {
  if (!(generation >= state.generation) || !view) return { state, row: null };
  let row = null;
  const rows = state.rows.map((r) => {
    if (r.id !== view.id) return r;
    row = { ...r, phase: 'done', view };
    return row;
  });
  return { state: { generation, running: true, rows }, row };
}

export function withDone(state, { generation, rows: list }) {
  if (generation < state.generation) return state;
  const views = new Map((Array.isArray(list) ? list : []).map((v) => [v.id, v]));
  const rows = state.rows.map((r) => {
    const view = views.get(r.id) ?? r.view;
    return { ...r, view, phase: view ? 'done' : 'pending' };
  });
  return { generation, running: false, rows };
}

export const withAdopted = (state, generation) => (!state.running && generation === state.generation ? { ...state, running: true } : state);

export const settled = (state) => ({
  ...state,
  running: false,
  rows: state.rows.map((r) => (r.phase === 'running' ? { ...r, phase: r.view ? 'done' : 'pending' } : r)),
});

export function displayedStatus(row) {
  if (row.phase === 'running') return 'running';
  if (!row.view) return 'pending';
  if (row.view.status === 'pass' && row.view.tone === 'info') return 'info';
  return STATUS[row.view.status] ? row.view.status : 'pending';
}

export function summary(state) {
  const shown = state.rows.map(displayedStatus);
  if (state.running || shown.length === 0 || shown.some((s) => s === 'pending' || s === 'running')) return 'Kontroller sürüyor.';
  const n = (s) => shown.filter((x) => x === s).length;
  const parts = [`${n('pass')} kontrol olumlu`];
  if (n('info')) parts.push(`${n('info')} bilgi`);
  parts.push(`${n('warn')} uyarı`, `${n('fail')} hata`);
  if (n('skipped')) parts.push(`${n('skipped')} atlandı`);
  return parts.join(', ') + '.';
}

export function previousRunText(when) {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})/.exec(String(when ?? ''));
  const shown = m ? `${m[3]}.${m[2]}.${m[1]} ${m[4]}:${m[5]}` : String(when);
  return `Bu satır yeniden kontrol edilmedi; sonuç önceki kontrolden (${shown}).`;
}

// The timestamp service to probe, from the stored selection.
export function tsaTarget(selection = readTsaSelection()) {
  return selection?.kind === 'direct' && selection.url ? { kind: 'direct', url: selection.url } : { kind: 'dravikProxy' };
}

export const hasPanel = (row) => !!(row.view && (row.view.remedy || row.view.raw)) || row.id === 'driver_installed' || row.id === 'driver_loads';

// The line under the rows after a run came back: which run and when, so that a re-run with unchanged results
// still visibly ran. `run`: { at (ms), label (the re-checked row's, or null), count (runs so far), full }.
export function finishedText(run) {
  const when = trDateTime(run.at);
  if (run.label) return `"${run.label}" yeniden kontrol edildi (${when}).`;
  if (run.full && run.count <= 1) return `Kontroller tamamlandı (${when}).`;
  if (run.full) return `Tüm kontroller yeniden yapıldı (${when}).`;
  return `Kontrol yeniden yapıldı (${when}).`;
}
