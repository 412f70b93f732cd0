// The bulk signing wizard in headless chromium against the real core: folders picked through a queued dialog and
// scanned by the core, a template with two slots of one role, a SoftHSM2 token, the loopback product server and an
// `openssl ts` authority on 127.0.0.1. The signed files are judged by pdfsig and qpdf, the page's CSV by python3.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { PIN, makePdf } from './signing_fixture.mjs';
import { cardBridgeEnv, LONG_WAIT_MS, PageRig, pollUntil, realWindowShots, screenshotSizes, signIn, startBridge, startCardSuite, stopCardSuite, stopChild, withDeadline } from './page_rig.mjs';

const artefacts = process.env.DRAVIK_WEB_ARTEFACTS || tmpdir();
const work = mkdtempSync(path.join(tmpdir(), 'dravik-bulk-'));
const docs = path.join(work, 'docs', 'sozlesmeler');
mkdirSync(artefacts, { recursive: true });
const initScript = path.join(work, 'init.js');
const EMAIL = 'bulk@x.com';
const PASSWORD = 'Parola12345';
const ROLE = 'Müdür';
// The test card module's settings file: named before the bridge starts (its children inherit the name), written
// only by the flow that pins that module.
const faultConf = path.join(work, 'fault-p11.conf');
process.env.FAULT_P11_CONFIG = faultConf;

let fixture;
let server;
let bridge;
let browser;
let rig;

before(async () => {
  ({ fixture, server, bridge, browser, rig } = await startCardSuite(work, initScript, { serverArgs: ['--account', `${EMAIL}:${PASSWORD}`] }));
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

const login = (page) => signIn(page, EMAIL, PASSWORD);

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

  await page.getByRole('toolbar', { name: 'Araç çubuğu' }).getByRole('button', { name: 'Toplu imza', exact: true }).click();
  const wizard = page.getByRole('region', { name: 'Toplu İmzala' });
  await wizard.getByRole('heading', { name: 'Toplu İmzala' }).waitFor({ timeout: LONG_WAIT_MS });
  assert.deepEqual(await wizard.getByRole('list', { name: 'Toplu imzalama adımları' }).getByRole('listitem').allTextContents(), ['1Belgeler', '2Şablon ve Rol', '3İmzala', '4Sonuç']);
  assert.equal(await wizard.locator('.bulk-count').textContent(), 'Henüz belge seçilmedi.');
  assert.equal(await wizard.getByRole('button', { name: 'İleri' }).getAttribute('title'), 'En az bir belge seçin.');

  // A folder that holds no PDF (only other files, and a sub-folder of them) is named, in sight under the count.
  const empty = path.join(work, 'pdfsiz');
  mkdirSync(path.join(empty, 'alt'), { recursive: true });
  writeFileSync(path.join(empty, 'not.txt'), 'metin\n');
  writeFileSync(path.join(empty, 'alt', 'resim.png'), 'x');
  await rig.queueDialog('folder', empty);
  await wizard.getByRole('button', { name: 'Klasör Seç' }).click();
  const nothing = wizard.locator('.bulk-scan-note');
  await nothing.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await nothing.textContent(), `Seçtiğiniz klasörde ve alt klasörlerinde PDF belgesi bulunamadı: ${empty}`);
  assert.equal(await wizard.locator('.bulk-count').textContent(), 'Henüz belge seçilmedi.');
  for (const [width, height] of [[1180, 760], [980, 660]]) {
    await page.setViewportSize({ width, height });
    const box = await nothing.boundingBox();
    assert.ok(box && box.y >= 0 && box.y + box.height <= height && box.x >= 0 && box.x + box.width <= width, `the note is in sight at ${width}: ${JSON.stringify(box)}`);
  }
  await page.setViewportSize({ width: 1180, height: 760 });
  await shot(page, 'documents-no-pdf');
  await realWindowShots(page, artefacts, 'bulk-documents-no-pdf');

  await rig.queueDialog('folder', docs);
  await wizard.getByRole('button', { name: 'Klasör Seç' }).click();
  await wizard.locator('.bulk-count', { hasText: '5 belge bulundu, 0 tanesi seçili.' }).waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await nothing.count(), 0, 'the note goes with a pick that found documents');
  assert.deepEqual((await rig.calls('bulk_pick_paths')).map((c) => c.args.directory), [true, true]);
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

  // Step 2 without a template: "Şablon Oluştur" opens the editor marked for the return; a template saved
  // meanwhile is offered as soon as "← Toplu imzaya dön" brings the wizard back, without "Yenile".
  await wizard.getByText(/^Henüz kayıtlı şablon yok\./).waitFor({ timeout: LONG_WAIT_MS });
  await shot(page, 'template-none');
  await wizard.getByRole('button', { name: 'Şablon Oluştur' }).click();
  const backToBulk = page.getByRole('button', { name: '← Toplu imzaya dön' });
  await backToBulk.waitFor({ timeout: LONG_WAIT_MS });
  const saved = await saveTemplate(page);
  assert.equal(saved.slots.length, 2);
  await backToBulk.click();
  await wizard.getByRole('combobox').waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await wizard.getByText(/^Henüz kayıtlı şablon yok\./).count(), 0);
  assert.deepEqual(await wizard.getByRole('combobox').locator('option').allTextContents(), ['Şablon seçin…', 'Toplu Sözleşme']);
  await shot(page, 'template-after-return');
  await realWindowShots(page, artefacts, 'bulk-template-after-return');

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
  const trMinute = () => new Date(Date.now() + 3 * 3600 * 1000).toISOString().replace(/[-:]/g, '').replace('T', '-').slice(0, 13);
  const minuteBefore = trMinute();
  const downloading = page.waitForEvent('download');
  await wizard.getByRole('button', { name: 'Raporu İndir' }).click();
  const download = await downloading;
  assert.match(download.suggestedFilename(), /^toplu-imza-raporu-\d{8}-\d{4}\.csv$/);
  // Named on Turkey's clock, as the core names its report, whatever the machine's zone.
  assert.ok([minuteBefore, trMinute()].includes(download.suggestedFilename().slice(18, 31)), download.suggestedFilename());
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
    assert.match(row[8], /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+03:00$/);
    assert.ok(sign.args.args.file_paths.includes(row[2]), row[2]);
  }
  // The page's rows agree with the core's own report on both paths, each file's own signing time and level; the
  // page names a signed row by the file it wrote, the core's report by its source.
  const reportsDir = path.join(fixture.dataDir, 'reports');
  const [coreReport] = readdirSync(reportsDir).filter((f) => f.endsWith('.csv'));
  const core = JSON.parse(
    execFileSync('python3', ['-c', 'import csv,json,sys\nwith open(sys.argv[1], encoding="utf-8-sig", newline="") as f: print(json.dumps(list(csv.reader(f, delimiter=";"))))', path.join(reportsDir, coreReport)]).toString(),
  );
  const bySource = new Map(core.slice(1).map((r) => [r[2], r]));
  for (const row of parsed.slice(1)) {
    const theirs = bySource.get(row[2]);
    assert.ok(theirs, row[2]);
    assert.equal(row[1], path.basename(row[7]), 'the page names the output');
    assert.notEqual(row[1], path.basename(row[2]), 'the output is not named as its source');
    assert.deepEqual([row[2], row[7], row[8], row[9]], [theirs[2], theirs[7], theirs[8], theirs[9]]);
  }

  // The core's targets open through its reveal command.
  await wizard.getByRole('button', { name: 'Çıktı klasörünü aç' }).click();
  await wizard.getByRole('button', { name: 'Raporu Göster' }).click();
  const reveals = await rig.nextCall('bulk_reveal', 1).then(() => rig.calls('bulk_reveal'));
  assert.equal(reveals.length, 2);
  assert.ok(reveals.every((c) => typeof c.args.token === 'string' && c.args.token !== ''));

  // Nothing on the desktop opens a folder or a CSV file: the page says so and gives the path to copy.
  await rig.noOpener(true);
  try {
    await wizard.getByRole('button', { name: 'Çıktı klasörünü aç' }).click();
    const noApp = wizard.locator('.bulk-open-error');
    await noApp.waitFor({ timeout: LONG_WAIT_MS });
    assert.equal(await noApp.locator('p').first().textContent(), 'Bu bilgisayarda klasörü açabilecek bir dosya yöneticisi bulunamadı. Klasörün yolunu kopyalayıp kendiniz açabilirsiniz:');
    const firstOut = parsed[1][7];
    assert.equal(await noApp.locator('code').textContent(), path.dirname(firstOut));
    await shot(page, 'result-no-file-manager');
    await realWindowShots(page, artefacts, 'bulk-result-no-file-manager');
    await wizard.getByRole('button', { name: 'Raporu Göster' }).click();
    await noApp.locator('code', { hasText: coreReport }).waitFor({ timeout: LONG_WAIT_MS });
    assert.equal(await noApp.locator('code').textContent(), path.join(reportsDir, coreReport));
    assert.equal(await noApp.locator('p').first().textContent(), 'Bu bilgisayarda raporu açabilecek bir uygulama bulunamadı. Raporun yolunu kopyalayıp kendiniz açabilirsiniz:');
  } finally {
    await rig.noOpener(false);
  }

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
  // On Turkey's clock with its zone, as every time the pages show.
  assert.match(await wizard.locator('.bulk-docrow__sub').first().textContent(), /Eklenme: \d\d\.\d\d\.\d{4} \d\d:\d\d \+03:00$/);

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

