// The verification screen, its report display, the signature panel and areas and folder results in headless
// chromium over the loopback bridge, against the real core and its verification child: PDFs signed by the
// engine's PAdES road, CAdES by openssl cms and XAdES by xmlsec1, made in the test, their root trusted through
// the settings screen as a user would, online revocation answered by a loopback OCSP responder made of
// openssl ocsp; e-Defter, e-Yazışma and UDF packages zipped by python3 with their signatures made by openssl
// cms and xmlsec1.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  LONG_WAIT_MS, MAIN_PAGE_SIZES, pollUntil, realWindowShots, recordDeliveries, screenshotSizes, startPageSuite, stopCardSuite, wholeInSight,
} from './page_rig.mjs';
import {
  EDEFTER_NS, UdfContent, cadesSign, edefterPackage, eypPackage, flip, makeLeaf, makePki, padesSign, pdfWithSignatureFields, pdfsigVerdict,
  startOcspResponder, udfPackage, withStoreRevision, xadesSign,
} from './verify_fixture.mjs';

const artefacts = process.env.DRAVIK_WEB_ARTEFACTS || tmpdir();
const work = mkdtempSync(path.join(tmpdir(), 'dravik-verify-'));
const home = path.join(work, 'home');
const docs = path.join(work, 'docs');
const pkiDir = path.join(work, 'pki');
const folder = path.join(work, 'Sözleşmeler');
const emptyFolder = path.join(work, 'bos-klasor');
for (const d of [home, docs, pkiDir, folder, emptyFolder, artefacts]) mkdirSync(d, { recursive: true });
const initScript = path.join(work, 'init.js');
const configFile = path.join(home, '.dravik-qes', 'config.json');
const readConfig = () => (existsSync(configFile) ? JSON.parse(readFileSync(configFile, 'utf8')) : {});

const signedPdf = path.join(docs, 'sozlesme.pdf');
const onePdf = path.join(docs, 'tek-imza.pdf');
const changedPdf = path.join(docs, 'tek-imza-degisik.pdf');
const storePdf = path.join(docs, 'tek-imza-uzun-donem.pdf');
const brokenPdf = path.join(docs, 'bozuk.pdf');
const cutPdf = path.join(docs, 'yarim.pdf');
const ledger = path.join(docs, 'defter.zip');
const eypTwo = path.join(docs, 'toplanti.eyp');
const eypOne = path.join(docs, 'eski.eyp');
const eypShared = path.join(docs, 'ortak-bilesen.eyp');
const udfFile = path.join(docs, 'dilekce.udf');
const xmlLetter = '<?xml version="1.0" encoding="UTF-8"?>\n<yazi>Toplantı 10:00</yazi>\n';
let eypAttachment;
let trusted;
let responder;
let bridge;
let browser;
let rig;

before(async () => {
  responder = await startOcspResponder();
  // The signer's certificate names its OCSP responder; the bridge sends that host's questions to 127.0.0.1.
  trusted = makePki(pkiDir, 'deneme', 'Deneme Nitelikli Kök', 'Ayşe Yılmaz', `http://ocsp.ca.test:${responder.port}/ocsp`);
  responder.serve(trusted);
  const outside = makePki(pkiDir, 'harici', 'Harici Kök', 'Mehmet Kaya');

  // Two pages: an empty signature field on the second, then two signatures with their visible areas on the
  // first, the second by a signer under a root nobody trusted: three areas over two signatures.
  const base = path.join(pkiDir, 'iki-sayfa.pdf');
  writeFileSync(base, pdfWithSignatureFields([{ size: [595, 842], fields: [] }, { size: [595, 842], fields: [[60, 60, 260, 140]] }]));
  const once = path.join(pkiDir, 'bir-imza.pdf');
  padesSign(trusted, base, once);
  padesSign(outside, once, signedPdf);
  // One page, one signature, one area; the same file with one signed byte changed; a file that is no PDF.
  const single = path.join(pkiDir, 'tek-sayfa.pdf');
  writeFileSync(single, pdfWithSignatureFields([{ size: [595, 842], fields: [] }]));
  padesSign(trusted, single, onePdf);
  // The same signature followed by the store revision our signing road writes when it makes a file long-term.
  withStoreRevision(trusted, onePdf, storePdf);
  copyFileSync(onePdf, changedPdf);
  flip(changedPdf, '0.2 w', '0.3 w');
  writeFileSync(brokenPdf, 'bu bir PDF degil');
  const whole = readFileSync(onePdf);
  writeFileSync(cutPdf, whole.subarray(0, whole.length - 64));

  // Packages signed under the same root by a signer whose certificate names no revocation service.
  const clerk = makeLeaf(trusted, 'paket', 'Kurum Yazı İşleri');
  // e-Defter: a signed part, a signed part changed afterwards, a part without a signature.
  const part = (name, root, sum) => {
    const file = path.join(pkiDir, name);
    xadesSign(clerk, file, { root, ns: EDEFTER_NS, body: `<kayit><tutar>${sum}</tutar></kayit>` });
    return file;
  };
  const journal = part('yevmiye.xml', 'defter', '1000');
  const changedLedger = part('kebir.xml', 'defter', '2000');
  flip(changedLedger, '<tutar>2000', '<tutar>9000');
  edefterPackage(ledger, [
    ['yevmiye.xml', readFileSync(journal)],
    ['kebir.xml', readFileSync(changedLedger)],
    ['berat.xml', `<?xml version="1.0" encoding="UTF-8"?>\n<berat xmlns="${EDEFTER_NS}"><donem>2026-11</donem></berat>\n`],
  ]);
  // e-Yazışma: version 2 with two PDF cover letters (one page, two pages); version 1 with an XML letter.
  const letter = (pages) => pdfWithSignatureFields(Array.from({ length: pages }, () => ({ size: [595, 842], fields: [] })));
  eypAttachment = eypPackage(clerk, eypTwo, { version: '2', fileName: 'yazi.pdf', mime: 'application/pdf', letters: [['UstYazi/yazi.pdf', letter(1)], ['UstYazi/yazi-2.pdf', letter(2)]] });
  eypPackage(clerk, eypOne, { version: '1', fileName: 'yazi.xml', mime: 'text/xml', letters: [['UstYazi/yazi.xml', xmlLetter]] });
  // The same letter, after both signatures also named as an attachment the signed metadata does not list.
  eypPackage(clerk, eypShared, { version: '2', fileName: 'yazi.pdf', mime: 'application/pdf', letters: [['UstYazi/yazi.pdf', letter(1)]], laterRels: [['Ek', 'UstYazi/yazi.pdf', 'IdEk_fazla']] });
  // UDF: runs with colours that are no colour number, a 500 pt size and a blue one; an SVG image; 19,997 more
  // paragraphs and a ten-row table.
  const udf = new UdfContent();
  const svg = Buffer.from('<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>').toString('base64');
  let elements = `<paragraph>${udf.run('kırmızı', 'foreground="red"')}${udf.run('kısa', 'foreground="#12345"')}${udf.run('büyük', 'size="500"')}${udf.run('mavi\n', 'foreground="-16776961"')}</paragraph>`;
  elements += `<paragraph>${udf.run('\uFFFC', `imageData="${svg}" width="40" height="40"`, 'image')}${udf.run('\n')}</paragraph>`;
  for (let i = 0; i < 19997; i++) elements += `<paragraph>${udf.run('satır\n')}</paragraph>`;
  const rows = Array.from({ length: 10 }, (_, i) => `<row rowType="dataRow"><cell><paragraph>${udf.run(`hücre ${i}\n`)}</paragraph></cell></row>`);
  elements += `<table border="borderCell" columnCount="1" columnSpans="100">${rows.join('')}</table>`;
  udfPackage(clerk, udfFile, udf.xml(elements));

  // The folder: a PAdES, a CAdES beside its content, a XAdES, a changed PAdES and an unsigned PDF.
  copyFileSync(onePdf, path.join(folder, 'a.pdf'));
  writeFileSync(path.join(folder, 'b.txt'), 'Sözleşme eki\n');
  cadesSign(trusted, path.join(folder, 'b.txt'), path.join(folder, 'b.txt.p7s'));
  xadesSign(trusted, path.join(folder, 'c.xml'));
  copyFileSync(changedPdf, path.join(folder, 'd.pdf'));
  copyFileSync(single, path.join(folder, 'e.pdf'));

  ({ bridge, browser, rig } = await startPageSuite(initScript, {
    ...process.env, HOME: home, NO_COLOR: '1', DRAVIK_TEST_REVOCATION_HOSTS: 'ocsp.ca.test',
  }));
});

