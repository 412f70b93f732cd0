// The bulk preview job: a scanned file's bytes as base64, only while they are the bytes the scan recorded.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace dravik_zozo_derez::bulk {

inline constexpr std::string_view kPreviewNotScannedText =
    "Belge tarandıktan sonra değişmiş veya hiç taranmamış, görüntülenemiyor. Belgeleri yeniden seçip tekrar "
    "deneyin.";
inline constexpr std::string_view kPreviewUnreadableText = "Dosya okunamadı.";
inline constexpr std::string_view kPreviewFailedText = "Önizleme açılamadı.";

// The largest PDF a scan reads (the verification input limit); a scanned file was within it, so a larger one
// has changed since and is refused without being read.
inline constexpr std::uint64_t kScanReadLimit = 629145600;

// No record for the path: the not-scanned text. The file is opened without blocking and must be a regular
// file ("Dosya okunamadı." otherwise, and for any read failure); one now above `limit` bytes gives the
// not-scanned text unread. The record is looked up again after the read: it must still be there and hold
// the SHA-256 of the bytes read. The signable flag is not consulted.
std::expected<std::string, std::string> bulk_preview_read(std::string_view path,
                                                          std::uint64_t limit = kScanReadLimit);

}  // namespace dravik_zozo_derez::bulk
