// The token panel's watch in headless chromium against the real core: a private pcscd with a vpcd reader whose
// virtual card is inserted and pulled together with the SoftHSM2 token, so the reader state the watch reads and
// the token the card children list change as one. The page clock stands still; each watch tick is one step of it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, readdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { PIN, makePdf } from './signing_fixture.mjs';
import { LONG_WAIT_MS, checkByKeyboard, pollUntil, realWindowShots, signIn, startCardSuite, stopCardSuite } from './page_rig.mjs';
import { PrivatePcscd, pcscAvailable } from './pcsc_rig.mjs';

const artefacts = process.env.DRAVIK_WEB_ARTEFACTS || tmpdir();
const work = mkdtempSync(path.join(tmpdir(), 'dravik-token-watch-'));
const docs = path.join(work, 'docs');
mkdirSync(docs, { recursive: true });
mkdirSync(artefacts, { recursive: true });
const initScript = path.join(work, 'init.js');
const EMAIL = 'ali@x.com';
const PASSWORD = 'Parola12345';
const WATCH_EVERY_MS = 4000;

let fixture;
let pcscd;
let server;
let bridge;
let browser;
let rig;

before(async () => {
  if (!pcscAvailable()) return;
  // A private pcscd with the virtual card inserted, which the bridge's PC/SC reads reach through its socket.
  const prepare = async () => {
    pcscd = new PrivatePcscd(path.join(work, 'pcsc'));
    mkdirSync(pcscd.dir, { recursive: true });
    await pcscd.start();
    await pcscd.insert();
    return { env: { PCSCLITE_CSOCK_NAME: pcscd.socket } };
  };
  // The after hook stops pcscd, also when a later start failed.
  ({ fixture, server, bridge, browser, rig } = await startCardSuite(work, initScript, { serverArgs: ['--account', `${EMAIL}:${PASSWORD}`], prepare }));
});

after(async () => {
  await stopCardSuite({ browser, bridge, server, stopBeforeCard: () => pcscd?.stop(), fixture });
  rmSync(work, { recursive: true, force: true });
});

async function shot(page, name) {
  for (const [w, h] of [[1180, 760], [980, 660]]) {
    await page.setViewportSize({ width: w, height: h });
    await page.screenshot({ path: path.join(artefacts, `token-${name}-${w}.png`) });
  }
  await page.setViewportSize({ width: 1180, height: 760 });
}

// The token's folder moves out of SoftHSM2's token folder and back: the card children see it gone or back.
const tokens = () => path.join(fixture.hsm, 'tokens');
const parked = () => path.join(fixture.hsm, 'parked');
// What PC/SC reports, asked by the page as the watch asks: whether any reader holds a card.
const anyCard = (page) => page.evaluate(() => window.__DRAVIK_IPC__.invoke('token_watch_key', {}).then((k) => k.any_card === true));
async function cardSeen(page, want) {
  assert.equal(await pollUntil(() => anyCard(page), (v) => v === want), want, `PC/SC sees ${want ? 'a' : 'no'} card`);
}
function pullToken() {
  pcscd.pull();
  mkdirSync(parked(), { recursive: true });
  for (const d of readdirSync(tokens())) renameSync(path.join(tokens(), d), path.join(parked(), d));
}
async function insertToken() {
  for (const d of readdirSync(parked())) renameSync(path.join(parked(), d), path.join(tokens(), d));
  await pcscd.insert();
}

const panelOf = (page) => page.getByRole('complementary', { name: 'Yan panel' });
const NO_CARD = /USB e-imzanızı takın; zaten takılıysa çıkarıp yeniden takın\./;
// What the panel says when the card child ran past its time limit (a loaded machine): the driver seems absent.
const NO_DRIVER = 'Kartınıza uygun bir e-imza sürücüsü (PKCS#11) bulunamadı. İmzalamak için ESHS kart yazılımını kurmanız gerekir.';
const NO_TOKEN = new RegExp(`${NO_CARD.source}|${NO_DRIVER.replace(/[().#]/g, (c) => '\\' + c)}`);

