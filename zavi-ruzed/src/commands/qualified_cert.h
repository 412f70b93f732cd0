// The certificate picker's entry for one token certificate and the check that allows the legal note of the signature law.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pkcs11/records.h"
#include "trust/chain.h"
#include "trust_store/legal_note_context.h"

namespace dravik_zozo_derez::commands {

// The entry with the classification (is_nes, exclusion), the issuing provider and the
// transaction-limit note; the legal-note fields stay false.
dravik_qes_core::pkcs11::CertView qc_statement_check(const dravik_qes_core::pkcs11::CertInfo& info);

// True only when the certificate is qualified under a Turkish policy, carries the
// qualified-certificate statements, names an 11-digit serialNumber, is valid at the
// context's time and chains to a built-in Turkish provider root or to an approved extra root (`pool`
// are extra path candidates).
bool qc_statements_ext(std::span<const std::uint8_t> der, const std::vector<dravik_qes_core::trust::Der>& pool,
                       const trust_store::LegalNoteTrust& trust);

// Nothing for a certificate that is not qualified; otherwise its entry with both
// legal-note fields set to qc_statements_ext.
std::optional<dravik_qes_core::pkcs11::CertView> cert_qualified_view(
    const std::vector<dravik_qes_core::trust::Der>& pool, const trust_store::LegalNoteTrust& trust,
    const dravik_qes_core::pkcs11::CertInfo& info);

}  // namespace dravik_zozo_derez::commands