after(async () => {
  await stopCardSuite({ browser, bridge });
  await responder?.stop();
  rmSync(work, { recursive: true, force: true });
});

const shot = (page, name) => screenshotSizes(page, artefacts, `verify-${name}`);

async function openVerifyView(page) {
  await page.getByRole('menuitem', { name: 'Zozo' }).click({ timeout: LONG_WAIT_MS });
  await page.getByRole('menuitem', { name: 'Belge Doğrula' }).click();
  await screen(page).getByRole('button', { name: 'Belge Seç…' }).waitFor({ timeout: LONG_WAIT_MS });
}

async function openSettings(page, entry) {
  await page.getByRole('menuitem', { name: 'Ayarlar', exact: true }).click({ timeout: LONG_WAIT_MS });
  await page.getByRole('menuitem', { name: entry, exact: true }).click();
  return page.getByRole('region', { name: 'Ayarlar' }).getByRole('region', { name: entry });
}

const screen = (page) => page.getByRole('region', { name: 'Belge Doğrula' });
const textOf = async (locator) => (await locator.innerText()).replace(/\s+/g, ' ').trim();
const focused = (page) => page.evaluate(() => document.activeElement?.getAttribute('aria-label') || document.activeElement?.textContent);

// Keyboard only: the control takes the focus and Enter presses it.
async function press(page, locator, key = 'Enter') {
  await locator.focus();
  await page.keyboard.press(key);
}

// A file picked through the core's own dialog: the answer is queued, then "Belge Seç…" pressed.
async function pick(page, file) {
  await rig.queueDialog('open', file);
  const before = (await rig.calls('verify_document')).length;
  await screen(page).getByRole('button', { name: 'Belge Seç…' }).click();
  return rig.nextCall('verify_document', before);
}

test('a signed PDF: root trusted in settings, consent declined, view mode with signature areas, panel nodes and detail dialogs', async () => {
  const { context, page, problems } = await rig.open();
  // The user trusts the signer's root in Ayarlar → Doğrulama, confirming the core's dialog.
  const settings = await openSettings(page, 'Doğrulama');
  const roots = page.locator('fieldset.trustroots');
  await rig.queueDialog('open', trusted.root);
  await press(page, roots.getByRole('button', { name: 'Dosyadan Ekle…' }));
  const preview = roots.getByRole('group', { name: 'Sertifika önizleme' });
  await preview.waitFor({ timeout: LONG_WAIT_MS });
  await rig.queueDialog('confirm', true);
  await press(page, preview.getByRole('button', { name: 'Güvenilenlere Ekle' }));
  await roots.getByRole('status').filter({ hasText: '"Deneme Nitelikli Kök" güvenilen köklere eklendi.' }).waitFor({ timeout: LONG_WAIT_MS });

  const t0 = Date.now();
  await press(page, settings.getByRole('button', { name: 'Belge Doğrula aracını aç' }));
  await screen(page).locator('.verify__empty').waitFor({ timeout: LONG_WAIT_MS });
  console.log(`verification view first paint: ${Date.now() - t0} ms`);
  assert.equal(await screen(page).locator('.verify__mode').textContent(), 'Çevrim içi iptal sorgusu açık');
  await shot(page, 'empty');

  // Keyboard only: the pick goes through the core's dialog.
  await rig.queueDialog('open', signedPdf);
  const before = (await rig.calls('verify_document')).length;
  await press(page, screen(page).getByRole('button', { name: 'Belge Seç…' }));
  const call = await rig.nextCall('verify_document', before);
  assert.deepEqual(call.args, { path: null, originalPath: null });

  const consent = page.getByRole('dialog', { name: 'Sertifika iptal durumu sorgusu' });
  await consent.waitFor({ timeout: LONG_WAIT_MS });
  assert.match(await consent.textContent(), /Bu sorgular dravik\.com üzerinden geçmez; dravik\.com bu sorguları görmez\./);
  await shot(page, 'consent');
  // Keyboard only: Tab reaches "Sorgula" after "Çevrimdışı kalsın"; Shift+Tab goes back; Enter answers.
  await page.keyboard.press('Tab');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Çevrimdışı kalsın');
  await page.keyboard.press('Enter');
  await consent.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
  const ack = await rig.nextCall('verify_online_acknowledge', 0);
  assert.deepEqual(ack.args, { query: false });
  // The answer is the core's: config.json holds the refusal and the notice as read.
  const stored = await pollUntil(readConfig, (c) => c.verify_online_informed === true);
  assert.equal(stored.verify_online_revocation, false);
  await screen(page).locator('.verify__mode', { hasText: 'Çevrimdışı doğrulama' }).waitFor({ timeout: LONG_WAIT_MS });
  assert.equal((await rig.calls('verify_document_online')).length, 0);
  assert.equal(responder.state.seen, 0);

  // The viewer holds the document: the count line, three areas over two signatures.
  const count = screen(page).locator('.verify__count');
  await count.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await count.textContent(), "2 imza bulundu. Ayrıntılar sağdaki Zozo Paneli'nde; belgedeki imza damgasına tıklayarak da açabilirsiniz.");
  const areas = screen(page).getByRole('button', { name: 'Zozo alanı, ayrıntıları göster' });
  await pollUntil(() => areas.count(), (n) => n === 3);
  assert.equal(await areas.count(), 3);
  assert.equal(await screen(page).locator('.doc-page').count(), 2);
  await shot(page, 'pdf-view');

  await areas.nth(2).click();
  const all = page.getByRole('dialog', { name: 'Belgedeki imzalar' });
  await all.waitFor({ timeout: LONG_WAIT_MS });
  assert.match(await all.textContent(), /Tıkladığınız imza alanının belgedeki hangi imzaya karşılık geldiği kesin olarak belirlenemedi/);
  assert.equal(await all.locator('.sig-detail__block').count(), 2);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Kapat');
  await shot(page, 'detail-all');
  await page.keyboard.press('Escape');
  await all.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
  // Focus returns to the area that opened the dialog; Enter on it opens the same dialog again.
  await pollUntil(() => focused(page), (f) => f === 'Zozo alanı, ayrıntıları göster');
  await page.keyboard.press('Enter');
  await all.waitFor({ timeout: LONG_WAIT_MS });
  await all.getByRole('button', { name: 'Kapat' }).press('Enter');
  await all.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });

  // The side panel: summary, badge, the first node open, the detail window of one node.
  const panel = page.locator('[data-slot="verify-signatures"]');
  assert.equal(await textOf(panel.locator('.sig-panel__count')), '2 imza');
  assert.equal(await panel.getByLabel('Zozo doğrulama sonucu: Doğrulanamadı').textContent(), 'İmzalar: Doğrulanamadı');
  const headers = panel.locator('.sig-node__header');
  assert.deepEqual(await headers.evaluateAll((l) => l.map((b) => b.getAttribute('aria-expanded'))), ['true', 'false']);
  // Keyboard only: Enter opens the second node and closes it again, Space opens it.
  const expanded = () => headers.evaluateAll((l) => l.map((b) => b.getAttribute('aria-expanded')).join(' '));
  await press(page, headers.nth(1));
  assert.equal(await pollUntil(expanded, (v) => v === 'true true'), 'true true');
  await page.keyboard.press('Enter');
  assert.equal(await pollUntil(expanded, (v) => v === 'true false'), 'true false');
  await page.keyboard.press('Space');
  assert.equal(await pollUntil(expanded, (v) => v === 'true true'), 'true true');
  assert.doesNotMatch(await textOf(panel), /tercihiniz henüz alınmadı/);
  await shot(page, 'panel');
  const opener = panel.locator('.sig-node').nth(1).getByRole('button', { name: 'Ayrıntı penceresi' });
  await press(page, opener);
  const one = page.getByRole('dialog', { name: 'Zozo Ayrıntıları' });
  await one.waitFor({ timeout: LONG_WAIT_MS });
  // The focus stays inside the dialog while Tab and Shift+Tab move it.
  for (const key of ['Tab', 'Tab', 'Shift+Tab']) {
    await page.keyboard.press(key);
    assert.equal(await one.evaluate((d) => d.contains(document.activeElement)), true, `${key} stays in the dialog`);
  }
  await shot(page, 'detail-one');
  assert.match(await one.textContent(), /İmzada belirtilen sertifika sahibi: Mehmet Kaya/);
  assert.match(await one.textContent(), /Güvenilen köke ulaşılamadı \(test\/harici sertifika olabilir\)/);
  await page.keyboard.press('Escape');
  await one.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
  await pollUntil(() => focused(page), (f) => f === 'Ayrıntı penceresi');
  assert.deepEqual(problems, []);
  await context.close();
});

