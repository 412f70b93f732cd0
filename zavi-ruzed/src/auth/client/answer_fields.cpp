/*
 * Reads typed fields out of one parsed answer. The typed readers go through raw() for the look-up,
 * then check the type, and a broken rule clears a shared flag that nothing sets again. A caller
 * can therefore read all its fields in a row and test ok() once, before it uses any of the values.
 */
#include "auth/client/answer_fields.h"

#include <limits>

namespace dravik_zozo_derez::auth::client {

std::optional<Value> answer_object(std::string_view body) {
  auto parsed = dravik_qes_core::json::parse_strict(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// Presence is what counts here, not the value: a null under `key` together with anything under
// `alias` is still a field given twice. The returned pointer leads into the object given to the
// constructor, which must outlive it.
const Value* AnswerFields::raw(std::string_view key, std::string_view alias) {
  const Value* found = nullptr;
  auto it = object_.find(std::string(key));
  if (it != object_.end()) found = &*it;
  if (!alias.empty()) {
    auto other = object_.find(std::string(alias));
    if (other != object_.end()) {
      if (found) {
        fail();
        return nullptr;
      }
      found = &*other;
    }
  }
  return found;
}

std::optional<std::string> AnswerFields::text(std::string_view key, std::string_view alias) {
  const Value* v = raw(key, alias);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) {
    fail();
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::optional<bool> AnswerFields::boolean(std::string_view key, std::string_view alias) {
  const Value* v = raw(key, alias);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) {
    fail();
    return std::nullopt;
  }
  return v->get<bool>();
}

// 5 is read, while -5, 5.0 and 5e0 each fail the answer.
std::optional<std::uint64_t> AnswerFields::u64(std::string_view key, std::string_view alias) {
  const Value* v = raw(key, alias);
  if (!v || v->is_null()) return std::nullopt;
  // The strict reader keeps a literal without sign, fraction or exponent as an unsigned
  // number; a minus sign makes it signed and a fraction or exponent a float.
  if (!v->is_number_unsigned()) {
    fail();
    return std::nullopt;
  }
  return v->get<std::uint64_t>();
}

std::optional<std::uint32_t> AnswerFields::u32(std::string_view key, std::string_view alias) {
  auto n = u64(key, alias);
  if (!n) return std::nullopt;
  // 4294967295 still fits; 4294967296 fails the answer instead of being cut to 0.
  if (*n > std::numeric_limits<std::uint32_t>::max()) {
    fail();
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*n);
}

// An empty array gives an empty list, which differs from none. One wrong element discards the
// texts collected before it.
std::optional<std::vector<std::string>> AnswerFields::texts(std::string_view key) {
  const Value* v = raw(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_array()) {
    fail();
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (const auto& e : *v) {
    if (!e.is_string()) {
      fail();
      return std::nullopt;
    }
    out.push_back(e.get<std::string>());
  }
  return out;
}

// The empty string returned on failure only fills the place, as do false and 0 in the two readers
// below; ok() tells it from a real empty text, which is accepted.
std::string AnswerFields::required_text(std::string_view key) {
  auto t = text(key);
  if (!t) fail();
  return t.value_or(std::string());
}

bool AnswerFields::required_boolean(std::string_view key) {
  auto b = boolean(key);
  if (!b) fail();
  return b.value_or(false);
}

std::uint32_t AnswerFields::required_u32(std::string_view key) {
  auto n = u32(key);
  if (!n) fail();
  return n.value_or(0);
}

}  // namespace dravik_zozo_derez::auth::client
