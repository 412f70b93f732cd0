// The bulk signing wizard in headless chromium against the real core: folders picked through a queued dialog and
// scanned by the core, a template with two slots of one role, a SoftHSM2 token, the loopback product server and an
// `openssl ts` authority on 127.0.0.1. The signed files are judged by pdfsig and qpdf, the page's CSV by python3.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { CardFixture, PIN, makePdf } from './signing_fixture.mjs';
import { LONG_WAIT_MS, PageRig, cardBridgeEnv, launchBrowser, screenshotSizes, startBridge, startProductServer, stopCardSuite } from './page_rig.mjs';

const artefacts = process.env.DRAVIK_WEB_ARTEFACTS || tmpdir();
const work = mkdtempSync(path.join(tmpdir(), 'dravik-bulk-'));
const docs = path.join(work, 'docs', 'sozlesmeler');
mkdirSync(artefacts, { recursive: true });
const initScript = path.join(work, 'init.js');
const EMAIL = 'bulk@x.com';
const PASSWORD = 'Parola12345';
const ROLE = 'Müdür';

let fixture;
let server;
let bridge;
let browser;
let rig;

before(async () => {
  fixture = new CardFixture(work);
  await fixture.start();
  server = await startProductServer(process.env.DRAVIK_TEST_PRODUCT_SERVER, ['--account', `${EMAIL}:${PASSWORD}`]);
  bridge = await startBridge(process.env.DRAVIK_TEST_BRIDGE, initScript, cardBridgeEnv(fixture, server));
  browser = await launchBrowser();
  rig = new PageRig(browser, bridge.ports, initScript);
});

after(async () => {
  await stopCardSuite({ browser, bridge, server, fixture });
  rmSync(work, { recursive: true, force: true });
});

const shot = (page, name) => screenshotSizes(page, artefacts, `bulk-${name}`);
const directTsa = () => JSON.stringify({ id: 'custom', kind: 'direct', url: fixture.tsaUrl, useStoredCredential: false });
const A4 = [[595, 842]];

// Two folders with three signable PDFs, an encrypted one, one carrying an attachment, and a "hatali" folder that
// holds earlier failed copies (the scan leaves it out).
function makeFolders(docs) {
  for (const d of ['a', 'b', 'hatali']) mkdirSync(path.join(docs, d), { recursive: true });
  writeFileSync(path.join(docs, 'a', '1.pdf'), makePdf(A4));
  writeFileSync(path.join(docs, 'a', '2.pdf'), makePdf([[595, 842], [842, 595]], { 1: 90 }));
  writeFileSync(path.join(docs, 'b', '3.pdf'), makePdf(A4));
  writeFileSync(path.join(docs, 'hatali', 'eski.pdf'), makePdf(A4));
  const plain = path.join(work, 'plain.pdf');
  writeFileSync(plain, makePdf(A4));
  execFileSync('qpdf', ['--encrypt', 'kullanici', 'sahip', '256', '--', plain, path.join(docs, 'b', 'sifreli.pdf')]);
  const note = path.join(work, 'ek.txt');
  writeFileSync(note, 'ek dosya\n');
  execFileSync('qpdf', [plain, '--add-attachment', note, '--', path.join(docs, 'b', 'ekli.pdf')]);
}

async function login(page) {
  const bar = page.getByRole('contentinfo', { name: 'Durum çubuğu' });
  const status = await page.evaluate(() => window.__DRAVIK_IPC__.invoke('session_status', {}));
  if (status.logged_in) return;
  await bar.getByRole('button', { name: /Giriş Yap/ }).click();
  const dialog = page.getByRole('dialog', { name: 'Giriş Yap' });
  await dialog.getByLabel('E-posta').fill(EMAIL);
  await dialog.getByLabel('Şifre', { exact: true }).fill(PASSWORD);
  await dialog.getByRole('checkbox', { name: 'Beni hatırla' }).uncheck();
  await dialog.getByRole('button', { name: 'Giriş Yap' }).click();
  await dialog.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
}

