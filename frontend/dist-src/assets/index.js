import { installErrorReporting, invokeCommand } from './bridge.js';

installErrorReporting();

const root = document.getElementById('root');
if (root) {
  const heading = document.createElement('h1');
  heading.textContent = 'Dravik Vozavavu';
  const version = document.createElement('p');
  version.className = 'muted';
  version.id = 'app-version';
  version.textContent = '…';
  root.append(heading, version);
  invokeCommand('app_version')
    .then((v) => {
      version.textContent = `Sürüm ${v}`;
    })
    .catch(() => {});
}

// Last step of the start: the core shows this window and closes the splash.
invokeCommand('app_ready').catch(() => {});
