// The pages as a person meets them, measured in headless chromium against the real core at both window sizes:
// what sits on which line, what stays inside its panel, what moves under the pointer and what keeps its
// place. The suite reads the boxes the browser laid out, not only the DOM's text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { LONG_WAIT_MS, MAIN_PAGE_SIZES, pollUntil, realWindowShots, screenshotSizes, startPageSuite, stopCardSuite, wholeInSight, wrapFaults } from './page_rig.mjs';
import { makePdf } from './signing_fixture.mjs';
import { makePki, padesSign, pdfWithSignatureFields } from './verify_fixture.mjs';

const artefacts = process.env.DRAVIK_WEB_ARTEFACTS || tmpdir();
const work = mkdtempSync(path.join(tmpdir(), 'dravik-layout-'));
const home = path.join(work, 'home');
for (const d of [home, artefacts]) mkdirSync(d, { recursive: true });
const initScript = path.join(work, 'init.js');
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

const shot = (page, name) => screenshotSizes(page, artefacts, `layout-${name}`);

async function menu(page, title, entry) {
  await page.getByRole('menuitem', { name: title, exact: true }).click({ timeout: LONG_WAIT_MS });
  await page.getByRole('menuitem', { name: entry, exact: true }).click();
}

// Each sized page in turn: `fn(page, width)` runs on a fresh page of that size.
async function atEachSize(fn) {
  for (const [width, height] of MAIN_PAGE_SIZES) {
    const { context, page, problems } = await rig.open({ viewport: { width, height } });
    await fn(page, width);
    assert.deepEqual(problems, [], `at ${width}`);
    await context.close();
  }
}

// The boxes of each radio option in `group`: the radio, the first line of its text, its description and the
// whole option.
const radioOptions = (group) =>
  group.evaluate((g) => {
    const plain = (r) => (r ? { left: r.left, right: r.right, top: r.top, bottom: r.bottom } : null);
    const firstText = (el) => {
      const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let t = walk.nextNode(); t; t = walk.nextNode()) {
        if (!t.textContent.trim() || t.parentElement.closest('.hint')) continue;
        const range = document.createRange();
        range.selectNodeContents(t);
        return { text: t.textContent.trim(), box: plain(range.getClientRects()[0]) };
      }
      return null;
    };
    const within = plain(g.getBoundingClientRect());
    const options = [...g.querySelectorAll('label')].filter((l) => l.querySelector('input[type=radio]'));
    return {
      within,
      options: options.map((l) => {
        const hint = l.querySelector('.hint');
        const range = document.createRange();
        range.selectNodeContents(l);
        const parts = [...range.getClientRects()];
        return {
          radio: plain(l.querySelector('input').getBoundingClientRect()),
          name: firstText(l),
          hint: hint ? plain(hint.getBoundingClientRect()) : null,
          top: Math.min(...parts.map((r) => r.top)),
          bottom: Math.max(...parts.map((r) => r.bottom)),
          right: Math.max(...parts.map((r) => r.right)),
        };
      }),
    };
  });

test('Ayarlar ▸ TSA: one provider per row, its radio before its name, its description under the name', async () => {
  await atEachSize(async (page, width) => {
    await menu(page, 'Ayarlar', 'TSA');
    const group = page.getByRole('radiogroup', { name: 'Zaman damgası sağlayıcısı' });
    await group.getByRole('radio').nth(3).waitFor({ timeout: LONG_WAIT_MS });
    const { within, options } = await radioOptions(group);
    assert.ok(options.length >= 4, `${options.length} options`);
    const column = options[0].radio.left;
    options.forEach((o, i) => {
      const at = `${width}: option ${i} (${o.name?.text})`;
      assert.ok(Math.abs(o.radio.left - column) < 1, `${at}: its radio is not in the radio column`);
      assert.ok(o.name.box.left >= o.radio.right, `${at}: the name starts before its radio ends`);
      const mid = (o.radio.top + o.radio.bottom) / 2;
      assert.ok(mid > o.name.box.top && mid < o.name.box.bottom, `${at}: the radio is not on the name's line`);
      if (o.hint) {
        assert.ok(o.hint.top >= o.name.box.bottom - 1, `${at}: the description is not under the name`);
        assert.ok(o.hint.left >= o.radio.right, `${at}: the description reaches under the radio`);
      }
      assert.ok(o.right <= within.right + 1, `${at}: the option runs out of its group`);
      if (i > 0) assert.ok(o.top >= options[i - 1].bottom - 1, `${at}: shares a line with the option before it`);
    });
  });
  const { context, page } = await rig.open();
  await menu(page, 'Ayarlar', 'TSA');
  await page.getByRole('radiogroup', { name: 'Zaman damgası sağlayıcısı' }).getByRole('radio').nth(3).waitFor({ timeout: LONG_WAIT_MS });
  await shot(page, 'tsa-settings');
  await context.close();
});

// The top of the page shown in the viewer, measured from the viewer's own top (positive: below it).
const pageTopInViewer = (page, index) =>
  page.evaluate((i) => {
    const viewer = document.querySelector('.pane:not([hidden]) .viewer');
    const p = viewer.querySelector(`.doc-page[data-page-index="${i}"]`);
    return p.getBoundingClientRect().top - viewer.getBoundingClientRect().top;
  }, index);

test('a document opens at the top of page 1, and "go to page" lands at the top of that page', async () => {
  const file = path.join(work, 'alti-sayfa.pdf');
  writeFileSync(file, makePdf([[595, 842], [595, 842], [842, 595], [595, 842], [595, 842], [595, 842]]));
  await atEachSize(async (page, width) => {
    await rig.queueDialog('open', file);
    await page.getByRole('button', { name: 'Aç', exact: true }).click();
    await page.locator('.doc-page').nth(5).waitFor({ timeout: LONG_WAIT_MS });
    const toolbar = await page.getByRole('toolbar', { name: 'Araç çubuğu' }).evaluate((t) => ({ scroll: t.scrollWidth, width: t.clientWidth }));
    assert.ok(toolbar.scroll <= toolbar.width + 1, `${width}: the toolbar runs ${toolbar.scroll - toolbar.width}px past the window`);
    const first = await pageTopInViewer(page, 0);
    assert.ok(first >= 0 && first <= 16, `${width}: page 1 starts ${first}px below the viewer's top`);
    if (width === MAIN_PAGE_SIZES[0][0]) await shot(page, 'document-opened');
    const number = page.getByRole('textbox', { name: 'Sayfa numarası' });
    for (const target of [4, 2, 6]) {
      await number.fill(String(target));
      await number.press('Enter');
      const top = await pollUntil(() => pageTopInViewer(page, target - 1), (t) => t >= 0 && t <= 16);
      assert.ok(top >= 0 && top <= 16, `${width}: page ${target} lands ${top}px below the viewer's top`);
    }
  });
});

