// The frame of the main page: bars, tabs, panes, side panel, notices and the application dialog.
import { useEffect, useRef, useState } from 'react';
import { Panel, PanelGroup, PanelResizeHandle } from 'react-resizable-panels';
import { useStore } from '../stores/store.js';
import { applyStoredTheme } from '../bridge/theme.js';
import { readItem, writeItem } from '../bridge/storage.js';
import { announceReady } from '../bridge/commands.js';
import { listenEvent } from '../bridge/ipc.js';
import { closeDialog, goHome, navigateMenu, navigation } from './navigation.js';
import { requestCloseCurrentTab, requestQuit } from './closeGuard.js';
import { CloseTabDialog } from './CloseTabDialog.jsx';
import { runOpenLogFolderAction, runSupportBundleAction, runUserGuideAction } from './supportNotice.js';
import { tabKey, tabLabel } from './views.js';
import { MenuBar } from './MenuBar.jsx';
import { Toolbar } from './Toolbar.jsx';
import { TabBar } from './TabBar.jsx';
import { SidePanel } from './SidePanel.jsx';
import { StatusBar } from './StatusBar.jsx';
import { ProfileButton } from './ProfileButton.jsx';
import { SupportNoticeCard } from './SupportNoticeCard.jsx';
import { AboutDialog } from './AboutDialog.jsx';
import { createStore } from '../stores/store.js';
import { openPdfDocument } from '../signing/openDocument.js';
import { MobileDialog } from '../signing/MobilePanel.jsx';
import { signing } from '../signing/signing.js';
import { chosenGate, signOnChosenRoad } from '../signing/signRoad.js';
import { installDocumentSync } from '../signing/docSync.js';
import { PinDialog } from '../signing/PinDialog.jsx';
import { successAnnouncement } from '../signing/SuccessLines.jsx';
import { refreshSession, restoreSession } from '../account/session.js';
import { LoginDialog } from '../account/LoginDialog.jsx';
import { PaneContent } from './PaneContent.jsx';
import { UpdateDialog } from '../prompts/UpdateDialog.jsx';
import { updater } from '../prompts/update.js';
import { startup } from '../prompts/prompts.js';
import { OnboardingTour } from '../prompts/OnboardingTour.jsx';
import { TelemetryConsentDialog, TelemetryNoticeDialog } from '../prompts/TelemetryDialogs.jsx';
import { SignatureDetailDialog } from '../verify/SignaturePanel.jsx';

// The shell's polite live region (gate reasons of menu actions).
export const liveMessage = createStore('');
export const announce = (text) => liveMessage.set(text);

export async function openDocumentFromMenu() {
  goHome();
  return openPdfDocument(null);
}

// "Zozo At": the road the side panel shows, on the current document under the toolbar's gate, without changing
// the view.
export function signFromMenu() {
  const reason = chosenGate();
  if (reason) {
    announce(reason);
    return false;
  }
  return signOnChosenRoad();
}

export function runMenuAction(id) {
  switch (id) {
    case 'dosya.ac':
      openDocumentFromMenu();
      return;
    case 'zozo.at':
      signFromMenu();
      return;
    case 'yardim.sistem_kontrolu':
      startup.openSystemCheckWindow(false);
      return;
    case 'dosya.cikis':
      requestQuit();
      return;
    case 'yardim.kilavuz':
      runUserGuideAction();
      return;
    case 'yardim.gunluk':
      runOpenLogFolderAction();
      return;
    case 'yardim.destek':
      runSupportBundleAction();
      return;
    case 'yardim.guncelle':
      updater.manualUpdateCheck();
      return;
    default:
      navigateMenu(id);
  }
}

// The split is remembered under its own name, without the library's key prefix.
const SPLIT_NAME = 'zavi-ruzed-split';
const splitKey = (key) => (String(key).endsWith(SPLIT_NAME) ? SPLIT_NAME : key);
const splitStorage = {
  getItem: (key) => readItem(splitKey(key)),
  setItem: (key, value) => writeItem(splitKey(key), value),
};

