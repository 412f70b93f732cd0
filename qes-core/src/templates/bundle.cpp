/*
 * Turns template bundles into JSON text and back, computes their checksum and derives a file name
 * from the template's name. parse_bundle parses the text, sums the text's own members if a
 * checksum is stated, and only then calls read_bundle, which moves the image data out of the
 * parsed value. The sum over the text and the sum over the record share checksum_of, so both hash
 * the same layout. bundle_to_text writes the stored checksum as it stands and does not compute it.
 */
#include "templates/bundle.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "app_dirs/digest.h"
#include "appearance/text_util.h"
#include "json/describe.h"
#include "json/record_text.h"
#include "util/utf8.h"

namespace dravik_qes_core::templates {
namespace {

using Err = std::unexpected<std::string>;

// The counterpart of asset_canonical: a change to the members or their precedence here has to be
// made there too, or the written asset and its checksum disagree.
json::Value asset_value(const BundleAsset& a) {
  json::Value o = json::Value::object();
  o["mime"] = a.mime;
  o["data_base64"] = a.data_base64;
  for (const auto& [k, v] : a.extra) o[k] = v;
  return o;
}

json::Value assets_value(const Bundle& b) {
  json::Value o = json::Value::object();
  for (const auto& [k, a] : b.assets) o[k] = asset_value(a);
  return o;
}

json::Value persons_value(const Bundle& b) {
  json::Value a = json::Value::array();
  for (const auto& p : b.persons) a.push_back(person_to_json_value(p));
  return a;
}

// The canonical text of {"assets": …, "persons": …, "template": …} streams
// straight into SHA-256; `assets` and `persons` hand on their members' text.
template <typename Assets, typename Persons>
std::string checksum_of(Assets&& assets, Persons&& persons, const json::Value& template_value) {
  // The sink holds digest by reference and serves this call only. The keys are written by hand in
  // byte order, which the canonical text needs, so assets, persons and template must run in this
  // sequence.
  app_dirs::Sha256Stream digest;
  const json::TextSink sink = [&digest](std::string_view piece) { digest.update(piece); };
  sink("{\"assets\":");
  assets(sink);
  sink(",\"persons\":");
  persons(sink);
  sink(",\"template\":");
  json::canonical_json_to(template_value, sink);
  sink("}");
  return "sha256:" + digest.hex();
}

// The canonical text of asset_value(a) without copying the image data: the
// extra members win over "mime" and "data_base64" of the same name, as there.
void asset_canonical(const BundleAsset& a, const json::TextSink& sink) {
  json::Value small = json::Value::object();
  small["mime"] = a.mime;
  for (const auto& [k, v] : a.extra) small[k] = v;
  const bool own_data = !a.extra.contains("data_base64");
  // Views of small's keys, so small must not change until the loop is done. data_base64 joins by
  // name only and is sorted in: with an extra "alt" the order is alt, data_base64, mime.
  std::vector<std::string_view> names;
  for (auto it = small.begin(); it != small.end(); ++it) names.push_back(it.key());
  if (own_data) names.push_back("data_base64");
  std::sort(names.begin(), names.end());
  sink("{");
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) sink(",");
    json::canonical_string_to(names[i], sink);
    sink(":");
    if (own_data && names[i] == "data_base64") {
      json::canonical_string_to(a.data_base64, sink);
    } else {
      json::canonical_json_to(small.at(std::string(names[i])), sink);
    }
  }
  sink("}");
}

// Takes the image data out of `v` rather than copying megabytes.
std::expected<BundleAsset, std::string> read_asset_entry(json::Value& v) {
  if (!v.is_object()) return Err(json::invalid_type_text(v, "struct BundleAsset"));
  BundleAsset a;
  bool has_mime = false, has_data = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    // Only a string can be moved out; a data_base64 of another type goes to read_text below, which
    // decides on it.
    if (it.key() == "data_base64" && it->is_string()) {
      a.data_base64 = std::move(it->get_ref<std::string&>());
      has_data = true;
    } else if (it.key() == "mime" || it.key() == "data_base64") {
      auto t = read_text(*it);
      if (!t) return Err(t.error());
      if (it.key() == "mime") {
        a.mime = std::move(*t);
        has_mime = true;
      } else {
        a.data_base64 = std::move(*t);
        has_data = true;
      }
    } else {
      a.extra[it.key()] = *it;
    }
  }
  if (!has_mime) return Err(json::missing_field_text("mime"));
  if (!has_data) return Err(json::missing_field_text("data_base64"));
  return a;
}

// Takes the image data out of `v`; the rest is copied.
std::expected<Bundle, std::string> read_bundle(json::Value& v) {
  if (!v.is_object()) return Err(json::invalid_type_text(v, "struct Bundle"));
  // Only template is required. Other known members left out keep what a default Bundle holds, and
  // unknown ones collect in extra. The first bad member ends the read, and v may then be partly
  // emptied.
  Bundle b;
  bool has_template = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& k = it.key();
    if (k == "kind" || k == "exported_at" || k == "app_version" || k == "checksum") {
      auto t = read_text(*it);
      if (!t) return Err(t.error());
      if (k == "kind") b.kind = std::move(*t);
      if (k == "exported_at") b.exported_at = std::move(*t);
      if (k == "app_version") b.app_version = std::move(*t);
      if (k == "checksum") b.checksum = std::move(*t);
    } else if (k == "format_version") {
      auto n = read_u32(*it);
      if (!n) return Err(n.error());
      b.format_version = *n;
    } else if (k == "template") {
      auto t = template_from_json(*it);
      if (!t) return Err(t.error());
      b.template_ = std::move(*t);
      has_template = true;
    } else if (k == "persons") {
      if (!it->is_array()) return Err(json::invalid_type_text(*it, "a sequence"));
      for (const auto& e : *it) {
        auto p = person_from_json(e);
        if (!p) return Err(p.error());
        b.persons.push_back(std::move(*p));
      }
    } else if (k == "assets") {
      if (!it->is_object()) return Err(json::invalid_type_text(*it, "a map"));
      for (auto a = it->begin(); a != it->end(); ++a) {
        auto asset = read_asset_entry(*a);
        if (!asset) return Err(asset.error());
        b.assets[a.key()] = std::move(*asset);
      }
    } else {
      b.extra[k] = *it;
    }
  }
  if (!has_template) return Err(json::missing_field_text("template"));
  return b;
}

