// The mobile-signature state of the page. Kept apart from its operations so that the card gate can see a
// running mobile signature without importing them.
import { createStore } from '../stores/store.js';

export const initialMobile = () => ({
  options: null,
  method: 'kart',
  operator: null,
  accepted: false,
  modalOpen: false,
  signing: false,
  cancelling: false,
  cancelClosed: false,
  step: null,
  awaiting: null,
  error: null,
  info: null,
});

export const mobile = createStore(initialMobile());

export const mobileSigningNow = () => mobile.get().signing;
