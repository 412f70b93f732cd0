/*
 * Previews and carries out the import of an exchange bundle. Both paths parse the text, validate
 * it and compare its template with the stored one of the same id, after removing certificate
 * values from the text lines. The preview only reports findings and the kind of collision. The
 * import stores images, then persons, then the template, so that what a template refers to has
 * been dealt with before the template itself is saved. Problems with single images become
 * findings, while storage errors end the import.
 */
#include "commands/templates/bundle_import.h"

#include <algorithm>

#include "app_dirs/atomic_write.h"
#include "app_dirs/digest.h"
#include "appearance/logo_store.h"
#include "appearance/stamp_text.h"
#include "templates/bundle_validate.h"
#include "templates/ids.h"
#include "templates/store.h"
#include "templates/tr_time.h"
#include "util/base64.h"
#include "util/os_error.h"

namespace dravik_zozo_derez::commands::templates {
namespace fs = std::filesystem;
using Fail = std::unexpected<std::string>;

namespace {

// Values of certificate lines are cleared by the called function, while lines whose key is an
// alias for the e-mail key are removed altogether.
void strip_lines(std::vector<dravik_qes_core::appearance::TextLine>& lines) {
  dravik_qes_core::appearance::strip_cert_line_values(lines);
  std::erase_if(lines, [](const auto& l) { return dravik_qes_core::appearance::email_key_alias(l.key); });
}

bool is_integer(const Value& v) { return v.is_number_integer() || v.is_number_unsigned(); }

// The stored template with the bundle's id: none when the store has none.
std::expected<std::optional<core::Template>, std::string> stored_template(const fs::path& templates,
                                                                          const std::string& id, bool invalid_is_none) {
  auto t = core::load_template(templates, id);
  if (t) return std::optional<core::Template>(std::move(*t));
  auto k = t.error().kind;
  // The preview asks for an invalid id to count as not stored, so it can still show its result;
  // the import does not and returns the error.
  if (k == core::StoreError::Kind::NotFound || (invalid_is_none && k == core::StoreError::Kind::InvalidId)) {
    return std::optional<core::Template>{};
  }
  return Fail(core::store_error_message(t.error()));
}

bool templates_identical(const core::Template& a, const core::Template& b) {
  return json_identical(core::template_to_json_value(a), core::template_to_json_value(b));
}

}  // namespace

std::optional<ImportResolution> parse_import_resolution(std::string_view text) {
  if (text == "copy-safe") return ImportResolution::CopySafe;
  if (text == "overwrite") return ImportResolution::Overwrite;
  if (text == "skip") return ImportResolution::Skip;
  return std::nullopt;
}

// Compares values recursively, with rules for numbers that differ from the library's own equality.
// Object members are matched by key, so their order does not matter; array order does.
bool json_identical(const Value& a, const Value& b) {
  if (is_integer(a) && is_integer(b)) {
    // Signed and unsigned storage of the same number must match, so the sign is settled first. -1
    // and 18446744073709551615 share a bit pattern but differ here, while 5 is equal to 5 in
    // either storage.
    bool an = a.is_number_integer() && !a.is_number_unsigned() && a.get<std::int64_t>() < 0;
    bool bn = b.is_number_integer() && !b.is_number_unsigned() && b.get<std::int64_t>() < 0;
    if (an != bn) return false;
    return an ? a.get<std::int64_t>() == b.get<std::int64_t>() : a.get<std::uint64_t>() == b.get<std::uint64_t>();
  }
  if (a.is_number_float() && b.is_number_float()) return a.get<double>() == b.get<double>();
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    // With equal sizes and unique keys, finding each member of one object in the other is enough;
    // no second pass is needed.
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !json_identical(*it, *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!json_identical(a[i], b[i])) return false;
    }
    return true;
  }
  // Keeps the integer 1 and the float 1.0 apart, which the library's == would call equal.
  if (a.type() != b.type()) return false;
  return a == b;
}

void strip_bundle_cert_values(core::Bundle& b) {
  for (auto& s : b.template_.slots) strip_lines(s.appearance.text_lines);
  for (auto& p : b.persons) strip_lines(p.appearance.text_lines);
}

