// The success texts of a signature: lead, output path, signer, and the warnings that came with it.
import { useEffect, useRef } from 'react';
import { successLead } from './signing.js';

export function SuccessLines({ notice }) {
  const box = useRef(null);
  const shown = notice && notice.kind === 'success' ? notice : null;
  // A new outcome is brought into the side panel's view: below the card list it would stay out of sight on a
  // small window, and with it a warning that the file was saved at a lower level than asked.
  useEffect(() => {
    if (shown) box.current?.scrollIntoView({ block: 'start' });
  }, [shown]);
  if (!shown) return null;
  return (
    <div className="success-lines" data-notice="success" ref={box}>
      <p className="token-panel__notice token-panel__notice--ok">
        {successLead(notice.achievedLevel)}
        <code>{notice.outputPath}</code>
      </p>
      {notice.signerName ? <p className="token-panel__notice token-panel__notice--ok">{'İmzalayan: ' + notice.signerName}</p> : null}
      {notice.timestampDegraded ? <p className="token-panel__notice token-panel__notice--warn">{notice.timestampDegraded}</p> : null}
      {notice.gateWarning ? <p className="token-panel__notice token-panel__notice--warn">{notice.gateWarning}</p> : null}
    </div>
  );
}

// The live region's text of a new success: lead with the file name, warnings, signer.
export function successAnnouncement(n) {
  const name = String(n.outputPath ?? '').split(/[\\/]/).pop();
  return [successLead(n.achievedLevel).trim() + ' ' + name, n.timestampDegraded, n.gateWarning, n.signerName ? 'İmzalayan: ' + n.signerName : null]
    .filter(Boolean)
    .join(' ');
}
