// One-time rewrite of old signature records that still carry the role text in clear.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

#include "json/strict.h"

namespace dravik_qes_core::audit {

// True when the line (without its line break) still holds legacy role text.
bool legacy_role_line(std::string_view line);

bool is_sign_pdf_record(const json::Value& object);

// Scrubs the audit files of the data folder; run once at windowed start-up.
void legacy_role_scrub();

// What one run did; the counts are the ones its summary lines report.
struct ScrubSummary {
  bool legacy_found = false;  // detection found something to do
  bool failed = false;        // a read, lock or replacement failure stopped the run
  std::size_t rewritten = 0;
  std::size_t uncleanable = 0;
  std::size_t files_changed = 0;
  std::size_t symlinks_skipped = 0;
};

// The scrub over a given data folder. `before_recheck`, when set, runs for each
// file after it was read and its new contents built, before the audit lock is
// taken for the test that nobody changed it meanwhile (tests use it to play a
// concurrent writer).
ScrubSummary legacy_role_scrub_in(
    const std::filesystem::path& dir,
    const std::function<void(const std::filesystem::path&)>& before_recheck = {});

}  // namespace dravik_qes_core::audit
