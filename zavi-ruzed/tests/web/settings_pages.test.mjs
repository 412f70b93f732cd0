// The settings screen and the trusted roots in headless chromium against the real core (its data folder in a
// temporary home): the rail, the theme reaching the system-check page, the error-report box, the recent list,
// the update check's error, the online revocation setting, and adding, approving and removing extra roots
// with certificates made by openssl; every page of the rail reached by keyboard alone; TSA opened from the bulk
// wizard's third step and the way back to it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { LONG_WAIT_MS, pollUntil, realWindowShots, screenshotSizes, shownWhole, startPageSuite, stopCardSuite } from './page_rig.mjs';
import { makePdf } from './signing_fixture.mjs';

const artefacts = process.env.DRAVIK_WEB_ARTEFACTS || tmpdir();
const work = mkdtempSync(path.join(tmpdir(), 'dravik-settings-'));
const home = path.join(work, 'home');
const dataDir = path.join(home, '.dravik-qes');
const rootsDir = path.join(dataDir, 'trusted-roots');
const certs = path.join(work, 'certs');
for (const d of [rootsDir, certs, artefacts]) mkdirSync(d, { recursive: true });
const initScript = path.join(work, 'init.js');
const configFile = path.join(dataDir, 'config.json');

const openssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'pipe', 'pipe'] }).toString();

