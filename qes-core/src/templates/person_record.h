// The person record (a reusable signer role with its default look): decoder and written forms.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "appearance/policy.h"
#include "json/strict.h"
#include "templates/fields.h"
#include "templates/template_record.h"

namespace dravik_qes_core::templates {

inline constexpr const char* kPersonKind = "dravik.person";

struct Person {
  std::uint32_t schema_version = kSchemaVersion;
  std::string kind = kPersonKind;
  std::string role_id;
  std::string role_name;
  appearance::AppearancePolicyWire appearance = appearance::default_appearance_wire();
  std::string default_color = kDefaultSlotColor;
  std::string created_at;
  std::string updated_at;
  ExtraMembers extra;
};

// A non-object names "struct Person"; `role_id`, then `role_name`, are required.
std::expected<Person, std::string> person_from_json(const json::Value& v);

json::Value person_to_json_value(const Person& p);
std::string person_to_json_pretty(const Person& p);
std::string person_to_json_compact(const Person& p);

}  // namespace dravik_qes_core::templates
