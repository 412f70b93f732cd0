// Which part of an e-Yazışma package plays which role (metadata, cover letter, update information,
// attachment, document signature, paraf) is chosen by unsigned relationships; these checks hold that choice
// against what the signed metadata and manifests name, and raise a warning wherever the two part.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "verify/eyp/container.h"
#include "verify/eyp/model.h"

namespace dravik_qes_core::verify::eyp {

// What the package reader gathered while it chose the parts.
struct EypRoleInput {
  const std::vector<EypRelationship>* relationships = nullptr;
  std::string_view surum;
  bool is_update = false;
  std::optional<std::string> declared_file_name;  // the metadata's name for the cover letter
  std::vector<std::size_t> undeclared;  // attachments that come from relationships alone
  std::vector<std::size_t> unnamed;     // attachments matched without a declared file name
  std::size_t declared_files = 0;       // attachments of the metadata that are files in the package
};

// Appends the role warnings and marks the attachments whose file is not bound to them by signed data.
void eyp_role_checks(EypPackage& package, const EypRoleInput& input);

}  // namespace dravik_qes_core::verify::eyp
