// "Sertifikayı Görüntüle": the core shows the certificate or writes it for the system viewer; details in a dialog.
import { useEffect, useState } from 'react';
import { invokeCommand } from '../bridge/ipc.js';
import { failureTextConverted } from '../bridge/failure.js';
import { ModalFrame } from '../shell/ModalFrame.jsx';
import { dateText, signingListLine } from './tokenTexts.js';

const list = (v) => (Array.isArray(v) && v.length > 0 ? v.join(', ') : null);

// A distinguished name comes as "CN=Ayşe Yılmaz,serialNumber=10000000146,C=TR", without blanks after its commas:
// a line may end after each comma, so that an attribute such as the T.C. kimlik number stays whole on its line.
export function breakableValue(text) {
  if (typeof text !== 'string' || !text.includes(',')) return text;
  const parts = text.split(/(?<=,)/);
  return parts.flatMap((part, i) => (i === 0 ? [part] : [<wbr key={i} />, part]));
}

export function CertificateDetail({ detail, onClose }) {
  const rows = [
    ['Sahip', detail.subject],
    ['Veren', detail.issuer],
    ['Seri no', detail.serial_hex],
    ['Geçerlilik', `${dateText(detail.valid_from)} – ${dateText(detail.valid_to)}`],
    ['Anahtar kullanımı', list(detail.key_usage) ?? 'Belirtilmemiş'],
    ['Nitelikli sertifika ibareleri', list(detail.qc_statements) ?? 'Yok'],
    ['Sertifika politikaları', list(detail.policy_oids) ?? 'Yok'],
    ['Parmak izi (SHA-256)', detail.thumbprint],
    ['Zozo listesi', signingListLine(detail)],
  ];
  return (
    <ModalFrame
      title="Sertifika ayrıntısı"
      onClose={onClose}
      actions={
        <button type="button" className="dialog__btn" onClick={onClose}>
          Kapat
        </button>
      }
    >
      <dl className="cert-detail">
        {rows.map(([k, v]) => (
          <div key={k} className="cert-detail__row">
            <dt>{k}</dt>
            <dd>{breakableValue(v)}</dd>
          </div>
        ))}
      </dl>
    </ModalFrame>
  );
}

export function CertificateButton({ thumbprint, label = 'Sertifikayı Görüntüle' }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);
  const [detail, setDetail] = useState(null);
  useEffect(() => setError(null), [thumbprint]);
  const show = async () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      const r = await invokeCommand('show_certificate', { thumbprint });
      if (r && r.kind === 'detail' && r.detail) setDetail({ ...r.detail, thumbprint: r.detail.thumbprint ?? thumbprint });
    } catch (e) {
      setError(failureTextConverted(e, 'Sertifika görüntülenemedi.'));
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      <button type="button" className="btn btn--small" onClick={show} disabled={busy} aria-label={label}>
        Sertifikayı Görüntüle
      </button>
      {error ? <p className="token-panel__notice token-panel__notice--err" role="alert">{error}</p> : null}
      {detail ? <CertificateDetail detail={detail} onClose={() => setDetail(null)} /> : null}
    </>
  );
}
