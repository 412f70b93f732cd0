// Every "İmzala" (the side panel's, the toolbar's, the menu's "Zozo At") starts the road the side panel shows:
// the card's PIN dialog, or the mobile signature when "Mobil Zozo" is chosen.
import { mobile } from './mobileState.js';
import { currentGate, openPinDialog } from './signing.js';
import { MOBILE_TEXTS, currentMobileGate, startMobileSigning } from './mobile.js';

export const mobileChosen = (m = mobile.get()) => m.options != null && m.method === 'mobil';

// The first reason why the chosen road cannot start now, or none.
export function chosenGate() {
  if (!mobileChosen()) return currentGate();
  return currentMobileGate() ?? (mobile.get().modalOpen ? MOBILE_TEXTS.running : null);
}

// What the button says when the road may start.
export const chosenReadyTip = () => (mobileChosen() ? MOBILE_TEXTS.ready : 'Seçili alana imzanız atılacak');

export function signOnChosenRoad() {
  if (!mobileChosen()) return openPinDialog();
  if (chosenGate()) return false;
  startMobileSigning();
  return true;
}
