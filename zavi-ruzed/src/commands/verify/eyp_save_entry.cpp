/*
 * Saves a package part to a path the user picks, and builds the answer for the page. The run reads
 * the part, proposes a name, asks the dialog and hands the chosen path to the writer. The writer
 * first compares the two locations, then checks the folder for macro-capable names, and only then
 * writes, with the mark applied by a callback inside the atomic write. Two flags set in that
 * callback decide which failure text or warning the caller gets.
 */
#include "commands/verify/eyp_save_entry.h"

#include <system_error>

#include "app_dirs/atomic_write.h"
#include "commands/verify/eyp_package_entry.h"
#include "commands/verify/eyp_saved_name.h"
#include "platform/download_mark.h"
#include "util/utf8.h"

namespace dravik_zozo_derez::commands::verify {
namespace {

namespace fs = std::filesystem;
using dravik_qes_core::util::IoError;

}  // namespace

dravik_qes_core::json::Value saved_entry_json(const SavedEntry& saved) {
  auto o = dravik_qes_core::json::Value::object();
  o["file_name"] = saved.file_name;
  o["warning"] = saved.warning ? dravik_qes_core::json::Value(*saved.warning) : dravik_qes_core::json::Value(nullptr);
  return o;
}

// Resolves links and relative steps so that two spellings of one file compare equal: "./a.eyp" and
// "/d/a.eyp" match when the working folder is /d. A target that does not exist yet is resolved
// through its folder instead.
std::optional<fs::path> comparable_path(const fs::path& path) {
  std::error_code ec;
  if (fs::exists(path, ec)) {
    auto canonical = fs::canonical(path, ec);
    if (!ec) return canonical;
  }
  if (!path.has_filename()) return std::nullopt;
  fs::path parent = path.parent_path();
  // A bare file name has an empty parent, which is_directory would not accept as the current
  // folder.
  if (parent.empty()) parent = ".";
  ec.clear();
  if (!fs::is_directory(parent, ec)) return std::nullopt;
  auto folder = fs::canonical(parent, ec);
  if (ec) return std::nullopt;
  return folder / path.filename();
}

std::string file_url_of(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  // The loop runs over bytes, not characters, and unsigned so that the shift below yields an index
  // from 0 to 15. A space becomes "%20" and "ş" (C5 9F) becomes "%C5%9F".
  for (unsigned char c : absolute.string()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      url.push_back(static_cast<char>(c));
    } else {
      url.push_back('%');
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 0x0F]);
    }
  }
  return url;
}

std::expected<SavedEntry, std::string> save_package_entry(const fs::path& package_path, const fs::path& target,
                                                          std::string_view bytes) {
  const auto package_at = comparable_path(package_path);
  const auto target_at = comparable_path(target);
  // When either location has no comparable form the check is passed over, and the write below
  // succeeds or fails by itself.
  if (package_at && target_at && *package_at == *target_at) {
    return std::unexpected(std::string(kSaveOntoPackageText));
  }

  // Decided before anything is written: where the folder's file system keeps no mark, a macro-capable file
  // is never created.
  const bool macro = macro_capable_name(target.filename().string());
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  if (macro && !dravik_platform::folder_keeps_download_mark(folder)) {
    return std::unexpected(std::string(kSaveMacroUnmarkedText));
  }

  // The mark goes on the temporary file, so the target is never seen without it and a refusal leaves the
  // target as it was.
  const std::string origin = file_url_of(package_path);
  // write_atomic reports a refused mark and an ordinary write error alike as a failure, so the
  // callback records here which of the two happened.
  bool refused = false;
  bool unmarked = false;
  auto mark = [&](const fs::path& written) -> std::expected<void, IoError> {
    auto marked = dravik_platform::write_download_mark(written, origin, origin);
    if (marked) return {};
    if (macro) {
      // Returning the error makes the atomic write give up before the temporary file takes the
      // target's place.
      refused = true;
      return std::unexpected(IoError::from_errno(marked.error(), written, "eyp_save: download mark"));
    }
    unmarked = true;
    return {};
  };
  if (auto written = dravik_qes_core::app_dirs::write_atomic(target, bytes, 0666, mark); !written) {
    return std::unexpected(std::string(refused ? kSaveMacroUnmarkedText : kSaveWriteFailedText));
  }

  SavedEntry saved;
  // File names on disk may hold bytes that are not valid UTF-8, so the name is converted lossily
  // before it goes into JSON.
  saved.file_name = target.has_filename() ? dravik_qes_core::util::utf8_lossy(target.filename().string())
                                          : dravik_qes_core::util::utf8_lossy(target.string());
  if (unmarked) saved.warning = std::string(kSaveUnmarkedWarning);
  return saved;
}

std::expected<std::optional<SavedEntry>, std::string> eyp_save_entry_run(const EypSessions& sessions,
                                                                         std::string_view token, std::string_view kind,
                                                                         std::uint64_t index,
                                                                         const EntrySaveDialog& dialog) {
  // Read before the dialog opens, so a lost session or changed package is reported without asking
  // for a name. The bytes stay in memory meanwhile, and later changes to the package do not affect
  // what is saved.
  auto entry = package_entry_read(sessions, token, kind, index);
  if (!entry) return std::unexpected(std::move(entry.error()));
  const std::string proposed = eyp_saved_name(entry->name, kind, index);
  EntrySaveAnswer answer;
  if (dialog) answer = dialog(proposed);
  // The outer level is empty when the dialog gave no answer or no dialog function was passed,
  // which is an error. An empty inner level is a cancel, which is a success without an entry.
  if (!answer) return std::unexpected(std::string(kSaveDialogClosedText));
  if (!*answer) return std::optional<SavedEntry>();
  auto saved = save_package_entry(entry->package_path, fs::path(**answer), entry->bytes);
  if (!saved) return std::unexpected(std::move(saved.error()));
  return std::optional<SavedEntry>(std::move(*saved));
}

}  // namespace dravik_zozo_derez::commands::verify
