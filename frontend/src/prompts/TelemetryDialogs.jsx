// The error-report question and the notice about the changed explanation.
import { useState } from 'react';
import { invokeCommand } from '../bridge/ipc.js';
import { ModalFrame } from '../shell/ModalFrame.jsx';
import { closeDialog } from '../shell/navigation.js';
import { MAKER_WEB } from '../settings.js';

const DOMAIN = new URL(MAKER_WEB).hostname;

function Explanation() {
  return (
    <>
      <p>
        Dravik Vozavavu bir hatayla karşılaştığında, sorunun bulunup giderilebilmesi için teşhis bilgisi (hata türü, kısa bir hata açıklaması, uygulama sürümü ve
        işletim sistemi) üreticinin kendi sunucusuna ({DOMAIN} altyapısı) gönderilebilir.
      </p>
      <p>
        Rapor gönderilmeden önce dosya yollarındaki kullanıcı adı ve dosya adları, bilgisayar adı, e-posta adresleri, kimlik numaraları ve sertifikadaki kişi
        bilgileri cihazınızda ayıklanır. Zozo işlemlerindeki hatalarda hata açıklaması yerine yalnızca hata kodu gönderilir. Beklenmedik çökmelerde ayıklama
        belirli yazım kalıplarına göre yapıldığından, alışılmadık biçimde yazılmış bir bilginin gözden kaçma ihtimali tamamen ortadan kaldırılamaz. İmzaladığınız
        belge ya da belgenin içeriği bu raporlara eklenmez.
      </p>
    </>
  );
}

export function TelemetryConsentDialog() {
  const [busy, setBusy] = useState(false);
  const answer = async (consent) => {
    if (busy) return;
    setBusy(true);
    try {
      await invokeCommand('telemetry_set_consent', { consent });
    } catch {
      /* nothing saved: the question returns at the next start */
    }
    closeDialog();
  };
  return (
    <ModalFrame
      title="Hata Raporlama Tercihi"
      onClose={() => answer(false)}
      actions={
        <>
          <button type="button" className="btn" disabled={busy} onClick={() => answer(false)}>
            Şimdilik Kapalı Kalsın
          </button>
          <button type="button" className="btn btn--primary" disabled={busy} onClick={() => answer(true)}>
            Etkinleştir
          </button>
        </>
      }
    >
      <Explanation />
      <p>Bu tercihi istediğiniz zaman Ayarlar → Genel bölümünden değiştirebilirsiniz. Varsayılan: kapalı.</p>
    </ModalFrame>
  );
}

export function TelemetryNoticeDialog() {
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const keep = async () => {
    setBusy(true);
    try {
      await invokeCommand('telemetry_acknowledge_notice');
    } catch {
      /* the notice returns at the next start */
    }
    closeDialog();
  };
  const turnOff = async () => {
    setBusy(true);
    setFailed(false);
    try {
      await invokeCommand('telemetry_set_consent', { consent: false });
      closeDialog();
    } catch {
      setFailed(true);
      setBusy(false);
    }
  };
  return (
    <ModalFrame
      title="Hata Raporlama Bilgilendirmesi"
      onClose={() => {
        if (!busy) closeDialog();
      }}
      actions={
        <>
          <button type="button" className="btn" disabled={busy} onClick={turnOff}>
            Raporlamayı Kapat
          </button>
          <button type="button" className="btn btn--primary" disabled={busy} onClick={keep}>
            Açık Kalsın
          </button>
        </>
      }
    >
      <p>
        Bu cihazda hata raporlarının gönderilmesi açık. Önceki açıklamamız, dosya adlarının ve kullanıcı adının her durumda eksiksiz ayıklanacağı izlenimini
        verebiliyordu. Açıklamayı; nelerin gönderildiğini, nelerin cihazınızda ayıklandığını ve ayıklamanın sınırını gösterecek şekilde güncelledik. Aşağıdaki
        metni okuyup raporlamanın açık kalmasını isteyip istemediğinizi seçebilirsiniz.
      </p>
      <Explanation />
      <p>Tercihinizi istediğiniz zaman Ayarlar → Genel bölümünden değiştirebilirsiniz.</p>
      {failed ? <p role="alert">Tercih kaydedilemedi, lütfen tekrar deneyin.</p> : null}
    </ModalFrame>
  );
}