// The Turkish letters fold to their ASCII base letter in lower case.
std::string fold_name_char(char32_t cp) {
  // The Turkish letters are lowered, but ASCII letters keep their case: "Ölçü A" becomes "olcu A".
  // What matches neither group, such as a slash or a dot, is dropped.
  switch (cp) {
    case U'Ç': case U'ç': return "c";
    case U'Ğ': case U'ğ': return "g";
    case U'İ': case U'ı': return "i";
    case U'Ö': case U'ö': return "o";
    case U'Ş': case U'ş': return "s";
    case U'Ü': case U'ü': return "u";
    default: break;
  }
  if ((cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') || cp == ' ' || cp == '-' ||
      cp == '_') {
    return std::string(1, static_cast<char>(cp));
  }
  return "";
}

}  // namespace

// Covers assets, persons and template only: a change to kind, exported_at, app_version or checksum
// itself leaves the sum as it is. Image data is streamed from the record.
std::string bundle_checksum(const Bundle& b) {
  auto assets = [&b](const json::TextSink& sink) {
    sink("{");
    bool first = true;
    // The map's byte order of keys is the canonical order.
    for (const auto& [k, a] : b.assets) {
      if (!first) sink(",");
      first = false;
      json::canonical_string_to(k, sink);
      sink(":");
      asset_canonical(a, sink);
    }
    sink("}");
  };
  auto persons = [&b](const json::TextSink& sink) { json::canonical_json_to(persons_value(b), sink); };
  return checksum_of(assets, persons, template_to_json_value(b.template_));
}

std::string bundle_to_text(const Bundle& b) {
  json::Value o = json::Value::object();
  o["kind"] = b.kind;
  o["format_version"] = static_cast<std::uint64_t>(b.format_version);
  o["exported_at"] = b.exported_at;
  o["app_version"] = b.app_version;
  o["template"] = template_to_json_value(b.template_);
  o["persons"] = persons_value(b);
  o["assets"] = assets_value(b);
  o["checksum"] = b.checksum;
  return json::dump_record_pretty(o).value_or("");
}

// Folds the name, splits it at spaces and joins the words with one hyphen: " Kira  Sözü " gives
// "Kira-Sozu.dravik-template.json".
std::string bundle_file_name(std::string_view template_name) {
  std::string trimmed = appearance::trim_unicode(template_name);
  std::string kept;
  for (char32_t cp : util::utf8_decode_lossy(trimmed)) kept += fold_name_char(cp);
  std::string out;
  std::size_t i = 0;
  while (i < kept.size()) {
    while (i < kept.size() && kept[i] == ' ') ++i;
    std::size_t start = i;
    while (i < kept.size() && kept[i] != ' ') ++i;
    if (i > start) {
      if (!out.empty()) out += '-';
      out += kept.substr(start, i - start);
    }
  }
  if (out.empty()) out = "sablon";
  return out + ".dravik-template.json";
}

std::expected<Bundle, std::string> parse_bundle(std::string_view text, std::string* record_checksum) {
  // The size test comes first, so an oversized text is refused before any parsing work.
  if (text.size() > kBundleMaxBytes) return Err(kBundleTooLarge);
  auto v = json::parse_strict(text);
  if (!v) return Err(std::string(kBundleNotBundle) + json::parse_error_text(v.error()));
  // The sum over the text's own members is taken before the record takes the
  // image data out of the parsed value. A bundle the record rejects returns
  // its error as before; the sum is then unused.
  std::string own_sum;
  // A value that is not an object gives two end iterators; no sum is taken and read_bundle reports
  // the type.
  auto stated = v->is_object() ? v->find("checksum") : v->end();
  auto template_value = v->is_object() ? v->find("template") : v->end();
  if (stated != v->end() && stated->is_string() && !stated->get_ref<const std::string&>().empty() &&
      template_value != v->end()) {
    auto assets = v->find("assets");
    auto persons = v->find("persons");
    // Absent assets or persons count as {} or [], the same text an empty record yields in
    // bundle_checksum, so leaving them out and writing them empty give the same sum.
    auto member_or = [](const json::Value& doc, json::Value::const_iterator m, const char* empty) {
      return [&doc, m, empty](const json::TextSink& sink) {
        if (m != doc.end()) {
          json::canonical_json_to(*m, sink);
        } else {
          sink(empty);
        }
      };
    };
    own_sum = checksum_of(member_or(*v, assets, "{}"), member_or(*v, persons, "[]"), *template_value);
  }
  auto b = read_bundle(*v);
  if (!b) return Err(std::string(kBundleNotBundle) + b.error());
  // A match shows that the text agrees with its stated sum. The record may serialise differently
  // from the text, so the checksum is replaced by the sum over the record, and a later
  // bundle_checksum of the unchanged record equals it. On a mismatch or without a stated sum,
  // b->checksum keeps what was read and *record_checksum is not written.
  if (!b->checksum.empty() && own_sum == b->checksum) {
    b->checksum = bundle_checksum(*b);
    if (record_checksum) *record_checksum = b->checksum;
  }
  return b;
}

}  // namespace dravik_qes_core::templates
