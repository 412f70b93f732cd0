// Verification of a CAdES signature file (.p7s/.p7m): the signer limit, the signed content, the evidence each
// signer carries, the archive timestamps v3, one report per signer and the content-type check.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "verify/lt_level.h"
#include "verify/report.h"
#include "cms/signed_data.h"

namespace dravik_qes_core::verify {

inline constexpr std::size_t kCadesMaxSigners = 64;

VerifyReport verify_cades(std::span<const std::uint8_t> file, std::optional<std::span<const std::uint8_t>> detached,
                          const std::vector<x509::Der>& anchors, std::int64_t now);

// The certValues and revocationValues one SignerInfo carries (at most 32 of each kind).
SignerEvidence cades_signers(const cms::SignerInfo& si);

// A file that cannot be read: one failed signature report with this note.
VerifyReport signature_error_report(std::string note);

}  // namespace dravik_qes_core::verify
