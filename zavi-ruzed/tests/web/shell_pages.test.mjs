// The built pages in headless chromium over the loopback bridge against the real core:
// splash and hand-over, the main page shell (navigation, split, modal frame, live regions,
// colour schemes), channel ordering, page error reports in the core's log, storage keys.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';
import { LONG_WAIT_MS, handedOver, longTimeouts, pollUntil, streamOpen } from './bridge_wait.mjs';

const bridgeBin = process.env.DRAVIK_TEST_BRIDGE;
const artefacts = process.env.DRAVIK_WEB_ARTEFACTS || tmpdir();
const work = mkdtempSync(path.join(tmpdir(), 'dravik-shell-'));
const home = path.join(work, 'home');
const initScript = path.join(work, 'init.js');
mkdirSync(home, { recursive: true });
mkdirSync(artefacts, { recursive: true });

const STORAGE_KEYS = ['zavi-ruzed.tsa.selection', 'zavi-ruzed.tsa.custom', 'zavi-ruzed.theme', 'zavi-ruzed.system-check-seen.v1', 'zavi-ruzed.onboarding-seen.v1', 'zavi-ruzed.recent-files.v1', 'zavi-ruzed.archive-tsa-url'];
const SPLIT_KEY = 'zavi-ruzed-split';

let bridge;
let ports;
let browser;

function withDeadline(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

before(async () => {
  assert.ok(bridgeBin, 'DRAVIK_TEST_BRIDGE names the bridge program');
  bridge = spawn(bridgeBin, [initScript], {
    stdio: ['pipe', 'pipe', 'ignore'],
    env: { ...process.env, HOME: home, DRAVIK_TEST_LOGGING: '1', NO_COLOR: '1' },
  });
  const lines = createInterface({ input: bridge.stdout });
  const first = await withDeadline(
    new Promise((resolve, reject) => {
      lines.once('line', resolve);
      bridge.once('exit', (code) => reject(new Error(`bridge exited with ${code}`)));
    }),
    60000,
    'bridge start',
  );
  ports = JSON.parse(first);
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    timeout: LONG_WAIT_MS,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
});

after(async () => {
  if (browser) await browser.close();
  if (bridge) {
    bridge.stdin.end();
    await withDeadline(new Promise((r) => bridge.once('exit', r)), 10000, 'bridge stop').catch(() => bridge.kill('SIGKILL'));
  }
  rmSync(work, { recursive: true, force: true });
});

const origin = (label) => `http://127.0.0.1:${ports[label]}`;

async function openPage(label, file, { colorScheme = 'light', storage = {}, viewport = { width: 1180, height: 760 } } = {}) {
  const context = longTimeouts(await browser.newContext({ colorScheme, viewport }));
  await context.addInitScript({ path: initScript });
  // The onboarding tour counts as finished, so that it covers no flow.
  await context.addInitScript((values) => {
    for (const [k, v] of Object.entries(values)) localStorage.setItem(k, v);
  }, { 'zavi-ruzed.onboarding-seen.v1': '1', ...storage });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  await page.goto(`${origin(label)}/${file}`, { waitUntil: 'load', timeout: LONG_WAIT_MS });
  await streamOpen(page);
  return { context, page, problems };
}

const state = async () => (await fetch(`${origin('main')}/__test/state`)).json();
const shot = (page, name) => page.screenshot({ path: path.join(artefacts, `shell-${name}.png`) });
const cssVar = (page, name) => page.evaluate((n) => getComputedStyle(document.body).getPropertyValue(n).trim(), name);
const bodyBackground = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

test('splash shows, stays light under a dark choice, and the main page hands over', async () => {
  const { context, page, problems } = await openPage('splash', 'splash.html', { storage: { 'zavi-ruzed.theme': 'dark' }, viewport: { width: 420, height: 280 } });
  const status = page.getByRole('status', { name: 'Yükleniyor' });
  await status.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await page.getByText('Başlatılıyor…').isVisible(), true);
  const img = page.getByRole('img', { name: 'Dravik' });
  // Wait until the browser is done with the image (a broken one is complete too, with no width).
  await page.waitForFunction(() => document.querySelector('img')?.complete === true, null, { timeout: LONG_WAIT_MS });
  assert.equal(await img.evaluate((el) => el.naturalWidth > 0 && el.getBoundingClientRect().width === 180), true);
  assert.equal(await page.evaluate(() => document.documentElement.hasAttribute('data-theme')), false);
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.splash')).backgroundColor), 'rgb(255, 255, 255)');
  const spinner = await page.evaluate(() => {
    const s = getComputedStyle(document.querySelector('.splash__spinner'));
    return { w: s.width, dur: s.animationDuration, timing: s.animationTimingFunction, hidden: document.querySelector('.splash__spinner').getAttribute('aria-hidden') };
  });
  assert.deepEqual(spinner, { w: '28px', dur: '0.8s', timing: 'linear', hidden: 'true' });
  await shot(page, 'splash');
  assert.deepEqual(problems, []);

  assert.equal((await state()).ready, false, 'nothing is ready before the main page');
  const main = await openPage('main', 'index.html');
  const s = await pollUntil(state, handedOver);
  assert.equal(s.ready, true);
  assert.deepEqual(s.requests.slice(0, 3), ['show main', 'focus main', 'close splash']);
  assert.deepEqual(main.problems, []);
  await main.context.close();
  await context.close();
});

