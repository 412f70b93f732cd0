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
  std::optional<std::string> image;  // PNG bytes: the stored logo, else the built-in emblem
  bool legal_note = false;           // the signer's certificate is entitled to the legal note
  std::string signer_name;
  std::string issuer_name;
  std::vector<std::uint8_t> certificate;
  std::vector<std::vector<std::uint8_t>> certificates;
  std::uint8_t level = 0;  // 0 B-B, 1 B-T, 2 B-LT, 3 B-LTA
};

// The image only when the appearance shows one: the logo of its image reference when that is an acceptable
// PNG, else the built-in emblem. `legal_note` says whether every stamp of the run may keep the legal note.
std::shared_ptr<const BulkSigningContext> bulk_signing_context(
    const dravik_qes_core::appearance::AppearancePolicy& appearance, std::uint8_t level,
    const std::vector<std::vector<std::uint8_t>>& certificates, std::string signer_name, std::string issuer_name,
    std::vector<std::uint8_t> certificate, bool legal_note);

}  // namespace dravik_zozo_derez::bulk
