// The template bundle: its record, canonical checksum, indented text, default file name and reader.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "json/strict.h"
#include "templates/fields.h"
#include "templates/person_record.h"
#include "templates/template_record.h"

namespace dravik_qes_core::templates {

inline constexpr const char* kBundleKind = "dravik.template-bundle";
inline constexpr std::uint32_t kBundleFormatVersion = 1;
inline constexpr std::size_t kBundleMaxBytes = 5 * 1024 * 1024;
inline constexpr const char* kBundleTooLarge = "Paket dosyası çok büyük (en fazla 5 MB); içe aktarılmadı.";
inline constexpr const char* kBundleNotBundle = "Dosya Dravik paket biçiminde değil: ";

struct BundleAsset {
  std::string mime;
  std::string data_base64;
  ExtraMembers extra;  // other members of the asset object; covered by the checksum
};

struct Bundle {
  std::string kind = kBundleKind;
  std::uint32_t format_version = kBundleFormatVersion;
  std::string exported_at;
  std::string app_version;
  Template template_;
  std::vector<Person> persons;
  std::map<std::string, BundleAsset> assets;  // by key, byte order
  std::string checksum;
  ExtraMembers extra;  // other top-level members; outside the checksum
};

// "sha256:" and the lower-case SHA-256 of the canonical text of
// {"assets": …, "persons": […], "template": …} built from the records.
std::string bundle_checksum(const Bundle& b);

// The exported file: two-space indentation, members in their fixed order,
// record numbers, no final line break.
std::string bundle_to_text(const Bundle& b);

// "<name folded to ASCII words joined by '-'>.dravik-template.json", "sablon" when nothing is left.
std::string bundle_file_name(std::string_view template_name);

// Reads a bundle text: size limit first, then the strict reader, then the
// record; a checksum that matches the text's own members is replaced by the
// record's, so reformatting by another tool does not count as a change.
// The error is the Turkish text shown as it stands. When the checksum was
// replaced, `record_checksum` (if given) receives it: it is bundle_checksum of
// the returned record, which validation then need not take again.
std::expected<Bundle, std::string> parse_bundle(std::string_view text, std::string* record_checksum = nullptr);

}  // namespace dravik_qes_core::templates
