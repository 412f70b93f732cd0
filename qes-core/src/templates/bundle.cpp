#include "templates/bundle.h"

#include "app_dirs/digest.h"
#include "appearance/text_util.h"
#include "json/describe.h"
#include "json/record_text.h"
#include "util/utf8.h"

namespace dravik_qes_core::templates {
namespace {

using Err = std::unexpected<std::string>;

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

std::string checksum_of(const json::Value& covered) {
  return "sha256:" + app_dirs::sha256_hex(json::canonical_json(covered));
}

std::expected<BundleAsset, std::string> read_asset_entry(const json::Value& v) {
  if (!v.is_object()) return Err(json::invalid_type_text(v, "struct BundleAsset"));
  BundleAsset a;
  bool has_mime = false, has_data = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key() == "mime" || it.key() == "data_base64") {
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

std::expected<Bundle, std::string> read_bundle(const json::Value& v) {
  if (!v.is_object()) return Err(json::invalid_type_text(v, "struct Bundle"));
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

std::string bundle_checksum(const Bundle& b) {
  json::Value covered = json::Value::object();
  covered["assets"] = assets_value(b);
  covered["persons"] = persons_value(b);
  covered["template"] = template_to_json_value(b.template_);
  return checksum_of(covered);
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

std::expected<Bundle, std::string> parse_bundle(std::string_view text) {
  if (text.size() > kBundleMaxBytes) return Err(kBundleTooLarge);
  auto v = json::parse_strict(text);
  if (!v) return Err(std::string(kBundleNotBundle) + json::parse_error_text(v.error()));
  auto b = read_bundle(*v);
  if (!b) return Err(std::string(kBundleNotBundle) + b.error());
  if (!b->checksum.empty()) {
    json::Value covered = json::Value::object();
    auto assets = v->find("assets");
    auto persons = v->find("persons");
    covered["assets"] = assets != v->end() ? *assets : json::Value::object();
    covered["persons"] = persons != v->end() ? *persons : json::Value::array();
    covered["template"] = v->at("template");
    if (checksum_of(covered) == b->checksum) b->checksum = bundle_checksum(*b);
  }
  return b;
}

}  // namespace dravik_qes_core::templates
