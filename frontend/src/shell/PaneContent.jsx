// What each view shows in its pane.
import { SigningScreen } from '../signing/SigningScreen.jsx';
import { DeviceTestView } from '../signing/DeviceTestView.jsx';
import { SettingsFrame } from '../settings/SettingsFrame.jsx';
import { VerifyScreen } from '../verify/VerifyScreen.jsx';
import { OrgView } from '../account/OrgView.jsx';
import { ProfileView } from '../account/ProfileView.jsx';
import { Suspense, lazy } from 'react';

// Loaded on first use: the template editor, the persons view and the bulk wizard are their own chunks.
const TemplateEditor = lazy(() => import('../templates/TemplateEditor.jsx'));
const PersonsView = lazy(() => import('../templates/PersonsView.jsx'));
const BulkWizard = lazy(() => import('../bulk/BulkWizard.jsx'));
const later = (node) => <Suspense fallback={null}>{node}</Suspense>;

export function PaneContent({ view }) {
  switch (view.kind) {
    case 'home':
    case 'document':
      return <SigningScreen />;
    case 'device-test':
      return <DeviceTestView />;
    case 'profile':
      return <ProfileView />;
    case 'org':
      return <OrgView />;
    case 'templates':
      return later(<TemplateEditor />);
    case 'persons':
      return later(<PersonsView />);
    case 'bulk':
      return later(<BulkWizard />);
    case 'verify':
      return <VerifyScreen />;
    case 'settings':
      return <SettingsFrame page={view.page} />;
    default:
      return null;
  }
}
