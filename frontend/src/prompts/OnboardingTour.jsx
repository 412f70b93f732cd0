// The first-run tour: five slides above everything, "Atla" or Escape finishes it.
import './onboarding.css';
import { useRef, useState } from 'react';
import { useStore } from '../stores/store.js';
import { useModalFocusTrap } from '../shell/focusTrap.js';
import { startup } from './prompts.js';
import { SLIDES } from './slides.jsx';

function Tour() {
  const [at, setAt] = useState(0);
  const ref = useRef(null);
  useModalFocusTrap(ref, startup.finishOnboarding);
  const slide = SLIDES[at];
  const last = at === SLIDES.length - 1;
  return (
    <div className="onboarding__backdrop" role="presentation">
      <div ref={ref} className="onboarding" role="dialog" aria-modal="true" aria-label="Dravik Vozavavu tanıtımı" tabIndex={-1}>
        <button type="button" className="onboarding__skip" onClick={startup.finishOnboarding}>
          Atla
        </button>
        <div className="onboarding__stage">
          <div className="onboarding__art" aria-hidden="true">
            {slide.drawing}
          </div>
          <h2 className="onboarding__title">{slide.title}</h2>
          <p className="onboarding__text">{slide.text}</p>
        </div>
        <div className="onboarding__footer">
          <button type="button" className="btn" disabled={at === 0} onClick={() => setAt((i) => Math.max(0, i - 1))}>
            Geri
          </button>
          <span className="onboarding__dots" aria-hidden="true">
            {SLIDES.map((s, i) => (
              <span key={s.key} className={`onboarding__dot${i === at ? ' onboarding__dot--current' : ''}`} />
            ))}
          </span>
          <span className="sr-only">
            Adım {at + 1} / {SLIDES.length}
          </span>
          {last ? (
            <button type="button" className="btn" onClick={startup.finishOnboarding}>
              Şimdilik Devam Et
            </button>
          ) : (
            <button type="button" className="btn btn--primary" data-autofocus onClick={() => setAt((i) => i + 1)}>
              İleri
            </button>
          )}
        </div>
      </div>
    </div>
  );
}

export function OnboardingTour() {
  const visible = useStore(startup.onboarding, (s) => s.visible);
  return visible ? <Tour /> : null;
}
