// The document the signing benchmarks sign: one page whose content stream is about the given size.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace dravik_bench {

// An unsigned one-page document whose page content is a stream of about `megabytes` megabytes.
bool make_pdf(unsigned megabytes, const std::filesystem::path& path);

// A classic-xref document of these objects, numbered from 1 in order, object 1 the catalog.
std::string classic_pdf(const std::vector<std::string>& objects);

}  // namespace dravik_bench
