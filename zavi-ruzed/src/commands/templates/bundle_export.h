// Building and writing the exchange bundle of one stored template.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "templates/bundle.h"

namespace dravik_zozo_derez::commands::templates {

inline constexpr const char* kBundleFilterName = "Dravik Şablon Paketi";

struct ExportedBundle {
  dravik_qes_core::templates::Bundle bundle;
  std::string text;       // the file's bytes
  std::string file_name;  // the dialog's default name
};

// The template with the persons its slots name and the images of both. A
// logo-store path is keyed by its 64-hex name and read through the image
// resolver; any other reference is a record id read from the assets folder.
// Missing persons and images are left out without a message.
std::expected<ExportedBundle, std::string> build_export_bundle(const std::filesystem::path& templates,
                                                              const std::filesystem::path& persons,
                                                              const std::filesystem::path& assets,
                                                              std::string_view template_id,
                                                              const std::string& app_version);

// Replaces the chosen file as a whole through a temporary file, so a failure
// leaves an earlier file there unchanged: "Dosya yazılamadı: {}".
std::expected<void, std::string> write_export(const std::filesystem::path& target, const std::string& text);

}  // namespace dravik_zozo_derez::commands::templates