test("the verification tab's side panel describes that tab: empty, its own document, again after another tab", async () => {
  const { context, page, problems } = await rig.open();
  const toolbar = page.getByRole('toolbar', { name: 'Araç çubuğu' });
  const docPanel = page.locator('[data-slot="signatures"] .sig-panel__file');
  const verifyPanel = page.locator('[data-slot="verify-signatures"]');
  const idle = 'Bir belge açtığınızda ya da Belge Doğrula ile incelediğinizde imzaları burada görürsünüz.';
  await rig.queueDialog('open', onePdf);
  await toolbar.getByRole('button', { name: 'Aç', exact: true }).click({ timeout: LONG_WAIT_MS });
  await docPanel.filter({ hasText: 'tek-imza.pdf' }).waitFor({ timeout: LONG_WAIT_MS });

  // An empty verification tab: nothing of the document the other tab holds.
  await toolbar.getByRole('button', { name: 'Belge doğrula' }).click();
  await screen(page).getByRole('button', { name: 'Belge Seç…' }).waitFor({ timeout: LONG_WAIT_MS });
  const idleText = verifyPanel.getByText(idle, { exact: true });
  await idleText.waitFor({ timeout: LONG_WAIT_MS });
  assert.ok(await idleText.isVisible());
  assert.doesNotMatch(await verifyPanel.textContent(), /tek-imza\.pdf/);
  await shot(page, 'empty-tab-panel');
  await realWindowShots(page, artefacts, 'verify-empty-tab-panel');

  // Its own document; after the document tab verified its own into the shared store, the tab's again.
  await pick(page, signedPdf);
  await verifyPanel.locator('.sig-panel__file', { hasText: 'sozlesme.pdf' }).waitFor({ timeout: LONG_WAIT_MS });
  const consent = page.getByRole('dialog', { name: 'Sertifika iptal durumu sorgusu' });
  if (await consent.isVisible()) await consent.getByRole('button', { name: 'Çevrimdışı kalsın' }).click();
  await page.getByRole('tab', { name: /tek-imza\.pdf/ }).click();
  await docPanel.filter({ hasText: 'tek-imza.pdf' }).waitFor({ timeout: LONG_WAIT_MS });
  await page.getByRole('tab', { name: /Belge Doğrula/ }).click();
  await verifyPanel.locator('.sig-panel__file', { hasText: 'sozlesme.pdf' }).waitFor({ timeout: LONG_WAIT_MS });
  assert.doesNotMatch(await verifyPanel.textContent(), /tek-imza\.pdf/);
  assert.deepEqual(problems, []);
  await context.close();
});

// Runs the checks at each window size of the main page; the viewport is put back afterwards.
async function atBothSizes(page, checks) {
  const was = page.viewportSize();
  for (const [width, height] of MAIN_PAGE_SIZES) {
    await page.setViewportSize({ width, height });
    await checks();
  }
  await page.setViewportSize(was);
}

// Whether the element is drawn inside the viewport, not only in the page; a document page taller than the
// window only needs its top in sight.
async function inSight(page, locator, { topOnly = false } = {}) {
  const box = await locator.boundingBox();
  const { width, height } = page.viewportSize();
  if (!(await locator.isVisible()) || box == null || box.x < 0 || box.y < 0 || box.y >= height) return false;
  return topOnly ? box.x < width : box.x + box.width <= width && box.y + box.height <= height;
}

