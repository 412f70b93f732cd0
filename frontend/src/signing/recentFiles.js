// The recently used documents: paths, newest first, at most 8, in local storage.
import { useSyncExternalStore } from 'react';
import { STORAGE_KEYS, readJson, writeItem } from '../bridge/storage.js';

export const RECENT_MAX = 8;

export function readRecentFiles() {
  const v = readJson(STORAGE_KEYS.recentFiles);
  if (!Array.isArray(v)) return [];
  return v.filter((p) => typeof p === 'string').slice(0, RECENT_MAX);
}

// Every screen that shows the list (or its length) follows each change, whichever tab made it; a change made by
// another window of the program arrives as the storage event.
const listeners = new Set();
function write(list) {
  writeItem(STORAGE_KEYS.recentFiles, JSON.stringify(list));
  for (const fn of [...listeners]) fn();
}

function subscribe(fn) {
  listeners.add(fn);
  const onStorage = (e) => {
    if (e.key === null || e.key === STORAGE_KEYS.recentFiles) fn();
  };
  window.addEventListener('storage', onStorage);
  return () => {
    listeners.delete(fn);
    window.removeEventListener('storage', onStorage);
  };
}

// The number of remembered paths, kept current.
export function useRecentFileCount() {
  return useSyncExternalStore(subscribe, () => readRecentFiles().length);
}

export const clearRecentFiles = () => write([]);

export function pushRecentFile(path) {
  const list = [path, ...readRecentFiles().filter((p) => p !== path)].slice(0, RECENT_MAX);
  write(list);
  return list;
}

export function dropRecentFile(path) {
  const list = readRecentFiles().filter((p) => p !== path);
  write(list);
  return list;
}

export const fileName = (path) => String(path).split(/[\\/]/).pop();
export function folderOf(path) {
  const s = String(path);
  const at = Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\'));
  return at > 0 ? s.slice(0, at) : '';
}
