// The signing state of the screen, in one store: the signing run, the opening of a document and the hand-off
// of a signed output all change it, so it lives below the three of them.
import { createStore } from '../stores/store.js';

export const initialSigning = () => ({
  pin: '',
  signing: false,
  notice: null,
  lastOutputPath: null,
  reopenRequired: false,
  pinModalOpen: false,
  pinThumbprint: null,
  pinDocId: null,
  needsLockoutConfirm: false,
  lockoutConfirmed: true,
  pinPrecheckAcked: false,
  needsRevocationConfirm: false,
  revocationConsentFor: null,
  revocationSkipped: false,
  revocationSkippedStep: null,
  currentStep: null,
  timestampWaiver: null,
  pinStatus: null,
  runLevel: null,
});

export const signing = createStore(initialSigning());
export const patch = (p) => signing.set((s) => ({ ...s, ...p }));

export function setSuccessNotice(notice) {
  patch({ notice });
}

// Opening a document resets the state; signing, the revocation consent and the dialog's certificate and document stay.
export function resetOnOpen() {
  patch({
    notice: null, lastOutputPath: null, reopenRequired: false, needsLockoutConfirm: false, lockoutConfirmed: true, pinPrecheckAcked: false,
    needsRevocationConfirm: false, revocationSkipped: false, revocationSkippedStep: null, pinModalOpen: false, pin: '', timestampWaiver: null,
    currentStep: null, pinStatus: null,
  });
}
