// The rows of the bulk scan: one scan-mode child per PDF, strictly one after another, each file read once
// and its digest recorded for the signing flow.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bulk/scan_job.h"
#include "bulk/scan_registry.h"
#include "child/child_program_locator.h"

namespace dravik_zozo_derez::verify_child {

// Only this many files of one list are scanned; the rest get stopped rows.
inline constexpr std::size_t kBulkScanFileLimit = 100000;
// The largest document a child accepts; a larger file is not read at all.
inline constexpr std::uint64_t kBulkScanMaxBytes = 629145600;

// One row per path, in the list's order. No failure stops the scan: an unreadable file (missing, not a
// regular file, larger than the child accepts) or a child run that fails gives the unreadable row, a cancel
// or the file limit gives stopped rows. Every scan with a page count is recorded in `registry`.
std::vector<bulk::BulkScanEntry> bulk_scan_rows(
    const std::vector<std::string>& paths, const bulk::ScanCancelFlag& cancel,
    bulk::BulkScanRegistry& registry = bulk::BulkScanRegistry::global(),
    const dravik_qes_core::child::ProgramLocator& program = dravik_qes_core::child::own_exe_locator());

}  // namespace dravik_zozo_derez::verify_child