test('a verification that ends while another PDF tab is in front: that tab keeps its file, the verification tab shows the verified one', async () => {
  const { context, page, problems } = await rig.open();
  const toolbar = page.getByRole('toolbar', { name: 'Araç çubuğu' });
  const docPanel = page.locator('[data-slot="signatures"]');
  await rig.queueDialog('open', onePdf);
  await toolbar.getByRole('button', { name: 'Aç', exact: true }).click({ timeout: LONG_WAIT_MS });
  await docPanel.locator('.sig-panel__file', { hasText: 'tek-imza.pdf' }).waitFor({ timeout: LONG_WAIT_MS });

  // The pick's dialog is held open: the verification is still running when the user goes back to the PDF tab.
  await toolbar.getByRole('button', { name: 'Belge doğrula' }).click();
  await rig.queueDialog('open', { hold: true });
  const picks = (await rig.calls('verify_document')).length;
  await screen(page).getByRole('button', { name: 'Belge Seç…' }).click({ timeout: LONG_WAIT_MS });
  await screen(page).getByRole('button', { name: 'Doğrulamayı durdur' }).waitFor({ timeout: LONG_WAIT_MS });
  await rig.nextCall('verify_document', picks);
  await page.getByRole('tab', { name: /tek-imza\.pdf/ }).click();
  await page.locator('.signing-screen .doc-page').first().waitFor({ timeout: LONG_WAIT_MS });

  // The dialog answers; the verification ends and its viewer opens the verified file, all behind this tab.
  const opens = (await rig.calls('open_pdf')).length;
  await rig.queueDialog('open', signedPdf);
  const viewerOpen = await rig.nextCall('open_pdf', opens);
  assert.deepEqual(viewerOpen.args, { path: signedPdf });
  await page.locator('.verify .verify__pick', { hasText: 'Belge Seç…' }).waitFor({ state: 'attached', timeout: LONG_WAIT_MS });

  // The tab in front still shows its own file: its name, its one page, its one signature in its side panel.
  assert.match(await page.getByRole('tablist', { name: 'Açık sekmeler' }).getByRole('tab', { selected: true }).textContent(), /tek-imza\.pdf/);
  assert.equal(await page.locator('.signing-screen .doc-page').count(), 1);
  assert.ok(await toolbar.getByText('/ 1', { exact: true }).isVisible());
  const settled = await pollUntil(() => textOf(docPanel), (t) => !/inceleniyor/.test(t) && /imza/.test(t));
  assert.doesNotMatch(settled, /sozlesme\.pdf/);
  assert.equal(await textOf(docPanel.locator('.sig-panel__file')), 'tek-imza.pdf');
  assert.equal(await textOf(docPanel.locator('.sig-panel__count')), '1 imza');
  await atBothSizes(page, async () => {
    assert.ok(await inSight(page, page.locator('.signing-screen .doc-page').first(), { topOnly: true }));
    assert.ok(await inSight(page, docPanel.locator('.sig-panel__file')));
    assert.ok(await inSight(page, toolbar.getByText('/ 1', { exact: true })));
  });
  await shot(page, 'late-end-other-tab');
  await realWindowShots(page, artefacts, 'verify-late-end-other-tab');

  // The verification tab shows the verified file in its viewer: two pages, two signatures, its panel.
  await page.getByRole('tab', { name: /Belge Doğrula/ }).click();
  const count = screen(page).locator('.verify__count');
  await count.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await count.textContent(), "2 imza bulundu. Ayrıntılar sağdaki Zozo Paneli'nde; belgedeki imza damgasına tıklayarak da açabilirsiniz.");
  await screen(page).locator('.doc-page').nth(1).waitFor({ state: 'attached', timeout: LONG_WAIT_MS });
  assert.equal(await screen(page).locator('.doc-page').count(), 2);
  const verifyPanel = page.locator('[data-slot="verify-signatures"]');
  await verifyPanel.locator('.sig-panel__file', { hasText: 'sozlesme.pdf' }).waitFor({ timeout: LONG_WAIT_MS });
  await atBothSizes(page, async () => {
    assert.ok(await inSight(page, screen(page).locator('.verify__filename')));
    assert.ok(await inSight(page, screen(page).locator('.doc-page').first(), { topOnly: true }));
    assert.ok(await inSight(page, verifyPanel.locator('.sig-panel__file')));
  });
  await shot(page, 'late-end-verify-tab');
  await realWindowShots(page, artefacts, 'verify-late-end-verify-tab');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a store revision after the signature, as our signing road writes it long-term, reads as validation data', async () => {
  const { context, page, problems } = await rig.open();
  await openVerifyView(page);
  await pick(page, storePdf);
  const panel = page.locator('[data-slot="verify-signatures"]');
  const unchanged = 'Belge imzalandığı andaki halinde, değiştirilmemiş; sonradan yalnızca uzun dönem doğrulama verisi eklenmiş';
  await panel.getByText(unchanged, { exact: true }).waitFor({ timeout: LONG_WAIT_MS });
  // The store the revision holds is where the revocation answer came from: one reading of one file.
  assert.match(await textOf(panel), /Geçerli \(gömülü iptal verisiyle doğrulandı\)/);
  assert.doesNotMatch(await textOf(page.locator('body')), /ayrıca denetlenmedi/);
  await shot(page, 'store-revision');
  assert.deepEqual(problems, []);
  await context.close();
});

