import { afterEach, expect, test } from 'vitest';
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { SettingsFrame, settingsPageOf } from '../src/settings/SettingsFrame.jsx';
import { initialNavigation, navigation, openSettingsFromBulk } from '../src/shell/navigation.js';
import { tabKey } from '../src/shell/views.js';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;
let root;
let host;
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  navigation.set(initialNavigation());
});

function render(el) {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root.render(el));
}

test.each([
  ['tsa', 'tsa'],
  ['dogrulama', 'dogrulama'],
  ['bilinmeyen', 'genel'],
  ['toString', 'genel'],
])('page %s shows %s', (page, shown) => expect(settingsPageOf(page)).toBe(shown));

test('opened from the bulk screen: the way back is shown until another page is chosen in the rail', () => {
  openSettingsFromBulk('tsa');
  render(<SettingsFrame page={navigation.get().view.page} />);
  const back = () => [...host.querySelectorAll('button')].find((b) => b.textContent === '← Toplu imzaya dön');
  expect(back()).toBeTruthy();
  expect(host.querySelector('[aria-current=page]').textContent).toBe('TSA');
  const genel = [...host.querySelectorAll('nav button')].find((b) => b.textContent === 'Genel');
  act(() => genel.click());
  expect(tabKey(navigation.get().view)).toBe('settings:genel');
  expect(navigation.get().returnToBulk).toBe(false);
  expect(back()).toBeUndefined();
  act(() => root.render(<SettingsFrame page="genel" />));
  expect(host.querySelector('[role=region][aria-label=Genel] h2').textContent).toBe('Genel');
});

test('the way back opens the bulk screen', () => {
  openSettingsFromBulk('token');
  render(<SettingsFrame page="token" />);
  const back = [...host.querySelectorAll('button')].find((b) => b.textContent === '← Toplu imzaya dön');
  act(() => back.click());
  expect(navigation.get().view.kind).toBe('bulk');
});

test('a rail press moves the focus to the same rail item of the page shown, and only then', () => {
  openSettingsFromBulk('tsa');
  render(
    <>
      <SettingsFrame page="tsa" />
      <SettingsFrame page="genel" />
    </>,
  );
  const [tsaRail, genelRail] = [...host.querySelectorAll('nav')];
  const item = (nav, text) => [...nav.querySelectorAll('button')].find((b) => b.textContent === text);
  const pressed = item(tsaRail, 'Genel');
  pressed.focus();
  act(() => pressed.click());
  expect(document.activeElement).toBe(item(genelRail, 'Genel'));
  expect(document.activeElement.getAttribute('aria-current')).toBe('page');
  // Pressing the page already shown leaves the focus where it is.
  const same = item(genelRail, 'Genel');
  act(() => same.click());
  expect(document.activeElement).toBe(same);
  // Back to TSA: its frame takes the focus on its own TSA item.
  act(() => item(genelRail, 'TSA').click());
  expect(document.activeElement).toBe(item(tsaRail, 'TSA'));
});
