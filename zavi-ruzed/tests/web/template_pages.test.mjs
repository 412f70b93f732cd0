// The template editor, the persons view and template bundles in headless chromium against the real core
// (its template and person store in a temporary home). Saved files are compared with pdfinfo and sha256sum.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { makePdf } from './signing_fixture.mjs';
import { LONG_WAIT_MS, PageRig, pollUntil, realWindowShots, screenshotSizes, shownWhole, startBridge, startPageSuite, stopCardSuite, stopChild, withLateness } from './page_rig.mjs';

const artefacts = process.env.DRAVIK_WEB_ARTEFACTS || tmpdir();
const work = mkdtempSync(path.join(tmpdir(), 'dravik-templates-'));
const home = path.join(work, 'home');
const dataDir = path.join(home, '.dravik-qes');
const docs = path.join(work, 'docs');
for (const d of [docs, dataDir, artefacts]) mkdirSync(d, { recursive: true });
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

// Three pages: the second turned by 90 degrees, the third with a CropBox off the origin.
const SIZES = [[595, 842], [842, 595], [612, 792]];
const CROP = { 2: [36, 48, 536, 748] };
const threePages = () => makePdf(SIZES, { 1: 90 }, CROP);

const sha256sum = (file) => execFileSync('sha256sum', [file]).toString().split(/\s+/)[0];
const templateFiles = () =>
  existsSync(path.join(dataDir, 'templates'))
    ? readdirSync(path.join(dataDir, 'templates')).filter((f) => f.endsWith('.json')).map((f) => path.join(dataDir, 'templates', f))
    : [];
const storedTemplate = (id) => JSON.parse(readFileSync(templateFiles().find((f) => JSON.parse(readFileSync(f, 'utf8')).id === id), 'utf8'));
const personFiles = () => (existsSync(path.join(dataDir, 'persons')) ? readdirSync(path.join(dataDir, 'persons')).map((f) => path.join(dataDir, 'persons', f)) : []);

// Each page's box and rotation as pdfinfo reads them.
function pdfinfoBoxes(file) {
  const out = execFileSync('pdfinfo', ['-f', '1', '-l', String(SIZES.length), '-box', file]).toString();
  return SIZES.map((_, i) => {
    const crop = out.match(new RegExp(`Page\\s+${i + 1} CropBox:\\s+([\\d.]+)\\s+([\\d.]+)\\s+([\\d.]+)\\s+([\\d.]+)`)).slice(1).map(Number);
    const rot = Number(out.match(new RegExp(`Page\\s+${i + 1} rot:\\s+(\\d+)`))[1]);
    return { page: i, w: crop[2] - crop[0], h: crop[3] - crop[1], rotate: rot, llx: crop[0], lly: crop[1] };
  });
}

const shot = (page, name) => screenshotSizes(page, artefacts, `templates-${name}`);

const bar = (page) => page.getByRole('toolbar', { name: 'Şablon araç çubuğu' });
const statusOf = (page) => page.locator('.template-editor__status');
async function statusIs(page, text) {
  await page.locator('.template-editor__status', { hasText: text }).waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await statusOf(page).first().textContent(), text);
}

async function openEditor(page) {
  await page.getByRole('toolbar', { name: 'Araç çubuğu' }).getByRole('button', { name: 'Şablonlar', exact: true }).click();
  await bar(page).waitFor({ timeout: LONG_WAIT_MS });
}

async function openPdfInEditor(page, file) {
  await rig.queueDialog('open', file);
  await bar(page).getByRole('button', { name: 'Belge Aç', exact: true }).click();
  await page.locator('.doc-page').nth(SIZES.length - 1).waitFor({ timeout: LONG_WAIT_MS });
}

// The editor fits its pages to the canvas width when a document opens and when its panel opens or closes.
async function fitted(page) {
  const fits = () =>
    page.evaluate(() => {
      const v = document.querySelector('.template-editor .viewer');
      const p = document.querySelector('.template-editor .doc-page');
      return !!v && !!p && Math.abs(p.getBoundingClientRect().width - (v.clientWidth - 24)) < 2;
    });
  assert.ok(await pollUntil(fits, (ok) => ok), 'the pages fit the canvas');
}

async function layerBox(page, index) {
  await fitted(page);
  // The page's top at the top of the viewer: a page taller than the window would otherwise be centred.
  const layer = page.locator(`.doc-page[data-page-index="${index}"] .slot-overlay`);
  await layer.evaluate((el) => el.scrollIntoView({ block: 'start' }));
  return layer.boundingBox();
}

// The drawn fractions of every slot on a page, read from the page's layout.
const slotFractions = (page, index) =>
  page.evaluate((i) => {
    const layer = document.querySelector(`.doc-page[data-page-index="${i}"] .slot-overlay`);
    const L = layer.getBoundingClientRect();
    return [...layer.querySelectorAll('.slot-field')].map((f) => {
      const r = f.getBoundingClientRect();
      return { id: f.dataset.slotId, x: (r.left - L.left) / L.width, y: (r.top - L.top) / L.height, w: r.width / L.width, h: r.height / L.height };
    });
  }, index);

async function drag(page, from, to) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2, { steps: 4 });
  await page.mouse.move(to.x, to.y, { steps: 4 });
  await page.mouse.up();
}

const near = (a, b, tol, what) => assert.ok(Math.abs(a - b) <= tol, `${what}: ${a} vs ${b}`);

let savedId = null;
const source = path.join(docs, 'uc-sayfa.pdf');

