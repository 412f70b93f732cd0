// The main page's start-up prompts in headless chromium over the loopback bridge, under page.clock: the
// onboarding tour on a first run, then the system-check window, then after it closes the error-report
// question and the automatic update check; the 1500 ms update timer of a later start; the update dialog of a
// manual check; a pending error-report notice; the About dialog; an offered update downloaded with its
// progress and handed over, a tampered package refused, and "up to date" in the dialog and in Ayarlar; the quick
// check of a later start over approved card software that loads (SoftHSM2) and that does not (zlib). The
// core's commands are real over config.json in a temporary home; the update server is the suite's own
// loopback HTTPS server with a test signing key, down (503) unless a test offers something.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, mkdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { LONG_WAIT_MS, ONBOARDING_SEEN, pollUntil, realWindowShots, screenshotSizes, shownWhole, startPageSuite, stopCardSuite } from './page_rig.mjs';
import { UpdateServer } from './update_server.mjs';

const artefacts = process.env.DRAVIK_WEB_ARTEFACTS || tmpdir();
const work = mkdtempSync(path.join(tmpdir(), 'dravik-prompts-'));
const home = path.join(work, 'home');
for (const d of [home, artefacts]) mkdirSync(d, { recursive: true });
const initScript = path.join(work, 'init.js');
const SEEN = 'zavi-ruzed.system-check-seen.v1';
const configFile = path.join(home, '.dravik-qes', 'config.json');
const softhsmConf = path.join(work, 'softhsm2.conf');
const focusedText = (page) => page.evaluate(() => document.activeElement?.textContent);
const inside = (dialog) => dialog.evaluate((d) => d.contains(document.activeElement));

let bridge;
let browser;
let rig;
const updates = new UpdateServer(work);

// The system's handler for packages in the temporary home: a desktop entry whose program only writes down the
// file it was given, so that the hand-over to the installer can be seen without installing anything.
const installerLog = path.join(work, 'installer.txt');
const handedOver = () => (existsSync(installerLog) ? readFileSync(installerLog, 'utf8').split('\n').filter(Boolean) : []);
function registerInstaller() {
  const dataHome = path.join(home, '.local', 'share');
  const configHome = path.join(home, '.config');
  const script = path.join(work, 'kurulum-kaydi');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${installerLog}'\n`);
  chmodSync(script, 0o755);
  const types = ['application/vnd.debian.binary-package', 'application/x-deb', 'application/octet-stream'];
  mkdirSync(path.join(dataHome, 'applications'), { recursive: true });
  mkdirSync(configHome, { recursive: true });
  writeFileSync(path.join(dataHome, 'applications', 'dravik-test-installer.desktop'),
    `[Desktop Entry]\nType=Application\nName=Kurulum kaydı\nExec=${script} %f\nMimeType=${types.join(';')};\nNoDisplay=true\n`);
  writeFileSync(path.join(configHome, 'mimeapps.list'), `[Default Applications]\n${types.map((t) => `${t}=dravik-test-installer.desktop`).join('\n')}\n`);
  return { XDG_DATA_HOME: dataHome, XDG_CONFIG_HOME: configHome };
}

before(async () => {
  await updates.start();
  const xdg = registerInstaller();
  // SoftHSM2 with an empty token folder, for the start whose approved card software is SoftHSM2.
  mkdirSync(path.join(work, 'tokens'), { recursive: true });
  writeFileSync(softhsmConf, `directories.tokendir = ${path.join(work, 'tokens')}\nobjectstore.backend = file\n`);
  ({ bridge, browser, rig } = await startPageSuite(initScript, {
    ...process.env, ...updates.env(), ...xdg, HOME: home, NO_COLOR: '1', SOFTHSM2_CONF: softhsmConf,
  }));
});

