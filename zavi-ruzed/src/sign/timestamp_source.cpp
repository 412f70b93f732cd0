/*
 * Turns a JSON value from the page into a TimestampSource or a TsaTarget, or into the error text
 * for input that does not fit. Both readers take the tag through read_tag, answer at once for the
 * kinds that have no fields, and for `direct` bound the length of an array before they read its
 * fields. The first error met ends the read, so the order of the checks decides which message the
 * caller sees. No state is kept between calls.
 */
#include "sign/timestamp_source.h"

#include <span>
#include <string_view>

#include "json/describe.h"

namespace dravik_zozo_derez::sign {

namespace json = dravik_qes_core::json;

namespace {

using Err = std::unexpected<std::string>;

// The variant's own fields after the tag: from the object's other members (by
// exact name, unknown skipped) or from the array's further elements in order.
struct VariantFields {
  // Held by reference: the value must outlive this view, which read_tsa_target builds for a single
  // call.
  const json::Value& v;
  const json::Value* get(std::string_view name, std::size_t position) const {
    // Positions count from the element after the tag. In ["direct", "u"], position 0 is v[1], the
    // url; position 1 would need v[2], which is past the end, so it gives null.
    if (v.is_array()) return position + 1 < v.size() ? &v[position + 1] : nullptr;
    auto it = v.find(name);
    return it == v.end() ? nullptr : &*it;
  }
};

// The tag: `kind` of an object, the first element of an array. Its string value
// or the reader's message.
std::expected<std::string, std::string> read_tag(const json::Value& v, std::string_view enum_expect) {
  const json::Value* tag = nullptr;
  if (v.is_object()) {
    auto it = v.find("kind");
    if (it == v.end()) return Err(json::missing_field_text("kind"));
    tag = &*it;
  } else if (v.is_array()) {
    // Must come before v[0], since an empty array has no first element to point at.
    if (v.empty()) return Err("invalid length 0, expected " + std::string(enum_expect));
    tag = &v[0];
  } else {
    return Err(json::invalid_type_text(v, enum_expect));
  }
  // Both forms meet here, so {"kind": 1} and [1] fail with the same text.
  if (!tag->is_string()) return Err(json::invalid_type_text(*tag, "variant identifier"));
  return tag->get<std::string>();
}

std::expected<std::string, std::string> read_url(const VariantFields& f) {
  const json::Value* url = f.get("url", 0);
  if (url == nullptr) return Err(json::missing_field_text("url"));
  if (!url->is_string()) return Err(json::invalid_type_text(*url, "a string"));
  return url->get<std::string>();
}

// In the array form the variant's fields are counted after the tag.
std::expected<void, std::string> check_variant_length(const json::Value& v, std::size_t fields,
                                                      std::string_view variant) {
  // read_tag has already refused an empty array, so size() - 1 cannot wrap. Only a surplus is an
  // error here: ["direct", "u", true, 1] has 3 elements after the tag against 2 fields and fails,
  // while a missing url is left for the caller to find.
  if (v.is_array() && v.size() - 1 > fields) {
    return Err("invalid length " + std::to_string(v.size() - 1) + ", expected struct variant " +
               std::string(variant) + " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements"));
  }
  return {};
}

}  // namespace

std::expected<std::optional<TimestampSource>, std::string> read_timestamp_source(const json::Value& v) {
  static constexpr std::string_view kExpect = "internally tagged enum TimestampSource";
  // Has to precede read_tag, which would answer null with a type error.
  if (v.is_null()) return std::optional<TimestampSource>{};
  auto kind = read_tag(v, kExpect);
  if (!kind) return Err(kind.error());
  if (*kind == "dravik") return std::optional<TimestampSource>(TimestampSource{TimestampSource::Dravik{}});
  if (*kind != "direct") return Err(json::unknown_variant_text(*kind, "`dravik` or `direct`"));
  if (auto l = check_variant_length(v, 2, "TimestampSource::Direct"); !l) return Err(l.error());
  TimestampSource::Direct direct;
  bool has_url = false;
  // Fields in the order they come: object members as written (the tag and
  // unknown names skipped), array elements after the tag.
  auto take = [&](std::string_view name, const json::Value& f) -> std::expected<void, std::string> {
    if (name == "url") {
      if (!f.is_string()) return Err(json::invalid_type_text(f, "a string"));
      direct.url = f.get<std::string>();
      has_url = true;
    } else if (name == "use_stored_credential") {
      // An absent flag keeps its default of false, but a flag given as null is a type error.
      if (!f.is_boolean()) return Err(json::invalid_type_text(f, "a boolean"));
      direct.use_stored_credential = f.get<bool>();
    }
    return {};
  };
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (auto r = take(it.key(), it.value()); !r) return Err(r.error());
    }
  } else {
    static constexpr std::string_view kOrder[] = {"url", "use_stored_credential"};
    // Starts at 1 to pass over the tag. The length check above leaves at most two elements after
    // it, so i - 1 stays within kOrder.
    for (std::size_t i = 1; i < v.size(); ++i) {
      if (auto r = take(kOrder[i - 1], v[i]); !r) return Err(r.error());
    }
  }
  // Asked only after the loop, so a field of the wrong type is reported before a missing url:
  // ["direct"] ends here, {"kind": "direct", "use_stored_credential": 1} ends in take.
  if (!has_url) return Err(json::missing_field_text("url"));
  return std::optional<TimestampSource>(TimestampSource{std::move(direct)});
}

std::expected<TsaTarget, std::string> read_tsa_target(const json::Value& v) {
  static constexpr std::string_view kExpect = "internally tagged enum TsaTarget";
  auto kind = read_tag(v, kExpect);
  if (!kind) return Err(kind.error());
  if (*kind == "dravikProxy") return TsaTarget{TsaTarget::DravikProxy{}};
  if (*kind == "notApplicable") return TsaTarget{TsaTarget::NotApplicable{}};
  if (*kind != "direct") {
    return Err(json::unknown_variant_text(*kind, "one of `dravikProxy`, `direct`, `notApplicable`"));
  }
  // One field only: ["direct", "u", true] is refused as too long, while an object with a further
  // member passes, because only `url` is looked up.
  if (auto l = check_variant_length(v, 1, "TsaTarget::Direct"); !l) return Err(l.error());
  auto url = read_url(VariantFields{v});
  if (!url) return Err(url.error());
  return TsaTarget{TsaTarget::Direct{std::move(*url)}};
}

}  // namespace dravik_zozo_derez::sign
