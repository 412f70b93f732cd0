import { expect, test } from 'vitest';
import { act } from 'react';
import { renderRoot } from './renderRoot.js';
import { PersonsView } from '../src/templates/PersonsView.jsx';
import { ROLE_BAD_CHAR, ROLE_ID_WARNING, ROLE_TITLE_WARNING } from '../src/templates/logic.js';
import { lineLabel } from '../src/signing/appearance.js';

let host;
async function render() {
  host = await renderRoot(<PersonsView />);
}

function type(input, text) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  act(() => {
    setter.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

// The persons view runs the template editor's check on the role name, with the same texts.
test.each([
  ['10000000146', [ROLE_ID_WARNING], null],
  ['Genel Müdür 12345678901', [ROLE_ID_WARNING], null],
  ['Yeminli Tercüman', [ROLE_TITLE_WARNING], null],
  ['Satış Sorumlusu', [], null],
  ['Onay <b>', [], ROLE_BAD_CHAR],
])('role name %j', async (name, warnings, error) => {
  await render();
  const fresh = [...host.querySelectorAll('button')].find((b) => b.textContent === 'Yeni Kişi');
  act(() => fresh.click());
  const input = [...host.querySelectorAll('label')].find((l) => l.textContent.startsWith('Rol adı')).querySelector('input');
  type(input, name);
  expect([...host.querySelectorAll('.role-assign__warning')].map((p) => p.textContent)).toEqual(warnings);
  expect(host.querySelector('.role-assign__error')?.textContent ?? null).toBe(error);
  expect(input.getAttribute('aria-describedby')).toBe(host.querySelector('.role-assign__help').id);
});

// The stamp-line checkboxes name what each line shows, never the stored key.
test('the stamp lines of a new person are named in Turkish', async () => {
  await render();
  act(() => [...host.querySelectorAll('button')].find((b) => b.textContent === 'Yeni Kişi').click());
  const boxes = [...host.querySelectorAll('.appearance__panel label')].filter((l) => l.querySelector('input[type=checkbox]'));
  expect(boxes.map((l) => l.textContent)).toEqual(['İmzacı Adı', 'ESHS Sağlayıcı', 'Zozo Tarihi', 'Metin: "E-imza ile imzalanmıştır"', ...boxes.slice(4).map((l) => l.textContent)]);
  for (const raw of ['signer_name', 'issuer', 'sign_time', 'statement']) expect(host.querySelector('.appearance__panel').textContent).not.toContain(raw);
});

test.each([
  [{ key: 'signer_name', source: 'from-cert' }, 'İmzacı Adı'],
  [{ key: 'sign_time', source: 'from-cert' }, 'Zozo Tarihi'],
  [{ key: 'statement', source: 'custom', custom_value: 'Onaylıyorum' }, 'Metin: "Onaylıyorum"'],
  [{ key: 'birim', source: 'from-cert' }, 'birim'],
])('line %j is labelled %s', (line, label) => expect(lineLabel(line)).toBe(label));

// A new person lives only in the page until it is saved: the quit question names it; a stored one asks nothing.
test('a new person is the unsaved person while it is edited, under the name typed', async () => {
  const { unsavedPerson } = await import('../src/shell/closeGuard.js');
  await render();
  expect(unsavedPerson.get()).toBeNull();
  act(() => [...host.querySelectorAll('button')].find((b) => b.textContent === 'Yeni Kişi').click());
  expect(unsavedPerson.get()).toBe('Yeni Kişi');
  const input = [...host.querySelectorAll('label')].find((l) => l.textContent.startsWith('Rol adı')).querySelector('input');
  type(input, '  Tanık ');
  expect(unsavedPerson.get()).toBe('Tanık');
  type(input, '   ');
  expect(unsavedPerson.get()).toBe('Yeni Kişi');
});