after(async () => {
  await stopCardSuite({ browser, bridge });
  await updates.stop();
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
  // The tour's layer and card as the shell draws them: above every dialog, at most 680 px wide and 92 % of the
  // window high, round corners, its own shadow and padding, centred on its dimmed backdrop.
  const card = await tour.evaluate((el) => {
    const s = getComputedStyle(el);
    const b = getComputedStyle(el.parentElement);
    const r = el.getBoundingClientRect();
    return {
      width: r.width, left: r.left, right: innerWidth - r.right, maxHeight: s.maxHeight, radius: s.borderRadius, shadow: s.boxShadow,
      padding: s.padding, layer: b.zIndex, backdrop: b.backgroundColor,
    };
  });
  const { width: cardWidth, left, right, ...drawn } = card;
  assert.deepEqual(drawn, {
    maxHeight: `${760 * 0.92}px`, radius: '16px', shadow: 'rgba(0, 0, 0, 0.4) 0px 24px 70px 0px', padding: '28px 30px 20px', layer: '2000', backdrop: 'rgba(11, 18, 30, 0.55)',
  });
  assert.equal(cardWidth, 680);
  assert.ok(Math.abs(left - right) <= 1, `the card is centred: ${left} / ${right}`);
  await shot(page, 'tour');
  await realWindowShots(page, artefacts, 'prompts-tour');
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
  // Later starts find the choice of the first test again: declined, under the current notice.
  writeFileSync(configFile, JSON.stringify({ telemetry_consent: false, telemetry_notice_version: 2 }));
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
  // Only the contact details this build holds, each with its value; no made-up telephone number.
  const rows = await about.locator('.about__contact dt').evaluateAll((l) => l.map((dt) => [dt.textContent, dt.nextElementSibling?.textContent ?? '']));
  assert.deepEqual(rows.map(([label]) => label), ['E-posta', 'Adres', 'Web']);
  for (const [label, value] of rows) assert.ok(value.trim() !== '' && !/0{3} 0{2} 0{2}/.test(value), `${label}: ${value}`);
  await shot(page, 'about');
  await realWindowShots(page, artefacts, 'prompts-about');
  for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab']) {
    await page.keyboard.press(key);
    assert.equal(await inside(about), true, `${key} stays in the dialog`);
  }
  await page.keyboard.press('Escape');
  await about.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
  assert.deepEqual(problems, []);
  await context.close();
});

test('Yardım: a log folder or user guide that nothing on the desktop opens is said in sight, the guide with its address', async () => {
  const { context, page, problems } = await rig.open();
  const help = async (entry) => {
    await page.getByRole('menuitem', { name: 'Yardım' }).click({ timeout: LONG_WAIT_MS });
    await page.getByRole('menuitem', { name: entry }).click();
  };
  const card = page.locator('.support-notice');
  const alert = card.getByRole('alert');
  await rig.noOpener(true);
  try {
    const cases = [
      ['Günlük Klasörünü Aç', 'open_log_dir', /^Günlük klasörü açılamadı: .+/, 'help-log-folder-failed'],
      ['Kullanım Kılavuzu', 'open_external', /^Kullanım kılavuzu açılamadı: .+ Adresi tarayıcınıza kendiniz yazabilirsiniz: https:\/\/\S+$/, 'help-guide-failed'],
    ];
    for (const [entry, command, text, picture] of cases) {
      const before = (await rig.calls(command)).length;
      await help(entry);
      await rig.nextCall(command, before);
      await alert.filter({ hasText: text }).waitFor({ timeout: LONG_WAIT_MS });
      for (const [width, height] of [[1180, 760], [980, 660]]) {
        await page.setViewportSize({ width, height });
        assert.equal(await shownWhole(alert), true, `${entry} at ${width}: the failure is in sight`);
      }
      await page.setViewportSize({ width: 1180, height: 760 });
      await shot(page, picture);
      await realWindowShots(page, artefacts, `prompts-${picture}`);
      // Closed, the card is gone (its empty live regions stay, outside the card).
      await card.getByRole('button', { name: 'Kapat' }).click();
      await card.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
    }
    // The guide's address in the text is the one the entry asked the desktop to open.
    const asked = (await rig.calls('open_external')).at(-1).args.url;
    await help('Kullanım Kılavuzu');
    await alert.filter({ hasText: asked }).waitFor({ timeout: LONG_WAIT_MS });
    assert.ok((await alert.textContent()).endsWith(`: ${asked}`));
  } finally {
    await rig.noOpener(false);
  }
  assert.deepEqual(problems, []);
  await context.close();
});

