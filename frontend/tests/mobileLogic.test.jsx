import { beforeEach, describe, expect, test } from 'vitest';
import {
  MOBILE_TEXTS, buildMobileRequest, cancelMobileSigning, currentMobileGate, loadMobileOffer, mobile, mobileDialogButton, mobileGate, mobileStepStates, offerOf,
  outcomePatch, progressPatch, remainingText, resetMobile, setAccepted, setMethod, setOperator, startMobileSigning, withOffer,
} from '../src/signing/mobile.js';
import { documents } from '../src/signing/documents.js';
import { session } from '../src/account/session.js';
import { currentGate, resetSigning, setAfterSignLoader, signing } from '../src/signing/signing.js';
import { PinnedSuccess } from '../src/signing/SuccessLines.jsx';
import { token } from '../src/signing/token.js';
import { STORAGE_KEYS } from '../src/bridge/storage.js';
import { act } from 'react';
import { renderRoot } from './renderRoot.js';
import { DocumentToolbar } from '../src/signing/DocumentToolbar.jsx';
import { documentLoad, whileLoading } from '../src/signing/documentLoad.js';
import { runMenuAction } from '../src/shell/Shell.jsx';

let calls;
let channels;
let pending;
// A bridge whose sign_pdf_mobil answers stay open until the test settles them.
function fakeBridge(options) {
  calls = [];
  channels = [];
  pending = [];
  Object.defineProperty(window, '__DRAVIK_IPC__', {
    configurable: true,
    value: {
      invoke: (cmd, args) => {
        calls.push({ cmd, args });
        if (cmd === 'mobil_zozo_secenekleri') return typeof options === 'function' ? options() : Promise.resolve(options);
        if (cmd === 'sign_pdf_mobil') return new Promise((resolve, reject) => pending.push({ resolve, reject }));
        if (cmd === 'mobil_zozo_vazgec') return Promise.reject('gone');
        return Promise.resolve(null);
      },
      Channel: function Channel() {
        this.id = channels.length + 1;
        this.toJSON = () => `__CHANNEL__:${this.id}`;
        channels.push(this);
      },
      listen: () => Promise.resolve(() => {}),
    },
  });
}

const OFFER = {
  available: true,
  operators: [{ value: 'TURKCELL', label: 'Turkcell' }, { value: 'TURKTELEKOM', label: 'Türk Telekom' }],
  phone_verified: true,
  masked_phone: '+90 5** *** ** 67',
  notice_current: true,
  notice_text: 'Bilgilendirme',
  notice_outdated_text: 'Metin eski',
  phone_not_verified_text: 'Numara doğrulanmamış',
};

const pdfDoc = (over = {}) => ({
  pdf: { path: '/a.pdf', bytes: new Uint8Array(1), sha256: 'ab'.repeat(32), signingBlocked: null, pages: [{ geom: { wm: 595, hm: 842, rotate: 0, llx: 0, lly: 0 }, baseWidth: 595, baseHeight: 842 }] },
  fields: [{ id: 'f1', page: 0, fraction: { x: 0.1, y: 0.2, w: 0.3, h: 0.1 }, state: 'empty', level: 'B-T' }],
  selectedId: null,
  policy: { text_lines: [{ key: 'Email', source: 'from-cert', enabled: true }, { key: 'Ad', source: 'from-cert', enabled: true }], layout: 'image-left', image_ratio: 40, border: true },
  ...over,
});

const flush = () => new Promise((r) => setTimeout(r, 0));

function ready(over = {}) {
  session.set({ logged_in: true, email: 'ali@x.com', display_name: 'Ali Veli', is_admin: false, restore_hint: 'none' });
  documents.set({ byId: { 'doc-1': pdfDoc(over.doc) }, current: 'doc-1' });
  mobile.set((s) => ({ ...withOffer(s, offerOf(OFFER)), method: 'mobil', operator: 'TURKCELL', accepted: true }));
}

beforeEach(() => {
  localStorage.clear();
  resetMobile();
  resetSigning();
  fakeBridge(OFFER);
});

