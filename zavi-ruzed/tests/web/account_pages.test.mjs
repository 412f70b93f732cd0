// Account pages in headless chromium against the real core and the loopback product server, inside a
// private keyring: login with both remember choices and an SMS code, saved accounts, registration with a
// phone correction and the pending step, the session period with its step-up, forgetting this computer,
// organisations with their failures, the profile, and TSA credentials kept only in the keyring; the refused
// password and code shown in their dialogs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { LONG_WAIT_MS, PageRig, launchBrowser, realWindowShots, shownWhole, signIn, startBridge, startProductServer, stopChild } from './page_rig.mjs';

const artefacts = process.env.DRAVIK_WEB_ARTEFACTS || tmpdir();
const work = mkdtempSync(path.join(tmpdir(), 'dravik-account-'));
const home = path.join(work, 'home');
mkdirSync(home, { recursive: true });
mkdirSync(artefacts, { recursive: true });
const initScript = path.join(work, 'init.js');
const OWNER = 'sahip@x.com';
const LOCKED = 'kilit@x.com';
const PASSWORD = 'Parola12345';
const CODE = '123456';

let server;
let bridge;
let browser;
let rig;

before(async () => {
  server = await startProductServer(process.env.DRAVIK_TEST_PRODUCT_SERVER, [
    '--challenge-minutes', '10',
    '--account', `${OWNER}:${PASSWORD}:Ayşe:Yılmaz`, '--methods', 'phone_otp,totp', '--org', 'Dravik', '--org', 'Diğer:MEMBER',
    '--account', `${LOCKED}:${PASSWORD}:Kilit:Deneme`,
  ]);
  bridge = await startBridge(process.env.DRAVIK_TEST_BRIDGE, initScript, {
    ...process.env, HOME: home, DRAVIK_TEST_LOGGING: '1', NO_COLOR: '1', DRAVIK_TEST_SERVER_ORIGIN: server.origin, DRAVIK_TEST_CA_FILE: server.caFile,
  });
  browser = await launchBrowser();
  rig = new PageRig(browser, bridge.ports, initScript);
});

after(async () => {
  if (browser) await browser.close();
  await stopChild(bridge?.child);
  await stopChild(server?.child);
  rmSync(work, { recursive: true, force: true });
});

const shot = async (page, name) => {
  for (const [w, h] of [[1180, 760], [980, 660]]) {
    await page.setViewportSize({ width: w, height: h });
    await page.screenshot({ path: path.join(artefacts, `account-${name}-${w}.png`) });
  }
  await page.setViewportSize({ width: 1180, height: 760 });
};
const statusBar = (page) => page.getByRole('contentinfo', { name: 'Durum çubuğu' });

async function openMenu(page, menu, entry) {
  await page.getByRole('menuitem', { name: menu, exact: true }).click();
  await page.getByRole('menuitem', { name: entry, exact: true }).click();
}