// A template with two slots of the role on the first page, saved through the core's template store.
async function saveTemplate(page) {
  return page.evaluate(async (role) => {
    const appearance = { text_lines: [{ key: 'signer_name', source: 'from-cert', enabled: true }, { key: 'email', source: 'custom', custom_value: 'x@y.z', enabled: true }], layout: 'image-left', image_ratio: 40, border: true, show_emblem: true };
    const slot = (id, y) => ({ slot_id: id, role_name: role, page: 0, rect_fraction: { x: 0.1, y, w: 0.3, h: 0.08 }, appearance, color: '#1a73e8' });
    return window.__DRAVIK_IPC__.invoke('template_save', {
      template: {
        schema_version: 2, kind: 'dravik.template', id: '', name: 'Toplu Sözleşme', pages: [{ page: 0, w: 595, h: 842, rotate: 0, llx: 0, lly: 0 }],
        slots: [slot('01HZZZZZZZAAAAAAAAAAAAAAAA', 0.1), slot('01HZZZZZZZBBBBBBBBBBBBBBBB', 0.3)], created_at: '', updated_at: '',
      },
    });
  }, ROLE);
}

// The card's certificates are listed; under load the card child can run past its limit, so "Yenile" asks again.
async function waitForCertificates(page) {
  const radio = page.getByRole('radio', { name: /Rsa Imzaci/ });
  const wizard = page.getByRole('region', { name: 'Toplu İmzala' });
  const end = Date.now() + 3 * LONG_WAIT_MS;
  while (Date.now() < end) {
    try {
      await radio.waitFor({ timeout: 15000 });
      return radio;
    } catch {
      const again = wizard.getByRole('button', { name: 'Yenile', exact: true });
      if ((await again.count()) > 0 && (await again.first().isEnabled())) await again.first().click();
    }
  }
  throw new Error(`no certificates listed\nwizard: ${await wizard.innerText()}`);
}

// Signatures whose CMS carries a signature timestamp.
function timestampedSignatures(file) {
  const dir = mkdtempSync(path.join(work, 'dump-'));
  execFileSync('pdfsig', ['-dump', file], { cwd: dir });
  let n = 0;
  for (const f of readdirSync(dir)) {
    const text = execFileSync('openssl', ['cms', '-cmsout', '-print', '-inform', 'DER', '-in', path.join(dir, f)]).toString();
    if (/id-smime-aa-timeStampToken/.test(text)) n += 1;
  }
  return n;
}

const rowTexts = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('.bulk-doclist [role=listitem]')].map((r) => {
      if (r.classList.contains('bulk-folderrow')) return `${r.querySelector('button').textContent} | ${r.querySelector('.bulk-muted').textContent}`;
      const badge = r.querySelector('.bulk-docrow__badge')?.textContent ?? '';
      const box = r.querySelector('input[type=checkbox]');
      return `${r.querySelector('.bulk-docrow__name').textContent} | ${box.disabled ? 'kapalı' : 'açık'} | ${badge}`;
    }),
  );

