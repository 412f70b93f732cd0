// Start of the system-check page.
import '../style/tokens.css';
import './systemCheck.css';
import { createRoot } from 'react-dom/client';
import { STORAGE_KEYS, applyStoredTheme } from '../bridge/index.js';
import { SystemCheckPage } from './SystemCheckPage.jsx';

// The theme chosen on the main page; a change there reaches this window through the shared storage.
applyStoredTheme();
window.addEventListener('storage', (e) => {
  if (e.key === null || e.key === STORAGE_KEYS.theme) applyStoredTheme();
});

const root = document.getElementById('system-check-root');
if (root) createRoot(root).render(<SystemCheckPage />);