// ---- error states -----------------------------------------------------------------------------------------------

// The two-slot template of the role, saved by the first flow or here.
async function ensureTemplate(page) {
  const listed = await page.evaluate(() => window.__DRAVIK_IPC__.invoke('template_list', {}));
  return listed.find((t) => t.name === 'Toplu Sözleşme') ?? saveTemplate(page);
}

// One-page PDFs under `dir`, in the order named.
function makeFiles(dir, names) {
  mkdirSync(dir, { recursive: true });
  return names.map((n) => {
    const file = path.join(dir, n);
    writeFileSync(file, makePdf(A4));
    return file;
  });
}

// Signed-in bulk view of a fresh page with the template at hand.
async function openBulk(storage = {}) {
  const opened = await rig.open({ storage });
  await login(opened.page);
  const template = await ensureTemplate(opened.page);
  await opened.page.getByRole('toolbar', { name: 'Araç çubuğu' }).getByRole('button', { name: 'Toplu imza', exact: true }).click();
  const wizard = opened.page.getByRole('region', { name: 'Toplu İmzala' });
  await wizard.getByRole('heading', { name: 'Toplu İmzala' }).waitFor({ timeout: LONG_WAIT_MS });
  return { ...opened, template, wizard };
}

// A failed wait names what the page showed.
async function explained(page, promise) {
  try {
    return await promise;
  } catch (e) {
    throw new Error(`${e.message}\npage: ${await page.locator('body').innerText().catch(() => '?')}`);
  }
}

// Step 1 to step 3: `files` from the file dialog, all selected; the template and role; the RSA card and `level`.
const toSignStep = (page, files, level) => explained(page, walkToSignStep(page, files, level));
async function walkToSignStep(page, files, level) {
  const wizard = page.getByRole('region', { name: 'Toplu İmzala' });
  await rig.queueDialog('open', files);
  await wizard.getByRole('button', { name: 'Dosya Seç' }).click();
  await wizard.locator('.bulk-count', { hasText: `${files.length} belge bulundu, 0 tanesi seçili.` }).waitFor({ timeout: LONG_WAIT_MS });
  for (const f of files) await wizard.getByRole('checkbox', { name: path.basename(f), exact: true }).check();
  await wizard.getByRole('button', { name: 'İleri' }).click();
  await page.getByRole('alertdialog', { name: 'Belgeleri kontrol ettiniz mi?' }).getByRole('button', { name: 'Evet, onaylıyorum' }).click();
  await wizard.getByRole('combobox').selectOption({ label: 'Toplu Sözleşme' });
  await wizard.getByRole('group', { name: 'Hangi rol sizsiniz?' }).getByRole('radio', { name: ROLE }).check();
  await wizard.getByRole('img', { name: 'Zozo görünümü önizlemesi' }).waitFor({ timeout: LONG_WAIT_MS });
  await wizard.getByRole('button', { name: 'İleri' }).click();
  await (await waitForCertificates(page)).check();
  await wizard.getByRole('combobox').selectOption(level);
  return wizard;
}

// "İmzala", the PIN typed, "İmzala" in the dialog and "Evet, hepsini imzala": the run starts.
async function signAll(page) {
  const wizard = page.getByRole('region', { name: 'Toplu İmzala' });
  await wizard.getByRole('button', { name: 'İmzala', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'PIN girişi' });
  await dialog.getByLabel('PIN', { exact: true }).fill(PIN);
  await dialog.getByRole('button', { name: 'İmzala', exact: true }).click();
  await page.getByRole('dialog', { name: 'İmzalamayı onayla' }).getByRole('button', { name: 'Evet, hepsini imzala' }).click();
}

// Step 4's heading; a run that stopped in the dialog with the core's text fails at once with what the page shows.
async function waitForResult(page) {
  const wizard = page.getByRole('region', { name: 'Toplu İmzala' });
  await explained(page, wizard.locator('.bulk-terminal-heading, .bulk-pin-modal .token-panel__notice--err').first().waitFor({ timeout: 6 * LONG_WAIT_MS }));
  if ((await wizard.locator('.bulk-terminal-heading').count()) === 0) throw new Error(`the run stopped in the dialog\npage: ${await page.locator('body').innerText()}`);
  return wizard.locator('.bulk-wizard__body').innerText();
}

const failedStatuses = (wizard) => wizard.getByRole('list', { name: 'Başarısız ve atlanan belgeler' }).locator('.bulk-fails__c-status').allTextContents();
const signedIn = (dir) => (existsSync(path.join(dir, 'imzali')) ? readdirSync(path.join(dir, 'imzali')).sort() : []);

