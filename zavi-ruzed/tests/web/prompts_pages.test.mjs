// The main page's start-up prompts in headless chromium over the loopback bridge, under page.clock: the
// onboarding tour on a first run, then the system-check window, then after it closes the error-report
// question and the automatic update check; the 1500 ms update timer of a later start; the update dialog of a
// manual check; a pending error-report notice; the About dialog. The core's commands are real (the update
// server is a closed loopback port) over config.json in a temporary home.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { LONG_WAIT_MS, ONBOARDING_SEEN, pollUntil, screenshotSizes, startPageSuite, stopCardSuite } from './page_rig.mjs';

const artefacts = process.env.DRAVIK_WEB_ARTEFACTS || tmpdir();
const work = mkdtempSync(path.join(tmpdir(), 'dravik-prompts-'));
const home = path.join(work, 'home');
for (const d of [home, artefacts]) mkdirSync(d, { recursive: true });
const initScript = path.join(work, 'init.js');
const SEEN = 'zavi-ruzed.system-check-seen.v1';
const configFile = path.join(home, '.dravik-qes', 'config.json');
const focusedText = (page) => page.evaluate(() => document.activeElement?.textContent);
const inside = (dialog) => dialog.evaluate((d) => d.contains(document.activeElement));

let bridge;
let browser;
let rig;

before(async () => {
  ({ bridge, browser, rig } = await startPageSuite(initScript, { ...process.env, HOME: home, NO_COLOR: '1' }));
});

after(async () => {
  await stopCardSuite({ browser, bridge });
  rmSync(work, { recursive: true, force: true });
});

const shot = (page, name) => screenshotSizes(page, artefacts, `prompts-${name}`);

const requests = async () => (await rig.state()).requests;

test('first run: tour, then the system-check window, then the error-report question and the update check', async () => {
  const { context, page, problems } = await rig.open({ storage: { [ONBOARDING_SEEN]: '0' }, clock: true });
  const tour = page.getByRole('dialog', { name: 'Dravik Vozavavu tanıtımı' });
  await tour.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await tour.getByRole('heading').textContent(), "Dravik Vozavavu'ne hoş geldiniz");
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'İleri');
  assert.equal(await tour.getByRole('button', { name: 'Geri' }).isDisabled(), true);
  await shot(page, 'tour');
  // Tab order: "İleri" wraps round to "Atla" (the disabled "Geri" is skipped) and back; the focus never leaves.
  await page.keyboard.press('Tab');
  assert.equal(await focusedText(page), 'Atla');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focusedText(page), 'İleri');
  // Keyboard only: "İleri" four times reaches the last slide, where "Şimdilik Devam Et" replaces it.
  for (let i = 0; i < 4; i++) {
    await tour.getByRole('button', { name: 'İleri' }).focus();
    await page.keyboard.press('Enter');
  }
  assert.equal(await tour.getByRole('heading').textContent(), 'Tasarımdan gelen güvenlik');
  assert.equal(await tour.locator('.sr-only').textContent(), 'Adım 5 / 5');
  assert.equal(await tour.getByRole('button', { name: 'İleri' }).count(), 0);
  // "Geri" (Space) goes one slide back and "İleri" forward again.
  await tour.getByRole('button', { name: 'Geri' }).press('Space');
  assert.equal(await tour.locator('.sr-only').textContent(), 'Adım 4 / 5');
  await tour.getByRole('button', { name: 'İleri' }).press('Enter');
  assert.equal(await tour.locator('.sr-only').textContent(), 'Adım 5 / 5');
  assert.equal(await inside(tour), true);
  await shot(page, 'tour-last');
  // While the tour is shown nothing else starts.
  assert.equal((await rig.calls('open_system_check_window')).length, 0);
  await page.clock.runFor(5000);
  assert.equal((await rig.calls('check_for_update')).length, 0);
  await tour.getByRole('button', { name: 'Şimdilik Devam Et' }).click();
  await tour.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), ONBOARDING_SEEN), '1');

  const open = await rig.nextCall('open_system_check_window', 0);
  assert.deepEqual(open.args, { firstRun: true });
  await pollUntil(requests, (r) => r.includes('open system-check'));
  assert.equal((await rig.calls('telemetry_consent_status')).length, 1);
  assert.equal(await page.getByRole('dialog').count(), 0);

  await rig.closeWindow('system-check');
  const consent = page.getByRole('dialog', { name: 'Hata Raporlama Tercihi' });
  await consent.waitFor({ timeout: LONG_WAIT_MS });
  assert.match(await consent.textContent(), /\(dravik\.com altyapısı\)/);
  assert.match(await consent.locator('.dialog__body').textContent(), /Bu tercihi istediğiniz zaman Ayarlar → Genel bölümünden değiştirebilirsiniz\. Varsayılan: kapalı\.$/);
  await rig.nextCall('check_for_update', 0);
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), SEEN), '1');
  await shot(page, 'consent');
  // Tab moves between the two answers inside the dialog.
  for (const key of ['Tab', 'Tab', 'Shift+Tab']) {
    await page.keyboard.press(key);
    assert.equal(await inside(consent), true, `${key} stays in the dialog`);
  }
  // Escape answers "Şimdilik Kapalı Kalsın"; focus returns to the page.
  await page.keyboard.press('Escape');
  await consent.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
  assert.deepEqual((await rig.nextCall('telemetry_set_consent', 0)).args, { consent: false });
  // The failed automatic check stays silent.
  assert.equal(await page.getByRole('dialog').count(), 0);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a later start: the update timer waits for the open system-check window; a manual check shows its error', async () => {
  const { context, page, problems } = await rig.open({ clock: true });
  await rig.nextCall('open_system_check_window', 0);
  await pollUntil(requests, (r) => r.includes('open system-check'));
  await page.clock.runFor(1500);
  await rig.nextCall('telemetry_consent_status', 0);
  assert.equal((await rig.calls('check_for_update')).length, 0);
  await rig.closeWindow('system-check');
  await rig.nextCall('check_for_update', 0);
  // "declined" (the answer of the first test) shows no question.
  assert.equal(await page.getByRole('dialog', { name: 'Hata Raporlama Tercihi' }).count(), 0);

  await page.getByRole('menuitem', { name: 'Yardım' }).click({ timeout: LONG_WAIT_MS });
  await page.getByRole('menuitem', { name: 'Güncellemeleri Denetle' }).click();
  const dialog = page.getByRole('dialog', { name: 'Güncelleme' });
  await dialog.waitFor({ timeout: LONG_WAIT_MS });
  const alert = dialog.getByRole('alert');
  await alert.waitFor({ timeout: LONG_WAIT_MS });
  assert.match(await alert.textContent(), /^Güncelleme sunucusuna ulaşılamadı \(.+\)\.$/);
  assert.match(await dialog.textContent(), /Uygulama yüklü sürümüyle çalışmaya devam ediyor\. Daha sonra tekrar deneyebilirsiniz\./);
  await shot(page, 'update-error');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });

  // "Sistem Kontrolü" from the menu opens the window again.
  await page.getByRole('menuitem', { name: 'Yardım' }).click();
  await page.getByRole('menuitem', { name: 'Sistem Kontrolü' }).click();
  assert.deepEqual((await rig.nextCall('open_system_check_window', 1)).args, { firstRun: false });
  assert.deepEqual(problems, []);
  await context.close();
});

