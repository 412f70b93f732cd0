// e-Defter packages: a ZIP of XML ledger parts recognised by their namespace, each part verified as an XML
// signature file, the parts' results merged into one report.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "verify/report.h"
#include "verify/verify_context.h"

namespace dravik_qes_core::verify {

inline constexpr std::string_view kEdefterNamespace = "http://www.edefter.gov.tr";
inline constexpr std::size_t kEdefterMaxParts = 256;
inline constexpr std::uint64_t kEdefterMaxPartBytes = 268435456;
inline constexpr std::uint64_t kEdefterMaxTotalBytes = 1073741824;

struct EdefterPart {
  std::string name;  // made safe for display
  VerifyReport report;
};

// Verifies one part as an XML signature file.
using EdefterPartVerifier = std::function<VerifyReport(std::string_view part, const VerifyContext& context)>;

bool is_edefter_xml(std::string_view input);
std::expected<std::vector<EdefterPart>, std::string> verify_edefter(std::string_view package, const VerifyContext& context,
                                                                    const EdefterPartVerifier& verify_part);
VerifyReport edefter_verdict(const std::vector<EdefterPart>& parts);

// The package's parts, each verified as an XML signature file with nothing beside it, against the built-in
// anchors and `extra_roots` at `now`; every part's report already carries the trust-source sentence and
// assurance of a root the user added. A failure is verify_edefter's text.
std::expected<std::vector<EdefterPart>, std::string> verify_edefter_package(std::string_view package,
                                                                            const std::vector<x509::Der>& extra_roots,
                                                                            std::int64_t now);

// Control characters and bidirectional embeddings, overrides and isolates replaced by U+FFFD.
std::string edefter_display_name(std::string_view name);

}  // namespace dravik_qes_core::verify