// How much of the typed text the page box hides: the text's width in the box's own font against the room
// inside its padding (positive: the text does not fit and scrolls out of sight).
const pageBoxOverflow = (page) =>
  page.getByRole('textbox', { name: 'Sayfa numarası' }).evaluate((input) => {
    const style = getComputedStyle(input);
    const probe = document.createElement('span');
    probe.style.cssText = `position:absolute;visibility:hidden;white-space:pre;font:${style.font};letter-spacing:${style.letterSpacing}`;
    probe.textContent = input.value;
    document.body.append(probe);
    const text = probe.getBoundingClientRect().width;
    probe.remove();
    const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    return { value: input.value, over: text - room };
  });

test('the page box shows the whole number of a three-digit page', async () => {
  const file = path.join(work, 'dort-yuz-sayfa.pdf');
  writeFileSync(file, makePdf(Array.from({ length: 400 }, () => [200, 200])));
  await atEachSize(async (page, width) => {
    await rig.queueDialog('open', file);
    await page.getByRole('button', { name: 'Aç', exact: true }).click();
    await page.locator('.doc-page').nth(399).waitFor({ state: 'attached', timeout: LONG_WAIT_MS });
    const number = page.getByRole('textbox', { name: 'Sayfa numarası' });
    await number.fill('399');
    await number.press('Enter');
    const seen = await pollUntil(() => pageBoxOverflow(page), (b) => b.value === '399');
    assert.equal(seen.value, '399');
    assert.ok(seen.over <= 0, `${width}: the page box hides ${seen.over}px of "399"`);
    const toolbar = await page.getByRole('toolbar', { name: 'Araç çubuğu' }).evaluate((t) => ({ scroll: t.scrollWidth, width: t.clientWidth }));
    assert.ok(toolbar.scroll <= toolbar.width + 1, `${width}: the toolbar runs ${toolbar.scroll - toolbar.width}px past the window`);
    if (width === MAIN_PAGE_SIZES[0][0]) {
      await shot(page, 'page-box-399');
      await realWindowShots(page, artefacts, 'layout-page-box-399');
    }
  });
});

test('signature values in the side panel and the detail dialog wrap between words and stay inside at 980 px', async () => {
  const pki = makePki(path.join(work, 'pki'), 'uzun', 'Deneme Nitelikli Elektronik Sertifika Hizmet Sağlayıcısı', 'Ayşe Yılmaz Karaosmanoğlu Deneme Sertifika Sahibi');
  const plain = path.join(work, 'imzasiz.pdf');
  writeFileSync(plain, pdfWithSignatureFields([{ size: [595, 842], fields: [] }]));
  const signed = path.join(work, 'uzun-adli-imza.pdf');
  padesSign(pki, plain, signed);
  const [width, height] = MAIN_PAGE_SIZES[1];
  const { context, page, problems } = await rig.open({ viewport: { width, height } });
  await rig.queueDialog('open', signed);
  await page.getByRole('button', { name: 'Aç', exact: true }).click();
  const panel = page.locator('.sig-panel');
  await panel.locator('.sig-node__rows dd').first().waitFor({ timeout: LONG_WAIT_MS });
  assert.deepEqual(await wrapFaults(page, '.sidepanel', '.sig-panel dd, .sig-panel dt, .sig-node__header > *, .sig-panel__file'), []);
  const values = await panel.locator('.sig-node__rows dd').allTextContents();
  assert.ok(values.includes('Ayşe Yılmaz Karaosmanoğlu Deneme Sertifika Sahibi'), values.join(' | '));
  await shot(page, 'signature-panel');
  await panel.getByRole('button', { name: 'Ayrıntı penceresi' }).click();
  const dialog = page.getByRole('dialog', { name: 'Zozo Ayrıntıları' });
  await dialog.waitFor();
  await shot(page, 'signature-detail');
  assert.deepEqual(await wrapFaults(page, '.sig-detail', 'dd, dt'), []);
  assert.deepEqual(problems, []);
  await context.close();
});

