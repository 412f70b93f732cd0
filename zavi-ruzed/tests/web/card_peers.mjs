// The peers of a signing session in the real program, for a shell script that starts the program itself:
// the card fixture (a SoftHSM2 token pinned in the program's settings, its root approved, the CRL and the
// time-stamping authority on 127.0.0.1), the loopback product server with one account and a one-page PDF.
// Prints KEY=VALUE lines (the program's environment first, then what the session needs), then "ready",
// and serves until its standard input closes; then it stops everything and removes its folder.
//   node card_peers.mjs <product-server>
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { CardFixture, PIN, makePdf } from './signing_fixture.mjs';
import { startProductServer, stopCardSuite } from './page_rig.mjs';

const EMAIL = 'ayse@x.com';
const PASSWORD = 'Parola12345';

const work = mkdtempSync(path.join(tmpdir(), 'dravik-card-peers-'));
const suite = {};
try {
  suite.fixture = new CardFixture(work);
  await suite.fixture.start();
  suite.server = await startProductServer(process.argv[2], ['--account', `${EMAIL}:${PASSWORD}`]);
  const docs = path.join(work, 'docs');
  mkdirSync(docs, { recursive: true });
  const document = path.join(docs, 'belge.pdf');
  writeFileSync(document, makePdf([[595, 842]]));
  const lines = {
    HOME: suite.fixture.home,
    SOFTHSM2_CONF: suite.fixture.conf,
    DRAVIK_TEST_SERVER_ORIGIN: suite.server.origin,
    DRAVIK_TEST_CA_FILE: suite.server.caFile,
    DOCUMENT: document,
    EMAIL,
    PASSWORD,
    PIN,
  };
  for (const [k, v] of Object.entries(lines)) process.stdout.write(`${k}=${v}\n`);
  process.stdout.write('ready\n');
  process.stdin.resume();
  await new Promise((resolve) => process.stdin.once('end', resolve));
} finally {
  await stopCardSuite(suite);
  rmSync(work, { recursive: true, force: true });
}