test('persons: saved with a core identifier, listed, chosen by keyboard', async () => {
  const { context, page, problems } = await rig.open();
  await page.getByRole('menuitem', { name: 'Şablonlar' }).click();
  await page.getByRole('menuitem', { name: 'Kişiler' }).click();
  const list = page.getByRole('listbox', { name: 'Kişi listesi' });
  await list.waitFor();
  assert.equal(await list.textContent(), 'Henüz kayıtlı kişi yok');
  assert.equal(await page.getByText('Düzenlemek için bir kişi seçin').count(), 1);
  await page.getByRole('button', { name: 'Yeni Kişi', exact: true }).click();
  const role = page.getByLabel('Rol adı');
  assert.equal(await role.inputValue(), 'Yeni Kişi');
  await role.fill('Mali Müşavir');
  await page.getByLabel('Varsayılan renk').fill('#cc2200');
  const before = (await rig.calls('person_save')).length;
  await page.getByRole('button', { name: 'Kişiyi Kaydet' }).click();
  await page.getByRole('toolbar', { name: 'Kişiler araç çubuğu' }).getByText('Kişi kaydedildi', { exact: true }).waitFor();
  assert.equal((await rig.calls('person_save')).length, before + 1);
  const files = personFiles();
  assert.equal(files.length, 1);
  const stored = JSON.parse(readFileSync(files[0], 'utf8'));
  assert.equal(stored.role_id.length, 26, 'the core assigns a 26-character identifier');
  assert.equal(stored.role_name, 'Mali Müşavir');
  assert.equal(stored.default_color, '#cc2200');
  const row = list.getByRole('option', { name: /Mali Müşavir · 4 satır/ });
  assert.equal(await row.getAttribute('aria-selected'), 'true');
  // A second person, then back to the first by keyboard.
  await page.getByRole('button', { name: 'Yeni Kişi', exact: true }).click();
  await page.getByLabel('Rol adı').fill('Tanık');
  await page.getByRole('button', { name: 'Kişiyi Kaydet' }).click();
  await list.getByRole('option', { name: /Tanık/ }).waitFor();
  await row.focus();
  await page.keyboard.press('Enter');
  assert.equal(await page.getByLabel('Rol adı').inputValue(), 'Mali Müşavir');
  await shot(page, 'persons');
  assert.deepEqual(problems, []);
  await context.close();
});

test('persons: the role check\'s warnings and errors come and go under the field while the form below stays put', async () => {
  const { context, page, problems } = await rig.open();
  await page.getByRole('menuitem', { name: 'Şablonlar' }).click();
  await page.getByRole('menuitem', { name: 'Kişiler' }).click();
  await page.getByRole('button', { name: 'Yeni Kişi', exact: true }).click();
  const role = page.getByLabel('Rol adı');
  const colour = page.getByLabel('Varsayılan renk');
  const appearance = page.locator('.person-editor .appearance');
  for (const [width, height] of [[1180, 760], [980, 660]]) {
    await page.setViewportSize({ width, height });
    await role.fill('Mali Müşavir');
    const save = page.getByRole('button', { name: 'Kişiyi Kaydet', exact: true });
    const tops = async () => Promise.all([colour, appearance, save].map((l) => l.evaluate((e) => e.getBoundingClientRect().top)));
    // The appearance preview's first picture makes the editor taller when it arrives, whatever is typed: the
    // places are taken once it is drawn, since what this test holds still is the role check's room.
    const picture = page.locator('.person-editor .appearance__preview img');
    await picture.waitFor({ timeout: LONG_WAIT_MS });
    await pollUntil(() => picture.evaluate((img) => img.complete && img.naturalHeight > 0), (drawn) => drawn);
    const settled = await tops();
    // Typed one character at a time into an identity number, then a title, then a refused character.
    const cases = [
      ['1000000014', 0],
      ['10000000146', 1],
      ['Yeminli Tercüman 10000000146', 2],
      ['Onay <b>', 1],
      ['Satış Sorumlusu', 0],
    ];
    for (const [text, lines] of cases) {
      await role.fill(text);
      await pollUntil(() => page.locator('.role-check__lines p').count(), (n) => n === lines);
      assert.deepEqual(await tops(), settled, `${width}: "${text}" moved the form`);
      // What is shown is in sight, not under anything.
      if (lines > 0) assert.equal(await shownWhole(page.locator('.role-check__lines p').first()), true, `${width}: "${text}"`);
    }
    await role.fill('Yeminli Tercüman 10000000146');
    await screenshotSizes(page, artefacts, `templates-persons-role-warnings-${width}`, [[width, height]]);
    await realWindowShots(page, artefacts, `templates-persons-role-warnings-${width}`, [[width, height]]);
  }
  // The person was never saved: Dosya ▸ Çıkış asks first and names it; "Vazgeç" keeps it on the page.
  await role.fill('Noter Katibi');
  await page.getByRole('menuitem', { name: 'Dosya', exact: true }).click();
  await page.getByRole('menuitem', { name: 'Çıkış', exact: true }).click();
  const question = page.getByRole('dialog', { name: 'Çıkış' });
  await question.waitFor({ timeout: LONG_WAIT_MS });
  assert.deepEqual(await question.locator('p').allTextContents(), ['"Noter Katibi" adlı yeni kişi henüz kaydedilmedi. Programdan çıkarsanız bu kişi kaybolur.']);
  await shot(page, 'persons-quit-unsaved');
  await question.getByRole('button', { name: 'Vazgeç' }).click();
  await question.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
  assert.equal(await role.inputValue(), 'Noter Katibi');
  assert.equal((await rig.calls('exit_app')).length, 0);
  assert.deepEqual(problems, []);
  await context.close();
});