test('online re-check at once: its stop button, the responder\'s answer, a pick stopped in its dialog, a changed byte', async () => {
  const { context, page, problems } = await rig.open();
  // The user turns the online query back on; the notice was read, so a pick re-checks at once.
  const settings = await openSettings(page, 'Doğrulama');
  const box = settings.getByRole('checkbox', { name: 'Sertifika iptal durumunu çevrim içi sorgula' });
  await pollUntil(() => box.isChecked(), (v) => v === false);
  await press(page, box, 'Space');
  await pollUntil(readConfig, (c) => c.verify_online_revocation === true);
  await press(page, settings.getByRole('button', { name: 'Belge Doğrula aracını aç' }));
  await screen(page).locator('.verify__mode', { hasText: 'Çevrim içi iptal sorgusu açık' }).waitFor({ timeout: LONG_WAIT_MS });

  // The responder holds the question: the query runs until its stop button is pressed.
  responder.state.mode = 'hold';
  await pick(page, onePdf);
  const stopQuery = screen(page).getByRole('button', { name: 'Sorguyu durdur' });
  await stopQuery.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await textOf(screen(page).locator('.verify__status--query')), 'İptal durumu sorgulanıyor… Sorguyu durdur');
  assert.equal(await page.getByRole('dialog', { name: 'Sertifika iptal durumu sorgusu' }).count(), 0);
  assert.deepEqual((await rig.nextCall('verify_document_online', 0)).args, { path: onePdf, originalPath: null });
  await shot(page, 'query');
  await stopQuery.focus();
  await page.keyboard.press('Enter');
  await rig.nextCall('verify_online_cancel', 0);
  await stopQuery.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
  // Focus was on the stop button: it returns to "Belge Seç…".
  await page.waitForFunction(() => document.activeElement?.textContent === 'Belge Seç…', null, { timeout: LONG_WAIT_MS });
  responder.release();

  // Answered: the online result replaces the offline one; the area opens its own signature's detail.
  responder.state.mode = 'good';
  const seen = responder.state.seen;
  await pick(page, onePdf);
  const panel = page.locator('[data-slot="verify-signatures"]');
  await panel.locator('.sig-panel__foot', { hasText: 'sunucularından sorgulandı' }).waitFor({ timeout: LONG_WAIT_MS });
  assert.ok(responder.state.seen > seen, 'the question reached the responder');
  const area = screen(page).getByRole('button', { name: 'Zozo 1, ayrıntıları göster' });
  await area.waitFor({ timeout: LONG_WAIT_MS });
  await area.click();
  const one = page.getByRole('dialog', { name: 'Zozo Ayrıntıları' });
  await one.waitFor({ timeout: LONG_WAIT_MS });
  assert.match(await one.textContent(), /Geçerli \(çevrim içi sorgulandı\)\. Sorgu zamanı: /);
  assert.match(await one.textContent(), /Geçerli \(güven sonradan eklenen kökten\)/);
  assert.match(await one.textContent(), /Güvenilen kök doğrulandı/);
  await page.keyboard.press('Escape');
  await one.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
  await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Zozo 1, ayrıntıları göster', null, { timeout: LONG_WAIT_MS });
  assert.equal(pdfsigVerdict(onePdf), 'valid');
  await shot(page, 'online');

  // A pick whose dialog is still open shows its stop button, which calls verify_cancel; the run is dropped.
  // The bridge's request log spans the suite: the dialogs held by earlier tests are counted out.
  const heldOpen = async () => (await rig.state()).requests.filter((x) => x === 'held open').length;
  const heldBefore = await heldOpen();
  await rig.queueDialog('open', { hold: true });
  const picks = (await rig.calls('verify_document')).length;
  await screen(page).getByRole('button', { name: 'Belge Seç…' }).click();
  const stop = screen(page).getByRole('button', { name: 'Doğrulamayı durdur' });
  await stop.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await screen(page).getByRole('button', { name: 'Doğrulanıyor…' }).isDisabled(), true);
  assert.equal(await screen(page).getByRole('button', { name: 'Klasör Doğrula…' }).isDisabled(), true);
  await rig.nextCall('verify_document', picks);
  await shot(page, 'busy');
  await stop.click();
  await rig.nextCall('verify_cancel', 0);
  // The dialog answers after the stop: the core drops the run it was asked to stop, whatever it verified.
  await rig.queueDialog('open', changedPdf);
  await stop.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
  assert.equal((await heldOpen()) - heldBefore, 1);
  await screen(page).getByRole('button', { name: 'Belge Seç…' }).and(page.locator(':enabled')).waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await page.getByText('Belge imzalandıktan sonra değiştirilmiş (bütünlük bozuk)').count(), 0);
  // The result before the stopped pick stays.
  assert.equal(await screen(page).locator('.verify__count').textContent(), "1 imza bulundu. Ayrıntılar sağdaki Zozo Paneli'nde; belgedeki imza damgasına tıklayarak da açabilirsiniz.");

  // A byte changed inside the signed range: the integrity text, as pdfsig also refuses it.
  await pick(page, changedPdf);
  await page.getByText('Belge imzalandıktan sonra değiştirilmiş (bütünlük bozuk)').first().waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(pdfsigVerdict(changedPdf), 'invalid');
  await shot(page, 'changed');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a second pick drops the first re-check: its late answer changes nothing', async () => {
  const { context, page, problems } = await rig.open({ first: recordDeliveries });
  await openVerifyView(page);
  await screen(page).locator('.verify__mode', { hasText: 'Çevrim içi iptal sorgusu açık' }).waitFor({ timeout: LONG_WAIT_MS });
  // The first pick's re-check waits on the responder.
  responder.state.mode = 'hold';
  const asked = (await rig.calls('verify_document_online')).length;
  await pick(page, onePdf);
  await rig.nextCall('verify_document_online', asked);
  await pollUntil(() => responder.state.held.length, (n) => n > 0);
  const stopQuery = screen(page).getByRole('button', { name: 'Sorguyu durdur' });
  await stopQuery.waitFor({ timeout: LONG_WAIT_MS });
  // A second pick while it runs: an empty folder, which needs no query. The query's status goes with it.
  await rig.queueDialog('folder', emptyFolder);
  await screen(page).getByRole('button', { name: 'Klasör Doğrula…' }).click();
  const none = screen(page).getByText('Bu klasörde imzalı belge bulunamadı.', { exact: true });
  await none.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await screen(page).locator('.verify-batch__file').textContent(), 'bos-klasor');
  await stopQuery.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
  assert.equal((await rig.calls('verify_online_cancel')).length, 0);
  // The responder answers now: the core finishes the first re-check and its answer reaches the page after the
  // folder's, when the page has moved on.
  responder.state.mode = 'good';
  responder.answerHeld();
  const order = () => page.evaluate(() => {
    const at = (re) => window.__delivered.findLastIndex((m) => re.test(m));
    return { folder: at(/"bos-klasor"/), late: at(/"tek-imza\.pdf"/) };
  });
  const seen = await pollUntil(order, (o) => o.folder >= 0 && o.late > o.folder);
  assert.ok(seen.late > seen.folder, `the late answer reached the page after the folder's (${JSON.stringify(seen)})`);
  assert.equal(await none.count(), 1);
  assert.equal(await screen(page).locator('.verify__count').count(), 0);
  assert.equal(await page.locator('[data-slot="verify-signatures"] .sig-panel__foot', { hasText: 'sunucularından sorgulandı' }).count(), 0);
  assert.equal(await screen(page).getByRole('button', { name: 'Sorguyu durdur' }).count(), 0);
  await shot(page, 'dropped-recheck');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a folder: the counts line exactly, rows open with Enter, a cancelled pick keeps the result', async () => {
  const { context, page, problems } = await rig.open();
  await openVerifyView(page);
  await rig.queueDialog('folder', folder);
  // Counted before the run starts: the offline run asks the responder nothing, and the re-check that follows
  // it at once can be over before the count line is first seen.
  const seen = responder.state.seen;
  await press(page, screen(page).getByRole('button', { name: 'Klasör Doğrula…' }));
  const line = screen(page).locator('.verify-batch__count');
  await line.waitFor({ timeout: LONG_WAIT_MS });
  // The online setting is on and its notice read: the folder is re-checked at once and the responder's
  // "good" answers settle the three signatures whose revocation the offline run could not check.
  await rig.nextCall('verify_folder_online', 0);
  const settled = '5 dosya tarandı · 3 geçerli (3 güven sonradan eklenen kökten) · 0 doğrulanamadı · 1 geçersiz · 1 imzasız';
  assert.equal(await pollUntil(() => line.textContent(), (t) => t === settled), settled);
  assert.equal(responder.state.seen - seen, 3);
  const table = screen(page).getByRole('table', { name: 'Toplu doğrulama sonuçları' });
  assert.deepEqual(await table.locator('th').allTextContents(), ['Dosya', 'Sonuç', 'Zozo', 'Not']);
  const rows = table.locator('.verify-batch__row');
  const cells = async (k) => (await rows.nth(k).locator('td').allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim());
  assert.deepEqual((await rows.allInnerTexts()).map((r) => r.split('\t')[0]), ['a.pdf', 'b.txt.p7s', 'c.xml', 'd.pdf', 'e.pdf']);
  assert.deepEqual(await cells(3), ['d.pdf', 'Geçersiz', '1', 'Belge imzadan sonra değiştirilmiş (özet uyuşmuyor)']);
  assert.deepEqual(await cells(4), ['e.pdf', 'Zozo yok', '0', '']);
  assert.deepEqual(await cells(0), ['a.pdf', 'ⓘ Geçerli (güven sonradan eklenen kökten)', '1',
    'İptal durumu, sertifikayı veren kurumun sunucusundan sorgulandı: sertifika iptal edilmemiş. Bu sonuç sorgu anındaki durumu gösterir; sunucu yanıtı raporda saklanmaz. Güven, bu bilgisayara sonradan eklenen bir kökten gelir.']);
  await shot(page, 'folder');
  await rows.nth(1).focus();
  await page.keyboard.press('Enter');
  const detail = screen(page).getByRole('region', { name: 'b.txt.p7s doğrulama detayı' });
  await detail.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await detail.getByRole('article').getAttribute('aria-label'), 'Zozo 1: Geçerli (güven sonradan eklenen kökten)');
  await shot(page, 'folder-row');
  await press(page, detail.getByRole('button', { name: 'Kapat' }));
  await detail.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });

  // A cancelled folder dialog changes nothing.
  const shown = await line.textContent();
  await screen(page).getByRole('button', { name: 'Klasör Doğrula…' }).click();
  await rig.nextCall('verify_folder', 1);
  await screen(page).getByRole('button', { name: 'Klasör Doğrula…' }).and(page.locator(':enabled')).waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await line.textContent(), shown);
  assert.equal(await rows.count(), 5);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a detached signature checked against another file names the file it was compared with, in sight', async () => {
  const { context, page, problems } = await rig.open();
  await openVerifyView(page);
  const other = path.join(docs, 'baska-bir-ek.txt');
  writeFileSync(other, 'Başka bir ek\n');
  await rig.queueDialog('open', path.join(folder, 'b.txt.p7s'));
  await rig.queueDialog('open', other);
  const before = (await rig.calls('verify_document')).length;
  await screen(page).getByRole('button', { name: 'Belge Seç…' }).click();
  await rig.nextCall('verify_document', before);
  const named = screen(page).getByText('İmzanın karşılaştırıldığı dosya: baska-bir-ek.txt', { exact: true });
  await named.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await named.getAttribute('title'), other);
  const box = await named.boundingBox();
  assert.ok(box && box.y >= 0 && box.y + box.height <= page.viewportSize().height, 'the compared file is named in sight');
  const consent = page.getByRole('dialog', { name: 'Sertifika iptal durumu sorgusu' });
  if (await consent.isVisible()) await consent.getByRole('button', { name: 'Çevrimdışı kalsın' }).click();
  await shot(page, 'detached-other-file');
  await realWindowShots(page, artefacts, 'verify-detached-other-file');
  assert.deepEqual(problems, []);
  await context.close();
});

