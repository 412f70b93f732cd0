// The verification screen, its report display, the signature panel and areas, folder, e-Defter, e-Yazışma and
// UDF results in headless chromium over the loopback bridge. The verification commands answer from recorded
// answers until they have bodies (the bridge then refuses the recording and these flows move to the real
// commands); open_pdf, the dialogs and everything else are the real core.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { LONG_WAIT_MS, pollUntil, screenshotSizes, startPageSuite, stopCardSuite } from './page_rig.mjs';
import { approval, pdfWithSignatureFields, report, verifiedFile } from './verify_fixture.mjs';

const artefacts = process.env.DRAVIK_WEB_ARTEFACTS || tmpdir();
const work = mkdtempSync(path.join(tmpdir(), 'dravik-verify-'));
const home = path.join(work, 'home');
const docs = path.join(work, 'docs');
for (const d of [home, docs, artefacts]) mkdirSync(d, { recursive: true });
const initScript = path.join(work, 'init.js');
const configFile = path.join(home, '.dravik-qes', 'config.json');
const readConfig = () => (existsSync(configFile) ? JSON.parse(readFileSync(configFile, 'utf8')) : {});

// Two pages, three signature areas: two on the first page, one on the second.
const signedPdf = path.join(docs, 'sozlesme.pdf');
writeFileSync(
  signedPdf,
  pdfWithSignatureFields([
    { size: [595, 842], fields: [[60, 700, 260, 780], [320, 700, 520, 780]] },
    { size: [595, 842], fields: [[60, 60, 260, 140]] },
  ]),
);
// One area for one signature.
const onePdf = path.join(docs, 'tek-imza.pdf');
writeFileSync(onePdf, pdfWithSignatureFields([{ size: [595, 842], fields: [[100, 100, 300, 180]] }]));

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

// The verification commands without a body yet answer from recorded answers; the online setting, the consent
// and both cancels are the real commands over the temporary home's config.json.
// The verification and package commands answer here with recorded reports: these tests show how the page
// draws each kind of answer; the commands themselves are tested with real files by their own suites.
const PAGE_ONLY = new Set(['verify_document', 'verify_folder', 'verify_document_online', 'verify_folder_online',
  'verify_file_sha256', 'eyp_save_entry', 'eyp_ust_yazi']);
const answer = (command, result, extra = {}) =>
  rig.recordAnswer({ command, result, ...(PAGE_ONLY.has(command) ? { page_only: true } : {}), ...extra });

const shot = (page, name) => screenshotSizes(page, artefacts, `verify-${name}`);

async function openVerifyView(page) {
  await page.getByRole('menuitem', { name: 'Zozo' }).click({ timeout: LONG_WAIT_MS });
  await page.getByRole('menuitem', { name: 'Belge Doğrula' }).click();
  await screen(page).getByRole('button', { name: 'Belge Seç…' }).waitFor({ timeout: LONG_WAIT_MS });
}

const screen = (page) => page.getByRole('region', { name: 'Belge Doğrula' });
const textOf = async (locator) => (await locator.innerText()).replace(/\s+/g, ' ').trim();
const focused = (page) => page.evaluate(() => document.activeElement?.getAttribute('aria-label') || document.activeElement?.textContent);

// Keyboard only: the control takes the focus and Enter presses it.
async function press(page, locator, key = 'Enter') {
  await locator.focus();
  await page.keyboard.press(key);
}

test('a signed PDF: consent declined, view mode with signature areas, panel nodes and detail dialogs', async () => {
  const { context, page, problems } = await rig.open();
  const t0 = Date.now();
  await openVerifyView(page);
  await screen(page).locator('.verify__empty').waitFor({ timeout: LONG_WAIT_MS });
  console.log(`verification view first paint: ${Date.now() - t0} ms`);
  assert.equal(await screen(page).locator('.verify__mode').textContent(), 'Çevrim içi iptal sorgusu açık');
  await shot(page, 'empty');

  const sigs = [approval(), approval({ signer_cn: 'Mehmet Kaya', verdict: 'DOGRULANAMADI', assurance: 'NOT_PASSING', trusted: false, sub_indication: 'NO_CERTIFICATE_CHAIN_FOUND', revocation_status: 'NOT_CHECKED', revocation_source: 'NONE' })];
  await answer('verify_document', verifiedFile(signedPdf, report(sigs), { online_pending: true, online_notice: true }));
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
  assert.match(await one.textContent(), /Belgedeki diğer kayıtlar \(1\): zaman damgası, mühür ve diğer imzalar/);
  await page.keyboard.press('Escape');
  await one.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
  await pollUntil(() => focused(page), (f) => f === 'Ayrıntı penceresi');
  assert.deepEqual(problems, []);
  await context.close();
});