test('two folders from the folder dialog: rows and badges, a two-slot role, B-T on the card: three signed files and the CSV', async () => {
  makeFolders(docs);
  const { context, page, problems } = await rig.open({ storage: { 'zavi-ruzed.tsa.selection': directTsa() } });
  await login(page);
  const saved = await saveTemplate(page);
  assert.equal(saved.slots.length, 2);

  await page.getByRole('toolbar', { name: 'Araç çubuğu' }).getByRole('button', { name: 'Toplu imza', exact: true }).click();
  const wizard = page.getByRole('region', { name: 'Toplu İmzala' });
  await wizard.getByRole('heading', { name: 'Toplu İmzala' }).waitFor({ timeout: LONG_WAIT_MS });
  assert.deepEqual(await wizard.getByRole('list', { name: 'Toplu imzalama adımları' }).getByRole('listitem').allTextContents(), ['1Belgeler', '2Şablon ve Rol', '3İmzala', '4Sonuç']);
  assert.equal(await wizard.locator('.bulk-count').textContent(), 'Henüz belge seçilmedi.');
  assert.equal(await wizard.getByRole('button', { name: 'İleri' }).getAttribute('title'), 'En az bir belge seçin.');

  await rig.queueDialog('folder', docs);
  await wizard.getByRole('button', { name: 'Klasör Seç' }).click();
  await wizard.locator('.bulk-count', { hasText: '5 belge bulundu, 0 tanesi seçili.' }).waitFor({ timeout: LONG_WAIT_MS });
  assert.deepEqual((await rig.calls('bulk_pick_paths')).map((c) => c.args.directory), [true]);
  const rows = await rowTexts(page);
  assert.equal(rows[0], '▾ a | 2 belge');
  assert.equal(rows[3], '▾ b | 3 belge');
  assert.deepEqual(rows.filter((r) => !r.startsWith('▾')).sort(), [
    '1.pdf | açık | ',
    '2.pdf | açık | ',
    '3.pdf | açık | ',
    'ekli.pdf | kapalı | Gömülü dosya eki var, imzalanamaz',
    'sifreli.pdf | kapalı | Şifreli, imzalanamaz',
  ]);
  assert.equal(await wizard.getByText('İmzalamak istediğiniz belgeleri tek tek işaretleyin.').count(), 1);
  await shot(page, 'documents');

  for (const name of ['1.pdf', '2.pdf', '3.pdf']) await wizard.getByRole('checkbox', { name, exact: true }).check();
  await wizard.locator('.bulk-count', { hasText: '5 belge bulundu, 3 tanesi seçili.' }).waitFor();
  await rig.nextCall('bulk_list_open', 0);
  await wizard.getByRole('button', { name: 'İleri' }).click();
  const ask = page.getByRole('alertdialog', { name: 'Belgeleri kontrol ettiniz mi?' });
  await ask.getByText('3 belge seçtiniz. Tüm dosyaları gördüğünüzü ve kontrol ettiğinizi onaylıyor musunuz?').waitFor();
  await shot(page, 'documents-confirm');
  await ask.getByRole('button', { name: 'Evet, onaylıyorum' }).click();

  // Step 2: the template, the role and the core's role text; the preview image comes from the core.
  await wizard.getByRole('combobox').selectOption({ label: 'Toplu Sözleşme' });
  await wizard.getByRole('group', { name: 'Hangi rol sizsiniz?' }).getByRole('radio', { name: ROLE }).check();
  await wizard.getByRole('img', { name: 'Zozo görünümü önizlemesi' }).waitFor({ timeout: LONG_WAIT_MS });
  const reasonCall = await rig.nextCall('template_role_reason', 0);
  assert.deepEqual(reasonCall.args, { templateId: saved.id, roleName: ROLE });
  const previewCall = await rig.nextCall('preview_appearance', 0);
  assert.equal(previewCall.args.widthPt, Math.round(0.3 * 595));
  assert.ok(!JSON.stringify(previewCall.args.policy).includes('email'), 'the e-mail line is left out of the preview');
  await shot(page, 'template');
  await wizard.getByRole('button', { name: 'İleri' }).click();

  // Step 3: the card, B-T, PIN on the keypad, the confirmation, the run.
  const radio = await waitForCertificates(page);
  await radio.check();
  await wizard.getByRole('combobox').selectOption('B-T');
  await wizard.getByText('Her belgede 2 alan imzalanır; her imza kendi zaman damgasını alır.').waitFor();
  await shot(page, 'sign');
  await wizard.getByRole('button', { name: 'İmzala', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'PIN girişi' });
  await dialog.waitFor();
  const keypad = dialog.getByRole('group', { name: 'Sayısal tuş takımı' });
  for (const d of PIN) await keypad.getByRole('button', { name: d, exact: true }).click();
  await shot(page, 'pin');
  await dialog.getByRole('button', { name: 'İmzala', exact: true }).click();
  const confirm = page.getByRole('dialog', { name: 'İmzalamayı onayla' });
  await confirm.getByText('3 belgeyi imzalayacaksınız. Listeyi kontrol edin:').waitFor();
  assert.deepEqual(await confirm.locator('.bulk-confirm-list li').allTextContents(), ['1.pdf', '2.pdf', '3.pdf']);
  await shot(page, 'confirm');
  await confirm.getByRole('button', { name: 'Evet, hepsini imzala' }).click();

  // The run ends in step 4, or stops in the dialog with the core's text; either shows what happened.
  try {
    await page.locator('.bulk-terminal-heading, .bulk-pin-modal [role=alert]').first().waitFor({ timeout: 6 * LONG_WAIT_MS });
  } catch (e) {
    const calls = (await rig.state()).calls.filter((c) => c.command.startsWith('bulk_')).map((c) => c.command);
    throw new Error(`${e.message}\npage: ${await page.locator('body').innerText()}\ncalls: ${calls.join(', ')}`);
  }
  const outcome = await page.locator('body').innerText();
  assert.equal(await wizard.locator('.bulk-terminal-heading').count(), 1, outcome);
  assert.equal(await wizard.locator('.bulk-terminal-heading').textContent(), 'Toplu imzalama tamamlandı', outcome);
  assert.equal(await wizard.locator('.bulk-summary__ok').textContent(), '3 başarılı', outcome);
  assert.equal(await wizard.locator('.bulk-summary__fail').textContent(), '0 başarısız');
  await shot(page, 'result');

  // The request as the core got it; the command log never holds the PIN in the clear.
  const sign = (await rig.calls('bulk_sign'))[0];
  assert.equal(sign.args.args.level, 'B-T');
  assert.deepEqual(sign.args.args.output_placement, { kind: 'nested_folder' });
  assert.deepEqual(sign.args.args.file_paths.map((p) => path.relative(docs, p)).sort(), ['a/1.pdf', 'a/2.pdf', 'b/3.pdf']);
  assert.ok(!JSON.stringify(await rig.state()).includes(`"pin":"${PIN}"`), 'the PIN is masked in the command log');

  const outputs = ['a', 'b'].flatMap((d) => readdirSync(path.join(docs, d, 'imzali')).map((f) => path.join(d, 'imzali', f)));
  assert.deepEqual(outputs.map((o) => o.replace(/_imzali_\d{8}_\d{6}\.pdf$/, '.pdf')).sort(), ['a/imzali/1.pdf', 'a/imzali/2.pdf', 'b/imzali/3.pdf']);
  for (const rel of outputs) {
    const out = path.join(docs, rel);
    const sig = execFileSync('pdfsig', [out]).toString();
    assert.equal((sig.match(/Signature is Valid/g) ?? []).length, 2, `${rel}\n${sig}`);
    assert.equal(timestampedSignatures(out), 2, rel);
    execFileSync('qpdf', ['--check', out]);
  }

  // The page's CSV report: BOM, CRLF, header and three rows, read by python3's csv module.
  const downloading = page.waitForEvent('download');
  await wizard.getByRole('button', { name: 'Raporu İndir' }).click();
  const download = await downloading;
  assert.match(download.suggestedFilename(), /^toplu-imza-raporu-\d{8}-\d{4}\.csv$/);
  const csvPath = path.join(work, 'rapor.csv');
  await download.saveAs(csvPath);
  const bytes = readFileSync(csvPath);
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  assert.ok(bytes.toString('utf8').includes('\r\n'));
  const parsed = JSON.parse(
    execFileSync('python3', ['-c', 'import csv,json,sys\nwith open(sys.argv[1], encoding="utf-8-sig", newline="") as f: print(json.dumps(list(csv.reader(f, delimiter=";"))))', csvPath]).toString(),
  );
  assert.equal(parsed.length, 4);
  assert.equal(parsed[0].join(';'), 'sira;dosya_adi;kaynak_yolu;durum;rol;imzaci;esys;cikti_yolu;zozo_zamani;seviye;sure_ms;hata_kodu;hata_aciklamasi;alan_sayisi;zaman_damgasi_sayisi');
  for (const row of parsed.slice(1)) {
    assert.equal(row[3], 'BAŞARILI');
    assert.equal(row[4], ROLE);
    assert.equal(row[9], 'B-T');
    assert.equal(row[13], '2');
    assert.equal(row[14], '2');
    assert.match(row[8], /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+03:00$/);
    assert.ok(sign.args.args.file_paths.includes(row[2]), row[2]);
  }

  // The core's targets open through its reveal command.
  await wizard.getByRole('button', { name: 'Çıktı klasörünü aç' }).click();
  await wizard.getByRole('button', { name: 'Raporu Göster' }).click();
  const reveals = await rig.nextCall('bulk_reveal', 1).then(() => rig.calls('bulk_reveal'));
  assert.equal(reveals.length, 2);
  assert.ok(reveals.every((c) => typeof c.args.token === 'string' && c.args.token !== ''));

  assert.deepEqual(problems, []);
  await context.close();
});

