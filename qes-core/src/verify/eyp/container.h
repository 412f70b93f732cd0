// The e-Yazışma package as an archive: opening it within fixed limits and a run-wide budget into an entry
// store, reading its XML parts, and the small naming rules every package step shares.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "verify/eyp/limit_code.h"
#include "verify/eyp/model.h"
#include "verify/tree/xml_tree.h"

namespace dravik_qes_core::verify::eyp {

inline constexpr std::uint64_t kEypMaxInput = 52428800;          // 50 MiB, accepted exactly
inline constexpr std::uint64_t kEypMaxEntryBytes = 31457280;     // 30 MiB per entry
inline constexpr std::uint64_t kEypMaxTotalBytes = 157286400;    // 150 MiB per run
inline constexpr std::uint64_t kEypMaxFiles = 200;               // per run
inline constexpr std::uint64_t kEypMaxXmlPart = 2097152;         // 2 MiB

// What one verification run has unpacked so far, over the outer package and every package nested in it.
struct EypRunBudget {
  std::uint64_t files_seen = 0;
  std::uint64_t bytes_seen = 0;
};

struct EypEntryStore {
  std::vector<std::string> names;  // file entries in archive order
  std::map<std::string, EypBytes, std::less<>> entries;

  bool has(std::string_view name) const { return entries.find(name) != entries.end(); }
};

std::expected<EypEntryStore, EypError> eyp_open_entries(std::string_view package, EypRunBudget& budget);
// The shared bytes of the entry of exactly this name; ENTRY_MISSING with the name when there is none.
std::expected<EypBytes, EypError> eyp_get_entry(const EypEntryStore& store, std::string_view name);
// The entry parsed under the XML part guard (size, DOCTYPE/ENTITY, node limit), errors naming the entry.
std::expected<tree::XmlTree, EypError> eyp_read_xml_part(const EypEntryStore& store, std::string_view name);

// A leading "/", a backslash anywhere, or a segment that is exactly "..".
bool eyp_is_unsafe_name(std::string_view name);
std::string eyp_strip_leading_slash(std::string_view text);
// The entry a relationship target or manifest URI names: itself, or its percent-decoded form when only that
// is an entry (and is valid UTF-8 and a safe name).
std::string eyp_resolve_target(std::string_view target, const EypEntryStore& store);
// The text after the type's last "/", lower-cased (Unicode root locale).
std::string eyp_relationship_kind(std::string_view type);
bool eyp_is_eyazisma_type(std::string_view type);
std::vector<EypRelationship> eyp_relationships_of_kind(const std::vector<EypRelationship>& relationships,
                                                       std::string_view kind);
// The text after the last "/", the whole text when it has none.
std::string eyp_last_segment(std::string_view path);
// "A/B.xml" -> "A/_rels/B.xml.rels"; "B.xml" -> "_rels/B.xml.rels".
std::string eyp_rels_part_name(std::string_view part);
std::string eyp_mime_for_name(std::string_view name, const std::optional<std::string>& declared);

}  // namespace dravik_qes_core::verify::eyp
