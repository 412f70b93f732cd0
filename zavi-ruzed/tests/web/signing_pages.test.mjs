// The signing screen in headless chromium against the real core: a SoftHSM2 token with qualified
// test certificates, the loopback product server for the account, a CRL and an `openssl ts` authority
// on 127.0.0.1. The signed files are judged by pdfsig and qpdf.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { PIN, ROTATED_PAGE, TWELVE_PAGES, makePdf, startLongTermAuthority } from './signing_fixture.mjs';
import { LONG_WAIT_MS, checkByKeyboard, pollUntil, realWindowShots, signIn, startCardSuite, stopCardSuite, withLateness, wrapFaults } from './page_rig.mjs';

const artefacts = process.env.DRAVIK_WEB_ARTEFACTS || tmpdir();
const work = mkdtempSync(path.join(tmpdir(), 'dravik-signing-'));
const docs = path.join(work, 'docs');
mkdirSync(docs, { recursive: true });
mkdirSync(artefacts, { recursive: true });
const initScript = path.join(work, 'init.js');
const EMAIL = 'ali@x.com';
const PASSWORD = 'Parola12345';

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

const sha256File = (p) => createHash('sha256').update(readFileSync(p)).digest('hex');
// Each state at both window sizes of the program (restored and minimum).
async function shot(page, name) {
  const was = page.viewportSize();
  for (const [w, h] of [[1180, 760], [980, 660]]) {
    await page.setViewportSize({ width: w, height: h });
    await page.screenshot({ path: path.join(artefacts, `signing-${name}-${w}.png`) });
  }
  await page.setViewportSize(was);
}
const directTsa = () => JSON.stringify({ id: 'custom', kind: 'direct', url: fixture.tsaUrl, useStoredCredential: false });

// A session carried over from an earlier page shows once the status bar names the account.
async function login(page) {
  if (await signIn(page, EMAIL, PASSWORD)) {
    await page.getByRole('contentinfo', { name: 'Durum çubuğu' }).getByRole('button', { name: EMAIL }).waitFor({ timeout: LONG_WAIT_MS });
  }
}

// The certificates of the token are listed. On a loaded machine the core's card child can run past its own
// time limit and the panel then reports no driver; "Yenile" asks again, as a user would.
async function waitForCertificates(page) {
  const radio = page.getByRole('radio', { name: /Rsa Imzaci/ });
  const panel = page.getByRole('complementary', { name: 'Yan panel' });
  const end = Date.now() + 3 * LONG_WAIT_MS;
  while (Date.now() < end) {
    try {
      await radio.waitFor({ timeout: 15000 });
      return;
    } catch {
      const again = panel.getByRole('button', { name: 'Yenile', exact: true });
      if ((await again.count()) > 0 && (await again.first().isEnabled())) await again.first().click();
    }
  }
  throw new Error(`no certificates listed\npanel: ${await panel.innerText()}`);
}

// Opened as a user does: the first page is drawn before anything is placed on it.
async function openViaDialog(page, file) {
  await rig.queueDialog('open', file);
  await page.getByRole('button', { name: 'Aç', exact: true }).click();
  await page.locator('.doc-page').first().waitFor({ timeout: LONG_WAIT_MS });
  await pollUntil(() => drawnPages(page), (n) => n >= 1);
}

// Pages whose canvas has been drawn (a non-white pixel in the frame drawn by the fixture).
const drawnPages = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('.doc-page canvas')].filter((c) => {
      if (c.width < 2) return false;
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      for (let i = 0; i < d.length; i += 4 * 97) if (d[i] < 200) return true;
      return false;
    }).length,
  );

async function pageBox(page, index) {
  const layer = page.locator(`.doc-page[data-page-index="${index}"] .placement-layer`);
  await layer.scrollIntoViewIfNeeded();
  return layer.boundingBox();
}

async function fieldFraction(page, index) {
  return page.evaluate((i) => {
    const layer = document.querySelector(`.doc-page[data-page-index="${i}"] .placement-layer`);
    const f = layer.querySelector('.placement-field');
    const L = layer.getBoundingClientRect();
    const r = f.getBoundingClientRect();
    return { x: (r.left - L.left) / L.width, y: (r.top - L.top) / L.height, w: r.width / L.width, h: r.height / L.height };
  }, index);
}

// The widget rectangles of the signed file, read by qpdf.
function widgetRects(file) {
  const json = JSON.parse(execFileSync('qpdf', ['--json=1', '--json-key=objects', file]).toString());
  const objects = json.objects ?? json.qpdf?.[1] ?? {};
  const rects = [];
  for (const v of Object.values(objects)) {
    const o = v.value ?? v;
    if (o && o['/Subtype'] === '/Widget' && o['/FT'] === '/Sig') rects.push(o['/Rect']);
  }
  return rects;
}

// Signatures whose CMS carries an unsigned signature-timestamp attribute (pdfsig dumps them, openssl reads them).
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

async function signWithKeypad(page, pin, outputPath) {
  if (outputPath) await rig.queueDialog('save', outputPath);
  await page.getByRole('complementary', { name: 'Yan panel' }).getByRole('button', { name: 'İmzala', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'PIN girişi' });
  await dialog.waitFor();
  const keypad = dialog.getByRole('group', { name: 'Sayısal tuş takımı' });
  for (const d of pin) await keypad.getByRole('button', { name: d, exact: true }).click();
  return dialog;
}

