// The folder walk of a bulk scan: the PDF files below a picked folder, "hatali" folders left out, each folder walked once.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravik_zozo_derez::bulk {

// The deepest level below a picked folder that is still read (the picked folder is level 0).
inline constexpr unsigned kFolderScanMaxDepth = 32;

// True when `path` names a regular file (links followed) whose extension is "pdf" in any ASCII case. A name
// without an extension, or whose extension is not valid UTF-8, is no document.
bool is_pdf_path(const std::string& path);

// The folders already walked, by (device, inode): a link back to an ancestor or a second link to one folder
// never lists a document twice and the walk ends in bounded time.
using VisitedFolders = std::set<std::pair<std::uint64_t, std::uint64_t>>;

// Appends to `out` every document below `folder` in listing order: sub-folders (links followed) named exactly
// "hatali" are skipped, others are walked one level deeper, up to kFolderScanMaxDepth; a folder that cannot
// be listed, an entry that cannot be read and a dangling link add nothing, silently.
void scan_folder_for_documents(const std::string& folder, unsigned depth, std::vector<std::string>& out,
                               VisitedFolders& visited);

// The same with a fresh visited set (one picked folder).
void scan_folder_for_documents(const std::string& folder, unsigned depth, std::vector<std::string>& out);

}  // namespace dravik_zozo_derez::bulk