describe('the offer', () => {
  test.each([
    ['a failure answer', null],
    ['not available', { ...OFFER, available: false }],
    ['no operators', { ...OFFER, operators: [] }],
    ['operators not a list', { ...OFFER, operators: 'TURKCELL' }],
  ])('%s is no offer', (_n, v) => expect(offerOf(v)).toBeNull());

  test('one operator is chosen for the user; with two none until one is picked', () => {
    const one = withOffer(mobile.get(), offerOf({ ...OFFER, operators: [OFFER.operators[1]] }));
    expect(one.operator).toBe('TURKTELEKOM');
    const two = withOffer(mobile.get(), offerOf(OFFER));
    expect(two.operator).toBeNull();
    expect(withOffer({ ...two, operator: 'TURKCELL' }, offerOf(OFFER)).operator).toBe('TURKCELL');
    // An operator no longer offered is dropped.
    expect(withOffer({ ...two, operator: 'TURKCELL' }, offerOf({ ...OFFER, operators: [OFFER.operators[1], { value: 'X', label: 'X' }] })).operator).toBeNull();
  });

  test('no offer falls back to the card and drops operator and consent', () => {
    const s = withOffer({ ...mobile.get(), options: offerOf(OFFER), method: 'mobil', operator: 'TURKCELL', accepted: true }, null);
    expect([s.options, s.method, s.operator, s.accepted]).toEqual([null, 'kart', null, false]);
  });

  test('the mobile method needs an offer', () => {
    setMethod('mobil');
    expect(mobile.get().method).toBe('kart');
    mobile.set((s) => withOffer(s, offerOf(OFFER)));
    setMethod('mobil');
    expect(mobile.get().method).toBe('mobil');
    setOperator('NOPE');
    expect(mobile.get().operator).toBeNull();
  });

  test('logged out: no call and no offer; a stale answer after a later load is dropped', async () => {
    session.set({ logged_in: false, email: '', display_name: '', is_admin: false, restore_hint: 'none' });
    mobile.set((s) => withOffer(s, offerOf(OFFER)));
    await loadMobileOffer();
    expect(calls).toEqual([]);
    expect(mobile.get().options).toBeNull();

    session.set({ logged_in: true, email: 'ali@x.com', display_name: 'Ali Veli', is_admin: false, restore_hint: 'none' });
    const answers = [];
    fakeBridge(() => new Promise((resolve) => answers.push(resolve)));
    const first = loadMobileOffer();
    const second = loadMobileOffer();
    answers[1]({ ...OFFER, operators: [OFFER.operators[0]] });
    await second;
    answers[0](OFFER);
    await first;
    expect(mobile.get().options.operators.map((o) => o.value)).toEqual(['TURKCELL']);
  });

  test('a failing call hides mobile signature', async () => {
    session.set({ logged_in: true, email: 'ali@x.com', display_name: 'Ali Veli', is_admin: false, restore_hint: 'none' });
    mobile.set((s) => withOffer(s, offerOf(OFFER)));
    fakeBridge(() => Promise.reject('down'));
    await loadMobileOffer();
    expect(mobile.get().options).toBeNull();
  });
});

describe('mobile gate: the first reason that applies', () => {
  const options = offerOf(OFFER);
  const ok = { loggedIn: true, options, doc: pdfDoc(), reopenRequired: false, lastOutputPath: null, operator: 'TURKCELL', accepted: true, signingNow: false };
  test.each([
    ['logged out, nothing else either', { loggedIn: false, options: null, doc: pdfDoc({ pdf: null }) }, 'İmzalamak için giriş yapın.'],
    ['no offer before no document', { options: null, doc: pdfDoc({ pdf: null }) }, 'Mobil imza şu anda kullanılamıyor.'],
    ['no document', { doc: pdfDoc({ pdf: null }) }, 'Önce bir PDF belgesi açın.'],
    ['blocked before waiting', { doc: pdfDoc({ pdf: { ...pdfDoc().pdf, signingBlocked: 'Engelli' } }), reopenRequired: true }, 'Engelli'],
    ['waiting for the output', { reopenRequired: true, lastOutputPath: '/o.pdf', doc: pdfDoc({ fields: [] }) }, 'Yeni imza eklemek için imzalı çıktıyı açın: /o.pdf'],
    ['the output on its way into its tab', { reopenRequired: true, lastOutputPath: '/o.pdf', outputOpening: true }, 'İmzalı belge açılıyor…'],
    ['no field', { doc: pdfDoc({ fields: [] }) }, 'Önce belge üzerine bir imza alanı çizin.'],
    ['two fields, none selected', { doc: pdfDoc({ fields: [pdfDoc().fields[0], { ...pdfDoc().fields[0], id: 'f2' }] }) }, 'İmzalanacak alanı listeden seçin.'],
    ['signed field before an unverified phone', { doc: pdfDoc({ fields: [{ ...pdfDoc().fields[0], state: 'signed' }] }), options: { ...options, phone_verified: false } }, 'Bu alan zaten imzalı.'],
    ['unverified phone before an outdated notice', { options: { ...options, phone_verified: false, notice_current: false } }, 'Numara doğrulanmamış'],
    ['outdated notice before no operator', { options: { ...options, notice_current: false }, operator: null }, 'Metin eski'],
    ['no operator before no consent', { operator: null, accepted: false }, 'Operatörünüzü seçin.'],
    ['no consent before a run', { accepted: false, signingNow: true }, 'Devam etmek için Mobil Zozo bilgilendirmesini okuduğunuzu belirtin.'],
    ['a run in flight', { signingNow: true }, 'İmzalama sürüyor.'],
    ['all well', {}, null],
  ])('%s', (_n, over, want) => expect(mobileGate({ ...ok, ...over })).toBe(want));

  test('a mobile run closes the card gate, a card run the mobile gate', () => {
    ready();
    expect(currentMobileGate()).toBeNull();
    signing.set((s) => ({ ...s, signing: true }));
    expect(currentMobileGate()).toBe('İmzalama sürüyor.');
    signing.set((s) => ({ ...s, signing: false }));
    mobile.set((s) => ({ ...s, signing: true }));
    token.set((t) => ({ ...t, certs: [{ thumbprint: 'c1' }], selectedThumbprint: 'c1' }));
    expect(currentGate()).toBe('İmzalama sürüyor.');
    mobile.set((s) => ({ ...s, signing: false }));
    expect(currentGate()).toBeNull();
  });
});

