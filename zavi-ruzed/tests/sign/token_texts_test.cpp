// The token, module-architecture and certificate-gate texts byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sign/token_texts.h"

namespace {

using namespace dravik_zozo_derez::sign;
namespace pkcs11 = dravik_qes_core::pkcs11;
using W = pkcs11::TokenWorkerError;
using A = pkcs11::ModuleArchError;

// This text and the three after it are each used by more than one row, so a changed wording is
// corrected once. This one also opens the longer message for an absent token when other card
// software could not be started.
const std::string kNoToken = "USB token bulunamadı. Cihazın takılı olduğundan emin olun.";
const std::string kNoAccess = "Karta erişilemedi. Cihazı çıkarıp tekrar takın ve yeniden deneyin.";
// It serves as the whole message for a 32-bit module and as the tail of the absent-token text, so
// it has to read well after another sentence.
const std::string k32 =
    "Kart yazılımının yalnız 32-bit sürümü kurulu. Sertifikanızı aldığınız kurumun (ESHS) 64-bit paketini kurun.";
const std::string kRoute =
    "Uygulama kurulumu eksik görünüyor: imza bileşeni farklı bir işlemci mimarisinde. Uygulamayı yeniden kurun.";

// The rows carry details such as a path, an identifier or a return code, and none of these appears
// in the expected text: the message is chosen by the error's kind. The module architecture error
// goes one step further, and its text follows the kind inside it, as the next test shows.
TEST(TokenTexts, OneTextPerWorkerError) {
  // Two rows state that no PIN was sent, the changed token and the outdated worker, so the user
  // knows no attempt was used up. A dead worker asks for a restart of the program, while a failed
  // or lost sealrunner asks only for another try, though all three open with the same sentence.
  const std::vector<std::pair<W, std::string>> rows = {
      {W::ModuleLoadFailed{"/usr/lib/x.so", {}}, "Kart sürücüsü (middleware) yüklenemedi. Sürücü kurulumunu kontrol edin."},
      {W::NoTokenPresent{}, kNoToken},
      {W::Session{{}}, kNoAccess},
      {W::CertNotFound{"x"}, "Seçilen sertifika token üzerinde bulunamadı."},
      {W::PrivateKeyNotFound{"ab"}, "Sertifikaya ait imza anahtarı token üzerinde bulunamadı."},
      {W::KeyResolutionFailed{"two"}, "Sertifikanın imza anahtarı belirlenemedi (tek bir uygun imza anahtarı bulunamadı)."},
      {W::UnsupportedKeyType{"dsa"}, "Bu sertifikanın anahtar türü desteklenmiyor."},
      {W::DigestLengthMismatch{"48"}, "Bu sertifikanın anahtar türü bu imza işlemiyle uyumlu değil."},
      {W::DerParse{"bad"}, kNoAccess},
      {W::LoginFailed{}, "PIN doğrulanamadı."},
      {W::TokenChanged{},
       "Seçtiğiniz kart yerinde değil ya da değişmiş. Kart listesini yenileyip yeniden seçin. PIN gönderilmedi."},
      {W::TokenInfoUnreadable{}, "Kart bilgisi okunamadı. Kartı çıkarıp yeniden takın."},
      {W::WorkerProtocolMismatch{},
       "Uygulama kurulumu eksik görünüyor: imza bileşeni güncel değil. Uygulamayı yeniden kurun. PIN gönderilmedi."},
      {W::PinRequired{}, "PIN girilmedi."},
      {W::WorkerDead{}, "Zozo servisi yanıt vermiyor. Uygulamayı yeniden başlatın."},
      {W::NoUsableMiddleware{},
       "Kartınıza uygun bir e-imza sürücüsü (PKCS#11) bulunamadı. ESHS kart yazılımını kurmanız gerekir."},
      {W::ModuleArch{A::RouteArchMismatch}, kRoute},
      {W::NoTokenPresentArch{A::Module32BitOnly}, kNoToken + " Kurulu başka bir kart yazılımı başlatılamadı: " + k32},
      {W::PinLocked{},
       "Kartınız kilitli, bu kartla imza atılamıyor. PUK kodunuz varsa kart sürücünüzün yönetim aracıyla kilidi açmayı "
       "deneyebilirsiniz; yoksa sertifikanızı aldığınız ESHS'ye başvurun."},
      {W::PinExpired{},
       "PIN'inizin süresi dolmuş. Deneme hakkınız azalmadı. PIN'i kart sürücünüzün yönetim aracıyla değiştirip yeniden "
       "deneyin."},
      {W::FinalTryNotConfirmed{}, "Son PIN deneme hakkınız kaldı; devam etmek için onayınız gerekiyor."},
      {W::PerSignatureAuthRequired{},
       "Bu kart her imzada PIN istiyor, toplu imzalama bu kartla yapılamıyor. Belgeleri tek tek imzalayabilirsiniz."},
      {W::Sealrunner{pkcs11::Proto3ErrorCode::Pkcs11, 0x30}, "Zozo servisi yanıt vermiyor. Yeniden deneyin."},
      {W::SealrunnerLost{pkcs11::SealrunnerLostReason::Timeout}, "Zozo servisi yanıt vermiyor. Yeniden deneyin."},
  };
  // This counts the rows and not the error kinds, so a new kind does not fail here by itself; it
  // needs a row and a higher number.
  ASSERT_EQ(rows.size(), 24u);
  for (const auto& [error, text] : rows) {
    EXPECT_EQ(token_error_message(error), text) << static_cast<int>(error.kind());
  }
}

TEST(TokenTexts, ModuleArchitecturePerKind) {
  const std::vector<std::pair<A, std::string>> rows = {
      {A::ModuleArm64OnlyOnIntel,
       "Kurulu kart yazılımı yalnız Apple Silicon (M serisi) Mac'ler için. Sertifikanızı aldığınız kurumun (ESHS) Intel "
       "Mac paketini kurun."},
      {A::RosettaMissing,
       "Kart yazılımınızın yalnız Intel sürümü kurulu ve bu Mac'te Rosetta yok. Sertifikanızı aldığınız kurumun (ESHS) "
       "Apple Silicon paketini kurun ya da Rosetta'yı yükleyin."},
      {A::Module32BitOnly, k32},
      {A::UnsupportedModule,
       "Kart yazılımı bu bilgisayarla uyumlu değil. Sertifikanızı aldığınız kurumun (ESHS) sitesinden güncel paketi "
       "kurun."},
      {A::NoCommonArch,
       "Kurulu kart yazılımı ile bu uygulama sürümü aynı işlemci mimarisinde değil. Uygulamayı güncelleyin. "
       "Sertifikanızı aldığınız kurumun (ESHS) bu Mac'e uygun paketini de kurabilirsiniz."},
      {A::RouteArchMismatch, kRoute},
  };
  for (const auto& [kind, text] : rows) {
    EXPECT_EQ(module_arch_message(kind), text) << static_cast<int>(kind);
    // The same kind wrapped in a worker error must give the same text with nothing added, so that
    // both functions stay in step.
    EXPECT_EQ(token_error_message(W::ModuleArch{kind}), text);
  }
}

TEST(TokenTexts, CertificateStatus) {
  struct Row {
    std::uint8_t status, network;
    std::optional<std::string> text;
  };
  const std::string unreachable =
      "Sertifikanızın iptal durumu doğrulanamadı (ESHS iptal servisine ulaşılamadı). İnternet bağlantınızı kontrol edip "
      "kısa süre sonra tekrar deneyin.";
  const std::string works =
      "İnternetiniz çalışıyor, ancak sertifikanızın iptal durumu ESHS servisinden şu anda doğrulanamadı. Servis geçici "
      "olarak erişilemez olabilir; kısa süre sonra tekrar deneyin.";
  // Status 0 gives no message in either of its rows, and of the statuses with a text only 6 is
  // tried with several network values. There 0 reads as no connection, 2 as an unreachable
  // revocation service and 1 as a working network; 9 ends in the same text as 1, which fixes the
  // fallback for a value without a text of its own.
  const std::vector<Row> rows = {
      {0, 0, std::nullopt},
      {0, 2, std::nullopt},
      {1, 1, "Zozo sertifikanızın süresi dolmuş. Geçerli bir sertifika ile tekrar deneyin."},
      {2, 1,
       "Zozo sertifikanız henüz geçerlilik başlangıç tarihinde değil. Sertifikanızın geçerlilik tarihini kontrol edin."},
      {3, 0,
       "Zozo sertifikanız iptal edilmiş görünüyor. Bu sertifika ile imza atılamaz; ESHS'nizden geçerli bir sertifika "
       "edinin."},
      {4, 1,
       "Zozo sertifikanız askıya alınmış görünüyor. Askı kaldırılana kadar bu sertifika ile imza atılamaz; ESHS'nizle "
       "iletişime geçin."},
      {5, 2,
       "Sertifikanız güvenilir bir kök sertifikaya kadar doğrulanamadı. ESHS ara sertifikalarınızın yüklü olduğundan "
       "emin olun."},
      {6, 0, "İnternet bağlantınız yok gibi görünüyor. Bağlantınızı kontrol edip tekrar deneyin."},
      {6, 2, unreachable},
      {6, 1, works},
      {6, 9, works},
      {7, 0, "Seçilen sertifika okunamadı. Farklı bir sertifika seçin veya kartınızı çıkarıp tekrar takın."},
  };
  for (const auto& r : rows) {
    // The int conversions matter for the failure label: a std::uint8_t would be printed as a
    // character.
    EXPECT_EQ(cert_status_message(r.status, r.network), r.text) << int(r.status) << "/" << int(r.network);
  }
}

TEST(TokenTexts, GateNotices) {
  const std::string stale =
      "Sertifikanızın iptal durumu güncel veriyle doğrulanamadı. Zozo atılabilir; doğrulama araçları bu belgeyi "
      "'doğrulanamadı' olarak gösterebilir.";
  const std::string added = "Sertifikanız, bu bilgisayara sonradan eklenen bir kökle doğrulandı.";
  struct Row {
    GateOutcome o;
    std::optional<std::string> notices;  // revocation notice, then the added-root notice
  };
  // A disabled gate, or a certificate status such as 5 or 6, silences the notices even when their
  // flags are set. The fields are named in the order of their declaration, as designated
  // initializers demand.
  const std::vector<Row> rows = {
      {{.stale_revocation_evidence = true}, stale},
      {{.stale_revocation_evidence = true, .cert_status = 5}, std::nullopt},
      {{.stale_revocation_evidence = true, .gate_disabled = true, .verified_through_added_root = true}, std::nullopt},
      {{.verified_through_added_root = true}, added},
      {{.stale_revocation_evidence = true, .verified_through_added_root = true}, stale + " " + added},
      {{.verified_through_added_root = true, .cert_status = 6}, std::nullopt},
      {{}, std::nullopt},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The revocation notice is made first and handed to added_root_notice, which puts its own
    // sentence after it. With both flags the result is stale, a space, then added; with only the
    // root flag it is added alone, with no leading space.
    EXPECT_EQ(added_root_notice(revocation_unverified_notice(rows[i].o), rows[i].o), rows[i].notices) << i;
  }
  // An earlier text of any wording is kept in front, not just the revocation notice.
  EXPECT_EQ(added_root_notice(std::string("Önceki."), {.verified_through_added_root = true}), "Önceki. " + added);
}

}  // namespace