// Each text field of `form`: its label's text box and its input box.
const fieldBoxes = (form) =>
  form.evaluate((f) => {
    const plain = (r) => ({ left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width });
    return [...f.querySelectorAll('label')]
      .filter((l) => l.querySelector('input[type=text], input[type=email], input[type=password], input:not([type])'))
      .map((l) => {
        const input = l.querySelector('input');
        const text = [...l.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
        const range = document.createRange();
        range.selectNodeContents(text);
        const lines = new Set([...range.getClientRects()].map((q) => Math.round(q.top)));
        return { text: text.textContent.trim(), label: plain(range.getBoundingClientRect()), lines: lines.size, input: plain(input.getBoundingClientRect()), form: plain(f.getBoundingClientRect()) };
      });
  });

// Labels whole and on one line, every input starting at the same x with the same width, nothing outside the form.
function assertAligned(fields, what) {
  assert.ok(fields.length >= 2, `${what}: ${fields.length} fields`);
  for (const f of fields) {
    assert.equal(f.lines, 1, `${what}: "${f.text}" wraps`);
    assert.ok(f.label.left >= f.form.left - 1 && f.label.right <= f.input.left + 1, `${what}: "${f.text}" is clipped or runs under its input`);
    assert.ok(f.input.right <= f.form.right + 1, `${what}: the input of "${f.text}" runs out of the form`);
    assert.ok(Math.abs(f.input.left - fields[0].input.left) < 1, `${what}: the input of "${f.text}" does not line up`);
    assert.ok(Math.abs(f.input.width - fields[0].input.width) < 1, `${what}: the input of "${f.text}" has another width`);
  }
}

test('the login form and the stamp texts: labels whole, inputs lined up', async () => {
  await atEachSize(async (page, width) => {
    await page.getByRole('contentinfo', { name: 'Durum çubuğu' }).getByRole('button', { name: /Giriş Yap/ }).click({ timeout: LONG_WAIT_MS });
    const form = page.getByRole('form', { name: 'Giriş formu' });
    await form.waitFor();
    assertAligned(await fieldBoxes(form), `login at ${width}`);
    if (width === MAIN_PAGE_SIZES[0][0]) await shot(page, 'login');
    await page.keyboard.press('Escape');
    await menu(page, 'Şablonlar', 'Kişiler');
    await page.getByRole('button', { name: 'Yeni Kişi' }).click();
    const stamp = page.locator('.person-editor .appearance__panel');
    await stamp.waitFor();
    assertAligned(await fieldBoxes(stamp), `stamp texts at ${width}`);
    if (width === MAIN_PAGE_SIZES[0][0]) await shot(page, 'person-stamp');
  });
});

const topOf = (locator) => locator.evaluate((el) => el.getBoundingClientRect().top);

test('nothing moves under the pointer: the first ticked bulk file, a long status in the template toolbar', async () => {
  const folder = path.join(work, 'toplu');
  mkdirSync(folder, { recursive: true });
  for (const name of ['1.pdf', '2.pdf', '3.pdf']) writeFileSync(path.join(folder, name), makePdf([[595, 842]]));
  const big = path.join(work, 'buyuk-paket.json');
  writeFileSync(big, Buffer.alloc(5 * 1024 * 1024 + 1, 0x20));
  await atEachSize(async (page, width) => {
    await page.getByRole('toolbar', { name: 'Araç çubuğu' }).getByRole('button', { name: 'Toplu imza', exact: true }).click({ timeout: LONG_WAIT_MS });
    const wizard = page.getByRole('region', { name: 'Toplu İmzala' });
    await rig.queueDialog('folder', folder);
    await wizard.getByRole('button', { name: 'Klasör Seç' }).click();
    await wizard.locator('.bulk-count', { hasText: '3 belge bulundu, 0 tanesi seçili.' }).waitFor({ timeout: LONG_WAIT_MS });
    const second = wizard.getByRole('checkbox', { name: '2.pdf', exact: true });
    const before = await topOf(second);
    await wizard.getByRole('checkbox', { name: '1.pdf', exact: true }).check();
    await wizard.getByRole('button', { name: 'Seçimi kaldır' }).waitFor();
    assert.equal(await topOf(second), before, `${width}: the list moved when the first file was ticked`);
    await wizard.getByRole('button', { name: 'Seçimi kaldır' }).click();
    await wizard.getByText('İmzalamak istediğiniz belgeleri tek tek işaretleyin.').waitFor();
    assert.equal(await topOf(second), before, `${width}: the list moved when the selection was cleared`);
    if (width === MAIN_PAGE_SIZES[0][0]) await shot(page, 'bulk-documents');

    await menu(page, 'Şablonlar', 'Şablon Editörü');
    const bar = page.getByRole('toolbar', { name: 'Şablon araç çubuğu' });
    const save = bar.getByRole('button', { name: 'Kaydet' });
    await save.waitFor({ timeout: LONG_WAIT_MS });
    const body = page.locator('.template-editor__body');
    const [saveTop, bodyTop] = [await topOf(save), await topOf(body)];
    await save.click();
    await bar.locator('.template-editor__status').filter({ hasText: /\S/ }).waitFor();
    const chooser = page.waitForEvent('filechooser');
    await bar.getByRole('button', { name: 'İçe Aktar' }).click();
    await (await chooser).setFiles(big);
    await bar.locator('.export-import__status', { hasText: 'Paket dosyası çok büyük' }).waitFor();
    assert.equal(await topOf(save), saveTop, `${width}: a status moved the toolbar's buttons`);
    assert.equal(await topOf(body), bodyTop, `${width}: a status moved the canvas`);
    if (width === MAIN_PAGE_SIZES[0][0]) await shot(page, 'template-toolbar-status');
  });
});

// Menu entries that each open a tab of their own (menu, entry, the tab's label), more than the strip holds at
// either size; the last one goes back to a tab opened early on.
const MANY_TABS = [
  ['Ayarlar', 'Genel', 'Genel'], ['Ayarlar', 'Token', 'Token'], ['Ayarlar', 'TSA', 'TSA'], ['Ayarlar', 'Doğrulama', 'Doğrulama'],
  ['Ayarlar', 'Önbellek', 'Önbellek'], ['Ayarlar', 'Güncelleme', 'Güncelleme'], ['Ayarlar', 'Güvenlik', 'Güvenlik'],
  ['Zozo', 'Belge Doğrula', 'Belge Doğrula'], ['Şablonlar', 'Şablon Editörü', 'Şablon Editörü'], ['Şablonlar', 'Kişiler', 'Kişiler'],
  ['Zozo', 'Toplu İmzala', 'Toplu Zozo'], ['Yardım', 'Cihaz/Token Testi', 'Cihaz Testi'], ['Ayarlar', 'Genel', 'Genel'],
];

test('an overflowing tab strip keeps the current tab in view', async () => {
  await atEachSize(async (page, width) => {
    const strip = page.getByRole('tablist', { name: 'Açık sekmeler' });
    let overflowed = false;
    for (const [title, entry, tab] of MANY_TABS) {
      await menu(page, title, entry);
      const current = strip.getByRole('tab', { selected: true });
      await current.filter({ hasText: tab }).waitFor();
      const seen = await strip.evaluate((s) => {
        const c = s.querySelector('[aria-selected="true"]').getBoundingClientRect();
        const o = s.getBoundingClientRect();
        return { inside: c.left >= o.left - 1 && c.right <= o.right + 1, overflow: s.scrollWidth > s.clientWidth };
      });
      overflowed ||= seen.overflow;
      assert.ok(seen.inside, `${width}: the current tab "${tab}" is outside the strip`);
    }
    assert.ok(overflowed, `${width}: the strip never overflowed, so nothing was shown`);
    if (width === MAIN_PAGE_SIZES[1][0]) await shot(page, 'tab-strip');
  });
});

// Opens `file` through the file dialog and draws one field on its first page once that page is in front of the
// user, as a person draws it.
async function openWithDrawnField(page, file) {
  await rig.queueDialog('open', file);
  await page.getByRole('button', { name: 'Aç', exact: true }).click();
  const sheet = page.locator('.doc-page[data-drawn="true"]').first();
  await sheet.waitFor({ timeout: LONG_WAIT_MS });
  const box = await sheet.boundingBox();
  await page.mouse.move(box.x + 80, box.y + 80);
  await page.mouse.down();
  await page.mouse.move(box.x + 200, box.y + 120, { steps: 4 });
  await page.mouse.move(box.x + 300, box.y + 140, { steps: 4 });
  await page.mouse.up();
  await page.locator('.placement-field').first().waitFor();
}

test('closing a tab that holds a drawn, unsigned field asks before the field is lost', async () => {
  const file = path.join(work, 'alan-cizilecek.pdf');
  writeFileSync(file, makePdf([[595, 842]]));
  const { context, page, problems } = await rig.open();
  await openWithDrawnField(page, file);
  const tabs = page.getByRole('tablist', { name: 'Açık sekmeler' });
  const question = page.getByRole('dialog', { name: 'İmzalanmamış alan' });
  await tabs.getByRole('button', { name: 'alan-cizilecek.pdf sekmesini kapat' }).click();
  await question.waitFor();
  assert.equal(await question.locator('.dialog__body').textContent(),
    'alan-cizilecek.pdf belgesinde çizilmiş, henüz imzalanmamış 1 imza alanı var. Sekmeyi kapatırsanız bu alan kaybolur.');
  await shot(page, 'close-tab-question');
  await question.getByRole('button', { name: 'Vazgeç' }).click();
  await question.waitFor({ state: 'detached' });
  assert.equal(await page.locator('.placement-field').count(), 1, 'the field survived "Vazgeç"');
  await page.keyboard.press('Control+w');
  await question.waitFor();
  await question.getByRole('button', { name: 'Kapat', exact: true }).click();
  await tabs.getByRole('tab', { name: /alan-cizilecek/ }).waitFor({ state: 'detached' });
  assert.deepEqual(problems, []);
  await context.close();
});

test("the document's signatures are drawn and open in every viewer mode; the template editor's empty panel", async () => {
  const pki = makePki(path.join(work, 'pki-alan'), 'alan', 'Alan Deneme Kök', 'Zeynep Demir');
  const plain = path.join(work, 'alanli.pdf');
  writeFileSync(plain, pdfWithSignatureFields([{ size: [595, 842], fields: [] }]));
  const signed = path.join(work, 'imzali-alan.pdf');
  padesSign(pki, plain, signed);
  const { context, page, problems } = await rig.open({ storage: { 'zavi-ruzed.recent-files.v1': JSON.stringify([signed]) } });
  const tabs = page.getByRole('tablist', { name: 'Açık sekmeler' });

  // Template mode without a document: its own button and hint, and the recent list.
  await menu(page, 'Şablonlar', 'Şablon Editörü');
  const canvas = page.locator('.template-editor__canvas');
  await canvas.getByRole('button', { name: 'Şablon için Belge Aç…' }).waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await canvas.getByRole('button', { name: 'Belge Doğrula…' }).count(), 0);
  assert.equal(await canvas.locator('.viewer-empty__hint').textContent(),
    'Şablon oluşturmak için bir PDF açın; sayfaya imza alanı çizip kaydedin. Belge şablon editöründe açılır.');
  await shot(page, 'template-empty');
  // A recent document opens in the editor, without a document tab; its signature is drawn and opens.
  await canvas.getByRole('region', { name: 'Son Kullanılanlar' }).getByRole('button', { name: /imzali-alan\.pdf/ }).click();
  const editorArea = canvas.getByRole('group', { name: 'Belgedeki imza alanları' }).getByRole('button');
  await editorArea.first().waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await tabs.getByRole('tab', { name: /imzali-alan/ }).count(), 0, 'a document tab was opened');
  await editorArea.first().click();
  const detail = page.getByRole('dialog', { name: /Zozo Ayrıntıları|Belgedeki imzalar/ });
  await detail.waitFor({ timeout: LONG_WAIT_MS });
  await detail.getByRole('button', { name: 'Kapat' }).first().click();
  await detail.waitFor({ state: 'detached' });

  // Signing mode: the same document in its own tab draws its signature above the placement layer.
  await rig.queueDialog('open', signed);
  await page.getByRole('toolbar', { name: 'Araç çubuğu' }).getByRole('button', { name: 'Aç', exact: true }).click();
  await tabs.getByRole('tab', { name: /imzali-alan/ }).waitFor({ timeout: LONG_WAIT_MS });
  const area = page.locator('.pane:not([hidden]) .doc-page').first().getByRole('button', { name: 'Zozo 1, ayrıntıları göster' });
  await area.waitFor({ timeout: LONG_WAIT_MS });
  await shot(page, 'signing-signature-area');
  await area.click();
  await page.getByRole('dialog', { name: 'Zozo Ayrıntıları' }).waitFor();
  assert.equal(await page.locator('.pane:not([hidden]) .placement-field').count(), 0, 'the click drew a field');
  assert.deepEqual(problems, []);
  await context.close();
});

