// Findings about a read template bundle: the checks, their Turkish texts and their JSON form.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/strict.h"
#include "templates/bundle.h"

namespace dravik_qes_core::templates {

// One finding: its code and its fields in their fixed order (texts and u32 numbers).
struct ImportFinding {
  std::string code;
  std::vector<std::pair<std::string, json::Value>> fields;

  const json::Value* field(std::string_view name) const;
};

// Findings in the order of the checks; a wrong kind or a structural fault ends the list.
// `record_checksum` is bundle_checksum(b) when the caller has it already
// (parse_bundle hands it out); empty, it is taken here.
std::vector<ImportFinding> template_bundle_validate(const Bundle& b, std::string_view record_checksum = {});

// The Turkish text of one finding.
std::string import_finding_message(const ImportFinding& f);

// True for the two codes that make an import impossible.
bool finding_blocks(const ImportFinding& f);

// The array of the "findings" member: one object per finding, code first.
json::Value serialize_template_findings(const std::vector<ImportFinding>& findings);

ImportFinding asset_finding(const char* code, const std::string& key);

// The most persons one bundle brings into the store.
inline constexpr std::size_t kMaxBundlePersons = 64;

// The persons an import brings, in bundle order: those whose role id a slot of the template names, the first
// kMaxBundlePersons of them. Any other person of the bundle is left out (and reported by the validation).
std::vector<const Person*> bundle_persons_to_import(const Bundle& b);

// What the import does with the bundle's persons, for the preview and the result: `persons_included` with the
// role names of bundle_persons_to_import, `persons_unreferenced` with the count of persons no slot names, and
// `persons_over_limit` with the count of named persons past the limit. Empty for a bundle without persons.
std::vector<ImportFinding> bundle_person_findings(const Bundle& b);

// Certificate values on "from-cert" lines and e-mail lines of an appearance block.
struct StrippedCounts {
  std::uint32_t cert_values = 0;
  std::uint32_t email_lines = 0;
};
void count_stripped_lines(const std::vector<appearance::TextLine>& lines, StrippedCounts& counts);

}  // namespace dravik_qes_core::templates
