// Test helper: small documents written the plain way, objects numbered from 1 with a classic cross-reference
// table, for the tests and the benchmarks alike.
#pragma once

#include <string>
#include <vector>

namespace dravik_test {

// `header` first, then object k+1 for each entry in order, a correct table and a trailer naming object `root`
// as the catalog.
std::string classic_pdf(const std::vector<std::string>& objects, const std::string& header = "%PDF-1.7\n",
                        int root = 1);

}  // namespace dravik_test