test('an e-Defter package shows its parts; a damaged signature structure its note; a failure its text', async () => {
  const { context, page, problems } = await rig.open();
  await openVerifyView(page);
  await pick(page, ledger);
  const table = screen(page).getByRole('table', { name: 'e-Defter parça sonuçları' });
  await table.waitFor({ timeout: LONG_WAIT_MS });
  assert.deepEqual(await table.locator('th').allTextContents(), ['Parça', 'Zozo sonucu', 'Zozo', 'Not']);
  assert.equal(await screen(page).locator('.verify-batch__count').textContent(), '3 parça tarandı · 0 geçerli · 1 kısmen doğrulandı (iptal durumu denetlenmedi) · 0 doğrulanamadı · 1 geçersiz · 1 imzasız');
  const rows = table.locator('.verify-batch__row');
  assert.deepEqual((await rows.allInnerTexts()).map((r) => r.split('\t')[0]), ['yevmiye.xml', 'kebir.xml', 'berat.xml']);
  // The parts rest on the root the user added in the first test: each part's row says so.
  assert.deepEqual(await table.locator('.verify-badge').allTextContents(), ['ⓘ Kısmen doğrulandı', 'Geçersiz', 'Zozo yok']);
  assert.deepEqual(await table.locator('.verify-verdict__reason').allTextContents(), ['(iptal durumu denetlenmedi; güven sonradan eklenen kökten)']);
  assert.match(await textOf(screen(page)), /e-Defter paketi: her parçanın imzası ya da mührü ayrı ayrı denetlendi\. e-Defter paketinin bazı parçalarında imza bulunamadı ya da okunamadı; bu nedenle paket bütün olarak doğrulanamadı\./);
  // The side panel is reset for a package.
  assert.match(await page.locator('[data-slot="verify-signatures"]').textContent(), /Bir belge açtığınızda ya da Belge Doğrula ile incelediğinizde/);
  await shot(page, 'edefter');

  // A file that is no signature format: the core's text in place of a report.
  await pick(page, brokenPdf);
  await screen(page).getByText('Dosya biçimi tanınmadı. İmzalı bir PDF, CAdES (.p7s/.p7m), XAdES (.xml), ASiC (.asice/.asics/.zip), e-Yazışma (.eyp) ya da UDF (.udf) dosyası veya bir e-Defter paketi (.zip) seçin.', { exact: true }).waitFor({ timeout: LONG_WAIT_MS });
  await shot(page, 'unrecognised');
  // An empty file is said to be empty.
  const empty = path.join(docs, 'bos.pdf');
  writeFileSync(empty, '');
  await pick(page, empty);
  await screen(page).getByText('Dosya boş (0 bayt); içinde doğrulanacak bir imza yok.', { exact: true }).waitFor({ timeout: LONG_WAIT_MS });

  // A picked file gone before it is read: the core refuses the command and the page shows its text.
  const gone = path.join(docs, 'silinen.pdf');
  writeFileSync(gone, 'x');
  rmSync(gone);
  await pick(page, gone);
  const alert = screen(page).locator('.verify__error');
  await alert.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await alert.textContent(), 'Dosya bulunamadı. Taşınmış veya silinmiş olabilir.');
  await shot(page, 'error');

  // A signed PDF cut short: its signed range runs past the end, and the core marks it unverifiable.
  await pick(page, cutPdf);
  const box = screen(page).locator('.verify__unverifiable');
  await box.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await textOf(box), 'Doğrulanamadı Zozo yapısı bozuk, belge doğrulanamadı: imzanın kapsadığı bayt aralığı (ByteRange) dosyanın sonunu aşıyor.');
  await shot(page, 'unverifiable');
  assert.deepEqual(problems, []);
  await context.close();
});

test('an e-Yazışma package: banners by version, cover-letter previews, saves through the dialog; a non-PDF letter is not previewed', async () => {
  const { context, page, problems } = await rig.open();
  await openVerifyView(page);
  await pick(page, eypTwo);
  const view = screen(page).getByRole('region', { name: 'EYP paketi' });
  await view.waitFor({ timeout: LONG_WAIT_MS });
  const banner = view.getByRole('group', { name: 'Bileşik sonuç' });
  const profile = 'Bu araç e-Yazışma paketinin imza profili (P3/P4) kurallarına uygunluğunu denetlemez.';
  assert.equal(await banner.locator('.eyp__banner-profile').textContent(), profile);
  assert.equal(await textOf(banner), `Doğrulanamadı ${profile} EYP paketi (TS 13298): belge imzası 1, kurum mührü 1, paraf 0; bileşen özetleri eşleşiyor. Bileşik sonuç: Doğrulanamadı. Paraf bileşik sonuca girmez. Gösterilen üst yazı imza kapsamında değil.`);
  assert.ok((await textOf(view)).includes('TS 13298 2.x'));
  // The first letter (one page) is previewed from the core's session; the arrow key moves to the second
  // (two pages), which is asked for again.
  const first = await rig.nextCall('eyp_ust_yazi', 0);
  assert.equal(first.args.index, 0);
  assert.match(first.args.token, /\S/);
  const pages = view.locator('.eyp__doc .doc-page');
  assert.equal(await pollUntil(() => pages.count(), (n) => n === 1), 1);
  await press(page, view.getByRole('tab', { name: 'yazi.pdf' }), 'ArrowRight');
  await pollUntil(() => view.getByRole('tab', { name: 'yazi-2.pdf' }).getAttribute('aria-selected'), (v) => v === 'true');
  assert.deepEqual((await rig.nextCall('eyp_ust_yazi', 1)).args, { token: first.args.token, index: 1 });
  assert.equal(await pollUntil(() => pages.count(), (n) => n === 2), 2);
  // Both signatures over the package's manifests, numbered across groups.
  assert.deepEqual(await view.locator('.verify-card').evaluateAll((l) => l.map((a) => a.getAttribute('aria-label'))),
    ['Zozo 1: Kısmen doğrulandı (iptal durumu denetlenmedi; güven sonradan eklenen kökten)', 'Zozo 2: Kısmen doğrulandı (iptal durumu denetlenmedi; güven sonradan eklenen kökten)']);
  // The attachment saved through the core's save dialog: the file holds the packed bytes.
  const savedAttachment = path.join(docs, 'kaydedilen-ek.pdf');
  await rig.queueDialog('save', savedAttachment);
  await press(page, view.getByRole('button', { name: 'Kaydet: ek1.pdf' }));
  assert.deepEqual((await rig.nextCall('eyp_save_entry', 0)).args, { token: first.args.token, kind: 'ek', index: 0 });
  const msg = view.locator('.eyp__savemsg');
  await msg.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await msg.textContent(), 'Kaydedildi: kaydedilen-ek.pdf');
  assert.deepEqual(readFileSync(savedAttachment), eypAttachment);
  await shot(page, 'eyp');

  // Version 1 with an XML cover letter: no profile sentence, no preview and no call for it; the letter saved.
  const asked = (await rig.calls('eyp_ust_yazi')).length;
  await pick(page, eypOne);
  await view.locator('.eyp__muted', { hasText: 'Üst yazı bu araçta önizlenemedi. Dosyayı kaydedip uygun bir uygulamayla açabilirsiniz.' }).waitFor({ timeout: LONG_WAIT_MS });
  assert.ok((await textOf(view)).includes('TS 13298 1.x'));
  assert.equal(await banner.locator('.eyp__banner-profile').count(), 0);
  assert.equal((await rig.calls('eyp_ust_yazi')).length, asked);
  const saveLetter = view.getByRole('button', { name: `Üst yazıyı kaydet (${Buffer.byteLength(xmlLetter)} B)` });
  const savedLetter = path.join(docs, 'kaydedilen-yazi.xml');
  await rig.queueDialog('save', savedLetter);
  await press(page, saveLetter);
  await view.locator('.eyp__savemsg', { hasText: 'Kaydedildi: kaydedilen-yazi.xml' }).waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(readFileSync(savedLetter, 'utf8'), xmlLetter);
  await shot(page, 'eyp-v1');
  assert.deepEqual(problems, []);
  await context.close();
});

