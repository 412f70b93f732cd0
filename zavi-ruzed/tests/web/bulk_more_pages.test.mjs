// More of the bulk signing wizard in headless chromium against the real core: the whole road by keyboard alone
// (tab order, Escape and the focus's return to the opener, the PIN on the keypad), a scanned folder of 10,000
// files in a list that builds only the rows in view, and the first paints of the wizard's steps.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, ftruncateSync, linkSync, mkdirSync, mkdtempSync, openSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { PIN, makePdf } from './signing_fixture.mjs';
import { LONG_WAIT_MS, MAIN_PAGE_SIZES, pollUntil, realWindowShots, screenshotSizes, signIn, startCardSuite, stopCardSuite, withLateness } from './page_rig.mjs';

const artefacts = process.env.DRAVIK_WEB_ARTEFACTS || tmpdir();
const work = mkdtempSync(path.join(tmpdir(), 'dravik-bulk-more-'));
mkdirSync(artefacts, { recursive: true });
const initScript = path.join(work, 'init.js');
const EMAIL = 'klavye@x.com';
const PASSWORD = 'Parola12345';
const ROLE = 'Onaylayan';
const TEMPLATE = 'Klavye Şablonu';
const A4 = [[595, 842]];
// What the document list is built with: rows of 52 px in a list at most 280 px high, four spare rows either side.
const ROW_PX = 52;
const LIST_PX = 280;
const MOST_ROWS_BUILT = Math.ceil(LIST_PX / ROW_PX) + 1 + 2 * 4;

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

const shot = (page, name) => screenshotSizes(page, artefacts, `bulk-more-${name}`);
const wizardOf = (page) => page.getByRole('region', { name: 'Toplu İmzala' });
const toolbarButton = (page) => page.getByRole('toolbar', { name: 'Araç çubuğu' }).getByRole('button', { name: 'Toplu imza', exact: true });

const login = (page) => signIn(page, EMAIL, PASSWORD);

// A template with one slot of the role, saved through the core's template store once per suite.
async function ensureTemplate(page) {
  const have = (await page.evaluate(() => window.__DRAVIK_IPC__.invoke('template_list', {}))).find((t) => t.name === TEMPLATE);
  if (have) return have;
  return page.evaluate(
    ([role, name]) =>
      window.__DRAVIK_IPC__.invoke('template_save', {
        template: {
          schema_version: 2, kind: 'dravik.template', id: '', name, pages: [{ page: 0, w: 595, h: 842, rotate: 0, llx: 0, lly: 0 }],
          slots: [{
            slot_id: '01HZZZZZZZCCCCCCCCCCCCCCCC', role_name: role, page: 0, rect_fraction: { x: 0.1, y: 0.1, w: 0.3, h: 0.08 },
            appearance: { text_lines: [{ key: 'signer_name', source: 'from-cert', enabled: true }], layout: 'image-left', image_ratio: 40, border: true, show_emblem: true },
            color: '#1a73e8',
          }],
          created_at: '', updated_at: '',
        },
      }),
    [ROLE, TEMPLATE],
  );
}

// The focused element as a user hears it: its own label, the label around it, or its text.
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return '(sayfa)';
    const text = (t) => (t ?? '').replace(/\s+/g, ' ').trim();
    // A label's own words, without those of the control it wraps (a select's options).
    // A certificate's option: its name in bold, without the details beside it.
    const own = el.labels && el.labels[0] ? el.labels[0].querySelector('strong') ?? el.labels[0] : null;
    const label = own ? text([...own.childNodes].filter((n) => !n.contains(el)).map((n) => n.textContent).join(' ')) : '';
    const name = el.getAttribute('aria-label') || label || text(el.textContent);
    return `${el.tagName.toLowerCase()}${el.type === 'radio' || el.type === 'checkbox' ? ':' + el.type : ''} ${text(name)}`;
  });
// Focus moves that follow a render (a dialog's opening or closing, a step move) land a moment after the DOM
// change that a wait sees: the focus is read until it is `want` or the wait gives up.
const focusSettles = (page, want) => pollUntil(() => focused(page), (f) => f === want);
const focusInside = (page, selector) => page.evaluate((sel) => !!document.activeElement?.closest(sel), selector);

// Presses Tab (or Shift+Tab) until the focus is on `want` and answers every stop on the way, `want` last; a
// road longer than `most` stops is a failure that shows the stops.
async function tabTo(page, want, { back = false, most = 40 } = {}) {
  const seen = [];
  for (let i = 0; i < most; i++) {
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
    const at = await focused(page);
    seen.push(at);
    if (at === want) return seen;
  }
  throw new Error(`focus never reached ${want}: ${seen.join(' → ')}`);
}

