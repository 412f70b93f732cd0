/*
 * Reads two known entries, the registry number and the verification code, from the optional
 * properties file into the document. The raw text is screened for size and declarations before the
 * XML parser sees it. A refused file costs only a render note, so the document itself is still
 * shown and checked.
 */
#include <optional>

#include "text/sanitize.h"
#include "verify/tree/accessors.h"
#include "verify/tree/tree_parse.h"
#include "verify/udf/ascii_find.h"
#include "verify/udf/content_notes.h"
#include "verify/udf/package.h"
#include "verify/udf/text_cut.h"

namespace dravik_qes_core::verify::udf {
namespace {

constexpr std::size_t kMaxPropertiesBytes = 65536;
constexpr std::size_t kMaxValueChars = 64;

// The accepted properties in order, or none when the file is refused.
std::optional<std::vector<UdfProperty>> parse_properties(std::string_view xml) {
  if (xml.size() > kMaxPropertiesBytes) return std::nullopt;
  // Entity declarations could expand or fetch; the file never needs them.
  if (find_ascii_caseless(xml, "<!ENTITY") != std::string_view::npos) return std::nullopt;
  // A plain DOCTYPE is let through, as Java's XML properties format carries one. A bracket before
  // its closing mark means an internal subset, which can hold declarations, so that form is
  // refused, as is a DOCTYPE that never closes.
  if (const auto doctype = find_ascii_caseless(xml, "<!DOCTYPE"); doctype != std::string_view::npos) {
    const auto close = xml.find('>', doctype);
    if (close == std::string_view::npos) return std::nullopt;
    if (xml.substr(doctype, close - doctype).find('[') != std::string_view::npos) return std::nullopt;
  }
  // The three bytes are the UTF-8 byte order mark.
  if (xml.starts_with("\xEF\xBB\xBF")) xml.remove_prefix(3);
  auto tree = tree::xml_tree_parse(xml, 500000, UINT64_MAX);
  if (!tree || !tree->root || tree->root->local != "properties") return std::nullopt;
  std::vector<UdfProperty> out;
  for (const tree::XmlNode& node : tree->root->children) {
    const tree::XmlElement* entry = tree::as_element(node);
    if (entry == nullptr || entry->local != "entry") continue;
    const auto key = tree::xml_attr(entry->attributes, "key");
    if (!key) continue;
    UdfPropertyKey which{};
    if (*key == "uyapsicil") {
      which = UdfPropertyKey::RegistryNumber;
    } else if (*key == "uyapdogrulamakodu") {
      which = UdfPropertyKey::VerificationCode;
    } else {
      continue;
    }
    // Cleaning comes before the cut, so the 64 characters are counted on the text that is
    // displayed.
    std::string value = udf_first_chars(text::sanitize_display_text(tree::xml_text(*entry)), kMaxValueChars);
    // An empty value does not claim its key, so a later entry with the same key can still supply
    // one.
    if (value.empty()) continue;
    bool taken = false;
    // The first usable value for a key is kept and later duplicates are ignored.
    for (const UdfProperty& p : out) taken = taken || p.key == which;
    if (!taken) out.push_back(UdfProperty{which, std::move(value)});
  }
  return out;
}

}  // namespace

void read_udf_properties(UdfDocument& document, const UdfPackage& package) {
  // A missing file is normal and leaves no note, unlike one that is present but refused.
  if (!package.properties_xml) return;
  auto properties = parse_properties(*package.properties_xml);
  if (!properties) {
    udf_add_note(document, UdfRenderNote::PropertiesUnreadable);
    return;
  }
  document.properties = std::move(*properties);
}

}  // namespace dravik_qes_core::verify::udf
