/*
 * Chooses the Turkish sentence the user reads for a token error, a certificate status or the
 * outcome of the check before signing. Token errors are matched by their type, and the two that
 * carry an architecture error take part of their text from module_arch_message. The certificate
 * status and the notices give nullopt when there is nothing to tell. added_root_notice extends a
 * notice made earlier, so it is called after whatever produced that one. The functions keep no
 * state, and their results depend on the arguments alone.
 */
#include "sign/token_texts.h"

namespace dravik_zozo_derez::sign {

namespace pkcs11 = dravik_qes_core::pkcs11;

namespace {

// Ends as a full sentence because the NoTokenPresentArch text goes on after it.
constexpr std::string_view kNoToken = "USB token bulunamadı. Cihazın takılı olduğundan emin olun.";
constexpr std::string_view kNoAccess = "Karta erişilemedi. Cihazı çıkarıp tekrar takın ve yeniden deneyin.";
constexpr std::string_view kServiceDown = "Zozo servisi yanıt vermiyor. Yeniden deneyin.";
// A complete sentence, since it is shown either alone or behind another notice.
constexpr std::string_view kAddedRoot = "Sertifikanız, bu bilgisayara sonradan eklenen bir kökle doğrulandı.";

}  // namespace

// The views point at string literals, which live as long as the program, so a caller may keep them
// without a copy.
std::string_view module_arch_message(pkcs11::ModuleArchError kind) {
  using K = pkcs11::ModuleArchError;
  // Without a default label a compiler can warn when an enumerator has no text here.
  switch (kind) {
    case K::ModuleArm64OnlyOnIntel:
      return "Kurulu kart yazılımı yalnız Apple Silicon (M serisi) Mac'ler için. Sertifikanızı aldığınız kurumun "
             "(ESHS) Intel Mac paketini kurun.";
    case K::RosettaMissing:
      return "Kart yazılımınızın yalnız Intel sürümü kurulu ve bu Mac'te Rosetta yok. Sertifikanızı aldığınız "
             "kurumun (ESHS) Apple Silicon paketini kurun ya da Rosetta'yı yükleyin.";
    case K::Module32BitOnly:
      return "Kart yazılımının yalnız 32-bit sürümü kurulu. Sertifikanızı aldığınız kurumun (ESHS) 64-bit paketini "
             "kurun.";
    case K::UnsupportedModule:
      return "Kart yazılımı bu bilgisayarla uyumlu değil. Sertifikanızı aldığınız kurumun (ESHS) sitesinden güncel "
             "paketi kurun.";
    case K::NoCommonArch:
      return "Kurulu kart yazılımı ile bu uygulama sürümü aynı işlemci mimarisinde değil. Uygulamayı güncelleyin. "
             "Sertifikanızı aldığınız kurumun (ESHS) bu Mac'e uygun paketini de kurabilirsiniz.";
    case K::RouteArchMismatch:
      return "Uygulama kurulumu eksik görünüyor: imza bileşeni farklı bir işlemci mimarisinde. Uygulamayı yeniden "
             "kurun.";
  }
  // Reached only by a value that matches no case above. The wording equals that of
  // UnsupportedModule, so a change to one belongs in the other as well.
  return "Kart yazılımı bu bilgisayarla uyumlu değil. Sertifikanızı aldığınız kurumun (ESHS) sitesinden güncel "
         "paketi kurun.";
}

std::string token_error_message(const pkcs11::TokenWorkerError& error) {
  using E = pkcs11::TokenWorkerError;
  // The stated return type lets branches that give literals and branches that give strings share
  // one lambda. decay_t strips the const reference from `e`; without it no is_same test would
  // match. An alternative added to the variant without a branch of its own still compiles and gets
  // the text of the last else.
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, E::ModuleLoadFailed>) {
          return "Kart sürücüsü (middleware) yüklenemedi. Sürücü kurulumunu kontrol edin.";
        } else if constexpr (std::is_same_v<T, E::NoTokenPresent>) {
          return std::string(kNoToken);
        } else if constexpr (std::is_same_v<T, E::Session> || std::is_same_v<T, E::DerParse>) {
          // A failed session and a certificate that does not parse share one text, as the advice
          // to the user is the same: plug the device in again and retry.
          return std::string(kNoAccess);
        } else if constexpr (std::is_same_v<T, E::CertNotFound>) {
          return "Seçilen sertifika token üzerinde bulunamadı.";
        } else if constexpr (std::is_same_v<T, E::PrivateKeyNotFound>) {
          return "Sertifikaya ait imza anahtarı token üzerinde bulunamadı.";
        } else if constexpr (std::is_same_v<T, E::KeyResolutionFailed>) {
          return "Sertifikanın imza anahtarı belirlenemedi (tek bir uygun imza anahtarı bulunamadı).";
        } else if constexpr (std::is_same_v<T, E::UnsupportedKeyType>) {
          return "Bu sertifikanın anahtar türü desteklenmiyor.";
        } else if constexpr (std::is_same_v<T, E::DigestLengthMismatch>) {
          return "Bu sertifikanın anahtar türü bu imza işlemiyle uyumlu değil.";
        } else if constexpr (std::is_same_v<T, E::LoginFailed>) {
          return "PIN doğrulanamadı.";
        } else if constexpr (std::is_same_v<T, E::TokenChanged>) {
          // Tells the user that the PIN was not sent, as the WorkerProtocolMismatch text does.
          // Both sentences hold only while these errors are raised before the PIN goes to the
          // card.
          return "Seçtiğiniz kart yerinde değil ya da değişmiş. Kart listesini yenileyip yeniden seçin. PIN "
                 "gönderilmedi.";
        } else if constexpr (std::is_same_v<T, E::TokenInfoUnreadable>) {
          return "Kart bilgisi okunamadı. Kartı çıkarıp yeniden takın.";
        } else if constexpr (std::is_same_v<T, E::WorkerProtocolMismatch>) {
          return "Uygulama kurulumu eksik görünüyor: imza bileşeni güncel değil. Uygulamayı yeniden kurun. PIN "
                 "gönderilmedi.";
        } else if constexpr (std::is_same_v<T, E::PinRequired>) {
          return "PIN girilmedi.";
        } else if constexpr (std::is_same_v<T, E::WorkerDead>) {
          // Differs from kServiceDown in its advice: here the user is told to restart the
          // application, there only to try again.
          return "Zozo servisi yanıt vermiyor. Uygulamayı yeniden başlatın.";
        } else if constexpr (std::is_same_v<T, E::NoUsableMiddleware>) {
          return "Kartınıza uygun bir e-imza sürücüsü (PKCS#11) bulunamadı. ESHS kart yazılımını kurmanız gerekir.";
        } else if constexpr (std::is_same_v<T, E::ModuleArch>) {
          return std::string(module_arch_message(e.error));
        } else if constexpr (std::is_same_v<T, E::NoTokenPresentArch>) {
          // Both facts are told, the missing token first. With RosettaMissing the user reads that
          // no token was found, then that another installed card software could not be started,
          // then the Rosetta advice after the colon.
          return std::string(kNoToken) + " Kurulu başka bir kart yazılımı başlatılamadı: " +
                 std::string(module_arch_message(e.error));
        } else if constexpr (std::is_same_v<T, E::PinLocked>) {
          return "Kartınız kilitli, bu kartla imza atılamıyor. PUK kodunuz varsa kart sürücünüzün yönetim aracıyla "
                 "kilidi açmayı deneyebilirsiniz; yoksa sertifikanızı aldığınız ESHS'ye başvurun.";
        } else if constexpr (std::is_same_v<T, E::PinExpired>) {
          // States that no PIN try was used up, so this error must stay apart from LoginFailed,
          // whose text makes no such promise.
          return "PIN'inizin süresi dolmuş. Deneme hakkınız azalmadı. PIN'i kart sürücünüzün yönetim aracıyla "
                 "değiştirip yeniden deneyin.";
        } else if constexpr (std::is_same_v<T, E::FinalTryNotConfirmed>) {
          return "Son PIN deneme hakkınız kaldı; devam etmek için onayınız gerekiyor.";
        } else if constexpr (std::is_same_v<T, E::PerSignatureAuthRequired>) {
          return "Bu kart her imzada PIN istiyor, toplu imzalama bu kartla yapılamıyor. Belgeleri tek tek "
                 "imzalayabilirsiniz.";
        } else {
          // Sealrunner and SealrunnerLost.
          return std::string(kServiceDown);
        }
      },
      error.variant());
}

