/*
 * Decides where each signed PDF of a bulk run goes and where the source of a failed one is copied.
 * prepare_run_placement fixes the layout once for the whole file list, and
 * output_root_over_sources tells whether a mirrored output tree would fall on the sources. For
 * each file, bulk_output_target then makes the folder and applies the overwrite policy, consulting
 * TakenPaths for names this run has already claimed. Files appear under their final name through a
 * temporary file beside the target and publish_no_replace, which bulk_copy_failed_source uses for
 * its own copies.
 */
#include "bulk/orchestrator/placement.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "bulk/file_helpers.h"
#include "bulk/run_helpers.h"
#include "bulk/scan_job.h"
#include "logging/log.h"

namespace dravik_zozo_derez::bulk {
namespace {

namespace fs = std::filesystem;
using dravik_qes_core::templates::TrDateTime;

// The last number next_free_target tries; as it starts at 2, a name has at most 9998 numbered
// alternatives.
constexpr std::uint32_t kLastNumber = 9999;

// The components of a path: "/" for a leading root, then every name; empty names and "." after the first
// component are dropped, ".." is kept.
std::vector<std::string> components(std::string_view path) {
  // Paths are compared as lists of names, not as text, so "/ab" never counts as lying under "/a".
  // "/a//b/./c/" gives "/", "a", "b", "c".
  std::vector<std::string> out;
  std::size_t pos = 0;
  if (!path.empty() && path.front() == '/') out.emplace_back("/");
  while (pos < path.size()) {
    while (pos < path.size() && path[pos] == '/') ++pos;
    std::size_t start = pos;
    while (pos < path.size() && path[pos] != '/') ++pos;
    std::string_view c = path.substr(start, pos - start);
    if (c.empty()) continue;
    if (c == "." && !out.empty()) continue;
    out.emplace_back(c);
  }
  return out;
}

// Puts the components from `from` up to but not including `to` back together. The root already
// ends in a slash, so "/" and "a" give "/a"; an empty range gives an empty string.
std::string join(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (parts[i] == "/") {
      out = "/";
      continue;
    }
    if (!out.empty() && out.back() != '/') out += '/';
    out += parts[i];
  }
  return out;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The top bits of the first byte give the length: 0xC4 shifted right by 5 is 6, so two bytes.
    // A continuation byte in first place matches nothing and gives 0.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 2) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses longer encodings than needed, surrogates and values above U+10FFFF. C0 AF, for
    // instance, decodes to 0x2F, which fits in one byte.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n;
  }
  return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Leading and trailing white space: ASCII blanks and the no-break and ideographic spaces.
std::string_view trim_blanks(std::string_view s) {
  // One blank goes per pass, with multi-byte spaces removed whole, so mixed runs are trimmed and
  // no character is cut in half.
  for (;;) {
    if (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    else if (s.starts_with("\xC2\xA0")) s.remove_prefix(2);
    else if (s.starts_with("\xE3\x80\x80")) s.remove_prefix(3);
    else break;
  }
  for (;;) {
    if (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    else if (s.ends_with("\xC2\xA0")) s.remove_suffix(2);
    else if (s.ends_with("\xE3\x80\x80")) s.remove_suffix(3);
    else break;
  }
  return s;
}

std::string_view trim_dots(std::string_view s) {
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

// The parent's path relative to the root, or none when it does not lie under it; a remainder holding ".."
// could climb out of the output tree and counts as outside.
std::optional<std::string> relative_under(std::string_view parent, std::string_view root) {
  const auto p = components(parent);
  const auto r = components(root);
  // An empty root would otherwise be a prefix of every path.
  if (r.empty() || p.size() < r.size()) return std::nullopt;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (p[i] != r[i]) return std::nullopt;
  }
  for (std::size_t i = r.size(); i < p.size(); ++i) {
    if (p[i] == ".." || p[i] == "/") return std::nullopt;
  }
  // With root "/a/b", the parent "/a/b/c" gives "c" and "/a/b" itself gives an empty string, which
  // callers must tell apart from none.
  return join(p, r.size(), p.size());
}

// The last component of the output root, or "imzali" when it has none or it is not valid UTF-8.
std::string output_root_name(std::string_view output_root) {
  const auto c = components(output_root);
  if (c.empty() || c.back() == "/" || c.back() == ".." || c.back() == "." || !valid_utf8(c.back())) return "imzali";
  return c.back();
}

bool exists_at(const fs::path& p) {
  // lstat does not follow links, so a dangling link still counts as occupying its name.
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

bool occupied(const fs::path& p, const TakenPaths& taken) { return taken.contains(p) || exists_at(p); }

// The same file: the same normal path, or (following links) the same device and inode.
bool same_file(const fs::path& a, const fs::path& b) {
  // The textual test also answers for paths that do not exist yet; the inode test below finds
  // links to the same file.
  if (a.lexically_normal() == b.lexically_normal()) return true;
  struct stat sa{}, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A folder as it is compared with the sources' folders: resolved when it exists, else as a normal path.
fs::path resolved_folder(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::canonical(p, ec);
  return ec ? fs::absolute(p, ec).lexically_normal() : r;
}

// Compares element by element after both sides were resolved; a folder counts as within itself.
bool within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // the empty last element of a path that ends with "/"
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Creates the folder with its missing parents; the error number of a failure, 0 on success.
int make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return ec.value() != 0 ? ec.value() : EIO;
  // Guards the result as well as the call: the path must really be a folder before a file is
  // placed in it.
  if (!fs::is_directory(folder, ec)) return ENOTDIR;
  return 0;
}

std::string two(unsigned v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

}  // namespace

std::string bulk_output_stamp(const TrDateTime& t) {
  // Fifteen zeros keep the length of a real stamp such as 20240307_090502 when the year does not
  // fit four digits.
  if (t.year < 0 || t.year > 9999) return std::string(15, '0');
  std::string y = std::to_string(t.year);
  while (y.size() < 4) y.insert(y.begin(), '0');
  return y + two(t.month) + two(t.day) + "_" + two(t.hour) + two(t.minute) + two(t.second);
}

std::string clean_output_folder_name(std::string_view name, const TrDateTime& now) {
  std::string kept;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // Without separators the name stays a single path component: "a/b" becomes "ab".
    if (c == '/' || c == ':' || c == '\\' || c < 0x20 || c == 0x7F) continue;
    // U+0080 to U+009F: C2 80 … C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < name.size()) {
      const auto d = static_cast<unsigned char>(name[i + 1]);
      if (d >= 0x80 && d <= 0x9F) {
        ++i;
        continue;
      }
    }
    kept.push_back(static_cast<char>(c));
  }
  // The search restarts after each removal, because a longer run of dots needs several passes:
  // "...." takes two, while "a...b" ends as "a.b".
  for (std::size_t at; (at = kept.find("..")) != std::string::npos;) kept.erase(at, 2);
  // Blanks are trimmed again after the dots because removing a dot can expose one: ". x" becomes "
  // x" and then "x". A name made only of dots and blanks ends empty and takes the stamped
  // fallback.
  std::string_view s = trim_blanks(trim_dots(trim_blanks(kept)));
  if (s.empty()) return "imzali_" + bulk_output_stamp(now);
  return std::string(s);
}

RunPlacement prepare_run_placement(const OutputPlacementArg& arg, const std::vector<std::string>& files,
                                   const TrDateTime& now) {
  RunPlacement out;
  if (std::holds_alternative<OutputPlacementArg::SameFolder>(arg.value)) {
    out.kind = RunPlacement::Kind::Same;
    return out;
  }
  const auto* mirrored = std::get_if<OutputPlacementArg::MirroredRoot>(&arg.value);
  // Without a mirrored root or without files, the placement is answered as it was constructed.
  if (!mirrored || files.empty()) return out;
  std::optional<std::vector<std::string>> common;
  // Narrows to the longest folder prefix shared by all files. For /d/a/x.pdf and /d/b/y.pdf it is
  // "/", "d": the source root is "/d", and a folder name "out" gives the output root "/out",
  // beside it.
  for (const auto& f : files) {
    auto parts = components(f);
    if (!parts.empty()) parts.pop_back();  // the file's own name
    if (!common) {
      common = std::move(parts);
      continue;
    }
    std::size_t n = 0;
    while (n < common->size() && n < parts.size() && (*common)[n] == parts[n]) ++n;
    common->resize(n);
  }
  bool named = false;
  // A prefix of only "/" or dots names no folder that an output tree could be put beside, so the
  // placement stays as constructed.
  for (const auto& c : *common) named = named || (c != "/" && c != "." && c != "..");
  if (!named) return out;
  const std::string root = join(*common, 0, common->size());
  const std::string name = clean_output_folder_name(mirrored->folder_name, now);
  const fs::path parent = fs::path(root).parent_path();
  out.kind = RunPlacement::Kind::Mirrored;
  out.source_root = root;
  out.output_root = (parent.empty() ? fs::path(root) / name : parent / name).string();
  return out;
}

bool output_root_over_sources(const RunPlacement& placement, const std::vector<std::string>& files) {
  if (placement.kind != RunPlacement::Kind::Mirrored) return false;
  // Links are resolved first, so an output root that reaches the sources through a link is
  // recognised too.
  const fs::path out = resolved_folder(placement.output_root);
  // For example, files from /d/a with the folder name "a" give the output root /d/a, which is the
  // source root itself.
  if (within(out, resolved_folder(placement.source_root))) return true;
  for (const auto& f : files) {
    // A source folder may itself be a link leading outside the source root, so each one is also
    // compared with the output root.
    const fs::path folder = resolved_folder(fs::path(bulk_file_names(f).parent));
    if (out == folder) return true;
  }
  return false;
}

BulkFileNames bulk_file_names(std::string_view source) {
  BulkFileNames n;
  n.display = bulk_scan_name(source);
  const std::size_t slash = source.rfind('/');
  if (slash == std::string_view::npos) n.parent = ".";
  else if (slash == 0) n.parent = "/";
  else n.parent = std::string(source.substr(0, slash));
  std::string_view stem = n.display;
  const std::size_t dot = stem.rfind('.');
  // Only the last extension goes: "a.b.pdf" gives "a.b". A dot in first place is part of the name,
  // so ".pdf" stays whole.
  if (dot != std::string_view::npos && dot != 0) stem = stem.substr(0, dot);
  // Blanks inside the name are the user's: only a stem that is nothing but blanks gives way to "belge".
  n.stem = trim_blanks(stem).empty() ? "belge" : std::string(stem);
  return n;
}

// Stored in normal form, as contains looks them up, so "a/./b" and "a/b" are one entry.
void TakenPaths::add(const fs::path& p) { paths_.insert(p.lexically_normal().string()); }

bool TakenPaths::contains(const fs::path& p) const { return paths_.contains(p.lexically_normal().string()); }

std::optional<fs::path> next_free_target(const fs::path& target, const TakenPaths& taken) {
  const fs::path folder = target.parent_path();
  const std::string name = target.filename().string();
  for (std::uint32_t n = 2; n <= kLastNumber; ++n) {
    fs::path candidate = folder / numbered_name(name, n);
    if (!occupied(candidate, taken)) return candidate;
  }
  return std::nullopt;
}

OutputTarget bulk_output_target(std::string_view source, const BulkFileNames& names, std::string_view stamp,
                                const RunPlacement& placement, OverwritePolicy policy, const TakenPaths& taken) {
  fs::path folder;
  std::string file_name = names.stem + "_imzali_" + std::string(stamp) + ".pdf";
  switch (placement.kind) {
    case RunPlacement::Kind::Nested: folder = fs::path(names.parent) / "imzali"; break;
    case RunPlacement::Kind::Same: folder = fs::path(names.parent); break;
    case RunPlacement::Kind::Mirrored: {
      // A file under the source root keeps its sub-folders in the output tree; one outside it gets
      // a folder with the output root's name beside the source.
      if (auto rel = relative_under(names.parent, placement.source_root)) {
        folder = rel->empty() ? fs::path(placement.output_root) : fs::path(placement.output_root) / *rel;
      } else {
        folder = fs::path(names.parent) / output_root_name(placement.output_root);
      }
      file_name = names.display;
      break;
    }
  }
  OutputTarget out;
  // Whatever the cause, a folder that cannot be made fails this file only: the other files' folders may
  // well lie on another disk.
  if (const int err = make_folder(folder); err != 0) {
    out.kind = OutputTarget::Kind::Fail;
    out.code = bulk_folder_failure_code(err);
    return out;
  }
  const fs::path target = folder / file_name;
  // Whatever the policy says, the signed copy never takes the place of the document it was made from.
  if (same_file(target, fs::path(std::string(source)))) {
    out.kind = OutputTarget::Kind::Fail;
    out.code = BulkErrorKind::YAZMA_HATASI;
    out.reason = kTargetIsSourceText;
    return out;
  }
  // Names claimed by this run are kept apart from names on disk, because Overwrite may replace
  // only the latter.
  const bool in_run = taken.contains(target);
  const bool occupied_now = in_run || exists_at(target);
  if (policy == OverwritePolicy::Skip && occupied_now) {
    out.kind = OutputTarget::Kind::Skip;
    return out;
  }
  // Under Overwrite, two sources that map to one name must not destroy each other's result: the
  // second gets a number. Under Skip, an occupied name has already returned above.
  const bool numbered = policy == OverwritePolicy::Suffix ? occupied_now : in_run;
  if (!numbered) {
    out.path = target;
    out.replace = policy == OverwritePolicy::Overwrite;
    return out;
  }
  auto free = next_free_target(target, taken);
  if (!free) {
    out.kind = OutputTarget::Kind::Fail;
    out.code = BulkErrorKind::YAZMA_HATASI;
    return out;
  }
  out.path = std::move(*free);
  return out;
}

// Returns 0 or an error number. The temporary name is gone after success; after a failure it is
// left for the caller to remove.
int publish_no_replace(const fs::path& temp, const fs::path& target) {
  if (::syscall(SYS_renameat2, AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  // Only these errors suggest that the flag or call is unsupported. Others, EEXIST among them, are
  // the real answer and go straight back.
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
  // A file system without the no-replace rename: a hard link is refused just as well when the name exists.
  if (::link(temp.c_str(), target.c_str()) != 0) return errno;
  ::unlink(temp.c_str());
  return 0;
}

// Builds a name but creates nothing. Staying in the target's folder keeps the later rename on one
// file system; process id, clock and counter keep names distinct, even for two calls at the same
// instant.
fs::path bulk_temp_beside(const fs::path& target) {
  static std::atomic<std::uint64_t> counter{0};
  const auto nanos = std::chrono::steady_clock::now().time_since_epoch().count();
  const std::string name = valid_utf8(target.filename().string()) ? target.filename().string() : "belge";
  return target.parent_path() / ("." + name + ".bulk-" + std::to_string(::getpid()) + "-" + std::to_string(nanos) +
                                 "-" + std::to_string(counter.fetch_add(1)));
}

// Copies the source and leaves the original in place. Each failure is logged and ends the
// function, so a folder or row is recorded only for a copy that was really published.
void bulk_copy_failed_source(std::string_view source, const BulkFileNames& names, const RunPlacement& placement,
                             BulkErrorCode code, std::string_view reason, std::vector<fs::path>& error_folders,
                             std::vector<BulkErrorRow>& error_rows) {
  namespace logging = dravik_qes_core::logging;
  fs::path folder;
  if (placement.kind == RunPlacement::Kind::Mirrored) {
    const fs::path out_parent = fs::path(placement.output_root).parent_path();
    const std::string root_name = output_root_name(placement.output_root) + "_hatali";
    // The error tree stands beside the output tree: for /d/out it is /d/out_hatali.
    const fs::path error_root = out_parent.empty() ? fs::path("hatali") : out_parent / root_name;
    if (auto rel = relative_under(names.parent, placement.source_root)) {
      folder = rel->empty() ? error_root : error_root / *rel;
    } else {
      folder = fs::path(names.parent) / "hatali";
    }
  } else {
    folder = fs::path(names.parent) / "hatali";
  }
  if (const int err = make_folder(folder); err != 0) {
    logging::warn(kOrchestratorLogTarget, "hatali klasörü açılamadı: {}", std::error_code(err, std::generic_category()).message());
    return;
  }
  // Only names on disk matter here, so the search for a free name gets an empty set.
  const TakenPaths none;
  fs::path target = folder / names.display;
  if (exists_at(target)) {
    auto free = next_free_target(target, none);
    if (!free) {
      logging::warn(kOrchestratorLogTarget, "hatali kopyası yazılamadı: {}", "every numbered name is taken");
      return;
    }
    target = std::move(*free);
  }
  const fs::path temp = bulk_temp_beside(target);
  std::error_code ec;
  // The copy is written under the temporary name, so the final name never shows a half-written
  // file.
  if (!fs::copy_file(fs::path(std::string(source)), temp, fs::copy_options::none, ec)) {
    fs::remove(temp, ec);
    logging::warn(kOrchestratorLogTarget, "hatali kopyası yazılamadı: {}", ec ? ec.message() : "copy failed");
    return;
  }
  // A name that appears meanwhile is kept: the copy moves to the next free number.
  int err = publish_no_replace(temp, target);
  // Ends when publishing succeeds, fails for another reason or no number is free; in the last case
  // err still holds EEXIST and is handled below.
  while (err == EEXIST) {
    auto free = next_free_target(target, none);
    if (!free) break;
    target = std::move(*free);
    err = publish_no_replace(temp, target);
  }
  if (err != 0) {
    fs::remove(temp, ec);
    logging::warn(kOrchestratorLogTarget, "hatali kopyası yazılamadı: {}", std::error_code(err, std::generic_category()).message());
    return;
  }
  const fs::path copied_in = target.parent_path();
  bool known = false;
  // Each folder is listed once, however many failed files land in it, while every copy gets its
  // own row.
  for (const auto& f : error_folders) known = known || same_path(std::string_view(f.native()), copied_in.native());
  if (!known) error_folders.push_back(copied_in);
  error_rows.push_back({copied_in, bulk_error_line(names.display, bulk_error_code_text(code), reason)});
}

}  // namespace dravik_zozo_derez::bulk
