// The system-check window: rows that follow the core's runs, remedies, the provider chooser, the manual
// card-software pick, the support report and bundle, PIN recovery.
import { useCallback, useEffect, useRef, useState } from 'react';
import { copyText, createSupportBundle, invokeCommand, listenEvent, markSystemCheckSeen } from '../bridge/index.js';
import { SUPPORT_BUNDLE_BUSY, SUPPORT_BUNDLE_LABEL, supportBundleNote, supportBundleSavedText } from '../bridge/support.js';
import {
  RUN_FAILED, STATUS, displayedStatus, finishedText, hasPanel, initialRun, previousRunText, settled, summary, tsaTarget, withAdopted, withDone, withResult,
  withSetup, withStarted,
} from './runState.js';

const NOT_OPENED = 'Sayfa açılamadı.';
const asText = (e) => (typeof e === 'string' && e !== '' ? e : null);

function HelpButton({ url, label }) {
  const [failed, setFailed] = useState(false);
  return (
    <>
      <button type="button" className="sc__btn" onClick={() => invokeCommand('open_help_url', { url }).then(() => setFailed(false), () => setFailed(true))}>
        {label}
      </button>
      {failed ? <span role="status">{NOT_OPENED}</span> : null}
    </>
  );
}

function EshsChooser() {
  const [options, setOptions] = useState(null);
  const [failed, setFailed] = useState(false);
  const [chosen, setChosen] = useState(null);
  useEffect(() => {
    invokeCommand('system_check_eshs_options').then((v) => setOptions(Array.isArray(v) ? v : []), () => setFailed(true));
  }, []);
  if (failed) return <p className="sc__hint">Sertifika sağlayıcı listesi yüklenemedi.</p>;
  if (!options) return null;
  const picked = options.find((o) => o.id === chosen);
  return (
    <fieldset className="sc__eshs">
      <legend>Kartınızı aldığınız sertifika sağlayıcıyı (ESHS) seçin.</legend>
      <div className="sc__eshs-grid">
        {options.map((o) => (
          <label key={o.id}>
            <input type="radio" name="eshs" value={o.id} checked={chosen === o.id} onChange={() => setChosen(o.id)} /> {o.name}
          </label>
        ))}
      </div>
      {picked ? (
        <>
          <ol aria-label="Çözüm adımları">
            {(picked.steps ?? []).map((s, i) => (
              <li key={i}>{s}</li>
            ))}
          </ol>
          {picked.url ? <HelpButton url={picked.url} label="Kurulum yardım sayfasını aç" /> : null}
        </>
      ) : null}
    </fieldset>
  );
}

function ManualModulePick({ busy, onLoaded }) {
  const [picking, setPicking] = useState(false);
  const [path, setPath] = useState(null);
  const [status, setStatus] = useState(null);
  const [alert, setAlert] = useState(null);
  const pick = async () => {
    setPicking(true);
    try {
      const chosen = await invokeCommand('pick_pkcs11_module');
      if (chosen == null) return;
      setPath(String(chosen));
      setAlert(null);
      setStatus('Seçilen dosya denetleniyor.');
      let r;
      try {
        r = await invokeCommand('set_manual_module_path');
      } catch {
        setStatus(null);
        setAlert('Kart yazılımı denetlenemedi. Yeniden deneyin.');
        return;
      }
      if (r?.kind === 'ok') {
        const text = `Kart yazılımı yüklendi, ${r.certCount} sertifika okundu.`;
        setStatus(text);
        onLoaded(text);
      } else if (r?.kind === 'noToken') setStatus('Kart yazılımı yüklendi ancak kart ya da token bulunamadı. Takıp yeniden deneyin.');
      else {
        setStatus(null);
        setAlert(String(r?.message ?? ''));
      }
    } catch (e) {
      setStatus(null);
      setAlert(asText(e) ?? 'Kart yazılımı denetlenemedi. Yeniden deneyin.');
    } finally {
      setPicking(false);
    }
  };
  return (
    <div className="sc__manual">
      <p className="sc__warn">Yanlış veya kötü niyetli bir dosya PIN'inizi ve dijital imza anahtarınızı ele geçirebilir. Yalnız ESHS'nizin resmî kart yazılımını seçin.</p>
      <button type="button" className="sc__btn" disabled={busy || picking} onClick={pick}>
        Kart yazılımı dosyasını elle seç
      </button>
      {path ? <p className="sc__hint">Seçilen dosya: {path}</p> : null}
      {status ? <p role="status">{status}</p> : null}
      {alert ? <p role="alert">{alert}</p> : null}
    </div>
  );
}

