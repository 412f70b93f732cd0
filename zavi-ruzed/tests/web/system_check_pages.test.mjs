// The system-check page in headless chromium over the loopback bridge, at its window's size and minimum:
// a real run of the core's check, stale events that change nothing, the manual card-software pick over
// SoftHSM2 (certificate count as pkcs11-tool reads it; a copy outside the system folders refused), the
// support report, its copy and the support bundle, and the way out; rows and buttons by keyboard alone; a run
// asked for while another is held at the bridge's gate, refused as busy and following the other run.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { CardFixture, PIN, SOFTHSM } from './signing_fixture.mjs';
import { LONG_WAIT_MS, longTimeouts, pollUntil, realWindowShots, screenshotSizes, startPageSuite, stopCardSuite } from './page_rig.mjs';

const artefacts = process.env.DRAVIK_WEB_ARTEFACTS || tmpdir();
const work = mkdtempSync(path.join(tmpdir(), 'dravik-syscheck-'));
mkdirSync(artefacts, { recursive: true });
const initScript = path.join(work, 'init.js');

let fixture;
let bridge;
let browser;
let rig;

before(async () => {
  fixture = new CardFixture(work);
  await fixture.start();
  // The gate lets a test hold a run inside its card-software steps (the bridge's test hook).
  ({ bridge, browser, rig } = await startPageSuite(initScript, { ...fixture.env, NO_COLOR: '1', DRAVIK_TEST_CHECK_GATE: '1' }));
});

after(async () => {
  await stopCardSuite({ browser, bridge, fixture });
  rmSync(work, { recursive: true, force: true });
});

async function openCheck(viewport = { width: 720, height: 780 }) {
  await rig.post('/__test/reset', {});
  const context = longTimeouts(await browser.newContext({ viewport }));
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: rig.origin('system-check') });
  await context.addInitScript({ path: initScript });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  const t0 = Date.now();
  await page.goto(`${rig.origin('system-check')}/system-check.html`, { waitUntil: 'load', timeout: LONG_WAIT_MS });
  await page.getByRole('list', { name: 'Kontrol satırları' }).waitFor({ timeout: LONG_WAIT_MS });
  console.log(`system-check page first paint: ${Date.now() - t0} ms`);
  return { context, page, problems };
}

const summaryOf = (page) => page.locator('.sc__summary');
const finished = (page) => pollUntil(() => summaryOf(page).textContent(), (t) => t !== 'Kontroller sürüyor.', 240000);

const focusedText = (page) => page.evaluate(() => document.activeElement?.textContent);

// Keyboard only: the control takes the focus and Enter presses it.
async function press(page, locator, key = 'Enter') {
  await locator.focus();
  await page.keyboard.press(key);
}

const shot = (page, name) => screenshotSizes(page, artefacts, `system-check-${name}`, [[720, 780], [480, 420]]);