// The left edges of the template bar's buttons and the tops of the bar's rows and of the body under it.
const templateBarPlaces = (page) =>
  page.evaluate(() => {
    const bar = document.querySelector('.template-editor__bar');
    const buttons = Object.fromEntries([...bar.querySelectorAll('button')].filter((b) => !b.closest('[role=dialog]')).map((b) => [b.textContent.trim(), Math.round(b.getBoundingClientRect().left)]));
    return { buttons, body: document.querySelector('.template-editor__body').getBoundingClientRect().top };
  });

// Whether `el` is in the viewport, whole, and not covered at its middle by something else.
const inView = (locator) =>
  locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const whole = r.width > 0 && r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth;
    const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return whole && (at === el || el.contains(at)) && el.scrollHeight <= el.clientHeight + 1;
  });

test('the template bar: a long template name and an edited bundle move nothing; one status says what happened last', async () => {
  const file = path.join(work, 'sablon-kaynagi.pdf');
  writeFileSync(file, makePdf([[595, 842]]));
  const bundle = path.join(work, 'sablon-paketi.json');
  const edited = path.join(work, 'sablon-paketi-elle.json');
  const { context, page, problems } = await rig.open();
  await menu(page, 'Şablonlar', 'Şablon Editörü');
  const bar = page.getByRole('toolbar', { name: 'Şablon araç çubuğu' });
  await rig.queueDialog('open', file);
  await bar.getByRole('button', { name: 'Belge Aç', exact: true }).click();
  const layer = page.locator('.doc-page[data-page-index="0"] .slot-overlay');
  await layer.waitFor({ timeout: LONG_WAIT_MS });
  const box = await layer.boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + 120);
  await page.locator('.slot-field').first().waitFor();
  await page.getByLabel('Şablon adı').fill('Satın Alma Sözleşmesi Onay Şablonu ve Ekleri (uzun ad)');
  const start = await templateBarPlaces(page);
  await bar.getByRole('button', { name: 'Kaydet', exact: true }).click();
  await bar.locator('.template-editor__status', { hasText: 'kaydedildi' }).waitFor({ timeout: LONG_WAIT_MS });
  assert.deepEqual(await templateBarPlaces(page), start, 'the long name in the template select moved the bar');
  await rig.queueDialog('save', bundle);
  await bar.getByRole('button', { name: 'Dışa Aktar' }).click();
  await bar.locator('.export-import__status', { hasText: 'Şablon dışa aktarıldı' }).waitFor({ timeout: LONG_WAIT_MS });
  const exported = JSON.parse(readFileSync(bundle, 'utf8'));

  const warning = 'Uyarı: paketin bütünlük özeti uyuşmuyor (dosya dışa aktarıldıktan sonra değişmiş olabilir). İçe aktarma yine de denenecek.';
  const collision = page.getByRole('dialog', { name: 'İçe aktarma çakışması' });
  // Each answer to the collision question: the status it leaves, alone in the bar.
  for (const [answer, outcome] of [['Atla', 'İçe aktarma atlandı'], ['Üzerine Yaz', 'Şablonun üzerine yazıldı']]) {
    for (const [width, height] of MAIN_PAGE_SIZES) {
      await page.setViewportSize({ width, height });
      const places = await templateBarPlaces(page);
      // Edited after export, and unlike what is stored, so that the collision question comes each time.
      writeFileSync(edited, JSON.stringify({ ...exported, template: { ...exported.template, name: `Elle Değiştirilmiş ${answer} ${width}` } }));
      const chooser = page.waitForEvent('filechooser');
      await bar.getByRole('button', { name: 'İçe Aktar' }).click();
      await (await chooser).setFiles(edited);
      await page.getByRole('dialog', { name: 'Değiştirilmiş paket' }).getByRole('button', { name: 'Yine de İçe Aktar' }).click();
      await collision.waitFor({ timeout: LONG_WAIT_MS });
      const shown = bar.locator('.export-import__warning');
      assert.equal(await shown.textContent(), warning);
      assert.ok(await shown.evaluate((el) => el.scrollHeight <= el.clientHeight + 1), `${width}: the warning is cut`);
      assert.deepEqual(await templateBarPlaces(page), places, `${width}: the warning moved the bar or the body`);
      if (width === MAIN_PAGE_SIZES[0][0] && answer === 'Atla') await shot(page, 'template-import-warning');
      await collision.getByRole('button', { name: answer }).click();
      await bar.locator('.export-import__status', { hasText: outcome }).waitFor({ timeout: LONG_WAIT_MS });
      const texts = (await bar.locator('.export-import__status, .template-editor__status, [role=alert]').allTextContents()).filter((t) => t.trim());
      assert.deepEqual(texts, [outcome], `${width} after "${answer}"`);
      assert.ok(await inView(bar.locator('.export-import__status')), `${width}: "${outcome}" is not in view`);
      assert.deepEqual(await templateBarPlaces(page), places, `${width}: "${outcome}" moved the bar or the body`);
    }
  }
  await shot(page, 'template-import-done');
  await realWindowShots(page, artefacts, 'layout-template-import-done');
  assert.deepEqual(problems, []);
  await context.close();
});

