// Script errors, rejected promises and console errors of a page go to the core's log.
import { invokeCommand } from './ipc.js';

export const REPORT_TEXT_LIMIT = 8000;
export const CONSOLE_REPORT_LIMIT = 50;

export function cutText(text) {
  if (typeof text !== 'string') return text;
  return text.length > REPORT_TEXT_LIMIT ? text.slice(0, REPORT_TEXT_LIMIT) + '...' : text;
}

const errorName = (e) => (e && e.constructor && e.constructor.name) || e.name || 'Error';
const isErrorLike = (v) => v instanceof Error;

// A thrown value as report fields: errors keep their class, message and stack.
export function describeThrown(value) {
  if (isErrorLike(value)) {
    const out = { message: cutText(`${errorName(value)}: ${value.message}`) };
    if (typeof value.stack === 'string') out.stack = cutText(value.stack);
    return out;
  }
  if (typeof value === 'string') return { message: cutText(value) };
  let text;
  try {
    // A PIN never reaches a report, whatever object carried it.
    text = JSON.stringify(value, (key, v) => (key === 'pin' ? undefined : v));
  } catch {
    text = undefined;
  }
  if (!text) text = String(value);
  return { message: cutText(text) };
}

const positive = (n) => (typeof n === 'number' && Number.isFinite(n) && n > 0 ? n : null);

export function reportClientError(report) {
  try {
    return invokeCommand('log_client_error', {
      message: cutText(report.message ?? ''),
      stack: report.stack == null ? null : cutText(report.stack),
      url: report.url == null ? null : cutText(report.url),
      line: positive(report.line),
      col: positive(report.col),
    }).then(
      () => undefined,
      () => undefined,
    );
  } catch {
    return Promise.resolve();
  }
}

export function forceShowWindow() {
  return invokeCommand('force_show').then(
    () => undefined,
    () => undefined,
  );
}

export function errorEventReport(event) {
  let d;
  if (event.error != null) d = describeThrown(event.error);
  else d = { message: cutText(event.message || 'bilinmeyen hata') };
  return { ...d, url: event.filename || null, line: positive(event.lineno), col: positive(event.colno) };
}

export function rejectionReport(reason) {
  const d = describeThrown(reason);
  return { ...d, message: cutText('unhandledrejection: ' + describeThrown(reason).message) };
}

function consoleArgText(a) {
  if (isErrorLike(a)) return `${errorName(a)}: ${a.message}`;
  try {
    return String(a);
  } catch {
    return '';
  }
}

export function consoleReport(args) {
  const message = cutText('console.error: ' + args.map(consoleArgText).join(' '));
  const first = args.find(isErrorLike);
  const out = { message };
  if (first && typeof first.stack === 'string') out.stack = cutText(first.stack);
  return out;
}

let installed = false;

// Installed before anything is drawn; never throws and never loops.
export function installErrorReporting(target = window) {
  if (installed) return;
  installed = true;
  target.addEventListener('error', (event) => {
    reportClientError(errorEventReport(event));
    forceShowWindow();
  });
  target.addEventListener('unhandledrejection', (event) => {
    reportClientError(rejectionReport(event.reason));
    forceShowWindow();
  });
  const original = target.console.error.bind(target.console);
  let reported = 0;
  target.console.error = (...args) => {
    original(...args);
    if (reported >= CONSOLE_REPORT_LIMIT) return;
    reported += 1;
    try {
      reportClientError(consoleReport(args));
    } catch {
      /* reporting never throws */
    }
  };
}