// An authority in front of the fixture's that holds request number `holdAt` (from 1) until released.
async function heldAuthority(holdAt) {
  let release;
  const released = new Promise((r) => (release = r));
  let arrived;
  const held = new Promise((r) => (arrived = r));
  let n = 0;
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      n += 1;
      if (n === holdAt) {
        arrived();
        await released;
      }
      const r = await fetch(fixture.tsaUrl, { method: 'POST', headers: { 'Content-Type': 'application/timestamp-query' }, body: Buffer.concat(chunks) });
      const body = Buffer.from(await r.arrayBuffer());
      res.writeHead(r.status, { 'Content-Type': r.headers.get('content-type') ?? 'application/octet-stream', 'Content-Length': body.length });
      res.end(body);
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const close = () => {
    release();
    server.closeAllConnections();
    server.close();
  };
  return { url: `http://127.0.0.1:${server.address().port}/ts`, held, release, close };
}

// A B-T run of `files` through `authority` (see heldAuthority(3)) until the second file waits for its timestamp.
async function runUntilSecondFileHeld(files, authority) {
  const opened = await openBulk({ 'zavi-ruzed.tsa.selection': JSON.stringify({ id: 'custom', kind: 'direct', url: authority.url, useStoredCredential: false }) });
  const { page, wizard } = opened;
  await toSignStep(page, files, 'B-T');
  await signAll(page);
  await withDeadline(authority.held, 6 * LONG_WAIT_MS, 'the second file at the authority');
  // The first file's result closed the dialog; the run is in the second file.
  await page.getByRole('dialog', { name: 'PIN girişi' }).waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
  await wizard.locator('.bulk-progress__current', { hasText: `İşleniyor: ${path.basename(files[1])}` }).waitFor({ timeout: LONG_WAIT_MS });
  return opened;
}

test('"Durdur" while the second file waits for its timestamp: that file is finished, the third is left, the page says so', async () => {
  const dir = path.join(work, 'docs', 'durdur');
  const files = makeFiles(dir, ['durdur-1.pdf', 'durdur-2.pdf', 'durdur-3.pdf']);
  // Two timestamps per file (one per slot): the third request is the second file's first.
  const authority = await heldAuthority(3);
  try {
    const { context, page, problems, wizard } = await runUntilSecondFileHeld(files, authority);
    assert.equal(await wizard.locator('.bulk-progress__head').textContent(), '1/3 belge');
    assert.equal(await wizard.getByRole('button', { name: 'Vazgeç' }).count(), 0, 'no "Vazgeç" while the run goes on');
    // The core gives up on an authority after 20 s: nothing slow (no screenshot) happens while it is held.
    const cancels = (await rig.calls('bulk_cancel')).length;
    await wizard.getByRole('button', { name: 'Durdur' }).click();
    await rig.nextCall('bulk_cancel', cancels);
    authority.release();
    const body = await waitForResult(page);
    assert.equal(await wizard.locator('.bulk-terminal-heading').textContent(), 'Toplu imzalama iptal edildi', body);
    await wizard.getByText('İmzalama sizin isteğinizle durduruldu. İmzalanan belgeler kaydedildi; kalan belgeler işlenmedi.').waitFor();
    // The file the stop left is told as the report lists it: not signed, with the user's stop as its reason.
    assert.equal(await wizard.locator('.bulk-summary').textContent(), '2 başarılı, 0 başarısız, 0 atlandı, 1 imzalanmadı', body);
    const left = wizard.getByRole('list', { name: 'Başarısız ve atlanan belgeler' }).getByRole('listitem');
    assert.deepEqual(await left.allInnerTexts().then((t) => t.map((x) => x.replace(/\s+/g, ' ').trim())), [
      'durdur-3.pdf İmzalanmadı Toplu imzalama bu belgeye sıra gelmeden sizin isteğinizle durduruldu.',
    ]);
    assert.deepEqual(signedIn(dir).map((f) => f.replace(/_imzali_\d{8}_\d{6}\.pdf$/, '')), ['durdur-1', 'durdur-2']);
    await shot(page, 'stopped');
    await realWindowShots(page, artefacts, 'bulk-stopped');
    assert.deepEqual(problems, []);
    await context.close();
  } finally {
    authority.close();
  }
});

test('four files and the authority failing after the first: three TSA_HATASI rows, then the run stops with the core\'s text', async () => {
  const dir = path.join(work, 'docs', 'dort');
  const files = makeFiles(dir, ['dort-1.pdf', 'dort-2.pdf', 'dort-3.pdf', 'dort-4.pdf']);
  const { context, page, problems, wizard } = await openBulk({ 'zavi-ruzed.tsa.selection': directTsa() });
  await toSignStep(page, files, 'B-T');
  const served = fixture.tsaRequests;
  Object.defineProperty(fixture, 'tsaDown', { configurable: true, get: () => fixture.tsaRequests >= served + 2 });
  let body;
  try {
    await signAll(page);
    body = await waitForResult(page);
  } finally {
    Object.defineProperty(fixture, 'tsaDown', { configurable: true, writable: true, value: false });
  }
  assert.equal(await wizard.locator('.bulk-terminal-heading').textContent(), 'Toplu imzalama durduruldu', body);
  await wizard
    .getByText('Toplu imzalama durduruldu: Zaman damgası arka arkaya 3 dosyada alınamadı ya da doğrulanamadı; toplu imzalama durduruldu. Sorun giderildiğinde kalan dosyaları yeniden imzalayabilirsiniz.', { exact: true })
    .waitFor();
  assert.equal(await wizard.locator('.bulk-summary').textContent(), '1 başarılı, 3 başarısız, 0 atlandı', body);
  assert.deepEqual(await failedStatuses(wizard), ['Başarısız (TSA_HATASI)', 'Başarısız (TSA_HATASI)', 'Başarısız (TSA_HATASI)'], body);
  assert.deepEqual(
    await wizard.getByRole('list', { name: 'Başarısız ve atlanan belgeler' }).locator('.bulk-fails__c-name').allTextContents(),
    ['dort-2.pdf', 'dort-3.pdf', 'dort-4.pdf'],
  );
  assert.equal(signedIn(dir).length, 1);
  assert.match(signedIn(dir)[0], /^dort-1/);
  await shot(page, 'tsa-stopped');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a file changed after the scan: its BELGE_DEGISTI row, the others signed, its copy in the folder of failed files', async () => {
  const dir = path.join(work, 'docs', 'degisen');
  const files = makeFiles(dir, ['degisen-1.pdf', 'degisen-2.pdf', 'degisen-3.pdf']);
  const { context, page, problems, wizard } = await openBulk();
  await toSignStep(page, files, 'B-B');
  // Edited on disk after the scan read it.
  writeFileSync(files[1], Buffer.concat([makePdf(A4), Buffer.from('% sonradan eklendi\n')]));
  await signAll(page);
  const body = await waitForResult(page);
  assert.equal(await wizard.locator('.bulk-terminal-heading').textContent(), 'Toplu imzalama tamamlandı', body);
  assert.equal(await wizard.locator('.bulk-summary').textContent(), '2 başarılı, 1 başarısız, 0 atlandı', body);
  assert.deepEqual(await failedStatuses(wizard), ['Başarısız (BELGE_DEGISTI)'], body);
  assert.equal(
    await wizard.getByRole('list', { name: 'Başarısız ve atlanan belgeler' }).locator('.bulk-fails__c-reason').textContent(),
    'Belge tarandıktan sonra değişmiş veya hiç taranmamış, imzalanmadı. Belgeleri yeniden seçip tekrar deneyin.',
  );
  const line = await wizard.locator('.bulk-error-dirs__item').first().innerText();
  const folder = line.match(/^Hatalı dosyalar: (.+?)\s*Klasörü Aç$/)?.[1];
  assert.ok(folder, line);
  assert.ok(readdirSync(folder).some((f) => f.startsWith('degisen-2')), `${folder}: ${readdirSync(folder)}`);
  await wizard.getByText('Bu klasördeki dosyalar imzalanmadı. Sorunu giderdikten sonra yalnız bu klasörü seçip yeniden imzalayabilirsiniz.').waitFor();
  const reveals = (await rig.calls('bulk_reveal')).length;
  await wizard.getByRole('button', { name: 'Klasörü Aç' }).click();
  const reveal = await rig.nextCall('bulk_reveal', reveals);
  assert.equal(typeof reveal.args.token, 'string');
  assert.deepEqual(signedIn(dir).map((f) => f.replace(/_imzali_\d{8}_\d{6}\.pdf$/, '')), ['degisen-1', 'degisen-3']);
  await shot(page, 'changed-file');
  assert.deepEqual(problems, []);
  await context.close();
});

