/*
 * Turns picked items into file paths, and runs folder scans and previews on the blocking pool so
 * that file work does not hold the coroutine's thread. A picked URL passes through the scheme
 * test, the host test and percent-decoding, and falls out at the first one it fails. A scan first
 * takes a fresh cancel flag and empties the shared registry, then gives the flag to its job; a
 * preview touches neither.
 */
#include "commands/bulk_scan.h"

#include "bulk/preview_read.h"
#include "runtime/runtime.h"

namespace dravik_zozo_derez::commands {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Works on bytes: "%C5%9F" becomes the two bytes C5 9F, and a '+' stays a '+'. One broken escape
// fails the whole text.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // In "a%4" i is 1 and the size 3, so 1 + 2 >= 3 refuses; "a%41" has size 4 and gives "aA".
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// Only `a` is folded, so `lower` must already be in lower case.
bool ascii_lower_equals(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The scheme of a URL ("file" in "file:///a"), or none for a plain path.
std::optional<std::string_view> url_scheme(std::string_view item) {
  std::size_t colon = item.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = item[i];
    // Digits and "+-." count only after the first character, so "1a:b" and "/tmp/a:b" are plain
    // paths.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
  }
  return item.substr(0, colon);
}

}  // namespace

std::vector<std::string> bulk_picked_paths(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    auto scheme = url_scheme(item);
    if (!scheme) {
      if (!item.empty()) out.push_back(item);
      continue;
    }
    if (!ascii_lower_equals(*scheme, "file")) continue;
    std::string_view rest = std::string_view(item).substr(scheme->size() + 1);
    if (!rest.starts_with("//")) continue;
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) continue;
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !ascii_lower_equals(host, "localhost")) continue;
    std::string_view path = rest.substr(slash);
    // The cut comes before decoding, so an escaped "%3F" or "%23" stays part of the file name
    // while a raw '?' or '#' ends the path.
    if (std::size_t cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
    auto decoded = percent_decode(path);
    if (!decoded || decoded->empty()) continue;
    out.push_back(std::move(*decoded));
  }
  return out;
}

ScanCancelFlag bulk_scan_begin(ScanCancelSlot& slot, bulk::BulkScanRegistry& registry) {
  ScanCancelFlag flag = slot.begin_scan();
  registry.clear();
  return flag;
}

asio::awaitable<std::expected<std::string, std::string>> bulk_scan(runtime::Runtime& rt, std::vector<std::string> paths,
                                                                   bulk::BulkScanRows rows) {
  // Done before the job is queued, so this scan's own job cannot start on a registry that still
  // holds old entries.
  ScanCancelFlag flag = bulk_scan_begin(scan_cancel_slot(), bulk::BulkScanRegistry::global());
  auto job = [paths = std::move(paths), flag, rows = std::move(rows)] {
    return bulk::bulk_scan_answer_json(bulk::bulk_scan_job(paths, flag, rows));
  };
  auto outcome = co_await runtime::spawn_blocking(rt, std::move(job));
  if (!outcome) co_return std::unexpected(std::string(kScanFailedText));
  co_return std::move(*outcome);
}

asio::awaitable<std::expected<std::string, std::string>> bulk_preview(runtime::Runtime& rt, std::string path) {
  auto job = [path = std::move(path)] { return bulk::bulk_preview_read(path); };
  // The result has two layers: the outer one tells whether the job ended normally, the inner one
  // is the preview's own text or failure and is passed on unchanged.
  auto outcome = co_await runtime::spawn_blocking(rt, std::move(job));
  if (!outcome) co_return std::unexpected(std::string(bulk::kPreviewFailedText));
  co_return std::move(*outcome);
}

}  // namespace dravik_zozo_derez::commands