test('main shell: menus, toolbar, tabs, side panel and keyboard navigation', async () => {
  const { context, page, problems } = await openPage('main', 'index.html');
  await page.waitForSelector('[role=menubar]', { timeout: LONG_WAIT_MS });
  assert.equal(await page.title(), 'Dravik Vozavavu');
  const titles = await page.getByRole('menubar', { name: 'Uygulama menüsü' }).locator(':scope > div > [role=menuitem]').allTextContents();
  assert.deepEqual(titles, ['Dosya', 'Zozo', 'Şablonlar', 'Ayarlar', 'Yardım']);
  const tools = await page.getByRole('group', { name: 'Ana işlevler' }).getByRole('button').evaluateAll((b) => b.map((x) => x.getAttribute('aria-label')));
  assert.deepEqual(tools, ['Aç', 'Zozo ekranı', 'Belge doğrula', 'Şablonlar', 'Toplu imza']);
  assert.equal(await page.getByRole('button', { name: 'Zozo ekranı' }).getAttribute('aria-pressed'), 'true');
  // Only the home tab: no tab bar (the appearance editor in the side panel has tabs of its own).
  const tabBar = () => page.getByRole('tablist', { name: 'Açık sekmeler' });
  assert.equal(await tabBar().count(), 0);
  const sections = () => page.getByRole('complementary', { name: 'Yan panel' }).locator('h3').allTextContents();
  assert.deepEqual(await sections(), ['Zozo Paneli', 'Zozo Alanları', 'Zozo Seviyesi', 'PIN', 'Görünüm']);
  // Exact: while the appearance preview loads, "Önizleme hazırlanıyor…" contains the same letters.
  assert.equal(await page.getByText('Hazır', { exact: true }).isVisible(), true);
  await shot(page, 'main-light');

  // Menu keyboard: Down from nothing goes to the first enabled entry, Up wraps, Right opens the next menu.
  await page.getByRole('menuitem', { name: 'Dosya' }).click();
  assert.equal(await page.getByRole('menuitem', { name: /Kaydet/ }).textContent(), 'KaydetYakında');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Aç…');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Çıkış', 'the disabled entry is skipped');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.getByRole('menu', { name: 'Zozo' }).isVisible(), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.getByRole('menu').count(), 0);

  // Views open as tabs; a second opening of the same view is the same tab.
  await page.getByRole('button', { name: 'Belge doğrula', exact: true }).click();
  await page.getByRole('menuitem', { name: 'Ayarlar' }).click();
  await page.getByRole('menuitem', { name: 'TSA' }).click();
  await page.getByRole('button', { name: 'Belge doğrula', exact: true }).click();
  const tabs = () => tabBar().getByRole('tab').allTextContents();
  assert.deepEqual(await tabs(), ['Başlangıç', 'Belge Doğrula×', 'TSA×']);
  assert.equal(await tabBar().getByRole('tab', { selected: true }).textContent(), 'Belge Doğrula×');
  assert.deepEqual(await sections(), ['Zozo Paneli']);
  // Hidden panes stay mounted but hidden.
  assert.equal(await page.locator('section.pane[data-view=settings]').getAttribute('aria-hidden'), 'true');
  await shot(page, 'main-tabs');
  // Ctrl+W closes the current tab; its left neighbour becomes current.
  await page.keyboard.press('Control+w');
  assert.deepEqual(await tabs(), ['Başlangıç', 'TSA×']);
  assert.equal(await tabBar().getByRole('tab', { selected: true }).textContent(), 'Başlangıç');
  // The tab actions menu closes all closable tabs.
  await page.getByRole('button', { name: 'Sekme işlemleri' }).click();
  await page.getByRole('menuitem', { name: 'Tüm sekmeleri kapat (1)' }).click();
  assert.equal(await tabBar().count(), 0);
  assert.deepEqual(problems, []);
  await context.close();
});

