// The verification screen's and the "Doğrulama" settings section's fixed texts.
import { MAKER_WEB } from '../settings.js';

export const PRODUCT_DOMAIN = new URL(MAKER_WEB).hostname;

export const VERIFY_TEXTS = Object.freeze({
  intro:
    'İmzalı bir belgeyi (PDF, CAdES, XAdES, ASiC, EYP, UDF, e-Defter paketi) doğrulamak için seçin ya da bir klasördeki tüm belgeleri toplu doğrulayın. Belgeler bu bilgisayarda incelenir; belgenin kendisi hiçbir yere gönderilmez.',
  notice:
    'İptal durumu, sertifikaları düzenleyen kurumların sunucularından sorgulanır. Belgeniz ve dosya adı gönderilmez; sorguda yalnızca sertifika seri numarası ve düzenleyen kurum bilgisi kullanılır ya da iptal listesi indirilir ve internet adresiniz bu sunucularca görülür.',
  busy: 'Belgeler bu bilgisayarda inceleniyor…',
  querying: 'İptal durumu sorgulanıyor…',
  onlineMode: 'Çevrim içi iptal sorgusu açık',
  offlineMode: 'Çevrimdışı doğrulama',
  offlineTip: 'Belgeniz bu bilgisayarda incelenir ve hiçbir yere gönderilmez.',
  consentTitle: 'Sertifika iptal durumu sorgusu',
  consentBody:
    'Bir belgeyi doğrularken şu sertifikaların iptal edilip edilmediği, bu sertifikaları düzenleyen kurumların sunucularından sorgulanır: imzacının sertifikası, sertifika zincirindeki ara sertifikalar (sertifika hizmet sağlayıcısının alt sertifikaları) ve belgede zaman damgası varsa, zaman damgasını üreten hizmet sağlayıcının sertifikası ile zincirindeki sertifikalar. Bu kurumların sunucuları yurt dışında bulunabilir. Bu sorgularda yalnızca sertifika seri numarası ve düzenleyen kurum bilgisi gönderilir ya da kurumun iptal listesi indirilir; internet adresiniz bu sunucular tarafından görülür ve bağlantı şifresiz olabilir. Belgeniz ve dosya adı gönderilmez.',
  domainSentence: `Bu sorgular ${PRODUCT_DOMAIN} üzerinden geçmez; ${PRODUCT_DOMAIN} bu sorguları görmez.`,
  consentFolder:
    'Klasör doğrulamasında her imzacı için ayrı sorgu yapılır; ara sertifikalar ve zaman damgaları için ek sorgular yapılabilir. Bu tercihi Ayarlar ▸ Doğrulama bölümünden istediğiniz zaman değiştirebilirsiniz.',
  settingsHint:
    'İmzalı belgeler bu bilgisayarda incelenir; belgeniz hiçbir yere gönderilmez. Zozo geçerliliği, sertifika zinciri ve zaman damgası kontrol edilir. Aşağıdaki seçenek açıksa yalnızca iptal durumu çevrim içi sorgulanır.',
  settingsDescription:
    'Açıkken, doğrulanan belgedeki imzacı sertifikasının, sertifika zincirindeki ara sertifikaların ve belgede zaman damgası varsa, zaman damgasını üreten hizmet sağlayıcının sertifikası ile zincirindeki sertifikaların iptal durumu, bu sertifikaları düzenleyen kurumların sunucularından sorgulanır. İlk sorgudan önce bir bilgilendirme gösterilir ve tercihiniz sorulur. Bu kurumların sunucuları yurt dışında bulunabilir. Sorguda yalnızca sertifika seri numarası ve düzenleyen kurum bilgisi gönderilir ya da kurumun iptal listesi indirilir; internet adresiniz bu sunucular tarafından görülür ve bağlantı şifresiz olabilir. Belgeniz ve dosya adı gönderilmez.',
  settingsMore:
    'Klasör doğrulamasında ve zaman damgalı belgelerde ek sorgular yapılabilir. Kapalıyken sorgu yapılmaz; sonuç ekranında iptal durumunun denetlenmediği belirtilir.',
  settingSaveFailed: 'Ayar kaydedilemedi. Lütfen tekrar deneyin.',
});
