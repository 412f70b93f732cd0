// The loopback bridge, the product server and headless chromium for page flows against the real core,
// with the bridge's test hooks: queued dialog answers, recorded answers, the call log and external opens.
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createInterface } from 'node:readline';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { LONG_WAIT_MS, longTimeouts, pollUntil, streamOpen, withLateness } from './bridge_wait.mjs';

export const ONBOARDING_SEEN = 'zavi-ruzed.onboarding-seen.v1';

export function withDeadline(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

async function firstLines(child, count, what) {
  const lines = createInterface({ input: child.stdout });
  const got = [];
  return withDeadline(
    new Promise((resolve, reject) => {
      lines.on('line', (l) => {
        got.push(l);
        if (got.length === count) resolve(got);
      });
      child.once('exit', (code) => reject(new Error(`${what} exited with ${code}`)));
    }),
    LONG_WAIT_MS,
    what,
  );
}

// The product server runner: answers its origin and CA file, and `control(line)`, which hands one line to
// the runner's mobile-signature model and resolves, with what the reply carries after "ok", once applied.
export async function startProductServer(bin, args) {
  const child = spawn(bin, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const [origin, ca] = await firstLines(child, 2, 'product server');
  const replies = createInterface({ input: child.stdout });
  const waiting = [];
  replies.on('line', (l) => waiting.shift()?.(l));
  const control = (line) =>
    withDeadline(
      new Promise((resolve, reject) => {
        waiting.push((reply) => (reply === 'ok' || reply.startsWith('ok ') ? resolve(reply.slice(3)) : reject(new Error(`product server: ${reply}`))));
        child.stdin.write(line + '\n');
      }),
      LONG_WAIT_MS,
      `product server control ${line}`,
    );
  return { child, origin: origin.replace(/^origin=/, ''), caFile: ca.replace(/^ca_file=/, ''), control };
}

// The data folders the core's GIO reads, mirrored without their "applications" folders: a file the core hands to
// "the default application" (a certificate for the system viewer, a folder to reveal) then finds none and takes
// its own fallback, whatever desktop programs and associations this machine has. Everything else the folders
// hold (the MIME database, schemas, icons) stays where GIO and GTK look for it. A suite that sets its own
// XDG_DATA_HOME (with a handler of its own making) keeps it.
function dataDirsWithoutApplications(env) {
  const dirs = (env.XDG_DATA_DIRS || '/usr/local/share:/usr/share').split(':').filter((d) => d !== '');
  const root = mkdtempSync(path.join(tmpdir(), 'dravik-bridge-data-'));
  const mirrored = dirs.map((dir, i) => {
    const copy = path.join(root, String(i));
    mkdirSync(copy);
    if (existsSync(dir)) {
      for (const name of readdirSync(dir)) if (name !== 'applications') symlinkSync(path.join(dir, name), path.join(copy, name));
    }
    return copy;
  });
  const home = path.join(root, 'home');
  mkdirSync(home);
  return { root, env: { ...env, XDG_DATA_DIRS: mirrored.join(':'), XDG_DATA_HOME: env.XDG_DATA_HOME ?? home } };
}

// `args` follow the script's path as the program's own command line would (its start-up files).
export async function startBridge(bin, initScript, env, args = []) {
  const data = dataDirsWithoutApplications(env ?? process.env);
  const child = spawn(bin, [initScript, ...args], { stdio: ['pipe', 'pipe', 'inherit'], env: data.env });
  child.once('exit', () => rmSync(data.root, { recursive: true, force: true }));
  const [first] = await firstLines(child, 1, 'bridge');
  return { child, ports: JSON.parse(first) };
}

export async function stopChild(child) {
  if (!child) return;
  child.stdin.end();
  await withDeadline(new Promise((r) => child.once('exit', r)), 15000, 'child stop').catch(() => child.kill('SIGKILL'));
}

export const launchBrowser = () =>
  chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    timeout: LONG_WAIT_MS,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });

