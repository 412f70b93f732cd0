// The files the program is started with (a file manager's "open with"): the bridge's core gets a PDF, a detached
// CAdES signature made by openssl cms and a name that reads as an option; the page asks for them once it has
// reported ready and opens each as if the user had chosen it. A second core is started with files it cannot
// open: missing ones, a folder and a FIFO under document names.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { LONG_WAIT_MS, realWindowShots, screenshotSizes, startPageSuite, stopCardSuite } from './page_rig.mjs';
import { cadesSign, makePki, pdfWithSignatureFields } from './verify_fixture.mjs';

const artefacts = process.env.DRAVIK_WEB_ARTEFACTS || tmpdir();
const work = mkdtempSync(path.join(tmpdir(), 'dravik-startup-'));
const home = path.join(work, 'home');
const docs = path.join(work, 'Gelen Belgeler');
for (const d of [home, docs, artefacts]) mkdirSync(d, { recursive: true });
const initScript = path.join(work, 'init.js');
const pdf = path.join(docs, 'sözleşme taslağı.pdf');
const content = path.join(docs, 'tutanak.txt');
const signature = path.join(docs, 'tutanak.txt.p7s');
let bridge;
let browser;
let rig;

before(async () => {
  writeFileSync(pdf, pdfWithSignatureFields([{ size: [595, 842], fields: [] }, { size: [595, 842], fields: [] }]));
  const pki = makePki(path.join(work, 'pki'), 'deneme', 'Deneme Kök', 'Ayşe Yılmaz');
  writeFileSync(content, 'Toplantı tutanağı\n');
  cadesSign(pki, content, signature);
  ({ bridge, browser, rig } = await startPageSuite(initScript, { ...process.env, HOME: home }, [pdf, '-x', signature]));
});

after(async () => {
  await stopCardSuite({ browser, bridge });
  rmSync(work, { recursive: true, force: true });
});

// Whether the element is drawn whole inside the window and is what the window shows at its centre (not scrolled
// away or covered).
const shownWhole = (locator) =>
  locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0 || r.top < 0 || r.left < 0 || r.bottom > innerHeight || r.right > innerWidth) return false;
    const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return top === el || el.contains(top);
  });

const tabs = (page) => page.evaluate(() => [...document.querySelectorAll('.tabbar [role=tab]')].map((t) => t.textContent).join('|'));

test('start-up files: the PDF in its own tab through open_pdf, the signature on the verification screen, each once', async () => {
  const { page, problems } = await rig.open();
  const opened = await rig.nextCall('open_pdf', 0);
  assert.deepEqual(opened.args, { path: pdf });
  await rig.nextCall('verify_document', 0);
  // The verification screen is current and shows the signature's result; the PDF's tab stays open beside it.
  const screen = page.getByRole('region', { name: 'Belge Doğrula' });
  await screen.locator('.verify__count').waitFor({ timeout: LONG_WAIT_MS });
  assert.match(await screen.locator('.verify__count').innerText(), /1 imza bulundu/);
  assert.equal(await tabs(page), 'Başlangıç|sözleşme taslağı.pdf×|Belge Doğrula×');
  // "app_ready" went out before the files were asked for, and they were asked for once; "-x" named no file.
  const calls = (await rig.state()).calls.map((c) => c.command);
  assert.ok(calls.indexOf('app_ready') < calls.indexOf('startup_files'));
  assert.equal(calls.filter((c) => c === 'startup_files').length, 1);
  // Each file was verified once: the signature by the verification screen, the PDF by its tab's side panel
  // (whose digest of the opened bytes arrives after the path).
  const verifiedPaths = (await rig.calls('verify_document')).map((c) => c.args);
  assert.deepEqual(verifiedPaths, [
    { path: pdf, originalPath: null },
    { path: signature, originalPath: null },
  ]);
  await screenshotSizes(page, artefacts, 'startup-verify');

  // The PDF's tab holds the document with its two pages.
  await page.getByRole('tab', { name: /sözleşme taslağı\.pdf/ }).click();
  await page.waitForFunction(() => document.querySelectorAll('.viewer canvas').length === 2, null, { timeout: LONG_WAIT_MS });
  await screenshotSizes(page, artefacts, 'startup-pdf');
  assert.deepEqual(problems, []);
});

