// The UDF document view: the signature result, the file's declared properties and its text as a page.
import { useMemo } from 'react';
import { ReportCard } from './ReportParts.jsx';
import {
  UDF_WARNINGS, budgeted, colorOf, colspanOf, imageOf, listMarker, omittedText, paragraphStyle, runStyle, sheetStyle, tableLayout, valignOf,
} from './udfModel.js';

const PROPERTY_LABELS = { VERIFICATION_CODE: 'Doğrulama kodu (dosyada yazan)', REGISTRY_NUMBER: 'Sicil numarası (dosyada yazan)' };

function Part({ part, sheetPt }) {
  if (part?.kind === 'text') {
    const t = part.value;
    return <span style={runStyle(t)}>{typeof t?.text === 'string' ? t.text : ''}</span>;
  }
  if (part?.kind === 'image') {
    const img = imageOf(part.value, sheetPt);
    return img ? <img className="udf__image" src={img.src} style={img.style} alt="Belgedeki görsel" /> : null;
  }
  if (part?.kind === 'image_omitted') return <span className="udf__omitted">{omittedText(part.value)}</span>;
  return null;
}

function Paragraph({ p, sheetPt }) {
  const parts = Array.isArray(p?.parts) ? p.parts : [];
  const marker = listMarker(p?.list);
  return (
    <p className="udf__p" style={paragraphStyle(p)}>
      {marker ? <span className="udf__marker">{marker}</span> : null}
      {parts.length === 0 ? '\u00a0' : parts.map((x, i) => <Part key={i} part={x} sheetPt={sheetPt} />)}
    </p>
  );
}

function Table({ t, sheetPt }) {
  const layout = tableLayout(t);
  const rows = Array.isArray(t?.rows) ? t.rows : [];
  return (
    <table className={`udf__table${layout.bordered ? ' udf__table--bordered' : ''}`}>
      {layout.widths.length ? (
        <colgroup>
          {layout.widths.map((w, i) => (
            <col key={i} style={{ width: `${w}%` }} />
          ))}
        </colgroup>
      ) : null}
      <tbody>
        {rows.map((r, i) => (
          <tr key={i}>
            {(Array.isArray(r?.cells) ? r.cells : []).map((c, j) => {
              const Cell = r.header ? 'th' : 'td';
              const fill = colorOf(c?.fill);
              return (
                <Cell key={j} colSpan={colspanOf(c?.colspan)} style={{ verticalAlign: valignOf(c?.valign), ...(fill ? { backgroundColor: fill } : {}) }}>
                  {(Array.isArray(c?.paragraphs) ? c.paragraphs : []).map((p, k) => (
                    <Paragraph key={k} p={p} sheetPt={sheetPt} />
                  ))}
                </Cell>
              );
            })}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function Sheet({ doc }) {
  const { header, body, footer, cut } = useMemo(() => budgeted(doc), [doc]);
  const sheetPt = doc?.page?.landscape ? 842 : 595;
  return (
    <>
      <div className="udf__sheet">
        <div className="udf__strip">Belge içeriği</div>
        <article className="udf__page" aria-label="Belge içeriği" style={sheetStyle(doc?.page)}>
          {header.length ? (
            <div className="udf__header">
              {header.map((p, i) => (
                <Paragraph key={i} p={p} sheetPt={sheetPt} />
              ))}
            </div>
          ) : null}
          {body.map((b, i) => (b?.kind === 'table' ? <Table key={i} t={b.value} sheetPt={sheetPt} /> : <Paragraph key={i} p={b?.value} sheetPt={sheetPt} />))}
          {footer.length ? (
            <div className="udf__footer">
              {footer.map((p, i) => (
                <Paragraph key={i} p={p} sheetPt={sheetPt} />
              ))}
            </div>
          ) : null}
        </article>
      </div>
      {cut ? <p className="udf__rest">Belgenin devamı gösterilmedi.</p> : null}
    </>
  );
}

export default function UdfView({ doc, report }) {
  const sigs = Array.isArray(report?.signatures) ? report.signatures : [];
  const warnings = Array.isArray(doc?.warnings) ? doc.warnings : [];
  const known = warnings.filter((w) => Object.hasOwn(UDF_WARNINGS, w));
  const props = (Array.isArray(doc?.properties) ? doc.properties : []).filter((p) => Object.hasOwn(PROPERTY_LABELS, p?.key));
  const hidden = warnings.includes('CONTENT_NOT_SHOWN');
  const partial = !hidden && (doc?.incomplete || budgeted(doc).cut);
  return (
    <section className="udf" aria-label="UDF belgesi">
      <p className="udf__disclaimer">
        Bu görünüm, UDF dosyasının içeriğini okumak içindir; UYAP'taki görünümle birebir aynı olmayabilir ve resmî çıktı yerine geçmez. Bağımsız bir araçtır;
        Adalet Bakanlığı veya UYAP ile resmî bağı, ortaklığı ya da onayı yoktur. Zozo doğrulama sonucu kriptografik bir tespittir, hukuki görüş değildir; bir
        uyuşmazlıktaki ispat değeri ilgili hukuki çerçeveye göre değerlendirilir. Belgenin resmî doğrulaması için belgeyi düzenleyen makamın sunduğu doğrulama
        hizmetini kullanın. Dosya bu bilgisayardan dışarı gönderilmez.
      </p>
      <section className="udf__card" aria-label="Zozo">
        <h3>Zozo</h3>
        {sigs.length ? (
          <>
            <p>{sigs.length} imza bulundu</p>
            {sigs.map((_, i) => (
              <ReportCard key={i} signatures={sigs} index={i} />
            ))}
            {report?.note ? <p className="udf__muted">{report.note}</p> : null}
          </>
        ) : (
          <p className="udf__unsigned">{report?.note || 'Bu UDF belgesi imza içermiyor.'}</p>
        )}
      </section>
      {Array.isArray(doc?.properties) && doc.properties.length > 0 ? (
        <section className="udf__card" aria-label="Belge özellikleri">
          <h3>Belge özellikleri</h3>
          {doc.properties_signed ? null : <p className="udf__muted">Bu bilgiler dosyada yazan değerlerdir; imzanın kapsamında değildir ve bu araçla doğrulanmamıştır.</p>}
          <dl className="udf__dl">
            {props.map((p) => (
              <div key={p.key} className="udf__dlrow">
                <dt>{PROPERTY_LABELS[p.key]}</dt>
                <dd>{String(p.value ?? '')}</dd>
              </div>
            ))}
          </dl>
        </section>
      ) : null}
      {known.length ? (
        <ul className="udf__warnings" aria-label="Görünüm uyarıları">
          {known.map((w) => (
            <li key={w}>{UDF_WARNINGS[w]}</li>
          ))}
        </ul>
      ) : null}
      {hidden ? (
        <p className="udf__incomplete" role="alert">
          Belge, bu araçla gösterilemeyecek kadar çok öğe içeriyor; imzalanan içerik ekranda gösterilmedi.
        </p>
      ) : (
        <>
          {partial ? (
            <p className="udf__incomplete" role="alert">
              Belgenin bir bölümü gösterilemedi; ekrandaki metin imzalanan içeriğin tamamı olmayabilir.
            </p>
          ) : null}
          <Sheet doc={doc} />
        </>
      )}
    </section>
  );
}