export class PageRig {
  constructor(browser, ports, initScript) {
    this.browser = browser;
    this.ports = ports;
    this.initScript = initScript;
  }

  origin(label = 'main') {
    return `http://127.0.0.1:${this.ports[label]}`;
  }

  async post(path, body) {
    const r = await fetch(this.origin() + path, { method: 'POST', body: JSON.stringify(body) });
    if (r.status >= 400) throw new Error(`${path}: ${r.status} ${await r.text()}`);
    return r;
  }

  queueDialog(kind, answer) {
    return this.post('/__test/dialog', { kind, answer });
  }

  // Refused (an error) for a command that has a body.
  recordAnswer(spec) {
    return this.post('/__test/answer', spec);
  }

  // The run-time window of a label goes as if the user closed it (its destruction handler runs).
  closeWindow(label) {
    return this.post('/__test/close-window', { label });
  }

  // Moves the core's bulk-list clock `seconds` ahead (until the next page's reset); answers the total lead.
  async advanceListClock(seconds) {
    return (await (await this.post('/__test/list-clock', { advanceSeconds: seconds })).json()).leadSeconds;
  }

  // While on, the bridge's stand-in xdg-open and gio end as on a desktop where nothing can open the item.
  noOpener(on) {
    return this.post('/__test/external', { noMethod: on });
  }

  emit(event, payload = null) {
    return this.post('/__test/emit', { event, payload });
  }

  async state() {
    return (await fetch(this.origin() + '/__test/state')).json();
  }

  async calls(command) {
    return (await this.state()).calls.filter((c) => c.command === command);
  }

  // Waits until `command` has been called more than `before` times; answers the newest call.
  async nextCall(command, before) {
    const calls = await pollUntil(() => this.calls(command), (c) => c.length > before);
    return calls[calls.length - 1];
  }

  // A fresh page: answers, dialog queues and the call log left by an earlier page are dropped first.
  // The onboarding tour counts as finished unless the storage says otherwise, so that it covers no flow.
  // `first` is a script run before the page's transport is set up.
  async open({ viewport = { width: 1180, height: 760 }, storage = {}, clock = false, first = null } = {}) {
    storage = { [ONBOARDING_SEEN]: '1', ...storage };
    await this.post('/__test/reset', {});
    const context = longTimeouts(await this.browser.newContext({ viewport }));
    if (first) await context.addInitScript(first);
    await context.addInitScript({ path: this.initScript });
    await context.addInitScript((values) => {
      window.__violations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.effectiveDirective || e.violatedDirective));
      for (const [k, v] of Object.entries(values)) localStorage.setItem(k, v);
    }, storage);
    const page = await context.newPage();
    if (clock) await page.clock.install();
    const problems = [];
    page.on('console', (m) => {
      if (m.type() === 'error') problems.push(`console: ${m.text()}`);
    });
    page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
    await page.goto(`${this.origin()}/index.html`, { waitUntil: 'load', timeout: LONG_WAIT_MS });
    await streamOpen(page);
    return { context, page, problems, violations: () => page.evaluate(() => window.__violations) };
  }
}

// A first script for open(): every message the core sends the page is kept in `window.__delivered` once the
// page has handled it and drawn what it changed (two animation frames after its own handler ran).
export function recordDeliveries() {
  window.__delivered = [];
  const Native = window.EventSource;
  window.EventSource = class extends Native {
    constructor(...args) {
      super(...args);
      // Added before the page's own handler, so it runs first: the record waits for that handler, its
      // promise continuations and the drawing that follows.
      this.addEventListener('message', (e) => {
        setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => window.__delivered.push(e.data))), 0);
      });
    }
  };
}