// Each row starts a core of its own: the files are handed over once per program start.
const moved = path.join(docs, 'taşınmış belge.pdf');
const deleted = path.join(docs, 'silinmiş.p7s');
const unopenedCases = [
  {
    label: 'unopened-pdf',
    files: () => {
      const fifo = path.join(docs, 'kanal.pdf');
      execFileSync('mkfifo', [fifo]);
      return [moved, fifo, pdf];
    },
    // The PDF that opens keeps its tab; the start screen names the two that did not, each on its own line with
    // its cause (the FIFO's: what it is, which no second try changes).
    tabs: 'Başlangıç|sözleşme taslağı.pdf×',
    where: (page) => page.locator('.viewer-empty__error'),
    text:
      '"taşınmış belge.pdf" dosyası açılamadı: Dosya bulunamadı. Taşınmış veya silinmiş olabilir.\n' +
      '"kanal.pdf" bir dosya değil, adlandırılmış bir boru (FIFO); yalnızca diskteki PDF dosyaları açılabilir.',
    ready: (page) => page.getByRole('button', { name: 'Belge Aç…' }),
  },
  {
    label: 'unopened-missing-signature',
    files: () => [deleted],
    tabs: 'Başlangıç|Belge Doğrula×',
    where: (page) => page.getByRole('region', { name: 'Belge Doğrula' }).getByRole('alert'),
    text: '"silinmiş.p7s" dosyası açılamadı: Dosya bulunamadı. Taşınmış veya silinmiş olabilir.',
    ready: (page) => page.getByRole('button', { name: 'Belge Seç…' }),
  },
  {
    label: 'unopened-folder-signature',
    files: () => {
      const folder = path.join(docs, 'arşiv.p7s');
      mkdirSync(folder);
      return [folder];
    },
    tabs: 'Başlangıç|Belge Doğrula×',
    where: (page) => page.getByRole('region', { name: 'Belge Doğrula' }).getByRole('alert'),
    text: '"arşiv.p7s" bir klasör; yalnızca diskteki dosyalar doğrulanabilir.',
    ready: (page) => page.getByRole('button', { name: 'Belge Seç…' }),
  },
  // A file that could not be opened stays named when a signature file follows it or comes before it: the
  // verification screen comes to the front with the signature's result and names the failed file beside it.
  ...[
    { label: 'unopened-pdf-then-signature', files: [moved, signature], verified: [signature] },
    { label: 'signature-then-unopened-pdf', files: [signature, moved], verified: [signature] },
    { label: 'unopened-signature-then-signature', files: [deleted, signature], verified: [deleted, signature] },
  ].map((c) => ({
    ...c,
    files: () => c.files,
    tabs: 'Başlangıç|Belge Doğrula×',
    where: (page) => page.getByRole('region', { name: 'Belge Doğrula' }).getByRole('alert'),
    text: `"${path.basename(c.files.find((f) => f !== signature))}" dosyası açılamadı: Dosya bulunamadı. Taşınmış veya silinmiş olabilir.`,
    ready: (page) => page.getByRole('button', { name: 'Belge Seç…' }),
  })),
];

for (const c of unopenedCases) {
  test(`start-up files that cannot be opened (${c.label}): the window names each with its cause and works on`, async () => {
    const suite = await startPageSuite(initScript, { ...process.env, HOME: home }, c.files());
    try {
      const { page, problems } = await suite.rig.open();
      const notice = c.where(page);
      await notice.filter({ hasText: c.text }).waitFor({ timeout: LONG_WAIT_MS });
      // The signature file named with the failed one is verified, once, and its result is on screen too.
      const count = page.getByRole('region', { name: 'Belge Doğrula' }).locator('.verify__count');
      if (c.verified) {
        await count.waitFor({ timeout: LONG_WAIT_MS });
        assert.match(await count.innerText(), /1 imza bulundu/);
        assert.deepEqual(
          (await suite.rig.calls('verify_document')).map((v) => v.args),
          c.verified.map((p) => ({ path: p, originalPath: null })),
        );
      }
      assert.equal(await notice.innerText(), c.text);
      assert.equal(await tabs(page), c.tabs);
      for (const [width, height] of [[1180, 760], [980, 660]]) {
        await page.setViewportSize({ width, height });
        assert.ok(await shownWhole(notice), `${c.label} at ${width}×${height}`);
        if (c.verified) assert.ok(await shownWhole(count), `${c.label}: the result at ${width}×${height}`);
      }
      await screenshotSizes(page, artefacts, `startup-${c.label}`);
      if (c.label === 'unopened-pdf' || c.label === 'unopened-folder-signature') await realWindowShots(page, artefacts, `startup-${c.label}`);
      // The screen still answers: its own button is there to choose another file.
      assert.ok(await c.ready(page).isEnabled());
      assert.deepEqual(problems, []);
    } finally {
      await stopCardSuite(suite);
    }
  });
}