test('one area for one signature opens its own detail; an immediate re-check replaces the result; stop buttons cancel', async () => {
  const { context, page, problems } = await rig.open();
  await openVerifyView(page);
  const offline = verifiedFile(onePdf, report([approval({ revocation_status: 'NOT_CHECKED', revocation_source: 'NONE' })]), { online_pending: true, online_notice: false });
  const online = verifiedFile(onePdf, report([approval({ revocation_status: 'GOOD', revocation_source: 'ONLINE', revocation_checked_at: 1706696100 })]));
  await answer('verify_document', offline);
  // The online answer waits long enough to press its stop button; the test waits for the button, not for time.
  await answer('verify_document_online', online, { delay_ms: 20000 });
  await screen(page).getByRole('button', { name: 'Belge Seç…' }).click();
  const stopQuery = screen(page).getByRole('button', { name: 'Sorguyu durdur' });
  await stopQuery.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await textOf(screen(page).locator('.verify__status--query')), 'İptal durumu sorgulanıyor… Sorguyu durdur');
  await shot(page, 'query');
  await stopQuery.focus();
  await page.keyboard.press('Enter');
  await rig.nextCall('verify_online_cancel', 0);
  const onlineCall = (await rig.calls('verify_document_online'))[0];
  assert.deepEqual(onlineCall.args, { path: onePdf, originalPath: null });
  // The online answer replaces the result: the panel's footer says the status was queried online.
  const panel = page.locator('[data-slot="verify-signatures"]');
  await panel.locator('.sig-panel__foot', { hasText: 'sunucularından sorgulandı' }).waitFor({ timeout: LONG_WAIT_MS });
  await stopQuery.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
  // Focus was on the stop button: it returns to "Belge Seç…".
  await page.waitForFunction(() => document.activeElement?.textContent === 'Belge Seç…', null, { timeout: LONG_WAIT_MS });

  const area = screen(page).getByRole('button', { name: 'Zozo 1, ayrıntıları göster' });
  await area.waitFor({ timeout: LONG_WAIT_MS });
  await area.click();
  const one = page.getByRole('dialog', { name: 'Zozo Ayrıntıları' });
  await one.waitFor({ timeout: LONG_WAIT_MS });
  assert.match(await one.textContent(), /Geçerli \(çevrim içi sorgulandı\)\. Sorgu zamanı: /);
  await page.keyboard.press('Escape');
  await one.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
  await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Zozo 1, ayrıntıları göster', null, { timeout: LONG_WAIT_MS });

  // A pick that runs shows its stop button, which calls verify_cancel.
  await answer('verify_document', offline, { delay_ms: 20000 });
  await screen(page).getByRole('button', { name: 'Belge Seç…' }).click();
  const stop = screen(page).getByRole('button', { name: 'Doğrulamayı durdur' });
  await stop.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await screen(page).getByRole('button', { name: 'Doğrulanıyor…' }).isDisabled(), true);
  assert.equal(await screen(page).getByRole('button', { name: 'Klasör Doğrula…' }).isDisabled(), true);
  await shot(page, 'busy');
  await stop.click();
  await rig.nextCall('verify_cancel', 0);
  await stop.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
  assert.deepEqual(problems, []);
  await context.close();
});