// The card's certificates are listed; under load the card child can run past its limit, so "Yenile" asks again.
async function waitForCertificates(page) {
  const radio = page.getByRole('radio', { name: /Rsa Imzaci/ });
  const wizard = wizardOf(page);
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

// Picks through the queued dialog (`kind` "folder" or "open") with `press`, which clicks or presses the pick
// button, and waits until the core's scan has answered.
async function pickAndWait(page, kind, answer, press) {
  const wizard = wizardOf(page);
  const before = (await rig.calls('bulk_scan')).length;
  await rig.queueDialog(kind, answer);
  await press();
  await rig.nextCall('bulk_scan', before);
  await wizard.getByRole('button', { name: 'Dosya Seç' }).and(page.locator(':enabled')).waitFor({ timeout: 5 * LONG_WAIT_MS });
}
// A scan child that runs past its own time limit on a busy machine leaves its file unreadable; the user then
// scans again, as the tests here do (at most twice more).
const RESCANS = 2;

test('the wizard by keyboard alone: tab order, Escape returns the focus to the opener, the PIN on the keypad, three signed files', async () => {
  const docs = path.join(work, 'klavye');
  mkdirSync(docs, { recursive: true });
  for (const name of ['1.pdf', '2.pdf', '3.pdf']) writeFileSync(path.join(docs, name), makePdf(A4));
  const { context, page, problems } = await rig.open({ clock: true });
  await login(page);
  await ensureTemplate(page);
  const wizard = wizardOf(page);

  // Into the view from the toolbar, then Tab until the focus is in the wizard: its first stop is "Klasör Seç".
  await toolbarButton(page).focus();
  await page.keyboard.press('Enter');
  await wizard.getByRole('heading', { name: 'Toplu İmzala' }).waitFor({ timeout: LONG_WAIT_MS });
  const stops = [];
  for (let i = 0; i < 40 && !(await focusInside(page, '.bulk-wizard')); i++) {
    await page.keyboard.press('Tab');
    stops.push(await focused(page));
  }
  assert.equal(await focused(page), 'button Klasör Seç', stops.join(' → '));
  assert.equal(await wizard.locator('.bulk-count').textContent(), 'Henüz belge seçilmedi.');
  // With no document: the two pick buttons, the placement and overwrite groups (one stop each), "İptal";
  // "İleri" is disabled and left out.
  assert.deepEqual(await tabTo(page, 'button İptal'), [
    'button Dosya Seç',
    'input:radio Klasörlerin altına imzali/ klasörü içine',
    'input:radio Numaralandır (kaynağı korur)',
    'button İptal',
  ]);
  assert.equal(await wizard.getByRole('button', { name: 'İleri' }).getAttribute('title'), 'En az bir belge seçin.');

  // Arrow keys move inside a radio group: the placement text follows.
  await tabTo(page, 'input:radio Klasörlerin altına imzali/ klasörü içine', { back: true });
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(page), 'input:radio Aynı seviyede yeni klasör yarat');
  await wizard.getByLabel('Klasör adı').waitFor();
  assert.match(await wizard.locator('fieldset', { hasText: 'İmzalı Dosya Konumu' }).locator('p').textContent(), /^Seçilen klasörün yanında "imzali_\d{8}_\d{4}" klasörü oluşturulur; alt klasör yapısı ve dosya adları aynen korunur\. Kaynak belgeler değişmez\.$/);
  await page.keyboard.press('ArrowUp');
  assert.equal(await wizard.locator('fieldset', { hasText: 'İmzalı Dosya Konumu' }).locator('p').textContent(), 'İmzalı çıktılar her belgenin kendi klasöründeki imzali/ alt klasörüne yazılır. Kaynak belgeler değişmez.');

  // "Klasör Seç" by Enter; the folder comes from the queued dialog.
  await tabTo(page, 'button Klasör Seç', { back: true });
  await pickAndWait(page, 'folder', docs, () => page.keyboard.press('Enter'));
  for (let i = 0; i < RESCANS && (await wizard.locator('.bulk-docrow input:disabled').count()) > 0; i++) {
    await tabTo(page, 'button Klasör Seç', { back: true });
    await pickAndWait(page, 'folder', docs, () => page.keyboard.press('Enter'));
  }
  await wizard.locator('.bulk-count', { hasText: '3 belge bulundu, 0 tanesi seçili.' }).waitFor({ timeout: LONG_WAIT_MS });
  // The pick button is disabled during the scan; the count line takes the focus once it ends.
  assert.equal(await focusSettles(page, 'p 3 belge bulundu, 0 tanesi seçili.'), 'p 3 belge bulundu, 0 tanesi seçili.');
  // Each row: its checkbox, "Görüntüle", "Kaldır"; the rows in name order.
  assert.deepEqual(await tabTo(page, 'button 3.pdf belgesini listeden çıkar'), [
    'input:checkbox 1.pdf', 'button Görüntüle', 'button 1.pdf belgesini listeden çıkar',
    'input:checkbox 2.pdf', 'button Görüntüle', 'button 2.pdf belgesini listeden çıkar',
    'input:checkbox 3.pdf', 'button Görüntüle', 'button 3.pdf belgesini listeden çıkar',
  ]);
  // Space ticks a document; "Seçimi kaldır" then stands after the count line.
  for (const name of ['3.pdf', '2.pdf', '1.pdf']) {
    await tabTo(page, `input:checkbox ${name}`, { back: true });
    await page.keyboard.press('Space');
  }
  await wizard.locator('.bulk-count', { hasText: '3 belge bulundu, 3 tanesi seçili.' }).waitFor();
  assert.deepEqual(await tabTo(page, 'button Klasör Seç', { back: true }), ['button Seçimi kaldır', 'button Dosya Seç', 'button Klasör Seç']);

  // The preview by Enter on "Görüntüle"; Escape closes it and the focus is back on that row's button.
  await tabTo(page, 'input:checkbox 2.pdf');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'button Görüntüle');
  await page.keyboard.press('Enter');
  const preview = page.getByRole('dialog', { name: 'Önizleme: 2.pdf' });
  await preview.getByText(' · 1 sayfa').waitFor({ timeout: LONG_WAIT_MS });
  assert.ok(await pollUntil(() => focusInside(page, '.bulk-preview'), (v) => v), 'the focus moved into the preview');
  assert.equal(await preview.getByText('Salt okunur').count(), 1);
  await shot(page, 'keyboard-preview');
  await page.keyboard.press('Escape');
  await preview.waitFor({ state: 'detached' });
  assert.equal(await focusSettles(page, 'button Görüntüle'), 'button Görüntüle');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(page), 'input:checkbox 2.pdf', 'back on the row whose preview was open');
  await shot(page, 'keyboard-documents');

  // "İleri" asks first; Escape answers "Vazgeç" and gives the focus back to "İleri".
  assert.deepEqual((await tabTo(page, 'button İleri')).slice(-2), ['button İptal', 'button İleri']);
  await page.keyboard.press('Enter');
  const ask = page.getByRole('alertdialog', { name: 'Belgeleri kontrol ettiniz mi?' });
  await ask.getByText('3 belge seçtiniz. Tüm dosyaları gördüğünüzü ve kontrol ettiğinizi onaylıyor musunuz?').waitFor();
  assert.equal(await focusSettles(page, 'button Vazgeç'), 'button Vazgeç', 'the safe answer has the focus');
  // Tab stays inside the question: its two buttons, round and round.
  assert.deepEqual([...(await tabTo(page, 'button Evet, onaylıyorum', { most: 1 })), ...(await tabTo(page, 'button Vazgeç', { most: 1 }))], ['button Evet, onaylıyorum', 'button Vazgeç']);
  await shot(page, 'keyboard-ask');
  await page.keyboard.press('Escape');
  await ask.waitFor({ state: 'detached' });
  assert.equal(await focusSettles(page, 'button İleri'), 'button İleri');
  assert.equal(await wizard.locator('.bulk-stepper__item--current').textContent(), '1Belgeler');
  await page.keyboard.press('Enter');
  await ask.waitFor();
  await focusSettles(page, 'button Vazgeç');
  await tabTo(page, 'button Evet, onaylıyorum', { most: 1 });
  await page.keyboard.press('Enter');

  // Step 2: the template by arrow key in its select, the role by Space.
  await wizard.locator('.bulk-stepper__item--current', { hasText: 'Şablon ve Rol' }).waitFor();
  assert.equal(await wizard.getByRole('button', { name: 'İleri' }).getAttribute('title'), 'Bir şablon seçin.');
  // The step's heading holds the focus; the template select is the next stop.
  assert.equal(await focusSettles(page, 'h2 Toplu İmzala'), 'h2 Toplu İmzala');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'select Şablon');
  const options = await wizard.getByRole('combobox').locator('option').allTextContents();
  assert.equal(options[0], 'Şablon seçin…');
  for (let i = options.indexOf(TEMPLATE); i > 0; i--) await page.keyboard.press('ArrowDown');
  await wizard.getByRole('group', { name: 'Hangi rol sizsiniz?' }).waitFor();
  assert.equal(await wizard.getByRole('button', { name: 'İleri' }).getAttribute('title'), 'İmzalayacağınız rolü seçin.');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), `input:radio ${ROLE}`);
  await page.keyboard.press('Space');
  await wizard.getByRole('img', { name: 'Zozo görünümü önizlemesi' }).waitFor({ timeout: LONG_WAIT_MS });
  assert.deepEqual(await tabTo(page, 'button İleri'), ['button Geri', 'button İptal', 'button İleri']);
  await shot(page, 'keyboard-template');
  await page.keyboard.press('Enter');

  // Step 3: the certificate by arrow keys in its group, then "İmzala".
  await wizard.locator('.bulk-stepper__item--current', { hasText: 'İmzala' }).waitFor();
  await waitForCertificates(page);
  assert.equal(await focusSettles(page, 'h2 Toplu İmzala'), 'h2 Toplu İmzala');
  // From here the page's time stands still: no token watch tick re-reads the card in the middle of a tab road,
  // and the PIN's idle clearing cannot overtake a slow machine.
  await page.clock.pauseAt(Date.now() + 5000);
  await wizard.getByRole('button', { name: 'Yenile', exact: true }).and(page.locator(':enabled')).waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await wizard.getByRole('button', { name: 'İmzala', exact: true }).getAttribute('title'), 'İmzalamak için listeden bir sertifika seçin.');
  // No certificate chosen: the group's first option (the token's order) is its stop; Space chooses it, an
  // arrow key moves to the other one and chooses that.
  await page.keyboard.press('Tab');
  const first = await focused(page);
  assert.match(first, /^input:radio (Ec|Rsa) Imzaci$/);
  await page.keyboard.press(first === 'input:radio Rsa Imzaci' ? 'Space' : 'ArrowDown');
  assert.equal(await focused(page), 'input:radio Rsa Imzaci');
  const rsa = wizard.getByRole('radio', { name: /Rsa Imzaci/ });
  assert.ok(await pollUntil(() => rsa.isChecked(), (v) => v));
  await wizard.getByRole('button', { name: 'Sertifikayı Görüntüle' }).waitFor();
  assert.deepEqual(await tabTo(page, 'button İptal'), [
    'button Yenile', 'button Sertifikayı Görüntüle', 'select Zozo seviyesi', 'button İmzala', 'button Vazgeç', 'button Geri', 'button İptal',
  ]);
  await shot(page, 'keyboard-sign');

  // The PIN dialog: the focus starts in the PIN field, Tab goes round inside it (the keypad's "Temizle" and
  // "Sil" and the dialog's "İmzala" are disabled while the PIN is empty), Escape closes it and the focus is back
  // on "İmzala".
  await tabTo(page, 'button İmzala', { back: true });
  await page.keyboard.press('Enter');
  const dialog = page.getByRole('dialog', { name: 'PIN girişi' });
  await dialog.getByText('PIN yalnızca bir kez istenir ve tüm belgeler için kullanılır.').waitFor();
  assert.equal(await focusSettles(page, 'input PIN'), 'input PIN');
  const round = await tabTo(page, 'input PIN', { most: 20 });
  assert.deepEqual(round.slice(0, 11), ['button 1', 'button 2', 'button 3', 'button 4', 'button 5', 'button 6', 'button 7', 'button 8', 'button 9', 'button 0', 'button Vazgeç']);
  // Then the other card of the token (the card-switch list stands above the PIN field), and the field again.
  assert.equal(round.length, 13, round.join(' → '));
  assert.match(round[11], /^button .*Ec Imzaci$/);
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await focusSettles(page, 'button İmzala'), 'button İmzala');

  // Again, with the PIN typed on the keypad by Enter and Space on its keys.
  await page.keyboard.press('Enter');
  await dialog.waitFor();
  assert.equal(await focusSettles(page, 'input PIN'), 'input PIN');
  for (const [i, d] of [...PIN].entries()) {
    await tabTo(page, `button ${d}`, { most: 12 });
    await page.keyboard.press(i % 2 === 0 ? 'Enter' : 'Space');
  }
  assert.equal(await dialog.getByLabel('PIN', { exact: true }).inputValue(), PIN);
  assert.equal(await focused(page), `button ${PIN.at(-1)}`, 'the key keeps the focus');
  // With a PIN, "Temizle", "Sil" and "İmzala" are stops too.
  const rest = await tabTo(page, 'button İmzala', { most: 12 });
  assert.deepEqual(rest.slice(-5), ['button Temizle', 'button 0', 'button Sil', 'button Vazgeç', 'button İmzala']);
  await shot(page, 'keyboard-pin');
  await page.keyboard.press('Enter');
  const confirm = page.getByRole('dialog', { name: 'İmzalamayı onayla' });
  await confirm.getByText('3 belgeyi imzalayacaksınız. Listeyi kontrol edin:').waitFor();
  assert.deepEqual(await confirm.locator('.bulk-confirm-list li').allTextContents(), ['1.pdf', '2.pdf', '3.pdf']);
  assert.equal(await confirm.getByText('Onaylıyor musunuz, hepsini imzalayacağız.').count(), 1);
  assert.ok(await focusInside(page, '.bulk-pin-modal'), 'the focus stays in the dialog');
  // The confirmation's two answers are its only stops; "Geri" goes back to the PIN with the PIN kept.
  await tabTo(page, 'button Geri', { most: 2 });
  assert.deepEqual([...(await tabTo(page, 'button Evet, hepsini imzala', { most: 1 })), ...(await tabTo(page, 'button Geri', { most: 1 }))], ['button Evet, hepsini imzala', 'button Geri']);
  await shot(page, 'keyboard-confirm');
  await page.keyboard.press('Enter');
  await dialog.getByLabel('PIN', { exact: true }).waitFor();
  assert.equal(await dialog.getByLabel('PIN', { exact: true }).inputValue(), PIN);
  await tabTo(page, 'button İmzala', { most: 20 });
  await page.keyboard.press('Enter');
  await confirm.waitFor();
  await tabTo(page, 'button Evet, hepsini imzala', { most: 2 });
  await page.keyboard.press('Enter');

  // Step 4: the heading takes the focus; the result's buttons in order, then "Kapat".
  try {
    await wizard.locator('.bulk-terminal-heading').waitFor({ timeout: 6 * LONG_WAIT_MS });
  } catch (e) {
    throw new Error(`${e.message}\npage: ${await page.locator('body').innerText()}`);
  }
  const outcome = await wizard.locator('.bulk-wizard__body').innerText();
  assert.equal(await wizard.locator('.bulk-terminal-heading').textContent(), 'Toplu imzalama tamamlandı', outcome);
  assert.equal(await wizard.locator('.bulk-summary').textContent(), '3 başarılı, 0 başarısız, 0 atlandı', outcome);
  assert.equal(await focusSettles(page, 'h2 Toplu İmzala'), 'h2 Toplu İmzala');
  assert.deepEqual(await tabTo(page, 'button Kapat'), ['button Raporu İndir', 'button Çıktı klasörünü aç', 'button Raporu Göster', 'button Yeni toplu iş', 'button Kapat']);
  await shot(page, 'keyboard-result');
  await tabTo(page, 'button Çıktı klasörünü aç', { back: true });
  const revealed = (await rig.calls('bulk_reveal')).length;
  await page.keyboard.press('Enter');
  const reveal = await rig.nextCall('bulk_reveal', revealed);
  assert.ok(typeof reveal.args.token === 'string' && reveal.args.token !== '');
  await tabTo(page, 'button Raporu İndir', { back: true });
  const downloading = page.waitForEvent('download');
  await page.keyboard.press('Enter');
  assert.match((await downloading).suggestedFilename(), /^toplu-imza-raporu-\d{8}-\d{4}\.csv$/);

  // What the run wrote: one valid signature in each output, which qpdf finds sound.
  const outputs = readdirSync(path.join(docs, 'imzali'));
  assert.deepEqual(outputs.map((o) => o.replace(/_imzali_\d{8}_\d{6}\.pdf$/, '.pdf')).sort(), ['1.pdf', '2.pdf', '3.pdf']);
  for (const out of outputs) {
    const file = path.join(docs, 'imzali', out);
    const sig = execFileSync('pdfsig', [file]).toString();
    assert.equal((sig.match(/Signature is Valid/g) ?? []).length, 1, `${out}\n${sig}`);
    execFileSync('qpdf', ['--check', file]);
  }
  assert.ok(!JSON.stringify(await rig.state()).includes(`"pin":"${PIN}"`), 'the PIN is masked in the command log');
  assert.deepEqual(problems, []);
  await context.close();
});

