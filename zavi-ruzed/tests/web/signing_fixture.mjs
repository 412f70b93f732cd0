// Real peers for the signing pages: a SoftHSM2 token pinned in the program's settings with two
// qualified test certificates (RSA and P-256) under a root the user approved, its CRL and an
// RFC 3161 authority made of `openssl ts` on 127.0.0.1, and PDF fixtures.
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { appendFileSync, mkdirSync, readFileSync, realpathSync, renameSync, writeFileSync } from 'node:fs';
import path from 'node:path';

export const SOFTHSM = realpathSync('/usr/lib/softhsm/libsofthsm2.so');
export const PIN = '1234';

const run = (cmd, args, opts = {}) => execFileSync(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], ...opts });
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// An HTTP server on 127.0.0.1 answering with `handler(body)` → { status, type, body }.
function serve(handler) {
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      try {
        const out = handler(req, Buffer.concat(chunks));
        res.writeHead(out.status, { 'Content-Type': out.type, 'Content-Length': out.body.length });
        res.end(out.body);
      } catch {
        res.writeHead(500);
        res.end();
      }
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

export class CardFixture {
  constructor(work) {
    this.work = work;
    this.home = path.join(work, 'home');
    this.dataDir = path.join(this.home, '.dravik-qes');
    this.pki = path.join(work, 'pki');
    this.hsm = path.join(work, 'hsm');
    for (const d of [this.dataDir, this.pki, path.join(this.hsm, 'tokens'), path.join(this.dataDir, 'trusted-roots')]) mkdirSync(d, { recursive: true });
    this.conf = path.join(this.hsm, 'softhsm2.conf');
    writeFileSync(this.conf, `directories.tokendir = ${path.join(this.hsm, 'tokens')}\nobjectstore.backend = file\nlog.level = ERROR\n`);
    this.env = { ...process.env, HOME: this.home, SOFTHSM2_CONF: this.conf };
    this.tsaRequests = 0;
    this.tsaDown = false;
    this.crlDown = false;
    this.certs = {};
  }

  p(name) {
    return path.join(this.pki, name);
  }

  async start() {
    // CRL and time-stamping authority first: the certificates name the CRL's address.
    this.crlServer = await serve((req) => {
      if (this.crlDown) return { status: 503, type: 'text/plain', body: Buffer.from('down') };
      return { status: 200, type: 'application/pkix-crl', body: readFileSync(this.p('root.crl')) };
    });
    this.tsaServer = await serve((req, body) => {
      if (this.tsaDown) return { status: 503, type: 'text/plain', body: Buffer.from('down') };
      this.tsaRequests += 1;
      const q = this.p(`q${this.tsaRequests}.tsq`);
      const r = this.p(`r${this.tsaRequests}.tsr`);
      writeFileSync(q, body);
      run('openssl', ['ts', '-reply', '-config', this.p('tsa.cnf'), '-queryfile', q, '-signer', this.p('tsa.pem'), '-inkey', this.p('tsa.key'), '-chain', this.p('root.pem'), '-out', r]);
      return { status: 200, type: 'application/timestamp-reply', body: readFileSync(r) };
    });
    this.crlUrl = `http://127.0.0.1:${this.crlServer.address().port}/root.crl`;
    this.tsaUrl = `http://127.0.0.1:${this.tsaServer.address().port}/ts`;

    const o = (...a) => run('openssl', a, { cwd: this.pki });
    o('req', '-utf8', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'root.key', '-out', 'root.pem', '-days', '365', '-subj', '/C=TR/CN=Deneme Nitelikli Kök',
      '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
    writeFileSync(this.p('index.txt'), '');
    writeFileSync(this.p('crlnumber'), '01\n');
    writeFileSync(this.p('ca.cnf'), `[ca]\ndefault_ca=d\n[d]\ndatabase=${this.p('index.txt')}\ncrlnumber=${this.p('crlnumber')}\ndefault_md=sha256\ndefault_crl_days=2\n`);
    // The time-stamping authority's certificate under the same root.
    o('genpkey', '-algorithm', 'EC', '-pkeyopt', 'ec_paramgen_curve:P-256', '-out', 'tsa.key');
    o('req', '-utf8', '-new', '-key', 'tsa.key', '-subj', '/C=TR/CN=Deneme Zaman Damgası', '-out', 'tsa.csr');
    // The sign road checks the authority's revocation too, so its certificate names the root's CRL.
    writeFileSync(this.p('tsa.ext'), `extendedKeyUsage=critical,timeStamping\nkeyUsage=critical,digitalSignature\nbasicConstraints=CA:FALSE\ncrlDistributionPoints=URI:${this.crlUrl}\n`);
    o('x509', '-req', '-in', 'tsa.csr', '-CA', 'root.pem', '-CAkey', 'root.key', '-CAcreateserial', '-days', '30', '-extfile', 'tsa.ext', '-out', 'tsa.pem');
    this.renewCrl();
    writeFileSync(this.p('tsaserial'), '01\n');
    writeFileSync(
      this.p('tsa.cnf'),
      `[tsa]\ndefault_tsa=t\n[t]\nserial=${this.p('tsaserial')}\nsigner_digest=sha256\ndefault_policy=1.2.3.4.1\ndigests=sha256,sha384,sha512\naccuracy=secs:1\ness_cert_id_chain=no\ness_cert_id_alg=sha256\n`,
    );

    // The approved extra root.
    const rootDer = o('x509', '-in', 'root.pem', '-outform', 'DER');
    writeFileSync(path.join(this.dataDir, 'trusted-roots', 'deneme.der'), rootDer);
    writeFileSync(path.join(this.dataDir, 'trusted-roots.approved'), `${sha256(rootDer)} deneme.der\n`);

    // The token and the program's pin of the module.
    const hsmEnv = { env: this.env };
    run('softhsm2-util', ['--init-token', '--free', '--label', 'Kart', '--so-pin', '5678', '--pin', PIN], hsmEnv);
    this.addSigner('a1', ['-algorithm', 'RSA', '-pkeyopt', 'rsa_keygen_bits:2048'], 'Rsa Imzaci');
    this.addSigner('a2', ['-algorithm', 'EC', '-pkeyopt', 'ec_paramgen_curve:P-256'], 'Ec Imzaci');
    const module = readFileSync(SOFTHSM);
    writeFileSync(path.join(this.dataDir, 'config.json'), JSON.stringify({ pkcs11_module_path: SOFTHSM, pkcs11_module_sha256: sha256(module) }, null, 2) + '\n');
  }

  // The root's CRL, issued now. A CRL issued before a certificate's notBefore says nothing about that
  // certificate, and the verifier rightly refuses it as evidence; so it is issued again after every certificate
  // the root signs (a certificate made in the next second than the CRL left the signature undetermined).
  renewCrl() {
    const o = (...a) => run('openssl', a, { cwd: this.pki });
    o('ca', '-gencrl', '-config', 'ca.cnf', '-keyfile', 'root.key', '-cert', 'root.pem', '-out', 'root.crl.pem');
    o('crl', '-in', 'root.crl.pem', '-outform', 'DER', '-out', 'root.crl.tmp');
    renameSync(this.p('root.crl.tmp'), this.p('root.crl'));
  }

  // On the token labelled `tokenLabel`; `policy` names the certificate's policy (a personal qualified one by
  // default), `serial` the subject's serialNumber (an 11-digit one entitles the stamp to the legal note).
  addSigner(id, keyArgs, cn, { tokenLabel = 'Kart', policy, serial } = {}) {
    this.issueSigner(id, keyArgs, cn, policy, serial);
    const o = (...a) => run('openssl', a, { cwd: this.pki });
    o('pkcs8', '-topk8', '-nocrypt', '-in', `${id}.key`, '-out', `${id}.p8`);
    const env = { env: this.env };
    run('softhsm2-util', ['--import', this.p(`${id}.p8`), '--token', tokenLabel, '--label', cn, '--id', id, '--pin', PIN], env);
    run('pkcs11-tool', ['--module', SOFTHSM, '--token-label', tokenLabel, '--login', '--pin', PIN, '--write-object', this.p(`${id}.der`), '--type', 'cert', '--id', id, '--label', cn], env);
  }

  // A further token on the module, empty until signers are added to it.
  addToken(label) {
    run('softhsm2-util', ['--init-token', '--free', '--label', label, '--so-pin', '5678', '--pin', PIN], { env: this.env });
  }

  // A mobile line's qualified RSA certificate under the same root, kept by the product server, never on the token:
  // answers the key (PEM) and certificate (DER) files.
  addMobileSigner(id, cn) {
    this.issueSigner(id, ['-algorithm', 'RSA', '-pkeyopt', 'rsa_keygen_bits:2048'], cn);
    return { key: this.p(`${id}.key`), cert: this.p(`${id}.der`) };
  }

  // The program's settings with mobile signing switched on.
  enableMobileSigning() {
    const file = path.join(this.dataDir, 'config.json');
    const config = JSON.parse(readFileSync(file, 'utf8'));
    writeFileSync(file, JSON.stringify({ ...config, mobil_zozo_enabled: true }, null, 2) + '\n');
  }

  issueSigner(id, keyArgs, cn, policy = '2.16.792.1.2.1.1.5.7.1.1', serial = 'TCKTR12345678901') {
    const o = (...a) => run('openssl', a, { cwd: this.pki });
    o('genpkey', ...keyArgs, '-out', `${id}.key`);
    o('req', '-new', '-key', `${id}.key`, '-subj', `/C=TR/serialNumber=${serial}/CN=${cn}`, '-out', `${id}.csr`);
    writeFileSync(
      this.p(`${id}.ext`),
      [
        'keyUsage=critical,nonRepudiation',
        `certificatePolicies=${policy}`,
        '1.3.6.1.5.5.7.1.3=DER:30143008060604008E4601013008060604008E460104',
        `crlDistributionPoints=URI:${this.crlUrl}`,
        'basicConstraints=CA:FALSE',
      ].join('\n') + '\n',
    );
    o('x509', '-req', '-in', `${id}.csr`, '-CA', 'root.pem', '-CAkey', 'root.key', '-CAcreateserial', '-days', '30', '-extfile', `${id}.ext`, '-outform', 'DER', '-out', `${id}.der`);
    const der = readFileSync(this.p(`${id}.der`));
    this.certs[cn] = { id, thumbprint: sha256(der), serial: o('x509', '-inform', 'DER', '-in', `${id}.der`, '-noout', '-serial').toString().trim().split('=')[1] };
    this.renewCrl();
  }

  // `pkcs11-tool -O` of the token: the certificate objects' CKA_IDs.
  listedCertIds() {
    const out = run('pkcs11-tool', ['--module', SOFTHSM, '-O', '--type', 'cert'], { env: this.env }).toString();
    return [...out.matchAll(/ID:\s+([0-9a-f]+)/g)].map((m) => m[1]);
  }

  stop() {
    this.crlServer?.close();
    this.tsaServer?.close();
  }
}

// The kit's long-term authority (`kit-tsa --ltv-pki`) as a second time-stamping authority beside the card's: its
// own root, approved in the fixture's data folder, issues the authority's certificate, which names the root's CRL
// on 127.0.0.1. The signing road collects revocation data for certificates that a document's tokens carry from
// public hosts only, so that CRL is never fetched and a long-term level stays short of its data. Answers the
// authority's address and a stop function.
export async function startLongTermAuthority(fixture, dir) {
  mkdirSync(dir, { recursive: true });
  const child = spawn(process.env.DRAVIK_TEST_KIT_TSA, ['--ltv-pki', dir], { stdio: ['pipe', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /port (\d+)/.exec(out);
      if (m) resolve(Number(m[1]));
    });
    child.on('exit', (code) => reject(new Error(`kit-tsa ended (${code}) before it listened`)));
  });
  const rootDer = readFileSync(path.join(dir, 'root.der'));
  writeFileSync(path.join(fixture.dataDir, 'trusted-roots', 'uzun-vade.der'), rootDer);
  appendFileSync(path.join(fixture.dataDir, 'trusted-roots.approved'), `${sha256(rootDer)} uzun-vade.der\n`);
  return {
    url: `http://127.0.0.1:${port}/ts`,
    stop: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once('exit', () => resolve());
        child.stdin.end();
      }),
  };
}