// A self-signed CA root, a second one dropped into the folder from outside, and an end-entity certificate.
function makeCa(name, cn) {
  const key = path.join(certs, `${name}.key`);
  const crt = path.join(certs, `${name}.pem`);
  openssl('req', '-utf8', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', crt, '-days', '3650', '-subj', `/CN=${cn}/O=Test`,
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  return { key, crt };
}
// A certificate for `subject` that caRoot issues with the extensions `ext` (openssl's extension file lines).
function issueByRoot(name, subject, ext) {
  const key = path.join(certs, `${name}.key`);
  const csr = path.join(certs, `${name}.csr`);
  const crt = path.join(certs, `${name}.pem`);
  const extFile = path.join(certs, `${name}.ext`);
  openssl('req', '-utf8', '-new', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', csr, '-subj', subject);
  writeFileSync(extFile, ext);
  openssl('x509', '-req', '-in', csr, '-CA', caRoot.crt, '-CAkey', caRoot.key, '-CAcreateserial', '-out', crt, '-days', '365', '-extfile', extFile);
  return crt;
}
const fingerprint = (crt) => openssl('x509', '-in', crt, '-noout', '-fingerprint', '-sha256').trim().split('=')[1];

let caRoot;
let droppedRoot;
let endEntity;
let intermediate;
let bridge;
let browser;
let rig;

before(async () => {
  caRoot = makeCa('kurum-kok', 'Test Kurum Kök');
  droppedRoot = makeCa('dis-kok', 'Dışarıdan Kök');
  endEntity = issueByRoot('kisi', '/CN=Ayşe Yılmaz', 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n');
  // A CA that the root issued: a certificate authority, but no root.
  intermediate = issueByRoot('ara', '/CN=Ara Kurum ESHS/O=Test', 'basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\n');
  ({ bridge, browser, rig } = await startPageSuite(initScript, { ...process.env, HOME: home, NO_COLOR: '1' }));
});

after(async () => {
  await stopCardSuite({ browser, bridge });
  rmSync(work, { recursive: true, force: true });
});

const shot = (page, name) => screenshotSizes(page, artefacts, `settings-${name}`);

async function menu(page, title, entry) {
  await page.getByRole('menuitem', { name: title, exact: true }).click({ timeout: LONG_WAIT_MS });
  await page.getByRole('menuitem', { name: entry, exact: true }).click();
}

const detail = (page, label) => page.getByRole('region', { name: 'Ayarlar' }).getByRole('region', { name: label });
const railButton = (page, label) => page.getByRole('navigation', { name: 'Ayarlar bölümleri' }).getByRole('button', { name: label, exact: true });
const RAIL = ['Genel', 'Token', 'TSA', 'Doğrulama', 'Önbellek', 'Güncelleme', 'Güvenlik'];
const focusedText = (page) => page.evaluate(() => document.activeElement?.textContent);

// The tab labels whose letters reach outside what the label shows: the ink above and below the baseline, as the
// label's own font draws it, against the room between the baseline and the label's clipping edges.
const clippedTabLetters = (page) =>
  page.evaluate(() => {
    const ctx = document.createElement('canvas').getContext('2d');
    const out = [];
    for (const label of document.querySelectorAll('.tabbar .tab__label')) {
      const style = getComputedStyle(label);
      ctx.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      const ink = ctx.measureText(label.textContent);
      const mark = document.createElement('span');
      mark.style.cssText = 'display:inline-block;width:0;height:0;vertical-align:baseline';
      label.append(mark);
      const baseline = mark.getBoundingClientRect().top;
      mark.remove();
      const box = label.getBoundingClientRect();
      const above = baseline - box.top;
      const below = box.bottom - baseline;
      // A pixel to spare: engines round the line box and the ink differently (the program's window clipped the
      // dots of "Ö" where this browser had them touch the edge).
      if (ink.actualBoundingBoxAscent > above - 1 || ink.actualBoundingBoxDescent > below - 1)
        out.push(`${label.textContent}: ink ${ink.actualBoundingBoxAscent.toFixed(1)}/${ink.actualBoundingBoxDescent.toFixed(1)}, room ${above.toFixed(1)}/${below.toFixed(1)}`);
    }
    return out;
  });

// Keyboard only: the control takes the focus and Enter presses it.
async function press(page, locator, key = 'Enter') {
  await locator.focus();
  await page.keyboard.press(key);
}

test('rail, theme, error reports, recent documents and the update check', async () => {
  const recent = JSON.stringify(['/belgeler/a.pdf', '/belgeler/b.pdf']);
  const { context, page, problems } = await rig.open({ storage: { 'zavi-ruzed.recent-files.v1': recent } });
  await menu(page, 'Ayarlar', 'Genel');
  const genel = detail(page, 'Genel');
  await genel.getByRole('heading', { name: 'Genel' }).waitFor({ timeout: LONG_WAIT_MS });
  const rail = await page.getByRole('navigation', { name: 'Ayarlar bölümleri' }).getByRole('button').allTextContents();
  assert.deepEqual(rail, RAIL);
  assert.equal(await railButton(page, 'Genel').getAttribute('aria-current'), 'page');

  // "Koyu" darkens the page at once; the system-check page opened afterwards reads the same choice.
  await genel.getByRole('group', { name: 'Tema seçimi' }).getByRole('button', { name: 'Koyu' }).click();
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'dark');
  const dark = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  // The harness serves each window label on its own port (its own storage), so the stored choice is carried
  // over by hand; in the program both windows share one origin and so one storage.
  const stored = await page.evaluate(() => localStorage.getItem('zavi-ruzed.theme'));
  assert.equal(stored, 'dark');
  const check = await context.newPage();
  await check.addInitScript((v) => localStorage.setItem('zavi-ruzed.theme', v), stored);
  await check.goto(`${rig.origin('system-check')}/system-check.html`, { waitUntil: 'load', timeout: LONG_WAIT_MS });
  await check.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark', null, { timeout: LONG_WAIT_MS });
  await check.close();
  await shot(page, 'genel-dark');
  await genel.getByRole('button', { name: 'Açık' }).click();
  assert.notEqual(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), dark);

  // Error reports: the real consent store; ticked and cleared again is "declined", which reads clear and enabled.
  const box = genel.getByRole('checkbox', { name: 'Hata teşhis raporlarını gönder' });
  await pollUntil(() => box.isEnabled(), (v) => v === true);
  assert.equal(await box.isChecked(), false);
  // The box changes only once the core has stored the choice, so the clicks wait for that state.
  await box.click();
  assert.equal(await pollUntil(() => box.isChecked(), (v) => v === true), true);
  await pollUntil(() => box.isEnabled(), (v) => v === true);
  await box.click();
  assert.equal(await pollUntil(() => box.isChecked(), (v) => v === false), false);
  await rig.nextCall('telemetry_set_consent', 1);
  await page.reload();
  await menu(page, 'Ayarlar', 'Genel');
  const again = detail(page, 'Genel').getByRole('checkbox', { name: 'Hata teşhis raporlarını gönder' });
  await again.waitFor({ timeout: LONG_WAIT_MS });
  await pollUntil(() => again.isEnabled(), (v) => v === true);
  assert.equal(await again.isEnabled(), true);
  assert.equal(await again.isChecked(), false);
  assert.deepEqual((await rig.calls('telemetry_set_consent')).map((c) => c.args), [{ consent: true }, { consent: false }]);

  // Önbellek through the rail: the count, the clear button, the status while the list stays empty.
  await press(page, railButton(page, 'Önbellek'));
  const cache = detail(page, 'Önbellek');
  await cache.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await cache.locator('.settings__note strong').textContent(), '2');
  await shot(page, 'onbellek-full');
  await press(page, cache.getByRole('button', { name: 'Son belgeler listesini temizle' }));
  assert.equal(await cache.getByRole('status').textContent(), 'Son belgeler listesi temizlendi.');
  assert.equal(await cache.locator('.settings__note strong').textContent(), '0');
  assert.equal(await cache.getByRole('button', { name: 'Son belgeler listesini temizle' }).isDisabled(), true);
  assert.equal(await page.evaluate(() => localStorage.getItem('zavi-ruzed.recent-files.v1')), '[]');
  assert.equal(await page.getByRole('tab', { name: 'Önbellek' }).count(), 1);
  // Every tab's letters are drawn whole inside the label's clip: the dots of "Ö", the tails of "ş", "ç", "ğ".
  assert.deepEqual(await clippedTabLetters(page), []);
  await shot(page, 'onbellek-cleared');
  await realWindowShots(page, artefacts, 'settings-onbellek-cleared');

  // A document opened in another tab while the page stays open: the count follows the list, "temizlendi" goes
  // and the button can clear the new path.
  const opened = path.join(work, 'onbellek-sonra.pdf');
  writeFileSync(opened, makePdf([[595, 842]]));
  await rig.queueDialog('open', opened);
  await page.getByRole('toolbar', { name: 'Araç çubuğu' }).getByRole('button', { name: 'Aç', exact: true }).click();
  await page.locator('.doc-page').first().waitFor({ timeout: LONG_WAIT_MS });
  await page.getByRole('tab', { name: 'Önbellek' }).click();
  await cache.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await cache.locator('.settings__note strong').textContent(), '1');
  assert.equal(await cache.getByRole('status').count(), 0);
  assert.equal(await cache.getByRole('button', { name: 'Son belgeler listesini temizle' }).isDisabled(), false);
  assert.equal(await page.evaluate(() => localStorage.getItem('zavi-ruzed.recent-files.v1')), JSON.stringify([opened]));
  await shot(page, 'onbellek-after-open');
  await realWindowShots(page, artefacts, 'settings-onbellek-after-open');

  // Güncelleme: the version, and the check against the closed loopback update port reports its error here only.
  await railButton(page, 'Güncelleme').click();
  const upd = detail(page, 'Güncelleme');
  await upd.locator('.settings__note strong', { hasText: '0.3.13' }).waitFor({ timeout: LONG_WAIT_MS });
  await press(page, upd.getByRole('button', { name: 'Şimdi denetle' }));
  const alert = upd.getByRole('alert');
  await alert.waitFor({ timeout: LONG_WAIT_MS });
  assert.match(await alert.textContent(), /^Güncelleme denetlenemedi: Güncelleme sunucusuna ulaşılamadı \(.+\)\.$/);
  assert.equal(await page.getByRole('dialog').count(), 0);
  await shot(page, 'guncelleme-error');
  assert.deepEqual(problems, []);
  await context.close();
});

