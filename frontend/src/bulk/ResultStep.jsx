// Step 4 of the bulk wizard: the outcome, failed and skipped files, the CSV report and the core's folders.
import { useState } from 'react';
import { useStore } from '../stores/store.js';
import { belowLevelRows, csvText, reportFileName } from './logic.js';
import { FailTable } from './SignStep.jsx';
import { bulk, resultHeading, reveal, roleSlotCount, startOver } from './store.js';

// The report goes out through a blob address of the page's own origin, which the shell saves with its dialog.
export function downloadReport(s) {
  const text = csvText(s.results, {
    filePaths: s.runPaths, roleName: s.roleName, signerCn: s.signerCn, esys: s.esys, signTime: s.signTime, level: s.level, roleSlotCount: roleSlotCount(s),
  });
  const url = URL.createObjectURL(new Blob([text], { type: 'text/csv;charset=utf-8' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = reportFileName();
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// Why a folder or the report did not open; with nothing on the desktop to open it, where it is, to copy.
function OpenError({ error }) {
  const [copied, setCopied] = useState(false);
  if (typeof error === 'string') return <p role="alert">{error}</p>;
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(error.path);
      setCopied(true);
    } catch {
      setCopied(false);
    }
  };
  return (
    <div role="alert" className="bulk-open-error">
      <p>{error.message}</p>
      <p className="bulk-open-error__path">
        <code>{error.path}</code>{' '}
        <button type="button" className="bulk-btn" onClick={copy}>
          Yolu kopyala
        </button>
        {copied ? <span role="status"> Kopyalandı.</span> : null}
      </p>
    </div>
  );
}

// Signed files that were saved below the asked level, with the level each reached: a long-term level whose
// revocation data could not all be fetched, or whose archive timestamp could not be added.
function BelowLevel({ rows, asked }) {
  if (rows.length === 0) return null;
  return (
    <div className="bulk-gate bulk-gate--warn bulk-below-level" role="status">
      <p>{`${rows.length} belge istenen ${asked} seviyesinde değil, daha düşük seviyede kaydedildi. Uzun dönem doğrulama için gereken sertifika iptal durumu bilgilerinin bir kısmı alınamadı ya da arşiv zaman damgası eklenemedi. Uzun dönem seviyesi gerekiyorsa bağlantınızı kontrol edip bu belgelerin imzasız asıllarını yeniden imzalayabilirsiniz.`}</p>
      <ul>
        {rows.map((r) => (
          <li key={r.index}>{`${r.name}: ${r.level}`}</li>
        ))}
      </ul>
    </div>
  );
}

export function ResultStep() {
  const s = useStore(bulk);
  const [openError, setOpenError] = useState(null);
  const open = async (token, kind) => setOpenError(await reveal(token, kind));
  const dirs = s.errorDirs;
  return (
    <div className="bulk-step">
      <h3 className="bulk-terminal-heading">{resultHeading(s)}</h3>
      {s.canceled && !s.abortedReason && !s.signError ? <p>İmzalama sizin isteğinizle durduruldu. İmzalanan belgeler kaydedildi; kalan belgeler işlenmedi.</p> : null}
      {s.abortedReason && !s.signError ? <p>{`Toplu imzalama durduruldu: ${s.abortedReason}`}</p> : null}
      {s.signError ? <p role="alert">{s.signError}</p> : null}
      <p className="bulk-summary">
        <span className="bulk-summary__ok">{`${s.ok} başarılı`}</span>
        {', '}
        <span className="bulk-summary__fail">{`${s.failed} başarısız`}</span>
        {', '}
        <span className="bulk-summary__skip">{`${s.skipped} atlandı`}</span>
        {s.notSigned > 0 ? (
          <>
            {', '}
            <span className="bulk-summary__not-signed">{`${s.notSigned} imzalanmadı`}</span>
          </>
        ) : null}
      </p>
      <BelowLevel rows={belowLevelRows(s.results, s.level)} asked={s.level} />
      <FailTable rows={s.results} height={240} />
      <div className="bulk-actions">
        {s.results.length > 0 ? (
          <button type="button" className="bulk-btn" onClick={() => downloadReport(s)}>
            Raporu İndir
          </button>
        ) : null}
        <button type="button" className="bulk-btn" disabled={!s.outputDirToken} onClick={() => open(s.outputDirToken, 'folder')}>
          Çıktı klasörünü aç
        </button>
        {s.reportToken ? (
          <button type="button" className="bulk-btn" onClick={() => open(s.reportToken, 'report')}>
            Raporu Göster
          </button>
        ) : null}
        <button type="button" className="bulk-btn bulk-btn--primary" onClick={startOver}>
          Yeni toplu iş
        </button>
      </div>
      {openError ? <OpenError error={openError} /> : null}
      {s.gateWarning ? <p className="bulk-gate bulk-gate--warn">{s.gateWarning}</p> : null}
      {dirs.length > 0 ? (
        <div className="bulk-error-dirs">
          {dirs.length === 1 ? null : <p>Hatalı dosyalar birden fazla klasöre kopyalandı:</p>}
          {dirs.map((d) => (
            <p key={d.path} className="bulk-error-dirs__item">
              {dirs.length === 1 ? `Hatalı dosyalar: ${d.path}` : d.path}{' '}
              {d.token ? (
                <button type="button" className="bulk-btn" onClick={() => open(d.token, 'folder')}>
                  Klasörü Aç
                </button>
              ) : null}
            </p>
          ))}
          <p>
            {dirs.length === 1
              ? 'Bu klasördeki dosyalar imzalanmadı. Sorunu giderdikten sonra yalnız bu klasörü seçip yeniden imzalayabilirsiniz.'
              : 'Bu klasörlerdeki dosyalar imzalanmadı. Sorunu giderdikten sonra ilgili klasörü seçip yeniden imzalayabilirsiniz.'}
          </p>
        </div>
      ) : null}
    </div>
  );
}
