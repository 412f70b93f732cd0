// The stored choice of timestamp source and the user's own timestamp authority.
import { STORAGE_KEYS, readItem, readJson, writeItem, removeItem } from './storage.js';

export const DEFAULT_TSA_SELECTION = Object.freeze({ id: 'dravik', kind: 'dravik', url: null, useStoredCredential: false });

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

export function readTsaSelection() {
  const v = readJson(STORAGE_KEYS.tsaSelection);
  if (!isObject(v) || v.kind !== 'direct' || typeof v.url !== 'string' || typeof v.id !== 'string') {
    return { ...DEFAULT_TSA_SELECTION };
  }
  return { id: v.id, kind: 'direct', url: v.url, useStoredCredential: v.useStoredCredential === true };
}

export const tsaSelectionId = () => readTsaSelection().id;

export function writeTsaSelection(selection) {
  if (!selection || selection.kind !== 'direct') {
    removeItem(STORAGE_KEYS.tsaSelection);
    return;
  }
  writeItem(
    STORAGE_KEYS.tsaSelection,
    JSON.stringify({ id: selection.id, kind: 'direct', url: selection.url, useStoredCredential: selection.useStoredCredential === true }),
  );
}

export const resetTsaSelection = () => writeTsaSelection(DEFAULT_TSA_SELECTION);

export const selectTsaPreset = (id, url) => writeTsaSelection({ id, kind: 'direct', url, useStoredCredential: false });

export const selectCustomTsa = (url, useStoredCredential, id = 'custom') =>
  writeTsaSelection({ id, kind: 'direct', url, useStoredCredential: useStoredCredential === true });

export function readCustomTsa() {
  const v = readJson(STORAGE_KEYS.tsaCustom);
  if (!isObject(v) || typeof v.url !== 'string') return null;
  return { url: v.url, username: typeof v.username === 'string' ? v.username : '', hasPassword: v.hasPassword === true };
}

export function writeCustomTsa(custom) {
  writeItem(
    STORAGE_KEYS.tsaCustom,
    JSON.stringify({ url: custom.url, username: custom.username ?? '', hasPassword: custom.hasPassword === true }),
  );
}

export function clearCustomTsa() {
  removeItem(STORAGE_KEYS.tsaCustom);
  if (readTsaSelection().id === 'custom') resetTsaSelection();
}

// The `timestamp_source` field of signing requests; undefined leaves the field out.
export function tsaTargetForCommand(selection = readTsaSelection()) {
  if (!selection || selection.kind !== 'direct') return undefined;
  return { kind: 'direct', url: selection.url, use_stored_credential: selection.useStoredCredential === true };
}

// A valid timestamp address: after trimming and lower-casing it begins with "http://" or "https://".
export function isValidTsaUrl(url) {
  const t = String(url ?? '').trim().toLowerCase();
  return t.startsWith('http://') || t.startsWith('https://');
}

export function readArchiveTsaUrl() {
  return readItem(STORAGE_KEYS.archiveTsaUrl) ?? '';
}

// An empty (after trimming) value removes the stored address.
export function writeArchiveTsaUrl(url) {
  const t = String(url ?? '').trim();
  if (t === '') removeItem(STORAGE_KEYS.archiveTsaUrl);
  else writeItem(STORAGE_KEYS.archiveTsaUrl, t);
}

// The archive timestamp address of a "B-LTA" request: the stored one when it is valid.
export function archiveTsaForCommand() {
  const u = readArchiveTsaUrl();
  return isValidTsaUrl(u) ? u.trim() : undefined;
}