// The bridge's environment for a suite that signs with the card fixture against the loopback product server;
// `extra` adds the suite's own variables.
export function cardBridgeEnv(fixture, server, extra = {}) {
  return {
    ...fixture.env,
    ...extra,
    DRAVIK_TEST_LOGGING: '1',
    NO_COLOR: '1',
    DRAVIK_TEST_SERVER_ORIGIN: server.origin,
    DRAVIK_TEST_CA_FILE: server.caFile,
    DRAVIK_TEST_DESKTOP_BIN: process.env.DRAVIK_TEST_DESKTOP_BIN,
    DRAVIK_TEST_SEALRUNNER: process.env.DRAVIK_TEST_SEALRUNNER,
  };
}

// Stops what such a suite started, the browser first and the card last; any of them may be missing.
export async function stopCardSuite({ browser, bridge, server, stopBeforeCard = () => {}, fixture } = {}) {
  if (browser) await browser.close();
  await stopChild(bridge?.child);
  await stopChild(server?.child);
  // The core's own children (card and signing children lead process groups of their own) may still be
  // finishing their last write into the suite's home after the core has gone.
  if (fixture?.home) await homeReleased(fixture.home);
  stopBeforeCard();
  fixture?.stop();
}

// The processes still running with `home` as their HOME: the core and everything it started.
function processesWithHome(home) {
  const entry = `\0HOME=${home}\0`;
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(name) || Number(name) === process.pid) continue;
    try {
      if (`\0${readFileSync(`/proc/${name}/environ`, 'latin1')}`.includes(entry)) found.push(Number(name));
    } catch {
      // Gone meanwhile, or not readable: not one of ours.
    }
  }
  return found;
}

// Returns once no process runs with `home` as its HOME; any still there after the long wait is killed first.
async function homeReleased(home) {
  const left = await pollUntil(async () => processesWithHome(home), (pids) => pids.length === 0);
  for (const pid of left) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
  }
  await pollUntil(async () => processesWithHome(home), (pids) => pids.length === 0);
}

// What a suite that signs with the card begins with: the card fixture in `work`, the product server with
// `serverArgs`, the bridge with the card's environment plus `env`, a browser and the rig over them.
// `prepare(fixture)` runs between the fixture and the server for a suite's own peers; it may answer
// { serverArgs, env } to add to those given here and `stopBeforeCard` for its peers' end. The answer is what
// `stopCardSuite` takes; on a failure whatever had started is stopped again before the error goes on.
export async function startCardSuite(work, initScript, { serverArgs = [], env = {}, prepare } = {}) {
  // Loaded here: the fixture module looks for SoftHSM2 as it loads, which suites without a card do not need.
  const { CardFixture } = await import('./signing_fixture.mjs');
  const suite = {};
  try {
    suite.fixture = new CardFixture(work);
    await suite.fixture.start();
    const own = (await prepare?.(suite.fixture)) ?? {};
    if (own.stopBeforeCard) suite.stopBeforeCard = own.stopBeforeCard;
    suite.server = await startProductServer(process.env.DRAVIK_TEST_PRODUCT_SERVER, [...serverArgs, ...(own.serverArgs ?? [])]);
    suite.bridge = await startBridge(process.env.DRAVIK_TEST_BRIDGE, initScript, cardBridgeEnv(suite.fixture, suite.server, { ...env, ...own.env }));
    suite.browser = await launchBrowser();
    suite.rig = new PageRig(suite.browser, suite.bridge.ports, initScript);
    return suite;
  } catch (e) {
    await stopCardSuite(suite).catch(() => {});
    throw e;
  }
}

// A bridge started with `env`, a browser and the rig over both: what every page suite begins with.
export async function startPageSuite(initScript, env, args = []) {
  const bridge = await startBridge(process.env.DRAVIK_TEST_BRIDGE, initScript, env, args);
  const browser = await launchBrowser();
  return { bridge, browser, rig: new PageRig(browser, bridge.ports, initScript) };
}

