// The document the signing benchmarks sign: one page whose content stream is about the given size.
#pragma once

#include <filesystem>

namespace dravik_bench {

// An unsigned one-page document whose page content is a stream of about `megabytes` megabytes.
bool make_pdf(unsigned megabytes, const std::filesystem::path& path);

}  // namespace dravik_bench
