/*
 * Gathers one stored template and what it refers to into a bundle that can be read elsewhere. The
 * template is loaded first, its slots lead to the persons, and slots and persons together lead to
 * the images, which are embedded as base64 under their keys. The checksum, text and suggested file
 * name are then derived from the filled bundle. Writing the text to disk is a separate step, so
 * building a bundle changes no stored record.
 */
#include "commands/templates/bundle_export.h"

#include "app_dirs/atomic_write.h"
#include "appearance/logo_store.h"
#include "templates/ids.h"
#include "templates/store.h"
#include "templates/tr_time.h"
#include "util/base64.h"
#include "util/os_error.h"

namespace dravik_zozo_derez::commands::templates {
namespace core = dravik_qes_core::templates;
namespace fs = std::filesystem;

namespace {

// The asset key and bytes of one image reference, or none.
std::optional<std::pair<std::string, std::string>> read_image(const fs::path& assets, const std::string& ref) {
  if (auto stored = dravik_qes_core::appearance::stored_image_name(ref)) {
    // The first 64 characters of the stored name serve as the key; whatever follows them is cut
    // off.
    std::string key = stored->substr(0, 64);
    auto bytes = dravik_qes_core::appearance::load_logo_png_in(assets.parent_path(), ref);
    if (!bytes) return std::nullopt;
    return std::make_pair(key, std::move(*bytes));
  }
  // A reference that is neither a stored image name nor a valid record id never reaches the file
  // read.
  if (!core::record_id_valid(ref)) return std::nullopt;
  auto bytes = core::read_asset(assets, ref);
  // The result has two layers: the outer one is empty when the read fails, the inner one when
  // there is no such asset. Both count as no image.
  if (!bytes || !*bytes) return std::nullopt;
  return std::make_pair(ref, std::move(**bytes));
}

void add_image(const fs::path& assets, const std::optional<std::string>& ref, core::Bundle& b) {
  if (!ref) return;
  auto image = read_image(assets, *ref);
  // Slots and persons may share an image; the first one added under a key stays.
  if (!image || b.assets.contains(image->first)) return;
  const auto& bytes = image->second;
  core::BundleAsset a;
  a.mime = "image/png";
  a.data_base64 = dravik_qes_core::util::base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  b.assets.emplace(image->first, std::move(a));
}

}  // namespace

std::expected<ExportedBundle, std::string> build_export_bundle(const fs::path& templates, const fs::path& persons,
                                                              const fs::path& assets, std::string_view template_id,
                                                              const std::string& app_version) {
  auto t = core::load_template(templates, template_id);
  if (!t) return std::unexpected(core::store_error_message(t.error()));
  ExportedBundle out;
  core::Bundle& b = out.bundle;
  b.template_ = std::move(*t);
  for (const auto& s : b.template_.slots) {
    if (!s.person_ref) continue;
    bool have = false;
    // Two slots naming the same person give one entry in the bundle.
    for (const auto& p : b.persons) have = have || p.role_id == *s.person_ref;
    if (have) continue;
    auto p = core::load_person(persons, *s.person_ref);
    if (!p) {
      auto k = p.error().kind;
      // A dangling reference is skipped, but any other load error stops the export, so a person
      // who exists and cannot be read is not dropped silently.
      if (k == core::StoreError::Kind::NotFound || k == core::StoreError::Kind::InvalidId) continue;
      return std::unexpected(core::store_error_message(p.error()));
    }
    b.persons.push_back(std::move(*p));
  }
  for (const auto& s : b.template_.slots) add_image(assets, s.appearance.image_ref, b);
  // Runs after the person list is complete, since the images come from the persons gathered above.
  for (const auto& p : b.persons) add_image(assets, p.appearance.image_ref, b);
  b.exported_at = core::now_tr_text();
  b.app_version = app_version;
  // Taken once the fields above are filled in, and before the text is made from the bundle.
  b.checksum = core::bundle_checksum(b);
  out.text = core::bundle_to_text(b);
  out.file_name = core::bundle_file_name(b.template_.name);
  return out;
}

std::expected<void, std::string> write_export(const fs::path& target, const std::string& text) {
  auto w = dravik_qes_core::app_dirs::write_atomic(target, text);
  if (!w) return std::unexpected("Dosya yazılamadı: " + dravik_qes_core::util::os_error_description(w.error()));
  return {};
}

}  // namespace dravik_zozo_derez::commands::templates