test('revocation unreachable: nothing signed, the dialog keeps the question; a card switch drops it; consent for that card only', async () => {
  const dir = path.join(work, 'docs', 'iptal');
  const files = makeFiles(dir, ['iptal-1.pdf', 'iptal-2.pdf']);
  const { context, page, problems, wizard } = await openBulk();
  await toSignStep(page, files, 'B-B');
  const dialog = page.getByRole('dialog', { name: 'PIN girişi' });
  const question = dialog.getByText('Sertifikanızın iptal durumu doğrulanamadı', { exact: true });
  const consent = dialog.getByRole('button', { name: 'İptal durumunu doğrulamadan imzala' });
  const rsa = fixture.certs['Rsa Imzaci'].thumbprint;
  const ec = fixture.certs['Ec Imzaci'].thumbprint;
  fixture.crlDown = true;
  try {
    const before = (await rig.calls('bulk_sign')).length;
    await signAll(page);
    await question.waitFor({ timeout: 6 * LONG_WAIT_MS });
    // Done 0: still step 3, the dialog open with its question and the core's text.
    assert.equal(await wizard.locator('.bulk-terminal-heading').count(), 0);
    assert.equal(await wizard.locator('.bulk-stepper__item--current').textContent(), '3İmzala');
    await dialog.getByText('2 belgenin tamamı', { exact: true }).waitFor();
    assert.equal(await consent.isDisabled(), true, 'the run took the PIN: it is typed again');
    await dialog.getByLabel('PIN', { exact: true }).fill(PIN);
    assert.equal(await consent.isEnabled(), true);
    await shot(page, 'revocation-question');
    let sent = (await rig.nextCall('bulk_sign', before)).args.args;
    assert.equal(sent.cert_thumbprint, rsa);
    assert.equal(sent.confirm_revocation_unavailable, false);
    assert.equal(signedIn(dir).length, 0);

    // Another card: the question and the PIN go; its own run asks again, without the first card's consent.
    await dialog.getByRole('region', { name: 'Başka bir kartla imzala' }).getByRole('button', { name: /Ec Imzaci/ }).click();
    await dialog.getByText(/^Kart değiştirildi: /).waitFor();
    assert.equal(await question.count(), 0);
    assert.equal(await dialog.getByLabel('PIN', { exact: true }).inputValue(), '');
    await dialog.getByLabel('PIN', { exact: true }).fill(PIN);
    await dialog.getByRole('button', { name: 'İmzala', exact: true }).click();
    await page.getByRole('dialog', { name: 'İmzalamayı onayla' }).getByRole('button', { name: 'Evet, hepsini imzala' }).click();
    sent = (await rig.nextCall('bulk_sign', before + 1)).args.args;
    assert.equal(sent.cert_thumbprint, ec);
    assert.equal(sent.confirm_revocation_unavailable, false, 'the consent stayed with the first card');
    await question.waitFor({ timeout: 6 * LONG_WAIT_MS });

    // Consent for this card: the next request carries it and the files are signed.
    await dialog.getByLabel('PIN', { exact: true }).fill(PIN);
    await consent.click();
    sent = (await rig.nextCall('bulk_sign', before + 2)).args.args;
    assert.equal(sent.cert_thumbprint, ec);
    assert.equal(sent.confirm_revocation_unavailable, true);
    const body = await waitForResult(page);
    assert.equal(await wizard.locator('.bulk-summary').textContent(), '2 başarılı, 0 başarısız, 0 atlandı', body);
  } finally {
    fixture.crlDown = false;
  }
  for (const f of signedIn(dir)) assert.match(execFileSync('pdfsig', [path.join(dir, 'imzali', f)]).toString(), /Signer Certificate Common Name: Ec Imzaci/);
  assert.equal(signedIn(dir).length, 2);
  assert.deepEqual(problems, []);
  await context.close();
});

test('certificate checks switched off in the program: nothing signed until "Kontrol yapmadan imzala" sends the consent', async () => {
  // A second core started as a user would switch the checks off; the flow runs against it alone.
  const initOff = path.join(work, 'init-off.js');
  const off = await startBridge(process.env.DRAVIK_TEST_BRIDGE, initOff, cardBridgeEnv(fixture, server, { DRAVIK_DISABLE_PRESIGN_GATE: '1' }));
  const mainRig = rig;
  rig = new PageRig(browser, off.ports, initOff);
  try {
    const dir = path.join(work, 'docs', 'kapali');
    const files = makeFiles(dir, ['kapali-1.pdf', 'kapali-2.pdf']);
    const { context, page, problems, wizard } = await openBulk();
    await toSignStep(page, files, 'B-B');
    await signAll(page);
    const dialog = page.getByRole('dialog', { name: 'PIN girişi' });
    await dialog.getByText('Sertifika kontrolü kapalı: imzalarınız doğrulanmadan atılacak', { exact: true }).waitFor({ timeout: 6 * LONG_WAIT_MS });
    await dialog.getByText(/^Uygulamada imza öncesi sertifika kontrolü kapalı; sertifikanız hiç denetlenmedi\./).waitFor();
    assert.equal(await wizard.locator('.bulk-stepper__item--current').textContent(), '3İmzala');
    assert.equal(signedIn(dir).length, 0);
    await shot(page, 'gate-off');
    await dialog.getByLabel('PIN', { exact: true }).fill(PIN);
    await dialog.getByRole('button', { name: 'Kontrol yapmadan imzala' }).click();
    const consents = await pollUntil(async () => (await rig.calls('bulk_sign')).map((c) => c.args.args.confirm_revocation_unavailable), (v) => v.length === 2);
    assert.deepEqual(consents, [false, true]);
    const body = await waitForResult(page);
    assert.equal(await wizard.locator('.bulk-summary').textContent(), '2 başarılı, 0 başarısız, 0 atlandı', body);
    assert.equal(signedIn(dir).length, 2);
    assert.deepEqual(problems, []);
    await context.close();
  } finally {
    rig = mainRig;
    await stopChild(off.child);
  }
});