test('side panel split resizes with the handle and is remembered under its name', async () => {
  const { context, page, problems } = await openPage('main', 'index.html');
  await page.waitForSelector('.split-handle', { timeout: LONG_WAIT_MS });
  const width = () => page.locator('.sidepanel').evaluate((el) => el.getBoundingClientRect().width);
  const before = await width();
  assert.ok(Math.abs(before - 1180 * 0.17) < 12, `default side panel width ${before}`);
  const h = await page.locator('.split-handle').boundingBox();
  await page.mouse.move(h.x + 3, h.y + h.height / 2);
  await page.mouse.down();
  await page.mouse.move(h.x - 80, h.y + h.height / 2, { steps: 8 });
  await page.mouse.up();
  const wider = await width();
  assert.ok(wider > before + 50, `dragged wider: ${before} -> ${wider}`);
  // Beyond the maximum the panel stops at 26 %.
  await page.mouse.move(h.x - 77, h.y + h.height / 2);
  await page.mouse.down();
  await page.mouse.move(h.x - 600, h.y + h.height / 2, { steps: 8 });
  await page.mouse.up();
  assert.ok((await width()) <= 1180 * 0.26 + 8, 'at most 26 %');
  const keys = await page.evaluate(() => Object.keys(localStorage));
  assert.ok(keys.includes(SPLIT_KEY), `split saved: ${keys}`);
  await shot(page, 'main-split');
  assert.deepEqual(problems, []);
  await context.close();
});

test('modal frame: focus trap, Escape, focus return, backdrop click', async () => {
  const { context, page, problems } = await openPage('main', 'index.html');
  await page.waitForSelector('[role=menubar]', { timeout: LONG_WAIT_MS });
  const openAbout = async () => {
    await page.getByRole('menuitem', { name: 'Yardım' }).click();
    await page.getByRole('menuitem', { name: 'Hakkında' }).click();
    await page.getByRole('dialog', { name: 'Hakkında' }).waitFor({ timeout: LONG_WAIT_MS });
  };
  const active = () => page.evaluate(() => document.activeElement?.textContent ?? '');
  await openAbout();
  assert.equal(await page.getByRole('dialog').getAttribute('aria-modal'), 'true');
  const focusables = await page.getByRole('dialog').locator('button').allTextContents();
  assert.equal(await active(), focusables[0], 'the first focusable element has the focus');
  for (let i = 0; i < focusables.length; i++) await page.keyboard.press('Tab');
  assert.equal(await active(), focusables[0], 'Tab cycles inside');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await active(), focusables.at(-1), 'Shift+Tab from the first goes to the last');
  // Focus outside the dialog: Tab brings it back to the first.
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('Tab');
  assert.equal(await active(), focusables[0]);
  await shot(page, 'main-dialog');
  await page.keyboard.press('Escape');
  assert.equal(await page.getByRole('dialog').count(), 0);
  assert.equal(await active(), 'Yardım', 'focus returns to where it was');
  // A click on the backdrop closes; a click inside the dialog does not.
  await openAbout();
  await page.getByRole('dialog').click({ position: { x: 10, y: 10 } });
  assert.equal(await page.getByRole('dialog').count(), 1);
  await page.mouse.click(5, 5);
  assert.equal(await page.getByRole('dialog').count(), 0);
  await openAbout();
  await page.getByRole('button', { name: 'Kapat' }).click();
  assert.equal(await page.getByRole('dialog').count(), 0);
  assert.deepEqual(problems, []);
  await context.close();
});

