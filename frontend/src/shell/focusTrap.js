// Focus trap of the modal dialog frame: Escape closes, Tab cycles inside, focus returns on close.
// The first focus goes to a control marked data-autofocus, else to the first focusable one.
import { useEffect, useRef } from 'react';

const FOCUSABLE =
  'a[href], button:not([disabled]), textarea:not([disabled]), input:not([disabled]), select:not([disabled]), [tabindex]:not([tabindex="-1"])';

export const focusableIn = (root) => Array.from(root.querySelectorAll(FOCUSABLE)).filter((el) => el !== root);

export function useModalFocusTrap(dialogRef, onClose) {
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    const dialog = dialogRef.current;
    if (!dialog) return undefined;
    const previous = document.activeElement;
    const first = dialog.querySelector('[data-autofocus]:not([disabled])') ?? focusableIn(dialog)[0];
    (first ?? dialog).focus();
    const onKey = (event) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        closeRef.current?.();
        return;
      }
      if (event.key !== 'Tab') return;
      const items = focusableIn(dialog);
      event.preventDefault();
      if (items.length === 0) return;
      const active = document.activeElement;
      const inside = dialog.contains(active);
      const at = items.indexOf(active);
      if (event.shiftKey) {
        if (!inside || at <= 0) items[items.length - 1].focus();
        else items[at - 1].focus();
      } else if (!inside || at < 0 || at === items.length - 1) items[0].focus();
      else items[at + 1].focus();
    };
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      if (previous && typeof previous.focus === 'function' && document.contains(previous)) previous.focus();
    };
  }, [dialogRef]);
}
