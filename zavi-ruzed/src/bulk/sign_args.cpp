/*
 * Turns the JSON argument of a bulk signing call into a typed record, or into a text that says
 * what was wrong. The text entry point parses strictly, hands the value to the record reader and
 * then wipes the PIN from the parsed value. The record reader gives each field, by its index, to a
 * reader for its type. Because fields may also come as an array, the name table, the switch cases,
 * the list of required indexes and the PIN's index in the wipe must all follow the same order.
 */
#include "bulk/sign_args.h"

#include <array>
#include <cstdint>
#include <span>

#include <openssl/crypto.h>

#include "json/cursor.h"
#include "json/describe.h"
#include "json/struct_read.h"
#include "sign/request_fields.h"

namespace dravik_zozo_derez::bulk {
namespace {

namespace json = dravik_qes_core::json;
using Err = std::unexpected<std::string>;
using Step = std::expected<void, std::string>;

// The position is the meaning: read_output_placement tests for 0, 1 and 2, so reordering these
// names would select another placement.
constexpr std::string_view kPlacementNames[] = {"nested_folder", "mirrored_root", "same_folder"};
// Must keep the order of OverwritePolicy's values, because the index is cast straight to the enum:
// "skip" is at index 2 and becomes Skip = 2.
constexpr std::string_view kPolicyNames[] = {"suffix", "overwrite", "skip"};

std::string unknown_name_text(std::span<const std::string_view> names) {
  // The value itself is not repeated: the reason names what was expected only.
  return "unknown variant, expected " + json::expected_names_text(names);
}

// The match is exact, letter case included: "skip" is found, "Skip" is not.
std::optional<std::size_t> name_index(std::string_view text, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return i;
  }
  return std::nullopt;
}

Step read_texts(const json::Value& f, std::vector<std::string>& out) {
  if (!f.is_array()) return Err(json::invalid_type_kind_text(f, "a sequence"));
  // Earlier content is dropped, so an empty array is accepted and gives an empty list. On a
  // non-string element the strings read before it stay in `out`; callers must go by the returned
  // error.
  out.clear();
  out.reserve(f.size());
  for (const auto& e : f) {
    if (!e.is_string()) return Err(json::invalid_type_kind_text(e, "a string"));
    out.push_back(e.get<std::string>());
  }
  return {};
}

std::expected<std::size_t, std::string> placement_kind(const json::Value& k) {
  if (!k.is_string()) return Err(json::invalid_type_kind_text(k, "a string"));
  auto i = name_index(k.get_ref<const std::string&>(), kPlacementNames);
  if (!i) return Err(unknown_name_text(kPlacementNames));
  return *i;
}

}  // namespace