// `network` counts only for status 6; for the other values it has no effect.
std::optional<std::string> cert_status_message(std::uint8_t status, std::uint8_t network) {
  switch (status) {
    // The only status without a message. The two notices below require the same 0, so one
    // outcome's cert_status gives either a message here or possibly notices there, not both.
    case 0: return std::nullopt;
    case 1: return "Zozo sertifikanızın süresi dolmuş. Geçerli bir sertifika ile tekrar deneyin.";
    case 2:
      return "Zozo sertifikanız henüz geçerlilik başlangıç tarihinde değil. Sertifikanızın geçerlilik tarihini "
             "kontrol edin.";
    case 3:
      return "Zozo sertifikanız iptal edilmiş görünüyor. Bu sertifika ile imza atılamaz; ESHS'nizden geçerli bir "
             "sertifika edinin.";
    case 4:
      return "Zozo sertifikanız askıya alınmış görünüyor. Askı kaldırılana kadar bu sertifika ile imza atılamaz; "
             "ESHS'nizle iletişime geçin.";
    case 5:
      return "Sertifikanız güvenilir bir kök sertifikaya kadar doğrulanamadı. ESHS ara sertifikalarınızın yüklü "
             "olduğundan emin olun.";
    case 6:
      // Status 6 is split by `network`: 0 gives the text about the missing connection, 2 the one
      // about the unreachable revocation service, and other values, such as 1, fall through to the
      // text saying that the internet works but the service gave no confirmation.
      if (network == 0) return "İnternet bağlantınız yok gibi görünüyor. Bağlantınızı kontrol edip tekrar deneyin.";
      if (network == 2) {
        return "Sertifikanızın iptal durumu doğrulanamadı (ESHS iptal servisine ulaşılamadı). İnternet bağlantınızı "
               "kontrol edip kısa süre sonra tekrar deneyin.";
      }
      return "İnternetiniz çalışıyor, ancak sertifikanızın iptal durumu ESHS servisinden şu anda doğrulanamadı. "
             "Servis geçici olarak erişilemez olabilir; kısa süre sonra tekrar deneyin.";
    // An unknown status, say 7, is reported as an unreadable certificate and so is not mistaken
    // for the silent 0.
    default:
      return "Seçilen sertifika okunamadı. Farklı bir sertifika seçin veya kartınızı çıkarıp tekrar takın.";
  }
}

std::optional<std::string> revocation_unverified_notice(const GateOutcome& outcome) {
  // The notice says that signing can go on, so it is given only when the check ran and ended in
  // status 0. With stale evidence and status 3 the result is nullopt, and the revocation message
  // of cert_status_message is the one that applies.
  if (outcome.stale_revocation_evidence && !outcome.gate_disabled && outcome.cert_status == 0) {
    return "Sertifikanızın iptal durumu güncel veriyle doğrulanamadı. Zozo atılabilir; doğrulama araçları bu "
           "belgeyi 'doğrulanamadı' olarak gösterebilir.";
  }
  return std::nullopt;
}

std::optional<std::string> added_root_notice(std::optional<std::string> so_far, const GateOutcome& outcome) {
  // When the added root is no matter to report, the earlier notice goes back unchanged, be it text
  // or nullopt, so passing through here does not lose it.
  if (!outcome.verified_through_added_root || outcome.gate_disabled || outcome.cert_status != 0) return so_far;
  if (!so_far) return std::string(kAddedRoot);
  // The earlier text stays in front, joined by one space: a notice about stale revocation data
  // comes first and the sentence about the added root follows it.
  return *so_far + " " + std::string(kAddedRoot);
}

}  // namespace dravik_zozo_derez::sign