// The folder of 10,000 documents. The core reads each PDF in a scan child of its own, one after another (about a
// second each in this build on a busy machine), so ten of the files are one-page PDFs it reads; the others are
// links to one sparse file past the largest size a scan reads, which it lists as unreadable without a child.
const MANY = 10000;
const READ_EVERY = 1111;
const manyName = (i) => `belge-${String(i).padStart(5, '0')}.pdf`;
function makeManyFolder() {
  const dir = path.join(work, 'on-bin');
  mkdirSync(dir, { recursive: true });
  const pdf = path.join(work, 'tek-sayfa.pdf');
  writeFileSync(pdf, makePdf(A4));
  const big = path.join(work, 'buyuk.pdf');
  const fd = openSync(big, 'w');
  ftruncateSync(fd, 600 * 1024 * 1024 + 1);
  closeSync(fd);
  for (let i = 0; i < MANY; i++) linkSync(i % READ_EVERY === 0 ? pdf : big, path.join(dir, manyName(i)));
  return dir;
}

// The document rows the list has built, by name, and the list's scroll height.
const builtRows = (page) =>
  page.evaluate(() => {
    const list = document.querySelector('.bulk-doclist');
    return { names: [...list.querySelectorAll('[role=listitem] .bulk-docrow__name')].map((n) => n.textContent), height: list.scrollHeight };
  });
