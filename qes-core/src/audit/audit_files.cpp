// Listing of the audit log and its rotated copies in a data folder.
#include <algorithm>
#include <system_error>

#include "audit/audit_log.h"
#include "util/utf8.h"

namespace dravik_qes_core::audit {

AuditFileList list_audit_files(const std::filesystem::path& dir) {
  AuditFileList out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    std::string name = util::utf8_lossy(entry.path().filename().native());
    if (name.size() <= 8 || !name.starts_with("audit.log")) continue;
    std::error_code tec;
    // The entry's own type, never the target of a link.
    auto type = entry.symlink_status(tec).type();
    if (tec) continue;
    if (type == std::filesystem::file_type::symlink) {
      ++out.symlinks_skipped;
      continue;
    }
    if (type == std::filesystem::file_type::directory) continue;
    out.files.push_back(entry.path());
  }
  std::sort(out.files.begin(), out.files.end());
  return out;
}

}  // namespace dravik_qes_core::audit
