// The bulk scan job: the picked paths turned into an ordered, duplicate-free document list, examined by the
// scan rows, and answered as rows sorted by name; and the start of a scan (cancel slot, then registry).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravik_zozo_derez::bulk {

// One row of the bulk_scan answer.
struct BulkScanEntry {
  std::string path;
  std::string name;
  std::uint64_t size_bytes = 0;
  std::optional<std::uint64_t> page_count;
  bool readable = false;
  bool encrypted = false;
  std::optional<std::string> title;
  std::optional<std::string> signing_blocked;
  std::optional<std::string> signing_blocked_code;
  bool stopped = false;
  // Why an unreadable row could not be read (scan_unreadable.h); none for every other row.
  std::optional<std::string> unreadable_reason;
  std::optional<std::string> unreadable_reason_code;
  // The signatures a scanned PDF already holds; none when the scan did not tell.
  std::optional<std::uint64_t> signature_count;
  bool operator==(const BulkScanEntry&) const = default;
};

// A document whose path is not valid UTF-8 reaches the page only in a lossy form that names no file, so it
// can be neither signed nor shown by that path: its row says so, with this code and text.
inline constexpr std::string_view kPathNotUtf8Code = "DOSYA_ADI_GECERSIZ";
inline constexpr std::string_view kPathNotUtf8Text =
    "Dosyanın adı ya da bulunduğu klasörün yolu desteklenmeyen karakterler içeriyor (UTF-8 değil); bu belge toplu "
    "imzalamada imzalanamaz. Dosyayı ya da klasörü yeniden adlandırıp belgeleri yeniden seçin.";

using ScanCancelFlag = std::shared_ptr<std::atomic<bool>>;

// The compact JSON object, keys in the fixed order, the four facts written as null when absent, `stopped`
// only when true, and the later keys (the unreadable reason, the signature count) only when present. Texts that are not valid UTF-8 carry U+FFFD.
std::string bulk_scan_entry_json(const BulkScanEntry& entry);
// The JSON array of the rows.
std::string bulk_scan_answer_json(const std::vector<BulkScanEntry>& entries);

// True when `a` sorts before `b` in path order: component by component (only "/" separates, repeated
// separators and "." components after the first are ignored, a root sorts first), each compared byte-wise.
bool path_order_less(std::string_view a, std::string_view b);

// Step 1 and 2 of the job: every picked folder walked (links followed, "hatali" left out, 32 levels, no
// folder twice), every picked PDF file kept, everything else dropped; then sorted in path order with each run
// of equal paths (same_path) reduced to its first.
std::vector<std::string> bulk_collect_documents(const std::vector<std::string>& paths);

// The examination of the ordered documents: one row per path in the same order, records in BulkScanRegistry,
// the cancel flag honoured. The verification child's scan loop provides it.
using BulkScanRows = std::function<std::vector<BulkScanEntry>(const std::vector<std::string>&, const ScanCancelFlag&)>;

// The whole job: collect, examine with `rows`, then sort the rows by `name` bytes (stable, so equal names keep
// path order).
std::vector<BulkScanEntry> bulk_scan_job(const std::vector<std::string>& paths, const ScanCancelFlag& cancel,
                                         const BulkScanRows& rows);

// The name of a path as a row shows it: the last component when it is valid UTF-8, else "belge.pdf".
std::string bulk_scan_name(std::string_view path);

}  // namespace dravik_zozo_derez::bulk
