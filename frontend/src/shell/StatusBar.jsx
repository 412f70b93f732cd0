// The status bar: the hidden status region, the ready text and the profile button.
import { ProfileButton } from './ProfileButton.jsx';

export function StatusBar() {
  return (
    <footer className="statusbar" aria-label="Durum çubuğu">
      <div className="sr-only" role="status" aria-live="polite" />
      <span className="statusbar__text">Hazır</span>
      <div className="statusbar__spacer" />
      <ProfileButton up />
    </footer>
  );
}