test('editor: slots drawn, moved and resized, one linked to a person, saved with the page geometry', async () => {
  writeFileSync(source, threePages());
  const { context, page, problems } = await rig.open();
  await openEditor(page);
  assert.equal(
    await page.locator('.template-editor__hint').textContent(),
    "Şablon oluşturmak için: Belge Aç ile PDF açın, sayfaya sürükleyerek zozo alanı çizin, sağ panelden Rol/Kişi seçin, sonra Şablonu Kaydet.",
  );
  assert.equal(await page.getByRole('region', { name: 'Kayıtlı Şablonlar' }).locator('.template-list__empty').textContent(), 'Henüz kayıtlı şablon yok. Belge açıp imza alanı çizin, sonra kaydedin.');
  // Saving without a PDF and without slots sends nothing.
  await bar(page).getByRole('button', { name: 'Kaydet', exact: true }).click();
  await statusIs(page, "Önce üstteki 'Belge Aç' ile bir PDF açın, sayfaya imza alanı çizin, sonra kaydedin.");
  await openPdfInEditor(page, source);
  assert.equal(await page.getByLabel('Şablon adı').inputValue(), 'uc-sayfa - Şablon');
  await bar(page).getByRole('button', { name: 'Kaydet', exact: true }).click();
  await statusIs(page, 'En az bir imza alanı ekleyin: sayfa üzerine sürükleyerek çizin, sonra kaydedin.');
  await shot(page, 'opened');

  // Drag on the first page.
  const b0 = await layerBox(page, 0);
  await drag(page, { x: b0.x + 0.1 * b0.width, y: b0.y + 0.1 * b0.height }, { x: b0.x + 0.5 * b0.width, y: b0.y + 0.2 * b0.height });
  const panel = page.getByRole('complementary', { name: 'Şablon paneli' });
  await panel.waitFor();
  // A click on empty space while a slot is selected only deselects; the next click draws 0.3 × 0.08.
  const b2 = await layerBox(page, 2);
  await page.mouse.click(b2.x + 0.5 * b2.width, b2.y + 0.5 * b2.height);
  assert.equal((await slotFractions(page, 2)).length, 0);
  await page.mouse.click(b2.x + 0.5 * b2.width, b2.y + 0.5 * b2.height);
  const [clicked] = await slotFractions(page, 2);
  near(clicked.w, 0.3, 0.002, 'click width');
  near(clicked.h, 0.08, 0.002, 'click height');
  near(clicked.x, 0.35, 0.002, 'click centred x');
  // A 2 px high band draws nothing.
  await drag(page, { x: b2.x + 20, y: b2.y + 20 }, { x: b2.x + 220, y: b2.y + 22 });
  assert.equal((await slotFractions(page, 2)).length, 1);
  // The turned page: drag, move by pointer, resize by handle, then Alt+arrows and arrows from the keyboard.
  const b1 = await layerBox(page, 1);
  assert.ok(Math.abs(b1.width / b1.height - 595 / 842) < 0.01, 'the turned page shows portrait');
  await drag(page, { x: b1.x + 40, y: b1.y + 60 }, { x: b1.x + 240, y: b1.y + 140 });
  const slot1 = page.locator('.doc-page[data-page-index="1"] .slot-field');
  const s1 = await slot1.boundingBox();
  await drag(page, { x: s1.x + 20, y: s1.y + 20 }, { x: s1.x + 50, y: s1.y + 60 });
  const handle = slot1.getByRole('button', { name: 'Sağ alt köşeden boyutlandır' });
  assert.equal(await slot1.getByRole('button', { name: /boyutlandır$/ }).count(), 8, 'edge handles on a large slot');
  const h = await handle.boundingBox();
  await drag(page, { x: h.x + 4, y: h.y + 4 }, { x: h.x + 44, y: h.y + 24 });
  await slot1.focus();
  await page.keyboard.press('Alt+ArrowRight');
  await page.keyboard.press('Shift+ArrowDown');
  const live = page.locator('.doc-page[data-page-index="1"] .slot-overlay [role="status"]');
  assert.match(await live.textContent(), /^Alan konumu: soldan %\d+, üstten %\d+$/);
  await page.keyboard.press('Alt+ArrowUp');
  assert.match(await live.textContent(), /^Alan boyutu: genişlik %\d+, yükseklik %\d+$/);

  const rows = panel.getByRole('list', { name: 'Şablon alanları listesi' });
  assert.deepEqual(await rows.locator('.slot-row__label').allTextContents(), ['Rol 1 · Sayfa 1', 'Rol 2 · Sayfa 3', 'Rol 3 · Sayfa 2']);
  // Link "Rol 1" to the person: role and colour are copied.
  await rows.getByRole('button', { name: 'Rol 1 · Sayfa 1' }).click();
  await panel.getByLabel('Kişi').selectOption({ label: 'Mali Müşavir' });
  assert.equal(await panel.getByLabel('Rol adı').inputValue(), 'Mali Müşavir');
  assert.equal(await panel.getByLabel('Renk').inputValue(), '#cc2200');
  assert.equal(await panel.getByRole('button', { name: 'Bu kişiden güncelle' }).count(), 1);
  // A role name with a title word warns; one with "//" is refused on save without a call.
  await rows.getByRole('button', { name: 'Rol 2 · Sayfa 3' }).click();
  await panel.getByLabel('Rol adı').fill('Noter Yardımcısı');
  assert.match(await panel.locator('.role-assign__warning').textContent(), /^Bu rol adı bir unvan veya yetki bildiriyor\./);
  await panel.getByLabel('Rol adı').fill('a//b');
  assert.equal(await panel.getByRole('alert').textContent(), 'Rol adında desteklenmeyen karakter var. Yalnız Türkçe ve İngilizce harfler, rakamlar ve temel noktalama işaretleri kullanılabilir.');
  const saves = (await rig.calls('template_save')).length;
  await panel.getByRole('button', { name: 'Şablonu Kaydet' }).click();
  await statusIs(page, 'Rol adında desteklenmeyen karakter var. Yalnız Türkçe ve İngilizce harfler, rakamlar ve temel noktalama işaretleri kullanılabilir.');
  await panel.getByLabel('Rol adı').fill('Onaylayan');
  await page.getByLabel('Şablon adı').fill('   ');
  await panel.getByRole('button', { name: 'Şablonu Kaydet' }).click();
  await statusIs(page, 'Şablon adı boş olamaz.');
  assert.equal((await rig.calls('template_save')).length, saves, 'nothing was sent');
  await page.getByLabel('Şablon adı').fill('Şirket Onayı');
  await shot(page, 'drawn');

  const drawn = [...(await slotFractions(page, 0)), ...(await slotFractions(page, 1)), ...(await slotFractions(page, 2))];
  await bar(page).getByRole('button', { name: 'Kaydet', exact: true }).click();
  await statusIs(page, '"Şirket Onayı" kaydedildi (3 imza alanı).');
  const [call] = (await rig.calls('template_save')).slice(-1);
  assert.ok(call);
  const files = templateFiles();
  assert.equal(files.length, 1);
  const stored = JSON.parse(readFileSync(files[0], 'utf8'));
  savedId = stored.id;
  assert.deepEqual(
    stored.pages.map((p) => ({ page: p.page, w: p.w, h: p.h, rotate: p.rotate, llx: p.llx, lly: p.lly })),
    pdfinfoBoxes(source),
  );
  for (const d of drawn) {
    const s = stored.slots.find((x) => x.slot_id === d.id);
    assert.ok(s, 'every drawn slot is stored');
    for (const k of ['x', 'y', 'w', 'h']) near(s.rect_fraction[k], d[k], 0.001, `slot ${k}`);
  }
  const linked = stored.slots.find((s) => s.role_name === 'Mali Müşavir');
  assert.equal(linked.person_ref, JSON.parse(readFileSync(personFiles()[0], 'utf8')).role_id);
  assert.equal(linked.color, '#cc2200');
  assert.equal(stored.source_ref.sha256, sha256sum(source));
  const links = JSON.parse(readFileSync(path.join(dataDir, 'template-documents.json'), 'utf8'));
  const link = JSON.stringify(links).includes(savedId) ? JSON.stringify(links) : '';
  assert.ok(link.includes(sha256sum(source)) && link.includes(source), 'the link holds the path and digest');
  // A second template under a name with the same key is refused.
  await bar(page).getByRole('combobox', { name: 'Kayıtlı şablonlar' }).selectOption({ label: 'Yeni şablon' });
  const b0again = await layerBox(page, 0);
  await page.mouse.click(b0again.x + 0.5 * b0again.width, b0again.y + 0.3 * b0again.height);
  await page.getByLabel('Şablon adı').fill('sirket onayi');
  await bar(page).getByRole('button', { name: 'Kaydet', exact: true }).click();
  await statusIs(page, '"Şirket Onayı" adında bir şablon zaten var. Farklı bir ad girin.');
  assert.equal(templateFiles().length, 1);
  assert.deepEqual(problems, []);
  await context.close();
});