// The mean colour of the inner part of a control as the browser drew it (its middle third), read back from the
// element's own screenshot through a canvas of a blank page.
async function innerColour(context, locator) {
  const png = (await locator.screenshot()).toString('base64');
  const blank = await context.newPage();
  try {
    return await blank.evaluate(async (data) => {
      const img = new Image();
      img.src = `data:image/png;base64,${data}`;
      await img.decode();
      const c = document.createElement('canvas');
      [c.width, c.height] = [img.width, img.height];
      const ctx = c.getContext('2d');
      ctx.drawImage(img, 0, 0);
      const [x, y, w, h] = [Math.floor(img.width / 3), Math.floor(img.height / 3), Math.ceil(img.width / 3), Math.ceil(img.height / 3)];
      const px = ctx.getImageData(x, y, w, h).data;
      const sum = [0, 0, 0];
      for (let i = 0; i < px.length; i += 4) for (let k = 0; k < 3; k++) sum[k] += px[i + k];
      return sum.map((v) => v / (px.length / 4));
    }, png);
  } finally {
    await blank.close();
  }
}

const rgb = (css) => css.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number);
const distance = (a, b) => Math.hypot(...a.map((v, i) => v - b[i]));

test('in both themes a ticked control reads ticked and an empty or disabled one reads empty', async () => {
  const { context, page, problems } = await rig.open();
  await menu(page, 'Ayarlar', 'TSA');
  const tsa = detail(page, 'TSA');
  const radios = tsa.getByRole('radiogroup', { name: 'Zaman damgası sağlayıcısı' }).getByRole('radio');
  await radios.nth(1).waitFor({ timeout: LONG_WAIT_MS });
  await menu(page, 'Ayarlar', 'Genel');
  const box = detail(page, 'Genel').getByRole('checkbox', { name: 'Hata teşhis raporlarını gönder' });
  await pollUntil(() => box.isEnabled(), (v) => v === true);
  for (const theme of ['Koyu', 'Açık']) {
    await detail(page, 'Genel').getByRole('group', { name: 'Tema seçimi' }).getByRole('button', { name: theme }).click();
    const accent = rgb(await page.evaluate(() => getComputedStyle(document.body).getPropertyValue('--accent').trim().replace(/^#(..)(..)(..)$/, (_, r, g, b) => `${parseInt(r, 16)} ${parseInt(g, 16)} ${parseInt(b, 16)}`)));
    const ground = rgb(await page.evaluate(() => getComputedStyle(document.body).getPropertyValue('--bg-chrome').trim().replace(/^#(..)(..)(..)$/, (_, r, g, b) => `${parseInt(r, 16)} ${parseInt(g, 16)} ${parseInt(b, 16)}`)));
    const reads = async (locator) => {
      const c = await innerColour(context, locator);
      return distance(c, accent) < distance(c, ground) ? 'ticked' : 'empty';
    };
    // The error-report box, unticked; then disabled as while its state is read or saved.
    assert.equal(await reads(box), 'empty', `${theme}: the empty box`);
    await box.evaluate((b) => (b.disabled = true));
    assert.equal(await reads(box), 'empty', `${theme}: the disabled empty box`);
    await box.evaluate((b) => (b.disabled = false));
    await menu(page, 'Ayarlar', 'TSA');
    assert.equal(await radios.nth(0).isChecked(), true);
    assert.equal(await reads(radios.nth(0)), 'ticked', `${theme}: the chosen provider`);
    assert.equal(await reads(radios.nth(1)), 'empty', `${theme}: another provider`);
    await radios.nth(1).evaluate((r) => (r.disabled = true));
    assert.equal(await reads(radios.nth(1)), 'empty', `${theme}: a disabled provider`);
    await radios.nth(1).evaluate((r) => (r.disabled = false));
    if (theme === 'Koyu') {
      await shot(page, 'tsa-dark');
      await realWindowShots(page, artefacts, 'settings-tsa-dark');
    }
    await menu(page, 'Ayarlar', 'Genel');
  }
  assert.deepEqual(problems, []);
  await context.close();
});

test('the online revocation setting in Doğrulama, stored in config.json', async () => {
  rmSync(configFile, { force: true });
  const { context, page, problems } = await rig.open();
  await menu(page, 'Ayarlar', 'Doğrulama');
  const page1 = detail(page, 'Doğrulama');
  const box = page1.getByRole('checkbox', { name: 'Sertifika iptal durumunu çevrim içi sorgula' });
  // No settings file yet: the core answers "on".
  await pollUntil(() => box.isChecked(), (v) => v === true);
  assert.equal(await box.isChecked(), true);
  await shot(page, 'dogrulama');

  // A settings file the core cannot read is never overwritten: the change is refused with its text and the
  // box keeps its state.
  writeFileSync(configFile, '{ bozuk');
  await press(page, box, 'Space');
  const alert = page1.locator('.verify-online-settings [role=alert]');
  await alert.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await alert.textContent(), 'Ayar kaydedilemedi. Lütfen tekrar deneyin.');
  // The refused change puts the box back once the page has the answer.
  await pollUntil(() => box.isChecked(), (v) => v === true);
  assert.equal(await box.isChecked(), true);
  assert.equal(readFileSync(configFile, 'utf8'), '{ bozuk');
  await shot(page, 'dogrulama-error');

  // A readable file: the change is stored and read back from the file.
  rmSync(configFile);
  await press(page, box, 'Space');
  await pollUntil(() => box.isChecked(), (v) => v === false);
  assert.equal(await box.isChecked(), false);
  assert.equal(JSON.parse(readFileSync(configFile, 'utf8')).verify_online_revocation, false);
  assert.deepEqual((await rig.calls('verify_online_setting_set')).map((c) => c.args), [{ enabled: false }, { enabled: false }]);
  await press(page, page1.getByRole('button', { name: 'Belge Doğrula aracını aç' }));
  await page.getByRole('region', { name: 'Belge Doğrula' }).locator('.verify__mode', { hasText: 'Çevrimdışı doğrulama' }).waitFor({ timeout: LONG_WAIT_MS });
  assert.deepEqual(problems, []);
  await context.close();
  rmSync(configFile, { force: true });
});

test('every page of the rail by keyboard alone, in tab order', async () => {
  const { context, page, problems } = await rig.open();
  await menu(page, 'Ayarlar', 'Genel');
  await detail(page, 'Genel').getByRole('heading', { name: 'Genel' }).waitFor({ timeout: LONG_WAIT_MS });
  // Tab walks the rail in its order.
  await railButton(page, 'Genel').focus();
  const order = [await focusedText(page)];
  for (let i = 1; i < RAIL.length; i++) {
    await page.keyboard.press('Tab');
    order.push(await focusedText(page));
  }
  assert.deepEqual(order, RAIL);
  for (const label of RAIL) {
    await press(page, railButton(page, label));
    const title = detail(page, label).locator('h2.settings__title');
    await title.waitFor({ timeout: LONG_WAIT_MS });
    assert.equal(await title.textContent(), label);
    assert.equal(await railButton(page, label).getAttribute('aria-current'), 'page');
    assert.equal(await page.getByRole('navigation', { name: 'Ayarlar bölümleri' }).locator('[aria-current=page]').count(), 1);
    // The pressed rail button keeps the focus, so the next Tab goes on from there.
    assert.equal(await focusedText(page), label);
    await shot(page, `page-${label.toLowerCase().normalize('NFD').replace(/[^a-z]/g, '')}`);
  }
  assert.deepEqual(problems, []);
  await context.close();
});

test('trusted roots: preview, declined and confirmed add, refusal, loopback address, approve a dropped file, remove', async () => {
  copyFileSync(droppedRoot.crt, path.join(rootsDir, 'dis-kok.pem'));
  const { context, page, problems } = await rig.open();
  await menu(page, 'Ayarlar', 'Doğrulama');
  const group = page.locator('fieldset.trustroots');
  await group.locator('.settings__hint strong', { hasText: /^\d+ gömülü kök$/ }).waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await group.locator('.settings__note', { hasText: 'Henüz kullanıcı tarafından eklenmiş kök yok.' }).count(), 1);
  const waiting = group.getByRole('list', { name: 'Onay bekleyen kök sertifikalar' });
  assert.match(await waiting.textContent(), /Dışarıdan Kök.*Bu dosya uygulama dışından eklenmiş; güvenilmiyor\. Eklemek için onaylayın\./);
  assert.match(await group.locator('.settings__hint').last().textContent(), /^Dosyaları elle de ekleyebilirsiniz: .*trusted-roots klasörüne \.crt\/\.pem\/\.der bırakın; uygulama otomatik okur\.$/);

  // From a file: the preview's fingerprint is openssl's.
  await shot(page, 'trust-waiting');
  await rig.queueDialog('open', caRoot.crt);
  await press(page, group.getByRole('button', { name: 'Dosyadan Ekle…' }));
  const preview = group.getByRole('group', { name: 'Sertifika önizleme' });
  await preview.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await preview.locator('.trustroots__fp').textContent(), fingerprint(caRoot.crt));
  await shot(page, 'trust-preview');
  await rig.queueDialog('confirm', false);
  await press(page, preview.getByRole('button', { name: 'Güvenilenlere Ekle' }));
  await group.getByRole('status').filter({ hasText: 'Kök eklenmedi (onay verilmedi).' }).waitFor({ timeout: LONG_WAIT_MS });
  await shot(page, 'trust-declined');
  await rig.queueDialog('confirm', true);
  await press(page, preview.getByRole('button', { name: 'Güvenilenlere Ekle' }));
  await group.getByRole('status').filter({ hasText: '"Test Kurum Kök" güvenilen köklere eklendi.' }).waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await preview.count(), 0);
  const extra = group.getByRole('list', { name: 'Eklenen kök sertifikalar' });
  await extra.getByRole('button', { name: 'Test Kurum Kök kökünü kaldır' }).waitFor({ timeout: LONG_WAIT_MS });
  await shot(page, 'trust-added');

  // An end-entity certificate: the core's refusal and a disabled add button.
  await rig.queueDialog('open', endEntity);
  await press(page, group.getByRole('button', { name: 'Dosyadan Ekle…' }));
  await preview.locator('.trustroots__cn', { hasText: 'Ayşe Yılmaz' }).waitFor({ timeout: LONG_WAIT_MS });
  assert.match(await preview.textContent(), /Bu sertifika, sertifika imzalamaya yetkili bir sertifika hizmet sağlayıcısı sertifikası değil/);
  assert.equal(await preview.getByRole('button', { name: 'Güvenilenlere Ekle' }).isDisabled(), true);
  await shot(page, 'trust-refused');
  await press(page, preview.getByRole('button', { name: 'Vazgeç' }));
  await preview.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });

  // An intermediate CA offered as a root says what it is. Its preview scrolls the column to bring itself into
  // view; "Vazgeç" puts the page back where it stood, at both sizes.
  const column = page.locator('.settings__detail').filter({ has: group });
  const fromFile = group.getByRole('button', { name: 'Dosyadan Ekle…' });
  for (const [width, height] of [[980, 660], [1180, 760]]) {
    await page.setViewportSize({ width, height });
    // The button in the middle of the column, as a user who scrolled to it has it.
    await fromFile.evaluate((b) => b.scrollIntoView({ block: 'center' }));
    const stood = async () => [await column.evaluate((c) => c.scrollTop), await fromFile.evaluate((b) => Math.round(b.getBoundingClientRect().top))];
    const before = await stood();
    await rig.queueDialog('open', intermediate);
    await press(page, fromFile);
    await preview.locator('.trustroots__cn', { hasText: 'Ara Kurum ESHS' }).waitFor({ timeout: LONG_WAIT_MS });
    const remark = preview.getByRole('list', { name: 'Sertifika uyarıları' }).getByRole('listitem');
    assert.deepEqual(await remark.allTextContents(), [
      'Bu sertifika bir kök değil, başka bir sertifika otoritesinin verdiği bir ara sertifika. Güvenilen kök olarak eklenirse, onu veren kök ve bu sertifikanın iptal durumu denetlenmeden verdiği her imzaya güvenilir.',
    ]);
    assert.equal(await shownWhole(preview.getByRole('button', { name: 'Vazgeç' })), true, `${width}: the preview's buttons are in sight`);
    if (width === 980) {
      await screenshotSizes(page, artefacts, 'settings-trust-intermediate', [[width, height]]);
      await realWindowShots(page, artefacts, 'settings-trust-intermediate', [[width, height]]);
    }
    await preview.getByRole('button', { name: 'Vazgeç' }).click();
    await preview.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
    assert.deepEqual(await stood(), before, `${width}: "Vazgeç" moved the page`);
  }
  await page.setViewportSize({ width: 1180, height: 760 });

  // A loopback address is refused by the core before any download.
  const url = group.getByRole('textbox', { name: 'Sertifika adresi' });
  assert.equal(await group.getByRole('button', { name: "URL'den Getir" }).isDisabled(), true);
  await url.fill('   ');
  assert.equal(await group.getByRole('button', { name: "URL'den Getir" }).isDisabled(), true);
  await url.fill('https://127.0.0.1/kok.crt');
  await url.press('Enter');
  const alert = group.getByRole('alert');
  await alert.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await alert.textContent(), 'Yalnızca genel https:// adresleri desteklenir.');
  await shot(page, 'trust-url-refused');

  // The dropped file: "Onayla" (keyboard) moves it to the added roots.
  await rig.queueDialog('confirm', true);
  const approve = waiting.getByRole('button', { name: 'Dışarıdan Kök kökünü onayla' });
  await approve.focus();
  await page.keyboard.press('Enter');
  await extra.getByRole('button', { name: 'Dışarıdan Kök kökünü kaldır' }).waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await waiting.count(), 0);
  await shot(page, 'trust-roots');

  // "Kaldır" deletes the root file; the row goes.
  const before = readdirSync(rootsDir).filter((f) => /\.(pem|crt|der|cer)$/i.test(f));
  await press(page, extra.getByRole('button', { name: 'Dışarıdan Kök kökünü kaldır' }));
  await group.getByRole('status').filter({ hasText: '"Dışarıdan Kök" sertifikası güvenilen köklerden kaldırıldı.' }).waitFor({ timeout: LONG_WAIT_MS });
  await extra.getByRole('button', { name: 'Dışarıdan Kök kökünü kaldır' }).waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
  assert.equal(existsSync(path.join(rootsDir, 'dis-kok.pem')), false);
  assert.equal(readdirSync(rootsDir).filter((f) => /\.(pem|crt|der|cer)$/i.test(f)).length, before.length - 1);

  // The embedded roots unfold without buttons.
  const toggle = group.getByRole('button', { name: /^Gömülü kökleri göster \(\d+\)$/ });
  await press(page, toggle);
  const embedded = group.getByRole('list', { name: 'Gömülü kök sertifikalar' });
  await embedded.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await embedded.getByRole('button').count(), 0);
  await shot(page, 'trust-embedded');
  assert.deepEqual(problems, []);
  await context.close();
});

