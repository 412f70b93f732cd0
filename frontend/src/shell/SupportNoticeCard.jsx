// The support notice card at the lower right; its live regions stay in the page while empty.
import { useStore } from '../stores/store.js';
import { clearSupportNotice, supportNotice } from './supportNotice.js';

export function SupportNoticeCard() {
  const notice = useStore(supportNotice);
  const polite = notice && notice.tone !== 'error' ? notice.text : '';
  const alert = notice && notice.tone === 'error' ? notice.text : '';
  return (
    <div className={notice ? `support-notice support-notice--${notice.tone}` : 'support-notice--empty'}>
      <div className={notice && polite ? 'support-notice__text' : 'sr-only'} role="status" aria-live="polite">
        {polite}
      </div>
      <div className={notice && alert ? 'support-notice__text' : 'sr-only'} role="alert">
        {alert}
      </div>
      {notice && notice.tone !== 'busy' ? (
        <button type="button" className="dialog__btn dialog__btn--ghost" onClick={clearSupportNotice}>
          Kapat
        </button>
      ) : null}
    </div>
  );
}