// Last in the suite: the program is told to end at its close.
test('a drawn, unsigned field is asked about on every way out of the program: Dosya ▸ Çıkış and the close button', async () => {
  const file = path.join(work, 'cikista-alan.pdf');
  writeFileSync(file, makePdf([[595, 842]]));
  const { context, page, problems } = await rig.open();
  await openWithDrawnField(page, file);
  const exits = async () => (await rig.state()).requests.filter((r) => r === 'exit 0').length;
  const before = await exits();
  const question = page.getByRole('dialog', { name: 'Çıkış' });
  const text = 'Açık belgelerde çizilmiş, henüz imzalanmamış 1 imza alanı var. Programdan çıkarsanız bu alan kaybolur.';
  const ways = [
    ['Dosya ▸ Çıkış', () => menu(page, 'Dosya', 'Çıkış')],
    ['the close button', async () => assert.deepEqual(await (await rig.post('/__test/close-request', { label: 'main' })).json(), { kept: true })],
  ];
  for (const [way, out] of ways) {
    await out();
    await question.waitFor({ timeout: LONG_WAIT_MS });
    assert.equal(await question.locator('.dialog__body').textContent(), text, way);
    // The question is in front of the user, whole, at both window sizes.
    for (const [width, height] of MAIN_PAGE_SIZES) {
      await page.setViewportSize({ width, height });
      const b = await question.boundingBox();
      assert.ok(b.x >= 0 && b.y >= 0 && b.x + b.width <= width && b.y + b.height <= height, `${way} at ${width}: ${JSON.stringify(b)}`);
    }
    await page.setViewportSize({ width: 1180, height: 760 });
    assert.equal(await exits(), before, `${way} ended the program without asking`);
    await question.getByRole('button', { name: 'Vazgeç' }).click();
    await question.waitFor({ state: 'detached' });
    assert.equal(await page.locator('.placement-field').count(), 1, `the field survived "Vazgeç" after ${way}`);
    assert.equal(await exits(), before, `"Vazgeç" after ${way} ended the program`);
  }
  await ways[1][1]();
  await question.waitFor({ timeout: LONG_WAIT_MS });
  await shot(page, 'quit-question');
  await realWindowShots(page, artefacts, 'layout-quit-question');
  await question.getByRole('button', { name: 'Çık', exact: true }).click();
  await pollUntil(exits, (n) => n === before + 1);
  assert.deepEqual(problems, []);
  await context.close();
});

// Every verdict badge under `scope` (or every `pillSel`, such as the kind chip): every letter inside its border,
// a wrapped pill's corners no rounder than its padding, no word broken, the pill inside its column (`column` is
// the closest box it must stay in), and the reasons beside it inside that column too.
const badgeFaults = (page, scope, column, pill = '.verify-badge') =>
  page.evaluate(
    ([scopeSel, columnSel, pillSel]) => {
      const faults = [];
      const inside = (r, o) => r.left >= o.left - 1 && r.right <= o.right + 1 && r.top >= o.top - 1 && r.bottom <= o.bottom + 1;
      const textRects = (el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        return [...range.getClientRects()].filter((q) => q.width > 0);
      };
      for (const pill of document.querySelectorAll(`${scopeSel} ${pillSel}`)) {
        const box = pill.getBoundingClientRect();
        if (box.width === 0) continue;
        const col = pill.closest(columnSel).getBoundingClientRect();
        // The letters stay inside the pill's padding, and its corners are no rounder than that padding.
        const st = getComputedStyle(pill);
        const padLeft = parseFloat(st.paddingLeft);
        const padRight = parseFloat(st.paddingRight);
        const content = { left: box.left + padLeft, right: box.right - padRight, top: box.top, bottom: box.bottom };
        const letters = textRects(pill);
        if (letters.some((q) => !inside(q, content))) faults.push(`letters cross the pill's border: ${pill.textContent}`);
        if (new Set(letters.map((q) => Math.round(q.top))).size > 1 && parseFloat(st.borderTopLeftRadius) > Math.min(padLeft, padRight) + 0.5)
          faults.push(`a wrapped pill with round ends: ${pill.textContent}`);
        for (const m of pill.textContent.matchAll(/\S+/g)) {
          const word = m[0];
          const range = document.createRange();
          const t = [...pill.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.textContent.includes(word));
          if (!t) continue;
          const at = t.textContent.indexOf(word);
          range.setStart(t, at);
          range.setEnd(t, at + word.length);
          if (new Set([...range.getClientRects()].map((q) => Math.round(q.top))).size > 1) faults.push(`broken word: ${word}`);
        }
        if (!inside(box, col)) faults.push(`pill outside its column: ${pill.textContent}`);
        const reason = pill.parentElement.querySelector(':scope > .verify-verdict__reason');
        if (reason && textRects(reason).some((q) => !inside(q, col))) faults.push(`reason outside its column: ${reason.textContent}`);
      }
      return faults;
    },
    [scope, column, pill],
  );

