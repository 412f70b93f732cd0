/*
 * Turns the trusted-roots folder into a list of decoded certificates. list_root_files() picks
 * entries by extension alone and sorts them; scan_extra_roots() then cuts the list to the limit,
 * reads each file under a size cap and keeps those that decode and parse. Approval is not decided
 * here: the approved list only affects which files survive the cut.
 */
#include "trust_store/scan.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <system_error>

#include "logging/log.h"
#include "trust/anchors.h"
#include "trust_store/approved_list.h"
#include "trust_store/log_target.h"
#include "trust_store/read_limited.h"
#include "util/utf8.h"

namespace dravik_zozo_derez::trust_store {
namespace {

namespace fs = std::filesystem;
namespace logging = dravik_qes_core::logging;
namespace util = dravik_qes_core::util;
namespace trust = dravik_qes_core::trust;

bool is_root_extension(const fs::path& path) {
  const std::string ext = path.extension().native();
  // The size includes the dot, so ".PEM" goes on to the comparison while ".cert" fails. A file
  // named just ".crt" has an empty extension and fails too.
  if (ext.size() != 4 || ext[0] != '.') return false;
  std::string lower;
  for (char c : ext.substr(1)) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return lower == "crt" || lower == "pem" || lower == "der";
}

// The file name as text, or nothing when it is not valid UTF-8.
std::optional<std::string> name_text(const fs::path& path) {
  std::string name = path.filename().native();
  if (!util::utf8_valid(name)) return std::nullopt;
  return name;
}

}  // namespace

std::vector<fs::path> list_root_files(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (is_root_extension(it->path())) out.push_back(it->path());
  }
  // A failed increment turns the iterator into the end one, so the loop can stop without reaching
  // its own check. The paths gathered so far are dropped, and a partial listing never passes for
  // the whole folder.
  if (ec) return {};
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return out;
}

std::vector<RootFile> scan_extra_roots(const fs::path& folder) {
  std::vector<fs::path> paths = list_root_files(folder);
  if (paths.size() > kMaxRootFiles) {
    logging::warn(kLogTarget, "G11 extra-root: {} files, only {} are evaluated (approved first)", paths.size(),
                  kMaxRootFiles);
    std::set<std::string> approved_names;
    for (const auto& [digest, name] : read_approved_list(folder)) {
      if (name) approved_names.insert(*name);
    }
    // Stable, so both groups stay in path order. With 70 files of which 3 have approved names,
    // those 3 and the first 61 others remain. An approval stored without a name gives no priority.
    std::stable_partition(paths.begin(), paths.end(), [&](const fs::path& p) {
      auto name = name_text(p);
      return name && approved_names.contains(*name);
    });
    // Files skipped below are not replaced from the part cut off here.
    paths.resize(kMaxRootFiles);
  }

  std::vector<RootFile> out;
  for (const fs::path& path : paths) {
    auto name = name_text(path);
    if (!name) continue;
    auto bytes = read_file_limited(path, kRootFileLimit);
    if (!bytes) {
      logging::warn(kLogTarget, "G11 extra-root: skipped (not a regular file, too large or unreadable)");
      continue;
    }
    auto der = trust::pem_to_der(*bytes);
    if (!der || !trust::cert_der_parses(*der)) {
      logging::warn(kLogTarget, "G11 extra-root: not a valid PEM/DER certificate, skipped");
      continue;
    }
    out.push_back(RootFile{std::move(*name), std::move(*der)});
  }
  return out;
}

}  // namespace dravik_zozo_derez::trust_store
