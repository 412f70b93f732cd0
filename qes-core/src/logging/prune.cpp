// Keeping only the newest files of one kind in a folder (daily logs, crash files).
#include <algorithm>
#include <system_error>
#include <vector>

#include "logging/log.h"
#include "util/utf8.h"

namespace dravik_qes_core::logging {

void prune_files(const std::filesystem::path& dir, std::string_view prefix, std::size_t keep) {
  try {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return;
    std::vector<std::filesystem::path> matching;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().native();
      if (!name.starts_with(prefix) || !util::utf8_valid(name)) continue;
      std::error_code type_ec;
      // Links are followed; entries whose type cannot be read are skipped.
      if (!std::filesystem::is_regular_file(it->path(), type_ec) || type_ec) continue;
      matching.push_back(it->path());
    }
    if (matching.size() <= keep) return;
    // Byte order of the names: the date is written year first and the index
    // zero-padded, so this is the order in which the files were started.
    std::sort(matching.begin(), matching.end(),
              [](const std::filesystem::path& a, const std::filesystem::path& b) { return a.native() < b.native(); });
    std::size_t remove_count = matching.size() - keep;
    for (std::size_t i = 0; i < remove_count; ++i) {
      std::error_code rm_ec;
      std::filesystem::remove(matching[i], rm_ec);
    }
  } catch (...) {
    // Listing and deletion failures are ignored, and so is running out of memory here.
  }
}

}  // namespace dravik_qes_core::logging