test('reopening: the moved document, the changed document, rename and delete', async () => {
  assert.ok(savedId, 'the editor test saved a template');
  const moved = source + '.tasindi';
  renameSync(source, moved);
  let { context, page, problems } = await rig.open();
  await openEditor(page);
  await page.getByRole('region', { name: 'Kayıtlı Şablonlar' }).getByRole('button', { name: 'Şirket Onayı 3 alan', exact: true }).click();
  await statusIs(page, "Şablonun belgesi bulunamadı (taşınmış veya silinmiş olabilir): uc-sayfa.pdf. 'Belge Aç' ile yeniden seçin.");
  assert.equal(await page.getByRole('list', { name: 'Şablon alanları listesi' }).locator('.slot-row').count(), 3);
  await shot(page, 'moved');
  await context.close();

  // The same path with other bytes: the template opens it and warns.
  const bytes = readFileSync(moved);
  writeFileSync(source, Buffer.concat([bytes, Buffer.from('% eklendi\n')]));
  ({ context, page, problems } = await rig.open());
  await openEditor(page);
  await bar(page).getByRole('combobox', { name: 'Kayıtlı şablonlar' }).selectOption({ label: 'Şirket Onayı' });
  await statusIs(page, 'Belge, şablon kaydedildikten sonra değişmiş. Alan konumlarını gözden geçirin.');
  assert.equal(await page.locator('.doc-page').count(), 3);
  assert.equal(await page.locator('.slot-field').count(), 3);

  // Rename by double click and Enter.
  const entry = page.getByRole('region', { name: 'Kayıtlı Şablonlar' });
  await entry.getByRole('button', { name: 'Şirket Onayı 3 alan', exact: true }).dblclick();
  const field = entry.getByRole('textbox', { name: 'Şirket Onayı adını değiştir' });
  await shot(page, 'rename');
  await field.fill('Sözleşme Onayı');
  await field.press('Enter');
  await statusIs(page, 'Şablon adı "Sözleşme Onayı" olarak güncellendi.');
  assert.equal(storedTemplate(savedId).name, 'Sözleşme Onayı');
  assert.equal(await page.getByLabel('Şablon adı').inputValue(), 'Sözleşme Onayı');

  // A broken stored file gives the friendly text from the core's answer.
  const file = templateFiles()[0];
  const good = readFileSync(file);
  writeFileSync(file, '{"schema_version": 2, "kind": ');
  await entry.getByRole('button', { name: 'Sözleşme Onayı 3 alan', exact: true }).click();
  await statusIs(page, 'Şablon yüklenemedi: Kayıt dosyası okunamadı. Dosya bozulmuş olabilir.');
  writeFileSync(file, good);

  // Delete with its inline confirmation: the link is forgotten and the editor reset.
  await entry.getByRole('button', { name: 'Sözleşme Onayı şablonunu sil' }).click();
  await shot(page, 'delete-confirm');
  await entry.getByRole('button', { name: 'Sil', exact: true }).click();
  await statusIs(page, 'Şablon silindi.');
  assert.equal(templateFiles().length, 0);
  assert.ok(!readFileSync(path.join(dataDir, 'template-documents.json'), 'utf8').includes(savedId), 'the link is forgotten');
  assert.equal(await page.getByLabel('Şablon adı').inputValue(), 'Yeni Şablon');
  assert.deepEqual(problems, []);
  await context.close();
  rmSync(moved);
});

