// "Zozo Paneli": the signatures of the document the verified-document store describes, as expandable nodes;
// the detail dialog that a node or a signature area opens.
import { useEffect, useState } from 'react';
import { useStore } from '../stores/store.js';
import { ModalFrame } from '../shell/ModalFrame.jsx';
import { verifiedDoc, verifyScreenPicking, verifyScreenShown } from './stores.js';
import { NO_SIGNATURE, panelFooter, reportBadge, panelNode, panelSummary } from './report.js';
import { RowValue, UnverifiableBox, VerdictBadge } from './ReportParts.jsx';

function NodeBody({ node, onDetail }) {
  return (
    <div className="sig-node__detail">
      <dl className="sig-node__rows">
        {node.rows.map((r) => (
          <div key={r.label}>
            <dt>{r.label}</dt>
            <dd className={r.mono ? 'sig-node__mono' : undefined}>
              <RowValue value={r.value} />
            </dd>
          </div>
        ))}
      </dl>
      <ul className="sig-node__checks">
        {node.checks.map((c) => (
          <li key={c.text} data-tone={c.tone}>
            {c.text}
          </li>
        ))}
      </ul>
      {node.notes.map((n) => (
        <p key={n} className="sig-node__note">
          {n}
        </p>
      ))}
      {onDetail ? (
        <button type="button" className="btn sig-node__detail-btn" onClick={onDetail}>
          Ayrıntı penceresi
        </button>
      ) : null}
    </div>
  );
}

function PanelNode({ node, initiallyOpen }) {
  const [open, setOpen] = useState(initiallyOpen);
  return (
    <li className={`sig-node sig-node--${node.kind} sig-node--${node.tone}`}>
      <button type="button" className="sig-node__header" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <span aria-hidden="true">{node.kind === 'timestamp' ? '⏱' : '✎'} </span>
        <span className="sig-node__title">{node.title}</span>
        {node.chip ? <span className="verify-card__kind"> {node.chip}</span> : null}
        {node.time ? <span className="sig-node__time"> {node.time}</span> : null}
        {node.relation ? <span className="verify-card__relation"> {node.relation}</span> : null}
        <VerdictBadge b={node.badge} />
        <span aria-hidden="true">{open ? ' ▴' : ' ▾'}</span>
      </button>
      {open ? <NodeBody node={node} onDetail={() => verifiedDoc.showDetail(node.index)} /> : null}
    </li>
  );
}

// The verification tab's panel: the store is shared with the document view, so it is shown only while it holds
// the result this screen shows; an empty screen, a folder or a package leave the panel idle.
export function VerifyScreenSignaturePanel() {
  const shown = useStore(verifyScreenShown);
  const held = useStore(verifiedDoc.store, (s) => s.path);
  const picking = useStore(verifyScreenPicking);
  // Back from a document tab, which verified its own document into the store: this screen's result again.
  useEffect(() => {
    if (shown && shown.path !== held) verifiedDoc.show(shown.path, shown.report, shown.sha256);
  }, [shown, held]);
  // While the screen verifies a new pick, the signatures of the result before it are not shown beside it.
  if (picking) return <p className="sig-panel">Belge inceleniyor…</p>;
  return <SignaturePanel idle={shown == null || shown.path !== held} />;
}

export function SignaturePanel({ idle = false }) {
  const s = useStore(verifiedDoc.store);
  if (idle || s.status === 'idle')
    return <p className="sig-panel">Bir belge açtığınızda ya da Belge Doğrula ile incelediğinizde imzaları burada görürsünüz.</p>;
  if (s.status === 'loading') return <p className="sig-panel">{s.fileName ? `${s.fileName} inceleniyor…` : 'Belge inceleniyor…'}</p>;
  if (s.status === 'error')
    return (
      <p className="sig-panel sig-panel__error" role="alert">
        {s.error || 'Belge incelenemedi.'}
      </p>
    );
  const sigs = Array.isArray(s.report?.signatures) ? s.report.signatures : [];
  if (sigs.length === 0)
    return (
      <div className="sig-panel">
        <p className="sig-panel__file">{s.fileName}</p>
        {s.report?.unverifiable ? <UnverifiableBox report={s.report} /> : <p>{s.report?.note || NO_SIGNATURE}</p>}
      </div>
    );
  const overallBadge = reportBadge(s.report);
  return (
    <div className="sig-panel">
      <p className="sig-panel__file" title={s.path}>
        {s.fileName}
      </p>
      <div className="sig-panel__summary">
        <span className="sig-panel__count">{panelSummary(sigs)}</span>
        {overallBadge ? <VerdictBadge b={overallBadge} prefix="İmzalar: " name={`Zozo doğrulama sonucu: ${overallBadge.label}`} /> : null}
      </div>
      <ul className="sig-panel__chain" key={s.path}>
        {sigs.map((_, i) => (
          <PanelNode key={i} node={panelNode(sigs, i)} initiallyOpen={i === 0} />
        ))}
      </ul>
      <p className="sig-panel__foot">{panelFooter(sigs)}</p>
    </div>
  );
}

function DetailBlock({ node }) {
  return (
    <section className="sig-detail__block">
      <h3>
        {node.title} <VerdictBadge b={node.badge} />
      </h3>
      {node.chip ? <p className="verify-card__kind">{node.chip}</p> : null}
      {node.relation ? <p className="verify-card__relation">{node.relation}</p> : null}
      <NodeBody node={node} />
    </section>
  );
}

export function SignatureDetailDialog() {
  const s = useStore(verifiedDoc.store);
  const sigs = Array.isArray(s.report?.signatures) ? s.report.signatures : [];
  if (s.detail == null || sigs.length === 0) return null;
  const nodes = sigs.map((_, i) => panelNode(sigs, i));
  const all = s.detail === 'all';
  if (!all && !nodes[s.detail]) return null;
  const shown = all ? nodes.filter((n) => n.kind === 'signature') : [nodes[s.detail]];
  const others = nodes.filter((n) => !shown.includes(n));
  const close = () => verifiedDoc.hideDetail();
  return (
    <ModalFrame
      title={all ? 'Belgedeki imzalar' : 'Zozo Ayrıntıları'}
      onClose={close}
      className="sig-detail"
      actions={
        <button type="button" className="btn btn--primary" data-autofocus onClick={close}>
          Kapat
        </button>
      }
    >
      {all ? (
        <p className="sig-detail__scope">
          Tıkladığınız imza alanının belgedeki hangi imzaya karşılık geldiği kesin olarak belirlenemedi; belgedeki tüm imzalar aşağıda listelenmiştir.
        </p>
      ) : null}
      {shown.map((n) => (
        <DetailBlock key={n.index} node={n} />
      ))}
      {others.length > 0 ? (
        <details className="sig-detail__more">
          <summary>Belgedeki diğer kayıtlar ({others.length}): zaman damgası, mühür ve diğer imzalar</summary>
          {others.map((n) => (
            <DetailBlock key={n.index} node={n} />
          ))}
        </details>
      ) : null}
      <p>
        Sonuçlar belgenin kendi içeriğine dayanır ve teknik (kriptografik) doğruluğu gösterir. Bir uyuşmazlıkta ispat değeri ilgili hukuki çerçeveye göre
        değerlendirilir.
      </p>
    </ModalFrame>
  );
}