// From the bulk view with three selected files and the two-slot template to the confirmation and the run.
async function runToResult(page, template, root, tsa) {
  const wizard = page.getByRole('region', { name: 'Toplu İmzala' });
  await rig.queueDialog('folder', root);
  await wizard.getByRole('button', { name: 'Klasör Seç' }).click();
  await wizard.locator('.bulk-count', { hasText: '5 belge bulundu, 0 tanesi seçili.' }).waitFor({ timeout: LONG_WAIT_MS });
  for (const name of ['1.pdf', '2.pdf', '3.pdf']) await wizard.getByRole('checkbox', { name, exact: true }).check();
  await wizard.getByRole('button', { name: 'İleri' }).click();
  await page.getByRole('alertdialog', { name: 'Belgeleri kontrol ettiniz mi?' }).getByRole('button', { name: 'Evet, onaylıyorum' }).click();
  await wizard.getByRole('combobox').selectOption({ label: template.name });
  await wizard.getByRole('group', { name: 'Hangi rol sizsiniz?' }).getByRole('radio', { name: ROLE }).check();
  await wizard.getByRole('img', { name: 'Zozo görünümü önizlemesi' }).waitFor({ timeout: LONG_WAIT_MS });
  await wizard.getByRole('button', { name: 'İleri' }).click();
  await (await waitForCertificates(page)).check();
  await wizard.getByRole('combobox').selectOption(tsa ? 'B-T' : 'B-B');
  await wizard.getByRole('button', { name: 'İmzala', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'PIN girişi' });
  await dialog.getByLabel('PIN', { exact: true }).fill(PIN);
  await dialog.getByLabel('PIN', { exact: true }).press('Enter');
  await page.getByRole('dialog', { name: 'İmzalamayı onayla' }).getByRole('button', { name: 'Evet, hepsini imzala' }).click();
  await wizard.locator('.bulk-terminal-heading').waitFor({ timeout: 6 * LONG_WAIT_MS });
  return wizard;
}

