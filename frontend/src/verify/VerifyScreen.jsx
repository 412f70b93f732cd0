// "Belge Doğrula": pick a signed file or a folder, read the result, consent to online revocation checks.
import { Suspense, lazy, useEffect, useMemo, useRef } from 'react';
import { useStore } from '../stores/store.js';
import { invokeCommand } from '../bridge/ipc.js';
import { ModalFrame } from '../shell/ModalFrame.jsx';
import { VERIFY_DOC_ID, documents } from '../signing/documents.js';
import { Viewer } from '../signing/Viewer.jsx';
import { createVerifyFlow, isPicking } from './flow.js';
import { openVerifyViewer } from './viewer.js';
import { onlineSetting, startupUnopened, startupVerify, verifiedDoc, verifyScreenPicking, verifyScreenShown } from './stores.js';
import { unopenedFilesText } from '../shell/unopenedFile.js';
import { NO_SIGNATURE, reportBadge } from './report.js';
import { ReportCards, UnverifiableBox } from './ReportParts.jsx';
import { FolderResultTable } from './FolderResultTable.jsx';
import { VERIFY_TEXTS as T } from './texts.js';
import { LOADING_TEXTS } from '../signing/documentLoad.js';
import './verify.css';

const EypView = lazy(() => import('./EypView.jsx'));
const UdfView = lazy(() => import('./UdfView.jsx'));

function ConsentDialog({ onAnswer, onDismiss }) {
  return (
    <ModalFrame
      title={T.consentTitle}
      onClose={onDismiss}
      actions={
        <>
          <button type="button" className="btn" onClick={() => onAnswer(false)}>
            Çevrimdışı kalsın
          </button>
          <button type="button" className="btn btn--primary" onClick={() => onAnswer(true)}>
            Sorgula
          </button>
        </>
      }
    >
      <p>{T.consentBody}</p>
      <p>{T.domainSentence}</p>
      <p>{T.consentFolder}</p>
    </ModalFrame>
  );
}

function VerifyViewer() {
  // The viewer draws the signature areas itself, in every mode; the verification view adds no layer of its own.
  const pageLayer = () => null;
  return (
    <div className="verify__doc">
      <Viewer pageLayer={pageLayer} />
    </div>
  );
}

// `opening`: the verified PDF is on its way into the viewer, which until then still holds the one before.
function DocumentResult({ file, opening }) {
  const viewerPath = useStore(documents, (s) => s.byId[VERIFY_DOC_ID]?.pdf?.path ?? null);
  const report = file.report ?? {};
  const sigs = Array.isArray(report.signatures) ? report.signatures : [];
  const name = file.file_name ?? String(file.path ?? '').split(/[\\/]/).pop();
  // A detached signature was checked against the file the user chose as its content: name that file, so that a
  // mismatch reads as "this signature is not of that file".
  const original = file.original_path ? String(file.original_path).split(/[\\/]/).pop() : null;
  const head = (
    <>
      <p className="verify__filename" title={file.path}>
        {name}
      </p>
      {original ? (
        <p className="verify__original" title={file.original_path}>
          İmzanın karşılaştırıldığı dosya: {original}
        </p>
      ) : null}
    </>
  );
  const later = (node) => <Suspense fallback={<p className="verify__status">Yükleniyor…</p>}>{node}</Suspense>;
  if (file.eyp)
    return (
      <div className="verify__result">
        {head}
        {later(<EypView key={file.path} token={file.eyp_token ?? ''} view={file.eyp} />)}
      </div>
    );
  if (file.edefter)
    return (
      <div className="verify__result">
        {head}
        <FolderResultTable name={name} entries={file.edefter} edefter note={report.note} />
      </div>
    );
  if (file.udf)
    return (
      <div className="verify__result">
        {head}
        {later(<UdfView key={file.path} doc={file.udf} report={report} />)}
      </div>
    );
  const holds = !opening && viewerPath != null && viewerPath === file.path;
  const viewer = opening ? (
    <p className="verify__status verify__opening" role="status">
      {LOADING_TEXTS.open}
    </p>
  ) : holds ? (
    <VerifyViewer path={file.path} />
  ) : null;
  if (sigs.length === 0)
    return (
      <div className="verify__result verify__result--doc">
        {head}
        {report.unverifiable ? <UnverifiableBox report={report} /> : <p className="verify__empty">{report.note || NO_SIGNATURE}</p>}
        {viewer}
      </div>
    );
  if (holds || opening)
    return (
      <div className="verify__result verify__result--doc">
        {head}
        <p className="verify__count">
          {sigs.length} imza bulundu. Ayrıntılar sağdaki Zozo Paneli'nde; belgedeki imza damgasına tıklayarak da açabilirsiniz.
        </p>
        {viewer}
      </div>
    );
  const overall = reportBadge(report);
  return (
    <div className="verify__result">
      {head}
      <p className="verify__count">{sigs.length} imza bulundu</p>
      {overall ? <p className="verify__overall">Genel sonuç: {overall.label}</p> : null}
      {report.note ? <p className="verify__overall-note">{report.note}</p> : null}
      <ReportCards report={report} />
    </div>
  );
}

