// `TemplateStore`: the template being edited, and the editor's lists and status line.
import { createStore } from '../stores/store.js';
import { NEW_TEMPLATE_NAME, unlinked } from './logic.js';

export const initialTemplate = () => ({
  templateId: '',
  name: NEW_TEMPLATE_NAME,
  createdAt: '',
  pages: [],
  slots: [],
  defaultLevel: null,
  defaultTsaId: null,
  selectedSlotId: null,
  sidebarOpen: false,
});

export const templateStore = createStore(initialTemplate());
// The stored templates and persons as last listed, the status line and the last automatic name.
export const editorStore = createStore({ templates: [], persons: [], status: null, autoName: null });

const setT = (fn) => templateStore.set((s) => ({ ...s, ...fn(s) }));
export const setStatus = (tone, text) => editorStore.set((s) => ({ ...s, status: text ? { tone, text } : null }));

export function resetTemplate() {
  templateStore.set(initialTemplate());
  editorStore.set((s) => ({ ...s, autoName: null }));
}

export function loadTemplate(t, keepSelection = null) {
  const slots = Array.isArray(t.slots) ? t.slots : [];
  templateStore.set((s) => ({
    ...s,
    templateId: t.id ?? '',
    name: t.name ?? '',
    createdAt: t.created_at ?? '',
    pages: Array.isArray(t.pages) ? t.pages : [],
    slots,
    defaultLevel: t.default_level ?? null,
    defaultTsaId: t.default_tsa_id ?? null,
    selectedSlotId: keepSelection && slots.some((x) => x.slot_id === keepSelection) ? keepSelection : null,
    sidebarOpen: slots.length > 0 ? true : s.sidebarOpen,
  }));
}

export const setName = (name) => setT(() => ({ name }));
export const addSlot = (slot) => setT((s) => ({ slots: [...s.slots, slot], selectedSlotId: slot.slot_id, sidebarOpen: true }));
export const updateSlot = (id, fn) => setT((s) => ({ slots: s.slots.map((x) => (x.slot_id === id ? fn(x) : x)) }));
export const patchSlot = (id, patch) => updateSlot(id, (x) => ({ ...x, ...patch }));
export const deleteSlot = (id) => setT((s) => ({ slots: s.slots.filter((x) => x.slot_id !== id), selectedSlotId: s.selectedSlotId === id ? null : s.selectedSlotId }));
export const selectSlot = (id) => setT(() => ({ selectedSlotId: id ?? null }));
export const setDefaultLevel = (level) => setT(() => ({ defaultLevel: level || null }));
export const setDefaultTsaId = (id) => setT(() => ({ defaultTsaId: id || null }));
// A typed role name or an edited appearance makes the slot its own again.
export const renameSlotRole = (id, role) => updateSlot(id, (x) => ({ ...unlinked(x), role_name: role }));
export const editSlotAppearance = (id, appearance) => updateSlot(id, (x) => ({ ...unlinked(x), appearance }));
export const selectedSlot = (s = templateStore.get()) => s.slots.find((x) => x.slot_id === s.selectedSlotId) ?? null;