test('a real run, stale events, the support report and the way out', async () => {
  const { context, page, problems } = await openCheck();
  assert.equal(await page.evaluate(() => document.activeElement?.tagName), 'H1');
  const run = await rig.nextCall('system_check_run', 0);
  assert.deepEqual(run.args, { tsa: { kind: 'dravikProxy' } });
  const line = await finished(page);
  assert.match(line, /^\d+ kontrol olumlu(, \d+ bilgi)?, \d+ uyarı, \d+ hata(, \d+ atlandı)?\.$/);
  const words = await page.locator('.sc__word').allTextContents();
  const count = (w) => words.filter((x) => x === w).length;
  const expected = [`${count('Olumlu')} kontrol olumlu`, count('Bilgi') ? `${count('Bilgi')} bilgi` : null, `${count('Uyarı')} uyarı`, `${count('Hata')} hata`, count('Atlandı') ? `${count('Atlandı')} atlandı` : null]
    .filter(Boolean)
    .join(', ') + '.';
  assert.equal(line, expected);
  // Failed rows start open.
  for (const head of await page.locator('.sc__row--fail button.sc__head').all()) assert.equal(await head.getAttribute('aria-expanded'), 'true');
  await shot(page, 'done');

  // Keyboard only: Tab walks the row heads in their order; Enter and Space fold a row and open it again.
  const heads = page.locator('.sc__rows button.sc__head');
  const headTexts = await heads.allTextContents();
  await heads.first().focus();
  const walked = [await focusedText(page)];
  for (let presses = 0; walked.length < headTexts.length && presses < 200; presses++) {
    await page.keyboard.press('Tab');
    const t = await focusedText(page);
    // Buttons inside an open row (remedies, re-run) come between the heads.
    if (await page.evaluate(() => document.activeElement?.classList.contains('sc__head'))) walked.push(t);
  }
  assert.deepEqual(walked, headTexts);
  const head = heads.first();
  const was = await head.getAttribute('aria-expanded');
  await press(page, head);
  await pollUntil(() => head.getAttribute('aria-expanded'), (v) => v !== was);
  assert.notEqual(await head.getAttribute('aria-expanded'), was);
  await page.keyboard.press('Space');
  await pollUntil(() => head.getAttribute('aria-expanded'), (v) => v === was);
  assert.equal(await head.getAttribute('aria-expanded'), was);

  // A result of an older generation and a start of the same generation change nothing.
  const rowTexts = () => page.locator('.sc__row').allTextContents();
  const before = await rowTexts();
  const firstId = await page.locator('.sc__row').first().getAttribute('data-id');
  await rig.emit('system-check-result', { generation: 0, view: { id: firstId, label: 'x', status: 'fail', detail: 'eski' } });
  await rig.emit('system-check-started', { generation: 0, ids: [firstId] });
  // A newer result after them does arrive, so the two before it were handled.
  await rig.emit('system-check-result', { generation: 1000, view: { id: '__yok__', label: 'y', status: 'pass' } });
  await page.locator('.sc__rows[aria-busy=true]').waitFor({ timeout: LONG_WAIT_MS });
  assert.deepEqual(await rowTexts(), before);
  await rig.emit('system-check-done', { generation: 1000, rows: [] });
  await page.locator('.sc__rows[aria-busy=false]').waitFor({ timeout: LONG_WAIT_MS });

  await press(page, page.getByRole('button', { name: 'Destek için rapor oluştur' }));
  const report = page.locator('[aria-label="Destek raporu önizlemesi"]');
  await report.waitFor({ timeout: LONG_WAIT_MS });
  const reportText = await report.textContent();
  assert.ok(reportText.length > 0);
  await press(page, page.getByRole('button', { name: 'Panoya kopyala' }));
  await page.getByRole('status').filter({ hasText: 'Rapor panoya kopyalandı.' }).waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), reportText);
  await shot(page, 'report');

  // The support bundle, saved where the queued save dialog answers.
  const bundle = path.join(work, 'destek.zip');
  await rig.queueDialog('save', bundle);
  await press(page, page.getByRole('button', { name: 'Destek Paketi Oluştur' }));
  const saved = page.getByRole('status').filter({ hasText: /^Destek paketi kaydedildi: / });
  await saved.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await saved.textContent(), 'Destek paketi kaydedildi: destek.zip. Paylaşmadan önce içeriğine bakabilirsiniz; ayrıntı BENIOKU.txt dosyasında.');
  assert.equal(existsSync(bundle), true);
  assert.equal(readFileSync(bundle).subarray(0, 2).toString('latin1'), 'PK');
  await shot(page, 'bundle');

  // A full re-run says that it ran, by the footer's button, even when every row reads as before.
  const done = page.locator('.sc__finished');
  assert.match(await done.textContent(), /^Kontroller tamamlandı \(.+ \+03:00\)\.$/);
  const runs = (await rig.calls('system_check_run')).length;
  await press(page, page.getByRole('button', { name: 'Tümünü yeniden kontrol et' }));
  await rig.nextCall('system_check_run', runs);
  await done.filter({ hasText: /^Tüm kontroller yeniden yapıldı \(.+ \+03:00\)\.$/ }).waitFor({ timeout: 240000 });
  const box = await done.boundingBox();
  const viewport = page.viewportSize();
  assert.ok(box && box.y >= 0 && box.y + box.height <= viewport.height, 'the line is in sight');
  await shot(page, 'rerun-done');
  await realWindowShots(page, artefacts, 'system-check-rerun-done');

  // Tab order of the footer: the full re-run, then "Devam et"; Enter on it closes.
  await page.getByRole('button', { name: 'Tümünü yeniden kontrol et' }).focus();
  await page.keyboard.press('Tab');
  assert.equal(await focusedText(page), 'Devam et');
  await page.keyboard.press('Enter');
  await rig.nextCall('system_check_close', 0);
  assert.equal(await page.evaluate(() => localStorage.getItem('zavi-ruzed.system-check-seen.v1')), '1');
  assert.deepEqual(problems, []);
  await context.close();
});