test('an e-Yazışma package whose signed letter a later relationship also names as an attachment: not valid, and the page says why', async () => {
  const { context, page, problems } = await rig.open();
  await openVerifyView(page);
  await pick(page, eypShared);
  const view = screen(page).getByRole('region', { name: 'EYP paketi' });
  await view.waitFor({ timeout: LONG_WAIT_MS });
  const banner = view.getByRole('group', { name: 'Bileşik sonuç' });
  const profile = 'Bu araç e-Yazışma paketinin imza profili (P3/P4) kurallarına uygunluğunu denetlemez.';
  await banner.getByText('Paketin bir bileşeni birden çok ilişkiyle gösteriliyor', { exact: false }).waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await textOf(banner), `Doğrulanamadı ${profile} EYP paketi (TS 13298): belge imzası 1, kurum mührü 1, paraf 0; bileşen özetleri eşleşiyor. Bileşik sonuç: Doğrulanamadı. Paraf bileşik sonuca girmez. Paketin bir bileşeni birden çok ilişkiyle gösteriliyor; hangi rolde imzalandığı belirsiz. Gösterilen üst yazı imza kapsamında değil.`);
  await banner.scrollIntoViewIfNeeded();
  assert.equal(await banner.isVisible(), true);
  await shot(page, 'eyp-shared-part');
  await realWindowShots(page, artefacts, 'verify-eyp-shared-part');
  // The letter's own notice stands over it, and the warning names the part in Turkish.
  const notice = view.getByText('Gösterilen üst yazı imza kapsamında değil. İçerik imzalı özetle bağlı değildir', { exact: false });
  await notice.scrollIntoViewIfNeeded();
  assert.equal(await notice.isVisible(), true);
  const warning = view.getByRole('region', { name: 'Uyarılar' }).getByText('Bu bileşen pakette birden çok ilişkiyle gösteriliyor; hangi rolde imzalandığı belirsiz: UstYazi/yazi.pdf', { exact: true });
  await warning.scrollIntoViewIfNeeded();
  assert.equal(await warning.isVisible(), true);
  await shot(page, 'eyp-shared-part-warnings');
  await realWindowShots(page, artefacts, 'verify-eyp-shared-part-warnings');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a UDF document: run styles as the core reads them, no unsafe image, the continuation note', async () => {
  const { context, page, problems } = await rig.open();
  await openVerifyView(page);
  await pick(page, udfFile);
  const view = screen(page).getByRole('region', { name: 'UDF belgesi' });
  await view.waitFor({ timeout: LONG_WAIT_MS });
  // Colours that are no colour number fall back to the default black; 500 pt is drawn at 72 pt.
  const styles = await view.locator('.udf__p').first().locator('span').evaluateAll((l) => l.map((s) => [s.textContent, s.style.color, s.style.fontSize]));
  assert.deepEqual(styles, [['kırmızı', 'rgb(0, 0, 0)', '12pt'], ['kısa', 'rgb(0, 0, 0)', '12pt'], ['büyük', '', '72pt'], ['mavi', 'rgb(0, 0, 255)', '12pt']]);
  // The SVG is not drawn: its place says why.
  assert.equal(await view.locator('img').count(), 0);
  assert.equal(await view.locator('.udf__omitted').textContent(), '[Görsel gösterilemiyor: desteklenmeyen tür]');
  // 19,999 paragraphs leave room for one of the table's ten rows.
  assert.equal(await view.locator('.udf__p').count() >= 19999, true);
  assert.equal(await view.locator('.udf__table tr').count(), 1);
  assert.equal(await view.locator('.udf__table tr').textContent(), 'hücre 0');
  assert.equal(await view.locator('.udf__rest').textContent(), 'Belgenin devamı gösterilmedi.');
  assert.equal(await view.getByRole('alert').textContent(), 'Belgenin bir bölümü gösterilemedi; ekrandaki metin imzalanan içeriğin tamamı olmayabilir.');
  // The store holds the UDF result; the viewer is not opened.
  assert.equal((await rig.calls('open_pdf')).length, 0);
  assert.equal(await textOf(page.locator('[data-slot="verify-signatures"] .sig-panel__count')), '1 imza');
  await shot(page, 'udf');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a signer name hiding a direction override and a zero-width space is shown as the core cleaned it', async () => {
  const { context, page, problems } = await rig.open();
  // Raw, the name would read "Ayşe exe.png Yılmaz"; its issuer hides the same two characters.
  const hidden = 'Ayşe\u202E gnp.exe\u200B Yılmaz';
  const pki = makePki(pkiDir, 'gizli', `Gizli\u202E Kök\u200B`, hidden);
  const file = path.join(docs, 'gizli-ad.xml');
  xadesSign(pki, file);
  await openVerifyView(page);
  await pick(page, file);
  const panel = page.locator('[data-slot="verify-signatures"]');
  await pollUntil(() => textOf(panel.locator('.sig-panel__count')), (t) => t === '1 imza');
  const shown = await panel.textContent();
  assert.match(shown, /Ayşe gnp\.exe Yılmaz/);
  assert.ok(!/[\u202E\u200B]/.test(shown), `the panel shows a hidden character: ${JSON.stringify(shown)}`);
  await press(page, panel.locator('.sig-node').first().getByRole('button', { name: 'Ayrıntı penceresi' }));
  const one = page.getByRole('dialog', { name: 'Zozo Ayrıntıları' });
  await one.waitFor({ timeout: LONG_WAIT_MS });
  const detail = await one.textContent();
  assert.match(detail, /Ayşe gnp\.exe Yılmaz/);
  assert.match(detail, /Gizli Kök/);
  assert.ok(!/[\u202E\u200B]/.test(detail), `the detail shows a hidden character: ${JSON.stringify(detail)}`);
  await shot(page, 'hidden-name');
  await page.keyboard.press('Escape');
  await one.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
  assert.deepEqual(problems, []);
  await context.close();
});

