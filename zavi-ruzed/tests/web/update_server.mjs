// A loopback HTTPS update server for the page suites: its own certificate (openssl), a minisign key made with
// node's Ed25519, the manifest the updater asks for, and a package whose download can be held at a byte count
// until the test lets it go on. Until an offer is set the manifest answers 503, as a server that is down.
import https from 'node:https';
import { execFileSync } from 'node:child_process';
import { createHash, generateKeyPairSync, randomBytes, sign } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';

const b64 = (bytes) => Buffer.from(bytes).toString('base64');
const KEY_ID = Buffer.from([1, 2, 3, 4, 5, 6, 7, 8]);

export class UpdateServer {
  constructor(dir) {
    this.dir = dir;
    const { publicKey, privateKey } = generateKeyPairSync('ed25519');
    this.privateKey = privateKey;
    this.publicRaw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
    this.mode = { kind: 'down' };
    this.packageGets = 0;
  }

  async start() {
    const key = path.join(this.dir, 'update-key.pem');
    this.caFile = path.join(this.dir, 'update-cert.pem');
    execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', key, '-out', this.caFile,
      '-days', '1', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
    this.server = https.createServer({ key: readFileSync(key), cert: readFileSync(this.caFile) }, (req, res) => this.handle(req, res));
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.base = `https://127.0.0.1:${this.server.address().port}`;
  }

  stop() {
    this.release();
    this.server?.closeAllConnections?.();
    return new Promise((resolve) => (this.server ? this.server.close(() => resolve()) : resolve()));
  }

  // The bridge's variables that point the updater here.
  env() {
    const file = `untrusted comment: minisign public key test\n${b64(Buffer.concat([Buffer.from('Ed'), KEY_ID, this.publicRaw]))}\n`;
    return {
      DRAVIK_TEST_UPDATE_ENDPOINT: `${this.base}/{{target}}/{{arch}}/{{current_version}}`,
      DRAVIK_TEST_UPDATE_PUBKEY: b64(file),
      DRAVIK_TEST_UPDATE_CA: this.caFile,
    };
  }

  // The minisign signature file (prehashed form) of `data`, as the manifest carries it; the trusted comment names
  // the version the package is, as a release signature does.
  signature(data, version) {
    const digest = createHash('blake2b512').update(data).digest();
    const sig = sign(null, digest, this.privateKey);
    const trusted = `timestamp:1 version:${version}`;
    const global = sign(null, Buffer.concat([sig, Buffer.from(trusted)]), this.privateKey);
    return b64(`untrusted comment: signature\n${b64(Buffer.concat([Buffer.from('ED'), KEY_ID, sig]))}\ntrusted comment: ${trusted}\n${b64(global)}\n`);
  }

  down() {
    this.mode = { kind: 'down' };
  }

  upToDate() {
    this.mode = { kind: 'none' };
  }

  // Offers `version` with a package of `size` bytes; `holdAt` holds the download after that many bytes until
  // release(); `tamper` serves the package with one byte changed after it was signed.
  offer({ version, notes = null, pubDate = null, size, holdAt = null, tamper = false }) {
    const pkg = randomBytes(size);
    const signature = this.signature(pkg, version);
    const served = Buffer.from(pkg);
    if (tamper) served[served.length >> 1] ^= 0xff;
    this.release();
    this.held = holdAt == null ? null : new Promise((resolve) => (this.release = resolve));
    this.mode = { kind: 'offer', version, notes, pubDate, served, holdAt, signature };
  }

  release() {}

  async handle(req, res) {
    const m = this.mode;
    if (req.url.startsWith('/pkg/') && m.kind === 'offer') {
      this.packageGets++;
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': m.served.length });
      if (m.holdAt == null) return res.end(m.served);
      res.write(m.served.subarray(0, m.holdAt));
      await this.held;
      return res.end(m.served.subarray(m.holdAt));
    }
    if (m.kind === 'down') {
      res.writeHead(503);
      return res.end();
    }
    if (m.kind === 'none') {
      res.writeHead(204);
      return res.end();
    }
    const manifest = {
      version: m.version,
      notes: m.notes,
      pub_date: m.pubDate,
      platforms: { 'linux-x86_64': { url: `${this.base}/pkg/dravik-${m.version}.deb`, signature: m.signature } },
    };
    res.writeHead(200, { 'Content-Type': 'application/json' });
    return res.end(JSON.stringify(manifest));
  }
}