test('a partly verified signature: a short pill, its reasons beside it, nothing across a border; the root preview in sight', async () => {
  const pki = makePki(path.join(work, 'pki-kismen'), 'kismen', 'Kurum İç Kök Sertifikası', 'Ayşe Yılmaz');
  const plain = path.join(work, 'kismen-imzasiz.pdf');
  writeFileSync(plain, pdfWithSignatureFields([{ size: [595, 842], fields: [] }]));
  const folder = path.join(work, 'Kısmen Doğrulanan Sözleşmeler');
  mkdirSync(folder, { recursive: true });
  const signed = path.join(folder, 'tedarik-sozlesmesi-kurum-ici-kok-ile-imzali.pdf');
  padesSign(pki, plain, signed);
  await atEachSize(async (page, width) => {
    // The root is trusted in Ayarlar ▸ Doğrulama; its preview comes into sight when it opens.
    await menu(page, 'Ayarlar', 'Doğrulama');
    const roots = page.locator('fieldset.trustroots');
    await rig.queueDialog('open', pki.root);
    await roots.getByRole('button', { name: 'Dosyadan Ekle…' }).click();
    const preview = roots.getByRole('group', { name: 'Sertifika önizleme' });
    await preview.waitFor({ timeout: LONG_WAIT_MS });
    assert.equal(await pollUntil(() => wholeInSight(preview), (v) => v), true, `${width}: the preview is in sight`);
    await shot(page, `trust-root-preview-${width}`);
    await realWindowShots(page, artefacts, `layout-trust-root-preview-${width}`, MAIN_PAGE_SIZES.filter(([w]) => w === width));
    const add = preview.getByRole('button', { name: 'Güvenilenlere Ekle' });
    if (await add.isEnabled()) {
      await rig.queueDialog('confirm', true);
      await add.click();
      await roots.getByRole('status').filter({ hasText: 'güvenilen köklere eklendi.' }).waitFor({ timeout: LONG_WAIT_MS });
    } else await preview.getByRole('button', { name: 'Vazgeç' }).click();

    // The document's side panel: the summary chip and the node's badge.
    await rig.queueDialog('open', signed);
    await page.getByRole('toolbar', { name: 'Araç çubuğu' }).getByRole('button', { name: 'Aç', exact: true }).click();
    const chip = page.locator('.sig-panel__summary .verify-verdict');
    await chip.waitFor({ timeout: LONG_WAIT_MS });
    assert.equal(await chip.textContent(), 'İmzalar: ⓘ Kısmen doğrulandı (iptal durumu denetlenmedi; güven sonradan eklenen kökten)');
    assert.equal(await chip.locator('.verify-badge').textContent(), 'ⓘ Kısmen doğrulandı');
    assert.match(await chip.locator('.verify-verdict__reason').textContent(), /^\(iptal durumu denetlenmedi; güven sonradan eklenen kökten\)$/);
    await shot(page, `partial-panel-${width}`);
    assert.deepEqual(await badgeFaults(page, '.sidepanel', '.sig-panel'), [], `${width}: side panel`);
    await shot(page, `partial-panel-${width}`);
    await realWindowShots(page, artefacts, `layout-partial-panel-${width}`, MAIN_PAGE_SIZES.filter(([w]) => w === width));

    // The folder table and the card of its row.
    await menu(page, 'Zozo', 'Belge Doğrula');
    const screen = page.getByRole('region', { name: 'Belge Doğrula' });
    await rig.queueDialog('folder', folder);
    await screen.getByRole('button', { name: 'Klasör Doğrula…' }).click();
    const table = screen.getByRole('table', { name: 'Toplu doğrulama sonuçları' });
    await table.waitFor({ timeout: LONG_WAIT_MS });
    const consent = page.getByRole('dialog', { name: 'Sertifika iptal durumu sorgusu' });
    if (await consent.isVisible()) await consent.getByRole('button', { name: 'Çevrimdışı kalsın' }).click();
    assert.equal(await table.locator('.verify-badge').first().textContent(), 'ⓘ Kısmen doğrulandı');
    assert.deepEqual(await badgeFaults(page, '.verify-batch__scroll', 'td'), [], `${width}: folder table`);
    await table.locator('.verify-batch__row').first().click();
    const card = screen.getByRole('article');
    await card.waitFor({ timeout: LONG_WAIT_MS });
    assert.equal(await card.getAttribute('aria-label'), 'Zozo 1: Kısmen doğrulandı (iptal durumu denetlenmedi; güven sonradan eklenen kökten)');
    assert.deepEqual(await badgeFaults(page, '.verify-card', '.verify-card__head'), [], `${width}: card`);
    await shot(page, `partial-folder-${width}`);
    await realWindowShots(page, artefacts, `layout-partial-folder-${width}`, MAIN_PAGE_SIZES.filter(([w]) => w === width));
  });
});

test('"Aç" on an empty file says that the file is empty and names it, in sight', async () => {
  const empty = path.join(work, 'bos-sozlesme.pdf');
  writeFileSync(empty, '');
  await atEachSize(async (page, width) => {
    await rig.queueDialog('open', empty);
    await page.getByRole('toolbar', { name: 'Araç çubuğu' }).getByRole('button', { name: 'Aç', exact: true }).click({ timeout: LONG_WAIT_MS });
    const note = page.getByText('"bos-sozlesme.pdf" dosyası boş (0 bayt); açılacak bir PDF içeriği yok.', { exact: true });
    await note.waitFor({ timeout: LONG_WAIT_MS });
    assert.equal(await wholeInSight(note), true, `${width}: the note is in sight`);
    await realWindowShots(page, artefacts, `layout-empty-file-${width}`, MAIN_PAGE_SIZES.filter(([w]) => w === width));
  });
});

// A first script for open(): while `window.__failDrawing` is set, every drawing on a canvas fails, as when the
// page cannot be drawn at the asked size.
function drawingFailsOnRequest() {
  const save = CanvasRenderingContext2D.prototype.save;
  CanvasRenderingContext2D.prototype.save = function (...args) {
    if (window.__failDrawing) throw new Error('drawing refused by the test');
    return save.apply(this, args);
  };
}

