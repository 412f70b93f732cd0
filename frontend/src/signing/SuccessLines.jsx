// The success texts of a signature: lead, output path, signer, and the warnings that came with it.
import { useEffect, useRef, useState } from 'react';
import { copyText } from '../bridge/clipboard.js';
import { useStore } from '../stores/store.js';
import { signing, successLead } from './signing.js';
import { closeOutcomeWarning, pinnedAtTop, seenWarnings } from './outcomeWarning.js';

// In the signing panel; while the output is saved at a lower level than asked and the user has not closed the
// notice, at the top of the side panel instead (`atTop`), where the output's own signature card, drawn once
// the output is read, cannot push it out of sight.
export function SuccessLines({ notice, atTop = false }) {
  const box = useRef(null);
  const [copied, setCopied] = useState(null);
  useStore(seenWarnings);
  const shown = notice && notice.kind === 'success' && pinnedAtTop(notice) === atTop ? notice : null;
  // A new outcome is brought into the side panel's view: below the card list it would stay out of sight on a
  // small window, and with it a warning that the file was saved at a lower level than asked.
  useEffect(() => {
    if (!shown) return;
    // At the top of the side panel, the panel goes back to its top (the notice's close button included).
    const panel = atTop ? box.current?.closest('.sidepanel') : null;
    if (panel) panel.scrollTop = 0;
    else box.current?.scrollIntoView({ block: 'start' });
  }, [shown, atTop]);
  useEffect(() => setCopied(null), [shown]);
  if (!shown) return null;
  const copy = async () => {
    const ok = await copyText(notice.outputPath);
    setCopied(ok ? 'İmzalı çıktı yolu panoya kopyalandı ✓' : `Panoya kopyalanamadı, yolu elle seçin: ${notice.outputPath}`);
  };
  return (
    <div className={`success-lines${atTop ? ' success-lines--pinned' : ''}`} data-notice="success" ref={box}>
      <p className="token-panel__notice token-panel__notice--ok">
        {successLead(notice.achievedLevel)}
        <code title={notice.outputPath}>{notice.outputPath}</code>
      </p>
      <p className="success-lines__copy">
        <button type="button" className="btn btn--small" onClick={copy}>
          Yolu kopyala
        </button>
        <span role="status" aria-live="polite">
          {copied ?? ''}
        </span>
      </p>
      {notice.signerName ? <p className="token-panel__notice token-panel__notice--ok">{'İmzalayan: ' + notice.signerName}</p> : null}
      {notice.timestampDegraded ? <p className="token-panel__notice token-panel__notice--warn">{notice.timestampDegraded}</p> : null}
      {notice.gateWarning ? <p className="token-panel__notice token-panel__notice--warn">{notice.gateWarning}</p> : null}
      {atTop ? (
        <button type="button" className="btn" onClick={() => closeOutcomeWarning(notice)}>
          Kapat
        </button>
      ) : null}
    </div>
  );
}

// The top of the side panel on the signing screen: the notice kept in front until closed.
export function PinnedSuccess() {
  const notice = useStore(signing, (s) => s.notice);
  useStore(seenWarnings);
  if (!pinnedAtTop(notice)) return null;
  return (
    <section className="sidepanel__section sidepanel__pinned" aria-label="İmza sonucu">
      <SuccessLines notice={notice} atTop />
    </section>
  );
}

// The live region's text of a new success: lead with the file name, warnings, signer.
export function successAnnouncement(n) {
  const name = String(n.outputPath ?? '').split(/[\\/]/).pop();
  return [successLead(n.achievedLevel).trim() + ' ' + name, n.timestampDegraded, n.gateWarning, n.signerName ? 'İmzalayan: ' + n.signerName : null]
    .filter(Boolean)
    .join(' ');
}