test('open, draw on the rotated page, move, resize, sign B-T with RSA and P-256 keys', async () => {
  const source = path.join(docs, 'on-iki-sayfa.pdf');
  writeFileSync(source, makePdf(TWELVE_PAGES, { [ROTATED_PAGE]: 90 }));
  const before = readFileSync(source);
  const { context, page, problems, violations } = await rig.open({ storage: { 'zavi-ruzed.tsa.selection': directTsa() } });
  await login(page);
  await openViaDialog(page, source);
  assert.equal(await page.locator('.doc-page').count(), 12);
  const drawn = await pollUntil(() => drawnPages(page), (n) => n === 12);
  assert.equal(drawn, 12, 'every page is drawn');
  assert.deepEqual(await page.getByRole('tablist', { name: 'Açık sekmeler' }).getByRole('tab').allTextContents(), ['Başlangıç', 'on-iki-sayfa.pdf×']);
  await shot(page, 'opened');

  // Draw a band on the rotated page (displayed 842 × 595 at zoom 1).
  const box = await pageBox(page, ROTATED_PAGE);
  assert.ok(Math.abs(box.width / box.height - 842 / 595) < 0.01, 'the rotated page is displayed landscape');
  await page.mouse.move(box.x + 100, box.y + 100);
  await page.mouse.down();
  await page.mouse.move(box.x + 200, box.y + 140, { steps: 4 });
  await page.mouse.move(box.x + 300, box.y + 180, { steps: 4 });
  await page.mouse.up();
  const field = page.locator(`.doc-page[data-page-index="${ROTATED_PAGE}"] .placement-field`);
  assert.equal(await field.count(), 1);
  assert.equal(await page.getByRole('list', { name: 'Zozo Alanları' }).textContent(), 'Alan 1 · Boş✕');
  // Move by pointer, by arrows (announced), resize by the south-east handle.
  const f0 = await field.boundingBox();
  await page.mouse.move(f0.x + 20, f0.y + 20);
  await page.mouse.down();
  await page.mouse.move(f0.x + 50, f0.y + 40, { steps: 4 });
  await page.mouse.up();
  await field.focus();
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Shift+ArrowDown');
  assert.match(await page.locator('.placement-layer [role=status]').nth(ROTATED_PAGE).textContent(), /^Alan konumu: soldan %\d+, üstten %\d+$/);
  await page.keyboard.press('Alt+ArrowRight');
  assert.match(await page.locator('.placement-layer [role=status]').nth(ROTATED_PAGE).textContent(), /^Alan boyutu: genişlik %\d+, yükseklik %\d+$/);
  const f1 = await field.boundingBox();
  await page.locator('.placement-field__handle--se').dispatchEvent('pointerdown', { button: 0, clientX: f1.x + f1.width, clientY: f1.y + f1.height, pointerId: 1 });
  await page.mouse.move(f1.x + f1.width + 40, f1.y + f1.height + 10, { steps: 4 });
  await page.mouse.up();
  const f2 = await field.boundingBox();
  assert.ok(f2.width > f1.width + 30 && f2.height > f1.height + 5, 'the handle resized the field');
  const fraction = await fieldFraction(page, ROTATED_PAGE);

  // Level B-T, the RSA certificate (two listed: none is chosen until the user picks one).
  await checkByKeyboard(page, page.getByRole('radio', { name: 'Zozo + zaman damgası' }));
  const panelSign = page.getByRole('complementary', { name: 'Yan panel' }).getByRole('button', { name: 'İmzala', exact: true });
  await waitForCertificates(page);
  assert.equal(await panelSign.getAttribute('title'), 'İmzalamak için listeden bir sertifika seçin.');
  assert.equal(await page.getByRole('button', { name: 'İmzala', exact: true }).first().getAttribute('title'), 'İmzalamak için listeden bir sertifika seçin.');
  await checkByKeyboard(page, page.getByRole('radio', { name: /Rsa Imzaci/ }));
  await shot(page, 'field-ready');

  const out1 = path.join(docs, 'imzali-rsa.pdf');
  const before1 = (await rig.calls('sign_pdf')).length;
  const dialog = await signWithKeypad(page, PIN, out1);
  await shot(page, 'pin-dialog');
  await dialog.getByRole('button', { name: 'İmzala', exact: true }).click();
  await dialog.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
  const call = await rig.nextCall('sign_pdf', before1);
  const req = call.args.request;
  assert.equal(req.pin, '***', 'the log holds the PIN masked');
  assert.equal(req.expected_sha256, createHash('sha256').update(before).digest('hex'));
  assert.equal(req.level, 'B-T');
  assert.deepEqual(req.timestamp_source, { kind: 'direct', url: fixture.tsaUrl, use_stored_credential: false });
  for (const k of ['x', 'y', 'w', 'h']) assert.ok(Math.abs(req.field.rect_fraction[k] - fraction[k]) < 0.002, k);

  const success = page.locator('[data-notice=success]').first();
  await success.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await success.locator('p').first().textContent(), 'Belge imzalandı, zaman damgası eklendi ve kaydedildi: ' + out1);
  // The output replaces the source in the tab strip once the hand-off has opened it.
  await page.waitForFunction(() => [...document.querySelectorAll('.tabbar [role=tab]')].map((t) => t.textContent).join('|') === 'Başlangıç|imzali-rsa.pdf×', null, { timeout: LONG_WAIT_MS });
  assert.match(await page.locator('[data-live=signing-success]').textContent(), /^Belge imzalandı, zaman damgası eklendi ve kaydedildi: imzali-rsa\.pdf/);
  await shot(page, 'signed');

  assert.deepEqual(readFileSync(source), before, 'the source is unchanged');
  const sig = execFileSync('pdfsig', [out1]).toString();
  assert.match(sig, /Signature is Valid/);
  assert.equal(timestampedSignatures(out1), 1, 'the signature carries a signature timestamp token');
  execFileSync('qpdf', ['--check', out1]);
  const [rect] = widgetRects(out1);
  const [x1, y1, x2, y2] = rect.map(Number);
  // Page turned by 90 degrees: displayed x runs along the box's y axis, displayed y along its x axis.
  const want = [fraction.y * 595, fraction.x * 842, (fraction.y + fraction.h) * 595, (fraction.x + fraction.w) * 842];
  [x1, y1, x2, y2].forEach((v, i) => assert.ok(Math.abs(v - want[i]) <= 0.5, `rect[${i}] ${v} vs ${want[i]}`));

  // The output is open in its tab: a field on page 1, once drawn, signed with the P-256 key.
  await page.locator('.doc-page[data-page-index="0"][data-drawn="true"]').waitFor({ timeout: LONG_WAIT_MS });
  const first = await pageBox(page, 0);
  await page.mouse.click(first.x + first.width / 2, first.y + first.height / 2);
  await checkByKeyboard(page, page.getByRole('radio', { name: 'Zozo + zaman damgası' }));
  await checkByKeyboard(page, page.getByRole('radio', { name: /Ec Imzaci/ }));
  const out2 = path.join(docs, 'imzali-ec.pdf');
  const dialog2 = await signWithKeypad(page, PIN, out2);
  await dialog2.getByRole('button', { name: 'İmzala', exact: true }).click();
  await dialog2.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
  await page.locator('[data-notice=success]').first().waitFor({ timeout: LONG_WAIT_MS });
  const sig2 = execFileSync('pdfsig', [out2]).toString();
  assert.equal((sig2.match(/Signature is Valid/g) ?? []).length, 2, sig2);
  assert.equal(timestampedSignatures(out2), 2);
  execFileSync('qpdf', ['--check', out2]);
  assert.equal(fixture.tsaRequests >= 2, true);

  // Neither the page's calls nor the log folder hold the PIN.
  const logs = path.join(fixture.dataDir, 'logs');
  if (existsSync(logs)) for (const f of readdirSync(logs)) assert.equal(readFileSync(path.join(logs, f), 'utf8').includes(`"${PIN}"`), false, f);
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems, []);
  await context.close();
});

// Draws one field in the middle of page 1 and picks the RSA certificate and a level.
async function prepareField(page, level) {
  const box = await pageBox(page, 0);
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 3);
  await checkByKeyboard(page, page.getByRole('radio', { name: level }));
  await waitForCertificates(page);
  await checkByKeyboard(page, page.getByRole('radio', { name: /Rsa Imzaci/ }));
}

