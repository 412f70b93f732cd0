import { invokeCommand, listenEvent } from './bridge.js';

const root = document.getElementById('system-check-root');
const status = document.createElement('p');
status.setAttribute('role', 'status');
status.textContent = 'Sistem Kontrolü hazırlanıyor.';
if (root) root.append(status);

async function start() {
  try {
    await listenEvent('system-check-started', () => {});
    await listenEvent('system-check-result', () => {});
    await listenEvent('system-check-done', () => {});
    const init = await invokeCommand('system_check_init');
    status.textContent = init && init.title ? init.title : '';
  } catch {
    const alert = document.createElement('p');
    alert.setAttribute('role', 'alert');
    alert.textContent = 'Sistem Kontrolü başlatılamadı. Pencereyi kapatıp yeniden açın.';
    if (root) root.append(alert);
  }
}

start();
