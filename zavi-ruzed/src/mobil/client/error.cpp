/*
 * Maps error codes and refused HTTP answers to a code with a Turkish text for the user. A refused
 * answer is tried in turn as an HTML page, as a JSON body naming a code from the table, and by its
 * status alone. Errors that arise on the client side, such as NETWORK and MALFORMED, have their
 * own makers and are not in the table, so a server body cannot produce them by name. The code
 * matters beyond display: with_token_refresh renews the token on UNAUTHORIZED, and
 * unconfirmed_sign_error rewrites two of the codes.
 */
#include "mobil/client/error.h"

#include <array>
#include <utility>

#include "json/strict.h"
#include "logging/log.h"
#include "text/white_space.h"

namespace dravik_zozo_derez::mobil {
namespace {

// Shared by NO_CERT and NO_KEY, just as kProfileText serves both PROFILE_UNSUPPORTED and
// ALG_UNSUPPORTED.
constexpr std::string_view kNoCertText = "SIM kartınızda imza sertifikası bulunamadı. Lütfen operatörünüze başvurun.";
constexpr std::string_view kProfileText =
    "Mobil imza sertifikanız bu işlem için desteklenmiyor. Ayrıntı için operatörünüze başvurun ya da kart ile "
    "imzalayın.";
constexpr std::string_view kUnauthorizedText = "Oturumunuz sona erdi. Lütfen yeniden giriş yapın.";
constexpr std::string_view kUnavailableText =
    "Mobil imza servisine şu anda ulaşılamıyor, lütfen birazdan tekrar deneyin.";
constexpr std::string_view kFailedText = "Zozo tamamlanamadı, lütfen tekrar deneyin.";

struct Row {
  std::string_view code;
  std::string_view text;
};

// The codes a server body may name. The size must match the rows: one row too many does not
// compile, but one too few leaves a blank row at the end, which find_row would then match for an
// empty code.
constexpr std::array<Row, 23> kTable{{
    {"BAD_DIGEST", "Zozo isteği hazırlanamadı. Lütfen tekrar deneyin."},
    {"UNAUTHORIZED", kUnauthorizedText},
    {"CONSENT_REQUIRED", "Devam etmek için Mobil Zozo bilgilendirmesini okuduğunuzu belirtin."},
    {"MOBIL_ZOZO_DISABLED", "Bu operatör için Mobil Zozo şu anda kullanılamıyor."},
    {"SESSION_NOT_FOUND", "Zozo işlemi bulunamadı. Lütfen yeniden başlatın."},
    {"PHONE_NOT_VERIFIED", "Mobil Zozo için hesabınızda doğrulanmış bir cep telefonu numarası olmalıdır."},
    {"PREPARE_EXPIRED", "Hazırlık süresi doldu. Lütfen yeniden başlatın."},
    {"SESSION_IN_PROGRESS",
     "Devam eden bir mobil imza işleminiz var. Telefonunuzdaki isteği tamamlayın ya da reddedin."},
    {"NOT_SUBSCRIBER",
     "Bu numara için Mobil Zozo aboneliği bulunamadı. Abonelik için operatörünüze başvurun. Abonelik koşullarını ve "
     "varsa ücretini operatörünüz belirler."},
    {"CERT_REF_UNAVAILABLE",
     "Hattınızın sertifika bilgisi operatörden alınamadı. Lütfen daha sonra tekrar deneyin ya da kart ile imzalayın."},
    {"RATE_LIMITED", "Kısa sürede çok fazla deneme yapıldı. Lütfen bir süre sonra tekrar deneyin."},
    {"MOBIL_ZOZO_ERROR", "Mobil imza işlemi başlatılamadı, lütfen tekrar deneyin."},
    {"MOBIL_ZOZO_UNAVAILABLE", kUnavailableText},
    {"USER_CANCEL", "Zozo isteğini telefonunuzdan reddettiniz."},
    {"MSISDN_MISMATCH", "Zozo, beklenen hattan gelmedi. Lütfen tekrar deneyin."},
    {"CERT_MISMATCH", "Kullanılan sertifika beklenen sertifikayla eşleşmiyor, lütfen tekrar deneyin."},
    {"SIG_VERIFY_FAILED", "Zozo doğrulanamadı, lütfen tekrar deneyin."},
    {"NO_CERT", kNoCertText},
    {"NO_KEY", kNoCertText},
    {"CERT_INVALID", "Sertifikanız geçersiz veya süresi dolmuş. Operatörünüze başvurun."},
    {"PROFILE_UNSUPPORTED", kProfileText},
    {"ALG_UNSUPPORTED", kProfileText},
    {"SYSTEM_ERROR", "Operatör tarafında bir hata oluştu, lütfen tekrar deneyin."},
}};

// The comparison is exact and case-sensitive. The pointer leads into the constant table and stays
// valid for the whole run; null means that the code is unknown.
const Row* find_row(std::string_view code) {
  for (const Row& r : kTable) {
    if (r.code == code) return &r;
  }
  return nullptr;
}

MobilZozoError make(std::string_view code, std::string_view text) {
  return MobilZozoError{std::string(code), std::string(text)};
}

// The first characters of the body after its leading white space look like an HTML page.
bool html_page(std::string_view body) {
  std::string_view rest = body;
  // Leading Unicode white space only: trimming both ends leaves the start the same.
  rest = dravik_qes_core::text::trim_white_space(rest);
  // Only the letters of the body are lowered, so `prefix` must be given in lower case. "<!DOCTYPE
  // HTML>" matches "<!doctype html", and a body shorter than the prefix does not match.
  auto starts_with_ci = [&](std::string_view prefix) {
    if (rest.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = rest[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  return starts_with_ci("<!doctype html") || starts_with_ci("<html");
}

// The `code` of an error body, when the whole body reads and names one; an object with a string `code`,
// or an array whose first element is that string.
std::optional<std::string> error_body_code(std::string_view body) {
  // The entire body must parse, so a cut-off JSON text gives no code and the status decides
  // instead.
  auto parsed = dravik_qes_core::json::parse_strict(body);
  if (!parsed) return std::nullopt;
  const dravik_qes_core::json::Value* code = nullptr;
  if (parsed->is_object()) {
    auto it = parsed->find("code");
    if (it == parsed->end()) return std::nullopt;
    code = &*it;
  } else if (parsed->is_array()) {
    // An empty array has no first element, so it must be turned away before the index below.
    if (parsed->empty()) return std::nullopt;
    code = &(*parsed)[0];
  } else {
    return std::nullopt;
  }
  // {"code": 5} ends here without a code, while {"code": "NO_CERT"} and ["NO_CERT"] both go on.
  if (!code->is_string()) return std::nullopt;
  // `code` points into `parsed`, which ends with this function, so the text is returned as a
  // string of its own.
  return code->get<std::string>();
}

}  // namespace

// An unknown code is not passed on: the result then carries MOBIL_ZOZO_FAILED and its general
// text.
MobilZozoError mobile_error_message(std::string_view code) {
  if (const Row* r = find_row(code)) return make(r->code, r->text);
  return mobile_failed_error();
}

bool mobile_code_known(std::string_view code) { return find_row(code) != nullptr; }

MobilZozoError mobile_network_error() {
  return make("NETWORK", "İnternet bağlantısı kurulamadı. Mobil Zozo için çevrimiçi olmanız gerekir.");
}
MobilZozoError mobile_malformed_error() {
  return make("MALFORMED", "Mobil imza yanıtı çözümlenemedi. Lütfen tekrar deneyin.");
}
MobilZozoError mobile_blocked_error() { return make("BLOCKED", "Mobil imza isteği ağ güvenlik denetimine takıldı."); }
MobilZozoError mobile_unauthorized_error() { return make("UNAUTHORIZED", kUnauthorizedText); }
MobilZozoError mobile_failed_error() { return make("MOBIL_ZOZO_FAILED", kFailedText); }

MobilZozoError mobile_error_from_status(std::uint16_t status, std::string_view body) {
  // The page test must come before the status: a 403 with an HTML page is BLOCKED, whereas
  // UNAUTHORIZED would make with_token_refresh renew the token and call again.
  if (html_page(body)) return mobile_blocked_error();
  // A known code outranks the status. A 403 naming CONSENT_REQUIRED keeps that code and causes no
  // renewal, and a 404 naming SESSION_NOT_FOUND is not taken for MOBIL_ZOZO_DISABLED. An unknown
  // code falls through to the status.
  if (auto code = error_body_code(body); code && mobile_code_known(*code)) return mobile_error_message(*code);
  if (status == 401 || status == 403) return mobile_unauthorized_error();
  if (status == 404) return mobile_error_message("MOBIL_ZOZO_DISABLED");
  if (status == 429) return mobile_error_message("RATE_LIMITED");
  if (status >= 500 && status <= 599) return make("MOBIL_ZOZO_UNAVAILABLE", kUnavailableText);
  // What is left, such as a 302 or a 400 without a known code, gets the general failure.
  return mobile_failed_error();
}

// For the result of a sign call. After NETWORK or MALFORMED the request may still have reached the
// server and the phone, so a plain advice to try again would mislead. Other codes pass unchanged;
// the two replaced ones are lost to the caller.
MobilZozoError unconfirmed_sign_error(MobilZozoError error) {
  if (error.code == "NETWORK" || error.code == "MALFORMED") {
    return make("SIGN_UNCONFIRMED",
                "İstek sunucuya ulaştırılamadı ya da yanıt alınamadı. Telefonunuzda bir imza isteği görünürse "
                "reddedin.");
  }
  return error;
}

// Writes the operation, status and code only; neither the answer body nor the text for the user
// goes into the log.
void mobile_log_rejected(std::string_view op, std::uint16_t status, const MobilZozoError& error) {
  dravik_qes_core::logging::warn(kClientLogTarget, "mobil imza: {} reddedildi: http={} kod={}", op, status, error.code);
}

}  // namespace dravik_zozo_derez::mobil
