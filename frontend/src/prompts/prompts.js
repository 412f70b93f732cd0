// The page's one start-up prompt controller, over the real bridge, navigation and token store.
import { invokeCommand, listenEvent } from '../bridge/ipc.js';
import { markSystemCheckSeen, readItem, systemCheckSeen, writeItem } from '../bridge/storage.js';
import { closeDialog, navigation, showDialog } from '../shell/navigation.js';
import { reloadToken } from '../signing/token.js';
import { createStartup } from './startup.js';
import { updater } from './update.js';

export const startup = createStartup({
  invoke: invokeCommand,
  listen: listenEvent,
  storage: { read: readItem, write: writeItem },
  systemCheckSeen,
  markSystemCheckSeen,
  dialogKind: () => navigation.get().dialog.kind,
  showDialog,
  closeDialog,
  updater,
  reloadToken: () => reloadToken({ quiet: true }).catch(() => {}),
});
