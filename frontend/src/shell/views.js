// Views of the main page, their tab keys and tab labels.

export const SETTINGS_PAGES = Object.freeze({
  genel: 'Genel',
  token: 'Token',
  tsa: 'TSA',
  dogrulama: 'Doğrulama',
  onbellek: 'Önbellek',
  guncelleme: 'Güncelleme',
  guvenlik: 'Güvenlik',
});

const FIXED_LABELS = Object.freeze({
  home: 'Başlangıç',
  'device-test': 'Cihaz Testi',
  templates: 'Şablon Editörü',
  persons: 'Kişiler',
  bulk: 'Toplu Zozo',
  verify: 'Belge Doğrula',
  profile: 'Profil',
  org: 'Organizasyon',
});

export const HOME_VIEW = Object.freeze({ kind: 'home' });
export const TAB_LABEL_MAX = 22;

export function tabKey(view) {
  if (view.kind === 'document') return 'doc:' + view.docId;
  if (view.kind === 'settings') return 'settings:' + view.page;
  return view.kind;
}

// The last path segment, shortened to 22 characters keeping the extension.
export function documentTabLabel(path) {
  const name = String(path).split(/[\\/]/).pop();
  if (name.length <= TAB_LABEL_MAX) return name;
  const dot = name.lastIndexOf('.');
  const ext = dot > 0 ? name.slice(dot) : '';
  const startLength = Math.max(1, TAB_LABEL_MAX - 1 - ext.length);
  return name.slice(0, startLength) + '…' + ext;
}

export function tabLabel(view) {
  if (view.kind === 'document') return documentTabLabel(view.path || view.name);
  if (view.kind === 'settings') return SETTINGS_PAGES[view.page] ?? view.page;
  return FIXED_LABELS[view.kind] ?? view.kind;
}
