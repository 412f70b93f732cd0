// Reading an e-Yazışma package into the package model: its kind (ordinary, update, encrypted), metadata,
// cover letters, attachments (nested packages opened one level deep), digest manifests, signature files and
// the warnings of everything that does not stop the reading.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "verify/eyp/container.h"
#include "verify/eyp/limit_code.h"
#include "verify/eyp/model.h"
#include "verify/tree/xml_tree.h"

namespace dravik_qes_core::verify::eyp {

// Top-level callers pass `nested` false and a fresh budget; nested packages share the caller's budget.
std::expected<EypPackage, EypError> verify_eyp_package(std::string_view package, bool nested, EypRunBudget& budget);

// A package found inside the current one: not opened when the current one is itself nested
// (IC_EYP_DERINLIK); TOO_MANY_ENTRIES and ZIP_BOMB end the outer package; other errors become
// IC_EYP_ACILAMADI.
std::expected<std::shared_ptr<const EypPackage>, EypError> eyp_open_nested(std::string_view bytes,
                                                                          std::string_view name, bool nested,
                                                                          EypRunBudget& budget,
                                                                          std::vector<EypWarning>& warnings);

// The metadata of an update package: the base package's fields when it was read (no attachments, no declared
// file name or MIME type), else version "2" with empty fields and an unnamed institution as creator.
EypMetadata eyp_metadata_of_update(const EypPackage* base);

// Every element without child elements (the element itself included), in document order, with its trimmed
// text; empty texts left out.
std::vector<EypField> eyp_leaf_fields(const tree::XmlElement& element);

}  // namespace dravik_qes_core::verify::eyp