test('a page that cannot be drawn shows the viewer\'s error state in sight; "Yeniden dene" draws the pages again at zoom 1', async () => {
  const file = path.join(work, 'cizilemeyen.pdf');
  writeFileSync(file, makePdf([[595, 842], [595, 842]]));
  const { context, page, problems } = await rig.open({ first: drawingFailsOnRequest });
  await rig.queueDialog('open', file);
  await page.getByRole('button', { name: 'Aç', exact: true }).click();
  await page.locator('.doc-page[data-drawn="true"]').nth(1).waitFor({ timeout: LONG_WAIT_MS });
  await page.evaluate(() => (window.__failDrawing = true));
  await page.getByRole('button', { name: 'Yakınlaştır', exact: true }).click();
  const failure = page.getByRole('alert').filter({ hasText: 'Belge bu yakınlaştırma seviyesinde görüntülenemedi.' });
  await failure.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await wholeInSight(failure), true, 'the error state is in sight');
  assert.equal(await page.locator('.doc-page').count(), 0, 'no blank pages stand in for the drawing');
  const retry = failure.getByRole('button', { name: 'Yeniden dene' });
  assert.equal(await wholeInSight(retry), true);
  await shot(page, 'viewer-draw-failed');
  await realWindowShots(page, artefacts, 'layout-viewer-draw-failed');
  await page.evaluate(() => (window.__failDrawing = false));
  await retry.click();
  await page.locator('.doc-page[data-drawn="true"]').nth(1).waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await page.getByRole('status', { name: 'Yakınlaştırma' }).textContent(), '%100');
  assert.equal(await failure.count(), 0);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a long document says that it opens until its first page is drawn, over the pages and without moving them', async () => {
  const file = path.join(work, 'uzun-belge.pdf');
  writeFileSync(file, makePdf(Array.from({ length: 400 }, () => [595, 842])));
  await atEachSize(async (page, width) => {
    // PDF.js waits for its worker: the viewer is held before it can read a page.
    let release;
    let held = 0;
    const released = new Promise((r) => (release = r));
    await page.context().route('**/pdf.worker*', async (route) => {
      held += 1;
      await released;
      await route.continue();
    });
    await rig.queueDialog('open', file);
    await page.getByRole('button', { name: 'Aç', exact: true }).click();
    await page.locator('.doc-page').nth(399).waitFor({ state: 'attached', timeout: LONG_WAIT_MS });
    const note = page.locator('.viewer').getByRole('status').filter({ hasText: 'Belge açılıyor…' });
    await note.waitFor({ timeout: LONG_WAIT_MS });
    assert.equal(await wholeInSight(note), true, `${width}: the note is in sight`);
    assert.ok((await pollUntil(async () => held, (n) => n >= 1)) >= 1, `${width}: PDF.js is held at its worker`);
    assert.equal(await note.count(), 1, `${width}: the note stays while PDF.js waits`);
    const firstTop = () => page.locator('.doc-page').first().evaluate((el) => el.getBoundingClientRect().top);
    const before = await firstTop();
    await realWindowShots(page, artefacts, `layout-long-document-opening-${width}`, MAIN_PAGE_SIZES.filter(([w]) => w === width));
    release();
    await page.locator('.doc-page[data-drawn="true"]').first().waitFor({ timeout: LONG_WAIT_MS });
    await note.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
    assert.equal(await firstTop(), before, `${width}: the first page stays where it was`);
    await page.context().unroute('**/pdf.worker*');
  });
});

// The left edges of the document toolbar's controls after the page box.
const toolbarEdges = (page) =>
  page.getByRole('group', { name: 'Belge' }).evaluate((g) => {
    const names = ['Sonraki sayfa', 'Uzaklaştır', 'Yakınlaştır', 'Genişliğe sığdır', 'İmzala'];
    return Object.fromEntries(names.map((n) => [n, Math.round(g.querySelector(`[aria-label="${n}"]`).getBoundingClientRect().left)]));
  });

test('the toolbar keeps its controls in place between a two-page and a four-hundred-page tab', async () => {
  const short = path.join(work, 'iki-sayfa-arac.pdf');
  const long = path.join(work, 'dort-yuz-sayfa-arac.pdf');
  writeFileSync(short, makePdf([[595, 842], [595, 842]]));
  writeFileSync(long, makePdf(Array.from({ length: 400 }, () => [200, 200])));
  await atEachSize(async (page, width) => {
    const strip = page.getByRole('tablist', { name: 'Açık sekmeler' });
    for (const file of [short, long]) {
      await rig.queueDialog('open', file);
      await page.getByRole('toolbar', { name: 'Araç çubuğu' }).getByRole('button', { name: 'Aç', exact: true }).click({ timeout: LONG_WAIT_MS });
      await page.locator('.doc-page[data-drawn="true"]').first().waitFor({ timeout: LONG_WAIT_MS });
    }
    const count = page.locator('.toolbar__page-count');
    const atLong = await toolbarEdges(page);
    assert.equal(await count.textContent(), '/ 400');
    await strip.getByRole('tab', { name: 'iki-sayfa-arac.pdf' }).click();
    await pollUntil(() => count.textContent(), (t) => t === '/ 2');
    const atShort = await toolbarEdges(page);
    assert.deepEqual(atShort, atLong, `${width}: the controls moved between the tabs`);
    const toolbar = await page.getByRole('toolbar', { name: 'Araç çubuğu' }).evaluate((t) => ({ scroll: t.scrollWidth, width: t.clientWidth }));
    assert.ok(toolbar.scroll <= toolbar.width + 1, `${width}: the toolbar runs ${toolbar.scroll - toolbar.width}px past the window`);
    await realWindowShots(page, artefacts, `layout-toolbar-two-pages-${width}`, MAIN_PAGE_SIZES.filter(([w]) => w === width));
  });
});

test('many tabs: the strip starts at a tab\'s edge and the current tab shows its whole label', async () => {
  await atEachSize(async (page, width) => {
    const strip = page.getByRole('tablist', { name: 'Açık sekmeler' });
    let overflowed = false;
    for (const [title, entry, tab] of MANY_TABS) {
      await menu(page, title, entry);
      await strip.getByRole('tab', { selected: true }).filter({ hasText: tab }).waitFor();
      const seen = await strip.evaluate((s) => {
        const o = s.getBoundingClientRect();
        const tabs = [...s.querySelectorAll('[role="tab"]')].map((t) => t.getBoundingClientRect());
        const current = s.querySelector('[aria-selected="true"]');
        const label = current.querySelector('.tab__label');
        return {
          overflow: s.scrollWidth > s.clientWidth,
          // Some tab starts at the strip's left edge; none begins before it and ends after it.
          halfAtStart: tabs.some((r) => r.left < o.left - 1 && r.right > o.left + 1),
          labelCut: label.scrollWidth > label.clientWidth + 1,
          currentInside: current.getBoundingClientRect().left >= o.left - 1 && current.getBoundingClientRect().right <= o.right + 1,
        };
      });
      overflowed ||= seen.overflow;
      assert.equal(seen.halfAtStart, false, `${width}: a tab is cut at the strip's start with "${tab}" in front`);
      assert.equal(seen.labelCut, false, `${width}: the label of "${tab}" is cut`);
      assert.equal(seen.currentInside, true, `${width}: "${tab}" is outside the strip`);
    }
    assert.ok(overflowed, `${width}: the strip never overflowed`);
    await realWindowShots(page, artefacts, `layout-many-tabs-${width}`, MAIN_PAGE_SIZES.filter(([w]) => w === width));
  });
});

