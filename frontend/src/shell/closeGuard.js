// Closing a tab that holds signature fields the user drew and has not signed asks first: the fields live only
// in the page, and closing the tab discards them. Ending the program asks the same on every way out (Dosya ▸
// Çıkış, the window's close button), and also while a bulk run works, which then stops before the end.
import { createStore } from '../stores/store.js';
import { exitApplication } from '../bridge/commands.js';
import { bulkRun, stopBulkRun } from '../bulk/running.js';
import { docState } from '../signing/documents.js';
import { closeAllTabs, closeTab, navigation } from './navigation.js';
import { tabKey, tabLabel } from './views.js';

// { key, name, count } for one tab, { all: true, count } for every tab, { quit: true, count, bulk } before the
// program ends, { quit: true, stopping: true } while a stopped bulk run finishes, or null.
export const pendingClose = createStore(null);

// The name of a person the persons view holds that was never saved (a new one), or null: like drawn fields, it
// lives only in the page until "Kişiyi Kaydet".
export const unsavedPerson = createStore(null);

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

const drawnInAllTabs = () => navigation.get().tabs.reduce((n, t) => n + drawnUnsigned(t), 0);

// Every way out of the program comes here: it ends at once when nothing would be lost.
export function requestQuit() {
  const p = pendingClose.get();
  if (p?.quit) return;
  const count = drawnInAllTabs();
  const bulk = bulkRun.get().running;
  const person = unsavedPerson.get();
  if (count > 0 || bulk || person) pendingClose.set({ quit: true, count, bulk, ...(person ? { person } : {}) });
  else exitApplication();
}

// A run that ends while the quit question is up takes its sentence with it: the question no longer speaks of a
// run over the run's result page. With nothing else to lose it closes; the next way out ends the program at once.
bulkRun.subscribe(({ running }) => {
  const p = pendingClose.get();
  if (running || !p?.quit || !p.bulk || p.stopping) return;
  pendingClose.set(p.count > 0 || p.person ? { ...p, bulk: false } : null);
});

export function answerClose(discard) {
  const p = pendingClose.get();
  if (p?.stopping) return;
  pendingClose.set(null);
  if (!p || !discard) return;
  if (p.quit) {
    // The run stops as "Durdur" stops it; the core ends the program once the run's report is written.
    if (bulkRun.get().running) {
      stopBulkRun();
      pendingClose.set({ quit: true, stopping: true });
    }
    exitApplication();
    return;
  }
  if (p.all) closeAllTabs();
  else closeTab(p.key);
}

export const QUIT_STOPPING = 'Toplu imzalama durduruluyor. İşlenmekte olan belge tamamlanıyor; yapılanların raporu yazıldıktan sonra program kapanacak.';
export const QUIT_BULK = 'Toplu imzalama sürüyor. Çıkarsanız imzalama durdurulur: işlenmekte olan belge tamamlanır, kalan belgeler imzalanmaz ve yapılanların raporu yazıldıktan sonra program kapanır.';

// The paragraphs of the question.
export function closeQuestionLines(p) {
  if (!p.quit) return [closeQuestion(p)];
  if (p.stopping) return [QUIT_STOPPING];
  const lines = [];
  if (p.count > 0) lines.push(fieldsLost('Açık belgelerde', p.count, 'Programdan çıkarsanız'));
  if (p.person) lines.push(`"${p.person}" adlı yeni kişi henüz kaydedilmedi. Programdan çıkarsanız bu kişi kaybolur.`);
  if (p.bulk) lines.push(QUIT_BULK);
  return lines;
}

// One field is "bu alan", several "bu alanlar".
const fieldsLost = (where, count, action) =>
  `${where} çizilmiş, henüz imzalanmamış ${count} imza alanı var. ${action} bu alan${count > 1 ? 'lar' : ''} kaybolur.`;

export function closeQuestion(p) {
  if (p.all) return fieldsLost('Açık belgelerde', p.count, 'Tüm sekmeleri kapatırsanız');
  return fieldsLost(`${p.name} belgesinde`, p.count, 'Sekmeyi kapatırsanız');
}
