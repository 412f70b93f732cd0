// Files for the verification page suites: a PDF whose pages carry signature widgets, test PKIs made by
// openssl, files signed by the engine's PAdES road, openssl cms and xmlsec1, pdfsig's verdict, and a loopback
// OCSP responder answering through openssl ocsp.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import path from 'node:path';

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

const run = (cmd, args, opts = {}) => execFileSync(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], ...opts });

// Same-length change of the first `from` in a file, as a byte changed after signing.
export function flip(file, from, to) {
  const bytes = readFileSync(file);
  const at = bytes.indexOf(Buffer.from(from, 'latin1'));
  if (at < 0 || from.length !== to.length) throw new Error(`flip: ${from} not in ${file}`);
  Buffer.from(to, 'latin1').copy(bytes, at);
  writeFileSync(file, bytes);
}

// A root and a signer under it, made by openssl in `dir`; `ocspUrl` goes into the signer's AIA.
export function makePki(dir, name, rootCn, signerCn, ocspUrl = null) {
  mkdirSync(dir, { recursive: true });
  const f = (n) => path.join(dir, `${name}-${n}`);
  const o = (...a) => run('openssl', a, { cwd: dir });
  o('req', '-utf8', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', f('root.key'), '-out', f('root.pem'), '-days', '3650', '-subj', `/C=TR/CN=${rootCn}`,
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  o('req', '-utf8', '-new', '-newkey', 'rsa:2048', '-nodes', '-keyout', f('leaf.key'), '-out', f('leaf.csr'), '-subj', `/C=TR/CN=${signerCn}`);
  const ext = ['basicConstraints=CA:FALSE', 'keyUsage=critical,digitalSignature,nonRepudiation'];
  if (ocspUrl) ext.push(`authorityInfoAccess=OCSP;URI:${ocspUrl}`);
  writeFileSync(f('leaf.ext'), ext.join('\n') + '\n');
  o('x509', '-req', '-in', f('leaf.csr'), '-CA', f('root.pem'), '-CAkey', f('root.key'), '-CAcreateserial', '-days', '365', '-extfile', f('leaf.ext'), '-out', f('leaf.pem'));
  o('x509', '-in', f('leaf.pem'), '-outform', 'DER', '-out', f('leaf.der'));
  return { root: f('root.pem'), rootKey: f('root.key'), key: f('leaf.key'), cert: f('leaf.pem'), certDer: f('leaf.der'), dir };
}

// PAdES by the engine's own signing road (pades-bench over a PEM key), with a visible signature area.
export function padesSign(pki, input, output) {
  run(process.env.DRAVIK_TEST_PADES_BENCH, ['--key', pki.key, '--cert', pki.certDer, '--in', input, '--out', output, '--visible']);
}

// CAdES detached beside its content, by openssl cms.
export function cadesSign(pki, content, output) {
  run('openssl', ['cms', '-sign', '-binary', '-cades', '-md', 'sha256', '-in', content, '-signer', pki.cert, '-inkey', pki.key, '-outform', 'DER', '-out', output]);
}

// XAdES enveloped by xmlsec1, the signer named by SigningCertificateV2.
export function xadesSign(pki, output) {
  const DS = 'http://www.w3.org/2000/09/xmldsig#';
  const EXC = 'http://www.w3.org/2001/10/xml-exc-c14n#';
  const SHA = 'http://www.w3.org/2001/04/xmlenc#sha256';
  const digest = createHash('sha256').update(readFileSync(pki.certDer)).digest('base64');
  const qp = `<ds:Object><xades:QualifyingProperties xmlns:xades="http://uri.etsi.org/01903/v1.3.2#" Target="#sig"><xades:SignedProperties Id="sp"><xades:SignedSignatureProperties><xades:SigningTime>2026-01-01T00:00:00Z</xades:SigningTime><xades:SigningCertificateV2><xades:Cert><xades:CertDigest><ds:DigestMethod Algorithm="${SHA}"/><ds:DigestValue>${digest}</ds:DigestValue></xades:CertDigest></xades:Cert></xades:SigningCertificateV2></xades:SignedSignatureProperties></xades:SignedProperties></xades:QualifyingProperties></ds:Object>`;
  const template = `<?xml version="1.0" encoding="UTF-8"?>
<belge xmlns="urn:belge"><veri>Tutar 1000 TL</veri>
<ds:Signature xmlns:ds="${DS}" Id="sig"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm="${EXC}"/><ds:SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/><ds:Reference URI=""><ds:Transforms><ds:Transform Algorithm="${DS}enveloped-signature"/><ds:Transform Algorithm="${EXC}"/></ds:Transforms><ds:DigestMethod Algorithm="${SHA}"/><ds:DigestValue/></ds:Reference><ds:Reference URI="#sp" Type="http://uri.etsi.org/01903#SignedProperties"><ds:Transforms><ds:Transform Algorithm="${EXC}"/></ds:Transforms><ds:DigestMethod Algorithm="${SHA}"/><ds:DigestValue/></ds:Reference></ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data/></ds:KeyInfo>${qp}</ds:Signature></belge>
`;
  const tmpl = `${output}.tmpl`;
  writeFileSync(tmpl, template);
  run('xmlsec1', ['--sign', '--id-attr:Id', 'http://uri.etsi.org/01903/v1.3.2#:SignedProperties', '--privkey-pem', `${pki.key},${pki.cert}`, '--output', output, tmpl]);
  rmSync(tmpl);
}

// What pdfsig says of a file's signatures: "valid" when every one is, otherwise "invalid".
export function pdfsigVerdict(file) {
  let out;
  try {
    out = run('pdfsig', [file]).toString();
  } catch (e) {
    out = `${e.stdout ?? ''}`;
  }
  const found = (out.match(/Signature Validation: (.*)/g) ?? []).map((l) => l.replace('Signature Validation: ', '').trim());
  return found.length > 0 && found.every((v) => v === 'Signature is Valid.') ? 'valid' : 'invalid';
}

// An OCSP responder on 127.0.0.1 for the signer `serve(pki)` names: in "hold" it keeps each question
// unanswered until released; in "good" it answers with `openssl ocsp` over the asked request, signed by the root.
export async function startOcspResponder() {
  let pki = null;
  let index = null;
  const state = { mode: 'good', seen: 0, held: [] };
  let n = 0;
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      state.seen += 1;
      if (state.mode === 'hold' || !pki) {
        state.held.push(() => res.destroy());
        return;
      }
      const q = path.join(pki.dir, `ocsp-q${++n}.der`);
      const r = path.join(pki.dir, `ocsp-r${n}.der`);
      writeFileSync(q, Buffer.concat(chunks));
      run('openssl', ['ocsp', '-reqin', q, '-index', index, '-rsigner', pki.root, '-rkey', pki.rootKey, '-CA', pki.root, '-respout', r, '-ndays', '7']);
      const body = readFileSync(r);
      res.writeHead(200, { 'Content-Type': 'application/ocsp-response', 'Content-Length': body.length });
      res.end(body);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    state,
    serve(of) {
      pki = of;
      index = path.join(of.dir, 'ocsp-index.txt');
      const serial = run('openssl', ['x509', '-in', of.cert, '-noout', '-serial']).toString().trim().split('=')[1];
      const subject = run('openssl', ['x509', '-in', of.cert, '-noout', '-subject', '-nameopt', 'compat']).toString().trim().replace(/^subject=\s*/, '');
      writeFileSync(index, `V\t391231000000Z\t\t${serial}\tunknown\t${subject}\n`);
    },
    release() {
      for (const drop of state.held.splice(0)) drop();
    },
    stop() {
      this.release();
      server.closeAllConnections?.();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// Report records as the verification commands answer them, for the package views (e-Defter, e-Yazışma, UDF)
// whose page flows still draw recorded answers.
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
