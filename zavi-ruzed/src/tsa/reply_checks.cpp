/*
 * Judges a direct authority's answer in three steps: HTTP status, then the reply's form and PKI
 * status, then the nonce. Each step yields either success or a failure built from one table of
 * codes and texts. The two body checks take the body by value and give it back unchanged, so they
 * can be chained; nothing is kept between them.
 */
#include "tsa/reply_checks.h"

#include <variant>

#include "pades/tsa.h"

namespace dravik_zozo_derez::tsa {

TsaFailure direct_failure(std::string_view code) {
  struct Row {
    std::string_view code, text;
  };
  // An unknown code falls back to index 2, TSA_UNAVAILABLE, so the order of the rows matters.
  static constexpr Row kRows[] = {
      {"TSA_AUTH_FAILED", "Zaman damgası sunucusu kimlik bilgilerini reddetti. Kullanıcı adı/parolayı kontrol edin."},
      {"TSA_RATE_LIMITED", "Zaman damgası sunucusu çok sık istek aldı. Birazdan tekrar deneyin."},
      {"TSA_UNAVAILABLE", "Zaman damgası sunucusuna ulaşılamadı."},
      {"TSA_REJECTED", "Zaman damgası sunucusu isteği reddetti."},
      {"TSA_MALFORMED", "Zaman damgası yanıtı çözümlenemedi."},
      {"TSA_NONCE_MISMATCH", "Zaman damgası yanıtı bu isteğe ait değil. Lütfen tekrar deneyin."},
  };
  for (const auto& r : kRows) {
    // Returns the table's own code, not the argument: the failure keeps a view, and the static
    // table outlives it.
    if (r.code == code) return TsaFailure{r.code, std::string(r.text)};
  }
  return TsaFailure{kRows[2].code, std::string(kRows[2].text)};
}

std::expected<void, TsaFailure> tsa_error_message(std::uint16_t status) {
  if (status >= 200 && status <= 299) return {};
  if (status == 401 || status == 403) return std::unexpected(direct_failure("TSA_AUTH_FAILED"));
  if (status == 429) return std::unexpected(direct_failure("TSA_RATE_LIMITED"));
  return std::unexpected(direct_failure("TSA_UNAVAILABLE"));
}

}  // namespace dravik_zozo_derez::tsa

namespace dravik_zozo_derez::tsa {

namespace pades = dravik_qes_core::pades;

std::expected<std::vector<std::uint8_t>, TsaFailure> tsa_reply_check(std::vector<std::uint8_t> body) {
  // The parsed token serves only as proof; the caller gets the whole response.
  auto token = pades::parse_tsr(body);
  if (token) return body;
  if (std::holds_alternative<pades::TsaClientError::Rejected>(token.error().v)) {
    return std::unexpected(direct_failure("TSA_REJECTED"));
  }
  return std::unexpected(direct_failure("TSA_MALFORMED"));
}

std::expected<std::vector<std::uint8_t>, TsaFailure> tsa_nonce_check(std::vector<std::uint8_t> body,
                                                                     std::span<const std::uint8_t, 8> nonce) {
  // Parses the body again because the reply check hands on no token. An unreadable body is a nonce
  // mismatch here, so the reply check has to run first for TSA_REJECTED or TSA_MALFORMED to show.
  auto token = pades::parse_tsr(body);
  if (!token || !pades::tst_nonce(*token, nonce)) return std::unexpected(direct_failure("TSA_NONCE_MISMATCH"));
  return body;
}

}  // namespace dravik_zozo_derez::tsa