function CheckRowItem({ row, busy, onRerun, focusAfter }) {
  const status = displayedStatus(row);
  const v = row.view;
  const panel = hasPanel(row);
  const [open, setOpen] = useState(null);
  const isOpen = open ?? status === 'fail';
  const headRef = useRef(null);
  const itemRef = useRef(null);
  useEffect(() => {
    if (focusAfter) (headRef.current ?? itemRef.current)?.focus();
  }, [focusAfter]);
  const head = (
    <>
      <span className="sc__mark" aria-hidden="true">
        {STATUS[status].mark}
      </span>
      <span className="sc__label">{row.label}</span>
      <span className="sc__word">{STATUS[status].word}</span>
    </>
  );
  return (
    <li ref={itemRef} className={`sc__row sc__row--${status}`} tabIndex={-1} aria-busy={status === 'running'} data-id={row.id}>
      {panel ? (
        <button ref={headRef} type="button" className="sc__head" aria-expanded={isOpen} onClick={() => setOpen(!isOpen)}>
          {head}
        </button>
      ) : (
        <div className="sc__head">{head}</div>
      )}
      {v?.detail ? <p className="sc__detail">{v.detail}</p> : null}
      {v?.fromPreviousRun ? <p className="sc__detail">{previousRunText(v.fromPreviousRun)}</p> : null}
      {panel && isOpen ? (
        <div className="sc__panel">
          {v?.remedy ? (
            <>
              <h3 className="sc__remedy-title">{v.remedy.title}</h3>
              {v.remedy.body ? <p className="sc__detail">{v.remedy.body}</p> : null}
              {Array.isArray(v.remedy.steps) && v.remedy.steps.length ? (
                <ol aria-label="Çözüm adımları">
                  {v.remedy.steps.map((s, i) => (
                    <li key={i}>{s}</li>
                  ))}
                </ol>
              ) : null}
            </>
          ) : null}
          {v?.raw ? (
            <p className="sc__detail">
              Teknik ayrıntı: <code>{v.raw}</code>
            </p>
          ) : null}
          {v?.remedy ? (
            <div className="sc__actions">
              <button type="button" className="sc__btn" disabled={busy} onClick={() => onRerun(row.id)}>
                Yeniden dene
              </button>
              {v.remedy.link ? <HelpButton url={v.remedy.link} label="Yardım sayfasını aç" /> : null}
            </div>
          ) : null}
          {row.id === 'driver_installed' ? <EshsChooser /> : null}
          {(row.id === 'driver_installed' && v?.remedy?.code === 'SURUCU_YOK') || row.id === 'driver_loads' ? (
            <ManualModulePick busy={busy} onLoaded={(text) => onRerun('driver_installed', text)} />
          ) : null}
        </div>
      ) : null}
    </li>
  );
}

function SupportReport({ busy, generation, note }) {
  const [text, setText] = useState(null);
  const [failed, setFailed] = useState(false);
  const [copied, setCopied] = useState(null);
  useEffect(() => {
    setText(null);
    setFailed(false);
    setCopied(null);
  }, [generation]);
  const make = async () => {
    setCopied(null);
    try {
      setText(String(await invokeCommand('system_check_report_text')));
      setFailed(false);
    } catch {
      setText(null);
      setFailed(true);
    }
  };
  return (
    <section className="sc__section" aria-label="Destek raporu">
      <button type="button" className="sc__btn" disabled={busy} onClick={make}>
        Destek için rapor oluştur
      </button>
      {failed ? <p role="alert">Rapor oluşturulamadı. Kontrol bittikten sonra yeniden deneyin.</p> : null}
      {text != null ? (
        <>
          <pre className="sc__report" tabIndex={0} aria-label="Destek raporu önizlemesi">
            {text}
          </pre>
          {note ? <p className="sc__hint">{note}</p> : null}
          <button
            type="button"
            className="sc__btn"
            onClick={async () => setCopied((await copyText(text)) ? 'Rapor panoya kopyalandı.' : 'Panoya kopyalanamadı. Metni seçip elle kopyalayın.')}
          >
            Panoya kopyala
          </button>
          {copied ? <p role="status">{copied}</p> : null}
        </>
      ) : null}
    </section>
  );
}