test('live regions are in the page while empty', async () => {
  const { context, page, problems } = await openPage('main', 'index.html');
  await page.waitForSelector('[role=menubar]', { timeout: LONG_WAIT_MS });
  const regions = await page.evaluate(() => ({
    polite: [...document.querySelectorAll('[role=status][aria-live=polite]')].map((e) => e.className),
    alert: [...document.querySelectorAll('[role=alert]')].map((e) => e.className),
  }));
  assert.ok(regions.polite.length >= 3, `polite regions: ${regions.polite}`);
  assert.ok(regions.polite.every((c) => c.includes('sr-only')));
  assert.deepEqual(regions.alert, ['sr-only']);
  assert.deepEqual(problems, []);
  await context.close();
});

test('light and dark colour schemes', async () => {
  const cases = [
    { storage: {}, scheme: 'light', theme: 'light', bg: 'rgb(244, 245, 247)', accent: '#1a73e8' },
    { storage: {}, scheme: 'dark', theme: 'dark', bg: 'rgb(23, 26, 33)', accent: '#4c9aff' },
    { storage: { 'zavi-ruzed.theme': 'dark' }, scheme: 'light', theme: 'dark', bg: 'rgb(23, 26, 33)', accent: '#4c9aff' },
    { storage: { 'zavi-ruzed.theme': 'light' }, scheme: 'dark', theme: 'light', bg: 'rgb(244, 245, 247)', accent: '#1a73e8' },
    { storage: { 'zavi-ruzed.theme': 'sepia' }, scheme: 'light', theme: 'light', bg: 'rgb(244, 245, 247)', accent: '#1a73e8' },
  ];
  for (const c of cases) {
    const { context, page, problems } = await openPage('main', 'index.html', { colorScheme: c.scheme, storage: c.storage });
    await page.waitForSelector('[role=menubar]', { timeout: LONG_WAIT_MS });
    await page.waitForFunction(() => document.documentElement.hasAttribute('data-theme'), null, { timeout: LONG_WAIT_MS });
    const label = JSON.stringify(c);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), c.theme, label);
    assert.equal(await bodyBackground(page), c.bg, label);
    assert.equal(await cssVar(page, '--accent'), c.accent, label);
    // The verdict and signature-field colours do not change with the theme.
    assert.equal(await cssVar(page, '--verdict-valid'), '#2e7d32', label);
    assert.equal(await cssVar(page, '--handle-del'), '#cc2200', label);
    if (c.theme === 'dark' && !c.storage['zavi-ruzed.theme']) await shot(page, 'main-dark');
    assert.deepEqual(problems, [], label);
    await context.close();
  }
});

