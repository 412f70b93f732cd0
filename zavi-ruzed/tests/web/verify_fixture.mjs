// Files for the verification page suites: a PDF whose pages carry signature widgets, test PKIs made by
// openssl, files signed by the engine's PAdES road, openssl cms and xmlsec1, e-Yazışma, UDF and e-Defter packages
// zipped by python3, pdfsig's verdict, and a loopback OCSP responder answering through openssl ocsp.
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

// A root and a signer under it, made by openssl in `dir`; `ocspUrl` goes into the signer's AIA, `leafExt` are
// further extension lines of the signer's certificate in openssl's extension-file form.
export function makePki(dir, name, rootCn, signerCn, ocspUrl = null, leafExt = []) {
  mkdirSync(dir, { recursive: true });
  const f = (n) => path.join(dir, `${name}-${n}`);
  const o = (...a) => run('openssl', a, { cwd: dir });
  o('req', '-utf8', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', f('root.key'), '-out', f('root.pem'), '-days', '3650', '-subj', `/C=TR/CN=${rootCn}`,
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  o('req', '-utf8', '-new', '-newkey', 'rsa:2048', '-nodes', '-keyout', f('leaf.key'), '-out', f('leaf.csr'), '-subj', `/C=TR/CN=${signerCn}`);
  const ext = ['basicConstraints=CA:FALSE', 'keyUsage=critical,digitalSignature,nonRepudiation'];
  if (ocspUrl) ext.push(`authorityInfoAccess=OCSP;URI:${ocspUrl}`);
  ext.push(...leafExt);
  writeFileSync(f('leaf.ext'), ext.join('\n') + '\n');
  o('x509', '-req', '-in', f('leaf.csr'), '-CA', f('root.pem'), '-CAkey', f('root.key'), '-CAcreateserial', '-days', '365', '-extfile', f('leaf.ext'), '-out', f('leaf.pem'));
  o('x509', '-in', f('leaf.pem'), '-outform', 'DER', '-out', f('leaf.der'));
  return { root: f('root.pem'), rootKey: f('root.key'), key: f('leaf.key'), cert: f('leaf.pem'), certDer: f('leaf.der'), dir };
}

// A second signer under the root of `pki`, its certificate naming no revocation service: the core judges it
// without asking anyone, so its verdict does not wait on an online re-check.
export function makeLeaf(pki, name, signerCn) {
  const f = (n) => path.join(pki.dir, `${name}-${n}`);
  const o = (...a) => run('openssl', a, { cwd: pki.dir });
  o('req', '-utf8', '-new', '-newkey', 'rsa:2048', '-nodes', '-keyout', f('leaf.key'), '-out', f('leaf.csr'), '-subj', `/C=TR/CN=${signerCn}`);
  writeFileSync(f('leaf.ext'), 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n');
  o('x509', '-req', '-in', f('leaf.csr'), '-CA', pki.root, '-CAkey', pki.rootKey, '-CAcreateserial', '-days', '365', '-extfile', f('leaf.ext'), '-out', f('leaf.pem'));
  o('x509', '-in', f('leaf.pem'), '-outform', 'DER', '-out', f('leaf.der'));
  return { root: pki.root, rootKey: pki.rootKey, key: f('leaf.key'), cert: f('leaf.pem'), certDer: f('leaf.der'), dir: pki.dir };
}

// PAdES by the engine's own signing road (pades-bench over a PEM key), with a visible signature area.
export function padesSign(pki, input, output) {
  run(process.env.DRAVIK_TEST_PADES_BENCH, ['--key', pki.key, '--cert', pki.certDer, '--in', input, '--out', output, '--visible']);
}

// The file as our signing road leaves it long-term when the authority's revocation data is out of reach: an
// incremental revision after the signature whose document security store holds the signer's certificate and its
// OCSP answer (made by openssl ocsp from an index that calls it good), the catalog naming the store.
export function withStoreRevision(pki, input, output) {
  const index = path.join(pki.dir, 'store-index.txt');
  const serial = run('openssl', ['x509', '-in', pki.cert, '-noout', '-serial']).toString().trim().split('=')[1];
  writeFileSync(index, `V\t391231000000Z\t\t${serial}\tunknown\t/CN=store\n`);
  const question = path.join(pki.dir, 'store-q.der');
  const answer = path.join(pki.dir, 'store-r.der');
  run('openssl', ['ocsp', '-issuer', pki.root, '-cert', pki.cert, '-no_nonce', '-reqout', question]);
  run('openssl', ['ocsp', '-reqin', question, '-index', index, '-rsigner', pki.root, '-rkey', pki.rootKey, '-CA', pki.root, '-respout', answer, '-ndays', '7']);
  const signed = readFileSync(input);
  const text = signed.toString('latin1');
  const trailers = [...text.matchAll(/\/Root (\d+) (\d+) R/g)];
  const [, root, gen] = trailers[trailers.length - 1];
  const size = Number([...text.matchAll(/\/Size (\d+)/g)].pop()[1]);
  const start = text.lastIndexOf(`\n${root} ${gen} obj`) + 1;
  const body = text.slice(text.indexOf('<<', start), text.indexOf('endobj', start)).trimEnd();
  const catalog = `<< /DSS ${size} 0 R ${body.slice(2)}`;
  const stream = (bytes) => Buffer.concat([Buffer.from(`<< /Length ${bytes.length} >>\nstream\n`, 'latin1'), bytes, Buffer.from('\nendstream', 'latin1')]);
  const objects = [
    [Number(root), Number(gen), Buffer.from(catalog, 'latin1')],
    [size, 0, Buffer.from(`<< /Certs [${size + 1} 0 R] /OCSPs [${size + 2} 0 R] >>`, 'latin1')],
    [size + 1, 0, stream(readFileSync(pki.certDer))],
    [size + 2, 0, stream(readFileSync(answer))],
  ];
  const parts = [signed, Buffer.from(signed[signed.length - 1] === 0x0a ? '' : '\n', 'latin1')];
  let at = parts.reduce((n, b) => n + b.length, 0);
  let xref = 'xref\n';
  for (const [num, g, content] of objects) {
    const piece = Buffer.concat([Buffer.from(`${num} ${g} obj\n`, 'latin1'), content, Buffer.from('\nendobj\n', 'latin1')]);
    xref += `${num} 1\n${String(at).padStart(10, '0')} ${String(g).padStart(5, '0')} n \n`;
    parts.push(piece);
    at += piece.length;
  }
  const prev = Number(text.slice(text.lastIndexOf('startxref') + 9).trim().split(/\s/)[0]);
  parts.push(Buffer.from(`${xref}trailer\n<< /Size ${size + 3} /Root ${root} ${gen} R /Prev ${prev} >>\nstartxref\n${at}\n%%EOF\n`, 'latin1'));
  writeFileSync(output, Buffer.concat(parts));
}

// CAdES detached beside its content, by openssl cms.
export function cadesSign(pki, content, output) {
  run('openssl', ['cms', '-sign', '-binary', '-cades', '-md', 'sha256', '-in', content, '-signer', pki.cert, '-inkey', pki.key, '-outform', 'DER', '-out', output]);
}

// XAdES enveloped by xmlsec1, the signer named by SigningCertificateV2.
// `root` is the document element's name with its namespace and `body` what it holds before the signature.
export function xadesSign(pki, output, { root = 'belge', ns = 'urn:belge', body = '<veri>Tutar 1000 TL</veri>' } = {}) {
  const DS = 'http://www.w3.org/2000/09/xmldsig#';
  const EXC = 'http://www.w3.org/2001/10/xml-exc-c14n#';
  const SHA = 'http://www.w3.org/2001/04/xmlenc#sha256';
  const digest = createHash('sha256').update(readFileSync(pki.certDer)).digest('base64');
  const qp = `<ds:Object><xades:QualifyingProperties xmlns:xades="http://uri.etsi.org/01903/v1.3.2#" Target="#sig"><xades:SignedProperties Id="sp"><xades:SignedSignatureProperties><xades:SigningTime>2026-01-01T00:00:00Z</xades:SigningTime><xades:SigningCertificateV2><xades:Cert><xades:CertDigest><ds:DigestMethod Algorithm="${SHA}"/><ds:DigestValue>${digest}</ds:DigestValue></xades:CertDigest></xades:Cert></xades:SigningCertificateV2></xades:SignedSignatureProperties></xades:SignedProperties></xades:QualifyingProperties></ds:Object>`;
  const template = `<?xml version="1.0" encoding="UTF-8"?>
<${root} xmlns="${ns}">${body}
<ds:Signature xmlns:ds="${DS}" Id="sig"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm="${EXC}"/><ds:SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/><ds:Reference URI=""><ds:Transforms><ds:Transform Algorithm="${DS}enveloped-signature"/><ds:Transform Algorithm="${EXC}"/></ds:Transforms><ds:DigestMethod Algorithm="${SHA}"/><ds:DigestValue/></ds:Reference><ds:Reference URI="#sp" Type="http://uri.etsi.org/01903#SignedProperties"><ds:Transforms><ds:Transform Algorithm="${EXC}"/></ds:Transforms><ds:DigestMethod Algorithm="${SHA}"/><ds:DigestValue/></ds:Reference></ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data/></ds:KeyInfo>${qp}</ds:Signature></${root}>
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
// unanswered until released (dropped) or answered late; in "good" it answers with `openssl ocsp` over the asked
// request, signed by the root.
export async function startOcspResponder() {
  let pki = null;
  let index = null;
  const state = { mode: 'good', seen: 0, held: [] };
  let n = 0;
  const answer = (question, res) => {
    const q = path.join(pki.dir, `ocsp-q${++n}.der`);
    const r = path.join(pki.dir, `ocsp-r${n}.der`);
    writeFileSync(q, question);
    run('openssl', ['ocsp', '-reqin', q, '-index', index, '-rsigner', pki.root, '-rkey', pki.rootKey, '-CA', pki.root, '-respout', r, '-ndays', '7']);
    const body = readFileSync(r);
    res.writeHead(200, { 'Content-Type': 'application/ocsp-response', 'Content-Length': body.length });
    res.end(body);
  };
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      state.seen += 1;
      if (state.mode === 'hold' || !pki) {
        state.held.push({ drop: () => res.destroy(), answer: () => answer(Buffer.concat(chunks), res) });
        return;
      }
      answer(Buffer.concat(chunks), res);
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
      for (const held of state.held.splice(0)) held.drop();
    },
    // The held questions answered now, as a slow responder would.
    answerHeld() {
      for (const held of state.held.splice(0)) held.answer();
    },
    stop() {
      this.release();
      server.closeAllConnections?.();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// A ZIP of `members` ([name, bytes or text] in order), written by python3's zipfile.
export function zipOf(output, members) {
  const script = [
    'import base64, json, sys, zipfile',
    "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:",
    '    for name, data in json.load(sys.stdin):',
    '        z.writestr(name, base64.b64decode(data))',
  ].join('\n');
  const input = JSON.stringify(members.map(([name, data]) => [name, Buffer.from(data).toString('base64')]));
  run('python3', ['-c', script, output], { input, stdio: ['pipe', 'pipe', 'pipe'] });
}

// A detached CAdES signature over `bytes` by openssl cms, DER.
export function cmsDetached(pki, bytes, name) {
  const input = path.join(pki.dir, `${name}.signed-content`);
  const output = path.join(pki.dir, `${name}.p7s`);
  writeFileSync(input, bytes);
  run('openssl', ['cms', '-sign', '-binary', '-cades', '-md', 'sha256', '-in', input, '-signer', pki.cert, '-inkey', pki.key, '-outform', 'DER', '-out', output]);
  return readFileSync(output);
}

// An e-Yazışma package: metadata of `version` ("1" or "2") declaring `fileName` and `mime` for the cover
// letters, the letters ([member, bytes]), one attachment, the final metadata; the package manifest signed by
// the signer, the final manifest over everything sealed by the same signer; `laterRels` ([kind, target, id])
// added to the relationships after both signatures, which cover no relationship. Returns the attachment's
// bytes.
export function eypPackage(pki, output, { version, letters, fileName, mime, laterRels = [] }) {
  const attachment = Buffer.from('%PDF-1.7\n% ek bir\n');
  const ustveri = `<?xml version="1.0" encoding="UTF-8"?>\n<Ustveri xmlns="urn:dpt:eyazisma:schema:xsd:Tipler-${version}"><BelgeId>B-42</BelgeId><Konu>Toplantı çağrısı</Konu><Tarih>2026-12-01</Tarih><BelgeNo>E-1</BelgeNo><DosyaAdi>${fileName}</DosyaAdi><MimeTuru>${mime}</MimeTuru><Olusturan><KurumKurulus><KKK>24308110</KKK><Adi>Deneme Bakanlığı</Adi></KurumKurulus></Olusturan><DagitimListesi><Dagitim><KurumKurulus><Adi>Deneme Valiliği</Adi></KurumKurulus><Ivedilik>IVEDI</Ivedilik></Dagitim></DagitimListesi><Ekler><Ek><Id EYazismaIdMi="true">ek1</Id><DosyaAdi>ek1.pdf</DosyaAdi><Ad>Ek ek1</Ad><Tur>DED</Tur><SiraNo>1</SiraNo><ImzaliMi>true</ImzaliMi></Ek></Ekler></Ustveri>`;
  const nihaiUstveri = '<?xml version="1.0" encoding="UTF-8"?>\n<NihaiUstveri xmlns="urn:dpt:eyazisma:schema:xsd:Tipler-2"><BelgeNo>E-2</BelgeNo><Zozolar><Zozo><Imzalayan><Kisi><IlkAdi>Ali</IlkAdi><Soyadi>Veli</Soyadi><Unvan>Müdür</Unvan></Kisi><Gorev>Daire Başkanı</Gorev></Imzalayan><Tarih>2026-12-02</Tarih></Zozo></Zozolar></NihaiUstveri>';
  const members = [['Ustveri/Ustveri.xml', ustveri], ...letters, ['Ekler/ek1.pdf', attachment], ['NihaiUstveri/NihaiUstveri.xml', nihaiUstveri]];
  const rels = [['UstVeri', '/Ustveri/Ustveri.xml'], ...letters.map(([member]) => ['UstYazi', member]), ['Ek', 'Ekler/ek1.pdf', 'IdEk_ek1'], ['NihaiUstveri', 'NihaiUstveri/NihaiUstveri.xml']];
  const manifest = (root, names) => {
    const refs = members.filter(([n]) => names(n)).map(([n, bytes]) => {
      const digest = createHash('sha256').update(Buffer.from(bytes)).digest('base64');
      return `<Reference URI="/${n}"><DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><DigestValue>${digest}</DigestValue></Reference>`;
    });
    return `<?xml version="1.0" encoding="UTF-8"?>\n<${root} xmlns="urn:dpt:eyazisma:schema:xsd:${root}-2">${refs.join('')}</${root}>`;
  };
  const content = (n) => !/^(PaketOzeti|Imzalar|NihaiUstveri|NihaiOzet|Muhur)\//.test(n);
  const paket = manifest('PaketOzeti', content);
  members.push(['PaketOzeti/PaketOzeti.xml', paket], ['Imzalar/imza.imz', cmsDetached(pki, paket, 'eyp-imza')]);
  rels.push(['PaketOzeti', 'PaketOzeti/PaketOzeti.xml'], ['ImzaCades', 'Imzalar/imza.imz']);
  const nihai = manifest('NihaiOzet', (n) => !/^(NihaiOzet|Muhur)\//.test(n));
  members.push(['NihaiOzet/NihaiOzet.xml', nihai], ['Muhur/muhur.imz', cmsDetached(pki, nihai, 'eyp-muhur')]);
  rels.push(['NihaiOzet', 'NihaiOzet/NihaiOzet.xml'], ['MuhurCades', 'Muhur/muhur.imz'], ...laterRels);
  let n = 0;
  const relsXml = `<?xml version="1.0" encoding="UTF-8"?>\n<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">${rels
    .map(([kind, target, id]) => `<Relationship Type="http://eyazisma.dpt/iliskiler/${kind}" Target="${target}" Id="${id ?? `R${++n}`}"/>`)
    .join('')}</Relationships>`;
  zipOf(output, [['_rels/.rels', relsXml], ...members]);
  return attachment;
}

// A UDF document's content.xml built run by run: each run's text joins the document text and its element
// points at it by UTF-16 offsets.
export class UdfContent {
  constructor() {
    this.text = '';
  }

  run(text, attrs = '', element = 'content') {
    const start = this.text.length;
    this.text += text;
    return `<${element} startOffset="${start}" length="${text.length}"${attrs ? ` ${attrs}` : ''}/>`;
  }

  xml(elements) {
    return `<?xml version="1.0" encoding="UTF-8"?>\n<template format_id="1.8"><content><![CDATA[${this.text}]]></content><properties><pageFormat mediaSizeName="1" leftMargin="40.0" rightMargin="42.5" topMargin="42.5" bottomMargin="42.5" paperOrientation="1"/></properties><styles><style name="hvl-default" family="Times New Roman" size="12"/></styles><elements resolver="hvl-default">${elements}</elements></template>`;
  }
}

// A UDF package: content.xml, its properties and the signer's detached signature over content.xml.
export function udfPackage(pki, output, contentXml) {
  zipOf(output, [
    ['content.xml', contentXml],
    ['documentproperties.xml', '<properties><entry key="uyapsicil">2026/1234</entry></properties>'],
    ['sign.sgn', cmsDetached(pki, contentXml, 'udf-imza')],
  ]);
}

// An e-Defter package: XML ledger parts ([name, bytes]) in the ledger namespace, stored as they are.
export const EDEFTER_NS = 'http://www.edefter.gov.tr';
export const edefterPackage = (output, parts) => zipOf(output, parts);

export const ensureDir = (d) => mkdirSync(d, { recursive: true });
