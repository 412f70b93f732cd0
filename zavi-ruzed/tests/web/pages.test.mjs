// The embedded pages in headless chromium over the loopback bridge: they load
// under the content-security policy without violations or console errors, an
// injected inline script is blocked, and commands, permission refusals, events
// and channel messages travel the same road as in the window shell.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';
import { LONG_WAIT_MS, handedOver, longTimeouts, pollUntil, streamOpen } from './bridge_wait.mjs';

const bridgeBin = process.env.DRAVIK_TEST_BRIDGE;
const artefacts = process.env.DRAVIK_WEB_ARTEFACTS || tmpdir();
const work = mkdtempSync(path.join(tmpdir(), 'dravik-web-'));
const initScript = path.join(work, 'init.js');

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
  bridge = spawn(bridgeBin, [initScript], { stdio: ['pipe', 'pipe', 'inherit'] });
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
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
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

// A page of one window label, with its problems recorded from the first script on.
async function openPage(label, file) {
  const context = longTimeouts(await browser.newContext());
  await context.addInitScript({ path: initScript });
  await context.addInitScript(() => {
    // The onboarding tour counts as finished, so that it covers no flow.
    localStorage.setItem('zavi-ruzed.onboarding-seen.v1', '1');
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__violations.push(e.effectiveDirective || e.violatedDirective);
    });
  });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  const response = await page.goto(`${origin(label)}/${file}`, { waitUntil: 'load', timeout: LONG_WAIT_MS });
  await streamOpen(page);
  return { context, page, problems, response };
}

async function state() {
  const r = await fetch(`${origin('main')}/__test/state`);
  return r.json();
}

async function expectInlineScriptBlocked(page) {
  await page.evaluate(() => {
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true;';
    document.head.appendChild(s);
  });
  await page.waitForFunction(() => window.__violations.length > 0, null, { timeout: LONG_WAIT_MS });
  assert.equal(await page.evaluate(() => window.__inlineRan === true), false, 'the inline script must not run');
  const violations = await page.evaluate(() => window.__violations);
  assert.ok(violations.every((d) => d.startsWith('script-src')), `violations: ${violations}`);
}