test('login with both remember choices and an SMS code (resend cooldown on the page clock), saved account, logout', async () => {
  const { context, page, problems } = await rig.open({ clock: true });
  await statusBar(page).getByRole('button', { name: /Giriş Yap/ }).click();
  const dialog = page.getByRole('dialog', { name: 'Giriş Yap' });
  assert.equal(await page.evaluate(() => document.activeElement?.type), 'email', 'the e-mail field has the focus');
  assert.equal(await dialog.getByRole('checkbox', { name: 'Beni hatırla' }).isChecked(), true);
  assert.equal(await dialog.getByRole('checkbox', { name: 'Bu bilgisayarı hatırla' }).isChecked(), false);
  const submit = dialog.getByRole('button', { name: 'Giriş Yap' });
  assert.equal(await submit.isDisabled(), true);
  // Keyboard only: type, tick with Space, submit with Enter.
  await page.keyboard.type(OWNER);
  // A wrong password: the core's text in the dialog, which stays open with the e-mail kept.
  await dialog.getByLabel('Şifre', { exact: true }).fill('Yanlis12345');
  await dialog.getByLabel('Şifre', { exact: true }).press('Enter');
  const refused = dialog.getByRole('alert');
  await refused.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await refused.textContent(), 'Giriş bilgileri doğrulanamadı.');
  assert.equal(await dialog.getByLabel('E-posta').inputValue(), OWNER);
  await shot(page, 'login-error');
  await dialog.getByLabel('Şifre', { exact: true }).fill(PASSWORD);
  await dialog.getByRole('button', { name: 'Şifreyi göster' }).press('Enter');
  assert.equal(await dialog.getByLabel('Şifre', { exact: true }).getAttribute('type'), 'text');
  await dialog.getByRole('checkbox', { name: 'Bu bilgisayarı hatırla' }).press('Space');
  await shot(page, 'login');
  await dialog.getByLabel('Şifre', { exact: true }).press('Enter');

  const code = page.getByRole('dialog', { name: 'Doğrulama' });
  await code.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await code.getByText('Doğrulama kodu +90 5** *** ** 67 numarasına gönderildi.').count(), 1);
  // The resend cooldown counts down by the second; at zero the button sends a new code and counts again.
  const cooling = code.getByRole('button', { name: /^Kodu tekrar gönder \(\d+\)$/ });
  assert.equal(await cooling.isDisabled(), true);
  await page.clock.pauseAt(Date.now() + 2000);
  const left = Number((await cooling.textContent()).match(/\((\d+)\)/)[1]);
  assert.ok(left > 1 && left <= 60, `cooldown ${left}`);
  await page.clock.runFor(1000);
  assert.equal(await cooling.textContent(), `Kodu tekrar gönder (${left - 1})`);
  await page.clock.runFor((left - 2) * 1000);
  assert.equal(await cooling.textContent(), 'Kodu tekrar gönder (1)');
  await page.clock.runFor(1000);
  const resend = code.getByRole('button', { name: 'Kodu tekrar gönder', exact: true });
  assert.equal(await resend.isEnabled(), true);
  await code.getByLabel('Doğrulama kodu').fill('12');
  await resend.click();
  await code.getByText('Yeni doğrulama kodu gönderildi.').waitFor({ timeout: LONG_WAIT_MS });
  assert.equal((await rig.calls('auth_resend_otp')).length, 1);
  assert.equal(await code.getByLabel('Doğrulama kodu').inputValue(), '', 'the typed code goes with the old one');
  assert.equal(await cooling.isDisabled(), true, 'the cooldown starts again');
  await shot(page, 'code-resent');
  await page.clock.resume();
  const verify = code.getByRole('button', { name: 'Doğrula' });
  await code.getByLabel('Doğrulama kodu').fill('12ab34');
  assert.equal(await code.getByLabel('Doğrulama kodu').inputValue(), '1234');
  assert.equal(await verify.isDisabled(), true);
  // A wrong code: the core's text; the form stays for another try.
  await code.getByLabel('Doğrulama kodu').fill('000000');
  await verify.press('Enter');
  const wrong = code.getByRole('alert');
  await wrong.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await wrong.textContent(), 'Giriş bilgileri doğrulanamadı.');
  await shot(page, 'code-error');
  await code.getByLabel('Doğrulama kodu').fill(CODE);
  await shot(page, 'code');
  await verify.press('Enter');
  await code.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
  const login = (await rig.calls('auth_login')).at(-1).args;
  assert.deepEqual({ ...login, password: login.password.length }, { email: OWNER, password: PASSWORD.length, rememberMe: true, rememberDevice: true });
  await statusBar(page).getByRole('button', { name: /Ayşe Yılmaz/ }).waitFor();

  // "Beni hatırla": the account is saved, and a new start of the page restores the session from the keyring.
  const saved = await page.evaluate(() => window.__DRAVIK_IPC__.invoke('saved_accounts', {}));
  assert.deepEqual(saved.map((a) => [a.email, a.display_name]), [[OWNER, 'Ayşe Yılmaz']]);
  const second = await rig.open();
  await statusBar(second.page).getByRole('button', { name: /Ayşe Yılmaz/ }).waitFor({ timeout: LONG_WAIT_MS });
  assert.deepEqual(second.problems, []);
  await second.context.close();
  assert.deepEqual(problems, []);
  await context.close();
});