const scrollListTo = (page, top) =>
  page.evaluate((t) => {
    const list = document.querySelector('.bulk-doclist');
    list.scrollTop = t;
    list.dispatchEvent(new Event('scroll'));
  }, top);

// Runs `act` in the page and answers the milliseconds until `selector` matches (with the text `text` when
// one is given) and the next frame is drawn.
const paintAfter = async (page, act, selector, text = null) => (await paintParts(page, act, selector, text)).total;
// The same with how much of it the machine's load explains (withLateness): `beyond` is the rest.
const paintBeyondLoad = async (page, act, selector) => {
  const { value, slack } = await withLateness(() => paintAfter(page, act, selector));
  return { ms: value, beyond: value - slack };
};
// The same, and the page's own part of it: from the moment the scripts and styles that the action fetched had
// arrived (the ASan debug bridge serves them slowly) to the drawn frame.
const paintParts = (page, act, selector, text = null) =>
  page.evaluate(
    ([actText, sel, want]) =>
      new Promise((resolve) => {
        const seen = () => {
          const el = document.querySelector(sel);
          return el != null && (want == null || el.textContent === want);
        };
        const start = performance.now();
        const obs = new MutationObserver(() => {
          if (seen()) {
            obs.disconnect();
            requestAnimationFrame(() => {
              const end = performance.now();
              const fetched = performance.getEntriesByType('resource').filter((r) => r.startTime >= start && /\/assets\/.*\.(js|css)$/.test(r.name));
              const arrived = Math.max(start, ...fetched.map((r) => r.responseEnd));
              resolve({ total: end - start, own: end - arrived });
            });
          }
        });
        obs.observe(document.body, { childList: true, subtree: true, characterData: true });
        new Function(actText)();
      }),
    [act, selector, text],
  );