// A PDF of the given page sizes (points), each page drawing a frame; `rotate` maps page index → /Rotate,
// `crop` page index → its /CropBox [llx lly urx ury].
export function makePdf(sizes, rotate = {}, crop = {}) {
  const objects = [];
  const pageIds = [];
  const first = 3;
  sizes.forEach(([w, h], i) => {
    const content = `0.2 w 10 10 ${w - 20} ${h - 20} re S ${20 + i * 5} ${h / 2} m ${w - 20} ${h / 2} l S`;
    const pageId = first + i * 2;
    const contentId = pageId + 1;
    pageIds.push(pageId);
    objects[pageId] = `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${w} ${h}]${rotate[i] ? ` /Rotate ${rotate[i]}` : ''}${crop[i] ? ` /CropBox [${crop[i].join(' ')}]` : ''} /Contents ${contentId} 0 R >>`;
    objects[contentId] = `<< /Length ${content.length} >>\nstream\n${content}\nendstream`;
  });
  objects[1] = '<< /Type /Catalog /Pages 2 0 R >>';
  objects[2] = `<< /Type /Pages /Kids [${pageIds.map((id) => `${id} 0 R`).join(' ')}] /Count ${sizes.length} >>`;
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

// Twelve pages of mixed sizes; page 3 (index 2) is turned by 90 degrees.
export const TWELVE_PAGES = [
  [595, 842], [842, 595], [595, 842], [612, 792], [420, 595], [595, 842], [1190, 842], [595, 842], [300, 300], [595, 842], [792, 612], [595, 842],
];
export const ROTATED_PAGE = 2;