test('Escape skips the tour on its first slide; the system-check window follows', async () => {
  const { context, page, problems } = await rig.open({ storage: { [ONBOARDING_SEEN]: '0' }, clock: true });
  const tour = page.getByRole('dialog', { name: 'Dravik Vozavavu tanıtımı' });
  await tour.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await focusedText(page), 'İleri');
  await page.keyboard.press('Escape');
  await tour.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), ONBOARDING_SEEN), '1');
  assert.deepEqual((await rig.nextCall('open_system_check_window', 0)).args, { firstRun: true });
  assert.deepEqual(problems, []);
  await context.close();
});

test('a pending error-report notice after the system-check window; "Açık Kalsın" by keyboard stores it as read', async () => {
  // Consent given under the first notice: the core reports the notice as pending.
  mkdirSync(path.dirname(configFile), { recursive: true });
  writeFileSync(configFile, JSON.stringify({ telemetry_consent: true, telemetry_notice_version: 1 }));
  const { context, page, problems } = await rig.open({ clock: true });
  await rig.nextCall('open_system_check_window', 0);
  await pollUntil(requests, (r) => r.includes('open system-check'));
  await page.clock.runFor(1500);
  // Nothing covers the open window.
  assert.equal(await page.getByRole('dialog').count(), 0);
  await rig.closeWindow('system-check');
  const notice = page.getByRole('dialog', { name: 'Hata Raporlama Bilgilendirmesi' });
  await notice.waitFor({ timeout: LONG_WAIT_MS });
  assert.match(await notice.locator('.dialog__body').textContent(), /^Bu cihazda hata raporlarının gönderilmesi açık\./);
  assert.match(await notice.locator('.dialog__body').textContent(), /Tercihinizi istediğiniz zaman Ayarlar → Genel bölümünden değiştirebilirsiniz\.$/);
  assert.deepEqual(await notice.getByRole('button').allTextContents(), ['Raporlamayı Kapat', 'Açık Kalsın']);
  await shot(page, 'notice');
  await notice.getByRole('button', { name: 'Raporlamayı Kapat' }).focus();
  await page.keyboard.press('Tab');
  assert.equal(await focusedText(page), 'Açık Kalsın');
  await page.keyboard.press('Enter');
  await notice.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
  await rig.nextCall('telemetry_acknowledge_notice', 0);
  const stored = JSON.parse(readFileSync(configFile, 'utf8'));
  assert.equal(stored.telemetry_consent, true);
  assert.equal(stored.telemetry_notice_version, 2);
  assert.equal((await rig.calls('telemetry_set_consent')).length, 0);
  assert.deepEqual(problems, []);
  await context.close();
  rmSync(configFile, { force: true });
});

test('the About dialog: version from the core, Tab kept inside, Escape closes', async () => {
  const { context, page, problems } = await rig.open();
  await page.getByRole('menuitem', { name: 'Yardım' }).click({ timeout: LONG_WAIT_MS });
  await page.getByRole('menuitem', { name: 'Hakkında' }).click();
  const about = page.getByRole('dialog', { name: 'Hakkında' });
  await about.waitFor({ timeout: LONG_WAIT_MS });
  await about.locator('#app-version', { hasText: /^Sürüm \d+\.\d+\.\d+/ }).waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await about.locator('#app-version').textContent(), `Sürüm ${await page.evaluate(() => window.__DRAVIK_IPC__.invoke('app_version', {}))}`);
  assert.equal(await about.locator('.about__name').textContent(), 'Dravik Vozavavu');
  await shot(page, 'about');
  for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab']) {
    await page.keyboard.press(key);
    assert.equal(await inside(about), true, `${key} stays in the dialog`);
  }
  await page.keyboard.press('Escape');
  await about.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
  assert.deepEqual(problems, []);
  await context.close();
});
