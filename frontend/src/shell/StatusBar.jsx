// The status bar: the hidden status region, the signed output's path (or "Hazır") and the profile button.
import { useEffect, useState } from 'react';
import { useStore } from '../stores/store.js';
import { copyText } from '../bridge/clipboard.js';
import { outputPathOf, signing } from '../signing/signing.js';
import { ProfileButton } from './ProfileButton.jsx';

export const FEEDBACK_MS = 2500;

export function StatusBar() {
  const output = useStore(signing, outputPathOf);
  const [feedback, setFeedback] = useState(null);
  useEffect(() => setFeedback(null), [output]);
  useEffect(() => {
    if (!feedback) return undefined;
    const timer = setTimeout(() => setFeedback(null), FEEDBACK_MS);
    return () => clearTimeout(timer);
  }, [feedback]);
  const copy = async () => {
    const ok = await copyText(output);
    setFeedback(ok ? 'İmzalı çıktı yolu panoya kopyalandı ✓' : `Panoya kopyalanamadı, yolu elle seçin: ${output}`);
  };
  return (
    <footer className="statusbar" aria-label="Durum çubuğu">
      <div className="sr-only" role="status" aria-live="polite">
        {feedback ?? ''}
      </div>
      {output ? (
        <button type="button" className="statusbar__path" title={`İmzalı çıktı yolu (tıklayın: panoya kopyalar): ${output}`} onClick={copy}>
          {feedback ?? `İmzalı çıktı: ${output}`}
        </button>
      ) : (
        <span className="statusbar__text">Hazır</span>
      )}
      <div className="statusbar__spacer" />
      <ProfileButton up />
    </footer>
  );
}
