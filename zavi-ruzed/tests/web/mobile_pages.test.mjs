// The mobile signature screen in headless chromium against the real core and the loopback product server,
// whose "phone" the test scripts: the offer, the gate, the approval wait with digest and countdown, cancelling,
// refusals with the core's texts, and the signed file judged by pdfsig and qpdf.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { makePdf } from './signing_fixture.mjs';
import { LONG_WAIT_MS, checkByKeyboard, pollUntil, realWindowShots, signIn, startCardSuite, stopCardSuite } from './page_rig.mjs';

const artefacts = process.env.DRAVIK_WEB_ARTEFACTS || tmpdir();
const work = mkdtempSync(path.join(tmpdir(), 'dravik-mobile-'));
const docs = path.join(work, 'docs');
mkdirSync(docs, { recursive: true });
mkdirSync(artefacts, { recursive: true });
const initScript = path.join(work, 'init.js');
const EMAIL = 'ali@x.com';
const PASSWORD = 'Parola12345';
const MASKED = '+90 5** *** ** 67';

let fixture;
let server;
let bridge;
let browser;
let rig;

before(async () => {
  // Mobile signing switched on and a line whose certificate only the product server keeps.
  const prepare = (card) => {
    card.enableMobileSigning();
    const line = card.addMobileSigner('m1', 'Ali Veli');
    return { serverArgs: ['--mobile-signer', `${EMAIL}:${line.key}:${line.cert}`] };
  };
  ({ fixture, server, bridge, browser, rig } = await startCardSuite(work, initScript, { serverArgs: ['--account', `${EMAIL}:${PASSWORD}:Ali:Veli`], prepare }));
});

after(async () => {
  await stopCardSuite({ browser, bridge, server, fixture });
  rmSync(work, { recursive: true, force: true });
});

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const directTsa = () => JSON.stringify({ id: 'custom', kind: 'direct', url: fixture.tsaUrl, useStoredCredential: false });

async function shot(page, name) {
  const was = page.viewportSize();
  // The panel's lower half (its button) in sight when no dialog covers it.
  if ((await page.getByRole('dialog').count()) === 0 && (await page.locator('.mobile-panel').count()) > 0) await page.locator('.mobile-panel').scrollIntoViewIfNeeded();
  for (const [w, h] of [[1180, 760], [980, 660]]) {
    await page.setViewportSize({ width: w, height: h });
    await page.screenshot({ path: path.join(artefacts, `mobile-${name}-${w}.png`) });
  }
  await page.setViewportSize(was);
}

const login = (page) => signIn(page, EMAIL, PASSWORD);

async function openDocument(page, file) {
  await rig.queueDialog('open', file);
  await page.getByRole('button', { name: 'Aç', exact: true }).click();
  await page.locator('.doc-page[data-drawn="true"]').first().waitFor({ timeout: LONG_WAIT_MS });
}

// One click in the middle of page 1 draws a field.
async function drawField(page) {
  const layer = page.locator('.doc-page[data-page-index="0"] .placement-layer');
  await layer.scrollIntoViewIfNeeded();
  const box = await layer.boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 3);
}

const panelOf = (page) => page.getByRole('complementary', { name: 'Yan panel' });
const methodTitle = (page) => page.locator('.sidepanel__section[data-slot=method] .sidepanel__title');
const signButton = (page) => panelOf(page).getByRole('button', { name: 'İmzala', exact: true });
const consentBox = (page) => panelOf(page).locator('.mobile-panel__consent input');
const mobileDialog = (page) => page.getByRole('dialog', { name: 'Mobil Zozo ile imzala' });

async function waitForTitle(locator, want) {
  const got = await pollUntil(() => locator.getAttribute('title'), (t) => t === want);
  assert.equal(got, want);
}

