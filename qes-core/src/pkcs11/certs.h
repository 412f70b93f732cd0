// Certificate enumeration: every certificate object on every token a loaded module reports.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "pkcs11/loader.h"
#include "pkcs11/records.h"
#include "pkcs11/token_worker_error.h"

namespace dravik_qes_core::pkcs11 {

struct CertScan {
  std::vector<CertInfo> certs;            // slot by slot in the module's order, then in handle order
  std::uint64_t slots_with_token = 0;     // slots the module listed as holding a token
  std::uint64_t slots_failed = 0;         // session or certificate search failed
  std::uint64_t token_info_unreadable = 0;  // token information unreadable both ways
};

// Walks every slot with a token in read-only sessions without a login and
// collects every certificate object (CKA_CLASS = CKO_CERTIFICATE), unfiltered.
// Fails only when the slot list cannot be read (Session) or is empty
// (NoTokenPresent); a failing slot or object is logged and skipped.
std::expected<CertScan, pkcs11::TokenWorkerError> pkcs11_list_certs(const LoadedModule& module);

// True for a CK_TOKEN_INFO utcTime that is a valid time: 14 digits of a real
// date and time (YYYYMMDDhhmmss) followed by two digits.
bool token_utc_time_valid(const unsigned char (&utc_time)[16]);

}  // namespace dravik_qes_core::pkcs11
