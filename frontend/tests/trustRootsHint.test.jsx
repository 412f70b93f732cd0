import { afterEach, expect, test } from 'vitest';
import { renderRoot } from './renderRoot.js';
import { TrustRootsSettings } from '../src/settings/TrustRootsSettings.jsx';

afterEach(() => {
  delete window.__DRAVIK_IPC__;
});

const rootInfo = (cn) => ({ subject_cn: cn, issuer_cn: cn, not_after: '2035-01-01', sha256: cn.padEnd(64, '0'), file_name: null });

async function hintFor(embedded) {
  window.__DRAVIK_IPC__ = {
    invoke: (name) =>
      name === 'trust_roots_list'
        ? Promise.resolve({ embedded, extra: [], unapproved: [], ignored: [], approval_list_warning: null, extra_dir: '/ev/.dravik-qes/trusted-roots' })
        : Promise.reject('yok'),
  };
  const host = await renderRoot(<TrustRootsSettings />);
  return host.querySelector('.settings__hint').textContent.replace(/\s+/g, ' ').trim();
}

// The hint states only what the running program's own list holds: no set of providers it does not carry.
test.each([
  [[rootInfo('Kök A'), rootInfo('Kök B')], 'Belge doğrulama, imza zincirini buradaki köklere göre değerlendirir. Uygulama 2 gömülü kök ile gelir (adları "Gömülü kökleri göster" listesinde) ve her güncellemeyle yenilenir. Kuruluşunuza özel bir kök ekleyebilirsiniz.'],
  [[], 'Belge doğrulama, imza zincirini buradaki köklere göre değerlendirir. Bu sürümde gömülü kök yok; yalnız sizin eklediğiniz kökler kullanılır. Kuruluşunuza özel bir kök ekleyebilirsiniz.'],
])('embedded roots %#', async (embedded, hint) => {
  const text = await hintFor(embedded);
  expect(text).toBe(hint);
  expect(text).not.toMatch(/TR ESHS|AATL/);
});
