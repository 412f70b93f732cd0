// Closing a tab that holds signature fields the user drew and has not signed asks first: the fields live only
// in the page, and closing the tab discards them.
import { createStore } from '../stores/store.js';
import { docState } from '../signing/documents.js';
import { closeAllTabs, closeTab, navigation } from './navigation.js';
import { tabKey, tabLabel } from './views.js';

// { key, name, count } for one tab, { all: true, count } for every tab, or null.
export const pendingClose = createStore(null);

export const drawnUnsigned = (tab) => (tab?.kind === 'document' ? docState(tab.docId).fields.filter((f) => f.state === 'empty').length : 0);

export function requestCloseTab(key) {
  const tab = navigation.get().tabs.find((t) => tabKey(t) === key);
  const count = drawnUnsigned(tab);
  if (count > 0) pendingClose.set({ key, name: tabLabel(tab), count });
  else closeTab(key);
}

export const requestCloseCurrentTab = () => requestCloseTab(tabKey(navigation.get().view));

export function requestCloseAllTabs() {
  const count = navigation.get().tabs.reduce((n, t) => n + drawnUnsigned(t), 0);
  if (count > 0) pendingClose.set({ all: true, count });
  else closeAllTabs();
}

export function answerClose(discard) {
  const p = pendingClose.get();
  pendingClose.set(null);
  if (!p || !discard) return;
  if (p.all) closeAllTabs();
  else closeTab(p.key);
}

export function closeQuestion(p) {
  if (p.all) return `Açık belgelerde çizilmiş, henüz imzalanmamış ${p.count} imza alanı var. Tüm sekmeleri kapatırsanız bu alanlar kaybolur.`;
  return `${p.name} belgesinde çizilmiş, henüz imzalanmamış ${p.count} imza alanı var. Sekmeyi kapatırsanız bu alan${p.count > 1 ? 'lar' : ''} kaybolur.`;
}