const clickText = (selector, text) => `[...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => e.textContent.trim() === ${JSON.stringify(text)}).click();`;

test('10,000 scanned documents: only the rows in view are built, also at the middle and the end; every readable one selected', async () => {
  const dir = makeManyFolder();
  const { context, page, problems } = await rig.open();
  await toolbarButton(page).click();
  const wizard = wizardOf(page);
  const readable = Array.from({ length: Math.ceil(MANY / READ_EVERY) }, (_, k) => k * READ_EVERY);
  const unreadableOnes = async () => {
    const out = [];
    for (const i of readable) {
      await scrollListTo(page, Math.max(0, i * ROW_PX - ROW_PX));
      const box = wizard.getByRole('checkbox', { name: manyName(i), exact: true });
      await box.waitFor();
      if (await box.isDisabled()) out.push(manyName(i));
    }
    await scrollListTo(page, 0);
    return out;
  };
  const pickFolder = () => wizard.getByRole('button', { name: 'Klasör Seç' }).click();
  const t0 = Date.now();
  await pickAndWait(page, 'folder', dir, pickFolder);
  const count = wizard.locator('.bulk-count');
  await count.filter({ hasText: `${MANY} belge bulundu, 0 tanesi seçili.` }).waitFor();
  console.log(`10,000 documents: scanned by the core and listed ${Date.now() - t0} ms after "Klasör Seç"`);
  for (let i = 0; i < RESCANS && (await unreadableOnes()).length > 0; i++) await pickAndWait(page, 'folder', dir, pickFolder);
  assert.deepEqual(await unreadableOnes(), [], 'every PDF of the folder was read');
  await pollUntil(() => builtRows(page), (r) => r.names[0] === manyName(0));

  // The list keeps the whole height and builds only what is in view plus a few spare rows.
  const top = await builtRows(page);
  assert.equal(top.height, MANY * ROW_PX);
  assert.ok(top.names.length <= MOST_ROWS_BUILT, `${top.names.length} rows built at the top`);
  assert.deepEqual(top.names.slice(0, 3), [manyName(0), manyName(1), manyName(2)]);
  const unreadable = wizard.getByRole('listitem').filter({ has: page.getByText(manyName(1), { exact: true }) });
  assert.equal(await unreadable.locator('.bulk-docrow__badge').textContent(), 'Okunamıyor');
  assert.equal(await unreadable.locator('.bulk-docrow__badge').getAttribute('title'), 'Dosya çok büyük (600 MB üzeri); incelenemedi.');
  assert.equal(await unreadable.getByRole('checkbox').isDisabled(), true);
  assert.match(await unreadable.locator('.bulk-docrow__meta').textContent(), /600\.0 MB$/);
  assert.equal(await wizard.getByRole('listitem').filter({ has: page.getByText(manyName(0), { exact: true }) }).locator('.bulk-docrow__meta').textContent(), '1 sayfa 1 KB');
  await shot(page, 'many-top');

  for (const [at, label] of [[MANY / 2, 'middle'], [MANY - 1, 'end']]) {
    await scrollListTo(page, at * ROW_PX);
    const rows = await pollUntil(() => builtRows(page), (r) => r.names.includes(manyName(at)));
    assert.ok(rows.names.includes(manyName(at)), `${label}: ${rows.names.join(', ')}`);
    assert.ok(rows.names.length <= MOST_ROWS_BUILT, `${rows.names.length} rows built at the ${label}`);
    assert.ok(!rows.names.includes(manyName(0)), `the first rows are gone at the ${label}`);
  }
  // At the end: the last name is in sight, the last row built.
  const last = await builtRows(page);
  assert.equal(last.names.at(-1), manyName(MANY - 1));
  assert.ok(await wizard.getByText(manyName(MANY - 1), { exact: true }).isVisible());
  await shot(page, 'many-end');

  // Every readable document ticked, each reached by scrolling to it.
  for (const i of readable) {
    await scrollListTo(page, Math.max(0, i * ROW_PX - ROW_PX));
    await wizard.getByRole('checkbox', { name: manyName(i), exact: true }).check();
  }
  await count.filter({ hasText: `${MANY} belge bulundu, ${readable.length} tanesi seçili.` }).waitFor();
  assert.equal(await count.textContent(), `${MANY} belge bulundu, 10 tanesi seçili.`);
  assert.equal(await wizard.getByRole('button', { name: 'İleri' }).getAttribute('title'), null, 'the step can be left');
  await shot(page, 'many-selected');

  // One tick more and one less, timed from the change to the drawn count line: the whole list is looked at.
  await scrollListTo(page, 0);
  await wizard.getByRole('checkbox', { name: manyName(0), exact: true }).waitFor();
  const toggleFirst = `document.querySelector('input[aria-label="${manyName(0)}"]').click();`;
  const untick = await paintAfter(page, toggleFirst, '.bulk-count', `${MANY} belge bulundu, 9 tanesi seçili.`);
  const tick = await paintAfter(page, toggleFirst, '.bulk-count', `${MANY} belge bulundu, 10 tanesi seçili.`);
  console.log(`one tick in a list of 10,000: ${untick.toFixed(0)} / ${tick.toFixed(0)} ms to the next drawn frame`);

  // Clearing ten asks first; Escape keeps the selection and gives the focus back to "Seçimi kaldır".
  await wizard.getByRole('button', { name: 'Seçimi kaldır' }).focus();
  await page.keyboard.press('Enter');
  const ask = page.getByRole('alertdialog', { name: '10 belgenin seçimi kaldırılsın mı?' });
  await ask.waitFor();
  assert.equal(await focusSettles(page, 'button Vazgeç'), 'button Vazgeç');
  await page.keyboard.press('Escape');
  await ask.waitFor({ state: 'detached' });
  assert.equal(await focusSettles(page, 'button Seçimi kaldır'), 'button Seçimi kaldır');
  assert.equal(await count.textContent(), `${MANY} belge bulundu, 10 tanesi seçili.`);

  // Away to the signing screen and back: the view with 10,000 documents drawn again.
  await page.getByRole('toolbar', { name: 'Araç çubuğu' }).getByRole('button', { name: 'Zozo ekranı' }).click();
  await wizard.waitFor({ state: 'detached' });
  const { ms: back, beyond } = await paintBeyondLoad(page, `document.querySelector('.toolbar button[aria-label="Toplu imza"]').click();`, '.bulk-doclist [role=listitem]');
  assert.equal(await count.textContent(), `${MANY} belge bulundu, 10 tanesi seçili.`);
  assert.ok((await builtRows(page)).names.length <= MOST_ROWS_BUILT);
  console.log(`the bulk view with 10,000 documents drawn again: ${back.toFixed(0)} ms (aim under 500 ms)`);
  assert.ok(beyond < 3000, `${back} ms, ${beyond} ms beyond what the load explains`);

  await wizard.getByRole('button', { name: 'Seçimi kaldır' }).click();
  await page.getByRole('alertdialog', { name: '10 belgenin seçimi kaldırılsın mı?' }).getByRole('button', { name: 'Evet, kaldır' }).click();
  await count.filter({ hasText: `${MANY} belge bulundu, 0 tanesi seçili.` }).waitFor();
  assert.deepEqual(problems, []);
  await context.close();
});