test('session period: 30 → 365 needs a code and its cancel restores; shortening does not; forgetting this computer', async () => {
  const { context, page, problems } = await rig.open();
  await statusBar(page).getByRole('button', { name: /Ayşe Yılmaz/ }).waitFor({ timeout: LONG_WAIT_MS });
  await openMenu(page, 'Ayarlar', 'Güvenlik');
  const radio = (name) => page.getByRole('radio', { name, exact: true });
  await page.waitForFunction(() => [...document.querySelectorAll('input[name=session-days]')].some((r) => r.checked), null, { timeout: LONG_WAIT_MS });
  assert.equal(await radio('7 gün').isChecked(), true);
  const stepUp = async (name, cancel = false) => {
    await radio(name).check();
    await page.getByLabel('Doğrulama kodu').waitFor({ timeout: LONG_WAIT_MS });
    if (cancel) {
      await page.getByRole('button', { name: 'Vazgeç', exact: true }).click();
      return;
    }
    await page.getByLabel('Doğrulama kodu').fill(CODE);
    await page.getByRole('button', { name: 'Doğrula', exact: true }).click();
    await page.getByLabel('Doğrulama kodu').waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
  };
  await stepUp('30 gün');
  assert.equal(await radio('30 gün').isChecked(), true);
  await radio('1 yıl').check();
  await page.getByLabel('Doğrulama kodu').waitFor({ timeout: LONG_WAIT_MS });
  await shot(page, 'step-up');
  await page.getByRole('button', { name: 'Vazgeç', exact: true }).click();
  assert.equal(await radio('30 gün').isChecked(), true, 'the cancel puts the saved period back');
  await stepUp('1 yıl');
  assert.equal(await radio('1 yıl').isChecked(), true);
  const before = (await rig.calls('security_step_up_init')).length;
  await radio('90 gün').check();
  await page.waitForFunction(() => !document.querySelector('input[name=session-days]:disabled'), null, { timeout: LONG_WAIT_MS });
  assert.equal(await radio('90 gün').isChecked(), true);
  assert.equal((await rig.calls('security_step_up_init')).length, before, 'shortening asks for no code');

  await page.getByText(/^Bu bilgisayar: Hatırlanıyor/).waitFor({ timeout: LONG_WAIT_MS });
  await page.getByRole('button', { name: 'Bu bilgisayarı unut' }).click();
  await page.getByRole('button', { name: 'Evet, unut' }).click();
  await page.getByText('Bu bilgisayar unutuldu.').waitFor({ timeout: LONG_WAIT_MS });
  await page.getByText('Bu bilgisayar: Hatırlanmıyor').waitFor({ timeout: LONG_WAIT_MS });
  await shot(page, 'security');
  assert.deepEqual(problems, []);
  await context.close();
});

test('organisations: invites as owner, none for a member; profile', async () => {
  const { context, page, problems } = await rig.open();
  const account = statusBar(page).getByRole('button', { name: /Ayşe Yılmaz/ });
  await account.waitFor({ timeout: LONG_WAIT_MS });
  // The first fetch of the list fails: the core's text, and "Tekrar dene" (keyboard) loads the list.
  await server.control('script /api/client/organizations 503 {"error":"SERVICE_UNAVAILABLE"}');
  await account.click();
  await page.getByRole('menuitem', { name: 'Organizasyon' }).click();
  const listAlert = page.locator('.org-view').getByRole('alert');
  await listAlert.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await listAlert.textContent(), 'İşlem tamamlanamadı. Lütfen tekrar deneyin.');
  await shot(page, 'org-error');
  await page.locator('.org-view').getByRole('button', { name: 'Tekrar dene' }).press('Enter');
  const invite = page.getByRole('region', { name: 'Davet Gönder' });
  await invite.waitFor({ timeout: LONG_WAIT_MS });
  const send = invite.getByRole('button', { name: 'Davet Gönder' });
  await invite.getByLabel('E-posta').fill('veli@x.com');
  assert.equal(await send.isDisabled(), true, 'the acknowledgement is required');
  await invite.getByRole('checkbox').check();
  await send.click();
  await invite.getByText('Davet gönderildi.').waitFor({ timeout: LONG_WAIT_MS });
  await invite.getByText('veli@x.com · Üye').waitFor({ timeout: LONG_WAIT_MS });
  const sent = (await rig.calls('org_invite_create')).at(-1).args;
  assert.deepEqual(sent, { orgId: 'org-Dravik', email: 'veli@x.com', acknowledged: true });
  await shot(page, 'org-owner');
  await invite.getByRole('button', { name: 'İptal' }).click();
  await invite.getByText('veli@x.com · Üye').waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
  // A refused invite (scripted once the list has been fetched again after the revoke): the core's text as an alert, the form kept.
  await server.control('script /api/client/organizations/org-Dravik/invites 403 {"error":"INSUFFICIENT_ROLE_TO_INVITE"}');
  await invite.getByLabel('E-posta').fill('ret@x.com');
  await invite.getByRole('checkbox').check();
  await send.click();
  const inviteAlert = invite.getByRole('alert');
  await inviteAlert.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await inviteAlert.textContent(), 'Bu role davet göndermek için organizasyon sahibi olmalısınız.');
  assert.equal(await invite.getByLabel('E-posta').inputValue(), 'ret@x.com');
  await shot(page, 'org-invite-error');
  await invite.getByRole('checkbox').uncheck();
  assert.equal(await page.getByText('Rolünüz: Sahip · 1 üye').count(), 1);
  await page.getByLabel('Organizasyon seçin').selectOption({ label: 'Diğer' });
  await page.getByText('Rolünüz: Üye · 1 üye').waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await invite.count(), 0, 'a member sees no invite card');
  await shot(page, 'org-member');

  await account.click();
  await page.getByRole('menuitem', { name: 'Profil' }).click();
  const profile = page.locator('section.pane[data-view=profile]');
  await profile.getByText('Bu cihazda kayıtlı imza işlemi yok.').waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await profile.getByRole('region', { name: 'Hesap' }).textContent(), 'HesapAyşe Yılmaz sahip@x.com');
  await shot(page, 'profile');
  await profile.getByRole('button', { name: 'Çıkış Yap' }).click();
  await profile.getByText('Profilinizi görmek için giriş yapın.').waitFor({ timeout: LONG_WAIT_MS });
  assert.deepEqual(problems, []);
  await context.close();
});

