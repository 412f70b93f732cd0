// The shared page bridge and its helpers, used by the main and system-check pages.
export * from './ipc.js';
export * from './errorReport.js';
export * from './storage.js';
export * from './tsa.js';
export * from './theme.js';
export * from './clipboard.js';
export * from './support.js';
export * from './commands.js';
export * from './failure.js';