test('failures: wrong PIN, last and unknown tries, timestamp and revocation down, damaged and changed files', async () => {
  const source = path.join(docs, 'hatalar.pdf');
  writeFileSync(source, makePdf([[595, 842], [595, 842]]));
  const original = readFileSync(source);
  const { context, page, problems } = await rig.open({ storage: { 'zavi-ruzed.tsa.selection': directTsa() } });
  await login(page);
  await openViaDialog(page, source);
  await prepareField(page, 'Yalnız imza');
  const out = path.join(docs, 'hatalar-imzali.pdf');
  const dialog = page.getByRole('dialog', { name: 'PIN girişi' });
  const main = dialog.locator('.dialog__actions .dialog__btn:not(.dialog__btn--ghost)');

  // Wrong PIN on the software token: the text, no output, the source as it was.
  const WRONG = '975310';
  await signWithKeypad(page, WRONG, out);
  await main.click();
  await dialog.getByRole('alert').filter({ hasText: 'PIN hatalı.' }).waitFor({ timeout: LONG_WAIT_MS });
  assert.match(await dialog.getByRole('alert').filter({ hasText: 'PIN hatalı.' }).textContent(), /^PIN hatalı\. Lütfen kontrol edip tekrar deneyin\./);
  assert.equal(await dialog.locator('#pin-input').inputValue(), '', 'the PIN left the field when the run started');
  await shot(page, 'wrong-pin');

  // The card's last try (what a software token cannot report): the box, "Yine de dene", then the confirmation is sent.
  await rig.recordAnswer({ command: 'sign_pdf', result: { status: 'pin_incorrect', remaining_hint: 1, final_try: true, count_low: true, remaining_unknown: false } });
  await dialog.locator('#pin-input').fill(WRONG);
  await main.click();
  await dialog.getByText('Son deneme hakkınız').waitFor();
  assert.equal(await main.textContent(), 'Yine de dene');
  await shot(page, 'final-try');
  let n = (await rig.calls('sign_pdf')).length;
  await dialog.locator('#pin-input').fill(WRONG);
  await main.click();
  let sent = (await rig.nextCall('sign_pdf', n)).args.request;
  assert.equal(sent.confirm_final_try, true);
  assert.equal(sent.confirm_pin_precheck_unavailable, false);
  await dialog.getByRole('alert').filter({ hasText: 'PIN hatalı.' }).waitFor({ timeout: LONG_WAIT_MS });

  // Tries unknown: the other box; the next request accepts the unknown count, not a final try.
  await rig.recordAnswer({ command: 'sign_pdf', result: { status: 'final_try_confirm_required', confirmed: false, count_low: false } });
  await dialog.locator('#pin-input').fill(WRONG);
  await main.click();
  await dialog.getByText('Kalan PIN deneme hakkınız okunamadı').waitFor();
  await shot(page, 'tries-unknown');
  n = (await rig.calls('sign_pdf')).length;
  await dialog.locator('#pin-input').fill(WRONG);
  await main.click();
  sent = (await rig.nextCall('sign_pdf', n)).args.request;
  assert.equal(sent.confirm_pin_precheck_unavailable, true);
  assert.equal(sent.confirm_final_try, false);
  await dialog.getByRole('alert').filter({ hasText: 'PIN hatalı.' }).waitFor({ timeout: LONG_WAIT_MS });
  // A command with a body takes no recorded answer beyond those outcomes.
  await assert.rejects(rig.recordAnswer({ command: 'sign_pdf', result: { status: 'signed', output_path: '/x' } }), /409/);
  await assert.rejects(rig.recordAnswer({ command: 'open_pdf', result: null }), /409/);
  await dialog.getByRole('button', { name: 'Vazgeç' }).click();

  // Timestamp authority down at B-T: the box; the waiver sets B-B and "Vazgeç" puts B-T back.
  fixture.tsaDown = true;
  await checkByKeyboard(page, page.getByRole('radio', { name: 'Zozo + zaman damgası' }));
  await signWithKeypad(page, PIN, out);
  await main.click();
  await dialog.getByRole('heading', { name: 'Zaman damgası alınamadı' }).waitFor({ timeout: LONG_WAIT_MS });
  await shot(page, 'timestamp-failed');
  const waive = dialog.getByRole('button', { name: 'Damgasız imzala (önerilmez)' });
  // Focus went to the box's first button.
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Tekrar dene');
  await waive.click();
  assert.equal(await page.getByRole('radio', { name: 'Yalnız imza' }).isChecked(), true);
  await dialog.getByRole('button', { name: 'Vazgeç' }).click();
  assert.equal(await page.getByRole('radio', { name: 'Zozo + zaman damgası' }).isChecked(), true);
  assert.equal(existsSync(out), false);
  fixture.tsaDown = false;

  // The CRL unreachable: the revocation box and its button.
  fixture.crlDown = true;
  await signWithKeypad(page, PIN, out);
  await main.click();
  const revocation = dialog.getByText('Sertifikanızın iptal durumu doğrulanamadı');
  const outcome = await Promise.race([
    revocation.waitFor({ timeout: LONG_WAIT_MS }).then(() => 'box'),
    page.locator('[data-notice=success]').waitFor({ timeout: LONG_WAIT_MS }).then(() => 'signed'),
  ]);
  assert.equal(outcome, 'box');
  assert.equal(await main.textContent(), 'İptal durumunu doğrulamadan imzala');
  // The box reads as a heading over ordinary paragraphs, not as one block of bold text.
  const weights = await dialog.locator('.token-panel__notice--final').evaluate((box) => ({
    heading: Number(getComputedStyle(box.querySelector('h3')).fontWeight),
    paragraphs: [...box.querySelectorAll(':scope > p')].map((p) => Number(getComputedStyle(p).fontWeight)),
  }));
  assert.ok(weights.heading >= 600, `heading ${weights.heading}`);
  assert.ok(weights.paragraphs.length >= 4 && weights.paragraphs.every((w) => w <= 400), weights.paragraphs.join(' '));
  await shot(page, 'revocation-box');
  await realWindowShots(page, artefacts, 'signing-revocation-box');
  await shot(page, 'revocation-unavailable');
  // Signed without the revocation answer, then the timestamp fails: nothing was signed, and no step says it was.
  fixture.tsaDown = true;
  const consentCalls = (await rig.calls('sign_pdf')).length;
  await dialog.locator('#pin-input').fill(PIN);
  await main.click();
  assert.equal((await rig.nextCall('sign_pdf', consentCalls)).args.request.confirm_revocation_unavailable, true);
  await dialog.getByRole('heading', { name: 'Zaman damgası alınamadı' }).waitFor({ timeout: LONG_WAIT_MS });
  const steps = dialog.getByRole('list', { name: 'İmzalama adımları' });
  await steps.waitFor();
  const stepTexts = await steps.locator('li').allTextContents();
  assert.ok(stepTexts.includes('İptal durumu doğrulanamadan devam edildi (zincir ve tarih doğrulandı); imza atılmadı'), stepTexts.join(' | '));
  assert.deepEqual(stepTexts.filter((t) => /imzalandı/.test(t)), [], 'no step says the document was signed');
  assert.equal(existsSync(out), false);
  await shot(page, 'revocation-waived-timestamp-failed');
  await realWindowShots(page, artefacts, 'signing-revocation-waived-timestamp-failed');
  fixture.tsaDown = false;
  await dialog.getByRole('button', { name: 'Vazgeç' }).click();
  fixture.crlDown = false;
  assert.equal(existsSync(out), false);
  assert.deepEqual(readFileSync(source), original, 'the source is unchanged');

  // The file changed on disk after it was opened: the core refuses, nothing is written.
  writeFileSync(source, makePdf([[595, 842], [595, 842], [595, 842]]));
  await signWithKeypad(page, PIN, out);
  await main.click();
  await dialog.locator('.token-panel__notice--err').waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(existsSync(out), false);
  await dialog.getByRole('button', { name: 'Vazgeç' }).click();

  // A damaged file: the core's text under the empty panel.
  const damaged = path.join(docs, 'bozuk.pdf');
  writeFileSync(damaged, Buffer.from('%PDF-1.7\nthis is not a pdf at all\n'));
  await page.getByRole('button', { name: 'Zozo ekranı' }).click();
  await rig.queueDialog('open', damaged);
  await page.getByRole('button', { name: 'Aç', exact: true }).click();
  const openError = page.locator('.viewer-empty__error');
  await openError.waitFor({ timeout: LONG_WAIT_MS });
  assert.ok((await openError.textContent()).length > 0);
  await shot(page, 'damaged');

  // Neither the call log nor the log folder holds a PIN.
  for (const c of await rig.calls('sign_pdf')) assert.equal(c.args.request.pin, '***');
  const logs = path.join(fixture.dataDir, 'logs');
  for (const f of existsSync(logs) ? readdirSync(logs) : []) {
    const text = readFileSync(path.join(logs, f), 'utf8');
    assert.equal(text.includes(WRONG), false, f);
  }
  assert.deepEqual(problems, []);
  await context.close();
});

// The first signature of a side-panel slot as the user reads it: its verdict badge, its level row and the whole
// node's text (rows, checks and notes), once the slot has finished reading the file.
async function firstSignatureNode(page, slot) {
  const node = page.locator(`[data-slot="${slot}"] .sig-node`).first();
  await node.waitFor({ timeout: 3 * LONG_WAIT_MS });
  const header = node.locator('.sig-node__header');
  if ((await header.getAttribute('aria-expanded')) !== 'true') await header.click();
  await node.locator('.sig-node__rows').waitFor({ timeout: LONG_WAIT_MS });
  return node.evaluate((n) => {
    const rows = Object.fromEntries([...n.querySelectorAll('.sig-node__rows > div, .sig-node__rows dt')].filter((e) => e.tagName === 'DT').map((dt) => [dt.textContent, dt.nextElementSibling?.textContent ?? '']));
    return { verdict: n.querySelector('.verify-badge')?.textContent ?? '', level: rows['Zozo seviyesi'] ?? null, text: n.innerText.replace(/\s+/g, ' ').trim() };
  });
}

// Whether the element's first lines are in sight: inside every scrolling box around it and the window.
const inSight = (locator) =>
  locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const want = Math.min(r.height, 40);
    for (let a = el.parentElement; a; a = a.parentElement) {
      const o = getComputedStyle(a).overflowY;
      if (o !== 'auto' && o !== 'scroll' && o !== 'hidden') continue;
      const b = a.getBoundingClientRect();
      if (r.top < b.top || r.top + want > b.bottom) return false;
    }
    return r.top >= 0 && r.top + want <= window.innerHeight;
  });

// The audit records of the data folder, one object per line.
const auditRecords = () => {
  const file = path.join(fixture.dataDir, 'audit.log');
  return existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : [];
};