test('registration: phone fix, code, pending step, then signed in', async () => {
  // The server refuses the first setup completion, so the account is left at the pending step.
  await server.control('script /api/v2/setup/complete 503 {"code":"SERVICE_UNAVAILABLE"}');
  const { context, page, problems } = await rig.open();
  await statusBar(page).getByRole('button', { name: /Giriş Yap/ }).click();
  await page.getByRole('button', { name: 'Kayıt Ol' }).click();
  const dialog = page.getByRole('dialog', { name: 'Kayıt Ol' });
  const form = dialog.getByRole('form', { name: 'Kayıt formu' });
  await form.getByLabel('Ad', { exact: true }).fill('Veli');
  await form.getByLabel('Soyad').fill('Kaya');
  await form.getByLabel('E-posta', { exact: true }).fill('veli@x.com');
  await form.getByLabel('Telefon numarası (+90)').fill('0555 123 45 67');
  assert.equal(await form.getByLabel('Telefon numarası (+90)').inputValue(), '555 123 45 67');
  await form.getByLabel('Şifre').fill('kisa');
  await form.getByRole('button', { name: 'Kayıt Ol' }).click();
  await dialog.getByText('Şifre en az 10 karakter olmalı; bir büyük harf, bir küçük harf ve bir rakam içermeli.', { exact: true }).waitFor();
  assert.equal((await rig.calls('auth_register')).length, 0, 'nothing is sent before the checks pass');
  await form.getByLabel('Şifre').fill('GucluParola1');
  await form.getByRole('checkbox').first().check();
  await shot(page, 'register');
  await form.getByRole('button', { name: 'Kayıt Ol' }).click();
  await dialog.getByRole('button', { name: 'Telefon numarası yanlış mı? Düzelt' }).click({ timeout: LONG_WAIT_MS });
  const reg = (await rig.calls('auth_register')).at(-1).args;
  assert.equal(reg.phone, '+905551234567');
  await dialog.getByLabel('Telefon numarası (+90)').fill('5321112233');
  await dialog.getByRole('button', { name: 'Kodu gönder' }).click();
  await dialog.getByLabel('Doğrulama kodu').waitFor({ timeout: LONG_WAIT_MS });
  assert.equal((await rig.calls('auth_change_register_phone')).at(-1).args.phone, '+905321112233');
  await dialog.getByLabel('Doğrulama kodu').fill(CODE);
  await dialog.getByRole('button', { name: 'Doğrula' }).click();
  const retry = dialog.getByRole('button', { name: 'Tekrar dene' });
  await retry.waitFor({ timeout: LONG_WAIT_MS });
  assert.match(await dialog.locator('p').first().textContent(), /^Telefon numaranız doğrulandı, ancak hesap kurulumu tamamlanamadı: .+ Tekrar deneyin, kodu yeniden girmeniz gerekmez\.$/);
  assert.equal((await rig.calls('auth_complete_setup')).length, 0);
  await shot(page, 'pending');
  // The second completion is the model's: signed in without a new code.
  await retry.click();
  await dialog.waitFor({ state: 'detached', timeout: LONG_WAIT_MS });
  assert.equal((await rig.calls('auth_complete_setup')).length, 1);
  assert.equal((await rig.calls('auth_verify_setup_otp')).length, 1, 'the code was entered once');
  await statusBar(page).getByRole('button', { name: /Veli Kaya|veli@x\.com/ }).waitFor({ timeout: LONG_WAIT_MS });
  assert.deepEqual(problems, []);
  await context.close();
});

