// MobilZozoError: the failure of every mobile-signature operation, its code table and the mapping of a
// refused server answer (HTML page, server code, HTTP status) to a code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dravik_zozo_derez::mobil {

inline constexpr const char* kClientLogTarget = "dravik_zozo_derez::mobil_zozo_client";

// Both texts are fixed in the program; an error carries nothing of the server's answer.
struct MobilZozoError {
  std::string code;
  std::string message_tr;
  bool operator==(const MobilZozoError&) const = default;
};

// The row of the code table (exact, case-sensitive); an unknown code gives MOBIL_ZOZO_FAILED.
MobilZozoError mobile_error_message(std::string_view code);
// Whether `code` is a row of the code table (the codes the server may name in an error body).
bool mobile_code_known(std::string_view code);

// The errors this client makes itself.
MobilZozoError mobile_network_error();
MobilZozoError mobile_malformed_error();
MobilZozoError mobile_blocked_error();
MobilZozoError mobile_unauthorized_error();
MobilZozoError mobile_failed_error();

// A refused answer: an HTML page is BLOCKED, else a known server code wins, else the status decides.
MobilZozoError mobile_error_from_status(std::uint16_t status, std::string_view body);

// A failed sign request may still have reached the phone: NETWORK and MALFORMED become SIGN_UNCONFIRMED.
MobilZozoError unconfirmed_sign_error(MobilZozoError error);

// One warning "mobil imza: {op} reddedildi: http={status} kod={code}".
void mobile_log_rejected(std::string_view op, std::uint16_t status, const MobilZozoError& error);

}  // namespace dravik_zozo_derez::mobil