Result template_import_inspect(std::string_view bundle_json, const FolderOr& templates_or) {
  std::string record_checksum;
  auto b = core::parse_bundle(bundle_json, &record_checksum);
  // A bundle that cannot be parsed is reported ahead of a folder that cannot be found.
  if (!b) return Fail(b.error());
  if (!templates_or) return Fail(templates_or.error());
  const fs::path& templates = *templates_or;
  auto findings = core::template_bundle_validate(*b, record_checksum);
  bool blocking = std::any_of(findings.begin(), findings.end(), core::finding_blocks);
  // Person findings are gathered only for a bundle that could be imported.
  if (!blocking) {
    for (auto& f : core::bundle_person_findings(*b)) findings.push_back(std::move(f));
  }
  bool mismatch = std::any_of(findings.begin(), findings.end(),
                              [](const auto& f) { return f.code == "checksum_mismatch"; });
  // Stays null when the bundle is blocked or when no template with its id is stored.
  Value collision(nullptr);
  if (!blocking) {
    auto stored = stored_template(templates, b->template_.id, true);
    if (!stored) return Fail(stored.error());
    if (*stored) {
      // Only the template is compared; the bundle's images are not copied for it.
      core::Template stripped = b->template_;
      // The import strips the same lines before it compares and saves. Without this step, a
      // template imported earlier could show as different merely because the bundle still holds
      // certificate values.
      for (auto& s : stripped.slots) strip_lines(s.appearance.text_lines);
      collision = templates_identical(stripped, **stored) ? "identical" : "different";
    }
  }
  Value messages = Value::array();
  for (const auto& f : findings) messages.push_back(core::import_finding_message(f));
  Value out = Value::object();
  out["template_name"] = b->template_.name;
  out["template_collision"] = std::move(collision);
  out["checksum_mismatch"] = mismatch;
  out["blocking"] = blocking;
  out["messages"] = std::move(messages);
  out["findings"] = core::serialize_template_findings(findings);
  return out;
}

