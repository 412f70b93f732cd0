// The pages as a person meets them, measured in headless chromium against the real core at both window sizes:
// what sits on which line, what stays inside its panel, what moves under the pointer and what keeps its
// place. The suite reads the boxes the browser laid out, not only the DOM's text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { LONG_WAIT_MS, MAIN_PAGE_SIZES, screenshotSizes, startPageSuite, stopCardSuite } from './page_rig.mjs';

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