// The card becomes the test module (a copy under the private /opt, pinned by the settings) holding the RSA
// certificate and signing with its key; `state` is the module's card line's extra words and file lines.
const FAULT_MODULE = '/opt/dravik-fault-web/libfault.so';
function pinFaultModule() {
  mkdirSync(path.dirname(FAULT_MODULE), { recursive: true });
  copyFileSync(process.env.DRAVIK_TEST_FAULT_PKCS11, FAULT_MODULE);
  const config = path.join(fixture.dataDir, 'config.json');
  const saved = readFileSync(config);
  const sha = createHash('sha256').update(readFileSync(FAULT_MODULE)).digest('hex');
  writeFileSync(config, JSON.stringify({ pkcs11_module_path: FAULT_MODULE, pkcs11_module_sha256: sha }, null, 2) + '\n');
  return () => {
    writeFileSync(config, saved);
    rmSync(path.dirname(FAULT_MODULE), { recursive: true, force: true });
  };
}
// Each card child reads this file when it loads the module: the next question to the card sees the new state.
// As a real card does, an accepted PIN clears the low-count and final-try flags (the login is traced per state).
let cardStates = 0;
// `pulledAfterSigns`: the card is pulled out after that many signatures (its state file then says so).
function cardState(flags, { flagsUnreadable = false, pulledAfterSigns = 0 } = {}) {
  cardStates += 1;
  const pulled = pulledAfterSigns > 0 ? ` flags_file=${path.join(work, `fault-card-${cardStates}`)} absent_after_signs=${pulledAfterSigns}` : '';
  writeFileSync(
    faultConf,
    [
      `trace=${path.join(work, `fault-trace-${cardStates}`)}`,
      'flags_after_login=0x40c',
      ...(flagsUnreadable ? ['token_info_fail_env=DRAVIK_TOKEN_FLAGS_MODULE'] : []),
      `slot 1 label=Kart serial=K1 flags=${flags}${pulled}`,
      `cert 1 der=${fixture.p('a1.der')} id=a1`,
      `key 1 id=a1 sign=pem:${fixture.p('a1.key')}`,
    ].join('\n') + '\n',
  );
}
// Step 3 again, so that the PIN state of the selected card is asked anew.
async function reenterSignStep(wizard) {
  await wizard.getByRole('button', { name: 'Geri' }).click();
  await wizard.getByRole('button', { name: 'İleri' }).click();
}

const privateOpt = process.env.DRAVIK_TEST_PRIVATE_OPT === '1' && !!process.env.DRAVIK_TEST_FAULT_PKCS11;
test('PIN states the card reports: count low, unreadable, final try and locked', { skip: !privateOpt && 'needs the private /opt of the launcher' }, async () => {
  const dir = path.join(work, 'docs', 'pin');
  const files = makeFiles(dir, ['pin-1.pdf']);
  const restore = pinFaultModule();
  try {
    const { context, page, problems, wizard } = await openBulk();
    const gateNotice = wizard.locator('.bulk-gate');
    const signButton = wizard.getByRole('button', { name: 'İmzala', exact: true });

    // Flags unreadable (the card answers no token information to the flag reader): the run stops before the
    // PIN with the question; the PIN typed again and "Kilit durumunu bilmeden imzala" send the consent.
    // First, as a run is what makes the core's card worker take the new module's route for this certificate.
    cardState('0x40c', { flagsUnreadable: true });
    await toSignStep(page, files, 'B-B');
    const dialog = page.getByRole('dialog', { name: 'PIN girişi' });
    const before = (await rig.calls('bulk_sign')).length;
    await signAll(page);
    await dialog.getByText('Kalan PIN deneme hakkınız okunamadı', { exact: true }).waitFor({ timeout: 6 * LONG_WAIT_MS });
    await dialog.getByText('Kartınız kalan deneme hakkını bildirmedi; bu bilgi şu anda bilinmiyor. Son deneme hakkınızdaysanız yanlış girilen PIN kartınızı kilitler. Hiçbir belge imzalanmadı.').waitFor();
    assert.equal((await rig.nextCall('bulk_sign', before)).args.args.confirm_pin_precheck_unavailable, false);
    assert.equal(signedIn(dir).length, 0);
    await shot(page, 'pin-unreadable');
    await dialog.getByLabel('PIN', { exact: true }).fill(PIN);
    await dialog.getByRole('button', { name: 'Kilit durumunu bilmeden imzala' }).click();
    assert.equal((await rig.nextCall('bulk_sign', before + 1)).args.args.confirm_pin_precheck_unavailable, true);
    let body = await waitForResult(page);
    assert.equal(await wizard.locator('.bulk-summary__ok').textContent(), '1 başarılı', body);
    await wizard.getByRole('button', { name: 'Yeni toplu iş' }).click();

    // Count low: the warning in step 3 and in the dialog; signing stays possible.
    cardState('0x1040c');
    await toSignStep(page, files, 'B-B');
    await explained(page, gateNotice.filter({ hasText: 'PIN deneme hakkınız azalıyor' }).waitFor({ timeout: LONG_WAIT_MS }));
    assert.equal(await gateNotice.textContent(), "PIN deneme hakkınız azalıyor. İmzalamadan önce PIN'inizden emin olun.");
    await signButton.click();
    await dialog.locator('.bulk-gate--warn').filter({ hasText: 'PIN deneme hakkınız azalıyor' }).waitFor();
    await shot(page, 'pin-count-low');
    await dialog.getByRole('button', { name: 'Vazgeç' }).click();

    // Final try: the last-try question comes with the answer and again at "Evet, hepsini imzala" until accepted;
    // only then does a run start, with the confirmation.
    cardState('0x2040c');
    await reenterSignStep(wizard);
    const lastTry = page.getByRole('dialog', { name: 'Son deneme hakkınız' });
    await lastTry.waitFor({ timeout: LONG_WAIT_MS });
    await lastTry.getByText(/^Kartınızda yalnızca bir PIN deneme hakkı kaldı\. PIN'i yanlış girerseniz kartınız kilitlenir\./).waitFor();
    await shot(page, 'pin-final-try');
    await lastTry.getByRole('button', { name: 'Vazgeç' }).click();
    await lastTry.waitFor({ state: 'detached' });
    assert.equal(await gateNotice.textContent(), 'Son deneme hakkınız kaldı. Yanlış PIN kartınızı kilitler.');
    const runs = (await rig.calls('bulk_sign')).length;
    await signAll(page);
    await lastTry.waitFor();
    assert.equal(await dialog.count(), 0, 'the PIN dialog gave way to the question');
    assert.equal((await rig.calls('bulk_sign')).length, runs, 'no run before the last try is accepted');
    await lastTry.getByRole('button', { name: 'Eminim, devam' }).click();
    await dialog.getByLabel('PIN', { exact: true }).fill(PIN);
    await dialog.getByRole('button', { name: 'İmzala', exact: true }).click();
    await page.getByRole('dialog', { name: 'İmzalamayı onayla' }).getByRole('button', { name: 'Evet, hepsini imzala' }).click();
    assert.equal((await rig.nextCall('bulk_sign', runs)).args.args.confirm_final_try, true);
    body = await waitForResult(page);
    assert.equal(await wizard.locator('.bulk-summary__ok').textContent(), '1 başarılı', body);
    assert.equal(signedIn(dir).length, 2);
    await wizard.getByRole('button', { name: 'Yeni toplu iş' }).click();

    // Locked: "İmzala" disabled with its reason, the notice with what the user can do.
    cardState('0x4040c');
    await toSignStep(page, files, 'B-B');
    await gateNotice.filter({ hasText: 'Kartınız kilitli' }).waitFor({ timeout: LONG_WAIT_MS });
    assert.match(await gateNotice.textContent(), /^Kartınız kilitli Bu kartla imza atılamıyor\. PUK kodunuz varsa/);
    assert.equal(await signButton.isDisabled(), true);
    assert.equal(await signButton.getAttribute('title'), 'Kartınız kilitli. Bu kartla imza atılamıyor.');
    await shot(page, 'pin-locked');
    assert.deepEqual(problems, []);
    await context.close();
  } finally {
    restore();
  }
});

// True when the element is in the viewport and is what shows at its centre (not clipped, not covered).
const shownInView = (locator) =>
  locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0 || r.top < 0 || r.left < 0 || r.bottom > window.innerHeight || r.right > window.innerWidth) return false;
    const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return at !== null && (at === el || el.contains(at));
  });