function Pane({ view, current }) {
  return (
    <section
      className="pane"
      data-view={view.kind}
      aria-label={tabLabel(view)}
      hidden={!current}
      aria-hidden={current ? undefined : true}
    >
      <PaneContent view={view} />
    </section>
  );
}

function DialogHost({ kind }) {
  if (kind === 'about') return <AboutDialog onClose={closeDialog} />;
  if (kind === 'login') return <LoginDialog onClose={closeDialog} />;
  if (kind === 'update') return <UpdateDialog />;
  if (kind === 'telemetry-consent') return <TelemetryConsentDialog />;
  if (kind === 'telemetry-notice') return <TelemetryNoticeDialog />;
  return null;
}

// Announces each new success notice of the signing screen once.
function SuccessLive() {
  const notice = useStore(signing, (s) => (s.notice?.kind === 'success' ? s.notice : null));
  const [text, setText] = useState('');
  const last = useRef(null);
  useEffect(() => {
    if (notice && notice !== last.current) setText(successAnnouncement(notice));
    last.current = notice;
  }, [notice]);
  return (
    <div className="sr-only" role="status" aria-live="polite" data-live="signing-success">
      {text}
    </div>
  );
}

export function Shell() {
  const nav = useStore(navigation);
  const dialog = nav.dialog.kind;
  const live = useStore(liveMessage);

  useEffect(() => {
    applyStoredTheme();
    const off = installDocumentSync();
    // The start-up prompts begin once the page has reported ready, so that no prompt comes before the main window.
    let stopPrompts = null;
    let live = true;
    announceReady().then(() => {
      if (live) stopPrompts = startup.mount();
    });
    refreshSession().then(() => restoreSession(null));
    // The window's close button asks the same as Dosya ▸ Çıkış.
    let offClose = null;
    Promise.resolve(listenEvent('main-close-requested', () => requestQuit()))
      .then((unlisten) => (live ? (offClose = unlisten) : unlisten?.()))
      .catch(() => {});
    return () => {
      live = false;
      stopPrompts?.();
      offClose?.();
      off();
    };
  }, []);

  useEffect(() => {
    const onKey = (e) => {
      if ((e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && (e.key === 'w' || e.key === 'W')) {
        e.preventDefault();
        requestCloseCurrentTab();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  const currentKey = tabKey(nav.view);
  // Home and document panes exist only while current; the others stay mounted but hidden.
  const panes = nav.tabs.filter((t) => (t.kind === 'home' || t.kind === 'document' ? tabKey(t) === currentKey : true));

  return (
    <div className="app">
      <MenuBar onAction={runMenuAction}>
        <ProfileButton />
      </MenuBar>
      <Toolbar view={nav.view} />
      <main className="main-area">
        <PanelGroup direction="horizontal" autoSaveId={SPLIT_NAME} storage={splitStorage}>
          <Panel id="central" order={1} defaultSize={83} minSize={55} className="central">
            <TabBar tabs={nav.tabs} view={nav.view} />
            <div className="panes">
              {panes.map((t) => (
                <Pane key={tabKey(t)} view={t} current={tabKey(t) === currentKey} />
              ))}
            </div>
          </Panel>
          <PanelResizeHandle className="split-handle" />
          <Panel id="side" order={2} defaultSize={17} minSize={14} maxSize={26} className="side">
            <SidePanel view={nav.view} />
          </Panel>
        </PanelGroup>
      </main>
      <StatusBar />
      <SupportNoticeCard />
      <SuccessLive />
      <div className="sr-only" role="status" aria-live="polite" data-live="shell">
        {live}
      </div>
      <DialogHost kind={dialog} />
      <CloseTabDialog />
      <SignatureDetailDialog />
      <OnboardingTour />
      <PinDialog />
      <MobileDialog />
    </div>
  );
}