function SupportBundle({ busy }) {
  const [note, setNote] = useState(null);
  const [state, setState] = useState(null);
  useEffect(() => {
    supportBundleNote().then((n) => setNote(String(n ?? '')), () => setNote(null));
  }, []);
  if (note == null) return null;
  const making = state?.kind === 'busy';
  return (
    <section className="sc__section" aria-label="Destek paketi">
      <p className="sc__hint">{note}</p>
      <button
        type="button"
        className="sc__btn"
        disabled={busy || making}
        onClick={async () => {
          setState({ kind: 'busy' });
          const r = await createSupportBundle();
          setState(r.kind === 'cancelled' ? null : r);
        }}
      >
        {SUPPORT_BUNDLE_LABEL}
      </button>
      {making ? <p role="status">{SUPPORT_BUNDLE_BUSY}</p> : null}
      {state?.kind === 'saved' ? <p role="status">{supportBundleSavedText(state.name)}</p> : null}
      {state?.kind === 'failed' ? <p role="alert">{state.message}</p> : null}
    </section>
  );
}

function PinRecovery({ info }) {
  if (!info) return null;
  return (
    <details className="sc__pin">
      <summary>{info.title}</summary>
      {(info.intro ?? []).map((p, i) => (
        <p key={i}>{p}</p>
      ))}
      {(info.entries ?? []).map((e, i) => (
        <div key={i}>
          <h4>{e.name}</h4>
          <ul>
            {(e.steps ?? []).map((s, k) => (
              <li key={k}>{s}</li>
            ))}
          </ul>
        </div>
      ))}
    </details>
  );
}

const close = () => {
  markSystemCheckSeen();
  invokeCommand('system_check_close').catch(() => {});
};