// A later start under the page clock: the system-check window opens (its seen flag is missing), and once it is
// closed the automatic update check runs.
async function laterStart() {
  const opened = await rig.open({ clock: true });
  await rig.nextCall('open_system_check_window', 0);
  await pollUntil(requests, (r) => r.includes('open system-check'));
  await opened.page.clock.runFor(1500);
  await rig.closeWindow('system-check');
  await rig.nextCall('check_for_update', 0);
  return opened;
}

async function manualCheck(page) {
  await page.getByRole('menuitem', { name: 'Yardım' }).click({ timeout: LONG_WAIT_MS });
  await page.getByRole('menuitem', { name: 'Güncellemeleri Denetle' }).click();
}

test('an offered update: "Daha Sonra" ends automatic offers only; the download shows 50 %, ignores Escape, hands over and asks to exit', async () => {
  updates.offer({ version: '0.4.0', notes: 'Yeni doğrulama ekranı.\nHata düzeltmeleri.', pubDate: '2026-11-03T09:05:00+03:00', size: 10485760, holdAt: 5242880 });
  const { context, page, problems } = await laterStart();
  const dialog = page.getByRole('dialog', { name: 'Güncelleme' });
  await dialog.waitFor({ timeout: LONG_WAIT_MS });
  await dialog.getByText('Yüklü sürüm: 0.3.13 · Yayın tarihi: 03.11.2026').waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await dialog.locator('p').first().textContent(), 'Yeni sürüm mevcut: 0.4.0');
  assert.equal(await dialog.getByRole('region', { name: 'Sürüm notları' }).locator('p').innerText(), 'Yeni doğrulama ekranı.\nHata düzeltmeleri.');
  assert.deepEqual(await dialog.getByRole('button').allTextContents(), ['Daha Sonra', 'İndir ve Kur']);
  await shot(page, 'update-offer');
  // "Daha Sonra" by keyboard closes it; a manual check still offers the version.
  await dialog.getByRole('button', { name: 'Daha Sonra' }).focus();
  await page.keyboard.press('Enter');
  await dialog.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
  await manualCheck(page);
  await dialog.getByRole('button', { name: 'İndir ve Kur' }).waitFor({ timeout: LONG_WAIT_MS });
  assert.equal((await rig.calls('check_for_update')).length, 2);

  await dialog.getByRole('button', { name: 'Daha Sonra' }).focus();
  await page.keyboard.press('Tab');
  assert.equal(await focusedText(page), 'İndir ve Kur');
  await page.keyboard.press('Enter');
  // The server holds the package at half: the bar and the line show exactly that.
  const line = dialog.locator('.update__line');
  await line.filter({ hasText: '%50 · 5,0 MB / 10,0 MB' }).waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await line.textContent(), '%50 · 5,0 MB / 10,0 MB');
  const progress = dialog.getByRole('progressbar', { name: 'İndirme ilerlemesi' });
  assert.equal(await progress.getAttribute('aria-valuenow'), '50');
  // The shell's track and bar: 8 px, fully rounded, on the chrome background; the accent bar at half the track,
  // its width eased over 0.12 s.
  const drawnBar = () => progress.evaluate((track) => {
    const t = getComputedStyle(track);
    const fill = track.firstElementChild;
    const f = getComputedStyle(fill);
    const inner = track.clientWidth;
    return {
      height: track.getBoundingClientRect().height, rounded: parseFloat(t.borderTopLeftRadius) >= 4 && parseFloat(t.borderBottomRightRadius) >= 4,
      track: t.backgroundColor, bar: f.backgroundColor, transition: `${f.transitionProperty} ${f.transitionDuration}`,
      share: Math.round((fill.getBoundingClientRect().width / inner) * 100),
    };
  });
  // The bar eases to its width: measured once it got there.
  const bar = await pollUntil(drawnBar, (b) => b.share === 50);
  assert.deepEqual(bar, { height: 8, rounded: true, track: 'rgb(255, 255, 255)', bar: 'rgb(26, 115, 232)', transition: 'width 0.12s', share: 50 });
  assert.equal(await dialog.getByRole('button', { name: 'İndiriliyor…' }).isDisabled(), true);
  await shot(page, 'update-download');
  await page.keyboard.press('Escape');
  assert.equal(await dialog.count(), 1, 'Escape does not close the dialog while downloading');
  assert.equal(await line.textContent(), '%50 · 5,0 MB / 10,0 MB');

  // The rest of the package: verified, handed to the system's installer, and the program asked to exit.
  assert.deepEqual(handedOver(), []);
  updates.release();
  const state = await pollUntil(() => rig.state(), (st) => st.requests.includes('exit 0'));
  assert.ok(state.requests.includes('exit 0'), 'the program is asked to exit');
  const given = await pollUntil(handedOver, (l) => l.length === 1);
  assert.equal(given.length, 1);
  assert.match(given[0], /\.deb$/);
  assert.ok(readFileSync(given[0]).equals(updates.mode.served), 'the installer gets the package as signed');
  assert.equal(updates.packageGets, 1);
  // The call never answers: the dialog keeps its downloading state.
  assert.equal(await dialog.getByRole('button', { name: 'İndiriliyor…' }).isDisabled(), true);
  // The whole package came: the shell's bar, full, in the program's own window (not while the server held it,
  // where the updater's stall limit runs).
  await realWindowShots(page, artefacts, 'prompts-update-downloaded');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a tampered package is refused with its text and never handed over', async () => {
  updates.offer({ version: '0.4.1', size: 65536, tamper: true });
  const { context, page, problems } = await laterStart();
  const dialog = page.getByRole('dialog', { name: 'Güncelleme' });
  const install = dialog.getByRole('button', { name: 'İndir ve Kur' });
  await install.waitFor({ timeout: LONG_WAIT_MS });
  const before = await rig.state();
  await install.focus();
  await page.keyboard.press('Enter');
  const alert = dialog.getByRole('alert');
  await alert.waitFor({ timeout: LONG_WAIT_MS });
  // The page's prefix before the core's own text, whose braces hold the updater's reason.
  assert.equal(await alert.textContent(), 'Güncelleme yüklenemedi: Güncelleme yüklenemedi (updater: the package signature does not verify).');
  assert.match(await dialog.textContent(), /Uygulama yüklü sürümüyle çalışmaya devam ediyor\./);
  await shot(page, 'update-tampered');
  const after = await rig.state();
  assert.equal(handedOver().length, 1, 'nothing more is handed over');
  assert.equal(after.requests.filter((r) => r === 'exit 0').length, before.requests.filter((r) => r === 'exit 0').length);
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
  assert.deepEqual(problems, []);
  await context.close();
});

