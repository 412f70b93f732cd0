import { afterEach, expect, test } from 'vitest';
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { ModalFrame } from '../src/shell/ModalFrame.jsx';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;
let root;
let host;
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
});

function render(el) {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root.render(el));
}
const key = (k, shiftKey = false) => document.dispatchEvent(new KeyboardEvent('keydown', { key: k, shiftKey, bubbles: true, cancelable: true }));

test('a dialog without focusable elements focuses itself and Tab does nothing', () => {
  render(<ModalFrame title="Boş" onClose={() => {}} />);
  const dialog = document.querySelector('[role=dialog]');
  expect(document.activeElement).toBe(dialog);
  act(() => key('Tab'));
  expect(document.activeElement).toBe(dialog);
  expect(dialog.getAttribute('tabindex')).toBe('-1');
});

test('disabled controls and tabindex -1 are not focusable; Escape closes only when allowed', () => {
  let closed = 0;
  render(
    <ModalFrame title="T" onClose={() => closed++} closable={false}>
      <button disabled>a</button>
      <span tabIndex={-1}>b</span>
      <input aria-label="c" />
    </ModalFrame>,
  );
  expect(document.activeElement.tagName).toBe('INPUT');
  act(() => key('Escape'));
  expect(closed).toBe(0);
});