const LTV_INCOMPLETE_NOTICE =
  'Uzun dönem doğrulama için gereken sertifika iptal durumu bilgilerinin bir kısmı alınamadı; belge zaman damgalı imza (B-T) olarak kaydedildi. Uzun dönem seviyesi gerekiyorsa internet bağlantınızı kontrol edip daha sonra belgenin imzasız aslını yeniden imzalayabilirsiniz.';

test('B-LT against an authority whose CRL the road may not reach: B-T with the notice; one verdict and level in both screens', async () => {
  const authority = await startLongTermAuthority(fixture, path.join(work, 'uzun-vade'));
  try {
    const source = path.join(docs, 'uzun-vade.pdf');
    writeFileSync(source, makePdf([[595, 842]]));
    const original = readFileSync(source);
    const tsa = JSON.stringify({ id: 'custom', kind: 'direct', url: authority.url, useStoredCredential: false });
    const { context, page, problems } = await rig.open({ storage: { 'zavi-ruzed.tsa.selection': tsa } });
    await login(page);
    await openViaDialog(page, source);
    await prepareField(page, 'Uzun vadeli doğrulama');
    // The smaller window size: there the side panel holds the least.
    await page.setViewportSize({ width: 980, height: 660 });
    const out = path.join(docs, 'uzun-vade-imzali.pdf');
    const before = (await rig.calls('sign_pdf')).length;
    const dialog = await signWithKeypad(page, PIN, out);
    await dialog.getByRole('button', { name: 'İmzala', exact: true }).click();
    assert.equal((await rig.nextCall('sign_pdf', before)).args.request.level, 'B-LT');
    await dialog.waitFor({ state: 'detached', timeout: 3 * LONG_WAIT_MS });
    // The save dialog opened in the document's own folder.
    assert.ok((await rig.state()).requests.includes('save folder ' + docs), 'the save dialog starts beside the document');

    // The success notice says what was saved: B-T, and why the long-term data is missing.
    await page.waitForFunction(() => [...document.querySelectorAll('.tabbar [role=tab]')].map((t) => t.textContent).join('|') === 'Başlangıç|uzun-vade-imzali.pdf×', null, { timeout: LONG_WAIT_MS });
    const success = page.getByRole('complementary', { name: 'Yan panel' }).locator('[data-notice=success]');
    await success.waitFor({ timeout: LONG_WAIT_MS });
    const lines = await success.locator('p').allTextContents();
    assert.equal(lines[0], 'Belge imzalandı, zaman damgası eklendi ve kaydedildi: ' + out);
    assert.ok(lines.includes(LTV_INCOMPLETE_NOTICE), lines.join('\n'));
    // The user sees it without looking for it: the lead and the notice are in sight in the side panel.
    const degraded = success.locator('p', { hasText: /^Uzun dönem doğrulama için gereken/ });
    assert.equal(await pollUntil(() => inSight(success.locator('p').first()), (v) => v), true, 'the lead is in sight');
    assert.equal(await inSight(degraded), true, 'the notice is in sight');
    // The output's own signature card, drawn once the output is read, comes below the notice: still in sight,
    // at the top of the side panel above the document's signatures, until the user closes it.
    await page.locator('[data-slot="signatures"] .sig-node').first().waitFor({ timeout: 3 * LONG_WAIT_MS });
    assert.equal(await inSight(degraded), true, 'the notice is in sight after the signature card was drawn');
    assert.equal(await page.evaluate(() => document.querySelector('.sidepanel > :first-child [data-notice=success]') !== null), true, 'the notice leads the side panel');
    assert.match(await page.locator('[data-live=signing-success]').textContent(), /Uzun dönem doğrulama için gereken sertifika iptal durumu bilgilerinin bir kısmı alınamadı/);
    const record = auditRecords().filter((r) => r.action === 'sign_pdf' && r.success === true).at(-1);
    assert.equal(record.error, 'LTV_INCOMPLETE');
    assert.equal(record.pades_level, 'B-T');

    // The file: the input a byte prefix, the signature valid, the store written after it.
    const saved = readFileSync(out);
    assert.deepEqual(saved.subarray(0, original.length), original);
    assert.match(execFileSync('pdfsig', ['-nocert', '-no-ocsp', out]).toString(), /Signature is Valid/);
    execFileSync('qpdf', ['--check', out]);
    assert.ok(saved.indexOf('/DSS', original.length) > 0, 'the store revision follows the signature');
    await shot(page, 'long-term-degraded');
    await realWindowShots(page, artefacts, 'signing-long-term-degraded');
    // Closed, the success goes back to its place in the signing panel, notice included.
    await success.getByRole('button', { name: 'Kapat', exact: true }).click();
    const settled = page.getByRole('complementary', { name: 'Yan panel' }).locator('[data-slot="method"] [data-notice=success]');
    await settled.waitFor({ timeout: LONG_WAIT_MS });
    assert.ok((await settled.locator('p').allTextContents()).includes(LTV_INCOMPLETE_NOTICE));
    assert.equal(await page.locator('.sidepanel > :first-child [data-notice=success]').count(), 0);


    // One file, one verdict: the signing screen's panel and the verification screen read it alike.
    const inSigning = await firstSignatureNode(page, 'signatures');
    await page.getByRole('menuitem', { name: 'Zozo', exact: true }).click();
    await page.getByRole('menuitem', { name: 'Belge Doğrula' }).click();
    const verifyScreen = page.getByRole('region', { name: 'Belge Doğrula' });
    await rig.queueDialog('open', out);
    await verifyScreen.getByRole('button', { name: 'Belge Seç…' }).click({ timeout: LONG_WAIT_MS });
    // Read before the user kept verification offline, the signing panel's note still said the choice was open;
    // the verification screen, read after the answer, words it by the stored choice. Otherwise the same text.
    const CHOICE_OPEN = 'Çevrim içi iptal sorgusu için tercihiniz henüz alınmadı.';
    const QUERIES_OFF = 'Ayarlar ▸ Doğrulama altındaki “Sertifika iptal durumunu çevrim içi sorgula” seçeneğini açıp yeniden doğrulamak, sonucu bazı durumlarda netleştirebilir.';
    // The verification screen asks its question, when it has one, with its result: both are on screen from the
    // same frame. Once answered, the result's notes are reworded when the core has stored the answer, so the
    // screen is read when it no longer says the choice is open.
    const consent = page.getByRole('dialog', { name: 'Sertifika iptal durumu sorgusu' });
    await page.locator('[data-slot="verify-signatures"] .sig-node').first().waitFor({ timeout: 3 * LONG_WAIT_MS });
    if ((await consent.count()) > 0) {
      await consent.getByRole('button', { name: 'Çevrimdışı kalsın' }).click();
      await consent.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
    }
    const inVerify = await pollUntil(() => firstSignatureNode(page, 'verify-signatures'), (n) => !n.text.includes(CHOICE_OPEN));
    await shot(page, 'long-term-verified');
    await realWindowShots(page, artefacts, 'signing-long-term-verified');
    assert.equal(inSigning.level, inVerify.level, 'the level');
    assert.equal(inSigning.verdict, inVerify.verdict, 'the verdict');
    assert.equal(inSigning.text.split(CHOICE_OPEN).join(QUERIES_OFF), inVerify.text);
    assert.doesNotMatch(inVerify.text, /tercihiniz henüz alınmadı/);
    // The store's CRL answers for the signer: issued after the certificate, it covers the signing time.
    assert.match(inSigning.text, /İptal durumu Geçerli \(gömülü iptal verisiyle doğrulandı\)/);
    // Our own store revision is validation data on both screens, never an unchecked extra revision.
    assert.doesNotMatch(inSigning.text, /ek bir revizyon eklenmiş/);
    assert.doesNotMatch(inVerify.text, /ek bir revizyon eklenmiş/);

    // Opened again, a new field over the signature just made is refused with its text; one beside it is placed.
    const again = await rig.open({ storage: { 'zavi-ruzed.tsa.selection': tsa } });
    await openViaDialog(again.page, out);
    await pollUntil(() => drawnPages(again.page), (n) => n >= 1);
    const fieldsNow = () => again.page.locator('.doc-page[data-page-index="0"] .placement-field').count();
    const box = await pageBox(again.page, 0);
    // A click on the stamp belongs to the signature's own area: no field is made there.
    await again.page.mouse.click(box.x + box.width / 2, box.y + box.height / 3);
    if ((await again.page.getByRole('dialog').count()) > 0) await again.page.keyboard.press('Escape');
    assert.equal(await fieldsNow(), 0, 'no field over the signature');
    // A band drawn from beside the stamp over it is refused with its text, in sight.
    await again.page.mouse.move(box.x + box.width / 4, box.y + box.height / 2);
    await again.page.mouse.down();
    await again.page.mouse.move(box.x + box.width / 2, box.y + box.height / 3, { steps: 6 });
    await again.page.mouse.up();
    const refusal = again.page.locator('.doc-page[data-page-index="0"] .placement-refusal');
    await refusal.waitFor({ timeout: LONG_WAIT_MS });
    assert.equal(await refusal.textContent(), 'Bu alan belgedeki mevcut bir imzanın üzerine geliyor. Yeni imza alanını mevcut imzaların dışına çizin.');
    assert.equal(await fieldsNow(), 0, 'no field from a band over the signature');
    assert.equal(await inSight(refusal), true, 'the refusal shows where the user tried');
    await shot(again.page, 'field-over-signature');
    await realWindowShots(again.page, artefacts, 'signing-field-over-signature');
    await again.page.mouse.click(box.x + box.width / 2, box.y + box.height / 8);
    assert.equal(await pollUntil(fieldsNow, (n) => n === 1), 1, 'a field beside the signature is placed');
    assert.equal(await refusal.count(), 0);
    assert.deepEqual(again.problems, []);
    await again.context.close();
    assert.deepEqual(readFileSync(source), original, 'the source is unchanged');
    assert.deepEqual(problems, []);
    await context.close();
  } finally {
    await authority.stop();
  }
});