describe('steps, progress and countdown', () => {
  test('a "B-B" field shows six steps; states around the current one', () => {
    expect(mobileStepStates('B-B', null).map((x) => x.step)).toEqual(['document_check', 'operator_query', 'sending_request', 'awaiting_phone', 'cert_check', 'saving']);
    expect(mobileStepStates('B-T', 'awaiting_phone').map((x) => x.state)).toEqual(['done', 'done', 'done', 'active', 'pending', 'pending', 'pending']);
    expect(mobileStepStates('B-T', null).every((x) => x.state === 'pending')).toBe(true);
  });

  test.each([
    ['step', { type: 'step_started', step: 'operator_query' }, { step: 'operator_query' }],
    ['digest before the short id', { type: 'digest_ready', fingerprint: 'AB CD' }, { step: 'sending_request', awaiting: { fingerprint: 'AB CD', shortId: null, deadline: null } }],
    ['awaiting the phone', { type: 'awaiting_phone', fingerprint: 'AB', short_id: '1a2b3c4d', timeout_secs: 120 }, { step: 'awaiting_phone', awaiting: { fingerprint: 'AB', shortId: '1a2b3c4d', deadline: 1000 + 120000 } }],
    ['cancel closed', { type: 'cancel_closed' }, { cancelClosed: true }],
    ['unknown type', { type: 'other' }, null],
  ])('progress: %s', (_n, msg, want) => expect(progressPatch(msg, 1000)).toEqual(want));

  test.each([
    [120000, 0, '2:00'],
    [120000, 1, '2:00'],
    [120000, 1000, '1:59'],
    [120000, 60500, '1:00'],
    [120000, 119001, '0:01'],
    [120000, 120000, '0:00'],
    [120000, 500000, '0:00'],
    [195000, 0, '3:15'],
  ])('deadline %i at %i reads %s', (deadline, now, want) => expect(remainingText(deadline, now)).toBe(want));
});

