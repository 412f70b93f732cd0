// The "Token" settings page: a pointer to the device view.
import { openDeviceTest } from './TokenPanel.jsx';

export function TokenSettingsPage() {
  return (
    <section className="settings-section">
      <p>USB token / akıllı kart sürücünüzü, takılı kartı ve üzerindeki sertifikaları canlı olarak inceleyin. İmzalamadan önce doğru sertifikanın göründüğünü buradan doğrulayın.</p>
      <button type="button" className="btn" onClick={openDeviceTest}>
        Cihaz / Token testini aç
      </button>
    </section>
  );
}