let linkedId = null;

test('person links, the broken-link note and the template defaults', async () => {
  writeFileSync(source, threePages());
  const { context, page, problems } = await rig.open();
  await openEditor(page);
  await openPdfInEditor(page, source);
  await page.getByLabel('Şablon adı').fill('Kişi Bağlı');
  const b0 = await layerBox(page, 0);
  await page.mouse.click(b0.x + 0.5 * b0.width, b0.y + 0.3 * b0.height);
  const panel = page.getByRole('complementary', { name: 'Şablon paneli' });
  const person = panel.getByLabel('Kişi');
  await person.selectOption({ label: 'Tanık' });
  const update = panel.getByRole('button', { name: 'Bu kişiden güncelle' });
  assert.equal(await update.count(), 1);
  // Typing a role name unlinks; choosing the person again links.
  await panel.getByLabel('Rol adı').fill('Tanık 2');
  assert.equal(await update.count(), 0);
  assert.equal(await person.inputValue(), '');
  await person.selectOption({ label: 'Tanık' });
  assert.equal(await panel.getByLabel('Rol adı').inputValue(), 'Tanık');

  // Defaults in the shell's side panel.
  const side = page.getByRole('complementary', { name: 'Yan panel' });
  const level = side.getByLabel('Zozo hedefi');
  assert.equal(await side.locator('.tpl-defaults__note').textContent(), 'Şablon bir hedef dayatmaz; imzalarken seçtiğiniz seviye geçerli olur.');
  // Wider than the side panel, each choice is whole in its select's tooltip.
  assert.equal(await level.getAttribute('title'), 'Belirtme (imzalarken seçilir)');
  await level.selectOption({ label: 'Zozo + zaman damgası' });
  assert.equal(await level.getAttribute('title'), 'Zozo + zaman damgası');
  const tsa = side.getByLabel('Zaman damgası makamı');
  assert.equal(await tsa.getAttribute('title'), 'Ayarlardaki seçim');
  await tsa.selectOption({ label: 'qtsa.eu / AlfaSign (Romanya) (nitelikli)' });
  assert.equal(await tsa.getAttribute('title'), 'qtsa.eu / AlfaSign (Romanya) (nitelikli)');
  assert.equal(
    await side.locator('.tpl-defaults__note').textContent(),
    'Bu makam kendi hesap bilgilerinizi ister. Şablon yalnız tercihi saklar; hesap bilgileri bu bilgisayarda kalır, şablonla paylaşılmaz.',
  );
  await shot(page, 'defaults');
  await level.selectOption({ label: 'Yalnız imza' });
  assert.equal(await tsa.count(), 0, '"Yalnız imza" hides the authority');
  await bar(page).getByRole('button', { name: 'Kaydet', exact: true }).click();
  await statusIs(page, '"Kişi Bağlı" kaydedildi (1 imza alanı).');
  const [file] = templateFiles();
  const stored = JSON.parse(readFileSync(file, 'utf8'));
  linkedId = stored.id;
  assert.equal(stored.default_level, 'B-B');
  assert.equal(stored.default_tsa_id, 'qtsa_alfasign', 'the hidden choice is kept');
  assert.ok(stored.slots[0].person_ref);

  // Deleting the person leaves the slot its own copy and the note.
  await bar(page).getByRole('button', { name: 'Kişiler', exact: true }).click();
  await page.getByRole('button', { name: 'Kişiyi sil: Tanık' }).click();
  await page.getByText('Kişi silindi', { exact: true }).waitFor();
  await page.getByRole('button', { name: 'Şablon Düzenleyici' }).click();
  await page.getByRole('list', { name: 'Şablon alanları listesi' }).getByRole('button', { name: 'Tanık · Sayfa 1' }).click();
  const note = page.getByRole('note', { name: 'Kişi bulunamadı' });
  assert.equal(await note.textContent(), 'Bağlı kişi silinmiş; alan kendi kopyasıyla çalışmaya devam eder');
  assert.equal(await panel.getByLabel('Rol adı').inputValue(), 'Tanık');
  await shot(page, 'broken-link');
  assert.deepEqual(problems, []);
  await context.close();
});

async function importFile(page, file) {
  const chooser = page.waitForEvent('filechooser');
  await bar(page).getByRole('button', { name: 'İçe Aktar' }).click();
  await (await chooser).setFiles(file);
}
const exchangeStatus = (page) => page.locator('.export-import__status');
async function exchangeIs(page, text) {
  await page.locator('.export-import__status', { hasText: text }).waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await exchangeStatus(page).textContent(), text);
}

