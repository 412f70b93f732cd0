// The token records: TokenIdentity, CertInfo, ProbeResult and CertView.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dravik_qes_core::pkcs11 {

// Who a token is; every text cleaned by clean_token_text, possibly empty.
struct TokenIdentity {
  std::string label;
  std::string serial;
  std::string manufacturer;
  std::string model;
  std::string reader;  // empty when the slot information could not be read

  bool operator==(const TokenIdentity&) const = default;
};

// One certificate object found on a token. `der` always parses as one X.509
// certificate and `thumbprint` is always its SHA-256; `object_handle` only
// means something inside the session that found it.
struct CertInfo {
  std::string thumbprint;  // 64 lower-case hexadecimal digits
  std::string subject;     // RFC 4514
  std::string issuer;      // RFC 4514
  std::string valid_from;  // YYYY-MM-DDTHH:MM:SSZ
  std::string valid_to;
  std::vector<std::uint8_t> der;
  std::vector<std::uint8_t> ckaid;  // empty when the object has no CKA_ID
  std::uint64_t slot_id = 0;
  std::uint64_t object_handle = 0;
  TokenIdentity token;

  bool operator==(const CertInfo&) const = default;
};

// The answer of the --probe child.
struct ProbeResult {
  bool token_present = false;
  std::vector<CertInfo> certs;

  bool operator==(const ProbeResult&) const = default;
};

// One entry of the certificate lists of the main page. Fields 1, 6-9, 11 and 13
// copy the CertInfo, 10 and 12 derive from it; the others come from the
// qualified-signature evaluation of the signing flow.
struct CertView {
  std::string thumbprint;
  std::string subject_cn;
  std::string issuer_cn;
  std::optional<std::string> issuer_provider;
  bool stamp_legal_note = false;
  std::string subject;
  std::string issuer;
  std::string valid_from;
  std::string valid_to;
  std::string ckaid_hex;
  std::string token_label;
  std::string token_serial_last4;
  std::string reader_name;
  bool is_nes = false;
  std::optional<std::string> exclusion;  // absent exactly when is_nes
  std::optional<std::string> qc_limit_note;
  bool show_5070_notice = false;

  bool operator==(const CertView&) const = default;
};

// The last four characters (not bytes) of a serial; the whole serial when shorter.
std::string token_serial_last4(const std::string& serial);

// A CertView with the fields that come from the CertInfo filled in; the
// evaluation's fields keep their defaults.
CertView cert_view_from_info(const CertInfo& info);

}  // namespace dravik_qes_core::pkcs11