test('the authority failing after the first file: the others fail with TSA_HATASI and are copied to hatali', async () => {
  const { context, page, problems } = await rig.open({ storage: { 'zavi-ruzed.tsa.selection': directTsa() } });
  await login(page);
  const template = (await page.evaluate(() => window.__DRAVIK_IPC__.invoke('template_list', {}))).find((t) => t.name === 'Toplu Sözleşme');
  await page.getByRole('toolbar', { name: 'Araç çubuğu' }).getByRole('button', { name: 'Toplu imza', exact: true }).click();
  const root = path.join(work, 'docs', 'damgasiz');
  makeFolders(root);
  // The authority answers the two timestamps of the first file (one per slot) and refuses every later request.
  const served = fixture.tsaRequests;
  Object.defineProperty(fixture, 'tsaDown', { configurable: true, get: () => fixture.tsaRequests >= served + 2 });
  let wizard;
  try {
    wizard = await runToResult(page, template, root, true);
  } finally {
    Object.defineProperty(fixture, 'tsaDown', { configurable: true, writable: true, value: false });
  }
  const body = await wizard.locator('.bulk-wizard__body').innerText();
  assert.equal(await wizard.locator('.bulk-summary__ok').textContent(), '1 başarılı', body);
  assert.equal(await wizard.locator('.bulk-summary__fail').textContent(), '2 başarısız', body);
  const statuses = await wizard.getByRole('list', { name: 'Başarısız ve atlanan belgeler' }).locator('.bulk-fails__c-status').allTextContents();
  assert.deepEqual(statuses, ['Başarısız (TSA_HATASI)', 'Başarısız (TSA_HATASI)'], body);
  assert.match(body, /Hatalı dosyalar/);
  assert.ok((await wizard.getByRole('button', { name: 'Klasörü Aç' }).count()) >= 1, body);
  assert.deepEqual(readdirSync(path.join(root, 'a', 'imzali')).length, 1);
  await shot(page, 'tsa-down');
  assert.deepEqual(problems, []);
  await context.close();
});

