/*
 * Turns picked files and folders into scan rows and writes those rows as JSON. bulk_scan_job
 * collects the documents, passes them with the cancel flag to the `rows` callback, and sorts what
 * comes back by name. Removing duplicates depends on the sort before it: path_order_less puts
 * equal paths next to each other, and same_path then needs to look only at neighbours. The
 * single-row and the array answer share write_entry, so a row has the same form in both.
 */
#include "bulk/scan_job.h"

#include <sys/stat.h>

#include <algorithm>

#include "bulk/folder_scan.h"
#include "bulk/run_helpers.h"
#include "json/text_writer.h"
#include "util/utf8.h"

namespace dravik_zozo_derez::bulk {
namespace {

namespace json = dravik_qes_core::json;

void optional_text(json::TextWriter& w, std::string_view key, const std::optional<std::string>& value) {
  w.key(key);
  if (value) w.string(*value);
  else w.null();
}

void write_entry(json::TextWriter& w, const BulkScanEntry& e) {
  w.begin_object();
  w.key("path");
  w.string(e.path);
  w.key("name");
  w.string(e.name);
  w.key("size_bytes");
  w.unsigned_number(e.size_bytes);
  w.key("page_count");
  if (e.page_count) w.unsigned_number(*e.page_count);
  else w.null();
  w.key("readable");
  w.boolean(e.readable);
  w.key("encrypted");
  w.boolean(e.encrypted);
  optional_text(w, "title", e.title);
  optional_text(w, "signing_blocked", e.signing_blocked);
  optional_text(w, "signing_blocked_code", e.signing_blocked_code);
  if (e.stopped) {
    w.key("stopped");
    w.boolean(true);
  }
  if (e.unreadable_reason) optional_text(w, "unreadable_reason", e.unreadable_reason);
  if (e.unreadable_reason_code) optional_text(w, "unreadable_reason_code", e.unreadable_reason_code);
  if (e.signature_count) {
    w.key("signature_count");
    w.unsigned_number(*e.signature_count);
  }
  w.end_object();
}

// The components that count for ordering: a root marker first for an absolute path, then the names without
// empty and non-leading "." components.
std::vector<std::string_view> order_components(std::string_view p) {
  std::vector<std::string_view> out;
  const bool absolute = !p.empty() && p.front() == '/';
  if (absolute) out.emplace_back();  // the root: an empty name sorts before every name
  std::size_t pos = 0;
  bool leading = !absolute;
  while (pos < p.size()) {
    while (pos < p.size() && p[pos] == '/') ++pos;
    std::size_t start = pos;
    while (pos < p.size() && p[pos] != '/') ++pos;
    std::string_view c = p.substr(start, pos - start);
    // Only trailing separators, or a path made of nothing else, lead to an empty component here,
    // so "a/b/" ends with "a" and "b".
    if (c.empty()) break;
    // Must drop the same "." components as same_path does. If the two differed, equal paths could
    // be sorted apart and a duplicate would survive.
    if (c == "." && !leading) continue;
    leading = false;
    out.push_back(c);
  }
  return out;
}

bool is_folder(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a folder counts as a folder. A path that cannot be
  // examined counts as none and goes on to the is_pdf_path test.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string bulk_scan_entry_json(const BulkScanEntry& entry) {
  std::string out;
  json::TextWriter w(out);
  write_entry(w, entry);
  return out;
}

std::string bulk_scan_answer_json(const std::vector<BulkScanEntry>& entries) {
  std::string out;
  json::TextWriter w(out);
  w.begin_array();
  for (const auto& e : entries) write_entry(w, e);
  w.end_array();
  return out;
}

bool path_order_less(std::string_view a, std::string_view b) {
  auto ca = order_components(a);
  auto cb = order_components(b);
  // An absolute path (root marker "") and a relative one differ in their first component only by that marker.
  const bool ra = !a.empty() && a.front() == '/';
  const bool rb = !b.empty() && b.front() == '/';
  if (ra != rb) return ra;
  // Comparing whole components puts "a/x" before "a-b/x", since "a" is a prefix of "a-b". Plain
  // byte order would reverse them, because "-" sorts before "/".
  return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}

std::vector<std::string> bulk_collect_documents(const std::vector<std::string>& paths) {
  std::vector<std::string> found;
  // One set serves all picked paths, so a folder picked both by itself and through its parent is
  // walked once.
  VisitedFolders visited;
  for (const auto& p : paths) {
    if (is_folder(p)) scan_folder_for_documents(p, 0, found, visited);
    else if (is_pdf_path(p)) found.push_back(p);
  }
  // Stability decides which spelling of a path survives: if "/a//b.pdf" was found before
  // "/a/b.pdf", the first one is kept.
  std::stable_sort(found.begin(), found.end(),
                   [](const std::string& x, const std::string& y) { return path_order_less(x, y); });
  std::vector<std::string> unique;
  unique.reserve(found.size());
  for (auto& p : found) {
    // Comparing with the last kept path is enough, as the sort made equal paths adjacent.
    if (!unique.empty() && same_path(std::string_view(unique.back()), p)) continue;
    unique.push_back(std::move(p));
  }
  return unique;
}

std::vector<BulkScanEntry> bulk_scan_job(const std::vector<std::string>& paths, const ScanCancelFlag& cancel,
                                         const BulkScanRows& rows) {
  std::vector<std::string> documents = bulk_collect_documents(paths);
  // `rows` must hold a callable, since calling an empty std::function throws.
  std::vector<BulkScanEntry> entries = rows(documents, cancel);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const BulkScanEntry& x, const BulkScanEntry& y) { return x.name < y.name; });
  return entries;
}

std::string bulk_scan_name(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // "/a/b.pdf/" gives "b.pdf", while "/" is trimmed to nothing and gets the fallback. The fallback
  // is a display name only, so several rows can share it.
  if (name.empty() || name == "." || name == ".." || !dravik_qes_core::util::utf8_valid(name)) return "belge.pdf";
  return std::string(name);
}

}  // namespace dravik_zozo_derez::bulk