// A PDF as poppler's pdfsig signs it: a key of its own, under a self-made certificate, in an NSS database.
function pdfsigSigned(input, output) {
  const dir = mkdtempSync(path.join(work, 'pdfsig-'));
  const run = (cmd, args) => execFileSync(cmd, args, { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
  run('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'k.pem', '-out', 'c.pem', '-days', '30', '-subj', '/C=TR/CN=Baska Imzaci',
    '-addext', 'keyUsage=critical,digitalSignature,nonRepudiation']);
  run('openssl', ['pkcs12', '-export', '-in', 'c.pem', '-inkey', 'k.pem', '-out', 's.p12', '-passout', 'pass:parola', '-name', 'baska']);
  mkdirSync(path.join(dir, 'nss'));
  run('certutil', ['-N', '-d', 'sql:nss', '--empty-password']);
  run('pk12util', ['-d', 'sql:nss', '-i', 's.p12', '-W', 'parola']);
  run('pdfsig', ['-nssdir', 'sql:nss', '-add-signature', '-nick', 'baska', '-new-signature-field-name', 'Baska', input, output]);
  return output;
}

// The signatures pdfsig itself finds in a file.
const pdfsigCount = (file) => (execFileSync('pdfsig', [file]).toString().match(/^Signature #\d+:/gm) ?? []).length;

// Where the parts of one document row stand: each part's box and whether it is whole inside its row (which clips
// what overflows it), inside the list's visible area and the window, drawn on top at its middle, and not cut
// inside its own box.
const rowParts = (row) =>
  row.evaluate((r) => {
    const list = r.closest('.bulk-doclist').getBoundingClientRect();
    const box = r.getBoundingClientRect();
    const within = (q, o) => q.left >= o.left - 1 && q.right <= o.right + 1 && q.top >= o.top - 1 && q.bottom <= o.bottom + 1;
    const part = (el) => {
      if (!el) return null;
      const q = el.getBoundingClientRect();
      const at = document.elementFromPoint(q.left + q.width / 2, q.top + q.height / 2);
      return {
        left: q.left,
        right: q.right,
        top: q.top,
        bottom: q.bottom,
        width: q.width,
        whole: q.width > 0 && within(q, box) && within(q, list) && within(q, { left: 0, top: 0, right: innerWidth, bottom: innerHeight }),
        onTop: at === el || el.contains(at),
        cut: el.scrollWidth > el.clientWidth + 1,
      };
    };
    return {
      name: part(r.querySelector('.bulk-docrow__name')),
      hint: part(r.querySelector('.bulk-docrow__hint')),
      sub: part(r.querySelector('.bulk-docrow__sub')),
      meta: part(r.querySelector('.bulk-docrow__meta')),
      badge: part(r.querySelector('.bulk-docrow__badge')),
      view: part(r.querySelector('.bulk-docrow__view')),
      remove: part(r.querySelector('.bulk-docrow__remove')),
    };
  });

test('an unreadable PDF says why and an already signed one says that signing adds a signature, whole in view at both sizes', async () => {
  const dir = path.join(work, 'nedenler');
  mkdirSync(dir, { recursive: true });
  const plain = path.join(dir, 'duz.pdf');
  writeFileSync(plain, makePdf(A4));
  // The first object cut off in the middle: the header still says PDF, nothing after it can be read.
  writeFileSync(path.join(dir, 'bozuk.pdf'), makePdf(A4).subarray(0, 40));
  const signed = pdfsigSigned(plain, path.join(dir, 'imzali.pdf'));
  const LONG = 'Tedarik_Sozlesmesi_2026_Ek_Protokol_Nihai_Surum_Hukuk_Birimi_Gozden_Gecirdi_Imzali.pdf';
  const longSigned = pdfsigSigned(plain, path.join(dir, LONG));
  assert.equal(pdfsigCount(signed), 1, 'pdfsig finds its own signature');
  assert.equal(pdfsigCount(longSigned), 1);

  const { context, page, problems } = await rig.open();
  await toolbarButton(page).click();
  const wizard = wizardOf(page);
  const row = (name) => wizard.getByRole('listitem').filter({ has: page.getByText(name, { exact: true }) });
  const NOT_PDF = 'Dosya PDF olarak açılamadı; bozuk ya da PDF değil.';
  const HINT = 'Zaten imzalı, imzalamak yeni bir imza ekler';
  // Read as it would be on a calm machine: every PDF readable, the damaged one refused for what it is, not for a
  // scan child that ran out of time.
  const settled = async () => {
    for (const name of ['duz.pdf', 'imzali.pdf', LONG]) if (await row(name).getByRole('checkbox').isDisabled()) return false;
    return (await row('bozuk.pdf').locator('.bulk-docrow__badge').getAttribute('title')) === NOT_PDF;
  };
  const pickFolder = () => wizard.getByRole('button', { name: 'Klasör Seç' }).click();
  await pickAndWait(page, 'folder', dir, pickFolder);
  await wizard.locator('.bulk-count', { hasText: '4 belge bulundu, 0 tanesi seçili.' }).waitFor({ timeout: LONG_WAIT_MS });
  for (let i = 0; i < RESCANS && !(await settled()); i++) await pickAndWait(page, 'folder', dir, pickFolder);

  // The damaged file: the short badge, its reason as the tooltip and as text a screen reader reads with the row.
  const damaged = row('bozuk.pdf');
  const badge = damaged.locator('.bulk-docrow__badge');
  assert.equal(await badge.textContent(), 'Okunamıyor');
  assert.equal(await badge.getAttribute('title'), NOT_PDF);
  assert.equal(await damaged.locator('.sr-only').textContent(), NOT_PDF);
  assert.match(await damaged.ariaSnapshot(), new RegExp(`Okunamıyor[\\s\\S]*${NOT_PDF.replace(/[.;()]/g, '\\$&')}`));
  assert.equal(await damaged.getByRole('checkbox').isDisabled(), true);
  assert.equal(await damaged.locator('.bulk-docrow__hint').count(), 0);
  // The signed files: signable, with the hint; the plain one has neither hint nor badge.
  for (const name of ['imzali.pdf', LONG]) {
    assert.equal(await row(name).locator('.bulk-docrow__hint').textContent(), HINT, name);
    assert.equal(await row(name).locator('.bulk-docrow__badge').count(), 0, name);
    assert.equal(await row(name).getByRole('checkbox').isDisabled(), false, name);
  }
  assert.equal(await row('duz.pdf').locator('.bulk-docrow__hint, .bulk-docrow__badge').count(), 0);
  // A selected row carries its addition time too: the fullest row there is.
  await row(LONG).getByRole('checkbox').check();
  await wizard.locator('.bulk-count', { hasText: '4 belge bulundu, 1 tanesi seçili.' }).waitFor();

  for (const [width, height] of MAIN_PAGE_SIZES) {
    await page.setViewportSize({ width, height });
    await row('duz.pdf').scrollIntoViewIfNeeded();
    const parts = Object.fromEntries(await Promise.all(['bozuk.pdf', 'duz.pdf', 'imzali.pdf', LONG].map(async (n) => [n, await rowParts(row(n))])));
    const faults = [];
    for (const [name, p] of Object.entries(parts)) {
      for (const [what, q] of Object.entries(p)) {
        if (!q) continue;
        if (what === 'name') continue;  // a long name is shortened with an ellipsis, the whole path is the row's tooltip
        if (!q.whole) faults.push(`${name} ${what}: not whole in view`);
        if (!q.onTop) faults.push(`${name} ${what}: covered`);
        if (q.cut) faults.push(`${name} ${what}: cut`);
      }
    }
    assert.deepEqual(faults, [], `${width}`);
    // The hint and the reason push nothing: "Kaldır" and "Görüntüle" stand in every row where they stand in the
    // plain one, the long name keeps room to be read, and the hint does not lie over it.
    for (const name of ['bozuk.pdf', 'imzali.pdf', LONG]) {
      assert.equal(Math.round(parts[name].remove.right), Math.round(parts['duz.pdf'].remove.right), `${width}: "Kaldır" moved in ${name}`);
      if (parts[name].view) assert.equal(Math.round(parts[name].view.left), Math.round(parts['duz.pdf'].view.left), `${width}: "Görüntüle" moved in ${name}`);
    }
    assert.ok(parts[LONG].name.width >= 160, `${width}: the long name keeps ${parts[LONG].name.width} px`);
    const { name: n, hint: h } = parts[LONG];
    assert.ok(h.top >= n.bottom - 1 || h.left >= n.right - 1, `${width}: the hint lies over the name`);
  }
  await shot(page, 'scan-reasons');
  await page.setViewportSize({ width: 1180, height: 760 });
  await realWindowShots(page, artefacts, 'bulk-more-scan-reasons');
  assert.deepEqual(problems, []);
  await context.close();
});

// The first paint of each step in five cold pages (the wizard's chunk not yet loaded in the first): from the
// action that shows the step to the next drawn frame. The medians are printed; only a value far beyond the aim
// (500 ms), past what the machine's load explains, fails. The result step follows a signing run and is drawn in the keyboard test above.
test('first paints of the wizard steps (printed)', async () => {
  const one = path.join(work, 'ilk-boya', 'tek.pdf');
  mkdirSync(path.dirname(one), { recursive: true });
  writeFileSync(one, makePdf(A4));
  const times = { documents: [], template: [], sign: [] };
  const beyondLoad = { documents: [], template: [], sign: [] };
  const own = [];
  for (let i = 0; i < 5; i++) {
    const { context, page, problems } = await rig.open();
    await toolbarButton(page).waitFor();
    if (i === 0) await ensureTemplate(page);
    const { value: first, slack } = await withLateness(() =>
      paintParts(page, `document.querySelector('.toolbar button[aria-label="Toplu imza"]').click();`, '.bulk-wizard .bulk-count'),
    );
    times.documents.push(first.total);
    beyondLoad.documents.push(first.total - slack);
    own.push(first.own);
    const wizard = wizardOf(page);
    assert.equal(await wizard.locator('.bulk-count').textContent(), 'Henüz belge seçilmedi.');
    const pickFile = () => wizard.getByRole('button', { name: 'Dosya Seç' }).click();
    const box = wizard.getByRole('checkbox', { name: 'tek.pdf', exact: true });
    await pickAndWait(page, 'open', [one], pickFile);
    for (let k = 0; k < RESCANS && (await box.isDisabled()); k++) await pickAndWait(page, 'open', [one], pickFile);
    await box.check();
    await wizard.getByRole('button', { name: 'İleri' }).click();
    await page.getByRole('alertdialog', { name: 'Belgeleri kontrol ettiniz mi?' }).waitFor();
    const template = await paintBeyondLoad(page, clickText('.bulk-modal button', 'Evet, onaylıyorum'), '.bulk-wizard__body select');
    times.template.push(template.ms);
    beyondLoad.template.push(template.beyond);
    await wizard.getByRole('combobox').selectOption({ label: TEMPLATE });
    await wizard.getByRole('group', { name: 'Hangi rol sizsiniz?' }).getByRole('radio', { name: ROLE }).check();
    const sign = await paintBeyondLoad(page, clickText('.bulk-wizard__foot button', 'İleri'), '.bulk-wizard__body section[aria-label="Sertifika"]');
    times.sign.push(sign.ms);
    beyondLoad.sign.push(sign.beyond);
    await wizard.getByRole('heading', { name: 'Sertifika' }).waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[2];
  const line = Object.entries(times).map(([step, xs]) => `${step} ${median(xs).toFixed(0)} ms (${xs.map((x) => x.toFixed(0)).join(', ')})`);
  console.log(`bulk wizard first paints, median of five cold pages: ${line.join('; ')} (aim under 500 ms)`);
  console.log(`the documents step ${median(own).toFixed(0)} ms after its chunk arrived (${own.map((x) => x.toFixed(0)).join(', ')})`);
  for (const [step, xs] of Object.entries(beyondLoad)) assert.ok(median(xs) < 3000, `${step}: median ${median(times[step])} ms, ${median(xs)} ms beyond what the load explains`);
});