// A template with one slot of the role on the first page, saved through the core's template store.
const saveTemplate = (page, role) =>
  page.evaluate(async (roleName) => {
    const appearance = { text_lines: [{ key: 'signer_name', source: 'from-cert', enabled: true }], layout: 'image-left', image_ratio: 40, border: true, show_emblem: true };
    return window.__DRAVIK_IPC__.invoke('template_save', {
      template: {
        schema_version: 2, kind: 'dravik.template', id: '', name: 'Geri Dönüş', pages: [{ page: 0, w: 595, h: 842, rotate: 0, llx: 0, lly: 0 }],
        slots: [{ slot_id: '01HZZZZZZZCCCCCCCCCCCCCCCC', role_name: roleName, page: 0, rect_fraction: { x: 0.1, y: 0.1, w: 0.3, h: 0.08 }, appearance, color: '#1a73e8' }],
        created_at: '', updated_at: '',
      },
    });
  }, role);

test('"Değiştir" in the bulk wizard opens TSA with "← Toplu imzaya dön"; the way back finds the wizard where it was', async () => {
  const folder = path.join(work, 'toplu');
  mkdirSync(folder, { recursive: true });
  writeFileSync(path.join(folder, 'sozlesme.pdf'), makePdf([[595, 842]]));
  const { context, page, problems } = await rig.open();
  await saveTemplate(page, 'Müdür');
  await page.getByRole('toolbar', { name: 'Araç çubuğu' }).getByRole('button', { name: 'Toplu imza', exact: true }).click({ timeout: LONG_WAIT_MS });
  const wizard = page.getByRole('region', { name: 'Toplu İmzala' });
  await wizard.getByRole('heading', { name: 'Toplu İmzala' }).waitFor({ timeout: LONG_WAIT_MS });
  // Through the real scan and the first two steps to the third.
  await rig.queueDialog('folder', folder);
  await wizard.getByRole('button', { name: 'Klasör Seç' }).click();
  await wizard.getByRole('checkbox', { name: 'sozlesme.pdf', exact: true }).check({ timeout: LONG_WAIT_MS });
  await wizard.locator('.bulk-count', { hasText: '1 belge bulundu, 1 tanesi seçili.' }).waitFor({ timeout: LONG_WAIT_MS });
  await wizard.getByRole('button', { name: 'İleri' }).click();
  await page.getByRole('alertdialog', { name: 'Belgeleri kontrol ettiniz mi?' }).getByRole('button', { name: 'Evet, onaylıyorum' }).click();
  await wizard.getByRole('combobox').selectOption({ label: 'Geri Dönüş' });
  await wizard.getByRole('group', { name: 'Hangi rol sizsiniz?' }).getByRole('radio', { name: 'Müdür' }).check();
  await wizard.getByRole('button', { name: 'İleri' }).click();
  await wizard.getByRole('combobox').selectOption('B-T');
  const authority = wizard.locator('.bulk-muted strong');
  await authority.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await authority.textContent(), 'Dravik zaman damgası hizmeti');

  // "Değiştir": the settings open on TSA with the way back.
  await press(page, wizard.getByRole('button', { name: 'Değiştir' }));
  const tsa = detail(page, 'TSA');
  await tsa.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await page.getByRole('navigation', { name: 'Ayarlar bölümleri' }).locator('[aria-current=page]').textContent(), 'TSA');
  const back = page.getByRole('button', { name: '← Toplu imzaya dön' });
  await back.waitFor({ timeout: LONG_WAIT_MS });
  await shot(page, 'from-bulk');
  // Another authority chosen by keyboard, then the way back.
  const other = tsa.getByRole('radiogroup', { name: 'Zaman damgası sağlayıcısı' }).getByRole('radio').nth(1);
  const otherLabel = (await other.evaluate((r) => r.closest('label').querySelector('.tsa-option__name').firstChild.textContent)).trim();
  await press(page, other, 'Space');
  assert.equal(await other.isChecked(), true);
  await press(page, back);
  // The wizard again, on its third step with the level and the documents it had; the new authority named.
  await wizard.getByRole('heading', { name: 'Toplu İmzala' }).waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await wizard.getByRole('combobox').inputValue(), 'B-T');
  await pollUntil(() => authority.textContent(), (t) => t === otherLabel);
  assert.equal(await authority.textContent(), otherLabel);
  assert.equal(await page.getByRole('button', { name: '← Toplu imzaya dön' }).count(), 0);
  await shot(page, 'back-to-bulk');
  // Put the default authority back for the flows after this one.
  await page.evaluate(() => localStorage.removeItem('zavi-ruzed.tsa.selection'));
  assert.deepEqual(problems, []);
  await context.close();
});