test('main page: loads under the policy, reports ready, shows the version', async () => {
  const { context, page, problems, response } = await openPage('main', 'index.html');
  const csp = response.headers()['content-security-policy'];
  assert.match(csp, /^default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self' 'wasm-unsafe-eval'( 'sha256-[A-Za-z0-9+/=]+')+; worker-src 'self' blob:; connect-src 'self'$/);
  // The version is shown in the About dialog (Yardım ▸ Hakkında).
  await page.getByRole('menuitem', { name: 'Yardım' }).click({ timeout: LONG_WAIT_MS });
  await page.getByRole('menuitem', { name: 'Hakkında' }).click({ timeout: LONG_WAIT_MS });
  await page.waitForFunction(() => document.getElementById('app-version')?.textContent === 'Sürüm 0.3.13', null, {
    timeout: LONG_WAIT_MS,
  });
  const s = await pollUntil(state, handedOver);
  assert.equal(s.ready, true, 'app_ready reached the core');
  assert.deepEqual(s.requests.slice(0, 3), ['show main', 'focus main', 'close splash']);
  await page.screenshot({ path: path.join(artefacts, 'chromium-main.png') });
  assert.deepEqual(await page.evaluate(() => window.__violations), []);
  assert.deepEqual(problems, []);
  await expectInlineScriptBlocked(page);
  await context.close();
});

test('splash page: loads without problems and may call nothing', async () => {
  const { context, page, problems } = await openPage('splash', 'splash.html');
  await page.waitForFunction(() => document.body.textContent.includes('Başlatılıyor…'), null, { timeout: LONG_WAIT_MS });
  // The text can be there before the image has finished loading: wait until the browser is done
  // with it (a broken image is complete too, with no width), then check it loaded.
  await page.waitForFunction(() => document.querySelector('img')?.complete === true, null, { timeout: LONG_WAIT_MS });
  assert.equal(await page.evaluate(() => document.querySelector('img').naturalWidth > 0), true, 'wordmark loaded');
  const refused = await page.evaluate(() => window.__DRAVIK_IPC__.invoke('app_ready').then(() => 'ok', (e) => e));
  assert.equal(refused, 'Command app_ready not allowed by ACL');
  const listen = await page.evaluate(() => window.__DRAVIK_IPC__.listen('x', () => {}).then(() => 'ok', (e) => e));
  assert.equal(listen, 'Command plugin:event|listen not allowed by ACL');
  assert.deepEqual(await page.evaluate(() => window.__violations), []);
  assert.deepEqual(problems, []);
  await expectInlineScriptBlocked(page);
  await context.close();
});

test('system-check page: loads without problems, subscribes, and keeps to its own commands', async () => {
  const { context, page, problems } = await openPage('system-check', 'system-check.html');
  // The page asks for its opening view and shows the window's title from it as its heading.
  await page.waitForFunction(
    () => document.querySelector('h1')?.textContent === 'Sistem Kontrolü',
    null,
    { timeout: LONG_WAIT_MS },
  );
  const calls = await page.evaluate(async () => {
    const ipc = window.__DRAVIK_IPC__;
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
    return {
      version: await settle(ipc.invoke('app_version')),
      external: await settle(ipc.invoke('open_external', { url: 'https://dravik.com/' })),
      init: await settle(ipc.invoke('system_check_init')),
    };
  });
  assert.deepEqual(calls.version, { err: 'Command app_version not allowed by ACL' });
  assert.deepEqual(calls.external, { err: 'Command open_external not allowed by ACL' });
  assert.equal(calls.init.ok.title, 'Sistem Kontrolü');
  assert.equal(calls.init.ok.rows.length, 11);
  assert.equal(calls.init.ok.pinRecovery.entries.length, 7);
  assert.equal(await page.evaluate(() => document.querySelector('[role=alert]')), null);
  const delivered = await (
    await fetch(`${origin('main')}/__test/emit`, {
      method: 'POST',
      body: JSON.stringify({ event: 'system-check-done', payload: { generation: 4, rows: [] } }),
    })
  ).json();
  assert.equal(delivered.delivered, 1, 'the page subscribed to system-check-done');
  assert.deepEqual(await page.evaluate(() => window.__violations), []);
  assert.deepEqual(problems, []);
  await expectInlineScriptBlocked(page);
  await context.close();
});

test('commands, events and channels from the main page', async () => {
  const { context, page, problems } = await openPage('main', 'index.html');
  await page.waitForSelector('[role=menubar]', { timeout: LONG_WAIT_MS });
  const results = await page.evaluate(async () => {
    const ipc = window.__DRAVIK_IPC__;
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
    return {
      run: await settle(ipc.invoke('system_check_run', { tsa: { kind: 'dravikProxy' } })),
      help: await settle(ipc.invoke('open_help_url', { url: 'https://dravik.com/yardim/x' })),
      missing: await settle(ipc.invoke('template_get', {})),
      unknown: await settle(ipc.invoke('no_such_command', {})),
      emit: await settle(ipc.invoke('plugin:event|emit', { event: 'x' })),
    };
  });
  assert.deepEqual(results.run, { err: 'Command system_check_run not allowed by ACL' });
  assert.deepEqual(results.help, { err: 'Command open_help_url not allowed by ACL' });
  assert.deepEqual(results.missing, {
    err: 'invalid args `id` for command `template_get`: command template_get missing required key id',
  });
  assert.deepEqual(results.unknown, { err: 'Command no_such_command not allowed by ACL' });
  assert.deepEqual(results.emit, { err: 'Command plugin:event|emit not allowed by ACL' });

  // An event reaches the listening page with its payload; after unlisten it does not.
  await page.evaluate(async () => {
    window.__progress = [];
    window.__unlisten = await window.__DRAVIK_IPC__.listen('update://progress', (e) => window.__progress.push(e.payload));
  });
  const emit = (payload) =>
    fetch(`${origin('main')}/__test/emit`, {
      method: 'POST',
      body: JSON.stringify({ event: 'update://progress', payload }),
    }).then((r) => r.json());
  assert.equal((await emit({ downloaded: 10, total: null })).delivered, 1);
  await page.waitForFunction(() => window.__progress.length === 1, null, { timeout: LONG_WAIT_MS });
  assert.deepEqual(await page.evaluate(() => window.__progress), [{ downloaded: 10, total: null }]);
  await page.evaluate(() => window.__unlisten());
  assert.equal((await emit({ downloaded: 20, total: null })).delivered, 0);

  // Channel messages that arrive out of order reach the handler in order.
  const channelId = await page.evaluate(() => {
    const ch = new window.__DRAVIK_IPC__.Channel();
    window.__got = [];
    ch.onmessage = (m) => window.__got.push(m.n);
    return Number(ch.toJSON().split(':')[1]);
  });
  await fetch(`${origin('main')}/__test/channel`, {
    method: 'POST',
    body: JSON.stringify({ label: 'main', id: channelId, order: [1, 0, 2], end: 3 }),
  });
  await page.waitForFunction(() => window.__got.length === 3, null, { timeout: LONG_WAIT_MS });
  assert.deepEqual(await page.evaluate(() => window.__got), [0, 1, 2]);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a window label without grants gets nothing', async () => {
  const { context, page } = await openPage('intruder', 'index.html');
  const r = await page.evaluate(() => window.__DRAVIK_IPC__.invoke('app_version').then((v) => ({ ok: v }), (e) => ({ err: e })));
  assert.deepEqual(r, { err: 'Command app_version not allowed by ACL' });
  await context.close();
});

mkdirSync(artefacts, { recursive: true });
