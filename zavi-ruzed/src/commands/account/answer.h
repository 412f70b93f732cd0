// What an account command answers the page: a JSON result, or a JSON failure
// (a plain Turkish sentence for the account commands).
#pragma once

#include <expected>
#include <string>

#include "json/strict.h"

namespace dravik_zozo_derez::commands::account {

using Json = dravik_qes_core::json::Value;
using CommandAnswer = std::expected<Json, Json>;

inline CommandAnswer fail_with(std::string text) { return std::unexpected(Json(std::move(text))); }

// The JSON of a tagged outcome: `kind` first, then the members of `rest` in their order.
inline Json tagged(const char* kind, const Json& rest) {
  Json out = Json::object();
  out["kind"] = kind;
  if (rest.is_object()) {
    for (const auto& [key, value] : rest.items()) out[key] = value;
  }
  return out;
}

}  // namespace dravik_zozo_derez::commands::account
