// The signature template record (pages, slots, source reference): its decoder and its three written forms.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "appearance/policy.h"
#include "json/strict.h"
#include "templates/fields.h"

namespace dravik_qes_core::templates {

inline constexpr const char* kTemplateKind = "dravik.template";
inline constexpr const char* kDefaultSlotColor = "#1a73e8";
inline constexpr std::uint32_t kSchemaVersion = 2;

struct TemplatePage {
  std::uint32_t page = 0;
  double w = 0, h = 0;
  std::uint32_t rotate = 0;
  double llx = 0, lly = 0;
  ExtraMembers extra;
};

struct SourceRef {
  std::optional<std::string> file_name;
  std::optional<std::string> sha256;
  ExtraMembers extra;
};

struct Slot {
  std::string slot_id;
  std::string role_name;
  std::optional<std::string> person_ref;
  std::uint32_t page = 0;
  appearance::FractionRect rect_fraction;
  appearance::AppearancePolicyWire appearance = appearance::default_appearance_wire();
  std::string color = kDefaultSlotColor;
  ExtraMembers extra;
};

struct Template {
  std::uint32_t schema_version = kSchemaVersion;
  std::string kind = kTemplateKind;
  std::string id;
  std::string name;
  std::optional<SourceRef> source_ref;
  std::vector<TemplatePage> pages;
  std::vector<Slot> slots;
  std::optional<std::string> default_level;
  std::optional<std::string> default_tsa_id;
  std::string created_at;
  std::string updated_at;
  ExtraMembers extra;
};

// Decodes a parsed value strictly; the error is the reader's description
// ("missing field `id`", "invalid type: …, expected struct Template", …).
std::expected<Template, std::string> template_from_json(const json::Value& v);

// The record as a JSON value with its members in the written order; floats
// stay floats (595.0), a non-finite float is null.
json::Value template_to_json_value(const Template& t);
// The file form: two-space indentation, no final line break.
std::string template_to_json_pretty(const Template& t);
// The command answer form: no whitespace.
std::string template_to_json_compact(const Template& t);

}  // namespace dravik_qes_core::templates
