// Export and import of template bundles: the core writes a bundle through its save dialog; the page reads a
// chosen bundle file itself and hands its text to the core, which checks it and settles collisions.
import { useEffect, useRef, useState } from 'react';
import { invokeCommand } from '../bridge/ipc.js';
import { ModalFrame } from '../shell/ModalFrame.jsx';
import { BUNDLE_MAX_BYTES, BUNDLE_TOO_LARGE, CHECKSUM_QUESTION, CHECKSUM_WARNING, blockingText, friendlyError, importedText } from './logic.js';

const SKIPPED = 'İçe aktarma atlandı';

// The import steps after the file was read; `ask` shows the collision question and answers the resolution
// ("copy-safe", "overwrite" or "skip"); `consent` asks whether a bundle changed since its export may be
// imported all the same and answers true or false. Answers the status text to show and the warning, if any.
export async function importBundle(text, ask, { consent = async () => false, setWarning = () => {}, invoke = invokeCommand } = {}) {
  try {
    const inspection = await invoke('template_import_inspect', { bundleJson: text });
    if (inspection?.blocking) return blockingText(inspection.messages);
    const mismatch = inspection?.checksum_mismatch === true;
    // A changed bundle goes to the core only with the user's consent: the checksum is the one sign that
    // someone edited the places, roles or images after export.
    if (mismatch) {
      if (!(await consent())) return SKIPPED;
      setWarning(CHECKSUM_WARNING);
    }
    const resolution = inspection?.template_collision === 'different' ? await ask() : 'copy-safe';
    if (resolution === 'skip') return SKIPPED;
    const result = await invoke('template_import_bundle', { bundleJson: text, resolution, allowChecksumMismatch: mismatch });
    return { text: importedText(result), imported: true };
  } catch (e) {
    return 'İçe aktarma başarısız: ' + friendlyError(e);
  }
}

// `onStart` runs as an export or import starts (the editor clears its own status, so the bar tells only what
// happened last); a new `editorStatus` clears the exchange's status for the same reason.
export function ExportImport({ templateId, templateName, onImported, onStart = () => {}, editorStatus = null }) {
  const [status, setStatus] = useState('');
  const [warning, setWarning] = useState('');
  const [question, setQuestion] = useState(null);
  const picker = useRef(null);
  const importButton = useRef(null);
  useEffect(() => {
    if (editorStatus) setStatus('');
  }, [editorStatus]);

  const doExport = async () => {
    onStart();
    try {
      const r = await invokeCommand('template_export_to_path', { templateId });
      if (r != null) setStatus('Şablon dışa aktarıldı');
    } catch (e) {
      setStatus('Dışa aktarma başarısız: ' + friendlyError(e));
    }
  };

  const startImport = () => {
    setWarning('');
    setStatus('');
    onStart();
    picker.current?.click();
  };

  const onFile = async (e) => {
    const input = e.currentTarget;
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    if (file.size > BUNDLE_MAX_BYTES) {
      setStatus(BUNDLE_TOO_LARGE);
      return;
    }
    let text;
    try {
      text = await file.text();
    } catch {
      return;
    }
    const ask = () => new Promise((resolve) => setQuestion({ kind: 'collision', resolve }));
    const consent = () => new Promise((resolve) => setQuestion({ kind: 'checksum', resolve }));
    const out = await importBundle(text, ask, { consent, setWarning });
    // The warning belongs to the import under way: once it ended, the status alone says what happened.
    setWarning('');
    if (typeof out === 'string') setStatus(out);
    else {
      setStatus(out.text);
      await onImported?.();
    }
  };

  const answer = (resolution) => {
    const q = question;
    setQuestion(null);
    q?.resolve(resolution);
    importButton.current?.focus();
  };

  return (
    <div className="export-import">
      <button type="button" className="btn" disabled={!templateId} onClick={doExport} title={templateName}>
        Dışa Aktar
      </button>
      <button type="button" className="btn" ref={importButton} onClick={startImport}>
        İçe Aktar
      </button>
      <input ref={picker} type="file" accept=".json,application/json" className="sr-only" tabIndex={-1} aria-hidden="true" onChange={onFile} />
      {/* The warning takes the status's own place while the import it speaks of is under way, so the bar
          keeps its height and never shows an earlier outcome beside it. */}
      {warning ? (
        <p className="export-import__status export-import__warning" role="alert">
          {warning}
        </p>
      ) : (
        <p className="export-import__status" role="status">
          {status}
        </p>
      )}
      {question?.kind === 'checksum' ? (
        <ModalFrame
          title="Değiştirilmiş paket"
          className="export-import__dialog"
          onClose={() => answer(false)}
          actions={
            <>
              <button type="button" className="btn" onClick={() => answer(false)}>
                Vazgeç
              </button>
              <button type="button" className="btn btn--primary" onClick={() => answer(true)}>
                Yine de İçe Aktar
              </button>
            </>
          }
        >
          <p>{CHECKSUM_QUESTION}</p>
        </ModalFrame>
      ) : null}
      {question?.kind === 'collision' ? (
        <ModalFrame
          title="İçe aktarma çakışması"
          className="export-import__dialog"
          onClose={() => answer('skip')}
          actions={
            <>
              <button type="button" className="btn btn--primary" onClick={() => answer('copy-safe')}>
                Kopya Olarak Al
              </button>
              <button type="button" className="btn" onClick={() => answer('overwrite')}>
                Üzerine Yaz
              </button>
              <button type="button" className="btn" onClick={() => answer('skip')}>
                Atla
              </button>
            </>
          }
        >
          <p>Aynı kimlikte, içeriği farklı bir şablon zaten kayıtlı. Nasıl devam edilsin?</p>
        </ModalFrame>
      ) : null}
    </div>
  );
}
