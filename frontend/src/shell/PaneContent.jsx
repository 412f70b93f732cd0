// What each view shows in its pane; views whose screens come later show their pane empty.
import { SigningScreen } from '../signing/SigningScreen.jsx';
import { DeviceTestView } from '../signing/DeviceTestView.jsx';
import { TokenSettingsPage } from '../signing/TokenSettingsPage.jsx';
import { TsaSettingsPage } from '../signing/TsaSettingsPage.jsx';
import { SecurityPage } from '../account/SecurityPage.jsx';
import { OrgView } from '../account/OrgView.jsx';
import { ProfileView } from '../account/ProfileView.jsx';
import { Suspense, lazy } from 'react';

// Loaded on first use: the template editor and the persons view are their own chunk.
const TemplateEditor = lazy(() => import('../templates/TemplateEditor.jsx'));
const PersonsView = lazy(() => import('../templates/PersonsView.jsx'));
const later = (node) => <Suspense fallback={null}>{node}</Suspense>;

const SETTINGS = { token: TokenSettingsPage, tsa: TsaSettingsPage, guvenlik: SecurityPage };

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
    case 'settings': {
      const Page = SETTINGS[view.page];
      return Page ? (
        <div className="settings-page">
          <Page />
        </div>
      ) : null;
    }
    default:
      return null;
  }
}