// Waits for `locator`; on a timeout the failure names what the panel showed and the watch's calls. A card child
// that ran past its time limit on a loaded machine leaves the no-driver text instead: "Yenile" asks again, as a
// user would (`retry`).
async function shows(page, locator, { retry = false } = {}) {
  const noDriver = panelOf(page).getByText(NO_DRIVER, { exact: true });
  try {
    const end = Date.now() + 3 * LONG_WAIT_MS;
    for (;;) {
      const seen = await Promise.race([
        locator.waitFor({ timeout: 3 * LONG_WAIT_MS }).then(() => 'wanted', () => 'timeout'),
        retry ? noDriver.waitFor({ timeout: 3 * LONG_WAIT_MS }).then(() => 'no-driver', () => 'timeout') : new Promise(() => {}),
      ]);
      if (seen !== 'no-driver' || Date.now() > end) break;
      await panelOf(page).getByRole('button', { name: 'Yenile', exact: true }).first().click();
      await noDriver.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
    }
    await locator.waitFor({ timeout: 5000 });
  } catch (e) {
    await page.screenshot({ path: path.join(artefacts, 'token-failure.png') });
    const calls = (await rig.state()).calls.filter((c) => c.command.startsWith('token_') || c.command === 'list_certificates').map((c) => c.command);
    throw new Error(`${e.message}\npanel: ${await panelOf(page).innerText()}\ncalls: ${calls.join(' ')}`);
  }
}

// The panel's certificates: "Yenile" asks again when a loaded machine's card child ran past its time limit.
async function waitForCertificates(page) {
  const radio = panelOf(page).getByRole('radio', { name: /Rsa Imzaci/ });
  const end = Date.now() + 3 * LONG_WAIT_MS;
  while (Date.now() < end) {
    try {
      await radio.waitFor({ timeout: 15000 });
      return;
    } catch {
      const again = panelOf(page).getByRole('button', { name: 'Yenile', exact: true });
      if ((await again.count()) > 0 && (await again.first().isEnabled())) await again.first().click();
    }
  }
  throw new Error(`no certificates listed\npanel: ${await panelOf(page).innerText()}`);
}

