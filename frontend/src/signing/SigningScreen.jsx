// The signing screen's pane: the viewer of the current document.
import { Viewer } from './Viewer.jsx';

export function SigningScreen() {
  return (
    <div className="signing-screen">
      <Viewer />
    </div>
  );
}