test('up to date in the dialog and in Ayarlar → Güncelleme; an offer found there opens the dialog', async () => {
  updates.upToDate();
  const { context, page, problems } = await laterStart();
  assert.equal(await page.getByRole('dialog').count(), 0, 'an automatic check that finds nothing stays silent');
  await manualCheck(page);
  const dialog = page.getByRole('dialog', { name: 'Güncelleme' });
  await dialog.getByText('Uygulamanız güncel.').waitFor({ timeout: LONG_WAIT_MS });
  await shot(page, 'update-current');
  await dialog.getByRole('button', { name: 'Kapat' }).focus();
  await page.keyboard.press('Enter');
  await dialog.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });

  await page.getByRole('menuitem', { name: 'Ayarlar', exact: true }).click();
  await page.getByRole('menuitem', { name: 'Güncelleme', exact: true }).click();
  const upd = page.getByRole('region', { name: 'Ayarlar' }).getByRole('region', { name: 'Güncelleme' });
  const check = upd.getByRole('button', { name: 'Şimdi denetle' });
  await check.focus();
  await page.keyboard.press('Enter');
  await upd.locator('.settings__status', { hasText: 'Uygulamanız güncel.' }).waitFor({ timeout: LONG_WAIT_MS });
  await shot(page, 'settings-current');
  updates.offer({ version: '0.4.2', size: 1024 });
  await check.focus();
  await page.keyboard.press('Enter');
  await upd.locator('.settings__status', { hasText: 'Yeni sürüm mevcut: 0.4.2' }).waitFor({ timeout: LONG_WAIT_MS });
  await shot(page, 'settings-offer');
  await upd.locator('.settings__btn--go').press('Enter');
  await dialog.getByText('Yeni sürüm mevcut:').waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await dialog.locator('strong').first().textContent(), '0.4.2');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
  updates.down();
  assert.deepEqual(problems, []);
  await context.close();
});

