/*
 * Keeps results per thread while a VerificationMemoScope is open. Nested scopes share the
 * outermost one's map; with none open, lookups find nothing and stores are dropped.
 */
#include "x509/verification_memo.h"

#include <unordered_map>

namespace dravik_qes_core::x509 {
namespace {

struct Memo {
  std::unordered_map<std::string, std::shared_ptr<const void>> kept;
};

thread_local Memo* current = nullptr;

}  // namespace

MemoKey& MemoKey::add_number(std::uint64_t value) {
  // Eight bytes, highest first: 3 becomes seven zero bytes and 03.
  for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<char>(value >> (56 - 8 * i)));
  return *this;
}

MemoKey& MemoKey::add(std::span<const std::uint8_t> bytes) {
  // The length in front keeps neighbouring parts apart: "ab", "c" and "a", "bc" give different
  // keys.
  add_number(bytes.size());
  bytes_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return *this;
}

MemoKey& MemoKey::add(std::string_view bytes) {
  add_number(bytes.size());
  bytes_.append(bytes);
  return *this;
}

VerificationMemoScope::VerificationMemoScope() {
  if (current == nullptr) {
    current = new Memo();
    outermost_ = true;
  }
}

VerificationMemoScope::~VerificationMemoScope() {
  // Only the scope that created the map deletes it, so inner scopes leave it usable.
  if (!outermost_) return;
  delete current;
  current = nullptr;
}

bool verification_memo_open() { return current != nullptr; }

std::shared_ptr<const void> memo_find(const MemoKey& key) {
  if (current == nullptr) return nullptr;
  const auto it = current->kept.find(key.bytes());
  return it == current->kept.end() ? nullptr : it->second;
}

void memo_keep(const MemoKey& key, std::shared_ptr<const void> value) {
  if (current == nullptr) return;
  current->kept.insert_or_assign(key.bytes(), std::move(value));
}

}  // namespace dravik_qes_core::x509
