// The e-Yazışma package view: composite verdict, declared metadata, cover letters, attachments, digests,
// the signature, seal and initial reports and the package warnings.
import { useEffect, useState } from 'react';
import { useStore } from '../stores/store.js';
import { invokeCommand } from '../bridge/ipc.js';
import { VERIFY_DOC_ID, documents, replaceDocument } from '../signing/documents.js';
import { documentFromView } from '../signing/openDocument.js';
import { Viewer } from '../signing/Viewer.jsx';
import { ReportCards, VerdictBadge } from './ReportParts.jsx';
import {
  coverLetterPath, dateText, digestFailed, digestRows, eypBanner, kaynakBadge, partyText, saveMessage, sizeText, warningText, withTckn,
} from './eyp.js';

const NESTED_NOTE = 'İç paketin imzaları bu görünümde doğrulanmaz. İç paketi kaydedip ayrıca açın.';
const NOT_GIVEN = 'Belirtilmemiş';
const lastSegment = (p) => String(p ?? '').split(/[\\/]/).pop();

function Row({ label, children }) {
  return (
    <div className="eyp__dl-row">
      <dt>{label}</dt>
      <dd>{children}</dd>
    </div>
  );
}

function DocumentInfo({ pkg }) {
  const g = pkg.guncelleme;
  const dagitim = Array.isArray(pkg.dagitim) ? pkg.dagitim : [];
  const imzalar = Array.isArray(pkg.imzalar) ? pkg.imzalar : [];
  return (
    <section className="eyp__card" aria-label="Belge bilgisi">
      <h3>Belge bilgisi</h3>
      <dl className="eyp__dl">
        <Row label="Sayı">{pkg.belgeNo || NOT_GIVEN}</Row>
        <Row label="Tarih">{dateText(pkg.tarih)}</Row>
        <Row label="Konu">{pkg.konu || NOT_GIVEN}</Row>
        <Row label="Gönderen">{partyText(pkg.olusturan) || NOT_GIVEN}</Row>
        {pkg.sdp?.kod || pkg.sdp?.ad ? <Row label="Dosya planı">{`${pkg.sdp.kod ?? ''} ${pkg.sdp.ad ?? ''}`.trim()}</Row> : null}
        {pkg.guvenlikKodu ? <Row label="Güvenlik kodu">{pkg.guvenlikKodu}</Row> : null}
        <Row label="Paket sürümü">{`TS 13298 ${pkg.surum}.x`}</Row>
        {pkg.dogrulamaAdresi ? <Row label="Doğrulama adresi">{`${pkg.dogrulamaAdresi} (paketteki beyan; bu araç adresi açmaz)`}</Row> : null}
      </dl>
      {g ? (
        <>
          <h4>Güncelleme bilgisi</h4>
          <p className="eyp__muted">{NESTED_NOTE}</p>
          <dl className="eyp__dl">
            {(g.alanlar ?? []).map((a, i) => (
              <Row key={i} label={a.ad}>
                {a.deger}
              </Row>
            ))}
          </dl>
        </>
      ) : null}
      {dagitim.length ? (
        <table className="eyp__table" aria-label="Dağıtım listesi">
          <caption>Dağıtım listesi</caption>
          <thead>
            <tr>
              <th>Alıcı</th>
              <th>İvedilik</th>
              <th>Tür</th>
            </tr>
          </thead>
          <tbody>
            {dagitim.map((d, i) => (
              <tr key={i}>
                <td>{withTckn(partyText(d.taraf) ?? '', d.taraf)}</td>
                <td>{d.ivedilik}</td>
                <td>{d.dagitimTuru}</td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : null}
      {imzalar.length ? (
        <table className="eyp__table" aria-label="İmzacılar (pakette beyan edilen; doğrulama sonucu aşağıdadır)">
          <caption>İmzacılar (pakette beyan edilen; doğrulama sonucu aşağıdadır)</caption>
          <thead>
            <tr>
              <th>Ad soyad</th>
              <th>Görev</th>
              <th>Açıklama</th>
              <th>Tarih</th>
            </tr>
          </thead>
          <tbody>
            {imzalar.map((m, i) => (
              <tr key={i}>
                <td>{m.tckn ? `${m.adSoyad} (T.C. ${m.tckn})` : m.adSoyad}</td>
                <td>{m.gorev || m.unvan}</td>
                <td>{m.aciklama}</td>
                <td>{dateText(m.tarih)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : null}
    </section>
  );
}

function CoverLetters({ token, pkg, warnings, onSave }) {
  const letters = Array.isArray(pkg.ustYazi) ? pkg.ustYazi : [];
  const [chosen, setIndex] = useState(0);
  const [failed, setFailed] = useState(false);
  const index = chosen < letters.length ? chosen : 0;
  const letter = letters[index] ?? null;
  const pdf = letter?.mime === 'application/pdf';
  const pseudo = coverLetterPath(token, index);
  const viewerPath = useStore(documents, (s) => s.byId[VERIFY_DOC_ID]?.pdf?.path ?? null);
  useEffect(() => {
    setFailed(false);
    if (!pdf) return undefined;
    let live = true;
    invokeCommand('eyp_ust_yazi', { token, index }).then(
      (v) => {
        // Into the verification view's own document: the user may be on another tab by the time the letter comes.
        if (live) replaceDocument(documentFromView({ path: pseudo, bytes_base64: v.bytes_base64, pages: v.pages }), VERIFY_DOC_ID);
      },
      () => live && setFailed(true),
    );
    return () => {
      live = false;
    };
  }, [token, index, pdf, pseudo]);
  if (letters.length === 0)
    return (
      <section className="eyp__card" aria-label="Üst yazı">
        <h3>Üst yazı</h3>
        <p className="eyp__muted">Pakette üst yazı bulunamadı.</p>
      </section>
    );
  const outOfScope = warnings.some((w) => w?.kod === 'USTYAZI_KAPSAM_DISI' && w.detay === letter?.path);
  return (
    <section className="eyp__card" aria-label="Üst yazı">
      <h3>Üst yazı</h3>
      {letters.length > 1 ? (
        <div className="eyp__tabs" role="tablist" aria-label="Üst yazılar">
          {letters.map((l, i) => (
            <button key={i} type="button" role="tab" aria-selected={i === index} tabIndex={i === index ? 0 : -1} onClick={() => setIndex(i)}
              onKeyDown={(e) => {
                if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') {
                  const n = (index + (e.key === 'ArrowRight' ? 1 : letters.length - 1)) % letters.length;
                  setIndex(n);
                  e.currentTarget.parentElement?.children[n]?.focus();
                }
              }}>
              {lastSegment(l.path)}
            </button>
          ))}
        </div>
      ) : null}
      {outOfScope ? (
        <p className="eyp__notice" role="alert">
          Gösterilen üst yazı imza kapsamında değil. İçerik imzalı özetle bağlı değildir; imzalanan belge bu olmayabilir.
        </p>
      ) : null}
      {pdf && !failed ? (
        viewerPath === pseudo ? (
          <div className="eyp__doc">
            <Viewer pageLayer={() => null} />
          </div>
        ) : null
      ) : (
        <p className="eyp__muted">Üst yazı bu araçta önizlenemedi. Dosyayı kaydedip uygun bir uygulamayla açabilirsiniz.</p>
      )}
      <button type="button" className="btn eyp__save" onClick={() => onSave('ustyazi', index, letter.path)}>
        Üst yazıyı kaydet ({sizeText(letter.bytes?.byteLength)})
      </button>
    </section>
  );
}

function Attachments({ pkg, ozet, onSave, message }) {
  const ekler = Array.isArray(pkg.ekler) ? pkg.ekler : [];
  return (
    <section className="eyp__card" aria-label={`Ekler (${ekler.length})`}>
      <h3>Ekler ({ekler.length})</h3>
      {ekler.length === 0 ? <p className="eyp__muted">Pakette ek yok.</p> : null}
      <ul className="eyp__list">
        {ekler.map((e, i) => (
          <li key={i} className="eyp__ek">
            <span className="eyp__ek-ad">
              {e.siraNo != null ? `${e.siraNo}. ` : ''}
              {e.ad}
              {e.dosyaAdi && e.dosyaAdi !== e.ad ? ` (${e.dosyaAdi})` : ''}
            </span>{' '}
            <span className="eyp__badge">{kaynakBadge(e.kaynak)}</span>
            {e.kapsamDisi ? <span className="eyp__badge eyp__ek-uyari"> Zozo kapsamında değil</span> : null}
            {e.aciklama ? <p className="eyp__muted">{e.aciklama}</p> : null}
            {e.kaynak === 'HRF' && e.referans ? (
              <p className="eyp__muted">
                {e.referans.url || e.referans.id}
                {e.referans.eyazismaIdMi ? ' (e-Yazışma kimliği)' : ''}
              </p>
            ) : null}
            {e.icEyp ? (
              <p className="eyp__muted">
                İç paket: {e.icEyp.konu || 'konu belirtilmemiş'} ({Array.isArray(e.icEyp.ekler) ? e.icEyp.ekler.length : Number(e.icEyp.ekler) || 0} ek). {NESTED_NOTE}
              </p>
            ) : null}
            {digestFailed(ozet, e.path) ? (
              <p className="eyp__notice" role="alert">
                Bu ekin özeti paketteki imzalı değerle uyuşmuyor; içerik imzalandığı hâlinde değil.
              </p>
            ) : null}
            {e.kaynak === 'DED' && e.bytes ? (
              <button type="button" className="btn eyp__save" aria-label={`Kaydet: ${e.dosyaAdi || e.ad}`} onClick={() => onSave('ek', i, e.path)}>
                Kaydet ({sizeText(e.bytes.byteLength)})
              </button>
            ) : null}
          </li>
        ))}
      </ul>
      {message ? (
        <p className={`eyp__savemsg eyp__savemsg--${message.tone}`} role={message.tone === 'error' ? 'alert' : 'status'}>
          {message.text}
        </p>
      ) : null}
    </section>
  );
}

function Digests({ ozet }) {
  const rows = digestRows(ozet);
  return (
    <section className="eyp__card" aria-label="Özet eşleşmesi">
      <h3>Özet eşleşmesi</h3>
      <table className="eyp__table" aria-label="Özet eşleşmesi">
        <caption>Paket bileşenlerinin özet dosyalarındaki değerlerle eşleşmesi. Bu tablo imzanın ya da mührün geçerliliğini göstermez.</caption>
        <thead>
          <tr>
            <th>Katman</th>
            <th>Bileşen</th>
            <th>Algoritma</th>
            <th>Durum</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((r, i) =>
            r.missing ? (
              <tr key={i}>
                <td>{r.layer}</td>
                <td colSpan={3}>{r.status}</td>
              </tr>
            ) : (
              <tr key={i} className={r.tone === 'invalid' ? 'eyp__row--invalid' : undefined}>
                <td>{r.layer}</td>
                <td>{r.component}</td>
                <td>{r.algorithm}</td>
                <td className={`eyp__status--${r.tone}`}>{r.status}</td>
              </tr>
            ),
          )}
        </tbody>
      </table>
    </section>
  );
}

const GROUPS = [
  ['zozo', 'Belge imzası', 'Pakette belge imzası dosyası yok.'],
  ['muhur', 'Kurum mührü', 'Pakette kurum mührü dosyası yok.'],
  ['paraf', 'Paraf (bileşik sonuca girmez)', 'Pakette paraf dosyası yok.'],
];

function Signatures({ view }) {
  let offset = 0;
  return (
    <section className="eyp__card eyp__sig" aria-label="Zozo, mühür ve paraf">
      <h3>Zozo, mühür ve paraf</h3>
      {GROUPS.map(([key, title, none]) => {
        const report = view[key];
        const n = Array.isArray(report?.signatures) ? report.signatures.length : 0;
        const at = offset;
        offset += n;
        return (
          <div key={key}>
            <h4>{title}</h4>
            {n ? <ReportCards report={report} offset={at} /> : <p className="eyp__muted">{report?.note || none}</p>}
          </div>
        );
      })}
    </section>
  );
}

export default function EypView({ token, view }) {
  const pkg = view?.package ?? {};
  const warnings = Array.isArray(pkg.uyarilar) ? pkg.uyarilar : [];
  const banner = eypBanner(view, pkg.surum);
  const [message, setMessage] = useState(null);
  const save = async (kind, index, path) => {
    try {
      const r = await invokeCommand('eyp_save_entry', { token, kind, index });
      setMessage(saveMessage(r, digestFailed(pkg.ozet, path)));
    } catch (e) {
      setMessage({ tone: 'error', text: typeof e === 'string' && e !== '' ? e : 'Dosya kaydedilemedi.' });
    }
  };
  return (
    <section className="eyp" aria-label="EYP paketi">
      <div className="eyp__banner" role="group" aria-label="Bileşik sonuç">
        <strong className="eyp__banner-label">
          <VerdictBadge b={banner} />
        </strong>
        {banner.profile ? <p className="eyp__banner-profile">{banner.profile}</p> : null}
        {banner.note ? <p>{banner.note}</p> : null}
      </div>
      <DocumentInfo pkg={pkg} />
      <CoverLetters token={token} pkg={pkg} warnings={warnings} onSave={save} />
      <Attachments pkg={pkg} ozet={pkg.ozet} onSave={save} message={message} />
      <Digests ozet={pkg.ozet} />
      <Signatures view={view ?? {}} />
      {warnings.length ? (
        <section className="eyp__card" aria-label="Uyarılar">
          <h3>Uyarılar</h3>
          <ul className="eyp__warnings">
            {warnings.map((w, i) => (
              <li key={i}>{warningText(w)}</li>
            ))}
          </ul>
        </section>
      ) : null}
      <p className="eyp__disclaimer">
        Bu araç, TS 13298 Elektronik Yazışma Paketi (.eyp) dosyalarını görüntülemek için bağımsız bir teknik araçtır. Cumhurbaşkanlığı Dijital Dönüşüm Ofisi,
        e-Devlet, KEP veya herhangi bir kamu kurumu ile resmî bağı, ortaklığı veya onayı yoktur. Bir EBYS veya KEP hizmeti değildir; bu araçla bir belgeyi açmak
        veya doğrulamak tebligat, teslim ya da resmî alındı sonucu doğurmaz. Özet eşleşmesi tablosu, paket bileşenlerinin özet dosyasındaki değerlerle teknik
        olarak eşleşip eşleşmediğini gösterir; imzanın veya kurum mührünün geçerliliğini göstermez. Zozo ve mühür doğrulama sonucu kriptografik bir tespittir,
        hukuki görüş değildir; bir uyuşmazlıktaki ispat değeri ilgili hukuki çerçeveye göre değerlendirilir. Bu araç e-Yazışma paketinin imza profili (P3/P4)
        kurallarına uygunluğunu denetlemez. Sertifikaların iptal durumu önce pakete gömülü iptal verisiyle denetlenir; gömülü veri kesin sonuç vermezse ve çevrim
        içi iptal sorgusu açıksa, sertifikayı düzenleyen elektronik sertifika hizmet sağlayıcısının (ESHS) sunucularından sorgulanır (imzacı sertifikası,
        zincirdeki ara sertifikalar ve varsa zaman damgası hizmet sağlayıcısının sertifikaları için yalnızca seri numarası ve düzenleyen kurum bilgisi gönderilir
        ya da iptal listesi indirilir; internet adresiniz bu sunucular tarafından görülür ve bu sunucular yurt dışında bulunabilir). Sorgu kapalıysa ya da yanıt
        alınamazsa iptal durumu denetlenmemiş olur; bu, sonuç ekranında belirtilir. Resmî yazıların doğrulaması, belge üzerindeki doğrulama kodu ve karekod ile
        e-Devlet üzerinden yapılır. Paket içeriği ve ekler bu bilgisayardan dışarı gönderilmez.
      </p>
    </section>
  );
}