describe('the run', () => {
  test('the request: email lines removed, operator, consent, digest; the archive address only for B-LTA', () => {
    localStorage.setItem(STORAGE_KEYS.archiveTsaUrl, 'https://arsiv.example/ts');
    const r = buildMobileRequest(pdfDoc(), pdfDoc().fields[0], 'TURKCELL');
    expect(r.operator).toBe('TURKCELL');
    expect(r.notice_accepted).toBe(true);
    expect(r.level).toBe('B-T');
    expect(r.expected_sha256).toBe('ab'.repeat(32));
    expect(r.appearance.text_lines.map((l) => l.key)).toEqual(['Ad']);
    expect('archive_tsa_url' in r).toBe(false);
    expect('shown_reason' in r).toBe(false);
    const lta = buildMobileRequest(pdfDoc(), { ...pdfDoc().fields[0], level: 'B-LTA' }, 'TURKCELL');
    expect(lta.archive_tsa_url).toBe('https://arsiv.example/ts');
    expect(buildMobileRequest(pdfDoc(), { ...pdfDoc().fields[0], level: undefined }, 'X').level).toBe('B-B');
  });

  test('"Vazgeç" twice sends one cancellation; a refused cancellation is ignored; the run ends in the dialog with consent cleared', async () => {
    ready();
    const run = startMobileSigning();
    expect(mobile.get()).toMatchObject({ modalOpen: true, signing: true });
    channels[0].onmessage({ type: 'awaiting_phone', fingerprint: 'AB', short_id: 'abc', timeout_secs: 195 });
    expect(mobile.get().step).toBe('awaiting_phone');
    mobileDialogButton();
    mobileDialogButton();
    await flush();
    expect(calls.filter((c) => c.cmd === 'mobil_zozo_vazgec')).toHaveLength(1);
    expect(mobile.get().cancelling).toBe(true);
    pending[0].reject('İşlemden vazgeçildi.');
    await run;
    expect(mobile.get()).toMatchObject({ modalOpen: true, signing: false, cancelling: false, step: null, awaiting: null, accepted: false, error: 'İşlemden vazgeçildi.' });
    expect(currentMobileGate()).toBe(MOBILE_TEXTS.consent);
    mobileDialogButton();
    expect(mobile.get()).toMatchObject({ modalOpen: false, error: null });
  });

  test('after "cancel_closed" nothing is sent until the run ends', async () => {
    ready();
    const run = startMobileSigning();
    channels[0].onmessage({ type: 'cancel_closed' });
    cancelMobileSigning();
    expect(calls.filter((c) => c.cmd === 'mobil_zozo_vazgec')).toHaveLength(0);
    setAccepted(false);
    expect(mobile.get().accepted).toBe(true);
    pending[0].resolve({ status: 'timestamp_failed', message_tr: 'Zaman damgası alınamadı.' });
    await run;
    expect(mobile.get()).toMatchObject({ signing: false, cancelClosed: false, error: 'Zaman damgası alınamadı.', accepted: false });
  });

  test.each([
    ['cancelled', { status: 'cancelled' }, { info: 'Kaydetme iptal edildi. Belge imzalanmadı.' }],
    ['cert_invalid', { status: 'cert_invalid', message_tr: 'Sertifika geçersiz.' }, { error: 'Sertifika geçersiz.' }],
    ['another status', { status: 'pin_incorrect' }, { error: 'İmzalama tamamlanamadı. Lütfen tekrar deneyin.' }],
    ['no answer', null, { error: 'İmzalama tamamlanamadı. Lütfen tekrar deneyin.' }],
    ['signed', { status: 'signed' }, null],
  ])('outcome %s', (_n, r, want) => expect(outcomePatch(r)).toEqual(want));

  test('an empty rejection shows the fallback; the progress of an ended run changes nothing', async () => {
    ready();
    const run = startMobileSigning();
    pending[0].reject({ pin: '1' });
    await run;
    expect(mobile.get().error).toBe('İmzalama tamamlanamadı. Lütfen tekrar deneyin.');
    channels[0].onmessage({ type: 'step_started', step: 'saving' });
    expect(mobile.get().step).toBeNull();
  });

  // The last run's success (also one kept at the top for a lower level) does not stand under the new request,
  // nor come back when that request fails.
  test.each([
    ['a success line', { kind: 'success', outputPath: '/a-imzali.pdf', achievedLevel: 'B-B' }],
    ['a success kept at the top', { kind: 'success', outputPath: '/a-imzali.pdf', achievedLevel: 'B-T', timestampDegraded: 'B-T olarak kaydedildi.' }],
  ])('a new request clears %s of the last run', async (_n, notice) => {
    ready();
    signing.set((s) => ({ ...s, notice }));
    const run = startMobileSigning();
    expect(mobile.get().signing).toBe(true);
    expect(signing.get().notice).toBeNull();
    pending[0].resolve({ status: 'cert_invalid', message_tr: 'Sertifika geçersiz.' });
    await run;
    expect(mobile.get().error).toBe('Sertifika geçersiz.');
    expect(signing.get().notice).toBeNull();
  });

  test('nothing starts while the gate has a reason', async () => {
    ready();
    mobile.set((s) => ({ ...s, accepted: false }));
    expect(await startMobileSigning()).toBe(false);
    expect(calls.filter((c) => c.cmd === 'sign_pdf_mobil')).toHaveLength(0);
    expect(mobile.get().modalOpen).toBe(false);
  });
});

