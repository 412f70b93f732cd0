// The four calls of the mobile-signature API (options, prepare, sign, session status): their requests, the
// answer records as read, the checks every answer passes and the records handed on; the operators and the
// consent notice with its version and digest.
#pragma once

#include <asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mobil/client/client.h"

namespace dravik_zozo_derez::mobil {

enum class MobilOperator : std::uint8_t { Turkcell = 0, TurkTelekom = 1 };

std::string_view operator_code(MobilOperator op);
// Exact, case-sensitive: only "TURKCELL" and "TURKTELEKOM".
std::optional<MobilOperator> operator_from_code(std::string_view code);

inline constexpr std::string_view MOBIL_NOTICE_VERSION = "1.0";
// The notice text with the product's web host in it, one paragraph without a final newline.
const std::string& mobil_notice_text();
std::string mobil_notice_text_for(std::string_view web_host);
// SHA-256 of the notice text as 64 lower-case hexadecimal digits.
const std::string& notice_hash_hex();

struct MobilOptionsInfo {
  std::vector<MobilOperator> operators;
  std::optional<std::string> masked_phone;
  bool phone_verified = false;
  bool notice_current = false;
};

struct MobilPrepared {
  std::string prepare_token;
  std::array<std::uint8_t, 32> cert_hash{};
  std::vector<std::uint8_t> issuer_dn_der;
  std::vector<std::uint8_t> serial;  // big-endian INTEGER content bytes
};

struct MobilSignStarted {
  std::string session_id;
  std::string short_id;
};

struct MobilSigned {
  std::vector<std::uint8_t> signature;
  std::vector<std::uint8_t> certificate;
  std::vector<std::vector<std::uint8_t>> chain;
};

struct MobilSessionState {
  struct Pending {};
  struct Expired {};
  struct Failed {
    MobilZozoError error;
  };
  std::variant<Pending, MobilSigned, Failed, Expired> value;
};

// The checks of each answer body (status 200 already seen); MALFORMED, ALG_UNSUPPORTED or a base64 refusal.
std::expected<MobilOptionsInfo, MobilZozoError> read_options_answer(std::string_view body);
std::expected<MobilPrepared, MobilZozoError> read_prepare_answer(std::string_view body);
std::expected<MobilSignStarted, MobilZozoError> read_sign_answer(std::string_view body);
std::expected<MobilSessionState, MobilZozoError> read_session_answer(std::string_view body);

// The masked phone the caller may see, or none for an empty, unmasked or odd text.
std::optional<std::string> masked_phone_of(std::string_view text);

// The sign request body: digestAlg, digestB64, noticeHash, noticeVersion, prepareToken, in this order.
dravik_qes_core::json::Value sign_request_body(const std::string& prepare_token, std::span<const std::uint8_t> digest);

asio::awaitable<std::expected<MobilOptionsInfo, MobilZozoError>> mobile_options(const MobilZozoClient& client,
                                                                               std::string token);
asio::awaitable<std::expected<MobilPrepared, MobilZozoError>> mobile_prepare(const MobilZozoClient& client,
                                                                            MobilOperator op, std::string token);
asio::awaitable<std::expected<MobilSignStarted, MobilZozoError>> mobile_sign(const MobilZozoClient& client,
                                                                            std::string prepare_token,
                                                                            std::array<std::uint8_t, 32> digest,
                                                                            std::string token);
asio::awaitable<std::expected<MobilSessionState, MobilZozoError>> mobile_session_status(
    const MobilZozoClient& client, std::string session_id, std::string token);

}  // namespace dravik_zozo_derez::mobil