// The groups of the shown digest that a line break splits or the dialog cuts off: each group's four characters
// must stand on one line and inside the dialog, as a user compares them with the phone.
const splitOrCutGroups = (code) =>
  code.evaluate((el) => {
    const nodes = [];
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(), start = 0; n; start += n.data.length, n = walker.nextNode()) nodes.push({ n, start });
    const charBox = (i) => {
      const { n, start } = nodes.find((x) => i >= x.start && i < x.start + x.n.data.length);
      const r = document.createRange();
      r.setStart(n, i - start);
      r.setEnd(n, i - start + 1);
      return r.getBoundingClientRect();
    };
    const text = el.textContent;
    const dialog = el.closest('[role=dialog]').getBoundingClientRect();
    const bad = [];
    for (let s = 0; s < text.length; s += 5) {
      const boxes = [0, 1, 2, 3].map((k) => charBox(s + k));
      const lines = new Set(boxes.map((b) => Math.round(b.top)));
      if (lines.size > 1 || boxes.some((b) => b.right > dialog.right || b.left < dialog.left)) bad.push(text.slice(s, s + 4));
    }
    return bad;
  });

// Whether `locator` stands whole inside the side panel's visible part and the window.
const wholeInPanel = (locator) =>
  locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const p = el.closest('.sidepanel').getBoundingClientRect();
    return r.height > 0 && r.top >= p.top - 1 && r.bottom <= p.bottom + 1 && r.bottom <= innerHeight;
  });

// The consent text the program holds, as the offer gives it to the page.
const offerOf = (page) => page.evaluate(() => window.__DRAVIK_IPC__.invoke('mobil_zozo_secenekleri', {}));

// A fresh page signed in, `source` open with one field drawn, "Mobil Zozo" chosen at "Yalnız imza" with Turkcell.
async function mobileReady(source) {
  const opened = await rig.open({ storage: { 'zavi-ruzed.tsa.selection': directTsa() } });
  const { page } = opened;
  await login(page);
  await openDocument(page, source);
  await drawField(page);
  const panel = panelOf(page);
  await checkByKeyboard(page, panel.getByRole('radio', { name: 'Mobil Zozo' }));
  await checkByKeyboard(page, page.getByRole('radio', { name: 'Yalnız imza' }));
  await checkByKeyboard(page, panel.getByRole('radio', { name: 'Turkcell', exact: true }));
  return { ...opened, panel };
}

