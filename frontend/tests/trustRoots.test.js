import { expect, test, vi } from 'vitest';
import { createStore } from '../src/stores/store.js';
import { ADD_HINT, canAdd, createTrustActions, fingerprintText, initialTrustState, previewNotice, shortFingerprint } from '../src/settings/trustRoots.js';

const sha = 'ab01cd23ef45678900112233445566778899aabbccddeeff0011223344556677';

test('fingerprint texts', () => {
  expect(fingerprintText(sha)).toBe('AB:01:CD:23:EF:45:67:89:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77');
  expect(shortFingerprint(sha)).toBe('ab01cd23ef456789…');
});

test.each([
  [{ refusal: 'CA değil.', already_trusted: true }, 'CA değil.', false],
  [{ already_trusted: true }, 'Bu sertifika zaten güvenilenler arasında.', false],
  [{}, ADD_HINT, true],
])('preview notice and add button %#', (p, notice, enabled) => {
  expect(previewNotice(p)).toBe(notice);
  expect(canAdd(p, false)).toBe(enabled);
  expect(canAdd(p, true)).toBe(false);
});

function rig(answers) {
  const store = createStore({ ...initialTrustState(), url: '  https://x.example/ca.crt ', preview: { der_b64: 'QUJD', subject_cn: 'Kurum Kök' } });
  const invoke = vi.fn(async (name, args) => {
    const a = answers[name];
    if (a instanceof Error) throw a.message;
    return typeof a === 'function' ? a(args) : a;
  });
  const changed = vi.fn();
  return { store, invoke, changed, actions: createTrustActions(store, invoke, changed), s: () => store.get() };
}

test.each([
  ['add declined', 'add', [], { trust_root_add: null }, { ok: 'Kök eklenmedi (onay verilmedi).', error: null, previewKept: true, reloaded: false }],
  ['add confirmed', 'add', [], { trust_root_add: { subject_cn: 'Kurum Kök' }, trust_roots_list: { extra: [] } },
    { ok: '"Kurum Kök" güvenilen köklere eklendi.', error: null, previewKept: false, reloaded: true }],
  ['add refused by the core', 'add', [], { trust_root_add: new Error('En çok 64 ek kök sertifika dosyası tutulabilir. Önce kullanılmayan bir kökü kaldırın.') },
    { ok: null, error: 'En çok 64 ek kök sertifika dosyası tutulabilir. Önce kullanılmayan bir kökü kaldırın.', previewKept: true, reloaded: false }],
  ['add fails blank', 'add', [], { trust_root_add: new Error('  ') }, { ok: null, error: 'Sertifika eklenemedi.', previewKept: true, reloaded: false }],
  ['approve', 'approve', ['a.pem'], { trust_root_approve: { subject_cn: 'Dış Kök' }, trust_roots_list: {} }, { ok: '"Dış Kök" güvenilen köklere eklendi.', error: null, previewKept: true, reloaded: true }],
  ['approve fails', 'approve', ['a.pem'], { trust_root_approve: new Error('') }, { ok: null, error: 'Sertifika onaylanamadı.', previewKept: true, reloaded: false }],
  ['remove', 'remove', ['a.pem'], { trust_root_remove: null, trust_roots_list: {} }, { ok: 'Sertifika güvenilen köklerden kaldırıldı.', error: null, previewKept: true, reloaded: true }],
  ['remove fails', 'remove', ['a.pem'], { trust_root_remove: new Error('Sertifika bulunamadı (kaldırılmış olabilir).') },
    { ok: null, error: 'Sertifika bulunamadı (kaldırılmış olabilir).', previewKept: true, reloaded: false }],
])('%s', async (_n, action, args, answers, expected) => {
  const r = rig(answers);
  r.store.set((s) => ({ ...s, ok: 'eski', error: 'eski' }));
  await r.actions[action](...args);
  expect(r.s()).toMatchObject({ ok: expected.ok, error: expected.error, busy: false });
  expect(r.s().preview != null).toBe(expected.previewKept);
  expect(r.invoke.mock.calls.some((c) => c[0] === 'trust_roots_list')).toBe(expected.reloaded);
  // Every change of the roots is told on, so the certificates' legal-note verdicts are read again.
  expect(r.changed).toHaveBeenCalledTimes(expected.reloaded ? 1 : 0);
  if (action === 'add') expect(r.invoke.mock.calls[0]).toEqual(['trust_root_add', { derB64: 'QUJD' }]);
  else expect(r.invoke.mock.calls[0][1]).toEqual({ fileName: 'a.pem' });
});

test.each([
  ['an added root', { extra: [{ file_name: 'a.pem', subject_cn: 'Kurum Kök' }] }, '"Kurum Kök" sertifikası güvenilen köklerden kaldırıldı.'],
  ['a waiting root', { extra: [{ file_name: 'b.pem', subject_cn: 'Başka' }], unapproved: [{ file_name: 'a.pem', subject_cn: 'Dış Kök' }] }, '"Dış Kök" sertifikası güvenilen köklerden kaldırıldı.'],
  ['an ignored root', { ignored: [{ file_name: 'a.pem', subject_cn: 'Süresi Dolmuş' }] }, '"Süresi Dolmuş" sertifikası güvenilen köklerden kaldırıldı.'],
  ['a file the list does not hold', { extra: [{ file_name: 'b.pem', subject_cn: 'Başka' }] }, 'Sertifika güvenilen köklerden kaldırıldı.'],
])('the line after removing %s names it', async (_n, list, line) => {
  const r = rig({ trust_root_remove: null, trust_roots_list: { extra: [] } });
  r.store.set((s) => ({ ...s, list }));
  await r.actions.remove('a.pem');
  expect(r.s().ok).toBe(line);
});

test('url preview sends the trimmed address and shows the core refusal; a cancelled file dialog keeps the preview', async () => {
  const r = rig({ trust_root_preview_url: new Error('Yalnızca genel https:// adresleri desteklenir.'), trust_root_preview_file: null });
  await r.actions.previewUrl();
  expect(r.invoke.mock.calls[0]).toEqual(['trust_root_preview_url', { url: 'https://x.example/ca.crt' }]);
  expect(r.s().error).toBe('Yalnızca genel https:// adresleri desteklenir.');
  await r.actions.previewFile();
  expect(r.s()).toMatchObject({ error: null, preview: { subject_cn: 'Kurum Kök' } });
});

test('a list failure shows its fixed text', async () => {
  const r = rig({ trust_roots_list: new Error('x') });
  await r.actions.load();
  expect(r.s().error).toBe('Sertifika listesi okunamadı.');
});
