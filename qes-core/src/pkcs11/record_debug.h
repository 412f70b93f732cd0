// The diagnostic (log) texts of the token records, which keep a token's identifying values out of log files.
#pragma once

#include <string>

#include "pkcs11/records.h"

namespace dravik_qes_core::pkcs11 {

// TokenIdentity { has_label: true, has_serial: false }: no text of the token appears.
std::string token_identity_debug_fmt(const TokenIdentity& token);

// CertInfo { thumbprint: "...", subject: "...", issuer: "...", valid_from: "...",
// valid_to: "...", der_len: 1432, ckaid: "01a2", slot_id: 1, object_handle: 2,
// token: TokenIdentity { ... } }. Personal identification numbers inside the
// names (the subject serialNumber) are masked.
std::string cert_info_debug_fmt(const CertInfo& cert);

}  // namespace dravik_qes_core::pkcs11