// Signs in (without "Beni hatırla") unless the core's session, which outlives a page, is already signed in;
// answers whether it was.
export async function signIn(page, email, password) {
  const bar = page.getByRole('contentinfo', { name: 'Durum çubuğu' });
  const status = await page.evaluate(() => window.__DRAVIK_IPC__.invoke('session_status', {}));
  if (status.logged_in) return true;
  await bar.getByRole('button', { name: /Giriş Yap/ }).click();
  const dialog = page.getByRole('dialog', { name: 'Giriş Yap' });
  await dialog.getByLabel('E-posta').fill(email);
  await dialog.getByLabel('Şifre', { exact: true }).fill(password);
  await dialog.getByRole('checkbox', { name: 'Beni hatırla' }).uncheck();
  await dialog.getByRole('button', { name: 'Giriş Yap' }).click();
  await dialog.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
  return false;
}

// Checks a radio button or checkbox from the keyboard, then waits until it reads checked. A pointer click can
// miss: the side panel grows when a document's scan answers, and on a loaded machine that can land between
// the press and the release, which then click nothing.
export async function checkByKeyboard(page, box) {
  if (await box.isChecked()) return;
  await box.focus();
  await page.keyboard.press('Space');
  await pollUntil(() => box.isChecked(), (checked) => checked);
}

export const MAIN_PAGE_SIZES = [[1180, 760], [980, 660]];

// Whether the element is drawn whole inside the window and is what the window shows at its centre: not scrolled
// away inside its column, not under the status bar or another layer.
export const shownWhole = (locator) =>
  locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0 || r.top < 0 || r.left < 0 || r.bottom > innerHeight || r.right > innerWidth) return false;
    // Its middle and the middles of its top and bottom edges: an edge under the status bar counts as hidden.
    const x = r.left + r.width / 2;
    return [r.top + r.height / 2, r.top + 1, r.bottom - 1].every((y) => {
      const at = document.elementFromPoint(x, y);
      return at === el || el.contains(at);
    });
  });

// Screenshots of the page at each size as `<label>-<width>.png` in `dir`; the viewport is put back afterwards.
export async function screenshotSizes(page, dir, label, sizes = MAIN_PAGE_SIZES) {
  const was = page.viewportSize();
  for (const [width, height] of sizes) {
    await page.setViewportSize({ width, height });
    await page.screenshot({ path: path.join(dir, `${label}-${width}.png`) });
  }
  await page.setViewportSize(was);
}

// Each text of `selector` inside `box`: whether it stays inside the box, and the words it broke inside while a
// line had room for them (a word wider than the box may break). With `separatorsEndWords` a comma or a hyphen
// ends a word too, as in a distinguished name written without blanks ("CN=Ayşe Yılmaz,serialNumber=10000000146,C=TR")
// or "(SHA-256)".
export const wrapFaults = (page, box, selector, { separatorsEndWords = false } = {}) =>
  page.evaluate(
    ([boxSel, sel, separators]) => {
      const outer = document.querySelector(boxSel).getBoundingClientRect();
      const faults = [];
      for (const el of document.querySelectorAll(sel.split(',').map((one) => `${boxSel} ${one.trim()}`).join(', '))) {
        const r = el.getBoundingClientRect();
        if (r.width === 0) continue;
        if (r.right > outer.right + 1 || r.left < outer.left - 1) faults.push(`outside: ${el.textContent}`);
        if (el.scrollWidth > el.clientWidth + 1) faults.push(`cut: ${el.textContent}`);
        const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        for (let t = walk.nextNode(); t; t = walk.nextNode()) {
          const text = t.textContent;
          for (const m of text.matchAll(separators ? /[^\s,-]+[,-]?/g : /\S+/g)) {
            const range = document.createRange();
            range.setStart(t, m.index);
            range.setEnd(t, m.index + m[0].length);
            const parts = [...range.getClientRects()];
            const lines = new Set(parts.map((q) => Math.round(q.top)));
            // What the word would take on one line.
            const width = parts.reduce((sum, q) => sum + q.width, 0);
            const room = t.parentElement.getBoundingClientRect().width;
            if (lines.size > 1 && width < room) faults.push(`broken word: ${m[0]}`);
          }
        }
      }
      return faults;
    },
    [box, selector, separatorsEndWords],
  );

