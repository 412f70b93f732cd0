// The connection test of a direct time-stamping authority: one real request for a fixed text, with the
// credential typed on the page, judged by the same checks as a signature's timestamp. Nothing is stored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "json/strict.h"

namespace dravik_zozo_derez::runtime {
class Runtime;
}

namespace dravik_zozo_derez::tsa {

// The text whose SHA-256 the test request carries.
inline constexpr std::string_view kTsaTestPayload = "dravik-tsa-baglanti-testi";
inline constexpr std::string_view kTsaTestOkText = "Bağlantı başarılı. Zaman damgası sunucusu geçerli bir yanıt verdi.";

struct TsaTestResult {
  bool ok = false;
  std::string message_tr;
  std::optional<std::string> code;  // none on success
  bool operator==(const TsaTestResult&) const = default;
};

// The typed credential is used when the user name, trimmed, is not empty: the name as typed, the password
// or the empty text. `ca_file` replaces the system store for a test authority (tests only).
asio::awaitable<TsaTestResult> tsa_test_connection(runtime::Runtime& rt, std::string url,
                                                   std::optional<std::string> username,
                                                   std::optional<std::string> password,
                                                   std::optional<std::string> ca_file = std::nullopt);

// {"ok":…,"message_tr":…,"code":…} in this order.
dravik_qes_core::json::Value tsa_test_result_json(const TsaTestResult& result);

}  // namespace dravik_zozo_derez::tsa