test('a card pulled and put back shows within one watch tick; not while the PIN dialog is open', { skip: !pcscAvailable() && 'pcscd or the vpcd driver is missing' }, async () => {
  const source = path.join(docs, 'izle.pdf');
  writeFileSync(source, makePdf([[595, 842]]));
  const { context, page, problems } = await rig.open({ clock: true });
  await signIn(page, EMAIL, PASSWORD);
  await rig.queueDialog('open', source);
  await page.getByRole('button', { name: 'Aç', exact: true }).click();
  await page.locator('.doc-page[data-drawn="true"]').first().waitFor({ timeout: LONG_WAIT_MS });
  await waitForCertificates(page);
  // The watch reads reader states through the private daemon, not the fallback probe.
  const key = await page.evaluate(() => window.__DRAVIK_IPC__.invoke('token_watch_key', {}));
  assert.equal(key.kind, 'key');
  await cardSeen(page, true);
  // From here the page's time moves only by whole ticks.
  await page.clock.pauseAt(Date.now() + 5000);

  // Pulled: one tick later the panel says so.
  pullToken();
  await cardSeen(page, false);
  await page.clock.runFor(WATCH_EVERY_MS);
  const panel = panelOf(page);
  await shows(page, panel.getByText(NO_TOKEN));
  assert.equal(await panel.getByRole('radio', { name: /Imzaci/ }).count(), 0);
  await shot(page, 'pulled');

  // Put back: one tick later both certificates are listed again.
  await insertToken();
  await cardSeen(page, true);
  await page.clock.runFor(WATCH_EVERY_MS);
  await shows(page, panel.getByRole('radio', { name: /Ec Imzaci/ }), { retry: true });
  assert.equal(await panel.getByRole('radio', { name: /Imzaci/ }).count(), 2);
  await shot(page, 'inserted');

  // With the PIN dialog open the watch stands still: pulling the card changes nothing until it closes.
  const layer = page.locator('.doc-page[data-page-index="0"] .placement-layer');
  const box = await layer.boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await checkByKeyboard(page, panel.getByRole('radio', { name: /Rsa Imzaci/ }));
  await panel.getByRole('button', { name: 'İmzala', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'PIN girişi' });
  await dialog.waitFor();
  await dialog.locator('#pin-input').fill(PIN);
  pullToken();
  await cardSeen(page, false);
  const before = (await rig.state()).calls.filter((c) => c.command === 'token_watch_key' || c.command === 'token_status').length;
  await page.clock.runFor(3 * WATCH_EVERY_MS);
  // A round trip after the ticks: any call they had made was sent before this one.
  await page.evaluate(() => window.__DRAVIK_IPC__.invoke('session_status', {}));
  const during = (await rig.state()).calls.filter((c) => c.command === 'token_watch_key' || c.command === 'token_status').length;
  assert.equal(during, before, 'no watch call while the PIN dialog is open');
  assert.equal(await dialog.locator('#pin-input').inputValue(), PIN);
  assert.equal(await panel.getByRole('radio', { name: /Imzaci/ }).count(), 2);
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await page.clock.runFor(WATCH_EVERY_MS);
  await shows(page, panel.getByText(NO_TOKEN));

  // A card that holds only an e-seal certificate: listed as unusable, with the device view one click away.
  fixture.addToken('Muhur');
  fixture.addSigner('e5', ['-algorithm', 'RSA', '-pkeyopt', 'rsa_keygen_bits:2048'], 'Deneme Kurum Muhru', { tokenLabel: 'Muhur', policy: '2.16.792.1.2.1.1.5.7.1.10' });
  await pcscd.insert();
  await cardSeen(page, true);
  await page.clock.runFor(WATCH_EVERY_MS);
  const seal = panel.getByText('Kartta yalnız e-Mühür sertifikası var. e-Mühür sertifikası kişisel imza yerine geçmez; imza için nitelikli imza sertifikanızı kullanın. Ayrıntılar Yardım ▸ Cihaz Testi görünümünde.', { exact: true });
  await shows(page, seal, { retry: true });
  assert.equal(await panel.getByRole('radio', { name: /Muhru/ }).count(), 0);
  assert.equal(await panel.getByRole('button', { name: 'Cihaz Testini Aç' }).count(), 1);
  await shot(page, 'eseal-only');

  // Both cards: the signing certificates are listed, and the e-seal card's certificate is named as left out, with why.
  // PC/SC already holds a card: the first token comes back beside the e-seal one, and "Yenile" reads them both.
  for (const d of readdirSync(parked())) renameSync(path.join(parked(), d), path.join(tokens(), d));
  await panel.getByRole('button', { name: 'Yenile', exact: true }).first().click();
  await shows(page, panel.getByRole('radio', { name: /Ec Imzaci/ }), { retry: true });
  const leftOut = panel.getByText('Listede olmayan 1 sertifika imza için uygun değil: e-Mühür sertifikası kişisel imza yerine geçmez. Ayrıntılar Yardım ▸ Cihaz Testi görünümünde.', { exact: true });
  await shows(page, leftOut);
  const noteBox = await leftOut.boundingBox();
  assert.ok(noteBox && noteBox.y >= 0 && noteBox.y + noteBox.height <= page.viewportSize().height, 'the note is in sight');
  assert.equal(await panel.getByRole('radio', { name: /Muhru/ }).count(), 0);
  await shot(page, 'eseal-beside-signing-card');
  await realWindowShots(page, artefacts, 'token-eseal-beside-signing-card');
  assert.deepEqual(problems, []);
  await context.close();
});
