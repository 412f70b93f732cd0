// The records that pass between the halves of a signature: key kind, prepared document, signer reference.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "incremental/revision.h"
#include "x509/sig_alg.h"

namespace dravik_qes_core::pades {

using Bytes = std::vector<std::uint8_t>;

// 0 Rsa, 1 EcP256, 2 EcP384, 3 EcP521: selects the content digest.
using KeyKind = x509::SignerKeyKind;

// The result of pades_prepare, handed whole to the finishing step.
struct PreparedPdf {
  std::string pdf;  // the input, one LF when it did not end with one, and the new revision
  Bytes signed_attrs;
  Bytes signer_cert;
  std::vector<Bytes> chain;
  incremental::SelfCheckBaseline baseline;
  std::array<std::uint64_t, 4> byte_range{};
  std::uint64_t contents_offset = 0;
  std::uint64_t contents_len = 0;
  std::array<std::uint8_t, 32> signed_attrs_sha256{};
  KeyKind key_kind = KeyKind::Rsa;
};

// The signer as the mobile-signature flow knows it before it has the certificate.
struct SignerReference {
  Bytes issuer_der;
  Bytes serial;
  std::array<std::uint8_t, 32> cert_sha256{};
  KeyKind key_kind = KeyKind::Rsa;
};

struct PreparedForSignerRef {
  std::string pdf;
  Bytes signed_attrs;
  incremental::SelfCheckBaseline baseline;
  std::array<std::uint64_t, 4> byte_range{};
  std::uint64_t contents_offset = 0;
  std::uint64_t contents_len = 0;
  std::array<std::uint8_t, 32> signed_attrs_sha256{};
  Bytes ess_cert_id;
  KeyKind key_kind = KeyKind::Rsa;
};

}  // namespace dravik_qes_core::pades
