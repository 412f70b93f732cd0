// The bulk picking, scanning and preview commands of the main page: the dialog's answer, the scan's start and
// job, the preview job, each with its Turkish failure text.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "bulk/scan_job.h"
#include "bulk/scan_registry.h"
#include "commands/bulk.h"

namespace dravik_zozo_derez::runtime {
class Runtime;
}

namespace dravik_zozo_derez::commands {

inline constexpr std::string_view kPickClosedText = "Seçim penceresi beklenmedik şekilde kapandı";
inline constexpr std::string_view kScanFailedText = "Klasör taranamadı. Lütfen tekrar deneyin.";

// The dialog's chosen items as paths, in order: a plain path stays; a "file" URL whose host is empty or
// "localhost" becomes its percent-decoded path; any other URL, or a URL that does not decode, is dropped.
std::vector<std::string> bulk_picked_paths(const std::vector<std::string>& items);

// The start of a scan, in this order: a new flag in the slot (the earlier scan's flag raised), then the
// registry emptied. The two locks are never held together.
ScanCancelFlag bulk_scan_begin(ScanCancelSlot& slot, bulk::BulkScanRegistry& registry);

// bulk_scan with the examination supplied: the start above, then the job on the blocking pool. The answer is
// the JSON array of rows; a job that ends abnormally gives kScanFailedText.
asio::awaitable<std::expected<std::string, std::string>> bulk_scan(runtime::Runtime& rt, std::vector<std::string> paths,
                                                                   bulk::BulkScanRows rows);

// bulk_preview: the preview job on the blocking pool; its text or its failure, "Önizleme açılamadı." when the
// job ends abnormally.
asio::awaitable<std::expected<std::string, std::string>> bulk_preview(runtime::Runtime& rt, std::string path);

}  // namespace dravik_zozo_derez::commands