test('exchange: export through the save dialog, import in a fresh profile, collisions, an edited bundle, the size limit', async () => {
  assert.ok(linkedId, 'the defaults test saved a template');
  const bundle = path.join(work, 'paket.dravik-template.json');
  let { context, page, problems } = await rig.open();
  await openEditor(page);
  assert.equal(await bar(page).getByRole('button', { name: 'Dışa Aktar' }).isDisabled(), true, 'a new template cannot be exported');
  await bar(page).getByRole('combobox', { name: 'Kayıtlı şablonlar' }).selectOption({ label: 'Kişi Bağlı' });
  await rig.queueDialog('save', bundle);
  await bar(page).getByRole('button', { name: 'Dışa Aktar' }).click();
  await exchangeIs(page, 'Şablon dışa aktarıldı');
  // The core offers the name as a portable file name.
  const requests = (await rig.state()).requests;
  assert.ok(requests.includes('dialog save Kisi-Bagli.dravik-template.json'), JSON.stringify(requests.filter((r) => r.startsWith('dialog'))));
  const exported = JSON.parse(readFileSync(bundle, 'utf8'));
  assert.equal(exported.template.id, linkedId);
  // An import names the persons the bundle brings with its template (this one's person was deleted before).
  const carried = exported.persons ?? [];
  const persons = carried.length ? ' · Şablonla birlikte gelen kişiler: ' + carried.map((p) => p.role_name).join(', ') : '';
  await context.close();

  // A fresh profile: no templates, persons or links.
  for (const d of ['templates', 'persons', 'assets', 'template-documents.json']) rmSync(path.join(dataDir, d), { recursive: true, force: true });
  ({ context, page, problems } = await rig.open());
  await openEditor(page);
  await importFile(page, bundle);
  await exchangeIs(page, 'Şablon içe aktarıldı' + persons);
  const list = page.getByRole('region', { name: 'Kayıtlı Şablonlar' });
  await list.getByRole('button', { name: 'Kişi Bağlı 1 alan', exact: true }).waitFor();
  assert.equal(personFiles().length, (exported.persons ?? []).length, "the bundle's persons are stored");
  await importFile(page, bundle);
  await exchangeIs(page, 'Şablon zaten mevcut (birebir aynı), atlandı' + persons);

  // The stored template changes: the question; "Kopya Olarak Al" adds a copy.
  await list.getByRole('button', { name: 'Kişi Bağlı 1 alan', exact: true }).dblclick();
  const rename = list.getByRole('textbox', { name: 'Kişi Bağlı adını değiştir' });
  await rename.fill('Kişi Bağlı Yeni');
  await rename.press('Enter');
  await statusIs(page, 'Şablon adı "Kişi Bağlı Yeni" olarak güncellendi.');
  await importFile(page, bundle);
  const question = page.getByRole('dialog', { name: 'İçe aktarma çakışması' });
  await question.waitFor();
  assert.equal(await question.locator('.dialog__body').textContent(), 'Aynı kimlikte, içeriği farklı bir şablon zaten kayıtlı. Nasıl devam edilsin?');
  await shot(page, 'collision');
  await question.getByRole('button', { name: 'Kopya Olarak Al' }).click();
  await exchangeIs(page, 'Şablon kopya olarak içe aktarıldı' + persons);
  await list.getByRole('button', { name: 'Kişi Bağlı (içe aktarıldı) 1 alan', exact: true }).waitFor();

  // "Atla" and Escape call nothing; focus returns to "İçe Aktar".
  const imports = (await rig.calls('template_import_bundle')).length;
  await importFile(page, bundle);
  await question.waitFor();
  // Keyboard only: the first answer has the focus, Tab cycles inside the question, Enter answers.
  const focused = () => page.evaluate(() => document.activeElement?.textContent);
  const order = [await focused()];
  for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab']) {
    await page.keyboard.press(key);
    order.push(await focused());
  }
  assert.deepEqual(order, ['Kopya Olarak Al', 'Üzerine Yaz', 'Atla', 'Kopya Olarak Al', 'Atla']);
  await page.keyboard.press('Enter');
  await exchangeIs(page, 'İçe aktarma atlandı');
  await importFile(page, bundle);
  await question.waitFor();
  await page.keyboard.press('Escape');
  await question.waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'İçe Aktar');
  assert.equal((await rig.calls('template_import_bundle')).length, imports, 'a skipped import calls nothing');

  // An edited bundle under a new template id: nothing is imported before the user agrees. "Vazgeç" and Escape
  // call nothing; "Yine de İçe Aktar" imports it with the mismatch allowed and the warning shown.
  const changed = page.getByRole('dialog', { name: 'Değiştirilmiş paket' });
  const renamedId = path.join(work, 'yeni-kimlik.json');
  writeFileSync(renamedId, JSON.stringify({ ...exported, template: { ...exported.template, id: exported.template.id.slice(0, -1) + (exported.template.id.endsWith('A') ? 'B' : 'A'), name: 'Yeni Kimlikli' } }));
  const beforeChanged = (await rig.calls('template_import_bundle')).length;
  await importFile(page, renamedId);
  await changed.waitFor();
  assert.match(await changed.locator('.dialog__body').textContent(), /^Paket içeriği dışa aktarıldıktan sonra değişmiş \(bütünlük özeti uyuşmuyor\)\./);
  await shot(page, 'changed-bundle');
  await changed.getByRole('button', { name: 'Vazgeç' }).click();
  await exchangeIs(page, 'İçe aktarma atlandı');
  await importFile(page, renamedId);
  await changed.waitFor();
  await page.keyboard.press('Escape');
  await exchangeIs(page, 'İçe aktarma atlandı');
  assert.equal((await rig.calls('template_import_bundle')).length, beforeChanged, 'a changed bundle was imported without consent');
  assert.equal(await page.locator('.export-import__warning').count(), 0);
  await importFile(page, renamedId);
  await changed.getByRole('button', { name: 'Yine de İçe Aktar' }).click();
  await exchangeIs(page, 'Şablon içe aktarıldı' + persons);
  await list.getByRole('button', { name: 'Yeni Kimlikli 1 alan', exact: true }).waitFor();

  // The same id: consent first, then the collision question, the import with the mismatch allowed.
  const edited = path.join(work, 'duzenlenmis.json');
  writeFileSync(edited, JSON.stringify({ ...exported, template: { ...exported.template, name: 'Elle Değiştirilmiş' } }));
  await importFile(page, edited);
  await changed.getByRole('button', { name: 'Yine de İçe Aktar' }).click();
  await question.waitFor();
  assert.equal(
    await page.locator('.export-import__warning').textContent(),
    'Uyarı: paketin bütünlük özeti uyuşmuyor (dosya dışa aktarıldıktan sonra değişmiş olabilir). İçe aktarma yine de denenecek.',
  );
  await question.getByRole('button', { name: 'Üzerine Yaz' }).click();
  await exchangeIs(page, 'Şablonun üzerine yazıldı' + persons);
  const [last] = (await rig.calls('template_import_bundle')).slice(-1);
  assert.equal(JSON.stringify(last).includes('"allowChecksumMismatch":true'), true, JSON.stringify(last).slice(0, 300));
  await list.getByRole('button', { name: 'Elle Değiştirilmiş 1 alan', exact: true }).waitFor();

  // A bundle that brings the person its place names and carries two more: the status names the one brought in
  // and counts the others, and only that one is stored.
  const linkedSlot = exported.template.slots.find((s) => s.person_ref);
  assert.ok(linkedSlot, 'the exported template has a linked place');
  const withPersons = path.join(work, 'kisili.json');
  const strangers = [{ role_id: 'yabanci-1', role_name: 'Yabancı 1' }, { role_id: 'yabanci-2', role_name: 'Yabancı 2' }];
  writeFileSync(withPersons, JSON.stringify({
    ...exported,
    checksum: '',
    template: { ...exported.template, id: exported.template.id.slice(0, -2) + 'PP', name: 'Kişili Paket' },
    persons: [{ role_id: linkedSlot.person_ref, role_name: 'Getirilen Kişi' }, ...strangers],
  }));
  const personsBefore = personFiles().length;
  await importFile(page, withPersons);
  await exchangeIs(page, 'Şablon içe aktarıldı · Şablonla birlikte gelen kişiler: Getirilen Kişi · Paketteki 2 kişi şablonun hiçbir alanında geçmiyor; içe aktarılmaz');
  assert.ok(await exchangeStatus(page).isVisible(), 'the persons brought in are named where the user looks');
  await shot(page, 'imported-persons');
  assert.equal(personFiles().length, personsBefore + 1, 'only the named person is stored');

  // 5 MiB + 1 byte is refused before any command; 5 MiB is inspected.
  const inspects = (await rig.calls('template_import_inspect')).length;
  const big = path.join(work, 'buyuk.json');
  writeFileSync(big, Buffer.alloc(5 * 1024 * 1024 + 1, 0x20));
  await importFile(page, big);
  await exchangeIs(page, 'İçe aktarma başarısız: Paket dosyası çok büyük (en fazla 5 MB); içe aktarılmadı.');
  assert.equal((await rig.calls('template_import_inspect')).length, inspects);
  writeFileSync(big, Buffer.alloc(5 * 1024 * 1024, 0x20));
  await importFile(page, big);
  await rig.nextCall('template_import_inspect', inspects);
  await pollUntil(() => exchangeStatus(page).textContent(), (t) => t !== '');
  assert.match(await exchangeStatus(page).textContent(), /^İçe aktarma başarısız: |^Paket içe aktarılamaz|·/);
  assert.deepEqual(problems, []);
  await context.close();
});

