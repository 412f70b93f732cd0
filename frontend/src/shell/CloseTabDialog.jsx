// The question before a tab with drawn, unsigned signature fields is closed.
import { useStore } from '../stores/store.js';
import { ModalFrame } from './ModalFrame.jsx';
import { answerClose, closeQuestion, pendingClose } from './closeGuard.js';

export function CloseTabDialog() {
  const p = useStore(pendingClose);
  if (!p) return null;
  return (
    <ModalFrame
      title="İmzalanmamış alan"
      onClose={() => answerClose(false)}
      actions={
        <>
          <button type="button" className="dialog__btn dialog__btn--ghost" onClick={() => answerClose(false)}>
            Vazgeç
          </button>
          <button type="button" className="dialog__btn" onClick={() => answerClose(true)}>
            {p.all ? 'Tümünü kapat' : 'Kapat'}
          </button>
        </>
      }
    >
      <p>{closeQuestion(p)}</p>
    </ModalFrame>
  );
}