std::expected<OutputPlacementArg, std::string> read_output_placement(const json::Value& v) {
  if (v.is_object()) {
    auto kind = v.find("kind");
    if (kind == v.end()) return Err(json::missing_field_text("kind"));
    auto i = placement_kind(*kind);
    if (!i) return Err(i.error());
    if (*i == 0) return OutputPlacementArg{OutputPlacementArg::NestedFolder{}};
    if (*i == 2) return OutputPlacementArg{OutputPlacementArg::SameFolder{}};
    // Only index 1, "mirrored_root", gets this far, so folder_name is required for that kind
    // alone. The other two kinds return above without looking at such a member.
    auto folder = v.find("folder_name");
    if (folder == v.end()) return Err(json::missing_field_text("folder_name"));
    OutputPlacementArg::MirroredRoot root;
    if (auto r = sign::read_text_member(*folder, root.folder_name); !r) return Err(r.error());
    return OutputPlacementArg{std::move(root)};
  }
  if (v.is_array()) {
    if (v.empty()) return Err("invalid length 0, expected tag `kind`");
    auto i = placement_kind(v[0]);
    if (!i) return Err(i.error());
    // The tag plus one value for "mirrored_root", the tag alone for the others. ["same_folder",
    // "x"] has 2 elements where 1 is allowed and is refused, although the object form ignores an
    // extra member.
    const std::size_t want = *i == 1 ? 2 : 1;
    if (v.size() > want) {
      return Err("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    }
    if (*i == 0) return OutputPlacementArg{OutputPlacementArg::NestedFolder{}};
    if (*i == 2) return OutputPlacementArg{OutputPlacementArg::SameFolder{}};
    // The check above sets only the upper limit: ["mirrored_root"] passes it with 1 element and is
    // refused here, before v[1] is read.
    if (v.size() < 2) return Err(json::missing_field_text("folder_name"));
    OutputPlacementArg::MirroredRoot root;
    if (auto r = sign::read_text_member(v[1], root.folder_name); !r) return Err(r.error());
    return OutputPlacementArg{std::move(root)};
  }
  return Err(json::invalid_type_kind_text(v, "internally tagged enum OutputPlacementArg"));
}

std::expected<OverwritePolicy, std::string> read_overwrite_policy(const json::Value& v) {
  if (v.is_string()) {
    auto i = name_index(v.get_ref<const std::string&>(), kPolicyNames);
    if (!i) return Err(unknown_name_text(kPolicyNames));
    return static_cast<OverwritePolicy>(*i);
  }
  // The second accepted form is an object whose single key names the policy and whose value is
  // null: {"skip": null} gives Skip, {"skip": 1} is a type error.
  if (v.is_object() && v.size() == 1) {
    auto i = name_index(v.begin().key(), kPolicyNames);
    if (!i) return Err(unknown_name_text(kPolicyNames));
    if (!v.begin().value().is_null()) return Err(json::invalid_type_kind_text(v.begin().value(), "unit variant"));
    return static_cast<OverwritePolicy>(*i);
  }
  return Err(json::invalid_type_kind_text(v, "enum OverwritePolicy"));
}

std::expected<BulkSignArgs, std::string> read_bulk_sign_args(const json::Value& v) {
  static constexpr std::string_view kNames[] = {"list_id",
                                                "file_paths",
                                                "template_id",
                                                "role_name",
                                                "shown_reason",
                                                "cert_thumbprint",
                                                "overwrite_policy",
                                                "output_placement",
                                                "confirm_final_try",
                                                "confirm_revocation_unavailable",
                                                "confirm_pin_precheck_unavailable",
                                                "level",
                                                "timestamp_source",
                                                "pin"};
  // The count must equal the number of entries in kNames; a new field needs both changed, along
  // with its case below.
  static constexpr json::StructShape kShape{"BulkSignArgs", kNames, 14};
  BulkSignArgs a;
  auto present = json::visit_struct(
      v, kShape,
      [&](std::size_t i, const json::Value& f) -> Step {
        switch (i) {
          case 0: return sign::read_text_member(f, a.list_id);
          case 1: return read_texts(f, a.file_paths);
          case 2: return sign::read_text_member(f, a.template_id);
          case 3: return sign::read_text_member(f, a.role_name);
          case 4: return sign::read_opt_text_member(f, a.shown_reason);
          case 5: return sign::read_text_member(f, a.cert_thumbprint);
          case 6: {
            auto p = read_overwrite_policy(f);
            if (!p) return Err(p.error());
            a.overwrite_policy = *p;
            return {};
          }
          case 7: {
            auto p = read_output_placement(f);
            if (!p) return Err(p.error());
            a.output_placement = std::move(*p);
            return {};
          }
          case 8: return sign::read_flag_member(f, a.confirm_final_try);
          case 9: return sign::read_flag_member(f, a.confirm_revocation_unavailable);
          case 10: return sign::read_flag_member(f, a.confirm_pin_precheck_unavailable);
          case 11: return sign::read_opt_text_member(f, a.level);
          case 12: return sign::read_timestamp_source_member(f, a.timestamp_source);
          // Index 13, the PIN. A field added without its own case would land here and be read as
          // the PIN.
          default: return sign::read_pin_member(f, a.pin);
        }
      },
      /*name_value_in_type_error=*/false);
  if (!present) return Err(present.error());
  // These are file_paths, template_id, role_name, cert_thumbprint and pin, checked in this order
  // so that the first absent one is named. Optional fields keep the defaults of BulkSignArgs, such
  // as Suffix for the overwrite policy.
  for (std::size_t i : {1u, 2u, 3u, 5u, 13u}) {
    if (!(*present)[i]) return Err(json::missing_field_text(kNames[i]));
  }
  return a;
}

std::expected<BulkSignArgs, std::string> read_bulk_sign_args_text(std::string_view text) {
  auto v = json::parse_strict(text);
  if (!v) return Err(json::parse_error_text(v.error()));
  auto a = read_bulk_sign_args(*v);
  // Wiped after the read, which needs the PIN, and before the result is looked at, so a refused
  // record has its PIN wiped too.
  wipe_bulk_args_pin(*v);
  return a;
}

// Does nothing when the PIN is absent or not a string, so it can be called on a value that failed
// to read.
void wipe_bulk_args_pin(json::Value& v) {
  json::Value* pin = nullptr;
  if (v.is_object()) {
    auto it = v.find("pin");
    if (it != v.end()) pin = &*it;
  } else if (v.is_array() && v.size() >= 14) {
    pin = &v[13];
  }
  if (pin == nullptr || !pin->is_string()) return;
  auto& s = pin->get_ref<std::string&>();
  // Must come before clear(): once the size is 0, there would be no range left to overwrite.
  // OPENSSL_cleanse is used because a compiler may drop a plain memset whose result is not read.
  OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

}  // namespace dravik_zozo_derez::bulk
