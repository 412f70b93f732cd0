// The JSON reading rules of the account API's answers: one strictly read object, keys matched
// exactly, unknown keys skipped, a repeated key (an alias included) or a value of the wrong type
// making the whole answer unreadable, an absent or null optional key meaning none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/strict.h"

namespace dravik_zozo_derez::auth::client {

using dravik_qes_core::json::Value;

// The body read as one JSON object; none when it is not strict JSON or not an object.
std::optional<Value> answer_object(std::string_view body);

// Reads the named fields of one object. Every read that breaks the rules marks the
// whole answer unreadable; the caller checks ok() once after the last read.
class AnswerFields {
 public:
  explicit AnswerFields(const Value& object) : object_(object) {}

  // The value under `key` or, when given, under its second spelling `alias`; null when
  // neither is present. Both present is the field given twice: unreadable.
  const Value* raw(std::string_view key, std::string_view alias = {});

  // Optional fields: absent or null give none.
  std::optional<std::string> text(std::string_view key, std::string_view alias = {});
  std::optional<bool> boolean(std::string_view key, std::string_view alias = {});
  // Only integer literals in range: no fraction, exponent or minus sign.
  std::optional<std::uint64_t> u64(std::string_view key, std::string_view alias = {});
  std::optional<std::uint32_t> u32(std::string_view key, std::string_view alias = {});
  // An array of texts; a non-text element makes the answer unreadable.
  std::optional<std::vector<std::string>> texts(std::string_view key);

  // Required fields: absent or null make the answer unreadable.
  std::string required_text(std::string_view key);
  bool required_boolean(std::string_view key);
  std::uint32_t required_u32(std::string_view key);

  void fail() { ok_ = false; }
  bool ok() const { return ok_; }

 private:
  const Value& object_;
  bool ok_ = true;
};

}  // namespace dravik_zozo_derez::auth::client