test('keyboard: slots by Tab, Enter, arrows and Delete; the slot list; the live text', async () => {
  writeFileSync(source, threePages());
  const { context, page, problems } = await rig.open();
  await openEditor(page);
  await openPdfInEditor(page, source);
  const b0 = await layerBox(page, 0);
  await page.mouse.click(b0.x + 0.5 * b0.width, b0.y + 0.2 * b0.height);
  const slot = page.locator('.doc-page[data-page-index="0"] .slot-field');
  await slot.waitFor();
  const box = await layerBox(page, 0);
  // Tab from the page's last control before the layer reaches the slot.
  await page.locator('.doc-page[data-page-index="0"] .slot-overlay').evaluate((el) => el.setAttribute('tabindex', '-1'));
  await page.locator('.doc-page[data-page-index="0"] .slot-overlay').focus();
  await page.keyboard.press('Tab');
  assert.equal(await slot.evaluate((el) => el === document.activeElement), true);
  const before = (await slotFractions(page, 0))[0];
  await page.keyboard.press('Shift+ArrowRight');
  const live = page.locator('.doc-page[data-page-index="0"] .slot-overlay [role="status"]');
  const after = (await slotFractions(page, 0))[0];
  near(after.x - before.x, 10 / box.width, 0.002, 'Shift+ArrowRight moves 10 px');
  assert.equal(await live.textContent(), `Alan konumu: soldan %${Math.round(after.x * 100)}, üstten %${Math.round(after.y * 100)}`);
  await page.keyboard.press('Alt+ArrowDown');
  const grownBox = (await slotFractions(page, 0))[0];
  near(grownBox.h - after.h, 1 / box.height, 0.002, 'Alt+ArrowDown moves the bottom edge 1 px');
  assert.equal(await live.textContent(), `Alan boyutu: genişlik %${Math.round(grownBox.w * 100)}, yükseklik %${Math.round(grownBox.h * 100)}`);
  await page.keyboard.press('Control+ArrowLeft');
  near((await slotFractions(page, 0))[0].x, after.x, 1e-9, 'Ctrl with an arrow is ignored');
  await page.keyboard.press('Enter');
  assert.equal(await slot.getAttribute('aria-pressed'), 'true');
  await page.keyboard.press('Delete');
  assert.equal(await slot.count(), 0);
  // Two slots; the list row removes one with Delete and selects one with Space.
  await page.mouse.click(box.x + 0.5 * box.width, box.y + 0.1 * box.height);
  await page.mouse.click(box.x + 0.5 * box.width, box.y + 0.4 * box.height);
  await page.mouse.click(box.x + 0.5 * box.width, box.y + 0.4 * box.height);
  const rows = page.getByRole('list', { name: 'Şablon alanları listesi' });
  assert.deepEqual(await rows.locator('.slot-row__label').allTextContents(), ['Rol 1 · Sayfa 1', 'Rol 2 · Sayfa 1']);
  await rows.getByRole('button', { name: 'Rol 1 · Sayfa 1' }).focus();
  await page.keyboard.press('Delete');
  await rows.getByRole('button', { name: 'Rol 2 · Sayfa 1' }).focus();
  await page.keyboard.press(' ');
  assert.equal(await page.getByRole('complementary', { name: 'Şablon paneli' }).getByLabel('Rol adı').inputValue(), 'Rol 2');
  assert.equal(await page.locator('.slot-field').count(), 1);
  await shot(page, 'keyboard');
  assert.deepEqual(problems, []);
  await context.close();
});