test('progress channel: out-of-order messages in order, nothing after the end marker', async () => {
  const { context, page, problems } = await openPage('main', 'index.html');
  await page.waitForSelector('[role=menubar]', { timeout: LONG_WAIT_MS });
  const id = await page.evaluate(() => {
    const ch = new window.__DRAVIK_IPC__.Channel();
    window.__got = [];
    ch.onmessage = (m) => window.__got.push(m.n);
    return Number(JSON.stringify(ch).replace(/"/g, '').split(':')[1]);
  });
  // A second channel whose message goes out after the late one: the page takes its messages in
  // order, so once this one has arrived, the late message has been handled (or dropped).
  const witness = await page.evaluate(() => {
    const ch = new window.__DRAVIK_IPC__.Channel();
    window.__witness = [];
    ch.onmessage = (m) => window.__witness.push(m.n);
    return Number(JSON.stringify(ch).replace(/"/g, '').split(':')[1]);
  });
  const send = (channel, order, end) =>
    fetch(`${origin('main')}/__test/channel`, { method: 'POST', body: JSON.stringify({ label: 'main', id: channel, order, end }) });
  await send(id, [2, 0, 3, 1], 4);
  await page.waitForFunction(() => window.__got.length === 4, null, { timeout: LONG_WAIT_MS });
  assert.deepEqual(await page.evaluate(() => window.__got), [0, 1, 2, 3]);
  await send(id, [4], 5);
  await send(witness, [0], 1);
  await page.waitForFunction(() => window.__witness.length === 1, null, { timeout: LONG_WAIT_MS });
  assert.deepEqual(await page.evaluate(() => window.__got), [0, 1, 2, 3], 'unregistered after the end marker');
  assert.deepEqual(problems, []);
  await context.close();
});

// Every daily log file under the bridge's temporary HOME.
function logText() {
  const files = [];
  const walk = (d) => {
    for (const e of readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.name.startsWith('dravik-masaustu') && e.name.endsWith('.log')) files.push(p);
    }
  };
  try {
    walk(home);
  } catch {
    /* no log yet */
  }
  return files.map((f) => readFileSync(f, 'utf8')).join('');
}

test('a page error report reaches the core log, cut to 8000 characters', async () => {
  const { context, page } = await openPage('main', 'index.html');
  await page.waitForSelector('[role=menubar]', { timeout: LONG_WAIT_MS });
  const sent = [];
  page.on('request', (r) => {
    if (new URL(r.url()).pathname === '/__ipc' && r.postData()?.includes('log_client_error')) sent.push(r.postData());
  });
  await page.evaluate(() => {
    const e = new TypeError('kirik-sayfa');
    e.stack = 'S'.repeat(10000);
    window.dispatchEvent(new ErrorEvent('error', { error: e, filename: 'http://x/assets/a.js', lineno: 0, colno: 7 }));
  });
  // The page's request event and the log line arrive on separate roads: wait for both.
  const seen = await pollUntil(
    () => ({ text: logText(), report: sent.find((t) => t.includes('kirik-sayfa')) }),
    (v) => v.report !== undefined && v.text.includes('[frontend] TypeError: kirik-sayfa') && /stack:\n\s+S{100}/.test(v.text),
  );
  const { text, report } = seen;
  // A call travels as its header line, a line break and the argument object.
  assert.ok(report, 'the report was sent');
  const args = JSON.parse(report.slice(report.indexOf('\n') + 1));
  const found = JSON.stringify(args).match(/"stack":"(S*)\.\.\."/);
  assert.ok(found, 'stack cut with "..."');
  assert.equal(found[1].length, 8000);
  assert.match(JSON.stringify(args), /"line":null/);
  assert.match(JSON.stringify(args), /"col":7/);
  const line = text.split('\n').find((l) => l.includes('[frontend] TypeError: kirik-sayfa'));
  assert.ok(line, `log line present in: ${text.slice(0, 400)}`);
  assert.match(text, /stack:\n\s+S{100}/);
  await context.close();
});

test('local storage holds only the listed keys', async () => {
  const { context, page, problems } = await openPage('main', 'index.html');
  await page.waitForSelector('[role=menubar]', { timeout: LONG_WAIT_MS });
  const h = await page.locator('.split-handle').boundingBox();
  await page.mouse.move(h.x + 3, h.y + 200);
  await page.mouse.down();
  await page.mouse.move(h.x - 40, h.y + 200, { steps: 4 });
  await page.mouse.up();
  const keys = await page.evaluate(() => Object.keys(localStorage));
  for (const k of keys) assert.ok(STORAGE_KEYS.includes(k) || k === SPLIT_KEY, `unexpected key ${k}`);
  assert.deepEqual(problems, []);
  await context.close();
});
