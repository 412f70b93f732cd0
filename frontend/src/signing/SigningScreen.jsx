// The signing screen's pane: the viewer of the current document, covered while a document is on its way.
import { useStore } from '../stores/store.js';
import { LOADING_TEXTS, documentLoad } from './documentLoad.js';
import { Viewer } from './Viewer.jsx';

export function SigningScreen() {
  const loading = useStore(documentLoad, (s) => s.kind);
  return (
    <div className="signing-screen">
      <Viewer />
      {loading ? (
        <div className="signing-screen__loading" role="status" aria-live="polite">
          <p>{LOADING_TEXTS[loading]}</p>
        </div>
      ) : null}
    </div>
  );
}