test('the manual card-software pick: SoftHSM2 from the system folder, a copy elsewhere, a cancelled dialog', async () => {
  const { context, page, problems } = await openCheck();
  await finished(page);
  const pickButton = page.getByRole('button', { name: 'Kart yazılımı dosyasını elle seç' }).first();
  if (!(await pickButton.isVisible())) {
    const head = page.locator('.sc__row[data-id="driver_loads"] button.sc__head');
    if ((await head.getAttribute('aria-expanded')) !== 'true') await head.click();
  }
  await pickButton.waitFor({ timeout: LONG_WAIT_MS });

  // A cancelled dialog shows nothing and leaves the button enabled.
  await pickButton.click();
  await rig.nextCall('pick_pkcs11_module', 0);
  await pollUntil(() => pickButton.isEnabled(), (v) => v === true);
  assert.equal((await rig.calls('set_manual_module_path')).length, 0);

  // A copy outside the system folders: the core's refusal as an alert.
  const copy = path.join(work, 'libsofthsm2-kopya.so');
  copyFileSync(SOFTHSM, copy);
  await rig.queueDialog('open', copy);
  await pickButton.click();
  await rig.nextCall('set_manual_module_path', 0);
  const alert = page.locator('.sc__manual [role=alert]').first();
  await alert.waitFor({ timeout: LONG_WAIT_MS });
  assert.ok((await alert.textContent()).length > 0);

  // The real module: the certificates pkcs11-tool reads, and driver_installed runs again.
  const objects = execFileSync('pkcs11-tool', ['--module', SOFTHSM, '--login', '--pin', PIN, '-O', '--type', 'cert'], { env: fixture.env }).toString();
  const certCount = (objects.match(/Certificate Object/g) ?? []).length;
  const reruns = (await rig.calls('system_check_rerun')).length;
  await rig.queueDialog('open', SOFTHSM);
  await pickButton.click();
  const text = `Kart yazılımı yüklendi, ${certCount} sertifika okundu.`;
  await page.locator('.sc__manual-ok', { hasText: text }).waitFor({ timeout: LONG_WAIT_MS * 2 });
  const rerun = await rig.nextCall('system_check_rerun', reruns);
  assert.equal(rerun.args.id, 'driver_installed');
  await shot(page, 'manual');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a run asked for while another runs is refused as busy and follows the other run to its end', async () => {
  await rig.post('/__test/check-gate', { hold: true });
  let first;
  let second;
  try {
    // The first page's run stops at the gate, inside the run.
    first = await openCheck();
    await rig.nextCall('system_check_run', 0);
    await pollUntil(async () => (await rig.state()).check_waiting, (n) => n === 1, 240000);
    // The window's page loaded again: its own run is refused, and it shows the core's text.
    second = await openCheck();
    const { page } = second;
    await rig.nextCall('system_check_run', 0);
    const busy = page.locator('.sc__busy');
    await busy.waitFor({ timeout: LONG_WAIT_MS });
    assert.equal(await busy.textContent(), 'Kontrol zaten sürüyor.');
    assert.equal(await page.locator('.sc__rows').getAttribute('aria-busy'), 'true');
    assert.equal(await summaryOf(page).textContent(), 'Kontroller sürüyor.');
    assert.equal(await page.getByRole('button', { name: 'Tümünü yeniden kontrol et' }).isDisabled(), true);
    await shot(page, 'busy');
    // The other run goes on: its rows and its end reach this page, which asked for nothing more.
    await rig.post('/__test/check-gate', { hold: false });
    const line = await finished(page);
    const words = await page.locator('.sc__word').allTextContents();
    const count = (w) => words.filter((x) => x === w).length;
    const expected = [`${count('Olumlu')} kontrol olumlu`, count('Bilgi') ? `${count('Bilgi')} bilgi` : null, `${count('Uyarı')} uyarı`, `${count('Hata')} hata`, count('Atlandı') ? `${count('Atlandı')} atlandı` : null]
      .filter(Boolean)
      .join(', ') + '.';
    assert.equal(line, expected);
    assert.equal(await page.locator('.sc__row[aria-busy=true]').count(), 0);
    await page.locator('.sc__rows[aria-busy=false]').waitFor({ timeout: LONG_WAIT_MS });
    assert.equal(await busy.count(), 0);
    assert.equal((await rig.calls('system_check_run')).length, 1);
    assert.equal(await page.getByRole('button', { name: 'Tümünü yeniden kontrol et' }).isDisabled(), false);
    assert.deepEqual(second.problems, []);
  } finally {
    await rig.post('/__test/check-gate', { hold: false });
    await second?.context.close();
    await first?.context.close();
  }
});
