// The files the program is started with (a file manager's "open with"): the bridge's core gets a PDF, a detached
// CAdES signature made by openssl cms, a missing file and a name that reads as an option; the page asks for
// them once it has reported ready and opens each as if the user had chosen it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { LONG_WAIT_MS, screenshotSizes, startPageSuite, stopCardSuite } from './page_rig.mjs';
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

const tabs = (page) => page.evaluate(() => [...document.querySelectorAll('.tabbar [role=tab]')].map((t) => t.textContent).join('|'));

test('start-up files: the PDF in its own tab through open_pdf, the signature on the verification screen, each once', async () => {
  const { page, problems } = await rig.open();
  const opened = await rig.nextCall('open_pdf', 0);
  assert.deepEqual(opened.args, { path: pdf });
  const verified = await rig.nextCall('verify_document', 0);
  assert.deepEqual(verified.args, { path: signature, originalPath: null });
  // The verification screen is current and shows the signature's result; the PDF's tab stays open beside it.
  const screen = page.getByRole('region', { name: 'Belge Doğrula' });
  await screen.locator('.verify__count').waitFor({ timeout: LONG_WAIT_MS });
  assert.match(await screen.locator('.verify__count').innerText(), /1 imza bulundu/);
  assert.equal(await tabs(page), 'Başlangıç|sözleşme taslağı.pdf×|Belge Doğrula×');
  // "app_ready" went out before the files were asked for, and they were asked for once; "-x" named no file.
  const calls = (await rig.state()).calls.map((c) => c.command);
  assert.ok(calls.indexOf('app_ready') < calls.indexOf('startup_files'));
  assert.equal(calls.filter((c) => c === 'startup_files').length, 1);
  await screenshotSizes(page, artefacts, 'startup-verify');

  // The PDF's tab holds the document with its two pages.
  await page.getByRole('tab', { name: /sözleşme taslağı\.pdf/ }).click();
  await page.waitForFunction(() => document.querySelectorAll('.viewer canvas').length === 2, null, { timeout: LONG_WAIT_MS });
  await screenshotSizes(page, artefacts, 'startup-pdf');
  assert.deepEqual(problems, []);
});
