// Test helper: small documents written the plain way, objects numbered from 1 with a classic cross-reference
// table, for the tests and the benchmarks alike.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace dravik_test {

// `header` first, then object k+1 for each entry in order, a correct table and a trailer naming object `root`
// as the catalog.
std::string classic_pdf(const std::vector<std::string>& objects, const std::string& header = "%PDF-1.7\n",
                        int root = 1);

// One A4 page whose content stream holds about `content_size` bytes of drawing operators: a document whose bytes
// are mostly one stream, for tests that measure how often a step reads a file.
std::string classic_page_pdf(std::size_t content_size);

}  // namespace dravik_test