test('a folder: the counts line exactly, rows open with Enter, a cancelled pick keeps the result', async () => {
  const { context, page, problems } = await rig.open();
  await openVerifyView(page);
  const entry = (file_name, verdict, assurance, rep = report([approval({ verdict, assurance })])) => ({ file_name, verdict, assurance, signature_count: 1, note: '', report: rep });
  await answer('verify_folder', {
    dir_name: 'Sözleşmeler',
    entries: [entry('a.pdf', 'GECERLI', 'FULL'), entry('b.pdf', 'GECERLI', 'REVOCATION_UNCHECKED'), entry('c.pdf', 'GECERLI', 'USER_ANCHOR')],
    online_pending: false,
    online_notice: false,
  });
  await press(page, screen(page).getByRole('button', { name: 'Klasör Doğrula…' }));
  const line = screen(page).locator('.verify-batch__count');
  await line.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(
    await line.textContent(),
    '3 dosya tarandı · 2 geçerli (1 güven sonradan eklenen kökten) · 1 kısmen doğrulandı (iptal durumu denetlenmedi) · 0 doğrulanamadı · 0 geçersiz · 0 imzasız',
  );
  const table = screen(page).getByRole('table', { name: 'Toplu doğrulama sonuçları' });
  assert.deepEqual(await table.locator('th').allTextContents(), ['Dosya', 'Sonuç', 'Zozo', 'Not']);
  const rows = table.locator('.verify-batch__row');
  await shot(page, 'folder');
  await rows.nth(1).focus();
  await page.keyboard.press('Enter');
  const detail = screen(page).getByRole('region', { name: 'b.pdf doğrulama detayı' });
  await detail.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await detail.getByRole('article').getAttribute('aria-label'), 'Zozo 1: Kısmen doğrulandı (iptal durumu denetlenmedi)');
  await shot(page, 'folder-row');
  await press(page, detail.getByRole('button', { name: 'Kapat' }));
  await detail.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });

  // A cancelled folder dialog (null) changes nothing.
  const shown = await line.textContent();
  await answer('verify_folder', null);
  await screen(page).getByRole('button', { name: 'Klasör Doğrula…' }).click();
  await rig.nextCall('verify_folder', 1);
  await screen(page).getByRole('button', { name: 'Klasör Doğrula…' }).and(page.locator(':enabled')).waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await line.textContent(), shown);
  assert.equal(await rows.count(), 3);
  assert.deepEqual(problems, []);
  await context.close();
});

test('an e-Defter package shows its parts; a report without signatures its note; a failure its text', async () => {
  const { context, page, problems } = await rig.open();
  await openVerifyView(page);
  const part = (file_name, verdict, assurance) => ({ file_name, verdict, assurance, signature_count: verdict === 'YOK' ? 0 : 1, note: '', report: report(verdict === 'YOK' ? [] : [approval({ verdict, assurance })]) });
  await answer('verify_document', verifiedFile('/tmp/defter.zip', report([], { note: 'Paket notu.' }), { edefter: [part('yevmiye.xml', 'GECERLI', 'FULL'), part('kebir.xml', 'GECERSIZ', 'NOT_PASSING'), part('berat.xml', 'YOK')] }));
  await screen(page).getByRole('button', { name: 'Belge Seç…' }).click();
  const table = screen(page).getByRole('table', { name: 'e-Defter parça sonuçları' });
  await table.waitFor({ timeout: LONG_WAIT_MS });
  assert.deepEqual(await table.locator('th').allTextContents(), ['Parça', 'Zozo sonucu', 'Zozo', 'Not']);
  assert.equal(await screen(page).locator('.verify-batch__count').textContent(), '3 parça tarandı · 1 geçerli · 0 doğrulanamadı · 1 geçersiz · 1 imzasız');
  assert.match(await textOf(screen(page)), /e-Defter paketi: her parçanın imzası ya da mührü ayrı ayrı denetlendi\. Paket notu\. Bu sonuçlar yalnızca/);
  assert.equal(await table.locator('.verify-badge').nth(2).textContent(), 'Zozo yok');
  // The side panel is reset for a package.
  assert.match(await page.locator('[data-slot="verify-signatures"]').textContent(), /Bir belge açtığınızda ya da Belge Doğrula ile incelediğinizde/);
  await shot(page, 'edefter');

  await rig.recordAnswer({ command: 'verify_document', page_only: true, reject: 'Belge açılamadı ya da işlenemedi. Lütfen tekrar deneyin.' });
  await screen(page).getByRole('button', { name: 'Belge Seç…' }).click();
  const alert = screen(page).locator('.verify__error');
  await alert.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await alert.textContent(), 'Belge açılamadı ya da işlenemedi. Lütfen tekrar deneyin.');
  await shot(page, 'error');

  await answer('verify_document', verifiedFile('/tmp/bos.p7s', report([], { unverifiable: true, assurance: 'NOT_PASSING' })));
  await screen(page).getByRole('button', { name: 'Belge Seç…' }).click();
  const box = screen(page).locator('.verify__unverifiable');
  await box.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await textOf(box), 'Doğrulanamadı Belgedeki imza yapısı okunamadı; belge doğrulanamadı.');
  await shot(page, 'unverifiable');
  assert.deepEqual(problems, []);
  await context.close();
});

