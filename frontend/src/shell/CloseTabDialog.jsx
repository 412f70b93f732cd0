// The question before drawn, unsigned signature fields are discarded (a tab closed, the program ended) and before
// the program ends while a bulk run works.
import { useStore } from '../stores/store.js';
import { ModalFrame } from './ModalFrame.jsx';
import { answerClose, closeQuestionLines, pendingClose } from './closeGuard.js';

const confirmLabel = (p) => (p.quit ? 'Çık' : p.all ? 'Tümünü kapat' : 'Kapat');

export function CloseTabDialog() {
  const p = useStore(pendingClose);
  if (!p) return null;
  const title = p.quit ? 'Çıkış' : 'İmzalanmamış alan';
  return (
    <ModalFrame
      title={title}
      closable={!p.stopping}
      onClose={() => answerClose(false)}
      actions={
        p.stopping ? null : (
          <>
            <button type="button" className="dialog__btn dialog__btn--ghost" onClick={() => answerClose(false)}>
              Vazgeç
            </button>
            <button type="button" className="dialog__btn" onClick={() => answerClose(true)}>
              {confirmLabel(p)}
            </button>
          </>
        )
      }
    >
      {closeQuestionLines(p).map((line) => (
        <p key={line} role={p.stopping ? 'status' : undefined}>
          {line}
        </p>
      ))}
    </ModalFrame>
  );
}