test('first paint of the signing screen with the verification pages built in', async () => {
  const { context, page, problems } = await rig.open();
  await page.locator('.viewer-empty').waitFor({ timeout: LONG_WAIT_MS });
  const ms = await page.evaluate(() => {
    const paint = performance.getEntriesByName('first-contentful-paint')[0];
    return Math.round(paint ? paint.startTime : performance.now());
  });
  // A figure, not a check: on a loaded machine any bound on it would fail for reasons outside the page.
  assert.ok(ms > 0, 'the page painted');
  console.log(`signing screen first contentful paint: ${ms} ms (target under 500 ms)`);
  assert.deepEqual(problems, []);
  await context.close();
});

// Requests of the named commands are held at the page's side of the bridge until released: the screen can be
// looked at while the core has not yet been asked.
async function holdCommands(page, names) {
  const waiting = Object.fromEntries(names.map((n) => [n, []]));
  await page.route('**/__ipc**', async (route) => {
    const body = route.request().postData() ?? '';
    const name = names.find((n) => body.includes(`"${n}"`));
    if (name) await new Promise((go) => waiting[name].push(go));
    await route.continue();
  });
  return {
    count: (name) => waiting[name].length,
    release: (name) => waiting[name].shift()?.(),
    stop: () => page.unroute('**/__ipc**'),
  };
}

test('a new pick: the earlier result and its panel go while it is verified; its own result never stands beside "Doğrulanıyor…"', async () => {
  const unsigned = path.join(docs, 'imzasiz-ek.pdf');
  writeFileSync(unsigned, pdfWithSignatureFields([{ size: [595, 842], fields: [] }, { size: [595, 842], fields: [] }]));
  const { context, page, problems } = await rig.open();
  await openVerifyView(page);
  const panel = page.locator('[data-slot="verify-signatures"]');
  const pickButton = screen(page).locator('.verify__pick').first();
  await pick(page, onePdf);
  await screen(page).locator('.doc-page[data-drawn="true"]').first().waitFor({ timeout: LONG_WAIT_MS });
  await panel.locator('.sig-node').first().waitFor({ timeout: LONG_WAIT_MS });
  const consent = page.getByRole('dialog', { name: 'Sertifika iptal durumu sorgusu' });
  if (await consent.isVisible()) await consent.getByRole('button', { name: 'Çevrimdışı kalsın' }).click();
  await pollUntil(() => pickButton.isEnabled(), (on) => on);

  const hold = await holdCommands(page, ['verify_document', 'open_pdf']);
  await rig.queueDialog('open', unsigned);
  await pickButton.click();
  await pollUntil(async () => hold.count('verify_document'), (n) => n === 1);
  // The core has not been asked yet: nothing of the first file is on the screen or in its panel.
  const running = screen(page).getByText('Belgeler bu bilgisayarda inceleniyor…');
  await running.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await wholeInSight(running), true, 'the running status is in sight');
  assert.equal(await screen(page).getByText('tek-imza.pdf').count(), 0, 'the first file is no longer named');
  assert.equal(await screen(page).locator('.doc-page').count(), 0, 'the first file is no longer shown');
  assert.equal(await textOf(panel.locator('.sig-panel')), 'Belge inceleniyor…');
  assert.equal(await pickButton.textContent(), 'Doğrulanıyor…');
  await realWindowShots(page, artefacts, 'verify-new-pick-running');

  hold.release('verify_document');
  const none = screen(page).getByText('Bu belgede dijital imza bulunamadı.', { exact: true });
  await none.waitFor({ timeout: LONG_WAIT_MS });
  await pollUntil(async () => hold.count('open_pdf'), (n) => n === 1);
  // The result is in while its document is still on its way to the viewer: the verification reads as ended.
  assert.equal(await wholeInSight(none), true, 'the result is in sight');
  assert.equal(await pickButton.textContent(), 'Belge Seç…');
  assert.equal(await pickButton.isDisabled(), true, 'no second pick while the document opens');
  assert.equal(await screen(page).getByText('Belgeler bu bilgisayarda inceleniyor…').count(), 0);
  assert.equal(await screen(page).getByRole('button', { name: 'Doğrulamayı durdur' }).count(), 0);
  assert.equal(await wholeInSight(screen(page).getByRole('status').filter({ hasText: 'Belge açılıyor…' })), true, 'the opening is said, in sight');
  assert.equal(await screen(page).locator('.doc-page').count(), 0, 'the first file is not shown under the second one\'s name');
  await realWindowShots(page, artefacts, 'verify-new-pick-opening');

  hold.release('open_pdf');
  await screen(page).locator('.doc-page[data-drawn="true"]').nth(1).waitFor({ timeout: LONG_WAIT_MS });
  await pollUntil(() => pickButton.isEnabled(), (on) => on);
  assert.equal(await screen(page).getByText('Belge açılıyor…').count(), 0);
  assert.match(await textOf(panel.locator('.sig-panel')), /^imzasiz-ek\.pdf Bu belgede dijital imza bulunamadı\.$/);
  await hold.stop();
  assert.deepEqual(problems, []);
  await context.close();
});

test('a folder: a file of no known kind counts among those that could not be verified, an empty one among the unsigned', async () => {
  const mixed = path.join(work, 'karisik-klasor');
  mkdirSync(mixed, { recursive: true });
  copyFileSync(brokenPdf, path.join(mixed, 'bozuk.pdf'));
  writeFileSync(path.join(mixed, 'bos.pdf'), '');
  writeFileSync(path.join(mixed, 'imzasiz.pdf'), pdfWithSignatureFields([{ size: [595, 842], fields: [] }]));
  const { context, page, problems } = await rig.open();
  await openVerifyView(page);
  await rig.queueDialog('folder', mixed);
  await screen(page).getByRole('button', { name: 'Klasör Doğrula…' }).click();
  const line = screen(page).locator('.verify-batch__count');
  await line.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await line.textContent(), '3 dosya tarandı · 0 geçerli · 1 doğrulanamadı · 0 geçersiz · 2 imzasız');
  const rows = screen(page).getByRole('table', { name: 'Toplu doğrulama sonuçları' }).locator('.verify-batch__row');
  const cells = async (k) => (await rows.nth(k).locator('td').allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim());
  assert.deepEqual(await cells(0), ['bos.pdf', 'Zozo yok', '0', 'Dosya boş (0 bayt); içinde doğrulanacak bir imza yok.']);
  assert.deepEqual(await cells(1), ['bozuk.pdf', 'Doğrulanamadı', '0',
    'Dosya biçimi tanınmadı. İmzalı bir PDF, CAdES (.p7s/.p7m), XAdES (.xml), ASiC (.asice/.asics/.zip), e-Yazışma (.eyp) ya da UDF (.udf) dosyası veya bir e-Defter paketi (.zip) seçin.']);
  assert.deepEqual(await cells(2), ['imzasiz.pdf', 'Zozo yok', '0', '']);
  await realWindowShots(page, artefacts, 'verify-folder-unknown-kind');
  assert.deepEqual(problems, []);
  await context.close();
});
