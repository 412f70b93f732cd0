// Start of the main page.
import './style/tokens.css';
import './style/screens.css';
import './style/shell.css';
import { createRoot } from 'react-dom/client';
import { installErrorReporting, forceShowWindow } from './bridge/errorReport.js';
import { announceReady, verifyOnlineSettingGet } from './bridge/commands.js';
import { ErrorBoundary } from './shell/ErrorBoundary.jsx';
import { Shell } from './shell/Shell.jsx';

installErrorReporting();

const root = document.getElementById('root');
if (!root) {
  forceShowWindow();
  throw new Error('#root bulunamadı');
}
createRoot(root).render(
  <ErrorBoundary>
    <Shell />
  </ErrorBoundary>,
);
// The verification screen's store takes the setting once it is built; app_ready does not wait for it.
verifyOnlineSettingGet().catch(() => {});
announceReady();
