import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  clearCustomTsa, readCustomTsa, readTsaSelection, resetTsaSelection, selectCustomTsa, selectTsaPreset, tsaTargetForCommand, writeCustomTsa,
} from '../src/bridge/tsa.js';
import { applyStoredTheme, getTheme, setTheme, subscribeTheme } from '../src/bridge/theme.js';
import { STORAGE_KEYS, markSystemCheckSeen, systemCheckSeen } from '../src/bridge/storage.js';
import { consoleReport, cutText, describeThrown, errorEventReport, installErrorReporting, rejectionReport } from '../src/bridge/errorReport.js';
import { createSupportBundle } from '../src/bridge/support.js';
import { copyText } from '../src/bridge/clipboard.js';
import { failureText, failureTextObject, failureTextPattern } from '../src/bridge/failure.js';
import { ProgressChannel } from '../src/bridge/ipc.js';

let calls;
function fakeBridge(answer = () => Promise.resolve(null)) {
  calls = [];
  Object.defineProperty(window, '__DRAVIK_IPC__', {
    configurable: true,
    value: {
      invoke: (cmd, args) => {
        calls.push({ cmd, args });
        return answer(cmd, args);
      },
      Channel: function Channel() {
        this.id = 7;
        this.toJSON = () => '__CHANNEL__:7';
      },
      listen: () => Promise.resolve(() => {}),
    },
  });
}

beforeEach(() => {
  localStorage.clear();
  fakeBridge();
});
afterEach(() => vi.restoreAllMocks());

describe('timestamp source selection', () => {
  test('default is never stored; a preset is', () => {
    selectTsaPreset('kamu', 'https://ts.example/');
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.tsaSelection))).toEqual({ id: 'kamu', kind: 'direct', url: 'https://ts.example/', useStoredCredential: false });
    expect(tsaTargetForCommand()).toEqual({ kind: 'direct', url: 'https://ts.example/', use_stored_credential: false });
    resetTsaSelection();
    expect(localStorage.getItem(STORAGE_KEYS.tsaSelection)).toBeNull();
    expect(readTsaSelection().kind).toBe('dravik');
    expect(tsaTargetForCommand()).toBeUndefined();
  });

  test.each(['{', '"x"', '{"kind":"direct","url":5,"id":"a"}', '{"kind":"other","url":"u","id":"a"}'])('stored %s reads as the default', (text) => {
    localStorage.setItem(STORAGE_KEYS.tsaSelection, text);
    expect(readTsaSelection().id).toBe('dravik');
  });

  test('clearing the custom authority resets only a custom selection', () => {
    writeCustomTsa({ url: 'https://c/', username: 'u', hasPassword: true });
    selectCustomTsa('https://c/', true);
    clearCustomTsa();
    expect(readCustomTsa()).toBeNull();
    expect(readTsaSelection().id).toBe('dravik');
    writeCustomTsa({ url: 'https://c/' });
    selectTsaPreset('kamu', 'https://k/');
    clearCustomTsa();
    expect(readTsaSelection().id).toBe('kamu');
  });

  test('custom authority shape', () => {
    localStorage.setItem(STORAGE_KEYS.tsaCustom, '{"url":"https://c/","username":3,"hasPassword":"yes"}');
    expect(readCustomTsa()).toEqual({ url: 'https://c/', username: '', hasPassword: false });
  });

  test('unavailable storage acts on defaults', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    expect(readTsaSelection().id).toBe('dravik');
    expect(getTheme()).toBe('system');
    expect(() => selectTsaPreset('a', 'b')).not.toThrow();
    expect(systemCheckSeen()).toBe(false);
  });
});

describe('theme', () => {
  test('unknown stored values read as system; system follows the colour-scheme query', () => {
    localStorage.setItem(STORAGE_KEYS.theme, 'sepia');
    expect(getTheme()).toBe('system');
    window.matchMedia = () => ({ matches: true });
    expect(applyStoredTheme()).toBe('dark');
    delete window.matchMedia;
    expect(applyStoredTheme()).toBe('light');
  });

  test('setTheme stores, applies and notifies', () => {
    const seen = [];
    const off = subscribeTheme((v) => seen.push(v));
    setTheme('dark');
    off();
    setTheme('light');
    expect(seen).toEqual(['dark']);
    expect(localStorage.getItem(STORAGE_KEYS.theme)).toBe('light');
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
  });

  test('system-check seen flag', () => {
    expect(systemCheckSeen()).toBe(false);
    markSystemCheckSeen();
    expect(localStorage.getItem('zavi-ruzed.system-check-seen.v1')).toBe('1');
  });
});

