import { beforeEach, describe, expect, test } from 'vitest';
import {
  closeAllTabs, closeCurrentTab, closeDialog, closeTab, findDocumentTab, goHome, initialNavigation, navigateMenu,
  navigation, openBulk, openDocument, openSettingsFromBulk, openTemplates, openVerify, openView, showDialog,
} from '../src/shell/navigation.js';
import { documentTabLabel, tabKey, tabLabel } from '../src/shell/views.js';
import { MENU_TABLE, nextEnabled } from '../src/shell/menu.js';

const keys = () => navigation.get().tabs.map(tabKey);
const current = () => tabKey(navigation.get().view);

beforeEach(() => navigation.set(initialNavigation()));

describe('navigation state', () => {
  test('starts at home with no dialog', () => {
    expect(navigation.get()).toEqual({ view: { kind: 'home' }, tabs: [{ kind: 'home' }], dialog: { kind: 'none' }, returnToBulk: false });
  });

  test('only home: closing does nothing and subscribers are not called', () => {
    let calls = 0;
    const off = navigation.subscribe(() => calls++);
    closeCurrentTab();
    closeAllTabs();
    closeTab('home');
    closeTab('verify');
    off();
    expect(calls).toBe(0);
    expect(keys()).toEqual(['home']);
  });

  test('same tab key is the same tab, replaced in place', () => {
    openDocument('doc-1', 'a.pdf', '/x/a.pdf');
    openVerify();
    openDocument('doc-1', 'a.pdf', '/y/a.pdf');
    expect(keys()).toEqual(['home', 'doc:doc-1', 'verify']);
    expect(navigation.get().tabs[1].path).toBe('/y/a.pdf');
    expect(current()).toBe('doc:doc-1');
    expect(findDocumentTab('/y/a.pdf')).toEqual({ key: 'doc:doc-1', docId: 'doc-1' });
    expect(findDocumentTab('/x/a.pdf')).toBeNull();
  });

  test.each([
    ['closing the current second of three makes the first current', 'verify', 'verify', 'home'],
    ['closing the first non-home tab while the third is current keeps the third', 'templates', 'verify', 'templates'],
    ['closing a tab that is not open changes nothing', 'templates', 'bulk', 'templates'],
  ])('%s', (_name, currentKey, closing, expected) => {
    openVerify();
    openTemplates();
    navigation.set((s) => ({ ...s, view: s.tabs.find((t) => tabKey(t) === currentKey) }));
    closeTab(closing);
    expect(current()).toBe(expected);
  });

  test('returnToBulk: set from bulk, kept only for the bulk family, cleared by the menu', () => {
    openBulk();
    openSettingsFromBulk('tsa');
    expect(navigation.get().returnToBulk).toBe(true);
    navigateMenu('ayarlar.tsa');
    expect(navigation.get().returnToBulk).toBe(false);
    openSettingsFromBulk('tsa');
    openTemplates();
    expect(navigation.get().returnToBulk).toBe(true);
    closeTab('templates');
    expect(current()).toBe('settings:tsa');
    expect(navigation.get().returnToBulk).toBe(false);
  });

  test('close all keeps home only and clears returnToBulk', () => {
    openBulk();
    openSettingsFromBulk('genel');
    closeAllTabs();
    expect(keys()).toEqual(['home']);
    expect(navigation.get().returnToBulk).toBe(false);
  });

  test.each([
    ['ayarlar.guvenlik', 'settings:guvenlik'],
    ['zozo.toplu', 'bulk'],
    ['zozo.dogrula', 'verify'],
    ['yardim.cihaz_testi', 'device-test'],
    ['sablonlar.ac', 'templates'],
    ['sablonlar.kisiler', 'persons'],
    ['dosya.kaydet', 'home'],
  ])('menu %s opens %s', (id, key) => {
    navigateMenu(id);
    expect(current()).toBe(key);
  });

  test('dialogs: one at a time, close only when shown', () => {
    navigateMenu('yardim.hakkinda');
    expect(navigation.get().dialog).toEqual({ kind: 'about' });
    showDialog('login');
    expect(navigation.get().dialog).toEqual({ kind: 'login' });
    closeDialog();
    const before = navigation.get();
    closeDialog();
    expect(navigation.get()).toBe(before);
  });

  test('goHome clears returnToBulk, openView leaves it', () => {
    openSettingsFromBulk('tsa');
    openView({ kind: 'org' });
    expect(navigation.get().returnToBulk).toBe(true);
    goHome();
    expect(navigation.get().returnToBulk).toBe(false);
    expect(current()).toBe('home');
  });
});

describe('tab labels', () => {
  test.each([
    ['/a/' + 'x'.repeat(30) + '.pdf', 'x'.repeat(17) + '….pdf'],
    ['C:\\belgeler\\' + 'y'.repeat(18) + '.pdf', 'y'.repeat(18) + '.pdf'],
    ['/a/' + 'z'.repeat(30), 'z'.repeat(21) + '…'],
    ['/a/.' + 'g'.repeat(30), '.' + 'g'.repeat(20) + '…'],
    // The extension stays whole and one character of the start remains, even past 22.
    ['/a/b.' + 'e'.repeat(25), 'b….' + 'e'.repeat(25)],
  ])('%s -> %s', (path, label) => {
    expect(documentTabLabel(path)).toBe(label);
  });

  test('fixed and settings labels', () => {
    expect(tabLabel({ kind: 'bulk' })).toBe('Toplu Zozo');
    expect(tabLabel({ kind: 'settings', page: 'onbellek' })).toBe('Önbellek');
    expect(tabLabel({ kind: 'home' })).toBe('Başlangıç');
  });
});

describe('menu table', () => {
  test('five menus in order; Kaydet is the one disabled entry', () => {
    expect(MENU_TABLE.map((m) => m.title)).toEqual(['Dosya', 'Zozo', 'Şablonlar', 'Ayarlar', 'Yardım']);
    const disabled = MENU_TABLE.flatMap((m) => m.entries).filter((e) => !e.enabled).map((e) => e.id);
    expect(disabled).toEqual(['dosya.kaydet']);
  });

  test('keyboard moves skip disabled entries and wrap', () => {
    const dosya = MENU_TABLE[0].entries;
    expect(nextEnabled(dosya, -1, 1)).toBe(0);
    expect(nextEnabled(dosya, -1, -1)).toBe(2);
    expect(nextEnabled(dosya, 0, 1)).toBe(2);
    expect(nextEnabled(dosya, 2, 1)).toBe(0);
    expect(nextEnabled([{ enabled: false }], -1, 1)).toBe(-1);
  });
});