// The element's whole box in the window and inside every scrolling box around it.
export const wholeInSight = (locator) =>
  locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    for (let a = el.parentElement; a; a = a.parentElement) {
      const o = getComputedStyle(a).overflowY;
      if (o !== 'auto' && o !== 'scroll' && o !== 'hidden') continue;
      const b = a.getBoundingClientRect();
      if (r.top < b.top - 1 || r.bottom > b.bottom + 1) return false;
    }
    return r.top >= 0 && r.bottom <= window.innerHeight;
  });

// The page's document as it stands, frozen for a window that runs none of its scripts: form values, canvases
// (as images) and scroll positions written into the markup. Runs in the page.
function frozenDocument() {
  const copy = document.documentElement.cloneNode(true);
  const originals = [...document.documentElement.querySelectorAll('*')];
  const copies = [...copy.querySelectorAll('*')];
  originals.forEach((o, i) => {
    const c = copies[i];
    if (o instanceof HTMLInputElement) {
      if (o.type === 'checkbox' || o.type === 'radio') {
        if (o.checked) c.setAttribute('checked', '');
        else c.removeAttribute('checked');
      } else c.setAttribute('value', o.value);
    } else if (o instanceof HTMLTextAreaElement) c.textContent = o.value;
    else if (o instanceof HTMLSelectElement) [...c.options].forEach((opt, k) => (o.options[k]?.selected ? opt.setAttribute('selected', '') : opt.removeAttribute('selected')));
    if (o.scrollTop || o.scrollLeft) c.setAttribute('data-freeze-scroll', `${o.scrollLeft},${o.scrollTop}`);
    if (o instanceof HTMLCanvasElement) {
      const img = document.createElement('img');
      for (const a of o.attributes) img.setAttribute(a.name, a.value);
      try {
        img.src = o.toDataURL();
      } catch {
        // A canvas that cannot be read stays empty.
      }
      img.style.width = `${o.getBoundingClientRect().width}px`;
      img.style.height = `${o.getBoundingClientRect().height}px`;
      c.replaceWith(img);
    }
  });
  for (const e of copy.querySelectorAll('script, link[rel=modulepreload]')) e.remove();
  return '<!doctype html>\n' + copy.outerHTML;
}

// The page's present state shown in the program's own window (GTK shell and WebKitGTK, under its own Xvfb) at
// both window sizes: `<label>-real-<width>.png` in `dir`. Without the tool (DRAVIK_TEST_WINDOW_STATE) nothing is
// written. A page's DOM cannot see a label that WebKitGTK clips or wraps; these pictures can.
export async function realWindowShots(page, dir, label, sizes = MAIN_PAGE_SIZES) {
  const tool = process.env.DRAVIK_TEST_WINDOW_STATE;
  if (!tool) return;
  const html = await page.evaluate(frozenDocument);
  const work = mkdtempSync(path.join(tmpdir(), 'dravik-window-state-'));
  try {
    const file = path.join(work, 'state.html');
    writeFileSync(file, html);
    const env = { ...process.env, HOME: work, XDG_RUNTIME_DIR: '', ASAN_OPTIONS: 'detect_leaks=0' };
    await new Promise((resolve, reject) => {
      execFile('xvfb-run', ['-a', '-s', '-screen 0 1600x1000x24', tool, file, path.join(dir, `${label}-real`), ...sizes.map(([w, h]) => `${w}x${h}`)], { env, timeout: 5 * 60000 }, (e, _out, err) =>
        e ? reject(new Error(`window state ${label}: ${e.message}\n${err}`)) : resolve(),
      );
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

export { LONG_WAIT_MS, longTimeouts, pollUntil, withLateness };
