// The main page's application-level command wrappers.
import { invokeCommand } from './ipc.js';
export { reportClientError, forceShowWindow } from './errorReport.js';

export const openLogFolder = () => invokeCommand('open_log_dir').catch(() => null);
// Reported once per page; later callers wait for the same answer.
let ready = null;
export const announceReady = () => (ready ??= invokeCommand('app_ready').then(() => undefined, () => undefined));
export const getAppVersion = () => invokeCommand('app_version');
export const openExternalLink = (url) => invokeCommand('open_external', { url });
export const exitApplication = () => invokeCommand('exit_app').then(() => undefined, () => undefined);
