// The CRL half of the revocation check: which CRLs answer for the certificate, how their entries are read,
// and what each contributes to the summary.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <openssl/x509.h>

#include "trust/revocation_evidence.h"
#include "x509/cert_readers.h"

namespace dravik_qes_core::trust {

enum class CrlScope : std::uint8_t { Full = 0, SomeCauses = 1, OutOfScope = 2, Unmodelled = 3 };
std::string_view crl_scope_name(CrlScope scope);

// revokedCertificates holds an entry with exactly these serial content bytes.
bool crl_lists_serial(const X509_CRL* crl, std::span<const std::uint8_t> serial);

struct EvidenceSigners;

// `path[0]` is the certificate to check, `path[1]` its issuer; an empty list gives the empty summary. `signers`
// (may be null) finds the issuer of an indirect CRL that no certificate of the path is.
RevocationEvidence check_leaf_crl(const std::vector<x509::Der>& path, const std::vector<x509::Der>& crls,
                                  std::int64_t poe, bool relaxed, const EvidenceSigners* signers = nullptr);

}  // namespace dravik_qes_core::trust
