/*
 * Keeps the digests of approved extra roots, each with an optional name, in a text file beside
 * their folder, one entry per line. Plain reading is lenient: unusable lines are skipped, and a
 * file that cannot be read counts as an empty list. Approving and withdrawing hold one lock while
 * they load the list, change it and replace the file, and they leave a present but unreadable file
 * alone. Pairing read_approved_list with write_approved_list by hand goes round that lock and can
 * lose a concurrent change.
 */
#include "trust_store/approved_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "app_dirs/atomic_write.h"

#include "trust_store/read_limited.h"
#include "util/utf8.h"

namespace dravik_zozo_derez::trust_store {
namespace {

namespace util = dravik_qes_core::util;

// Serialises every read-change-write of the approved list in this process.
std::mutex& list_lock() {
  static std::mutex m;
  return m;
}

// A line feed inside a name would end its line early and let the rest be read as a separate entry.
bool has_control_character(std::string_view name) {
  for (char32_t c : util::utf8_decode_lossy(name)) {
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  }
  return false;
}

// The list as it stands for a change: missing is empty; present but unreadable is an error.
std::expected<ApprovedList, util::IoError> read_for_change(const std::filesystem::path& folder) {
  const auto path = approved_list_path(folder);
  struct stat st {};
  // Tells a missing file from an unreadable one. Taking the latter as empty would let the next
  // write replace the whole list with a single entry. lstat does not follow links, so a dangling
  // link counts as present.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return ApprovedList{};
    return std::unexpected(util::IoError::from_errno(errno, path, "trust_store: look at the approved list"));
  }
  auto bytes = read_file_limited(path, kApprovedListLimit);
  if (!bytes) {
    return std::unexpected(
        util::IoError::invalid_data("trust_store: the approved list exists but cannot be read; it is left as it is"));
  }
  return parse_approved_list(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u32string_view trim(std::u32string_view s) {
  while (!s.empty() && is_white_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_white_space(s.back())) s.remove_suffix(1);
  return s;
}

// Exactly 64 hexadecimal digits, folded to lower case so that both spellings give the same key.
std::optional<std::string> digest_of(std::u32string_view s) {
  if (s.size() != 64) return std::nullopt;
  std::string out;
  out.reserve(64);
  for (char32_t c : s) {
    if (c >= '0' && c <= '9') out.push_back(static_cast<char>(c));
    else if (c >= 'a' && c <= 'f') out.push_back(static_cast<char>(c));
    else if (c >= 'A' && c <= 'F') out.push_back(static_cast<char>(c - 'A' + 'a'));
    else return std::nullopt;
  }
  return out;
}

void read_line(std::u32string_view line, ApprovedList& list) {
  if (!line.empty() && line.back() == U'\r') line.remove_suffix(1);
  line = trim(line);
  // Only the first U+0020 separates digest and name, so "<digest> my root.pem" keeps the blank
  // inside the name. A tab there becomes part of the digest text, and the line is skipped.
  const auto blank = line.find(U' ');
  auto digest = digest_of(line.substr(0, blank));
  if (!digest) return;
  std::optional<std::string> name;
  if (blank != std::u32string_view::npos) {
    const auto rest = trim(line.substr(blank + 1));
    if (!rest.empty()) name = util::utf8_encode(rest);
  }
  // When a digest occurs twice, the later line wins, even if it has no name.
  list.insert_or_assign(std::move(*digest), std::move(name));
}

}  // namespace

std::filesystem::path approved_list_path(const std::filesystem::path& folder) {
  std::filesystem::path base = folder;
  // "trusted-roots/" names the same folder as "trusted-roots".
  if (!base.has_filename() && base.has_parent_path()) base = base.parent_path();
  std::filesystem::path out = base;
  // The suffix is appended to the full folder name, so /x/roots.d gives /x/roots.d.approved, next
  // to the folder and not in it.
  out.replace_filename(base.filename().native() + ".approved");
  return out;
}

ApprovedList parse_approved_list(std::string_view bytes) {
  const std::u32string text = util::utf8_decode_lossy(bytes);
  ApprovedList list;
  std::u32string_view rest(text);
  while (!rest.empty()) {
    const auto end = rest.find(U'\n');
    read_line(rest.substr(0, end), list);
    // A last line without a line feed has been read by now; there is nothing left to step over.
    if (end == std::u32string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return list;
}

ApprovedList read_approved_list(const std::filesystem::path& folder) {
  auto bytes = read_file_limited(approved_list_path(folder), kApprovedListLimit);
  // Missing, over the limit or unreadable: to a plain reader nothing is approved.
  if (!bytes) return {};
  return parse_approved_list(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// Writes names without escaping, so they must hold no line feed; approve_extra_root sees to that
// for the names it adds.
std::string format_approved_list(const ApprovedList& list) {
  std::string out;
  for (const auto& [digest, name] : list) {
    out += digest;
    if (name) {
      out += ' ';
      out += *name;
    }
    out += '\n';
  }
  return out;
}

std::expected<void, util::IoError> write_approved_list(const std::filesystem::path& folder, const ApprovedList& list) {
  return dravik_qes_core::app_dirs::replace_file_contents(approved_list_path(folder), format_approved_list(list));
}

std::expected<void, util::IoError> approve_extra_root(const std::filesystem::path& folder, std::string_view digest,
                                                      std::string_view file_name) {
  // The digest must have 64 hexadecimal digits, as read_line skips any other on the next load.
  std::string key(digest);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::optional<std::string> name;
  // An unsuitable name is left out, but the root is still approved.
  if (!file_name.empty() && !has_control_character(file_name)) name = std::string(file_name);
  // Held from the read to the write; otherwise two approvals could start from the same list and
  // the later write would lose the other's entry.
  std::lock_guard lock(list_lock());
  auto list = read_for_change(folder);
  if (!list) return std::unexpected(list.error());
  list->insert_or_assign(std::move(key), std::move(name));
  return write_approved_list(folder, *list);
}

// The digest is looked up as given, so it must be in lower case like the stored keys. False means
// nothing was withdrawn and the file was not rewritten; an error comes only from a failed write.
std::expected<bool, util::IoError> withdraw_approval(const std::filesystem::path& folder, std::string_view digest) {
  std::lock_guard lock(list_lock());
  // An unreadable list holds nothing this process can withdraw; it is not rewritten.
  auto list = read_for_change(folder);
  if (!list) return false;
  if (list->erase(std::string(digest)) == 0) return false;
  auto written = write_approved_list(folder, *list);
  if (!written) return std::unexpected(written.error());
  return true;
}

}  // namespace dravik_zozo_derez::trust_store
