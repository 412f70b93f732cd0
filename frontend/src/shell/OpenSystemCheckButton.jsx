// "Sistem Kontrolü'nü aç": opens the system-check window; a window that does not open leaves a short note.
import { useState } from 'react';
import { startup } from '../prompts/prompts.js';

// Through the start-up prompt controller, which counts the window as open until the core says it closed.
export const openSystemCheckWindow = (firstRun = false) => startup.openSystemCheckWindow(firstRun);

export function OpenSystemCheckButton() {
  const [failed, setFailed] = useState(false);
  return (
    <span className="system-check-button">
      <button type="button" className="btn btn--small" onClick={async () => setFailed(!(await openSystemCheckWindow(false)))}>
        Sistem Kontrolü&apos;nü aç
      </button>
      {failed ? <span role="status">Pencere açılamadı.</span> : null}
    </span>
  );
}
