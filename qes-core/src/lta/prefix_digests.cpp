/*
 * Digests a growing document once and keeps resumable SHA-256 states at chosen lengths, so that
 * later digests can go on from one of them. Building and extending share one helper, which feeds
 * the bytes between marks and saves a state at each stop. The states stay sorted by length, and
 * the last one is where the next extension goes on. A state is found by its length alone, so
 * callers must keep passing the same bytes, grown only by appending.
 */
#include "lta/prefix_digests.h"

#include <algorithm>

#include <openssl/evp.h>

namespace dravik_qes_core::lta {
namespace {

// Feeds `bytes` from `from` into `ctx`, keeping a state at each mark past `from` and one at the end.
bool feed(EVP_MD_CTX* ctx, std::string_view bytes, std::uint64_t from, std::vector<std::uint64_t> marks,
          std::vector<pades::InputDigests>& kept) {
  // The end counts as a mark too; sorting and dropping duplicates lets one forward pass stop once
  // at each length.
  marks.push_back(bytes.size());
  std::sort(marks.begin(), marks.end());
  marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
  for (const std::uint64_t mark : marks) {
    // Marks already covered or past the end are skipped. For empty input the added mark is 0, so
    // no state is kept.
    if (mark <= from || mark > bytes.size()) continue;
    if (EVP_DigestUpdate(ctx, bytes.data() + from, static_cast<std::size_t>(mark - from)) != 1) return false;
    from = mark;
    pades::InputDigests state;
    state.len = mark;
    state.sha256 = pades::keep_digest_state(ctx);
    if (!state.sha256) return false;
    kept.push_back(std::move(state));
  }
  return true;
}

}  // namespace

std::optional<PrefixDigests> PrefixDigests::over(std::string_view bytes, std::vector<std::uint64_t> marks,
                                                 const pades::InputDigests* start) {
  PrefixDigests out;
  pades::MdCtxPtr resumed;
  if (start != nullptr && start->sha256 && start->len > 0 && start->len <= bytes.size()) {
    resumed = pades::resume_digest_state(start->sha256.get());
  }
  // The marks before the given state still need a pass of their own, up to the last of them.
  std::uint64_t before = 0;
  // With a start state at 600 of 1000 bytes and marks 100, 500 and 900, this gives 500: the fresh
  // pass keeps 100 and 500, the start state supplies 600, and the resumed pass keeps 900 and 1000.
  for (const std::uint64_t mark : marks) {
    if (resumed && mark < start->len) before = std::max(before, mark);
  }
  if (!resumed || before > 0) {
    pades::MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    const std::string_view head = resumed ? bytes.substr(0, static_cast<std::size_t>(before)) : bytes;
    if (!feed(ctx.get(), head, 0, marks, out.states_)) return std::nullopt;
    if (!resumed) return out;
  }
  out.states_.push_back(*start);
  if (!feed(resumed.get(), bytes, start->len, std::move(marks), out.states_)) return std::nullopt;
  return out;
}

bool PrefixDigests::extend(std::string_view bytes, std::vector<std::uint64_t> marks) {
  if (states_.empty() || states_.back().len > bytes.size()) return false;
  pades::MdCtxPtr ctx = pades::resume_digest_state(states_.back().sha256.get());
  if (!ctx) return false;
  // Collected apart, so that a failure halfway leaves the kept states untouched.
  std::vector<pades::InputDigests> more;
  if (!feed(ctx.get(), bytes, states_.back().len, std::move(marks), more)) return false;
  states_.insert(states_.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  return true;
}

// The pointer goes into states_, so it must not be held across extend, whose insert may
// reallocate.
const pades::InputDigests* PrefixDigests::at(std::uint64_t len) const {
  for (const pades::InputDigests& state : states_) {
    if (state.len == len) return &state;
  }
  return nullptr;
}

std::optional<std::array<std::uint8_t, 32>> PrefixDigests::sha256_of(std::uint64_t len) const {
  const pades::InputDigests* state = at(len);
  if (state == nullptr) return std::nullopt;
  auto digest = pades::finish_digest_after(state->sha256.get());
  if (!digest || digest->size() != 32) return std::nullopt;
  std::array<std::uint8_t, 32> out{};
  std::copy(digest->begin(), digest->end(), out.begin());
  return out;
}

std::expected<incremental::SelfCheckBaseline, std::string> revision_baseline_from(std::string_view input,
                                                                                  const incremental::PdfDocument& doc,
                                                                                  const PrefixDigests* digests) {
  if (digests != nullptr) {
    if (auto sha = digests->sha256_of(input.size())) {
      // Only the digest comes from the kept state; the other facts are still taken from the input.
      auto baseline = incremental::revision_baseline_facts(input, doc);
      if (baseline) baseline->input_sha256 = *sha;
      return baseline;
    }
  }
  return incremental::revision_baseline(input, doc);
}

}  // namespace dravik_qes_core::lta
