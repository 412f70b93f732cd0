// Whether a bulk run works, and its stop as "Durdur" stops it. Kept apart from the wizard's store, which loads
// with the wizard, so that the shell's quit question sees a run without loading the wizard.
import { createStore } from '../stores/store.js';

export const bulkRun = createStore({ running: false });

let stopper = null;

export const setBulkStopper = (fn) => {
  stopper = fn;
};

export const stopBulkRun = () => {
  if (bulkRun.get().running && stopper) stopper();
};
