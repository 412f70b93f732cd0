// What one verification has already decoded and checked, kept on its thread until the verification ends.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace dravik_qes_core::x509 {

// The exact inputs that decide a kept value: a tag naming what is kept, then every input, each preceded by its
// length so that different splits of the same bytes never meet. Kept values are found by these bytes
// themselves, never by a digest of them.
class MemoKey {
 public:
  explicit MemoKey(std::string_view tag) { add(std::string_view(tag)); }
  MemoKey& add(std::span<const std::uint8_t> bytes);
  MemoKey& add(std::string_view bytes);
  MemoKey& add_number(std::uint64_t value);
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// While one lives, what the calling thread decodes or checks through the memo is kept; a scope opened inside
// another uses the outer one, and everything kept goes when the outermost ends. A verification opens one, so
// nothing it keeps reaches another document, another set of trust roots or another thread.
class VerificationMemoScope {
 public:
  VerificationMemoScope();
  ~VerificationMemoScope();
  VerificationMemoScope(const VerificationMemoScope&) = delete;
  VerificationMemoScope& operator=(const VerificationMemoScope&) = delete;

 private:
  bool outermost_ = false;
};

bool verification_memo_open();

// What was kept under `key`, or null (also when no scope is open).
std::shared_ptr<const void> memo_find(const MemoKey& key);
// Kept only while a scope is open.
void memo_keep(const MemoKey& key, std::shared_ptr<const void> value);

// The kept value for the key that key() builds, else make()'s, kept. Only keys whose tag names values of type T
// may be used with T. Without an open scope no key is built, make() runs every time and nothing is kept; a key()
// that gives nothing (its inputs could not be read whole) or a null from make() keeps nothing either.
template <class T, class KeyFn, class Make>
std::shared_ptr<const T> memo_value(KeyFn&& key, Make&& make) {
  if (!verification_memo_open()) return std::forward<Make>(make)();
  const std::optional<MemoKey> k = std::forward<KeyFn>(key)();
  if (!k) return std::forward<Make>(make)();
  if (auto found = memo_find(*k)) return std::static_pointer_cast<const T>(found);
  std::shared_ptr<const T> made = std::forward<Make>(make)();
  if (made) memo_keep(*k, made);
  return made;
}

// What make() decodes from exactly `bytes`, kept under `tag` as memo_value keeps it.
template <class T, class Make>
std::shared_ptr<const T> memo_decoded(std::string_view tag, std::span<const std::uint8_t> bytes, Make&& make) {
  return memo_value<T>(
      [&]() -> std::optional<MemoKey> {
        MemoKey key(tag);
        key.add(bytes);
        return key;
      },
      std::forward<Make>(make));
}

}  // namespace dravik_qes_core::x509