// Every "İmzala" starts the road the side panel shows: the toolbar's button and the menu's "Zozo At" alike.
describe('the chosen road', () => {
  const card = () => token.set((t) => ({ ...t, certs: [{ thumbprint: 'c1', subject_cn: 'Ali' }], selectedThumbprint: 'c1' }));
  const toolbarSign = async () => {
    const host = await renderRoot(<DocumentToolbar />);
    const button = host.querySelector('button[aria-label="İmzala"]');
    return { button, click: () => act(() => button.click()) };
  };

  const presses = {
    'the toolbar': async () => (await toolbarSign()).click(),
    '"Zozo At"': async () => act(() => runMenuAction('zozo.at')),
  };
  test.each([
    ['mobil', 'the toolbar'],
    ['mobil', '"Zozo At"'],
    ['kart', 'the toolbar'],
    ['kart', '"Zozo At"'],
  ])('with "%s" chosen, %s starts that road only', async (method, way) => {
    ready();
    card();
    mobile.set((s) => ({ ...s, method }));
    await presses[way]();
    const mobileSent = calls.filter((c) => c.cmd === 'sign_pdf_mobil').length;
    expect(mobileSent).toBe(method === 'mobil' ? 1 : 0);
    expect(mobile.get().modalOpen).toBe(method === 'mobil');
    expect(signing.get().pinModalOpen).toBe(method === 'kart');
    if (mobileSent) {
      pending[0].reject('');
      await flush();
    }
  });

  // Right after a signature the program opens the signed output itself: meanwhile the toolbar's button says so
  // rather than asking the user to open that file.
  test("while the signed output is on its way, the toolbar's button does not ask to open it", async () => {
    let arrive;
    setAfterSignLoader(() =>
      Promise.resolve({ handOffSignedOutput: () => whileLoading('output', () => new Promise((r) => (arrive = r))) }),
    );
    Element.prototype.scrollIntoView = () => {};
    ready();
    const { button } = await toolbarSign();
    const run = startMobileSigning();
    await act(async () => {
      pending[0].resolve({ status: 'signed', output_path: '/a-imzali.pdf', achieved_level: 'B-T' });
      await flush();
    });
    expect(documentLoad.get().kind).toBe('output');
    expect(signing.get().reopenRequired).toBe(true);
    expect(button.disabled).toBe(true);
    expect(button.title).toBe('İmzalı belge açılıyor…');
    await act(async () => {
      arrive('loaded');
      await run;
    });
    expect(documentLoad.get().kind).toBeNull();
    expect(button.title).toBe('Yeni imza eklemek için imzalı çıktıyı açın: /a-imzali.pdf');
  });

  test("the toolbar's button carries the mobile gate while the mobile road is chosen", async () => {
    ready();
    card();
    mobile.set((s) => ({ ...s, accepted: false }));
    const { button } = await toolbarSign();
    expect(button.disabled).toBe(true);
    expect(button.title).toBe(MOBILE_TEXTS.consent);
    act(() => setAccepted(true));
    expect(button.disabled).toBe(false);
    expect(button.title).toBe(MOBILE_TEXTS.ready);
  });
});

// The mobile road ends on the card's success path: an output saved at a lower level than asked is kept at the top
// of the side panel, as after a card signature.
test('a mobile signature saved at a lower level than asked keeps its notice at the top of the side panel', async () => {
  setAfterSignLoader(() => Promise.resolve({ handOffSignedOutput: () => Promise.resolve('loaded') }));
  Element.prototype.scrollIntoView = () => {};
  ready({ doc: { fields: [{ ...pdfDoc().fields[0], level: 'B-LT' }] } });
  const host = await renderRoot(
    <aside className="sidepanel">
      <PinnedSuccess />
    </aside>,
  );
  const run = startMobileSigning();
  const notice = 'Uzun dönem doğrulama için gereken bilgiler alınamadı; belge B-T olarak kaydedildi.';
  await act(async () => {
    pending[0].resolve({ status: 'signed', output_path: '/a-imzali.pdf', achieved_level: 'B-T', timestamp_degraded: notice });
    await run;
  });
  expect([...host.querySelectorAll('[data-notice=success] p')].map((p) => p.textContent)).toContain(notice);
  expect([...host.querySelectorAll('[data-notice=success] button')].map((b) => b.textContent)).toEqual(['Yolu kopyala', 'Kapat']);
});
