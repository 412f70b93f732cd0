// The fenced page reading of an e-Yazışma cover letter for the viewer: a size limit before anything is
// parsed, the parser on a thread of its own with a large stack, and a deadline after which the caller stops
// waiting. Every probe starts its own parser: one that never ends keeps only its own thread, and later
// probes parse as usual.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sign/opened_document.h"

namespace dravik_zozo_derez::commands::verify {

inline constexpr std::string_view kCoverTooLargeText =
    "Üst yazı önizleme için çok büyük. Dosyayı kaydedip açabilirsiniz.";
inline constexpr std::string_view kCoverProbeFailedText = "Üst yazı önizlenemedi. Dosyayı kaydedip açabilirsiniz.";

inline constexpr std::uint64_t kCoverLetterLimit = 52428800;         // 50 MiB, accepted exactly
inline constexpr std::size_t kCoverProbeStackBytes = 268435456;      // 256 MiB
inline constexpr const char* kCoverProbeThreadName = "eyp-pdf-probe";
inline constexpr std::chrono::seconds kCoverProbeWait{10};

using CoverPages = std::vector<sign::OpenedPage>;
// Reads the page list of PDF bytes, or says why it cannot.
using CoverPageReader = std::function<std::expected<CoverPages, std::string>(std::string_view)>;

// The page list, the reader's own text, or one of the two texts above. Blocks the calling (pool) thread for
// at most kCoverProbeWait; a parser still running then goes on alone, sharing the bytes, and its late answer
// is dropped.
std::expected<CoverPages, std::string> eyp_cover_probe_job(std::shared_ptr<const std::string> bytes,
                                                           const CoverPageReader& reader = sign::pdf_page_tree);

// The parser threads that have not finished their reading, those given up on included.
std::size_t eyp_cover_parsers_running();

}  // namespace dravik_zozo_derez::commands::verify