export function SystemCheckPage() {
  const [init, setInit] = useState(null);
  const [failed, setFailed] = useState(false);
  const [run, setRun] = useState(initialRun);
  const runRef = useRef(run);
  const [outstanding, setOutstanding] = useState(false);
  // The last run that came back, so that a re-run whose results did not change still shows that it ran.
  const [lastRun, setLastRun] = useState(null);
  const [busyText, setBusyText] = useState(null);
  const [error, setError] = useState(null);
  const [live, setLive] = useState('');
  const [manualText, setManualText] = useState(null);
  const [focusRow, setFocusRow] = useState(null);
  const headingRef = useRef(null);
  const busyMessage = useRef(null);
  const update = useCallback((fn) => {
    runRef.current = fn(runRef.current);
    setRun(runRef.current);
  }, []);
  const busy = outstanding || run.running;

  const runChecks = useCallback(
    async (command, args, { keepManual = false, rowId = null } = {}) => {
      setOutstanding(true);
      setError(null);
      setBusyText(null);
      if (!keepManual) setManualText(null);
      const remembered = runRef.current.generation;
      try {
        const r = await invokeCommand(command, args);
        update((s) => withDone(s, r ?? {}));
        const label = rowId ? runRef.current.rows.find((row) => row.id === rowId)?.label ?? null : null;
        setLastRun((prev) => ({ at: Date.now(), label, count: (prev?.count ?? 0) + 1, full: command === 'system_check_run' }));
      } catch (e) {
        const text = asText(e) ?? RUN_FAILED;
        if (text === busyMessage.current) {
          setBusyText(text);
          update((s) => withAdopted(s, remembered));
        } else {
          setError(text);
          update(settled);
        }
      } finally {
        setOutstanding(false);
        if (rowId) setFocusRow({ id: rowId });
      }
    },
    [update],
  );
  const fullRun = useCallback(() => runChecks('system_check_run', { tsa: tsaTarget() }), [runChecks]);
  const rerun = useCallback(
    (id, manual = null) => {
      if (manual) setManualText(manual);
      return runChecks('system_check_rerun', { id, tsa: tsaTarget() }, { keepManual: !!manual, rowId: manual ? null : id });
    },
    [runChecks],
  );

  useEffect(() => {
    let liveMount = true;
    const offs = [];
    (async () => {
      try {
        offs.push(await listenEvent('system-check-started', (e) => update((s) => withStarted(s, e.payload ?? {}))));
        offs.push(
          await listenEvent('system-check-result', (e) => {
            const { state, row } = withResult(runRef.current, e.payload ?? {});
            if (state !== runRef.current) {
              runRef.current = state;
              setRun(state);
            }
            if (row) setLive(`${row.label}: ${STATUS[displayedStatus(row)].word}`);
          }),
        );
        offs.push(
          await listenEvent('system-check-done', (e) => {
            update((s) => withDone(s, e.payload ?? {}));
            setBusyText(null);
            setError(null);
          }),
        );
        const setup = await invokeCommand('system_check_init');
        if (!liveMount) return;
        busyMessage.current = setup?.busyMessage ?? null;
        update((s) => withSetup(s, setup?.rows));
        setInit(setup ?? {});
      } catch {
        if (liveMount) setFailed(true);
      }
    })();
    return () => {
      liveMount = false;
      offs.forEach((u) => u());
    };
  }, [update]);

  useEffect(() => {
    if (!init) return;
    headingRef.current?.focus();
    fullRun();
  }, [init, fullRun]);

  if (failed)
    return (
      <main className="system-check">
        <p role="alert">Sistem Kontrolü başlatılamadı. Pencereyi kapatıp yeniden açın.</p>
        <button type="button" className="sc__btn sc__btn--primary" onClick={close}>
          Devam et
        </button>
      </main>
    );
  if (!init)
    return (
      <main className="system-check">
        <p role="status">Sistem Kontrolü hazırlanıyor.</p>
      </main>
    );
  const first = init.firstRun === true;
  return (
    <main className="system-check">
      <header className="sc__header">
        <h1 ref={headingRef} tabIndex={-1}>
          {first ? 'Hoş geldiniz, sisteminizi kontrol ediyoruz' : init.title}
        </h1>
        <p>
          {first
            ? 'Bilgisayarınızı, kartınızı ve ağ bağlantınızı adım adım kontrol ediyoruz. Sorun çıkarsa çözüm adımları satırın altında açılır. Bu pencere uygulamayı kilitlemez; dilediğiniz an devam edebilirsiniz.'
            : 'Bilgisayarınızı, kartınızı ve ağ bağlantınızı adım adım kontrol eder. Bu pencere uygulamayı kilitlemez; dilediğiniz an devam edebilirsiniz.'}
        </p>
        {init.screenNote ? <p className="sc__note">{init.screenNote}</p> : null}
      </header>
      <div className="sc__body">
        <p className="sc__summary" role="status">
          {summary(run)}
        </p>
        {manualText ? <p className="sc__manual-ok">{manualText}</p> : null}
        {busyText ? <p className="sc__busy">{busyText}</p> : null}
        {error ? (
          <p className="sc__error" role="alert">
            {error}
          </p>
        ) : null}
        <div className="sr-only" aria-live="polite">
          {live}
        </div>
        <ul className="sc__rows" aria-label="Kontrol satırları" aria-busy={busy}>
          {run.rows.map((r) => (
            <CheckRowItem key={r.id} row={r} busy={busy} onRerun={rerun} focusAfter={focusRow?.id === r.id ? focusRow : null} />
          ))}
        </ul>
        <SupportReport busy={busy} generation={run.generation} note={init.supportReportNote} />
        <SupportBundle busy={busy} />
        <PinRecovery info={init.pinRecovery} />
      </div>
      <footer className="sc__footer">
        {lastRun ? (
          <p className="sc__finished" role="status">
            {finishedText(lastRun)}
          </p>
        ) : null}
        <div className="sc__actions">
          <button type="button" className="sc__btn" disabled={busy} onClick={fullRun}>
            Tümünü yeniden kontrol et
          </button>
          <button type="button" className="sc__btn sc__btn--primary" onClick={close}>
            Devam et
          </button>
        </div>
        {init.networkNotice ? <p className="sc__small">{init.networkNotice}</p> : null}
      </footer>
    </main>
  );
}