test('offer and gate, the approval wait with the digest the phone got, signed B-T and handed to its tab', async () => {
  const source = path.join(docs, 'mobil.pdf');
  writeFileSync(source, makePdf([[595, 842], [595, 842]]));
  const original = readFileSync(source);
  const { context, page, problems, violations } = await rig.open({ storage: { 'zavi-ruzed.tsa.selection': directTsa() } });

  // Signed out: no offer, the section is the card's "PIN".
  assert.equal(await methodTitle(page).textContent(), 'PIN');
  await login(page);
  await pollUntil(() => methodTitle(page).textContent(), (t) => t === 'Zozo Yöntemi');
  assert.equal(await methodTitle(page).textContent(), 'Zozo Yöntemi');
  const chooser = panelOf(page).getByRole('radiogroup', { name: 'Zozo yöntemi' });
  assert.equal(await chooser.getByRole('radio', { name: 'Kart / USB token' }).isChecked(), true);
  await checkByKeyboard(page, chooser.getByRole('radio', { name: 'Mobil Zozo' }));

  const panel = panelOf(page);
  assert.equal(await panel.locator('.mobile-panel__title').textContent(), 'Mobil Zozo ile imzala');
  await waitForTitle(signButton(page), 'Önce bir PDF belgesi açın.');
  await openDocument(page, source);
  await waitForTitle(signButton(page), 'Önce belge üzerine bir imza alanı çizin.');
  await drawField(page);
  // Two operators: none is chosen for the user.
  await waitForTitle(signButton(page), 'Operatörünüzü seçin.');
  assert.deepEqual(await panel.getByRole('radiogroup', { name: 'Operatör' }).getByRole('radio').evaluateAll((rs) => rs.map((r) => r.parentElement.textContent)), ['Turkcell', 'Türk Telekom']);
  await checkByKeyboard(page, panel.getByRole('radio', { name: 'Turkcell', exact: true }));
  await waitForTitle(signButton(page), 'Devam etmek için Mobil Zozo bilgilendirmesini okuduğunuzu belirtin.');
  const texts = await panel.locator('.mobile-panel > p').allTextContents();
  assert.ok(texts.includes('Zozo isteği hesabınızdaki numaraya gönderilir: ' + MASKED), texts.join('\n'));
  assert.ok(texts.includes('Hesabınızdaki ad: Ali Veli. Bu ad sertifikanızdaki adla aynı değilse belge oluşturulmaz.'), texts.join('\n'));
  assert.ok(texts.includes("Mobil Zozo PIN'inizi yalnızca telefonunuza girin. Bu uygulama PIN'inizi sormaz."));
  const offer = await offerOf(page);
  assert.equal(await panel.locator('.mobile-panel__consent span').textContent(), offer.notice_text);
  // Ticked in the smaller window, where the long consent text fills the panel: "İmzala" comes into view.
  const was = page.viewportSize();
  await page.setViewportSize({ width: 980, height: 660 });
  await checkByKeyboard(page, consentBox(page));
  await waitForTitle(signButton(page), 'Telefonunuza imza isteği gönderilecek');
  assert.equal(await pollUntil(() => wholeInPanel(signButton(page)), (v) => v), true, '"İmzala" is out of view after the tick');
  await shot(page, 'consent-ticked');
  await realWindowShots(page, artefacts, 'mobile-consent-ticked', [[980, 660]]);
  await page.setViewportSize(was);

  // The privacy notice opens in the browser (recorded by the bridge's stand-in).
  const link = panel.getByRole('button', { name: 'Aydınlatma metni' });
  const url = (await link.getAttribute('title')).replace(/ \(tarayıcıda açılır\)$/, '');
  assert.match(url, /^https:\/\//);
  await link.click();
  await pollUntil(() => rig.state(), (s) => s.external.includes(url));
  assert.ok((await rig.state()).external.includes(url));

  await checkByKeyboard(page, page.getByRole('radio', { name: 'Zozo + zaman damgası' }));
  await shot(page, 'panel-ready');

  // The phone answers "pending" twice before it approves, so the wait stays long enough to look at.
  await server.control('phone approve 2');
  const out = path.join(docs, 'mobil-imzali.pdf');
  await rig.queueDialog('save', out);
  const before = (await rig.calls('sign_pdf_mobil')).length;
  await signButton(page).click();
  const dialog = mobileDialog(page);
  await dialog.waitFor();
  const request = (await rig.nextCall('sign_pdf_mobil', before)).args.request;
  assert.equal(request.operator, 'TURKCELL');
  assert.equal(request.notice_accepted, true);
  assert.equal(request.level, 'B-T');
  assert.equal(request.expected_sha256, sha256(original));
  assert.deepEqual(request.timestamp_source, { kind: 'direct', url: fixture.tsaUrl, use_stored_credential: false });
  assert.equal('shown_reason' in request, false);
  assert.ok(request.appearance && typeof request.appearance === 'object', 'the appearance is always sent');

  // The waiting texts, the digest and the countdown.
  const awaiting = dialog.locator('.mobile-dialog__awaiting');
  await awaiting.getByText(/^Telefonunuza bir imza isteği gönderildi\./).waitFor({ timeout: LONG_WAIT_MS });
  const lines = await awaiting.locator('p').allTextContents();
  assert.match(lines[0], /^Telefonunuza bir imza isteği gönderildi\. Telefonunuzdaki istekte "dravik\.com #[0-9a-f]{8}" yazmalıdır\.$/);
  const fingerprint = await awaiting.locator('code').textContent();
  assert.match(fingerprint, /^[0-9a-f]{4}( [0-9a-f]{4}){15}$/);
  assert.equal(lines[1], 'Özet ' + fingerprint);
  assert.equal(lines[2], 'Telefonunuzdaki istekte görünen özet, yukarıdaki değerle aynı olmalıdır. Aynı değilse PIN girmeyin ve isteği reddedin.');
  assert.equal(lines[3], 'Kendiniz başlatmadığınız bir imza isteğini telefonunuzdan reddedin.');
  assert.equal(lines[4], "Mobil Zozo PIN'inizi yalnızca telefonunuza girin. Bu uygulama PIN'inizi sormaz.");
  assert.match(lines[5], /^Kalan süre: 3:[01]\d$/);
  // The digest shown is the one the phone was asked to sign.
  const digests = (await server.control('digests')).split(',');
  assert.deepEqual(digests, [fingerprint.replaceAll(' ', '')]);
  const steps = dialog.getByRole('list', { name: 'İmzalama adımları' }).getByRole('listitem');
  assert.deepEqual(await steps.allTextContents(), [
    'Belge kontrol ediliyor', 'Operatör sorgulanıyor', 'Telefonunuza istek gönderiliyor', 'Telefonunuzdaki onay bekleniyor', 'Sertifika kontrol ediliyor', 'Zaman damgası alınıyor', 'Belge kaydediliyor',
  ]);
  assert.equal(await dialog.getByRole('button', { name: 'Vazgeç' }).isEnabled(), true);
  assert.equal(await chooser.getByRole('radio', { name: 'Kart / USB token' }).isDisabled(), true);
  // At both window sizes no group of the digest is split across lines or cut off.
  const viewport = page.viewportSize();
  for (const [w, h] of [[1180, 760], [980, 660]]) {
    await page.setViewportSize({ width: w, height: h });
    assert.deepEqual(await splitOrCutGroups(awaiting.locator('code')), [], `digest groups at ${w} px`);
  }
  await page.setViewportSize(viewport);
  await shot(page, 'awaiting-phone');
  await realWindowShots(page, artefacts, 'mobile-awaiting-phone');

  // Approved on the phone: the dialog closes, the success texts, the output replaces the source in its tab.
  await dialog.waitFor({ state: 'detached', timeout: 3 * LONG_WAIT_MS });
  const success = panel.locator('[data-notice=success]');
  await success.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await success.locator('p').first().textContent(), 'Belge imzalandı, zaman damgası eklendi ve kaydedildi: ' + out);
  await page.waitForFunction(() => [...document.querySelectorAll('.tabbar [role=tab]')].map((t) => t.textContent).join('|') === 'Başlangıç|mobil-imzali.pdf×', null, { timeout: LONG_WAIT_MS });
  // Each signature needs a fresh consent.
  assert.equal(await consentBox(page).isChecked(), false);
  await shot(page, 'signed');

  assert.deepEqual(readFileSync(source), original, 'the source is unchanged');
  const sig = execFileSync('pdfsig', [out]).toString();
  assert.match(sig, /Signature is Valid/);
  assert.match(sig, /Signer Certificate Common Name: Ali Veli/);
  execFileSync('qpdf', ['--check', out]);
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems, []);
  await context.close();
});