test('TSA credentials live in the keyring, never in the settings file or local storage', async () => {
  const { context, page, problems } = await rig.open();
  await openMenu(page, 'Ayarlar', 'TSA');
  await page.getByRole('radio', { name: /Kendi zaman damgası sunucum/ }).check();
  const url = 'https://tsa.ornek.example/rfc3161';
  const secret = 'Gizli-Parola-42';
  await page.getByLabel('Adres (URL)').fill(url);
  await page.getByLabel('Kullanıcı adı (opsiyonel)').fill('kurum');
  await page.getByLabel('Parola (opsiyonel)').fill(secret);
  await page.getByRole('button', { name: 'Kaydet', exact: true }).first().click();
  await page.getByText('Kimlik bilgileri kaydedildi.').waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await page.getByLabel('Parola (opsiyonel)').getAttribute('placeholder'), 'Kayıtlı (değiştirmek için yeniden girin)');
  const stored = execFileSync('secret-tool', ['lookup', 'service', 'org.dravik.zavi-ruzed', 'username', `tsa-cred:${url}`]).toString();
  assert.ok(stored.includes(secret), 'the keyring holds the password');
  const local = await page.evaluate(() => JSON.stringify({ ...localStorage }));
  assert.equal(local.includes(secret), false);
  const config = path.join(home, '.dravik-qes', 'config.json');
  if (existsSync(config)) assert.equal(readFileSync(config, 'utf8').includes(secret), false);
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('zavi-ruzed.tsa.selection'))), { id: 'custom', kind: 'direct', url, useStoredCredential: true });
  await shot(page, 'tsa');
  // "Kaydet" with the address alone: the stored password goes, and the status says that only the address was kept.
  await page.getByRole('button', { name: 'Kaydet', exact: true }).first().click();
  await page.getByText('Zaman damgası adresi kaydedildi. Kayıtlı parola silindi; istekler kimlik bilgisi olmadan gönderilecek.').waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(await page.getByText('Kimlik bilgileri kaydedildi.').count(), 0);
  assert.throws(() => execFileSync('secret-tool', ['lookup', 'service', 'org.dravik.zavi-ruzed', 'username', `tsa-cred:${url}`], { stdio: 'pipe' }));
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('zavi-ruzed.tsa.selection'))), { id: 'custom', kind: 'direct', url, useStoredCredential: false });
  await page.getByRole('button', { name: 'Kaydet', exact: true }).first().click();
  const addressOnly = page.getByText('Zaman damgası adresi kaydedildi. İstekler kimlik bilgisi olmadan gönderilecek.');
  await addressOnly.waitFor({ timeout: LONG_WAIT_MS });
  await addressOnly.scrollIntoViewIfNeeded();
  await shot(page, 'tsa-address-only');
  await realWindowShots(page, artefacts, 'account-tsa-address-only');
  // "Temizle" reports at once; the keyring's delete follows, and the keyring no longer holds the item.
  await page.getByRole('button', { name: 'Temizle' }).click();
  await page.getByText('Kimlik bilgileri temizlendi.').waitFor({ timeout: LONG_WAIT_MS });
  await rig.nextCall('tsa_clear_custom_credential', 2);
  assert.throws(() => execFileSync('secret-tool', ['lookup', 'service', 'org.dravik.zavi-ruzed', 'username', `tsa-cred:${url}`], { stdio: 'pipe' }));
  assert.equal(await page.evaluate(() => localStorage.getItem('zavi-ruzed.tsa.selection')), null, 'the selection went back to the default');
  // The archive address: ftp is refused; capitals with blanks are stored trimmed.
  const archive = page.getByLabel('Arşiv TSA adresi (opsiyonel)');
  await archive.fill('ftp://arsiv.example');
  await page.getByRole('button', { name: 'Kaydet', exact: true }).last().click();
  await page.getByText('Geçersiz adres. http:// veya https:// ile başlamalı.').waitFor();
  await archive.fill('  HTTPS://Arsiv.Example/ts  ');
  await page.getByRole('button', { name: 'Kaydet', exact: true }).last().click();
  await page.getByText('Arşiv TSA adresi kaydedildi.').waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem('zavi-ruzed.archive-tsa-url')), 'HTTPS://Arsiv.Example/ts');
  assert.deepEqual(problems, []);
  await context.close();
});