test('the list session: deselecting the last document closes the list, 29 minutes change nothing, at 30 the frozen gate', async () => {
  const { context, page, problems } = await rig.open({ clock: true });
  await login(page);
  await page.getByRole('toolbar', { name: 'Araç çubuğu' }).getByRole('button', { name: 'Toplu imza', exact: true }).click();
  const wizard = page.getByRole('region', { name: 'Toplu İmzala' });
  await rig.queueDialog('open', [path.join(docs, 'a', '1.pdf'), path.join(docs, 'b', '3.pdf')]);
  await wizard.getByRole('button', { name: 'Dosya Seç' }).click();
  await wizard.locator('.bulk-count', { hasText: '2 belge bulundu, 0 tanesi seçili.' }).waitFor({ timeout: LONG_WAIT_MS });
  assert.deepEqual((await rig.calls('bulk_pick_paths')).map((c) => c.args.directory), [false]);

  const one = wizard.getByRole('checkbox', { name: '1.pdf', exact: true });
  await one.check();
  const opened = await rig.nextCall('bulk_list_open', 0);
  assert.ok(opened);
  await one.uncheck();
  const closed = await rig.nextCall('bulk_list_close', 0);
  assert.equal(typeof closed.args.listId, 'string');
  assert.notEqual(closed.args.listId, '');
  await one.check();
  await rig.nextCall('bulk_list_open', 1);
  assert.match(await wizard.locator('.bulk-docrow__sub').first().textContent(), /Eklenme: \d\d\.\d\d\.\d{4} \d\d:\d\d$/);

  await page.clock.runFor(29 * 60 * 1000);
  assert.equal(await wizard.getByRole('heading', { name: /Oturum donduruldu/ }).count(), 0, 'nothing at 29 minutes');
  await page.clock.runFor(60 * 1000 + 30 * 1000);
  await wizard.getByRole('heading', { name: /Oturum donduruldu/ }).waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(
    await wizard.getByRole('alert').first().textContent(),
    'Toplu imzalama listeniz 30 dakika işlem yapılmadığı için güvenlik gereği donduruldu. Devam etmek için kimliğinizi yeniden doğrulayın.',
  );
  assert.equal(await wizard.getByRole('button', { name: 'İleri' }).getAttribute('title'), 'Liste donduruldu. Devam etmek için kimliğinizi doğrulayın.');
  await wizard.getByRole('button', { name: 'Kimliğimi Doğrula ve Devam Et' }).waitFor();
  await shot(page, 'frozen');
  assert.deepEqual(problems, []);
  await context.close();
});