test('refused on the phone, cancelled during the wait (one cancellation, countdown on the page clock), keyboard only', async () => {
  const source = path.join(docs, 'vazgec.pdf');
  writeFileSync(source, makePdf([[595, 842]]));
  const original = readFileSync(source);
  const out = path.join(docs, 'vazgec-imzali.pdf');
  const { context, page, problems } = await rig.open({ storage: { 'zavi-ruzed.tsa.selection': directTsa() }, clock: true });
  await login(page);
  await openDocument(page, source);
  await drawField(page);

  // Method, level, operator, consent and "İmzala" from the keyboard.
  const kart = panelOf(page).getByRole('radio', { name: 'Kart / USB token' });
  await kart.waitFor({ timeout: LONG_WAIT_MS });
  await kart.focus();
  await page.keyboard.press('ArrowDown');
  assert.equal(await panelOf(page).getByRole('radio', { name: 'Mobil Zozo' }).isChecked(), true);
  await page.getByRole('radio', { name: 'Yalnız imza' }).focus();
  await page.keyboard.press('Space');
  const turkcell = panelOf(page).getByRole('radio', { name: 'Turkcell', exact: true });
  await turkcell.focus();
  await page.keyboard.press('Space');
  assert.equal(await turkcell.isChecked(), true);
  await consentBox(page).focus();
  await page.keyboard.press('Space');
  await waitForTitle(signButton(page), 'Telefonunuza imza isteği gönderilecek');

  // Refused on the phone: the core's text in the dialog, the consent cleared, nothing written.
  await server.control('phone user-cancel 0');
  await rig.queueDialog('save', out);
  await signButton(page).focus();
  await page.keyboard.press('Enter');
  const dialog = mobileDialog(page);
  const alert = dialog.getByRole('alert');
  await alert.waitFor({ timeout: 3 * LONG_WAIT_MS });
  assert.equal(await alert.textContent(), 'Zozo isteğini telefonunuzdan reddettiniz.');
  const close = dialog.getByRole('button', { name: 'Kapat' });
  assert.equal(await close.isEnabled(), true);
  assert.equal(await dialog.getByRole('list', { name: 'İmzalama adımları' }).count(), 0);
  await shot(page, 'refused');
  // Escape acts like "Kapat"; "İmzala" waits for a fresh consent, so focus lands on the consent box.
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await consentBox(page).isChecked(), false);
  assert.equal(await page.evaluate(() => document.activeElement?.closest('.mobile-panel__consent') != null), true);
  await waitForTitle(signButton(page), 'Devam etmek için Mobil Zozo bilgilendirmesini okuduğunuzu belirtin.');
  assert.equal(existsSync(out), false);

  // A phone that never answers; the page clock stands still from here so the countdown is exact.
  await server.control('phone pending');
  await page.keyboard.press('Space');
  await rig.queueDialog('save', out);
  await page.clock.pauseAt(Date.now() + 5000);
  await signButton(page).focus();
  await page.keyboard.press('Enter');
  const countdown = dialog.locator('.mobile-dialog__countdown');
  await countdown.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await countdown.textContent(), 'Kalan süre: 3:15');
  // Six steps at "B-B": no timestamp step.
  assert.deepEqual(await dialog.getByRole('list', { name: 'İmzalama adımları' }).getByRole('listitem').evaluateAll((items) => items.map((i) => `${i.textContent}:${i.className.split('--')[1]}`)), [
    'Belge kontrol ediliyor:done', 'Operatör sorgulanıyor:done', 'Telefonunuza istek gönderiliyor:done', 'Telefonunuzdaki onay bekleniyor:active', 'Sertifika kontrol ediliyor:pending', 'Belge kaydediliyor:pending',
  ]);
  await page.clock.runFor(1000);
  assert.equal(await countdown.textContent(), 'Kalan süre: 3:14');
  await page.clock.runFor(60000);
  assert.equal(await countdown.textContent(), 'Kalan süre: 2:14');
  await shot(page, 'countdown');
  await page.clock.runFor(140000);
  assert.equal(await countdown.textContent(), 'Kalan süre: 0:00');

  // Two presses of Escape ("Vazgeç") send one cancellation. Both in one task of the page, so the run cannot
  // end between them and turn the second into "Kapat".
  const before = (await rig.calls('mobil_zozo_vazgec')).length;
  await page.evaluate(() => {
    for (let i = 0; i < 2; i++) document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  });
  const ended = dialog.getByRole('alert');
  await ended.waitFor({ timeout: 3 * LONG_WAIT_MS });
  assert.equal(await ended.textContent(), 'İşlemden vazgeçtiniz. Telefonunuzda istek hâlâ görünüyorsa reddedin.');
  assert.equal((await rig.calls('mobil_zozo_vazgec')).length - before, 1);
  assert.equal(await dialog.getByText('Vazgeçiliyor…').count(), 0, 'the cancelling line goes with the run');
  assert.equal(await dialog.getByRole('button', { name: 'Kapat' }).isEnabled(), true);
  await shot(page, 'cancelled');
  await dialog.getByRole('button', { name: 'Kapat' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal(existsSync(out), false);
  assert.deepEqual(readFileSync(source), original, 'the source is unchanged');
  assert.deepEqual(problems, []);
  await context.close();
});

