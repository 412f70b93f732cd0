// Files and report records for the verification page suites: a PDF whose pages carry signature widgets, and
// the report shapes the verification commands answer.
import { mkdirSync } from 'node:fs';

// Pages (width, height) with their signature widget rectangles in PDF units.
export function pdfWithSignatureFields(pages) {
  const objects = [];
  const pageIds = [];
  const fieldIds = [];
  let next = 3;
  for (const { size: [w, h], fields } of pages) {
    const pageId = next++;
    const contentId = next++;
    const ids = fields.map(() => next++);
    pageIds.push(pageId);
    const content = `0.2 w 10 10 ${w - 20} ${h - 20} re S`;
    objects[contentId] = `<< /Length ${content.length} >>\nstream\n${content}\nendstream`;
    objects[pageId] = `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${w} ${h}] /Contents ${contentId} 0 R /Annots [${ids.map((i) => `${i} 0 R`).join(' ')}] >>`;
    fields.forEach((rect, k) => {
      objects[ids[k]] = `<< /Type /Annot /Subtype /Widget /FT /Sig /T (Zozo${ids[k]}) /F 4 /P ${pageId} 0 R /Rect [${rect.join(' ')}] >>`;
      fieldIds.push(ids[k]);
    });
  }
  objects[1] = `<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [${fieldIds.map((i) => `${i} 0 R`).join(' ')}] /SigFlags 3 >> >>`;
  objects[2] = `<< /Type /Pages /Kids [${pageIds.map((id) => `${id} 0 R`).join(' ')}] /Count ${pageIds.length} >>`;
  let out = '%PDF-1.7\n';
  const offsets = [];
  for (let id = 1; id < objects.length; id++) {
    offsets[id] = out.length;
    out += `${id} 0 obj\n${objects[id]}\nendobj\n`;
  }
  const xref = out.length;
  out += `xref\n0 ${objects.length}\n0000000000 65535 f \n`;
  for (let id = 1; id < objects.length; id++) out += `${String(offsets[id]).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

export const approval = (over = {}) => ({
  kind: 'Approval',
  verdict: 'GECERLI',
  assurance: 'FULL',
  signer_cn: 'Ayşe Yılmaz',
  issuer_cn: 'Test ESHS',
  serial_masked: '12…34',
  trusted: true,
  integrity_evaluated: true,
  level: 'B-T',
  class: 'QUALIFIED_CANDIDATE',
  timestamp: { gen_time: '20240131101500Z', imprint_binds_signature: true },
  revocation_status: 'GOOD',
  revocation_source: 'EMBEDDED',
  warnings: [],
  ...over,
});

export const report = (signatures, over = {}) => ({ signature_count: signatures.length, signatures, ...over });

// Members that do not apply are left out, as the core leaves them out.
export const verifiedFile = (path, rep, over = {}) => ({
  path,
  file_name: path.split('/').pop(),
  sha256: 'a'.repeat(64),
  report: rep,
  online_pending: false,
  online_notice: false,
  ...over,
});

export const ensureDir = (d) => mkdirSync(d, { recursive: true });
