// The one modal dialog frame of the main page.
import { useId, useRef } from 'react';
import { useModalFocusTrap } from './focusTrap.js';

export function ModalFrame({ title, onClose, closable = true, backdropCloses = true, className = '', children, actions }) {
  const ref = useRef(null);
  const titleId = useId();
  const close = closable ? onClose : undefined;
  useModalFocusTrap(ref, close);
  return (
    <div
      className="dialog__backdrop"
      role="presentation"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && close && backdropCloses) close();
      }}
    >
      <div ref={ref} className={`dialog ${className}`.trim()} role="dialog" aria-modal="true" aria-labelledby={titleId} tabIndex={-1}>
        <h2 id={titleId} className="dialog__title">
          {title}
        </h2>
        <div className="dialog__body">{children}</div>
        {actions ? <div className="dialog__actions">{actions}</div> : null}
      </div>
    </div>
  );
}