test('the card pulled out after the first of three files: the page counts what the report lists, names the card as gone', { skip: !privateOpt && 'needs the private /opt of the launcher' }, async () => {
  const dir = path.join(work, 'docs', 'cekilen');
  const files = makeFiles(dir, ['kart-1.pdf', 'kart-2.pdf', 'kart-3.pdf']);
  const restore = pinFaultModule();
  const reportsDir = path.join(fixture.dataDir, 'reports');
  const reportsBefore = existsSync(reportsDir) ? readdirSync(reportsDir) : [];
  try {
    // Two places of the role: the card goes after the first file's two signatures.
    cardState('0x40c', { pulledAfterSigns: 2 });
    const { context, page, problems, wizard } = await openBulk();
    await toSignStep(page, files, 'B-B');
    await signAll(page);
    const body = await waitForResult(page);
    assert.equal(await wizard.locator('.bulk-terminal-heading').textContent(), 'Toplu imzalama durduruldu', body);
    const stopped = wizard.getByText('Toplu imzalama durduruldu: Token çıkarıldı, işlem durduruldu', { exact: true });
    await stopped.waitFor();
    assert.equal(await wizard.locator('.bulk-summary').textContent(), '1 başarılı, 1 başarısız, 0 atlandı, 1 imzalanmadı', body);
    assert.deepEqual(await failedStatuses(wizard), ['Başarısız (TOKEN_CIKARILDI)', 'İmzalanmadı (TOKEN_CIKARILDI)'], body);
    const list = wizard.getByRole('list', { name: 'Başarısız ve atlanan belgeler' });
    assert.deepEqual(await list.locator('.bulk-fails__c-name').allTextContents(), ['kart-2.pdf', 'kart-3.pdf']);
    assert.deepEqual(await list.locator('.bulk-fails__c-reason').allTextContents(), [
      'Token çıkarıldı, işlem durduruldu',
      'Toplu imzalama bu belgeye sıra gelmeden durduruldu: Token çıkarıldı, işlem durduruldu',
    ]);
    assert.doesNotMatch(body, /PIN deneme|PIN_LOCKOUT/);
    assert.equal(signedIn(dir).length, 1);

    // The core's report and the page's own list the same three files with the same outcomes.
    const readCsv = (file) =>
      JSON.parse(execFileSync('python3', ['-c', 'import csv,json,sys\nwith open(sys.argv[1], encoding="utf-8-sig", newline="") as f: print(json.dumps(list(csv.reader(f, delimiter=";"))))', file]).toString());
    const [report] = readdirSync(reportsDir).filter((f) => f.endsWith('.csv') && !reportsBefore.includes(f));
    assert.ok(report, readdirSync(reportsDir).join(', '));
    const outcomes = [
      ['kart-1.pdf', 'BAŞARILI', ''],
      ['kart-2.pdf', 'BAŞARISIZ', 'TOKEN_CIKARILDI'],
      ['kart-3.pdf', 'İMZALANMADI', 'TOKEN_CIKARILDI'],
    ];
    const coreRows = readCsv(path.join(reportsDir, report)).slice(1);
    assert.deepEqual(coreRows.map((r) => [r[1], r[3], r[11]]), outcomes);
    const downloading = page.waitForEvent('download');
    await wizard.getByRole('button', { name: 'Raporu İndir' }).click();
    const pageCsv = path.join(work, 'cekilen-rapor.csv');
    await (await downloading).saveAs(pageCsv);
    // The page's report names the signed row by the file written; the core's names it by its source.
    const pageRows = readCsv(pageCsv).slice(1);
    assert.equal(pageRows[0][1], path.basename(pageRows[0][7]));
    assert.equal(pageRows[0][7], coreRows[0][7]);
    assert.deepEqual(pageRows.map((r, i) => [i === 0 ? path.basename(r[2]) : r[1], r[3], r[11]]), outcomes);

    for (const [w, h] of [[1180, 760], [980, 660]]) {
      await page.setViewportSize({ width: w, height: h });
      assert.ok(await shownInView(stopped), `the stop notice is out of view at ${w}x${h}`);
      assert.ok(await shownInView(wizard.locator('.bulk-summary')), `the counts are out of view at ${w}x${h}`);
    }
    await shot(page, 'card-pulled');
    await realWindowShots(page, artefacts, 'bulk-card-pulled');
    assert.deepEqual(problems, []);
    await context.close();
  } finally {
    restore();
  }
});

// The list the page holds in the core: its first touch after the opening answered carries the identifier (the
// first activity with an identifier always touches). A level chosen and put back is activity when none came yet.
async function heldList(page, touchesBefore) {
  const wizard = page.getByRole('region', { name: 'Toplu İmzala' });
  const level = wizard.getByRole('combobox');
  for (let i = 0; i < 20; i++) {
    const touches = await pollUntil(() => rig.calls('bulk_list_touch'), (c) => c.length > touchesBefore, 3000);
    if (touches.length > touchesBefore) return touches[touches.length - 1].args.listId;
    const was = await level.inputValue();
    await level.selectOption(was === 'B-B' ? 'B-T' : 'B-B');
    await level.selectOption(was);
  }
  throw new Error('the page never touched its list');
}

