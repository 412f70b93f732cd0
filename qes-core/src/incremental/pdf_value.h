// The PDF object model of re-written objects: keeps dictionary key order and the hex/literal form of strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dravik_qes_core::incremental {

// An indirect object's number and generation.
struct ObjectRef {
  std::uint32_t num = 0;
  std::uint16_t gen = 0;
  bool operator==(const ObjectRef&) const = default;
  auto operator<=>(const ObjectRef&) const = default;
};

struct PdfValue;
struct DictEntry;

struct PdfNull {
  bool operator==(const PdfNull&) const = default;
};
// Reals are held in single precision, as the object reader of the format does.
struct PdfReal {
  float value = 0;
  bool operator==(const PdfReal&) const = default;
};
// A name's bytes after the "/", escapes decoded.
struct PdfName {
  std::string bytes;
  bool operator==(const PdfName&) const = default;
};
// A string's bytes, escapes decoded, and whether it was written in hexadecimal form.
struct PdfString {
  std::string bytes;
  bool hex = false;
  bool operator==(const PdfString&) const = default;
};
struct PdfArray {
  std::vector<PdfValue> items;
  bool operator==(const PdfArray&) const;
};
// Entries in stored order; a key set by an editor keeps its place, a new key goes to the end.
struct PdfDict {
  std::vector<DictEntry> entries;

  const PdfValue* get(std::string_view key) const;
  PdfValue* get(std::string_view key);
  bool contains(std::string_view key) const { return get(key) != nullptr; }
  // The key's value when it is a direct integer.
  std::optional<std::int64_t> integer(std::string_view key) const;
  void set(std::string_view key, PdfValue value);
  // Removes every entry with the key; answers whether any was removed.
  bool remove(std::string_view key);
  bool operator==(const PdfDict&) const;
};
// Only the dictionary of a stream is ever re-written.
struct PdfStream {
  PdfDict dict;
  bool operator==(const PdfStream&) const = default;
};

struct PdfValue {
  using Variant = std::variant<PdfNull, bool, std::int64_t, PdfReal, PdfName, PdfString, PdfArray, PdfDict,
                               PdfStream, ObjectRef>;
  Variant v;

  PdfValue() = default;
  template <typename T>
    requires std::is_constructible_v<Variant, T&&>
  PdfValue(T&& value) : v(std::forward<T>(value)) {}  // NOLINT: implicit on purpose

  template <typename T>
  bool is() const { return std::holds_alternative<T>(v); }
  template <typename T>
  const T* get_if() const { return std::get_if<T>(&v); }
  template <typename T>
  T* get_if() { return std::get_if<T>(&v); }
  bool is_name(std::string_view name) const;
  bool operator==(const PdfValue&) const = default;
};

struct DictEntry {
  std::string key;
  PdfValue value;
  bool operator==(const DictEntry&) const = default;
};

inline PdfValue make_name(std::string_view n) { return PdfName{std::string(n)}; }

}  // namespace dravik_qes_core::incremental
