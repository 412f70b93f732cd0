/*
 * Adds a consent text to the notes of those signatures in a JSON view that could be checked
 * online. Report signatures and view entries are paired by position, so the pairing is verified by
 * count and by three names before anything is written. If any check fails, the view stays exactly
 * as it was.
 */
#include "commands/verify/eyp_view_note.h"

#include "commands/verify_online/consent.h"

namespace dravik_zozo_derez::commands::verify {
namespace {

// The entry's member equals the report's optional text: a text equal to it, or null when it has none.
bool same_name(const nlohmann::json& entry, const char* key, const std::optional<std::string>& value) {
  // A missing member is a mismatch even when the report has no value; only an explicit null
  // matches that.
  auto it = entry.find(key);
  if (it == entry.end()) return false;
  if (!value) return it->is_null();
  return it->is_string() && it->get_ref<const std::string&>() == *value;
}

}  // namespace

void eyp_view_consent_note(const std::vector<dravik_qes_core::verify::SignatureReport>& signatures,
                           nlohmann::json& view, const std::optional<std::string>& text) {
  if (!text || !view.is_object()) return;
  std::vector<nlohmann::json*> entries;
  // The group order matters: entries of "zozo" come first and must line up with the start of the
  // signature list, those of "muhur" after them. The stored pointers stay valid because the arrays
  // are not resized below.
  for (const char* group : {"zozo", "muhur"}) {
    auto summary = view.find(group);
    if (summary == view.end() || !summary->is_object()) continue;
    auto list = summary->find("signatures");
    if (list == summary->end() || !list->is_array() || list->empty()) continue;
    for (auto& entry : *list) entries.push_back(&entry);
  }
  if (entries.size() != signatures.size()) return;
  // A separate pass before the writing one, so a mismatch in the last entry cannot leave earlier
  // notes already changed.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const nlohmann::json& entry = *entries[i];
    const auto& signature = signatures[i];
    if (!entry.is_object() || !same_name(entry, "signer_cn", signature.signer_cn) ||
        !same_name(entry, "issuer_cn", signature.issuer_cn) ||
        !same_name(entry, "serial_masked", signature.serial_masked)) {
      return;
    }
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!signatures[i].tsa_online_eligible) continue;
    nlohmann::json& entry = *entries[i];
    auto note = entry.find("note");
    // A note that is missing, null or not text counts as empty and is replaced by the joined
    // result.
    const std::string before = note != entry.end() && note->is_string() ? note->get<std::string>() : std::string();
    entry["note"] = join_consent_note(before, *text);
  }
}

}  // namespace dravik_zozo_derez::commands::verify
