// A private pcscd (socket-activated on a socket of its own, never the system's daemon) with one vpcd reader,
// and a virtual card for it: connected, the reader holds a card; closed, the card is pulled.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { createInterface } from 'node:readline';
import path from 'node:path';
import { LONG_WAIT_MS, pollUntil } from './bridge_wait.mjs';

const PCSCD = '/usr/sbin/pcscd';
const VPCD = '/usr/lib/pcsc/drivers/serial/libifdvpcd.so';
const ACTIVATE = '/usr/bin/systemd-socket-activate';
// An ATR of a T=0 card without historical bytes.
const ATR = Buffer.from([0x3b, 0x00]);

export const pcscAvailable = () => [PCSCD, VPCD, ACTIVATE].every((f) => existsSync(f));

// Two consecutive ports for the vpcd entry, whose driver listens on both (one per slot), held by a python3 child
// until `release()` or the end of this process. A port that was merely free a moment ago can be taken by any
// other process before the daemon has loaded its driver, and the port above it is often in use by an outgoing
// connection: the driver then listens on neither, or the card "inserted" there talks to a stranger. Each port is
// held by a socket bound with SO_REUSEADDR that does not listen (node cannot make one): the kernel hands it to no
// other bind or connection, while the driver's own bind, which also asks for SO_REUSEADDR, and its listen succeed.
const HOLD_PORTS = `
import socket, sys
def hold(port):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(('127.0.0.1', port))
    except OSError:
        s.close()
        return None
    return s
for _ in range(64):
    low = hold(0)
    high = hold(low.getsockname()[1] + 1)
    if high:
        print(low.getsockname()[1], flush=True)
        sys.stdin.read()
        sys.exit(0)
    low.close()
sys.exit(1)
`;

async function holdVpcdPorts() {
  const child = spawn('python3', ['-c', HOLD_PORTS], { stdio: ['pipe', 'pipe', 'inherit'] });
  const first = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (l) => resolve(Number(l)));
    child.once('exit', (code) => reject(new Error(`vpcd ports: no two consecutive ports could be held (${code})`)));
  });
  // The holder never keeps this process alive; it ends with it, when its input closes.
  child.unref();
  for (const stream of [child.stdin, child.stdout]) stream.unref?.();
  return { port: first, release: () => child.stdin.end() };
}

export class PrivatePcscd {
  constructor(dir) {
    this.dir = dir;
    this.socket = path.join(dir, 'pcscd.comm');
  }

  async start() {
    this.ports = await holdVpcdPorts();
    this.port = this.ports.port;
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

  // Inserts the card: connects to the driver's port (polling until it listens), serves power and ATR, and
  // returns once the driver has asked for the ATR, so the daemon has seen this card and no other peer took it.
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
    let asked = false;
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
          if (msg[0] === 4) {
            sock.write(frame(ATR));
            asked = true;
          }
        } else sock.write(frame(Buffer.from([0x6a, 0x82])));
      }
    });
    sock.on('error', () => {});
    this.card = sock;
    if (!(await pollUntil(async () => asked, (a) => a, LONG_WAIT_MS))) throw new Error('vpcd: the reader driver never asked the card for its ATR');
  }

  pull() {
    this.card?.destroy();
    this.card = null;
  }

  stop() {
    this.pull();
    if (this.child && this.child.exitCode == null) this.child.kill('SIGTERM');
    this.ports?.release();
  }
}