Result template_import_bundle(std::string_view bundle_json, ImportResolution resolution, bool allow_checksum_mismatch,
                              const FoldersOr& folders_or) {
  std::string record_checksum;
  auto parsed = core::parse_bundle(bundle_json, &record_checksum);
  if (!parsed) return Fail(parsed.error());
  if (!folders_or) return Fail(folders_or.error());
  const StoreFolders& folders = *folders_or;
  core::Bundle& b = *parsed;
  auto findings = core::template_bundle_validate(b, record_checksum);
  for (const auto& f : findings) {
    if (core::finding_blocks(f)) return Fail(core::import_finding_message(f));
  }
  if (!allow_checksum_mismatch) {
    for (const auto& f : findings) {
      if (f.code == "checksum_mismatch") return Fail(core::import_finding_message(f));
    }
  }
  // Added after the refusal checks above, so findings about persons are reported but cannot stop
  // the import.
  for (auto& f : core::bundle_person_findings(b)) findings.push_back(std::move(f));
  // Done before both the comparison and the saves, so certificate values from the bundle neither
  // cause a difference nor reach the store.
  strip_bundle_cert_values(b);
  b.template_.kind = core::kTemplateKind;
  auto stored = stored_template(folders.templates, b.template_.id, false);
  if (!stored) return Fail(stored.error());
  bool identical = *stored && templates_identical(b.template_, **stored);

  std::uint32_t persons_added = 0, persons_identical = 0, persons_kept = 0, assets_written = 0, assets_deduped = 0;
  // Holds the counters and findings by reference, so a report made at a return shows what has been
  // done up to that point.
  auto report = [&](const char* decision, Value id) {
    Value out = Value::object();
    out["template_decision"] = decision;
    out["imported_template_id"] = std::move(id);
    out["persons_added"] = persons_added;
    out["persons_skipped_identical"] = persons_identical;
    out["persons_kept_existing"] = persons_kept;
    out["assets_written"] = assets_written;
    out["assets_deduped"] = assets_deduped;
    out["findings"] = core::serialize_template_findings(findings);
    // The findings in Turkish, as the preview gives them: the persons brought in among them.
    Value messages = Value::array();
    for (const auto& f : findings) messages.push_back(core::import_finding_message(f));
    out["messages"] = std::move(messages);
    return out;
  };
  // Leaves before anything is written, so all counts are 0. An identical template does not stop
  // here: its images and persons are still brought in.
  if (*stored && !identical && resolution == ImportResolution::Skip) return report("skipped", Value(nullptr));

  for (const auto& [key, asset] : b.assets) {
    auto bytes = dravik_qes_core::util::base64_decode(asset.data_base64);
    // An image that fails one of these checks is left out with a finding, and the rest of the
    // import goes on.
    if (!bytes) {
      findings.push_back(core::asset_finding("asset_invalid_base64", key));
      continue;
    }
    // The key must be the SHA-256 of the decoded bytes. A key that passes is therefore plain
    // hexadecimal text by the time it becomes a file name below.
    if (dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(*bytes)) != key) {
      findings.push_back(core::asset_finding("asset_hash_mismatch", key));
      continue;
    }
    std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // A picture past the stamp's need is not stored: every preview and signature would decode it whole.
    if (dravik_qes_core::appearance::png_exceeds_stamp(data)) {
      findings.push_back(core::asset_finding("asset_image_too_large", key));
      continue;
    }
    fs::path file = folders.assets / (key + ".png");
    // A file of that name counts only when it holds exactly these bytes; a
    // damaged or unreadable one is replaced.
    auto present = dravik_qes_core::app_dirs::read_file_bytes(file);
    if (present && dravik_qes_core::app_dirs::sha256_hex(*present) == key) {
      ++assets_deduped;
      continue;
    }
    // A failed write ends the import, and images stored before it remain. A repeated import finds
    // those by their hash and counts them as deduplicated.
    if (auto w = dravik_qes_core::app_dirs::write_atomic(file, data); !w) {
      return Fail("depolama G/Ç hatası: " + dravik_qes_core::util::os_error_description(w.error()));
    }
    ++assets_written;
  }

  for (const core::Person* person : core::bundle_persons_to_import(b)) {
    const core::Person& p = *person;
    auto existing = core::load_person(folders.persons, p.role_id);
    if (!existing) {
      // Only a person who is not there may be added; any other load error ends the import before
      // that record could be overwritten.
      if (existing.error().kind != core::StoreError::Kind::NotFound) {
        return Fail(core::store_error_message(existing.error()));
      }
      if (auto s = core::save_person(folders.persons, p); !s) return Fail(core::store_error_message(s.error()));
      ++persons_added;
      continue;
    }
    // A stored person is never replaced, whatever the resolution says; it only decides which
    // counter goes up.
    if (json_identical(core::person_to_json_value(*existing), core::person_to_json_value(p))) {
      ++persons_identical;
    } else {
      ++persons_kept;
    }
  }

  // With no stored template there is no collision, so the resolution plays no part.
  if (!*stored) {
    if (auto s = core::save_template(folders.templates, b.template_); !s) return Fail(core::store_error_message(s.error()));
    return report("imported-new", Value(b.template_.id));
  }
  if (identical) return report("skipped-identical", Value(b.template_.id));
  if (resolution == ImportResolution::CopySafe) {
    // The copy gets a fresh id, a marked name and a new change time, which leaves the stored
    // template under the old id untouched.
    core::Template copy = b.template_;
    auto id = core::new_record_id();
    if (!id) return Fail(id.error());
    copy.id = *id;
    copy.name = b.template_.name + " (içe aktarıldı)";
    copy.updated_at = core::now_tr_text();
    if (auto s = core::save_template(folders.templates, copy); !s) return Fail(core::store_error_message(s.error()));
    return report("imported-as-copy", Value(copy.id));
  }
  // Only Overwrite with a differing stored template gets this far: new, identical, skipped and
  // copied templates have all returned above.
  if (auto s = core::save_template(folders.templates, b.template_); !s) return Fail(core::store_error_message(s.error()));
  return report("overwritten", Value(b.template_.id));
}

}  // namespace dravik_zozo_derez::commands::templates