// A fresh page signed in, `source` opened, one field drawn and signed "Yalnız imza" into `out`; answers the page
// once the PIN dialog has gone.
async function signedBB(source, out) {
  const opened = await rig.open({ storage: { 'zavi-ruzed.tsa.selection': directTsa() } });
  const { page } = opened;
  await login(page);
  await openViaDialog(page, source);
  await prepareField(page, 'Yalnız imza');
  const dialog = await signWithKeypad(page, PIN, out);
  await dialog.getByRole('button', { name: 'İmzala', exact: true }).click();
  await dialog.waitFor({ state: 'detached', timeout: 3 * LONG_WAIT_MS });
  return opened;
}

test('saved over the open document itself: the tab shows the signed output, with no warning of an outside change', async () => {
  const source = path.join(docs, 'yerinde.pdf');
  writeFileSync(source, makePdf([[595, 842]]));
  const original = readFileSync(source);
  const { context, page, problems } = await signedBB(source, source);
  const panel = page.getByRole('complementary', { name: 'Yan panel' });
  const success = panel.locator('[data-notice=success]');
  await success.waitFor({ timeout: LONG_WAIT_MS });
  // The signed bytes are in the tab: the output's own signature is read and drawn, no field is left to draw.
  await panel.locator('[data-slot="signatures"] .sig-node').first().waitFor({ timeout: 3 * LONG_WAIT_MS });
  assert.equal((await success.locator('p').allTextContents())[0], 'Belge imzalandı ve kaydedildi: ' + source);
  assert.deepEqual(await page.getByRole('tablist', { name: 'Açık sekmeler' }).getByRole('tab').allTextContents(), ['Başlangıç', 'yerinde.pdf×']);
  assert.equal(await page.locator('.placement-field').count(), 0);
  assert.equal(await panel.locator('[data-notice=reloaded]').count(), 0, 'the program took its own save for a change on disk');
  assert.equal((await panel.innerText()).includes('diskte değiştiği'), false);
  // As for any other target, a further signature may start on the output at once.
  assert.equal(await panel.getByRole('button', { name: 'İmzalı Çıktıyı Aç' }).count(), 0);
  await shot(page, 'saved-over-source');
  await realWindowShots(page, artefacts, 'signing-saved-over-source');
  const saved = readFileSync(source);
  assert.deepEqual(saved.subarray(0, original.length), original, 'the input is a byte prefix of the output');
  assert.match(execFileSync('pdfsig', ['-nocert', source]).toString(), /Signature is Valid/);
  execFileSync('qpdf', ['--check', source]);
  assert.deepEqual(problems, []);
  await context.close();
});

// The boxes of the success texts that leave the side panel or are cut inside their own box.
const successOverflow = (page) =>
  page.evaluate(() => {
    const panel = document.querySelector('.sidepanel').getBoundingClientRect();
    return [...document.querySelectorAll('.sidepanel [data-notice=success] :is(p, code, button)')]
      .filter((el) => el.getBoundingClientRect().width > 0)
      .filter((el) => {
        const r = el.getBoundingClientRect();
        return r.right > panel.right + 1 || r.left < panel.left - 1 || el.scrollWidth > el.clientWidth + 1;
      })
      .map((el) => el.textContent);
  });

test('a long output path stays inside the side panel, whole in its tooltip, and "Yolu kopyala" copies it', async () => {
  const deep = path.join(docs, 'Muhasebe ve Finans Müdürlüğü Sözleşmeleri', '2026 Yılı Tedarikçi Anlaşmaları ve Ekleri');
  mkdirSync(deep, { recursive: true });
  const source = path.join(docs, 'uzun-yol.pdf');
  writeFileSync(source, makePdf([[595, 842]]));
  const out = path.join(deep, 'tedarikci-cerceve-sozlesmesi-imzali-nihai-surum.pdf');
  const { context, page, problems } = await signedBB(source, out);
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: rig.origin() });
  const success = page.getByRole('complementary', { name: 'Yan panel' }).locator('[data-notice=success]').first();
  await success.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await success.locator('p').first().textContent(), 'Belge imzalandı ve kaydedildi: ' + out);
  assert.equal(await success.locator('code').getAttribute('title'), out);
  // Nothing is left to give up on the signed output: no "Vazgeç" that would call it unsigned.
  const panel = page.getByRole('complementary', { name: 'Yan panel' });
  const cancel = panel.getByRole('button', { name: 'Vazgeç', exact: true });
  assert.equal(await cancel.count(), 0, '"Vazgeç" is offered right after the success');
  const copy = success.getByRole('button', { name: 'Yolu kopyala' });
  for (const [width, height] of [[1180, 760], [980, 660]]) {
    await page.setViewportSize({ width, height });
    assert.deepEqual(await successOverflow(page), [], `${width}: a success text leaves the side panel`);
    await copy.scrollIntoViewIfNeeded();
    assert.equal(await inSight(copy), true, `${width}: "Yolu kopyala" is out of sight`);
  }
  await copy.click();
  await success.getByRole('status').filter({ hasText: 'İmzalı çıktı yolu panoya kopyalandı ✓' }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), out);
  await page.setViewportSize({ width: 1180, height: 760 });
  await shot(page, 'long-output-path');
  await realWindowShots(page, artefacts, 'signing-long-output-path');
  // A new field on the output, away from the signature just drawn, is something to give up again: drawn once
  // the output's page is in front of the user, as a person draws it.
  const sheet = page.locator('.pane:not([hidden]) .doc-page[data-drawn="true"]').first();
  await sheet.waitFor({ timeout: LONG_WAIT_MS });
  await sheet.scrollIntoViewIfNeeded();
  const box = await sheet.boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + 60);
  await page.locator('.pane:not([hidden]) .placement-field').first().waitFor({ timeout: LONG_WAIT_MS });
  await cancel.waitFor({ timeout: LONG_WAIT_MS });
  assert.deepEqual(problems, []);
  await context.close();
});

