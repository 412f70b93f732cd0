// What an e-Yazışma package is worth as a whole: its signature files verified, the digest manifests and
// warnings weighed, one verdict with its assurance, flags and Turkish summary note.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "verify/eyp/limit_code.h"
#include "verify/eyp/model.h"
#include "verify/report.h"
#include "x509/cert_readers.h"

namespace dravik_qes_core::verify::eyp {

// The manifest was read, lists at least one OK reference, and every reference is OK or HARICI.
bool eyp_components_ok(const EypDigestManifest* manifest);

// `anchors` already hold the user's roots; `extra_roots`, when given, also adds the trust-source sentences.
std::expected<PackageSummary, EypError> eyp_verdict(std::string_view package, const std::vector<x509::Der>& anchors,
                                                    const std::optional<std::vector<x509::Der>>& extra_roots,
                                                    std::int64_t now);
// The built-in anchors followed by the user's roots.
std::expected<PackageSummary, EypError> verify_eyp_bytes(std::string_view package,
                                                         const std::vector<x509::Der>& extra_roots, std::int64_t now);

// The summary as one report: the document signature's and the seal's signatures, lowered to the package
// verdict when all of them are better than it, and the package note.
VerifyReport eyp_outcome(const PackageSummary& summary);

}  // namespace dravik_qes_core::verify::eyp