test('with "Mobil Zozo" chosen, the toolbar\'s "İmzala" and "Zozo At" start the mobile signature, never the card\'s PIN dialog', async () => {
  const source = path.join(docs, 'arac-cubugu.pdf');
  writeFileSync(source, makePdf([[595, 842]]));
  const original = readFileSync(source);
  const out = path.join(docs, 'arac-cubugu-imzali.pdf');
  const { context, page, problems, panel } = await mobileReady(source);
  const toolbarSign = page.getByRole('toolbar', { name: 'Araç çubuğu' }).getByRole('button', { name: 'İmzala', exact: true });
  // The toolbar's button follows the mobile road's gate, as the panel's does.
  await waitForTitle(toolbarSign, 'Devam etmek için Mobil Zozo bilgilendirmesini okuduğunuzu belirtin.');
  assert.equal(await toolbarSign.isDisabled(), true);
  await server.control('phone pending');
  const dialog = mobileDialog(page);
  const ways = [
    ['toolbar', () => toolbarSign.click()],
    ['menu', async () => {
      await page.getByRole('menuitem', { name: 'Zozo', exact: true }).click();
      await page.getByRole('menuitem', { name: 'Zozo At', exact: true }).click();
    }],
  ];
  for (const [way, press] of ways) {
    await checkByKeyboard(page, consentBox(page));
    await waitForTitle(toolbarSign, 'Telefonunuza imza isteği gönderilecek');
    await rig.queueDialog('save', out);
    const before = (await rig.calls('sign_pdf_mobil')).length;
    await press();
    await dialog.waitFor({ timeout: LONG_WAIT_MS });
    const request = (await rig.nextCall('sign_pdf_mobil', before)).args.request;
    assert.equal(request.operator, 'TURKCELL', way);
    assert.equal(await page.getByRole('dialog', { name: 'PIN girişi' }).count(), 0, `${way}: the card's PIN dialog opened`);
    await dialog.locator('.mobile-dialog__countdown').waitFor({ timeout: LONG_WAIT_MS });
    if (way === 'toolbar') {
      await shot(page, 'toolbar-sign');
      await realWindowShots(page, artefacts, 'mobile-toolbar-sign');
    }
    await dialog.getByRole('button', { name: 'Vazgeç' }).click();
    await dialog.getByRole('alert').waitFor({ timeout: 3 * LONG_WAIT_MS });
    await dialog.getByRole('button', { name: 'Kapat' }).click();
    await dialog.waitFor({ state: 'detached' });
  }
  assert.equal(existsSync(out), false);
  assert.deepEqual(readFileSync(source), original, 'the source is unchanged');
  assert.deepEqual(problems, []);
  await context.close();
});