export function VerifyScreen() {
  const flow = useMemo(
    () =>
      createVerifyFlow({
        invoke: invokeCommand,
        setting: onlineSetting,
        doc: verifiedDoc,
        shown: verifyScreenShown,
        picking: verifyScreenPicking,
        openViewer: openVerifyViewer,
      }),
    [],
  );
  const s = useStore(flow.store);
  const setting = useStore(onlineSetting.store);
  // Files the program was started with are verified here one after the other, as if picked in turn. A file
  // that could not be opened keeps its text among the start-up notices when the next file's result takes its place.
  // Closing the screen ends that: a screen that is gone verifies no more of them in the background, and what
  // it was still waiting for lands nowhere, since its results and notices would be shown by none.
  // A pick of the user's own that still runs ends first, since the screen makes no pick while one runs.
  useEffect(() => {
    let running = false;
    let gone = false;
    const idle = () =>
      new Promise((resolve) => {
        if (!isPicking(flow.store.get())) return resolve();
        const stop = flow.store.subscribe((st) => {
          if (isPicking(st)) return;
          stop();
          resolve();
        });
      });
    const drain = async () => {
      if (running) return;
      running = true;
      while (!gone && startupVerify.pending()) {
        await idle();
        const path = gone ? null : startupVerify.take();
        if (path == null) break;
        await flow.pickDocument(path);
        if (gone) break;
        const { result } = flow.store.get();
        if (result.kind === 'error' && startupVerify.pending()) {
          flow.dropError();
          startupUnopened.set((t) => [...t, result.message]);
        }
      }
      running = false;
    };
    drain();
    const stop = startupVerify.subscribe(drain);
    // The notices describe this start of the screen only: the results beside them are gone once it is closed.
    return () => {
      gone = true;
      stop();
      startupVerify.clear();
      flow.close();
      startupUnopened.set([]);
    };
  }, [flow]);
  const unopened = useStore(startupUnopened);
  // The user's own pick starts afresh: the start-up notices no longer stand beside its result.
  const ownPick = (pick) => () => {
    if (startupUnopened.get().length > 0) startupUnopened.set([]);
    pick();
  };
  const online = setting !== false;
  const pickRef = useRef(null);
  const stopFocused = useRef(false);

  // When a stop button had the focus, the focus returns to "Belge Seç…" once the run ends.
  const picking = isPicking(s);
  useEffect(() => {
    if (picking || s.querying || !stopFocused.current) return undefined;
    stopFocused.current = false;
    const id = requestAnimationFrame(() => pickRef.current?.focus());
    return () => cancelAnimationFrame(id);
  }, [picking, s.querying]);

  // A stop button that disappears takes the focus with it (no related target); moving on clears the mark.
  const stopProps = {
    onFocus: () => (stopFocused.current = true),
    onBlur: (e) => {
      if (e.relatedTarget) stopFocused.current = false;
    },
  };
  const result = s.result;
  return (
    <section className="verify">
      <div className="verify__bar">
        <h2 className="verify__title">Belge Doğrula</h2>
        <button ref={pickRef} type="button" className="btn btn--primary verify__pick" disabled={picking} onClick={ownPick(() => flow.pickDocument())}>
          {s.busy ? 'Doğrulanıyor…' : 'Belge Seç…'}
        </button>
        <button type="button" className="btn verify__pick verify__pick--folder" disabled={picking} onClick={ownPick(flow.pickFolder)}>
          Klasör Doğrula…
        </button>
        <span className="verify__mode" title={online ? T.notice : T.offlineTip}>
          {online ? T.onlineMode : T.offlineMode}
        </span>
      </div>
      <div className="verify__body">
        {unopened.length > 0 ? (
          <p className="verify__error verify__unopened" role="alert">
            {unopenedFilesText(unopened)}
          </p>
        ) : null}
        {s.busy ? (
          <p className="verify__status" role="status">
            {T.busy}{' '}
            <button type="button" className="btn verify__stop" onClick={flow.stopVerify} {...stopProps}>
              Doğrulamayı durdur
            </button>
          </p>
        ) : null}
        {s.querying ? (
          <p className="verify__status verify__status--query" role="status">
            {T.querying}{' '}
            <button type="button" className="btn verify__stop" onClick={flow.stopQuery} {...stopProps}>
              Sorguyu durdur
            </button>
          </p>
        ) : null}
        {result.kind === 'idle' && !s.busy ? (
          <div className="verify__empty-box">
            <p className="verify__empty">{T.intro}</p>
          </div>
        ) : null}
        {/* While a pick is verified the result before it is no longer what the screen describes: it comes back
            only when the pick ends without a choice. */}
        {result.kind === 'error' && !s.busy ? (
          <p className="verify__error" role="alert">
            {result.message}
          </p>
        ) : null}
        {online && !s.busy ? <p className="verify__notice">{T.notice}</p> : null}
        {result.kind === 'done' && !s.busy ? <DocumentResult file={result.file} opening={s.opening} /> : null}
        {result.kind === 'batch' && !s.busy ? <FolderResultTable name={result.folder.dir_name} entries={result.folder.entries} /> : null}
      </div>
      {s.pendingConsent ? <ConsentDialog onAnswer={flow.answerConsent} onDismiss={flow.dismissConsent} /> : null}
    </section>
  );
}
