// The splash page: shows that the program is starting; calls nothing.
import '../style/tokens.css';
import '../style/shell.css';
import { createRoot } from 'react-dom/client';
import wordmark from '../assets/dravik-wordmark.svg';
import { MAKER_NAME } from '../settings.js';

function Splash() {
  return (
    <div className="splash" role="status" aria-label="Yükleniyor">
      <img src={wordmark} alt="Dravik" width="180" className="splash__mark" />
      <div className="splash__spinner" aria-hidden="true" />
      <p className="splash__hint">Başlatılıyor…</p>
      <p className="splash__maker">{MAKER_NAME}</p>
    </div>
  );
}

const root = document.getElementById('splash-root');
if (root) createRoot(root).render(<Splash />);
