// The system-check page frame: subscribes to the check's events and asks for its start data.
import '../style/tokens.css';
import './systemCheck.css';
import { useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { STORAGE_KEYS, applyStoredTheme, invokeCommand, listenEvent } from '../bridge/index.js';

function SystemCheck() {
  const [title, setTitle] = useState('Sistem Kontrolü hazırlanıyor.');
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let live = true;
    const unlisten = [];
    (async () => {
      try {
        for (const name of ['system-check-started', 'system-check-result', 'system-check-done']) {
          unlisten.push(await listenEvent(name, () => {}));
        }
        const init = await invokeCommand('system_check_init');
        if (live) setTitle(init && init.title ? init.title : '');
      } catch {
        if (live) setFailed(true);
      }
    })();
    return () => {
      live = false;
      unlisten.forEach((u) => u());
    };
  }, []);
  return (
    <main className="system-check">
      <p role="status">{title}</p>
      {failed ? <p role="alert">Sistem Kontrolü başlatılamadı. Pencereyi kapatıp yeniden açın.</p> : null}
    </main>
  );
}

// The theme chosen on the main page; a change there reaches this window through the shared storage.
applyStoredTheme();
window.addEventListener('storage', (e) => {
  if (e.key === null || e.key === STORAGE_KEYS.theme) applyStoredTheme();
});

const root = document.getElementById('system-check-root');
if (root) createRoot(root).render(<SystemCheck />);
