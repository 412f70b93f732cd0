/*
 * Collects the PDF files below a folder, depth first and in the order the system lists them,
 * without sorting. Links are followed, so each opened folder is remembered by device and inode to
 * end loops. Folders and entries that cannot be read are skipped without a report, so an empty
 * result can also mean an unreadable folder. Passing one visited set to several scans keeps a
 * folder they share from being listed twice.
 */
#include "bulk/folder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "util/utf8.h"

namespace dravik_zozo_derez::bulk {
namespace {

struct DirCloser {
  void operator()(DIR* d) const {
    if (d) closedir(d);
  }
};

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The extension of the last component: the text after its last ".", none for a name without one or a name
// whose only "." is its first byte (".pdf" is a hidden file without extension).
std::string_view extension_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::string join(const std::string& folder, std::string_view name) {
  std::string p = folder;
  if (p.empty() || p.back() != '/') p.push_back('/');
  p.append(name);
  return p;
}

}  // namespace

bool is_pdf_path(const std::string& path) {
  std::string_view ext = extension_of(path);
  if (ext.empty() || !dravik_qes_core::util::utf8_valid(ext)) return false;
  if (!ascii_iequals(ext, "pdf")) return false;
  struct stat st {};
  // stat follows links, so a link to a PDF counts as one, while a folder named "x.pdf" fails the
  // regular file test.
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode);
}

void scan_folder_for_documents(const std::string& folder, unsigned depth, std::vector<std::string>& out,
                               VisitedFolders& visited) {
  // A folder at exactly the maximum depth is still read; its subfolders are not.
  if (depth > kFolderScanMaxDepth) return;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return;
  struct stat self {};
  // The identity comes from the open handle, not the path, so it belongs to the folder that is
  // really being read.
  if (::fstat(dirfd(dir.get()), &self) != 0) return;
  // A link back to a parent folder yields a pair already in the set, and the walk turns back here.
  if (!visited.emplace(static_cast<std::uint64_t>(self.st_dev), static_cast<std::uint64_t>(self.st_ino)).second) {
    return;
  }
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir.get());
    if (!entry) break;  // the end, or an error the listing cannot go past
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string full = join(folder, name);
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0) continue;  // unreadable entry or dangling link
    if (S_ISDIR(st.st_mode)) {
      // Skipped at every level below the start; a start folder of that name is still scanned.
      if (name == "hatali") continue;
      // The current folder stays open during the call, so one handle is held for each level of
      // depth.
      scan_folder_for_documents(full, depth + 1, out, visited);
    } else if (S_ISREG(st.st_mode) && is_pdf_path(full)) {
      out.push_back(std::move(full));
    }
  }
}

void scan_folder_for_documents(const std::string& folder, unsigned depth, std::vector<std::string>& out) {
  VisitedFolders visited;
  scan_folder_for_documents(folder, depth, out, visited);
}

}  // namespace dravik_zozo_derez::bulk
