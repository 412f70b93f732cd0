// Start of the main page.
import './style/tokens.css';
import './style/screens.css';
import './style/shell.css';
import { createRoot } from 'react-dom/client';
import { installErrorReporting, forceShowWindow } from './bridge/errorReport.js';
import { announceReady } from './bridge/commands.js';
import { onlineSetting } from './verify/stores.js';
import { ErrorBoundary } from './shell/ErrorBoundary.jsx';
import { Shell } from './shell/Shell.jsx';
import { openStartupFiles } from './shell/startupFiles.js';
import { watchTooltips } from './shell/pointerRefresh.js';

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
watchTooltips();
// The stored online-revocation choice, read once at start; app_ready does not wait for it.
onlineSetting.refresh();
// Files handed over on the command line open once the core was told the page is ready.
announceReady().then(() => openStartupFiles());
