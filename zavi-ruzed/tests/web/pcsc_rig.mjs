// A private pcscd (socket-activated on a socket of its own, never the system's daemon) with one vpcd reader,
// and a virtual card for it: connected, the reader holds a card; closed, the card is pulled.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { createServer, connect } from 'node:net';
import path from 'node:path';
import { LONG_WAIT_MS, pollUntil } from './bridge_wait.mjs';

const PCSCD = '/usr/sbin/pcscd';
const VPCD = '/usr/lib/pcsc/drivers/serial/libifdvpcd.so';
const ACTIVATE = '/usr/bin/systemd-socket-activate';
// An ATR of a T=0 card without historical bytes.
const ATR = Buffer.from([0x3b, 0x00]);

export const pcscAvailable = () => [PCSCD, VPCD, ACTIVATE].every((f) => existsSync(f));

function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

export class PrivatePcscd {
  constructor(dir) {
    this.dir = dir;
    this.socket = path.join(dir, 'pcscd.comm');
  }

  async start() {
    this.port = await freePort();
    const conf = path.join(this.dir, 'reader.conf.d');
    mkdirSync(conf, { recursive: true });
    writeFileSync(path.join(conf, 'vpcd'), `FRIENDLYNAME "Dravik Test PCD"\nDEVICENAME /dev/null:${this.port}\nLIBPATH ${VPCD}\nCHANNELID ${this.port}\n`);
    this.child = spawn(ACTIVATE, ['-l', this.socket, PCSCD, '-f', '-c', conf], { stdio: 'ignore', detached: false });
    // The activator starts the daemon at the first connection to its socket; the daemon then loads the reader.
    const woke = await pollUntil(
      () =>
        new Promise((resolve) => {
          const s = connect({ path: this.socket });
          s.once('connect', () => {
            s.destroy();
            resolve(true);
          });
          s.once('error', () => resolve(false));
        }),
      (ok) => ok,
      LONG_WAIT_MS,
    );
    if (!woke) throw new Error('pcscd: its socket never answered');
  }

  // Inserts the card: connects to the driver's port (polling until it listens) and serves power and ATR.
  async insert() {
    const sock = await pollUntil(
      () =>
        new Promise((resolve) => {
          const s = connect(this.port, '127.0.0.1');
          s.once('connect', () => resolve(s));
          s.once('error', () => resolve(null));
        }),
      (s) => s != null,
      LONG_WAIT_MS,
    );
    if (!sock) throw new Error('vpcd: the reader driver never listened');
    let pending = Buffer.alloc(0);
    const frame = (body) => Buffer.concat([Buffer.from([body.length >> 8, body.length & 0xff]), body]);
    sock.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      while (pending.length >= 2) {
        const len = pending.readUInt16BE(0);
        if (pending.length < 2 + len) break;
        const msg = pending.subarray(2, 2 + len);
        pending = pending.subarray(2 + len);
        // 0 power off, 1 power on, 2 reset: no answer; 4 the ATR. Every command: "no such file".
        if (len === 1) {
          if (msg[0] === 4) sock.write(frame(ATR));
        } else sock.write(frame(Buffer.from([0x6a, 0x82])));
      }
    });
    sock.on('error', () => {});
    this.card = sock;
  }

  pull() {
    this.card?.destroy();
    this.card = null;
  }

  stop() {
    this.pull();
    if (this.child && this.child.exitCode == null) this.child.kill('SIGTERM');
  }
}