// Last: the account's list ends frozen in the core, which only signing out clears.
test("the core's list clock: 30 minutes on, bulk_sign answers FROZEN and the gate shows; a step-up code reactivates; 8 hours on, EXPIRED resets the wizard", async () => {
  const dir = path.join(work, 'docs', 'saat');
  const first = makeFiles(dir, ['saat-1.pdf']);
  const second = makeFiles(dir, ['saat-2.pdf']);
  const { context, page, problems, wizard } = await openBulk();
  try {
    const touches = (await rig.calls('bulk_list_touch')).length;
    await toSignStep(page, first, 'B-B');
    const listId = await heldList(page, touches);
    assert.match(listId, /^[0-9a-f]{32}$/);
    const dialog = page.getByRole('dialog', { name: 'PIN girişi' });
    const gate = wizard.getByRole('heading', { name: /Oturum donduruldu/ });

    // The page's own clock has not moved: only the core finds the list idle.
    assert.equal(await rig.advanceListClock(30 * 60), 1800);
    const runs = (await rig.calls('bulk_sign')).length;
    await signAll(page);
    await gate.waitFor({ timeout: 6 * LONG_WAIT_MS });
    const refused = await rig.calls('bulk_sign');
    assert.equal(refused.length, runs + 1);
    assert.equal(refused[runs].args.args.list_id, listId);
    assert.equal(await dialog.count(), 0, 'the PIN dialog closed');
    assert.equal(
      await wizard.getByRole('alert').first().textContent(),
      'Toplu imzalama listeniz 30 dakika işlem yapılmadığı için güvenlik gereği donduruldu. Devam etmek için kimliğinizi yeniden doğrulayın.',
    );
    assert.equal(await wizard.getByRole('button', { name: 'Geri' }).isDisabled(), true);
    assert.equal(signedIn(dir).length, 0);
    await shot(page, 'frozen-by-core');

    // Step-up: the code form, a wrong code keeps the gate, the right one reactivates the same list.
    await wizard.getByRole('button', { name: 'Kimliğimi Doğrula ve Devam Et' }).click();
    const form = wizard.getByRole('form', { name: 'İki adımlı doğrulama' });
    await form.getByText('Doğrulama kodu +90 5** *** ** 67 numarasına gönderildi.').waitFor({ timeout: LONG_WAIT_MS });
    assert.deepEqual((await rig.calls('security_step_up_init')).map((c) => c.args), [{ method: 'phone_otp' }]);
    await form.getByLabel('Doğrulama kodu').fill('000000');
    await form.getByRole('button', { name: 'Doğrula' }).click();
    await form.getByRole('alert').waitFor({ timeout: LONG_WAIT_MS });
    assert.equal(await gate.count(), 1);
    await form.getByLabel('Doğrulama kodu').fill('123456');
    await form.getByRole('button', { name: 'Doğrula' }).click();
    await gate.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
    const reactivations = await rig.calls('bulk_list_reactivate');
    assert.equal(reactivations.length, 2);
    assert.deepEqual(reactivations[1].args, { listId, method: 'phone_otp', code: '123456' });
    assert.equal(await wizard.locator('.bulk-stepper__item--current').textContent(), '3İmzala');

    // The core took the list back: the run signs.
    await (await waitForCertificates(page)).check();
    await signAll(page);
    let body = await waitForResult(page);
    assert.equal(await wizard.locator('.bulk-summary__ok').textContent(), '1 başarılı', body);
    assert.equal((await rig.calls('bulk_sign'))[runs + 1].args.args.list_id, listId);
    await wizard.getByRole('button', { name: 'Yeni toplu iş' }).click();

    // A new list, eight hours on: EXPIRED, and the wizard starts over with the core's text.
    const touchesNow = (await rig.calls('bulk_list_touch')).length;
    await toSignStep(page, second, 'B-B');
    const secondList = await heldList(page, touchesNow);
    assert.notEqual(secondList, listId);
    assert.equal(await rig.advanceListClock(8 * 60 * 60), 1800 + 8 * 3600);
    await signAll(page);
    const expired = wizard.getByRole('alert').filter({ hasText: 'Toplu imzalama listesi 8 saati doldurduğu için sıfırlandı. Belgeleri yeniden seçin.' });
    await expired.waitFor({ timeout: 6 * LONG_WAIT_MS });
    body = await wizard.locator('.bulk-wizard__body').innerText();
    assert.equal(await wizard.locator('.bulk-stepper__item--current').textContent(), '1Belgeler', body);
    assert.equal(await wizard.locator('.bulk-count').textContent(), 'Henüz belge seçilmedi.', body);
    assert.deepEqual(signedIn(dir).map((f) => f.replace(/_imzali_\d{8}_\d{6}\.pdf$/, '')), ['saat-1']);
    await shot(page, 'expired');
    assert.deepEqual(problems, []);
  } finally {
    await page.evaluate(() => window.__DRAVIK_IPC__.invoke('auth_logout', {})).catch(() => {});
    await context.close();
  }
});

// Step 3 says, under the picker and before any PIN, what the chosen certificate says of itself: a qualified one
// under an approved root carries the 5070 legal note, in view; another certificate of the same card does not.
test('step 3: the legal note of the chosen certificate stands under the picker, in view', async () => {
  fixture.addSigner('b7', ['-algorithm', 'RSA', '-pkeyopt', 'rsa_keygen_bits:2048'], 'Yasal Imzaci', { serial: '12345678901' });
  const files = makeFiles(path.join(work, 'docs', 'yasal'), ['yasal-1.pdf']);
  const { context, page, problems, wizard } = await openBulk();
  try {
    await explained(page, (async () => {
      await rig.queueDialog('open', files);
      await wizard.getByRole('button', { name: 'Dosya Seç' }).click();
      await wizard.locator('.bulk-count', { hasText: '1 belge bulundu, 0 tanesi seçili.' }).waitFor({ timeout: LONG_WAIT_MS });
      await wizard.getByRole('checkbox', { name: 'yasal-1.pdf', exact: true }).check();
      await wizard.getByRole('button', { name: 'İleri' }).click();
      await page.getByRole('alertdialog', { name: 'Belgeleri kontrol ettiniz mi?' }).getByRole('button', { name: 'Evet, onaylıyorum' }).click();
      await wizard.getByRole('combobox').selectOption({ label: 'Toplu Sözleşme' });
      await wizard.getByRole('group', { name: 'Hangi rol sizsiniz?' }).getByRole('radio', { name: ROLE }).check();
      await wizard.getByRole('button', { name: 'İleri' }).click();
      await waitForCertificates(page);
    })());
    const section = wizard.getByRole('region', { name: 'Sertifika' });
    const legal = section.locator('.token-panel__legal');
    await page.getByRole('radio', { name: /Yasal Imzaci/ }).check();
    await legal.waitFor({ timeout: LONG_WAIT_MS });
    assert.equal(await legal.textContent(), "Bu imza 5070 Sayılı Elektronik Zozo Kanunu'na göre güvenli elektronik imzadır.");
    const box = await legal.boundingBox();
    const view = page.viewportSize();
    assert.ok(box && box.y >= 0 && box.y + box.height <= view.height && box.x >= 0 && box.x + box.width <= view.width, `the note in view: ${JSON.stringify(box)} in ${JSON.stringify(view)}`);
    await shot(page, 'sign-legal-note');
    await realWindowShots(page, artefacts, 'bulk-sign-legal-note');
    // A document opened beside the wizard, whose tab stays open behind: its side panel lists the same card.
    // Each picker keeps the chosen certificate's radio checked; with one radio group for both, drawing one
    // checked cleared the other (the side panel read as if no certificate were chosen).
    const [opened] = makeFiles(path.join(work, 'docs', 'yasal-acik'), ['acik.pdf']);
    await rig.queueDialog('open', opened);
    await page.getByRole('toolbar', { name: 'Araç çubuğu' }).getByRole('button', { name: 'Aç', exact: true }).click();
    const side = page.getByRole('complementary', { name: 'Yan panel' });
    const sideRadio = side.getByRole('radio', { name: /Yasal Imzaci/ });
    await sideRadio.waitFor({ timeout: LONG_WAIT_MS });
    const checkedByPicker = () =>
      page.evaluate(() => [...document.querySelectorAll('.cert-picker')].map((g) => [...g.querySelectorAll('input[type=radio]')].filter((r) => r.checked).length));
    await pollUntil(checkedByPicker, (counts) => counts.length === 2);
    assert.deepEqual(await checkedByPicker(), [1, 1]);
    assert.equal(await sideRadio.isChecked(), true);
    // The pictures once the page is drawn, with the chosen certificate in the panel's view at either size.
    await page.locator('.doc-page canvas').first().waitFor({ timeout: LONG_WAIT_MS });
    await page.locator('.viewer__opening').waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
    await sideRadio.scrollIntoViewIfNeeded();
    await realWindowShots(page, artefacts, 'bulk-sign-side-panel-beside-wizard');
    assert.deepEqual(problems, []);
  } finally {
    await page.evaluate(() => window.__DRAVIK_IPC__.invoke('auth_logout', {})).catch(() => {});
    await context.close();
  }
});