test('TSA: "Kaydet" moves nothing below it; the connection test\'s outcome comes into sight at both sizes', async () => {
  const { context, page, problems } = await rig.open();
  await openMenu(page, 'Ayarlar', 'TSA');
  await page.getByRole('radio', { name: /Kendi zaman damgası sunucum/ }).check();
  // Nothing listens on the discard port: the core answers its own failure text at once.
  await page.getByLabel('Adres (URL)').fill('http://127.0.0.1:9/rfc3161');
  const save = page.getByRole('button', { name: 'Kaydet', exact: true }).first();
  const testButton = page.getByRole('button', { name: 'Bağlantıyı test et' });
  const top = () => testButton.evaluate((b) => Math.round(b.getBoundingClientRect().top));
  const outcome = page.locator('.tsa-settings__test [role=alert], .tsa-settings__test [role=status]');
  let tested = 0;
  for (const [width, height] of [[1180, 760], [980, 660]]) {
    await page.setViewportSize({ width, height });
    // The test button as the last thing the column shows, as a user scrolling down to it meets it.
    await testButton.evaluate((b) => b.scrollIntoView({ block: 'end' }));
    const before = await top();
    // Pressed by keyboard, which scrolls nothing by itself.
    await save.focus();
    await page.keyboard.press('Enter');
    await page.getByRole('status').filter({ hasText: /^Zaman damgası adresi kaydedildi\./ }).waitFor({ timeout: LONG_WAIT_MS });
    assert.equal(await top(), before, `${width}: "Kaydet" moved the test button`);
    await testButton.focus();
    await page.keyboard.press('Enter');
    await rig.nextCall('tsa_test_connection', tested++);
    await outcome.filter({ hasNotText: 'Test ediliyor…' }).waitFor({ timeout: LONG_WAIT_MS });
    const shown = outcome.filter({ hasNotText: 'Test ediliyor…' });
    assert.ok((await shown.textContent()).trim() !== '');
    assert.equal(await shownWhole(shown), true, `${width}: the test's outcome is in sight`);
    assert.equal(await shownWhole(testButton), true, `${width}: the test button is in sight, not under the status bar`);
    await shot(page, `tsa-tested-${width}`);
    await realWindowShots(page, artefacts, `account-tsa-tested-${width}`, [[width, height]]);
  }
  assert.deepEqual(problems, []);
  await context.close();
});

// The visible part of a notice lies inside the viewport, and the notice is not clipped by its own box.
async function assertInView(page, locator, what) {
  const box = await locator.boundingBox();
  const view = page.viewportSize();
  assert.ok(box, `${what} is drawn`);
  assert.ok(box.y >= 0 && box.y + box.height <= view.height && box.x >= 0 && box.x + box.width <= view.width, `${what} is in view: ${JSON.stringify(box)} in ${JSON.stringify(view)}`);
  assert.ok(await locator.evaluate((el) => el.scrollWidth <= el.clientWidth + 1 && el.scrollHeight <= el.clientHeight + 1), `${what} is not clipped`);
}

