// pades-bench --sizes: the mapped signing road on generated files of several sizes, beside SHA-256 + cp + sync.
#pragma once

#include <string>
#include <vector>

#include "card_signer.h"

namespace dravik_bench {

int run_sizes(CardSigner& signer, const std::vector<unsigned>& megabytes, const std::string& dir, bool visible);

}  // namespace dravik_bench
