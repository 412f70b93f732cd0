import { expect, test } from 'vitest';
import {
  displayedStatus, initialRun, previousRunText, settled, summary, tsaTarget, withAdopted, withDone, withResult, withSetup, withStarted,
} from '../src/system-check/runState.js';

const steps = ['a', 'b', 'c'].map((id) => ({ id, label: id.toUpperCase() }));
const view = (id, status, over = {}) => ({ id, label: id, status, ...over });
const base = () => withSetup(initialRun(), steps);

test('a result of an older run after the done of a newer one changes nothing', () => {
  let s = withStarted(base(), { generation: 4, ids: ['a', 'b', 'c'] });
  s = withDone(s, { generation: 4, rows: [view('a', 'pass'), view('b', 'pass'), view('c', 'warn')] });
  const { state, row } = withResult(s, { generation: 3, view: view('a', 'fail') });
  expect(state).toBe(s);
  expect(row).toBeNull();
  expect(withDone(s, { generation: 3, rows: [view('a', 'fail')] })).toBe(s);
});

test('started: a newer generation marks its rows running; the same generation is ignored', () => {
  const s = withStarted(base(), { generation: 2, ids: ['b'] });
  expect(s.rows.map((r) => r.phase)).toEqual(['pending', 'running', 'pending']);
  expect(withStarted(s, { generation: 2, ids: ['a'] })).toBe(s);
  const { state, row } = withResult(s, { generation: 2, view: view('b', 'fail') });
  expect(row).toMatchObject({ id: 'b', phase: 'done' });
  expect(state.running).toBe(true);
});

test('done keeps an earlier view for a row the list leaves out; setup keeps existing rows', () => {
  let s = withDone(base(), { generation: 1, rows: [view('a', 'pass')] });
  s = withDone(s, { generation: 2, rows: [view('b', 'warn')] });
  expect(s.rows.map((r) => [r.phase, r.view?.status ?? null])).toEqual([['done', 'pass'], ['done', 'warn'], ['pending', null]]);
  const again = withSetup(s, [{ id: 'a', label: 'A2' }, { id: 'd', label: 'D' }]);
  expect(again.rows.map((r) => [r.id, r.label, r.phase])).toEqual([['a', 'A2', 'done'], ['d', 'D', 'pending']]);
});

test('adopt a refused run of the same generation; settle running rows', () => {
  const s = withDone(base(), { generation: 5, rows: [view('a', 'pass')] });
  expect(withAdopted(s, 5).running).toBe(true);
  expect(withAdopted(s, 4)).toBe(s);
  const r = withStarted(s, { generation: 6, ids: ['a', 'b'] });
  expect(settled(r).rows.map((x) => x.phase)).toEqual(['done', 'pending', 'pending']);
});

test.each([
  [{ phase: 'running', view: view('a', 'pass') }, 'running'],
  [{ phase: 'done', view: view('a', 'pass', { tone: 'info' }) }, 'info'],
  [{ phase: 'done', view: view('a', 'skipped') }, 'skipped'],
  [{ phase: 'pending', view: null }, 'pending'],
])('displayed status %#', (row, s) => expect(displayedStatus(row)).toBe(s));

test('summary', () => {
  const ids = ['1', '2', '3', '4', '5', '6', '7', '8'];
  let s = withSetup(initialRun(), ids.map((id) => ({ id, label: id })));
  expect(summary(s)).toBe('Kontroller sürüyor.');
  const statuses = ['pass', 'pass', 'pass', 'pass', 'pass', ['pass', 'info'], ['pass', 'info'], 'warn'];
  s = withDone(s, { generation: 1, rows: ids.map((id, i) => (Array.isArray(statuses[i]) ? view(id, 'pass', { tone: 'info' }) : view(id, statuses[i]))) });
  expect(summary(s)).toBe('5 kontrol olumlu, 2 bilgi, 1 uyarı, 0 hata.');
  s = withDone(s, { generation: 2, rows: [view('1', 'skipped'), view('2', 'fail')] });
  expect(summary(s)).toBe('3 kontrol olumlu, 2 bilgi, 1 uyarı, 1 hata, 1 atlandı.');
  expect(summary(initialRun())).toBe('Kontroller sürüyor.');
});

test('previous-run hint and the timestamp target', () => {
  expect(previousRunText('2026-11-03T09:05:00+03:00')).toBe('Bu satır yeniden kontrol edilmedi; sonuç önceki kontrolden (03.11.2026 09:05).');
  expect(previousRunText('dün')).toBe('Bu satır yeniden kontrol edilmedi; sonuç önceki kontrolden (dün).');
  expect(tsaTarget({ id: 'dravik', kind: 'dravik', url: null })).toEqual({ kind: 'dravikProxy' });
  expect(tsaTarget({ id: 'x', kind: 'direct', url: 'https://tsa.example/', useStoredCredential: true })).toEqual({ kind: 'direct', url: 'https://tsa.example/' });
});