test('without a keyring "Temizle" still forgets the own address and user name; a failed keyring delete on "Kaydet" says so', async () => {
  // A core whose session bus does not exist: no Secret Service answers, every keyring call fails at once.
  const lonely = path.join(work, 'no-keyring');
  mkdirSync(path.join(lonely, 'home'), { recursive: true });
  const loneInit = path.join(lonely, 'init.js');
  const lone = await startBridge(process.env.DRAVIK_TEST_BRIDGE, loneInit, {
    ...process.env, HOME: path.join(lonely, 'home'), DRAVIK_TEST_LOGGING: '1', NO_COLOR: '1', DRAVIK_TEST_SERVER_ORIGIN: server.origin,
    DRAVIK_TEST_CA_FILE: server.caFile, DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(lonely, 'no-bus')}`,
  });
  try {
    const loneRig = new PageRig(browser, lone.ports, loneInit);
    const url = 'https://tsa.kurum.example/rfc3161';
    const record = { url, username: 'kurum', hasPassword: true };
    const { context, page, problems } = await loneRig.open({
      storage: {
        'zavi-ruzed.tsa.custom': JSON.stringify(record),
        'zavi-ruzed.tsa.selection': JSON.stringify({ id: 'custom', kind: 'direct', url, useStoredCredential: true }),
      },
    });
    await openMenu(page, 'Ayarlar', 'TSA');
    assert.equal(await page.getByLabel('Adres (URL)').inputValue(), url);
    assert.equal(await page.getByLabel('Kullanıcı adı (opsiyonel)').inputValue(), 'kurum');
    // "Kaydet" without a password needs the keyring's delete: its failure is named as such (an "invalid address"
    // would be false here), and nothing is remembered differently.
    await page.getByRole('button', { name: 'Kaydet', exact: true }).first().click();
    const refused = page.getByRole('alert').filter({ hasText: 'Kimlik bilgileri silinemedi.' });
    await refused.waitFor({ timeout: LONG_WAIT_MS });
    assert.equal(await page.getByText('Geçersiz adres. http:// veya https:// ile başlamalı.').count(), 0);
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('zavi-ruzed.tsa.custom'))), record);
    // "Temizle" forgets the address and user name whatever the keyring answers.
    await page.getByRole('button', { name: 'Temizle' }).click();
    const cleared = page.getByRole('status').filter({ hasText: 'Kimlik bilgileri temizlendi.' });
    await cleared.waitFor({ timeout: LONG_WAIT_MS });
    assert.equal(await page.evaluate(() => localStorage.getItem('zavi-ruzed.tsa.custom')), null, 'the address and user name are forgotten');
    assert.equal(await page.evaluate(() => localStorage.getItem('zavi-ruzed.tsa.selection')), null, 'the selection went back to the default');
    assert.equal(await page.getByRole('radio', { name: /Kendi zaman damgası sunucum/ }).isChecked(), false);
    assert.equal(await page.getByLabel('Adres (URL)').count(), 0, 'the own-address group is gone with the default selected');
    assert.equal(await page.getByRole('alert').filter({ hasText: 'Kimlik bilgileri silinemedi.' }).count(), 0);
    const deletes = await loneRig.calls('tsa_clear_custom_credential');
    assert.equal(deletes.length, 2, 'the keyring was asked to delete on both buttons');
    for (const [w, h] of [[1180, 760], [980, 660]]) {
      await page.setViewportSize({ width: w, height: h });
      await cleared.scrollIntoViewIfNeeded();
      await assertInView(page, cleared, `the cleared notice at ${w}x${h}`);
    }
    await shot(page, 'tsa-cleared-without-keyring');
    await cleared.scrollIntoViewIfNeeded();
    await realWindowShots(page, artefacts, 'account-tsa-cleared-without-keyring');
    assert.deepEqual(problems, []);
    await context.close();
  } finally {
    await stopChild(lone.child);
  }
});

test('the profile\'s failed operations give their reason: its text, the recorded reason when it has none, "başarısız" only without one', async () => {
  // The signing records an earlier or later version of the program left in this computer's audit log.
  const log = path.join(home, '.dravik-qes', 'audit.log');
  mkdirSync(path.dirname(log), { recursive: true });
  const record = (minute, file, error) => JSON.stringify({ ts: `2026-03-05T11:0${minute}:00Z`, action: 'sign_pdf', file, success: false, error, pades_level: 'B-T' });
  writeFileSync(log, [record(1, 'bos.pdf', null), record(2, 'bilinen.pdf', 'PIN_INCORRECT'), record(3, 'yeni.pdf', 'KART_OKUYUCU_KOPTU')].join('\n') + '\n');
  try {
    const { context, page, problems } = await rig.open();
    // The account of an earlier page may still be signed in; this one signs in afresh.
    if ((await page.evaluate(() => window.__DRAVIK_IPC__.invoke('session_status', {}))).logged_in) {
      await page.evaluate(() => window.__DRAVIK_IPC__.invoke('auth_logout', {}));
      await page.reload();
    }
    await signIn(page, LOCKED, PASSWORD);
    await statusBar(page).getByRole('button', { name: /Kilit Deneme/ }).click();
    await page.getByRole('menuitem', { name: 'Profil' }).click();
    const rows = page.locator('section.pane[data-view=profile] .activity__row');
    await rows.nth(2).waitFor({ timeout: LONG_WAIT_MS });
    assert.deepEqual(await rows.allTextContents(), [
      'yeni.pdf · 05.03.2026 14:03 +03:00 · KART_OKUYUCU_KOPTU',
      'bilinen.pdf · 05.03.2026 14:02 +03:00 · PIN hatalı',
      'bos.pdf · 05.03.2026 14:01 +03:00 · başarısız',
    ]);
    assert.deepEqual(await rows.locator('.activity__dot').evaluateAll((ds) => ds.map((d) => d.getAttribute('aria-label'))), ['başarısız', 'başarısız', 'başarısız']);
    await shot(page, 'profile-failures');
    await realWindowShots(page, artefacts, 'account-profile-failures');
    assert.deepEqual(problems, []);
    await context.close();
  } finally {
    rmSync(log, { force: true });
  }
});

// Last in this file: the keyring it locks stays locked for the rest of the session bus.
test('"Beni hatırla" with a locked keyring: signed in, not remembered, and told so rather than a network failure', async () => {
  // The login collection locked, as after a screen lock: storing needs an unlock prompt, which has no display here.
  execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.secrets', '--object-path', '/org/freedesktop/secrets', '--method', 'org.freedesktop.Secret.Service.Lock', "['/org/freedesktop/secrets/collection/login']"]);
  const { context, page, problems } = await rig.open();
  const status = await page.evaluate(() => window.__DRAVIK_IPC__.invoke('session_status', {}));
  if (status.logged_in) await page.evaluate(() => window.__DRAVIK_IPC__.invoke('auth_logout', {}));
  await page.reload();
  await statusBar(page).getByRole('button', { name: /Giriş Yap/ }).click();
  const dialog = page.getByRole('dialog', { name: 'Giriş Yap' });
  await dialog.getByLabel('E-posta').fill(LOCKED);
  await dialog.getByLabel('Şifre', { exact: true }).fill(PASSWORD);
  assert.equal(await dialog.getByRole('checkbox', { name: 'Beni hatırla' }).isChecked(), true, 'ticked by default');
  await dialog.getByRole('button', { name: 'Giriş Yap' }).click();
  const done = page.getByRole('dialog', { name: 'Giriş yapıldı' });
  await done.waitFor({ timeout: LONG_WAIT_MS });
  assert.equal(
    await done.getByRole('status').textContent(),
    'Giriş yapıldı, ancak oturumunuz bu bilgisayarda hatırlanamadı: sistem anahtarlığına yazılamadı (kilitli ya da henüz oluşturulmamış olabilir). Program kapandığında yeniden giriş yapmanız gerekir.',
  );
  assert.equal(await page.getByText('Sunucuya ulaşılamadı. Bağlantınızı kontrol edin.').count(), 0);
  await shot(page, 'login-not-remembered');
  await realWindowShots(page, artefacts, 'account-login-not-remembered');
  await done.getByRole('button', { name: 'Tamam' }).click();
  await done.waitFor({ state: 'detached' });
  // Signed in; nothing claims this computer remembers the account.
  await statusBar(page).getByRole('button', { name: /Kilit Deneme/ }).waitFor({ timeout: LONG_WAIT_MS });
  const saved = await page.evaluate(() => window.__DRAVIK_IPC__.invoke('saved_accounts', {}));
  assert.equal(saved.some((a) => a.email === LOCKED), false);
  assert.deepEqual(problems, []);
  await context.close();
});