describe('error reports', () => {
  test('texts are cut to 8000 characters plus "..."', () => {
    expect(cutText('a'.repeat(8000))).toHaveLength(8000);
    const cut = cutText('s'.repeat(10000));
    expect(cut).toHaveLength(8003);
    expect(cut.endsWith('s...')).toBe(true);
  });

  test('describing thrown values', () => {
    const e = new RangeError('boom');
    expect(describeThrown(e).message).toBe('RangeError: boom');
    expect(describeThrown('plain')).toEqual({ message: 'plain' });
    expect(describeThrown({ a: 1 })).toEqual({ message: '{"a":1}' });
    const loop = {};
    loop.self = loop;
    expect(describeThrown(loop)).toEqual({ message: '[object Object]' });
    expect(describeThrown(undefined)).toEqual({ message: 'undefined' });
  });

  test('error event without error and message; line 0 is null', () => {
    expect(errorEventReport({ message: '', filename: 'http://x/a.js', lineno: 0, colno: 3 })).toEqual({
      message: 'bilinmeyen hata', url: 'http://x/a.js', line: null, col: 3,
    });
    expect(rejectionReport('x').message).toBe('unhandledrejection: x');
    expect(consoleReport(['a', new TypeError('t'), 3]).message).toBe('console.error: a TypeError: t 3');
  });

  test('the 51st console error is printed but not reported; failures are swallowed', async () => {
    fakeBridge(() => Promise.reject('down'));
    const printed = [];
    const target = new EventTarget();
    target.console = { error: (...a) => printed.push(a) };
    installErrorReporting(target);
    for (let i = 0; i < 51; i++) target.console.error('e' + i);
    expect(printed).toHaveLength(51);
    expect(calls.filter((c) => c.cmd === 'log_client_error')).toHaveLength(50);
    expect(calls[0].args).toEqual({ message: 'console.error: e0', stack: null, url: null, line: null, col: null });
    target.dispatchEvent(Object.assign(new Event('error'), { message: 'm', lineno: 2, colno: 0 }));
    expect(calls.slice(-2).map((c) => c.cmd)).toEqual(['log_client_error', 'force_show']);
    await new Promise((r) => setTimeout(r, 0));
  });
});

describe('support bundle and failures', () => {
  test.each([
    [() => Promise.resolve(null), { kind: 'cancelled' }],
    [() => Promise.resolve('paket.zip'), { kind: 'saved', name: 'paket.zip' }],
    [() => Promise.reject('Disk dolu.'), { kind: 'failed', message: 'Disk dolu.' }],
    [() => Promise.reject('  '), { kind: 'failed', message: 'Destek paketi oluşturulamadı.' }],
    [() => Promise.reject({ x: 1 }), { kind: 'failed', message: 'Destek paketi oluşturulamadı.' }],
  ])('outcome %#', async (answer, outcome) => {
    fakeBridge(answer);
    expect(await createSupportBundle()).toEqual(outcome);
    expect(calls[0]).toEqual({ cmd: 'create_support_bundle', args: {} });
  });

  test('failure text forms', () => {
    expect(failureText(' Hata ', 'yedek')).toBe(' Hata ');
    expect(failureText('  ', 'yedek')).toBe('yedek');
    expect(failureTextObject({ code: 'X', message_tr: 'Org hatası' })).toBe('Org hatası');
    expect(failureTextObject('text')).toBe('İşlem tamamlanamadı. Lütfen tekrar deneyin.');
    expect(failureTextPattern('a locked b', [[/locked/, 'Kilitli']])).toBe('Kilitli');
    expect(failureTextPattern('', [])).toBe('İşlem tamamlanamadı. Lütfen tekrar deneyin.');
  });

  test('copyText falls back to the text area and returns false when nothing works', async () => {
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: () => Promise.reject(new Error('no')) } });
    document.execCommand = () => {
      throw new Error('no copy');
    };
    expect(await copyText('x')).toBe(false);
    document.execCommand = () => true;
    expect(await copyText('x')).toBe(true);
    expect(document.querySelectorAll('textarea')).toHaveLength(0);
  });

  test('a progress channel serialises to its channel marker', () => {
    const ch = new ProgressChannel();
    ch.onmessage = () => {};
    expect(JSON.stringify({ progress: ch })).toBe('{"progress":"__CHANNEL__:7"}');
  });
});
