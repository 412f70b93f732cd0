// The navigation state of the main page (open tabs, current view, application dialog) and its operations.
import { createStore } from '../stores/store.js';
import { HOME_VIEW, SETTINGS_PAGES, tabKey } from './views.js';

export const DIALOG_KINDS = Object.freeze(['none', 'about', 'update', 'login', 'telemetry-consent', 'telemetry-notice']);

export const initialNavigation = () => ({ view: HOME_VIEW, tabs: [HOME_VIEW], dialog: { kind: 'none' }, returnToBulk: false });

export const navigation = createStore(initialNavigation());

const BULK_FAMILY = new Set(['templates', 'persons', 'bulk']);

// Pure transitions (tested on their own); the exported operations apply them to the store.
export function withView(state, view) {
  const key = tabKey(view);
  const at = state.tabs.findIndex((t) => tabKey(t) === key);
  const tabs = at >= 0 ? state.tabs.map((t, i) => (i === at ? view : t)) : [...state.tabs, view];
  return { ...state, tabs, view };
}

export function withTabClosed(state, key) {
  if (key === 'home') return state;
  const at = state.tabs.findIndex((t) => tabKey(t) === key);
  if (at < 0) return state;
  const tabs = state.tabs.filter((_, i) => i !== at);
  let view = state.view;
  if (tabKey(state.view) === key) view = tabs[at - 1] ?? tabs[0] ?? HOME_VIEW;
  return { ...state, tabs, view, returnToBulk: state.returnToBulk && BULK_FAMILY.has(view.kind) };
}

export function withAllTabsClosed(state) {
  if (state.tabs.length <= 1) return state;
  return { ...state, tabs: [HOME_VIEW], view: HOME_VIEW, returnToBulk: false };
}

const SETTINGS_MENU = Object.fromEntries(Object.keys(SETTINGS_PAGES).map((p) => ['ayarlar.' + p, p]));
const MENU_VIEWS = {
  'zozo.toplu': 'bulk',
  'zozo.dogrula': 'verify',
  'yardim.cihaz_testi': 'device-test',
  'sablonlar.ac': 'templates',
  'sablonlar.kisiler': 'persons',
};

export function withMenu(state, id) {
  if (SETTINGS_MENU[id]) return { ...withView(state, { kind: 'settings', page: SETTINGS_MENU[id] }), returnToBulk: false };
  if (MENU_VIEWS[id]) return { ...withView(state, { kind: MENU_VIEWS[id] }), returnToBulk: false };
  if (id === 'yardim.hakkinda') return { ...state, dialog: { kind: 'about' } };
  return state;
}

const update = (fn) => {
  const before = navigation.get();
  const after = fn(before);
  if (after !== before) navigation.set(after);
};

export const openView = (view) => update((s) => withView(s, view));
export const activateTab = (key) =>
  update((s) => {
    const tab = s.tabs.find((t) => tabKey(t) === key);
    return tab ? { ...s, view: tab } : s;
  });
export const closeTab = (key) => update((s) => withTabClosed(s, key));
export const closeAllTabs = () => update(withAllTabsClosed);
export const closeCurrentTab = () => closeTab(tabKey(navigation.get().view));
export const navigateMenu = (id) => update((s) => withMenu(s, id));
export const goHome = () => update((s) => ({ ...withView(s, HOME_VIEW), returnToBulk: false }));
export const openBulk = () => update((s) => ({ ...withView(s, { kind: 'bulk' }), returnToBulk: false }));
export const openSettingsFromBulk = (page) => update((s) => ({ ...withView(s, { kind: 'settings', page }), returnToBulk: true }));
export const openTemplates = () => openView({ kind: 'templates' });
export const openPersons = () => openView({ kind: 'persons' });
export const openVerify = () => openView({ kind: 'verify' });
export const openProfile = () => openView({ kind: 'profile' });
export const openOrg = () => openView({ kind: 'org' });
export const openDocument = (docId, name, path) => openView({ kind: 'document', docId, name, path });
export function findDocumentTab(path) {
  const tab = navigation.get().tabs.find((t) => t.kind === 'document' && t.path === path);
  return tab ? { key: tabKey(tab), docId: tab.docId } : null;
}
export const showDialog = (kind) => update((s) => ({ ...s, dialog: { kind } }));
export const closeDialog = () => update((s) => (s.dialog.kind === 'none' ? s : { ...s, dialog: { kind: 'none' } }));