const eypView = (surum, letters) => ({
  verdict: 'VALID',
  assurance: 'FULL',
  note: 'Paket doğrulandı.',
  zozo: report([approval()]),
  muhur: report([approval({ signer_cn: 'Kurum Mührü' })]),
  paraf: null,
  package: {
    surum,
    belgeNo: 'E-123',
    tarih: null,
    konu: 'Toplantı',
    olusturan: { tur: 'KurumKurulus', adi: 'Bakanlık', kkk: '999' },
    ustYazi: letters,
    ekler: [{ siraNo: 1, ad: 'Ek', dosyaAdi: 'ek1.pdf', kaynak: 'DED', path: 'Ekler/ek1.pdf', bytes: { byteLength: 2048 } }],
    ozet: [{ katman: 'PaketOzeti', mevcut: true, referanslar: [{ uri: 'Ekler/ek1.pdf', algoritma: 'SHA-256', durum: 'FAIL' }] }],
    uyarilar: [{ kod: 'COKLU_USTYAZI' }],
  },
});

test('an e-Yazışma package: banners by version, cover-letter previews, a save; a non-PDF letter is not previewed', async () => {
  const { context, page, problems } = await rig.open();
  await openVerifyView(page);
  const pdf = (await import('node:fs')).readFileSync(onePdf).toString('base64');
  const preview = { bytes_base64: pdf, pages: [{ wm: 595, hm: 842, rotate: 0, llx: 0, lly: 0, base_width: 595, base_height: 842 }] };
  const letters = [{ path: 'UstYazi/ust1.pdf', mime: 'application/pdf', bytes: { byteLength: 900 } }, { path: 'UstYazi/ust2.pdf', mime: 'application/pdf', bytes: { byteLength: 1500 } }];
  await answer('verify_document', verifiedFile('/tmp/paket.eyp', report([]), { eyp: eypView('2', letters), eyp_token: 'tok-1' }));
  await answer('eyp_ust_yazi', preview);
  await answer('eyp_ust_yazi', preview);
  await screen(page).getByRole('button', { name: 'Belge Seç…' }).click();
  const view = screen(page).getByRole('region', { name: 'EYP paketi' });
  await view.waitFor({ timeout: LONG_WAIT_MS });
  const banner = view.getByRole('group', { name: 'Bileşik sonuç' });
  assert.equal(await textOf(banner), 'Zozo ve mühür geçerli Bu araç e-Yazışma paketinin imza profili (P3/P4) kurallarına uygunluğunu denetlemez. Paket doğrulandı.');
  assert.deepEqual((await rig.nextCall('eyp_ust_yazi', 0)).args, { token: 'tok-1', index: 0 });
  await view.locator('.eyp__doc .doc-page').first().waitFor({ timeout: LONG_WAIT_MS });
  // Keyboard only: the arrow key moves to the next cover letter.
  await press(page, view.getByRole('tab', { name: 'ust1.pdf' }), 'ArrowRight');
  await pollUntil(() => view.getByRole('tab', { name: 'ust2.pdf' }).getAttribute('aria-selected'), (v) => v === 'true');
  assert.deepEqual((await rig.nextCall('eyp_ust_yazi', 1)).args, { token: 'tok-1', index: 1 });
  // Digest mismatch of the attachment, its save with the warning, cards numbered across groups.
  assert.match(await view.textContent(), /Bu ekin özeti paketteki imzalı değerle uyuşmuyor; içerik imzalandığı hâlinde değil\./);
  await answer('eyp_save_entry', { file_name: 'ek1.pdf', warning: null });
  await press(page, view.getByRole('button', { name: 'Kaydet: ek1.pdf' }));
  assert.deepEqual((await rig.nextCall('eyp_save_entry', 0)).args, { token: 'tok-1', kind: 'ek', index: 0 });
  const msg = view.locator('.eyp__savemsg');
  await msg.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await msg.textContent(), 'Kaydedildi: ek1.pdf. Dikkat: bu dosyanın özeti uyuşmuyor, içerik değiştirilmiş olabilir.');
  assert.deepEqual(await view.locator('.verify-card').evaluateAll((l) => l.map((a) => a.getAttribute('aria-label'))), ['Zozo 1: Geçerli', 'Zozo 2: Geçerli']);
  await shot(page, 'eyp');

  const xml = [{ path: 'UstYazi/ust.xml', mime: 'text/xml', bytes: { byteLength: 300 } }];
  await answer('verify_document', verifiedFile('/tmp/eski.eyp', report([]), { eyp: eypView('1', xml), eyp_token: 'tok-2' }));
  await screen(page).getByRole('button', { name: 'Belge Seç…' }).click();
  await view.locator('.eyp__muted', { hasText: 'Üst yazı bu araçta önizlenemedi. Dosyayı kaydedip uygun bir uygulamayla açabilirsiniz.' }).waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await textOf(view.getByRole('group', { name: 'Bileşik sonuç' })), 'Zozo ve mühür geçerli Paket doğrulandı.');
  assert.equal((await rig.calls('eyp_ust_yazi')).length, 2);
  assert.ok(await view.getByRole('button', { name: 'Üst yazıyı kaydet (300 B)' }).isVisible());
  await shot(page, 'eyp-v1');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a UDF document: clamped run styles, no unsafe image, the continuation note', async () => {
  const { context, page, problems } = await rig.open();
  await openVerifyView(page);
  const run = (text, over = {}) => ({ kind: 'text', value: { text, ...over } });
  const para = (parts) => ({ kind: 'paragraph', value: { parts } });
  const body = [
    para([run('kırmızı', { color: 'red' }), run('kısa', { color: '#12345' }), run('büyük', { size_pt: 500 }), run('mavi', { color: '#0000FF' })]),
    para([{ kind: 'image', value: { mime: 'image/svg+xml', data_base64: 'PHN2Zz48L3N2Zz4=' } }]),
    ...Array(19997).fill(para([run('satır')])),
    { kind: 'table', value: { bordered: true, rows: Array.from({ length: 10 }, (_, i) => ({ cells: [{ paragraphs: [{ parts: [run(`hücre ${i}`)] }] }] })) } },
  ];
  const udf = { page: { margin_left_pt: 40 }, header: [], body, footer: [], properties: [], properties_signed: false, warnings: [], incomplete: false };
  await answer('verify_document', verifiedFile('/tmp/dilekce.udf', report([approval()]), { udf }));
  await screen(page).getByRole('button', { name: 'Belge Seç…' }).click();
  const view = screen(page).getByRole('region', { name: 'UDF belgesi' });
  await view.waitFor({ timeout: LONG_WAIT_MS });
  const styles = await view.locator('.udf__p').first().locator('span').evaluateAll((l) => l.map((s) => [s.textContent, s.style.color, s.style.fontSize]));
  assert.deepEqual(styles, [['kırmızı', '', '12pt'], ['kısa', '', '12pt'], ['büyük', '', '72pt'], ['mavi', 'rgb(0, 0, 255)', '12pt']]);
  assert.equal(await view.locator('img').count(), 0);
  assert.equal(await view.locator('.udf__table tr').count(), 1);
  assert.equal(await view.locator('.udf__rest').textContent(), 'Belgenin devamı gösterilmedi.');
  assert.equal(await view.getByRole('alert').textContent(), 'Belgenin bir bölümü gösterilemedi; ekrandaki metin imzalanan içeriğin tamamı olmayabilir.');
  // The store holds the UDF result; the viewer is not opened.
  assert.equal((await rig.calls('open_pdf')).length, 0);
  assert.equal(await textOf(page.locator('[data-slot="verify-signatures"] .sig-panel__count')), '1 imza');
  await shot(page, 'udf');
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
