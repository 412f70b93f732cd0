import { afterEach, expect, test } from 'vitest';
import { watchTooltips } from '../src/shell/pointerRefresh.js';

// Changes under a resting pointer that can leave a stale tooltip ask the window once per frame; other changes
// of the page ask nothing.
let stop = () => {};
afterEach(() => {
  stop();
  document.body.innerHTML = '';
});

const element = (tag, name, value) => {
  const el = document.createElement(tag);
  el.setAttribute(name, value);
  return el;
};
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));

test.each([
  ['a title cleared', (host) => host.querySelector('#ileri').setAttribute('title', ''), 1],
  ['a title changed', (host) => host.querySelector('#ileri').setAttribute('title', 'Şablon ve rol seçin.'), 1],
  ['a title removed', (host) => host.querySelector('#ileri').removeAttribute('title'), 1],
  ['a titled button taken away', (host) => host.querySelector('#ileri').remove(), 1],
  ['a dialog closed', (host) => host.querySelector('[role=dialog]').remove(), 1],
  ['a dialog opened', (host) => host.append(element('div', 'role', 'dialog')), 1],
  ['text changed', (host) => (host.querySelector('#metin').textContent = 'başka'), 0],
  ['an untitled element added', (host) => host.append(element('span', 'class', 'yeni')), 0],
  ['several title changes in one frame', (host) => ['a', 'b', 'c'].forEach((t) => host.querySelector('#ileri').setAttribute('title', t)), 1],
])('%s', async (_, change, asked) => {
  document.body.innerHTML = '<main><button id="ileri" title="En az bir belge seçin.">İleri</button><p id="metin">metin</p><div role="dialog"><button title="Kapat">×</button></div></main>';
  const posted = [];
  stop = watchTooltips(document.body, { postMessage: (m) => posted.push(m) });
  change(document.querySelector('main'));
  await frames();
  expect(posted).toHaveLength(asked);
});

test('without the window handler nothing is watched', () => {
  expect(typeof watchTooltips(document.body, undefined)).toBe('function');
});