// Last in the suite: once the program was told to end, the core starts no bulk run any more.
test('the quit question up while the run ends: the question goes with the run, the result stays, the program too', async () => {
  const dir = path.join(work, 'docs', 'soru');
  const files = makeFiles(dir, ['soru-1.pdf', 'soru-2.pdf']);
  const authority = await heldAuthority(3);
  try {
    const { context, page, problems, wizard } = await runUntilSecondFileHeld(files, authority);
    const exits = async () => (await rig.state()).requests.filter((r) => r === 'exit 0').length;
    const exitsBefore = await exits();
    const cancels = (await rig.calls('bulk_cancel')).length;
    assert.deepEqual(await (await rig.post('/__test/close-request', { label: 'main' })).json(), { kept: true });
    const question = page.getByRole('dialog', { name: 'Çıkış' });
    await question.getByText(/^Toplu imzalama sürüyor\./).waitFor({ timeout: LONG_WAIT_MS });
    // Not answered: the run goes on to its end under the question.
    authority.release();
    const body = await waitForResult(page);
    assert.equal(await wizard.locator('.bulk-terminal-heading').textContent(), 'Toplu imzalama tamamlandı', body);
    await question.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
    assert.equal(await page.getByText(/Toplu imzalama sürüyor/).count(), 0, 'no word of a running run over its result');
    assert.equal(await wizard.locator('.bulk-summary').textContent(), '2 başarılı, 0 başarısız, 0 atlandı');
    assert.ok(await shownInView(wizard.locator('.bulk-terminal-heading')), 'the result is in view');
    assert.equal((await rig.calls('bulk_cancel')).length, cancels, 'nothing was stopped');
    assert.equal(await exits(), exitsBefore, 'the program stays');
    await shot(page, 'quit-question-run-ended');
    await realWindowShots(page, artefacts, 'bulk-quit-question-run-ended');
    assert.deepEqual(problems, []);
    await context.close();
  } finally {
    authority.close();
  }
});

test("the window's close button while the second file waits for its timestamp: asked first; the run stops as with \"Durdur\", its report is written, then the program ends", async () => {
  const dir = path.join(work, 'docs', 'cikis');
  const files = makeFiles(dir, ['cikis-1.pdf', 'cikis-2.pdf', 'cikis-3.pdf']);
  const reportsDir = path.join(fixture.dataDir, 'reports');
  const reportsBefore = existsSync(reportsDir) ? readdirSync(reportsDir) : [];
  // Two timestamps per file (one per slot): the third request is the second file's first.
  const authority = await heldAuthority(3);
  try {
    const { context, page, problems } = await runUntilSecondFileHeld(files, authority);
    const exits = async () => (await rig.state()).requests.filter((r) => r === 'exit 0').length;
    const exitsBefore = await exits();
    const cancels = (await rig.calls('bulk_cancel')).length;
    const exitCalls = (await rig.calls('exit_app')).length;

    // The close button as the window shell hands it to the core: the window stays and the page asks.
    assert.deepEqual(await (await rig.post('/__test/close-request', { label: 'main' })).json(), { kept: true });
    const question = page.getByRole('dialog', { name: 'Çıkış' });
    await question.waitFor({ timeout: LONG_WAIT_MS });
    assert.equal(await question.locator('.dialog__body').textContent(),
      'Toplu imzalama sürüyor. Çıkarsanız imzalama durdurulur: işlenmekte olan belge tamamlanır, kalan belgeler imzalanmaz ve yapılanların raporu yazıldıktan sonra program kapanır.');
    assert.equal(await exits(), exitsBefore, 'the program ended before the user answered');
    await question.getByRole('button', { name: 'Çık', exact: true }).click();
    await rig.nextCall('bulk_cancel', cancels);
    await rig.nextCall('exit_app', exitCalls);
    await question.getByRole('status').filter({ hasText: 'Toplu imzalama durduruluyor.' }).waitFor();
    // The second file is still at the authority: the run cannot have written its report, so the program stays.
    assert.equal(await exits(), exitsBefore, 'the program ended under a run that still writes its files');
    authority.release();
    await pollUntil(exits, (n) => n > exitsBefore, 6 * LONG_WAIT_MS);

    // What was done is on disk before the end: the file in hand finished, no new one started, and the report.
    assert.deepEqual(signedIn(dir).map((f) => f.replace(/_imzali_\d{8}_\d{6}\.pdf$/, '')), ['cikis-1', 'cikis-2']);
    const fresh = readdirSync(reportsDir).filter((f) => f.endsWith('.csv') && !reportsBefore.includes(f));
    assert.equal(fresh.length, 1, `one report of the run: ${fresh}`);
    const rows = JSON.parse(
      execFileSync('python3', ['-c', 'import csv,json,sys\nwith open(sys.argv[1], encoding="utf-8-sig", newline="") as f: print(json.dumps(list(csv.reader(f, delimiter=";"))))', path.join(reportsDir, fresh[0])]).toString(),
    ).slice(1);
    // Every file of the run is told: the two signed, and the one the quit left, not signed with the user's stop.
    assert.deepEqual(rows.map((r) => [path.basename(r[2]), r[3], r[11], r[12]]), [
      ['cikis-1.pdf', 'BAŞARILI', '', ''],
      ['cikis-2.pdf', 'BAŞARILI', '', ''],
      ['cikis-3.pdf', 'İMZALANMADI', '', 'Toplu imzalama bu belgeye sıra gelmeden sizin isteğinizle durduruldu.'],
    ], JSON.stringify(rows));
    assert.deepEqual(problems, []);
    await context.close();
  } finally {
    authority.close();
  }
});
