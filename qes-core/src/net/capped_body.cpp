/*
 * Gathers an answer body up to a limit and hands it out only when neither failure mark is set.
 */
#include "net/capped_body.h"

#include <utility>

namespace dravik_qes_core::net {

bool CappedBody::append(std::string_view chunk) {
  if (too_large_) return false;
  // The bytes held never exceed the cap, so the subtraction cannot wrap: with a cap of 10 and 8
  // held, a chunk of 3 is refused.
  if (chunk.size() > cap_ - bytes_.size()) {
    too_large_ = true;
    return false;
  }
  bytes_.append(chunk);
  return true;
}

std::expected<std::string, BodyError> CappedBody::take() {
  if (too_large_) {
    bytes_.clear();
    return std::unexpected(BodyError::TooLarge);
  }
  if (incomplete_) {
    bytes_.clear();
    return std::unexpected(BodyError::Incomplete);
  }
  return std::exchange(bytes_, std::string());
}

}  // namespace dravik_qes_core::net
