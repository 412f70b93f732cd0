// SHA-256 states over prefixes of the one document the long-term step grows: the file is read once, and each later
// digest that starts at its first byte (a revision's baseline and self-check, a signature's range, the document
// timestamp's range) goes on from the nearest state instead of reading the file again.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "incremental/document.h"
#include "incremental/revision.h"
#include "pades/input_digests.h"

namespace dravik_qes_core::lta {

class PrefixDigests {
 public:
  // One pass over `bytes`, keeping a state at each of `marks` that lies inside them and one at their end. When
  // `start` is a state over the first bytes of these same bytes, the pass begins there (the marks before it are
  // digested up to the last of them). None when OpenSSL fails.
  static std::optional<PrefixDigests> over(std::string_view bytes, std::vector<std::uint64_t> marks,
                                           const pades::InputDigests* start = nullptr);

  // The document grew by appending: feeds what follows the last state, keeping one at each of `marks` on the way
  // and one at the new end. False, with the states as they were, when OpenSSL fails.
  bool extend(std::string_view bytes, std::vector<std::uint64_t> marks = {});

  // The state over exactly the first `len` bytes; null when none was kept there.
  const pades::InputDigests* at(std::uint64_t len) const;
  // SHA-256 of exactly the first `len` bytes, from the state kept there.
  std::optional<std::array<std::uint8_t, 32>> sha256_of(std::uint64_t len) const;

  // Every state, shortest prefix first.
  std::span<const pades::InputDigests> all() const { return states_; }

 private:
  PrefixDigests() = default;
  std::vector<pades::InputDigests> states_;
};

// The baseline of a revision to be appended to `input` (the whole document as it stands), its SHA-256 taken from
// the state `digests` keep at exactly its end; without one, the input is read.
std::expected<incremental::SelfCheckBaseline, std::string> revision_baseline_from(std::string_view input,
                                                                                  const incremental::PdfDocument& doc,
                                                                                  const PrefixDigests* digests);

}  // namespace dravik_qes_core::lta