// A data folder whose templates folder cannot be written: a read-only bind mount in a private mount
// namespace when the tests run as root (root writes through file modes), else the folder's mode.
test('a read-only templates folder gives the friendly text from the core', async (t) => {
  const roHome = path.join(work, 'ro-home');
  const roTemplates = path.join(roHome, '.dravik-qes', 'templates');
  mkdirSync(roTemplates, { recursive: true });
  const roInit = path.join(work, 'ro-init.js');
  const wrapper = path.join(work, 'ro-bridge.sh');
  let expected;
  if (process.getuid() === 0) {
    try {
      execFileSync('unshare', ['-m', 'true']);
    } catch {
      t.skip('no private mount namespace here');
      return;
    }
    writeFileSync(wrapper, `#!/bin/sh\nexec unshare -m sh -c 'mount --bind -o ro "$0" "$0" && exec "$1" "$2"' "${roTemplates}" "${process.env.DRAVIK_TEST_BRIDGE}" "$1"\n`, { mode: 0o755 });
    expected = 'Şablon kaydedilemedi: Uygulama veri klasörü yazmaya kapalı. Disk ayarlarını kontrol edin.';
  } else {
    execFileSync('chmod', ['0555', roTemplates]);
    writeFileSync(wrapper, `#!/bin/sh\nexec "${process.env.DRAVIK_TEST_BRIDGE}" "$1"\n`, { mode: 0o755 });
    expected = 'Şablon kaydedilemedi: Dosyaya erişim izni yok. Uygulama veri klasörünün izinlerini kontrol edin.';
  }
  const ro = await startBridge(wrapper, roInit, { ...process.env, HOME: roHome, NO_COLOR: '1' });
  try {
    const roRig = new PageRig(browser, ro.ports, roInit);
    writeFileSync(source, threePages());
    const { context, page, problems } = await roRig.open();
    await openEditor(page);
    await roRig.queueDialog('open', source);
    await bar(page).getByRole('button', { name: 'Belge Aç', exact: true }).click();
    await page.locator('.doc-page').nth(SIZES.length - 1).waitFor({ timeout: LONG_WAIT_MS });
    const b0 = await layerBox(page, 0);
    await page.mouse.click(b0.x + 0.5 * b0.width, b0.y + 0.2 * b0.height);
    await bar(page).getByRole('button', { name: 'Kaydet', exact: true }).click();
    await statusIs(page, expected);
    assert.equal(readdirSync(roTemplates).length, 0, 'nothing half-written');
    await shot(page, 'read-only');
    assert.deepEqual(problems, []);
    await context.close();
  } finally {
    await stopChild(ro.child);
    if (process.getuid() !== 0) execFileSync('chmod', ['0755', roTemplates]);
  }
});

// The editor's first paint after "Şablonlar" in five cold pages (its chunk not yet loaded): the median is
// printed; only a value far beyond the aim (500 ms), past what the machine's load explains, fails.
test('first paint of the template editor', async () => {
  const times = [];
  const beyondLoad = [];
  for (let i = 0; i < 5; i++) {
    const { context, page, problems } = await rig.open();
    await page.getByRole('toolbar', { name: 'Araç çubuğu' }).getByRole('button', { name: 'Şablonlar', exact: true }).waitFor();
    const { value: ms, slack } = await withLateness(() =>
      page.evaluate(
        () =>
          new Promise((resolve) => {
            const start = performance.now();
            const painted = () => requestAnimationFrame(() => resolve(performance.now() - start));
            const seen = () => document.querySelector('.template-editor__bar');
            new MutationObserver((_, obs) => {
              if (seen()) {
                obs.disconnect();
                painted();
              }
            }).observe(document.body, { childList: true, subtree: true });
            document.querySelector('.toolbar button[aria-label="Şablonlar"]').click();
          }),
      ),
    );
    times.push(ms);
    beyondLoad.push(ms - slack);
    assert.deepEqual(problems, []);
    await context.close();
  }
  times.sort((a, b) => a - b);
  const median = times[2];
  console.log(`template editor first paint: median ${median.toFixed(0)} ms of ${times.map((t) => t.toFixed(0)).join(', ')} ms (aim under 500 ms)`);
  beyondLoad.sort((a, b) => a - b);
  assert.ok(beyondLoad[2] < 3000, `median ${median} ms, ${beyondLoad[2]} ms beyond what the load explains`);
});