// The folder table's box against the verification screen's body: where each ends, what scrolls, and the rows.
const folderBoxes = (page) =>
  page.evaluate(() => {
    const body = document.querySelector('.verify__body');
    const box = document.querySelector('.verify-batch__scroll');
    const table = box.querySelector('table');
    const b = body.getBoundingClientRect();
    return {
      bodyBottom: b.bottom - parseFloat(getComputedStyle(body).paddingBottom),
      bodyScrolls: body.scrollHeight > body.clientHeight + 1,
      boxBottom: box.getBoundingClientRect().bottom,
      boxInner: box.clientHeight,
      tableHeight: table.getBoundingClientRect().height,
      boxScrolls: box.scrollHeight > box.clientHeight + 1,
    };
  });

test('the folder table fills the screen below its counts, scrolls inside and keeps its header; a short one has no empty room', async () => {
  const many = path.join(work, 'Otuz Sözleşme');
  const few = path.join(work, 'Üç Sözleşme');
  for (const [dir, n] of [[many, 30], [few, 3]]) {
    mkdirSync(dir, { recursive: true });
    for (let i = 1; i <= n; i++) writeFileSync(path.join(dir, `sozlesme-${String(i).padStart(2, '0')}.pdf`), pdfWithSignatureFields([{ size: [595, 842], fields: [] }]));
  }
  await atEachSize(async (page, width) => {
    await menu(page, 'Zozo', 'Belge Doğrula');
    const screen = page.getByRole('region', { name: 'Belge Doğrula' });
    await rig.queueDialog('folder', many);
    await screen.getByRole('button', { name: 'Klasör Doğrula…' }).click();
    const table = screen.getByRole('table', { name: 'Toplu doğrulama sonuçları' });
    await table.locator('.verify-batch__row').nth(29).waitFor({ state: 'attached', timeout: LONG_WAIT_MS });
    const long = await folderBoxes(page);
    assert.equal(long.boxScrolls, true, `${width}: thirty rows scroll inside their box`);
    assert.equal(long.bodyScrolls, false, `${width}: the screen itself does not scroll as well`);
    assert.ok(Math.abs(long.boxBottom - long.bodyBottom) <= 2, `${width}: the box ends ${long.bodyBottom - long.boxBottom}px above the screen's end`);
    // Scrolled to its end, the last row is whole inside the box and the header still at its top.
    const end = await page.locator('.verify-batch__scroll').evaluate((box) => {
      box.scrollTop = box.scrollHeight;
      const b = box.getBoundingClientRect();
      const last = box.querySelector('tbody tr:last-child').getBoundingClientRect();
      const head = box.querySelector('thead th').getBoundingClientRect();
      return { lastInside: last.top >= b.top - 1 && last.bottom <= b.bottom + 1, headAtTop: Math.abs(head.top - b.top) <= 2, scrolled: box.scrollTop > 0 };
    });
    assert.deepEqual(end, { lastInside: true, headAtTop: true, scrolled: true }, `${width}`);
    await shot(page, `folder-table-long-${width}`);
    await realWindowShots(page, artefacts, `layout-folder-table-long-${width}`, MAIN_PAGE_SIZES.filter(([w]) => w === width));

    await rig.queueDialog('folder', few);
    await screen.getByRole('button', { name: 'Klasör Doğrula…' }).click();
    await pollUntil(() => table.locator('.verify-batch__row').count(), (n) => n === 3);
    const short = await folderBoxes(page);
    assert.equal(short.boxScrolls, false, `${width}: three rows need no scrolling`);
    assert.ok(Math.abs(short.boxInner - short.tableHeight) <= 1, `${width}: the box is ${short.boxInner - short.tableHeight}px taller than its rows`);
    await realWindowShots(page, artefacts, `layout-folder-table-short-${width}`, MAIN_PAGE_SIZES.filter(([w]) => w === width));
  });
});

test('the kind chip of a qualified candidate wraps between words inside its border, in the side panel and the detail dialog', async () => {
  // A signer certificate with the qualified-certificate statement (QcCompliance), under a root nobody trusts.
  const qc = makePki(path.join(work, 'pki-nitelikli'), 'nitelikli', 'Deneme Nitelikli Kök', 'Mehmet Can Yıldırım', null, [
    '1.3.6.1.5.5.7.1.3=DER:300A3008060604008E460101',
  ]);
  const plain = path.join(work, 'nitelikli-imzasiz.pdf');
  writeFileSync(plain, pdfWithSignatureFields([{ size: [595, 842], fields: [] }]));
  const signed = path.join(work, 'nitelikli-aday-imzali.pdf');
  padesSign(qc, plain, signed);
  const CHIP = 'Nitelikli/Güvenli Zozo adayı (doğrulanması gerekir)';
  await atEachSize(async (page, width) => {
    await rig.queueDialog('open', signed);
    await page.getByRole('toolbar', { name: 'Araç çubuğu' }).getByRole('button', { name: 'Aç', exact: true }).click({ timeout: LONG_WAIT_MS });
    const chip = page.locator('.sig-panel .sig-node .verify-card__kind');
    await chip.first().waitFor({ timeout: LONG_WAIT_MS });
    assert.equal((await chip.first().textContent()).trim(), CHIP);
    assert.deepEqual(await badgeFaults(page, '.sidepanel', '.sig-panel', '.verify-card__kind'), [], `${width}: side panel`);
    await realWindowShots(page, artefacts, `layout-kind-chip-panel-${width}`, MAIN_PAGE_SIZES.filter(([w]) => w === width));
    await page.locator('.sig-panel').getByRole('button', { name: 'Ayrıntı penceresi' }).first().click();
    const dialog = page.getByRole('dialog', { name: 'Zozo Ayrıntıları' });
    await dialog.waitFor({ timeout: LONG_WAIT_MS });
    assert.deepEqual(await badgeFaults(page, '.sig-detail', '.sig-detail', '.verify-card__kind'), [], `${width}: detail dialog`);
    // The dialog has the room: the chip stays on one line there.
    const lines = await dialog.locator('.verify-card__kind').first().evaluate((el) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      return new Set([...range.getClientRects()].filter((q) => q.width > 0).map((q) => Math.round(q.top))).size;
    });
    assert.equal(lines, 1, `${width}: the chip wraps in the dialog`);
    await realWindowShots(page, artefacts, `layout-kind-chip-dialog-${width}`, MAIN_PAGE_SIZES.filter(([w]) => w === width));
  });
});
