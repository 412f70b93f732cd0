// BulkSigningContext: what every file of one bulk run signs with, built once before the first file and shared
// read-only by all of them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appearance/policy.h"

namespace dravik_zozo_derez::bulk {

struct BulkSigningContext {
  dravik_qes_core::appearance::AppearancePolicy appearance;
  std::optional<std::string> logo;    // PNG bytes
  std::optional<std::string> emblem;  // PNG bytes
  std::string signer_name;
  std::string issuer_name;
  std::vector<std::uint8_t> certificate;
  std::vector<std::vector<std::uint8_t>> certificates;
  std::uint8_t level = 0;  // 0 B-B, 1 B-T, 2 B-LT, 3 B-LTA
};

// The logo from the appearance's image reference (none without one or for a file that is not an acceptable
// PNG); the emblem only when the appearance shows it: the logo when one was loaded, else the built-in emblem.
std::shared_ptr<const BulkSigningContext> bulk_signing_context(
    const dravik_qes_core::appearance::AppearancePolicy& appearance, std::uint8_t level,
    const std::vector<std::vector<std::uint8_t>>& certificates, std::string signer_name, std::string issuer_name,
    std::vector<std::uint8_t> certificate);

}  // namespace dravik_zozo_derez::bulk
