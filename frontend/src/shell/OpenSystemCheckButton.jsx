// "Sistem Kontrolü'nü aç": opens the system-check window; a window that does not open leaves a short note.
import { useState } from 'react';
import { invokeCommand } from '../bridge/ipc.js';

export const openSystemCheckWindow = (firstRun = false) => invokeCommand('open_system_check_window', { firstRun }).then(() => true, () => false);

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
