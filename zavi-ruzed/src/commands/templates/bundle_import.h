// Inspecting and importing a template bundle into the store.
#pragma once

#include <filesystem>
#include <string_view>

#include "commands/templates/records.h"
#include "templates/bundle.h"

namespace dravik_zozo_derez::commands::templates {

enum class ImportResolution { CopySafe, Overwrite, Skip };

// "copy-safe", "overwrite", "skip"; none for any other text.
std::optional<ImportResolution> parse_import_resolution(std::string_view text);

// Same members with equal values, member order not counting; numbers equal
// only when of the same kind (integer or float) and value.
bool json_identical(const Value& a, const Value& b);

// Drops certificate values and removes e-mail lines from every block of the bundle.
void strip_bundle_cert_values(dravik_qes_core::templates::Bundle& b);

struct StoreFolders {
  std::filesystem::path templates, persons, assets;
};

// The folders come resolved; their failure text is answered after the bundle was read.
using FolderOr = std::expected<std::filesystem::path, std::string>;
using FoldersOr = std::expected<StoreFolders, std::string>;

// What an import would meet, without writing anything.
Result template_import_inspect(std::string_view bundle_json, const FolderOr& templates);
// Images, then persons, then at most one template; each file atomically.
Result template_import_bundle(std::string_view bundle_json, ImportResolution resolution, bool allow_checksum_mismatch,
                              const FoldersOr& folders_or);

}  // namespace dravik_zozo_derez::commands::templates