// The card software approved in config.json (path and SHA-256, as a manual pick stores them): the quick check of
// a later start lists it through the token worker's child.
function approveModule(file) {
  const config = existsSync(configFile) ? JSON.parse(readFileSync(configFile, 'utf8')) : {};
  if (file === null) {
    delete config.pkcs11_module_path;
    delete config.pkcs11_module_sha256;
  } else {
    config.pkcs11_module_path = file;
    config.pkcs11_module_sha256 = createHash('sha256').update(readFileSync(file)).digest('hex');
  }
  mkdirSync(path.dirname(configFile), { recursive: true });
  writeFileSync(configFile, JSON.stringify(config, null, 2));
}

const quickCases = [
  // A system library that is no card software: found, but it does not load.
  { name: 'zlib', module: realpathSync(['x86_64', 'aarch64'].map((a) => `/usr/lib/${a}-linux-gnu/libz.so.1`).find(existsSync)), loads: 'fail', opens: true },
  { name: 'SoftHSM2', module: realpathSync('/usr/lib/softhsm/libsofthsm2.so'), loads: 'pass', opens: false },
];
for (const c of quickCases) {
  test(`a later start with ${c.name} approved: the quick check's driver_loads is "${c.loads}" and the window ${c.opens ? 'opens' : 'stays shut'}`, async () => {
    approveModule(c.module);
    try {
      const { context, page, problems } = await rig.open({ storage: { [SEEN]: '1' }, clock: true });
      await rig.nextCall('system_check_quick', 0);
      if (c.opens) {
        assert.deepEqual((await rig.nextCall('open_system_check_window', 0)).args, { firstRun: false });
        await pollUntil(requests, (r) => r.includes('open system-check'));
      } else {
        // The launcher is idle again: the update check starts without the timer, and no window was asked for.
        await rig.nextCall('check_for_update', 0);
        assert.equal((await rig.calls('open_system_check_window')).length, 0);
      }
      // The core's own rows for the same machine: the module is found, and loads or does not.
      const rows = await page.evaluate(() => window.__DRAVIK_IPC__.invoke('system_check_quick', {}));
      const status = Object.fromEntries(rows.map((r) => [r.id, r.status]));
      assert.equal(status.driver_installed, 'pass');
      assert.equal(status.driver_loads, c.loads);
      assert.deepEqual(problems, []);
      await context.close();
    } finally {
      approveModule(null);
    }
  });
}
