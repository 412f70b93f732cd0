// Page script of the window tour (window_tour.sh): added to the real main page of a test build through
// DRAVIK_TEST_PAGE_SCRIPT, it walks the screens a person meets and hands each moment to the tour script on
// the host: "tour:<kind> <n> <args>" in the program's log, answered by the file ack-<n> in the tour folder
// (the page learns of it through verify_file_sha256, a command the page itself uses). Every wait is for a
// condition; its guard (waitMs, the host script's) only turns one that never comes into a failure.
(() => {
  if (/splash|system-check/.test(location.pathname)) return;
  const T = window.__DRAVIK_TOUR__;
  if (!T) return;
  for (const [k, v] of Object.entries(T.storage)) localStorage.setItem(k, v);

  const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  const invoke = (cmd, args) => window.__DRAVIK_IPC__.invoke(cmd, args);
  // `fn` may answer a promise; `last`, when given, says what was seen instead, for the failure.
  async function until(what, fn, last = null) {
    const end = Date.now() + T.waitMs;
    for (;;) {
      const v = await fn();
      if (v) return v;
      if (Date.now() > end) throw new Error(`tour: waited in vain for ${what}${last ? ` (seen: ${last()})` : ''}`);
      await pause(100);
    }
  }
  const text = (el) => (el.textContent || '').replace(/\s+/g, ' ').trim();
  // Only what is shown counts: the panes of other tabs stay mounted, hidden.
  const shown = (el) => el.getClientRects().length > 0;
  const find = (selector, label) =>
    [...document.querySelectorAll(selector)].find((el) => shown(el) && (text(el) === label || el.getAttribute('aria-label') === label));
  const visible = (selector) => [...document.querySelectorAll(selector)].find(shown);
  const click = async (selector, label) => {
    const el = await until(`${selector} "${label}"`, () => find(selector, label));
    el.click();
    await frame();
  };
  const menu = async (title, entry) => {
    await click('.menubar [role=menuitem]', title);
    await click('.menubar__dropdown [role=menuitem]', entry);
  };
  const type = (input, value) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };
  let n = 0;
  // One moment: its line in the log, then the host's answer.
  async function tell(kind, args) {
    n += 1;
    await frame();
    await invoke('log_client_error', { message: `tour:${kind} ${n} ${args}`, stack: null, url: null, line: null, col: null });
    await until(`the answer to moment ${n} (${kind})`, () =>
      invoke('verify_file_sha256', { path: `${T.dir}/ack-${n}` }).then(
        () => true,
        () => false,
      ),
    );
  }

  // The pointer as the page last saw it, for the drag: each of its steps waits until the page has taken the
  // one before, however late a busy machine hands the pointer's events over.
  let events = 0;
  const pointer = {}; // by event type: { n, x, y, on }, the last one seen
  for (const type of ['pointermove', 'pointerdown', 'pointerup']) {
    window.addEventListener(type, (e) => (pointer[type] = { n: ++events, x: e.clientX, y: e.clientY, on: String(e.target?.className ?? '') }), true);
  }
  const seenPointer = () =>
    Object.entries(pointer)
      .map(([type, p]) => `${type} #${p.n} at ${p.x},${p.y} on "${p.on}"`)
      .join('; ') || 'no pointer event';
  // One step: the host moves, presses or releases; the page waits for that event at that place.
  async function pointerStep(kind, type, x, y, where) {
    const before = events;
    await tell(kind, `${x} ${y}`);
    const at = () => {
      const p = pointer[type];
      return p && p.n > before && Math.abs(p.x - x) <= 1 && Math.abs(p.y - y) <= 1;
    };
    await until(`the ${type} ${where} at ${x},${y}`, at, seenPointer);
  }
  // A drag from one point to another of the viewport, started on an element of class `onto`: moved to its
  // start, pressed, moved halfway and to its end, released.
  async function drag(onto, x1, y1, x2, y2) {
    const [mx, my] = [Math.round((x1 + x2) / 2), Math.round((y1 + y2) / 2)];
    await pointerStep('move', 'pointermove', x1, y1, 'to the start');
    await pointerStep('press', 'pointerdown', x1, y1, 'at the start');
    if (!pointer.pointerdown.on.split(' ').includes(onto)) throw new Error(`tour: the drag began on "${pointer.pointerdown.on}", not on ${onto}`);
    await pointerStep('move', 'pointermove', mx, my, 'halfway');
    await pointerStep('move', 'pointermove', x2, y2, 'to the end');
    await pointerStep('release', 'pointerup', x2, y2, 'at the end');
  }
  const shot = async (name) => {
    await pause(300); // fonts and canvases settle; the picture only, nothing is asserted on it
    await tell('ready', name);
  };
  const escape = async () => {
    document.activeElement?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    await frame();
  };
  async function tour() {
    await until('the shell', () => document.querySelector('.menubar'));
    // A fresh home's first start asks about error reports once its quick system check is over, which a busy
    // machine makes late: the tour waits for the question and leaves reports off, so that it cannot come up
    // over a later screen (where a drag would land on it).
    const consent = '[role=dialog] .dialog__title';
    await until('the error-report question', () => find(consent, 'Hata Raporlama Tercihi'));
    await click('[role=dialog] .dialog__actions button', 'Şimdilik Kapalı Kalsın');
    await until('the error-report question answered', () => !find(consent, 'Hata Raporlama Tercihi'));

    // Settings: the TSA providers, one per row.
    await menu('Ayarlar', 'TSA');
    await until('the providers', () => document.querySelectorAll('.tsa-option').length > 3);
    await shot('tsa-settings');
    await menu('Ayarlar', 'Güvenlik');
    await until('the security page', () => document.querySelector('.security-page'));
    await shot('security-signed-out');

    // A document opens at the top of page 1; "go to page" lands on its page.
    await click('.tabbar [role=tab]', 'Başlangıç');
    await until('the recent list', () => document.querySelector('.recent__item'));
    [...document.querySelectorAll('.recent__item')].find((b) => b.title === T.files.pages).click();
    await until('the pages drawn', () => document.querySelectorAll('.doc-page canvas').length >= 2);
    await shot('document-opened');
    const number = await until('the page number', () => document.querySelector('.toolbar__page-input'));
    type(number, '4');
    number.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await shot('document-page-4');

    // A field drawn on page 1, then the tab closed: the question.
    await click('.toolbar button', 'Önceki sayfa').catch(() => {});
    type(number, '1');
    number.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await frame();
    // A press on a page not drawn yet places nothing: the drag waits for the page's picture.
    const sheet = (await until('page 1 drawn', () => document.querySelector('.doc-page[data-page-index="0"][data-drawn="true"]'))).getBoundingClientRect();
    const band = [90, 90, 330, 150];
    await drag('placement-layer', ...[sheet.left + band[0], sheet.top + band[1], sheet.left + band[2], sheet.top + band[3]].map(Math.round));
    // The field lies where the pointer drew it on the sheet (a pointer landing off the page's own origin, such
    // as one placed on the window manager's title bar, draws one elsewhere).
    const drawn = (await until('the drawn field', () => document.querySelector('.placement-field'))).getBoundingClientRect();
    const on = document.querySelector('.doc-page[data-page-index="0"]').getBoundingClientRect();
    const got = [drawn.left - on.left, drawn.top - on.top, drawn.right - on.left, drawn.bottom - on.top];
    if (got.some((v, i) => Math.abs(v - band[i]) > 2)) throw new Error(`tour: the field was drawn at ${got.map(Math.round)}, not at ${band}`);
    await shot('document-field');
    await click('.tab__close', `${T.names.pages} sekmesini kapat`);
    await until('the question', () => find('[role=dialog] .dialog__title', 'İmzalanmamış alan'));
    await shot('close-tab-question');
    await click('[role=dialog] button', 'Vazgeç');

    // The side panel on a tab that holds no document.
    await menu('Şablonlar', 'Kişiler');
    await click('.person-manager button', 'Yeni Kişi');
    const role = await until('the role field', () => document.querySelector('.person-editor input[type=text]'));
    type(role, 'Genel Müdür 12345678901');
    await until('the warning', () => document.querySelector('.role-assign__warning'));
    await shot('persons-new');

    // The signature panel and its details, with long names, at the window's width.
    await click('.tabbar [role=tab]', 'Başlangıç');
    await until('the recent list', () => document.querySelector('.recent__item'));
    [...document.querySelectorAll('.recent__item')].find((b) => b.title === T.files.signed).click();
    await until('the signature rows', () => document.querySelector('.sig-panel .sig-node__rows dd'));
    await shot('signature-panel');
    await click('.sig-panel button', 'Ayrıntı penceresi');
    await until('the detail dialog', () => document.querySelector('.sig-detail'));
    await shot('signature-detail');
    await click('.sig-detail .dialog__actions button', 'Kapat');

    // The login dialog.
    await click('.statusbar button', '▸ Giriş Yap').catch(() => click('button', '▸ Giriş Yap'));
    await until('the login form', () => document.querySelector('form[aria-label="Giriş formu"]'));
    await shot('login');
    await escape();

    // Bulk step one: the folder typed into the chooser, then the first file ticked.
    await menu('Zozo', 'Toplu İmzala');
    await click('.bulk-actions button', 'Klasör Seç');
    await tell('dialog', T.files.folder);
    await until('the scanned folder', () => /3 belge bulundu/.test(document.querySelector('.bulk-count')?.textContent ?? ''));
    await shot('bulk-scanned');
    const first = await until('a file box', () => document.querySelector('.bulk-step input[type=checkbox]:not([disabled])'));
    first.click();
    await until('the selection', () => find('.bulk-step button', 'Seçimi kaldır'));
    await shot('bulk-ticked');

    // The template toolbar with a status line.
    await menu('Şablonlar', 'Şablon Editörü');
    await click('.template-editor__bar button', 'Kaydet');
    await until('the status', () => text(visible('.template-editor__status') ?? document.body) !== '');
    await shot('template-status');

    // The verification screen's folder dialog, left with Escape: no Gtk-CRITICAL follows.
    await menu('Zozo', 'Belge Doğrula');
    await click('.verify__bar button', 'Belge Seç…');
    await tell('chooser', 'Doğrulanacak belgeyi seçin');

    // Many tabs: the strip scrolls and keeps the current one in view.
    for (const e of ['Genel', 'Token', 'TSA', 'Doğrulama', 'Önbellek', 'Güncelleme', 'Güvenlik']) await menu('Ayarlar', e);
    await menu('Yardım', 'Cihaz/Token Testi');
    await menu('Ayarlar', 'Genel');
    await shot('tab-strip');
    await tell('done', 'tour');
  }
  window.addEventListener('DOMContentLoaded', () => {
    tour().catch((e) => invoke('log_client_error', { message: 'tour:failed 0 ' + e.message, stack: null, url: null, line: null, col: null }));
  });
})();