test('the profile lists the signing records of the audit log, newest first, with their failures', async () => {
  const { context, page, problems } = await rig.open();
  await login(page);
  await page.getByRole('contentinfo', { name: 'Durum çubuğu' }).getByRole('button', { name: /Ali Veli/ }).click();
  await page.getByRole('menuitem', { name: 'Profil' }).click();
  const rows = page.locator('section.pane[data-view=profile] .activity__row');
  await rows.first().waitFor({ timeout: LONG_WAIT_MS });

  // What the log holds: the signing records (the mobile runs above wrote requests, refusals and the signature).
  // Times are Turkey's, with the zone, whatever the machine's zone.
  const two = (n) => String(n).padStart(2, '0');
  const when = (ts) => {
    const d = new Date(Date.parse(ts) + 3 * 3600 * 1000);
    return `${two(d.getUTCDate())}.${two(d.getUTCMonth() + 1)}.${d.getUTCFullYear()} ${two(d.getUTCHours())}:${two(d.getUTCMinutes())} +03:00`;
  };
  const records = readFileSync(path.join(fixture.dataDir, 'audit.log'), 'utf8')
    .split('\n')
    .filter((l) => l.trim() !== '')
    .map((l) => JSON.parse(l))
    .filter((r) => r.action === 'sign_pdf')
    .reverse()
    .slice(0, 10);
  assert.ok(records.some((r) => r.success === false && r.error === 'MOBIL_ZOZO_USER_CANCEL'), 'the refusal is recorded');
  assert.ok(records.some((r) => r.success === false && r.error === 'MOBIL_ZOZO_ABANDONED'), 'the cancellation is recorded');
  assert.ok(records.some((r) => r.success === true && r.error === 'MOBIL_ZOZO_REQUESTED_TURKCELL'), 'the request is recorded');
  const shown = await rows.allTextContents();
  const dots = await rows.locator('.activity__dot').evaluateAll((ds) => ds.map((d) => d.getAttribute('aria-label')));
  assert.equal(shown.length, records.length);
  records.forEach((r, i) => {
    assert.ok(shown[i].startsWith(`${r.file || '(belge)'} · ${when(r.ts)}`), shown[i]);
    // A code never reaches the user: each outcome reads as its Turkish text.
    assert.doesNotMatch(shown[i], /[A-Z]{3,}_[A-Z_]+/, shown[i]);
    if (r.error === 'MOBIL_ZOZO_REQUESTED_TURKCELL') {
      // A request is a step on the way: neither a green success nor a failure.
      assert.equal(shown[i].split(' · ').at(-1), 'Mobil imza isteği telefona gönderildi (Turkcell)');
      assert.equal(dots[i], 'ara adım');
    } else if (r.error === 'MOBIL_ZOZO_ABANDONED') {
      assert.equal(shown[i].split(' · ').at(-1), 'Mobil imzadan vazgeçildi');
      assert.equal(dots[i], 'başarısız');
    } else if (r.error === 'MOBIL_ZOZO_USER_CANCEL') {
      assert.equal(shown[i].split(' · ').at(-1), 'Mobil imza isteği telefonda reddedildi');
      assert.equal(dots[i], 'başarısız');
    } else {
      assert.equal(dots[i], r.success === false ? 'başarısız' : /^MOBIL_ZOZO_(REQUESTED|SIGNATURE_RECEIVED)_/.test(r.error ?? '') ? 'ara adım' : 'başarılı', shown[i]);
    }
  });
  await shot(page, 'profile-activity');
  await realWindowShots(page, artefacts, 'mobile-profile-activity');
  assert.deepEqual(problems, []);
  await context.close();
});