// One page and a stream of padding no page draws: a document of `mb` MiB that readers open as any other.
function paddedPdf(mb) {
  const small = makePdf([[595, 842]]).toString('latin1');
  const pad = 'A'.repeat(mb * 1024 * 1024);
  const prev = Number(/startxref\n(\d+)/.exec(small)[1]);
  const obj = `99 0 obj\n<< /Length ${pad.length} >>\nstream\n${pad}\nendstream\nendobj\n`;
  const xref = small.length + obj.length;
  const tail = `xref\n99 1\n${String(small.length).padStart(10, '0')} 00000 n \ntrailer\n<< /Size 100 /Root 1 0 R /Prev ${prev} >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(small + obj + tail, 'latin1');
}

test('a large document: the screen says it is opening, a click before its page is drawn places nothing, the output takes its tab', async () => {
  const source = path.join(docs, 'buyuk.pdf');
  writeFileSync(source, paddedPdf(24));
  execFileSync('qpdf', ['--check', source]);
  const { context, page, problems } = await rig.open({ storage: { 'zavi-ruzed.tsa.selection': directTsa() } });
  await login(page);
  // What the user would meet while the bytes come in: the waiting texts, and a click on the page the moment
  // its place appears, before it could be drawn (as a click made during the wait reaches the page after it).
  await page.evaluate(() => {
    const seen = { waiting: [], clickedUndrawn: false };
    window.__largeDocument = seen;
    new MutationObserver(() => {
      const wait = document.querySelector('.signing-screen__loading');
      if (wait && !seen.waiting.includes(wait.textContent)) seen.waiting.push(wait.textContent);
      const layer = document.querySelector('.doc-page[data-page-index="0"] .placement-layer');
      if (layer && !seen.clickedUndrawn && !layer.closest('.doc-page').querySelector('canvas') && !document.querySelector('.placement-field')) {
        seen.clickedUndrawn = true;
        const r = layer.getBoundingClientRect();
        const at = { clientX: r.left + r.width / 2, clientY: r.top + r.height / 3, button: 0, pointerId: 1, bubbles: true, cancelable: true };
        layer.dispatchEvent(new PointerEvent('pointerdown', at));
        layer.dispatchEvent(new PointerEvent('pointerup', at));
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  await openViaDialog(page, source);
  const seen = await page.evaluate(() => window.__largeDocument);
  assert.equal(seen.clickedUndrawn, true, 'the page was clicked before it was drawn');
  assert.equal(await page.locator('.placement-field').count(), 0, 'a click on a page not yet drawn places no field');
  assert.deepEqual(seen.waiting, ['Belge açılıyor…']);
  assert.equal(await page.locator('.signing-screen__loading').count(), 0, 'the waiting cover is gone once the document is in its tab');
  assert.deepEqual(await page.getByRole('tablist', { name: 'Açık sekmeler' }).getByRole('tab').allTextContents(), ['Başlangıç', 'buyuk.pdf×']);

  // Once drawn, a click places a field as on any document.
  await prepareField(page, 'Yalnız imza');
  assert.equal(await page.locator('.placement-field').count(), 1);
  const out = path.join(docs, 'buyuk-imzali.pdf');
  const dialog = await signWithKeypad(page, PIN, out);
  await dialog.getByRole('button', { name: 'İmzala', exact: true }).click();
  await dialog.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
  await page.locator('[data-notice=success]').first().waitFor({ timeout: LONG_WAIT_MS });
  await shot(page, 'large-output-coming');
  // The output takes the source's tab and its page is drawn, with no field left over from the source.
  await page.waitForFunction(() => [...document.querySelectorAll('.tabbar [role=tab]')].map((t) => t.textContent).join('|') === 'Başlangıç|buyuk-imzali.pdf×', null, { timeout: 3 * LONG_WAIT_MS });
  assert.equal(await pollUntil(() => drawnPages(page), (n) => n === 1), 1, 'the output page is drawn');
  assert.equal(await page.locator('.placement-field').count(), 0);
  assert.equal(await page.locator('.signing-screen__loading').count(), 0);
  const waited = await page.evaluate(() => window.__largeDocument.waiting);
  assert.ok(waited.includes('İmzalı belge açılıyor…'), waited.join(' / '));
  await shot(page, 'large-signed');
  await realWindowShots(page, artefacts, 'signing-large-signed');
  const saved = readFileSync(out);
  const original = readFileSync(source);
  assert.deepEqual(saved.subarray(0, original.length), original, 'the input is a byte prefix of the output');
  assert.match(execFileSync('pdfsig', ['-nocert', out]).toString(), /Signature is Valid/);
  execFileSync('qpdf', ['--check', out]);
  assert.deepEqual(problems, []);
  await context.close();
});

test('keyboard only: open, select, move and resize a field, level, certificate, PIN and sign; Zozo At; device view', async () => {
  const source = path.join(docs, 'klavye.pdf');
  writeFileSync(source, makePdf([[595, 842]]));
  const { context, page, problems } = await rig.open({ storage: { 'zavi-ruzed.tsa.selection': directTsa() }, clock: true });
  await login(page);

  // "Zozo At" without a document: nothing opens, the reason goes to the polite live region.
  await page.getByRole('menuitem', { name: 'Zozo', exact: true }).click();
  await page.getByRole('menuitem', { name: 'Zozo At' }).click();
  assert.equal(await page.locator('[data-live=shell]').textContent(), 'Önce bir PDF belgesi açın.');
  assert.equal(await page.getByRole('dialog').count(), 0);

  // Open with the keyboard: the toolbar button takes Enter.
  await rig.queueDialog('open', source);
  await page.getByRole('button', { name: 'Aç', exact: true }).focus();
  await page.keyboard.press('Enter');
  await page.locator('.doc-page[data-drawn="true"]').first().waitFor({ timeout: LONG_WAIT_MS });
  // Drawing takes one click; everything after it is keys.
  const box = await pageBox(page, 0);
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  const field = page.locator('.placement-field');
  await field.focus();
  const start = await fieldFraction(page, 0);
  await page.keyboard.press('Shift+ArrowLeft');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Alt+Shift+ArrowDown');
  const moved = await fieldFraction(page, 0);
  assert.ok(Math.abs(moved.x - (start.x - 10 / box.width)) < 0.002 && Math.abs(moved.y - (start.y - 1 / box.height)) < 0.002, 'moved by 10 and 1 pixels');
  assert.ok(Math.abs(moved.h - (start.h + 10 / box.height)) < 0.002, 'the bottom edge moved by 10 pixels');
  await page.keyboard.press('Control+ArrowLeft');
  assert.deepEqual(await fieldFraction(page, 0), moved, 'with Ctrl the arrows do nothing');

  // Level and certificate with arrow keys and Space in their radio groups.
  await page.getByRole('radio', { name: 'Yalnız imza' }).focus();
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.getByRole('radio', { name: 'Zozo + zaman damgası' }).isChecked(), true);
  await waitForCertificates(page);
  await page.getByRole('radio', { name: /Ec Imzaci/ }).focus();
  await page.keyboard.press('Space');
  assert.equal(await page.getByRole('radio', { name: /Ec Imzaci/ }).isChecked(), true);

  // "Zozo At" now opens the PIN dialog for this document without changing the view.
  await page.getByRole('menuitem', { name: 'Zozo', exact: true }).click();
  await page.getByRole('menuitem', { name: 'Zozo At' }).click();
  const dialog = page.getByRole('dialog', { name: 'PIN girişi' });
  await dialog.waitFor();
  assert.equal(await page.getByRole('tablist', { name: 'Açık sekmeler' }).getByRole('tab', { selected: true }).textContent(), 'klavye.pdf×');
  // Escape closes; focus returns to where it was.
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });

  const panelSign = page.getByRole('complementary', { name: 'Yan panel' }).getByRole('button', { name: 'İmzala', exact: true });
  await panelSign.focus();
  await page.keyboard.press('Enter');
  await dialog.waitFor();
  await shot(page, 'pin-dialog-open');
  // Escape closes and hands focus back to the button that opened the dialog; Enter opens it again.
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await panelSign.evaluate((b) => b === document.activeElement), true, 'focus is back on "İmzala"');
  await page.keyboard.press('Enter');
  await dialog.waitFor();
  // Other cards are listed: focus starts on the first card-switch button; Tab stays inside the dialog.
  assert.match(await page.evaluate(() => document.activeElement.getAttribute('aria-label') ?? ''), /^Bu karta geç: /);
  for (let i = 0; i < 25; i++) await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => !!document.activeElement.closest('[role=dialog]')), true);

  // The PIN clears itself after 30 seconds without a change; one digit removes the notice.
  await dialog.locator('#pin-input').focus();
  await page.keyboard.type('12');
  await page.clock.runFor(29000);
  assert.equal(await dialog.locator('#pin-input').inputValue(), '12');
  await page.clock.runFor(1500);
  await dialog.getByText("30 saniye işlem yapılmadığı için PIN alanı güvenlik nedeniyle temizlendi. Lütfen PIN'inizi yeniden girin.").waitFor();
  await shot(page, 'pin-idle');
  await page.keyboard.type('1');
  assert.equal(await dialog.getByText(/30 saniye işlem yapılmadığı/).count(), 0);
  await dialog.locator('#pin-input').fill(PIN);
  const out = path.join(docs, 'klavye-imzali.pdf');
  await rig.queueDialog('save', out);
  await page.keyboard.press('Enter');
  await page.locator('[data-notice=success]').first().waitFor({ timeout: LONG_WAIT_MS });
  assert.match(execFileSync('pdfsig', [out]).toString(), /Signer Certificate Common Name: Ec Imzaci/);
  await panelSign.waitFor();

  // The status bar shows the output path; clicking it copies and says so.
  await page.getByRole('button', { name: `İmzalı çıktı: ${out}` }).waitFor();

  // Device view: the certificates as pkcs11-tool lists them, serial numbers as openssl prints them.
  await page.getByRole('menuitem', { name: 'Yardım' }).click();
  await page.getByRole('menuitem', { name: 'Cihaz/Token Testi' }).click();
  const view = page.locator('.device-test');
  // As in the panel: a card child that ran past its time limit on a loaded machine is asked again with "Yenile".
  const end = Date.now() + 3 * LONG_WAIT_MS;
  for (;;) {
    try {
      await view.locator('.device-test__cert').nth(1).waitFor({ timeout: 15000 });
      break;
    } catch (e) {
      if (Date.now() > end) throw e;
      const again = view.getByRole('button', { name: 'Yenile', exact: true });
      if ((await again.count()) > 0 && (await again.isEnabled())) await again.click();
    }
  }
  const ids = await view.locator('[data-ckaid]').allTextContents();
  assert.deepEqual([...ids].sort(), [...fixture.listedCertIds()].sort());
  assert.match(await view.textContent(), /Sertifika sayısı2/);
  await view.getByRole('button', { name: 'Sertifikayı Görüntüle: Rsa Imzaci' }).click();
  const detail = page.getByRole('dialog', { name: 'Sertifika ayrıntısı' });
  await detail.waitFor({ timeout: LONG_WAIT_MS });
  const serial = await detail.locator('.cert-detail__row', { hasText: 'Seri no' }).locator('dd').textContent();
  assert.equal(serial.toUpperCase().replace(/^0+/, ''), fixture.certs['Rsa Imzaci'].serial.replace(/^0+/, ''));
  // The subject's attributes, commas without blanks between them, break only after a comma: the identity number
  // stays whole on its line at both window sizes (a label may break after its hyphen).
  const subject = detail.locator('.cert-detail__row', { hasText: 'Sahip' }).locator('dd');
  assert.match(await subject.textContent(), /serialNumber=TCKTR12345678901,/);
  // The lines the identity number's attribute takes in the dialog.
  const linesOf = (text) =>
    subject.evaluate((dd, wanted) => {
      const walk = document.createTreeWalker(dd, NodeFilter.SHOW_TEXT);
      for (let t = walk.nextNode(); t; t = walk.nextNode()) {
        const at = t.textContent.indexOf(wanted);
        if (at < 0) continue;
        const range = document.createRange();
        range.setStart(t, at);
        range.setEnd(t, at + wanted.length);
        return new Set([...range.getClientRects()].map((q) => Math.round(q.top))).size;
      }
      return 0;
    }, text);
  for (const [w, h] of [[1180, 760], [980, 660]]) {
    await page.setViewportSize({ width: w, height: h });
    assert.equal(await linesOf('serialNumber=TCKTR12345678901'), 1, `the identity number is split at ${w}`);
    assert.deepEqual(await wrapFaults(page, '.cert-detail', 'dd, dt', { separatorsEndWords: true }), [], `at ${w}`);
  }
  await page.setViewportSize({ width: 1180, height: 760 });
  await shot(page, 'certificate-detail');
  await realWindowShots(page, artefacts, 'signing-certificate-detail');
  await page.keyboard.press('Escape');
  await detail.waitFor({ state: 'detached' });
  await shot(page, 'device-view');
  assert.deepEqual(problems, []);
  await context.close();
});

// Whether the element is what the user sees at its centre: inside the window and not scrolled away or covered.
const seenAtCentre = (locator) =>
  locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    if (r.width === 0 || x < 0 || y < 0 || x > innerWidth || y > innerHeight) return false;
    const hit = document.elementFromPoint(x, y);
    return hit === el || el.contains(hit);
  });

test('"Vazgeç" in the panel, then the field chosen again: the hint is back; "Önizle" waits while its preview is made', async () => {
  const source = path.join(docs, 'vazgec.pdf');
  writeFileSync(source, makePdf([[595, 842]]));
  const { context, page, problems } = await rig.open();
  await login(page);
  await openViaDialog(page, source);
  const box = await pageBox(page, 0);
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  const side = page.getByRole('complementary', { name: 'Yan panel' });
  const hint = side.getByText('Bu alana imzanız atılacak.', { exact: true });
  const cancelled = side.getByText('İmzalamaktan vazgeçildi. Belgeye imza eklenmedi.', { exact: true });
  await hint.waitFor({ timeout: LONG_WAIT_MS });
  await side.getByRole('button', { name: 'Vazgeç', exact: true }).click();
  await cancelled.waitFor();
  assert.equal(await hint.count(), 0, 'the cancel text stands in place of the hint');
  assert.equal(await page.locator('.field-list__row--selected').count(), 0, 'nothing is selected after "Vazgeç"');
  await shot(page, 'cancelled');
  // The field chosen again in the list: what the selection means, not the cancel text.
  await side.getByRole('button', { name: /^Alan 1 · / }).click();
  await hint.waitFor();
  assert.equal(await cancelled.count(), 0, 'the cancel text goes with the new selection');
  await hint.scrollIntoViewIfNeeded();
  for (const [w, h] of [[1180, 760], [980, 660]]) {
    await page.setViewportSize({ width: w, height: h });
    await hint.scrollIntoViewIfNeeded();
    assert.equal(await seenAtCentre(hint), true, `the hint is seen at ${w}`);
  }
  await page.setViewportSize({ width: 1180, height: 760 });
  await shot(page, 'cancelled-then-selected');
  await realWindowShots(page, artefacts, 'signing-cancelled-then-selected');

  // The core's previews are held at the bridge: while one is out, "Önizle" waits; once it answers, it is back.
  // First the panel's own preview of the selected field is there, so that nothing else is on its way.
  const preview = side.getByRole('button', { name: 'Önizle', exact: true });
  await side.getByRole('img', { name: 'Zozo görünümü önizlemesi' }).waitFor({ timeout: LONG_WAIT_MS });
  await pollUntil(() => preview.isEnabled(), (on) => on);
  let release;
  const released = new Promise((r) => (release = r));
  let held = 0;
  await page.route('**/__ipc**', async (route) => {
    if ((route.request().postData() ?? '').includes('"preview_appearance"')) {
      held += 1;
      await released;
    }
    await route.continue();
  });
  await preview.scrollIntoViewIfNeeded();
  const asked = (await rig.calls('preview_appearance')).length;
  await preview.click();
  await pollUntil(async () => held, (n) => n >= 1);
  assert.equal(await preview.isDisabled(), true, '"Önizle" waits for the preview being made');
  await shot(page, 'preview-being-made');
  await realWindowShots(page, artefacts, 'signing-preview-being-made');
  assert.equal((await rig.calls('preview_appearance')).length, asked, 'the held request has not reached the core');
  release();
  await rig.nextCall('preview_appearance', asked);
  await pollUntil(() => preview.isEnabled(), (on) => on);
  assert.equal(await preview.isEnabled(), true, '"Önizle" is back once the preview is made');
  await page.unroute('**/__ipc**');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a burst of typing gives one appearance preview per view, after the quiet time (page clock)', async () => {
  const source = path.join(docs, 'onizleme.pdf');
  writeFileSync(source, makePdf([[595, 842]]));
  const { context, page, problems } = await rig.open({ clock: true });
  await openViaDialog(page, source);
  const box = await pageBox(page, 0);
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  const title = page.getByLabel('Başlık', { exact: true });
  await title.waitFor();
  // The token panel has its answer (a chosen certificate would change what is previewed).
  await page.getByText('Token denetleniyor…').waitFor({ state: 'detached', timeout: 3 * LONG_WAIT_MS });
  // The page's clock stands still from here; previews of the new field may still be on their way, so only
  // previews of a typed title count.
  await page.clock.pauseAt(Date.now() + 5000);
  const typed = async () => (await rig.calls('preview_appearance')).filter((c) => typeof c.args.policy?.title === 'string' && c.args.policy.title !== '');
  assert.equal((await typed()).length, 0);
  await title.focus();
  await page.keyboard.type('Deneme Başlık', { delay: 0 });
  await page.clock.runFor(240);
  // A round trip after the quiet part: a preview sent before it would be logged before this call returns.
  await page.evaluate(() => window.__DRAVIK_IPC__.invoke('session_status', {}));
  assert.equal((await typed()).length, 0, "nothing before the field preview's quiet time");
  await page.clock.runFor(20);
  const field = await pollUntil(typed, (c) => c.length >= 1);
  assert.equal(field.length, 1, 'the field preview (250 ms) comes first, alone');
  await page.clock.runFor(60);
  await pollUntil(typed, (c) => c.length >= 2);
  await page.clock.runFor(5000);
  await page.evaluate(() => window.__DRAVIK_IPC__.invoke('session_status', {}));
  const after = await typed();
  assert.equal(after.length, 2, 'one preview for the field and one for the panel');
  for (const c of after) assert.equal(c.args.policy.title, 'Deneme Başlık', "the burst's last text is previewed");
  assert.deepEqual(problems, []);
  await context.close();
});

test('first paint of the signing screen and time to the first drawn page (printed)', async () => {
  const paints = [];
  for (let i = 0; i < 5; i++) {
    const { value: opened, slack } = await withLateness(async () => {
      const o = await rig.open();
      await o.page.locator('.viewer-empty').waitFor({ timeout: LONG_WAIT_MS });
      return o;
    });
    const { context, page } = opened;
    // First contentful paint from navigation start, and the page's own part of it: from the moment its
    // scripts and styles had arrived (the ASan debug bridge serves them slowly) to the paint.
    const fcp = await page.evaluate(() => {
      const paint = performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? performance.now();
      const own = performance.getEntriesByType('resource').filter((r) => /\/assets\/.*\.(js|css)$/.test(r.name));
      const arrived = Math.max(0, ...own.map((r) => r.responseEnd));
      return { total: paint, own: paint - arrived };
    });
    paints.push({ ...fcp, slack });
    await context.close();
  }
  const med = (xs) => [...xs].sort((a, b) => a - b)[2];
  const total = med(paints.map((p) => p.total));
  const own = med(paints.map((p) => p.own));
  console.log(`signing screen first paint: median ${total.toFixed(0)} ms from navigation start, ${own.toFixed(0)} ms after its scripts arrived (five cold loads: ${paints.map((p) => `${p.total.toFixed(0)}/${p.own.toFixed(0)}`).join(', ')})`);
  const beyondLoad = med(paints.map((p) => p.own - p.slack));
  assert.ok(beyondLoad < 3000, `first paint ${own} ms after the scripts arrived, ${beyondLoad} ms beyond what the load explains`);

  const source = path.join(docs, 'ilk-sayfa.pdf');
  writeFileSync(source, makePdf(TWELVE_PAGES, { [ROTATED_PAGE]: 90 }));
  const { context, page } = await rig.open();
  await rig.queueDialog('open', source);
  const t0 = await page.evaluate(() => performance.now());
  await page.getByRole('button', { name: 'Aç', exact: true }).click();
  await pollUntil(() => drawnPages(page), (n) => n >= 1);
  const t1 = await page.evaluate(() => performance.now());
  console.log(`time to the first drawn page: ${(t1 - t0).toFixed(0)} ms (PDF.js loaded on this first open)`);
  await context.close();
});

// Pixels of the legal note's red in the stamp drawn inside the placed field: none without the note (no image
// is drawn, so nothing else on the stamp is red); -1 before a stamp is drawn.
const noteRedPixels = (page) =>
  page.evaluate(async () => {
    const img = document.querySelector('.placement-field__preview');
    if (!img) return -1;
    await img.decode().catch(() => {});
    if (!img.naturalWidth) return -1;
    const c = document.createElement('canvas');
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i] > 150 && d[i + 1] < 80 && d[i + 2] < 80) n += 1;
    return n;
  });

test('a drawn stamp loses the legal note when its root is removed in Ayarlar ▸ Doğrulama and gains it when the root is added again', async () => {
  // A qualified certificate with an 11-digit serialNumber under the fixture's approved root: entitled to the note.
  fixture.addSigner('a7', ['-algorithm', 'RSA', '-pkeyopt', 'rsa_keygen_bits:2048'], 'Yasal Imzaci', { serial: '12345678901' });
  const source = path.join(docs, 'yasal-ibare.pdf');
  writeFileSync(source, makePdf([[595, 842]]));
  const { context, page, problems } = await rig.open();
  await openViaDialog(page, source);
  const box = await pageBox(page, 0);
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await page.locator('.placement-field').waitFor();
  await waitForCertificates(page);
  const entitled = page.getByRole('radio', { name: /Yasal Imzaci/ });
  await entitled.waitFor({ timeout: LONG_WAIT_MS });
  await entitled.check();
  // Without the emblem the note (and its legend) is the only red of the stamp.
  await page.getByRole('tab', { name: 'Görsel Yerleşim' }).click();
  await page.getByRole('checkbox', { name: 'e-imzalıdır görselini göster' }).uncheck();
  await pollUntil(() => noteRedPixels(page), (n) => n > 0);
  await realWindowShots(page, artefacts, 'signing-legal-note-root-trusted');

  const documentTab = page.getByRole('tablist', { name: 'Açık sekmeler' }).getByRole('tab', { name: /yasal-ibare\.pdf/ });
  const rootsGroup = async () => {
    await page.getByRole('menuitem', { name: 'Ayarlar', exact: true }).click();
    await page.getByRole('menuitem', { name: 'Doğrulama', exact: true }).click();
    const group = page.locator('fieldset.trustroots');
    await group.waitFor({ timeout: LONG_WAIT_MS });
    return group;
  };

  let group = await rootsGroup();
  const remove = group.getByRole('list', { name: 'Eklenen kök sertifikalar' }).getByRole('button', { name: 'Deneme Nitelikli Kök kökünü kaldır' });
  await remove.waitFor({ timeout: LONG_WAIT_MS });
  await remove.click();
  await group.getByRole('status').filter({ hasText: '"Deneme Nitelikli Kök" sertifikası güvenilen köklerden kaldırıldı.' }).waitFor({ timeout: LONG_WAIT_MS });
  await documentTab.click();
  await pollUntil(() => noteRedPixels(page), (n) => n === 0);
  assert.equal(await entitled.isChecked(), true, 'the chosen certificate stays chosen');
  await realWindowShots(page, artefacts, 'signing-legal-note-root-removed');

  group = await rootsGroup();
  await rig.queueDialog('open', fixture.p('root.pem'));
  await group.getByRole('button', { name: 'Dosyadan Ekle…' }).click();
  const preview = group.getByRole('group', { name: 'Sertifika önizleme' });
  await preview.waitFor({ timeout: LONG_WAIT_MS });
  await rig.queueDialog('confirm', true);
  await preview.getByRole('button', { name: 'Güvenilenlere Ekle' }).click();
  await group.getByRole('status').filter({ hasText: '"Deneme Nitelikli Kök" güvenilen köklere eklendi.' }).waitFor({ timeout: LONG_WAIT_MS });
  await documentTab.click();
  await pollUntil(() => noteRedPixels(page), (n) => n > 0);
  await realWindowShots(page, artefacts, 'signing-legal-note-root-added');
  assert.deepEqual(problems, []);
  await context.close();
});
