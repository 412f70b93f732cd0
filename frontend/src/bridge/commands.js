// The main page's application-level command wrappers.
import { invokeCommand } from './ipc.js';
import { failureText } from './failure.js';
export { reportClientError, forceShowWindow } from './errorReport.js';

// Shows the log folder; answers why it could not be shown (null when it was): the log folder is where a user in
// trouble is sent, so a failure must be said where they pressed.
export const openLogFolderFailure = () =>
  invokeCommand('open_log_dir').then(
    () => null,
    (e) => failureText(e, LOG_FOLDER_FAILED),
  );
export const LOG_FOLDER_FAILED = 'Günlük klasörü açılamadı.';
// Reported once per page; later callers wait for the same answer.
let ready = null;
export const announceReady = () => (ready ??= invokeCommand('app_ready').then(() => undefined, () => undefined));
export const getAppVersion = () => invokeCommand('app_version');
export const openExternalLink = (url) => invokeCommand('open_external', { url });
export const exitApplication = () => invokeCommand('exit_app').then(() => undefined, () => undefined);