// The tooltips a user can meet now: the toolbar's buttons (each with its text), and every element whose tooltip
// would be an empty box (a title of blanks).
const toolbarTips = (page) =>
  page.getByRole('toolbar', { name: 'Araç çubuğu' }).locator('button').evaluateAll((bs) => bs.map((b) => `${b.getAttribute('aria-label')}: ${b.title}`));
const blankTips = (page) =>
  page.evaluate(() => [...document.querySelectorAll('[title]')].filter((el) => el.title.trim() === '').map((el) => el.outerHTML.slice(0, 120)));

test('a new mobile request after a signature: the last success line goes, and no tooltip is blank or asks to open the open file', async () => {
  const source = path.join(docs, 'yeni.pdf');
  writeFileSync(source, makePdf([[595, 842]]));
  const out = path.join(docs, 'yeni-imzali.pdf');
  const { context, page, problems, panel } = await mobileReady(source);
  await checkByKeyboard(page, consentBox(page));
  await server.control('phone approve 0');
  await rig.queueDialog('save', out);
  await signButton(page).click();
  const dialog = mobileDialog(page);
  await dialog.waitFor({ timeout: LONG_WAIT_MS });
  await dialog.waitFor({ state: 'detached', timeout: 3 * LONG_WAIT_MS });
  const success = panel.locator('[data-notice=success]');
  await success.waitFor({ timeout: LONG_WAIT_MS });
  const tabs = () => page.locator('.tabbar [role=tab]').allTextContents();
  assert.deepEqual(await pollUntil(tabs, (t) => t.includes('yeni-imzali.pdf×') && !t.includes('yeni.pdf×')), ['Başlangıç', 'yeni-imzali.pdf×']);
  await page.locator('.doc-page[data-drawn="true"]').first().waitFor({ timeout: LONG_WAIT_MS });

  // A second field on the signed output, below the first one's stamp, and a request that waits on the phone.
  const layer = page.locator('.doc-page[data-page-index="0"] .placement-layer');
  const box = await layer.boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + (box.height * 2) / 3);
  await checkByKeyboard(page, panel.getByRole('radio', { name: 'Turkcell', exact: true }));
  await checkByKeyboard(page, consentBox(page));
  await waitForTitle(signButton(page), 'Telefonunuza imza isteği gönderilecek');
  for (const tip of await toolbarTips(page)) assert.doesNotMatch(tip, /açın/, 'with the output open');
  await server.control('phone pending');
  await rig.queueDialog('save', path.join(docs, 'yeni-imzali-2.pdf'));
  await signButton(page).click();
  await dialog.locator('.mobile-dialog__countdown').waitFor({ timeout: LONG_WAIT_MS });
  const was = page.viewportSize();
  for (const [w, h] of [[1180, 760], [980, 660]]) {
    await page.setViewportSize({ width: w, height: h });
    assert.equal(await success.count(), 0, `the last success line stands under the new request at ${w} px`);
    assert.deepEqual(await blankTips(page), [], `blank tooltips during the wait at ${w} px`);
    for (const tip of await toolbarTips(page)) assert.doesNotMatch(tip, /açın/, `during the wait at ${w} px`);
  }
  await page.setViewportSize(was);
  await shot(page, 'second-request-waiting');
  await realWindowShots(page, artefacts, 'mobile-second-request-waiting');

  // Given up: the dialog says so, and the old success does not come back as if it were this request's.
  await dialog.getByRole('button', { name: 'Vazgeç' }).click();
  await dialog.getByRole('alert').waitFor({ timeout: 3 * LONG_WAIT_MS });
  await dialog.getByRole('button', { name: 'Kapat' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await success.count(), 0, 'the last success line is back after the given-up request');
  assert.deepEqual(await blankTips(page), []);
  await shot(page, 'second-request-given-up');
  assert.deepEqual(problems, []);
  await context.close();
});

