// The folder result table, also in its e-Defter form for the parts of one package.
import { useState } from 'react';
import { NO_SIGNATURE, entryBadge, folderCounts } from './report.js';
import { ReportCards, UnverifiableBox, VerdictBadge } from './ReportParts.jsx';

function EntryDetail({ entry, onClose }) {
  const report = entry.report;
  const signed = Array.isArray(report?.signatures) && report.signatures.length > 0;
  return (
    <section className="batch-detail" aria-label={`${entry.file_name} doğrulama detayı`}>
      <header className="batch-detail__head">
        <strong>{entry.file_name}</strong>
        <button type="button" className="btn btn--ghost" aria-label="Kapat" onClick={onClose}>
          ✕
        </button>
      </header>
      {signed ? <ReportCards report={report} /> : report?.unverifiable ? <UnverifiableBox report={report} /> : <p>{entry.note || NO_SIGNATURE}</p>}
    </section>
  );
}

export function FolderResultTable({ name, entries, edefter = false, note = null }) {
  const list = Array.isArray(entries) ? entries : [];
  const [open, setOpen] = useState(null);
  if (list.length === 0)
    return (
      <div className="verify-batch">
        <p className="verify-batch__file">{name}</p>
        <p>{edefter ? 'Bu pakette parça bulunamadı.' : 'Bu klasörde imzalı belge bulunamadı.'}</p>
      </div>
    );
  const openEntry = list.find((e) => e.file_name === open) ?? null;
  const toggle = (e) => setOpen((o) => (o === e.file_name ? null : e.file_name));
  return (
    <div className={`verify-batch${openEntry ? ' verify-batch--detail' : ''}`}>
      {edefter ? (
        <>
          <p>e-Defter paketi: her parçanın imzası ya da mührü ayrı ayrı denetlendi.</p>
          {note ? <p className="verify-batch__note">{note}</p> : null}
          <p>
            Bu sonuçlar yalnızca parçalardaki imza ve mühürlerin teknik denetimini gösterir; defter kayıtlarının doğruluğu ve vergi mevzuatı kapsamındaki
            yükümlülükler değerlendirilmez.
          </p>
        </>
      ) : null}
      <p className="verify-batch__count" role="status">
        {folderCounts(list, edefter)}
      </p>
      <div className="verify-batch__scroll" role="group" tabIndex={0} aria-label={edefter ? 'e-Defter parça tablosu' : 'Toplu doğrulama sonuç tablosu'}>
        <table aria-label={edefter ? 'e-Defter parça sonuçları' : 'Toplu doğrulama sonuçları'}>
          <thead>
            <tr>
              <th>{edefter ? 'Parça' : 'Dosya'}</th>
              <th>{edefter ? 'Zozo sonucu' : 'Sonuç'}</th>
              <th>Zozo</th>
              <th>Not</th>
            </tr>
          </thead>
          <tbody>
            {list.map((e, i) => (
              <tr
                key={`${e.file_name}-${i}`}
                className="verify-batch__row"
                tabIndex={0}
                aria-expanded={open === e.file_name}
                onClick={() => toggle(e)}
                onKeyDown={(ev) => {
                  if (ev.key === 'Enter' || ev.key === ' ') {
                    ev.preventDefault();
                    toggle(e);
                  }
                }}
              >
                <td className="verify-batch__file" title={e.file_name}>
                  {e.file_name}
                </td>
                <td>
                  <VerdictBadge b={entryBadge(e)} />
                </td>
                <td>{e.signature_count}</td>
                <td className="verify-batch__note">{e.note}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      {openEntry ? <EntryDetail entry={openEntry} onClose={() => setOpen(null)} /> : null}
    </div>
  );
}