test('what the server offers: one operator chosen, unverified phone, outdated consent text; signing out falls back to the card', async () => {
  const source = path.join(docs, 'teklif.pdf');
  writeFileSync(source, makePdf([[595, 842]]));
  // The consent text's digest as the program sends it; the options below name it.
  const probe = await rig.open();
  await login(probe.page);
  const hash = sha256(Buffer.from((await offerOf(probe.page)).notice_text, 'utf8'));
  await probe.context.close();
  const options = (o) => server.control('options ' + JSON.stringify({ phoneVerified: true, maskedPhone: MASKED, notice: { version: '1.0', hash }, ...o }));

  const cases = [
    {
      name: 'one-operator',
      options: { operators: [{ value: 'TURKTELEKOM' }], maskedPhone: null },
      check: async (page, offer) => {
        assert.equal(await panelOf(page).getByRole('radio', { name: 'Türk Telekom' }).isChecked(), true);
        assert.ok((await panelOf(page).locator('.mobile-panel > p').allTextContents()).includes('Zozo isteği hesabınızdaki doğrulanmış numaraya gönderilir.'));
        await waitForTitle(signButton(page), 'Devam etmek için Mobil Zozo bilgilendirmesini okuduğunuzu belirtin.');
        assert.equal(offer.masked_phone, null);
      },
    },
    {
      name: 'phone-not-verified',
      options: { operators: [{ value: 'TURKCELL' }], phoneVerified: false },
      check: async (page, offer) => {
        const warn = panelOf(page).locator('.mobile-panel .token-panel__notice--warn');
        assert.equal(await warn.textContent(), offer.phone_not_verified_text);
        assert.equal(await panelOf(page).getByRole('radiogroup', { name: 'Operatör' }).count(), 0);
        await waitForTitle(signButton(page), offer.phone_not_verified_text);
      },
    },
    {
      name: 'notice-outdated',
      options: { operators: [{ value: 'TURKCELL' }], notice: { version: '1.0', hash: '0'.repeat(64) } },
      check: async (page, offer) => {
        const warn = panelOf(page).locator('.mobile-panel .token-panel__notice--warn');
        assert.equal(await warn.textContent(), offer.notice_outdated_text);
        assert.equal(await panelOf(page).locator('.mobile-panel__consent').count(), 0);
        await waitForTitle(signButton(page), offer.notice_outdated_text);
      },
    },
  ];
  for (const c of cases) {
    await options(c.options);
    const { context, page, problems } = await rig.open();
    await login(page);
    const chooser = panelOf(page).getByRole('radiogroup', { name: 'Zozo yöntemi' });
    await chooser.waitFor({ timeout: LONG_WAIT_MS });
    await checkByKeyboard(page, chooser.getByRole('radio', { name: 'Mobil Zozo' }));
    await openDocument(page, source);
    await drawField(page);
    await c.check(page, await offerOf(page));
    await shot(page, c.name);
    if (c === cases[cases.length - 1]) {
      // Signing out from the profile menu removes the offer: the card panel under "PIN" again.
      const bar = page.getByRole('contentinfo', { name: 'Durum çubuğu' });
      await bar.getByRole('button', { name: /Ali Veli/ }).click();
      await page.getByRole('menuitem', { name: 'Çıkış' }).click();
      await pollUntil(() => methodTitle(page).textContent(), (t) => t === 'PIN');
      assert.equal(await methodTitle(page).textContent(), 'PIN');
      assert.equal(await panelOf(page).getByRole('radiogroup', { name: 'Zozo yöntemi' }).count(), 0);
      assert.equal(await panelOf(page).locator('.mobile-panel').count(), 0);
    }
    assert.deepEqual(problems, []);
    await context.close();
  }
});
