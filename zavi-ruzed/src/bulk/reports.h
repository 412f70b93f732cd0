// The report files of a bulk run: the CSV report with one row per handled file, the error list "hatalar.txt"
// of each error folder, and the two endings of a stopped run that write them and tell the page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bulk/error_codes.h"
#include "bulk/progress.h"

namespace dravik_zozo_derez::bulk {

inline constexpr std::string_view kOrchestratorLogTarget = "dravik_zozo_derez::bulk::orchestrator";
inline constexpr std::string_view kReportHeader =
    "sira;dosya_adi;kaynak_yolu;durum;rol;imzaci;esys;cikti_yolu;zozo_zamani;seviye;sure_ms;hata_kodu;"
    "hata_aciklamasi;alan_sayisi;zaman_damgasi_sayisi";
inline constexpr std::string_view kErrorListHeader = "dosya\thata_kodu\taçıklama\n";

// One CSV row; each field is named after its column.
struct BulkReportRow {
  std::uint64_t sira = 0;
  std::string dosya_adi;
  std::string kaynak_yolu;
  std::string durum;  // "BAŞARILI", "BAŞARISIZ" or "ATLANDI"
  std::string rol;
  std::string imzaci;
  std::string esys;
  std::string cikti_yolu;
  std::string zozo_zamani;
  std::string seviye;
  std::uint64_t sure_ms = 0;
  std::string hata_kodu;
  std::string hata_aciklamasi;
  std::uint64_t alan_sayisi = 0;
  std::uint64_t zaman_damgasi_sayisi = 0;
  bool operator==(const BulkReportRow&) const = default;
};

// One line of an error list and the folder that received the failed file's copy.
struct BulkErrorRow {
  std::filesystem::path folder;
  std::string line;
};

// "name\tcode\tmessage". Every control character of the name (U+0000–U+001F, U+007F) becomes U+FFFD and
// invalid UTF-8 is replaced too, so a file name can neither split its line nor forge another.
std::string bulk_error_line(std::string_view file_name, std::string_view code_text, std::string_view message);

// What a run hands back to bulk_sign.
struct BulkRunOutcome {
  std::vector<std::filesystem::path> error_folders;
  std::optional<std::filesystem::path> report_path;
  std::uint64_t ok = 0;
  std::uint64_t failed = 0;
  std::uint64_t skipped = 0;
  std::uint64_t not_signed = 0;  // files a stop left untouched
  std::optional<BulkErrorCode> aborted_code;
};

// The cell rules of the report: a leading =, +, -, @, TAB or CR is neutralised with an apostrophe inside
// quotes; a ; " LF or CR anywhere quotes the cell; quotes are doubled inside quotes.
std::string csv_safe_cell(std::string_view text);
// Drops every word holding "@"; the rest joined by one space (White_Space separates words).
std::string strip_email_words(std::string_view text);

// The report's file name for the current Turkish time: "bulk-<RFC 3339 stamp, colons as hyphens>.csv".
std::string bulk_report_name();
// The report's bytes: BOM, header and one line per row, each ending CR LF.
std::string bulk_report_content(const std::vector<BulkReportRow>& rows);
// Writes the report into `report_dir` atomically; its path, or none without a folder (silently) or when the
// write failed (warning "bulk report write failed: …").
std::optional<std::filesystem::path> bulk_report_csv(const std::optional<std::filesystem::path>& report_dir,
                                                     const std::vector<BulkReportRow>& rows);

// One "hatalar.txt" per error folder with the header and the lines recorded for that folder (same_path), each
// written atomically; a failed folder is warned about ("hatalar.txt yazılamadı: …") and the next one written.
void bulk_error_list(const std::vector<std::filesystem::path>& folders, const std::vector<BulkErrorRow>& rows);

// The row of a failed file.
BulkReportRow bulk_failed_row(std::uint64_t number, std::string_view file_name, const std::filesystem::path& source,
                              std::string_view role_name, BulkErrorCode code, std::uint64_t timestamps_used);

// A stopped run: the error lists, the report, one batch_aborted event (done = ok), and the outcome.
BulkRunOutcome bulk_abort_finish(BulkProgressSink& progress, const std::optional<std::filesystem::path>& report_dir,
                                 const std::vector<BulkReportRow>& rows, BulkErrorCode code, std::string_view message,
                                 std::uint64_t ok, std::uint64_t failed, std::uint64_t skipped,
                                 const std::vector<std::filesystem::path>& error_folders,
                                 const std::vector<BulkErrorRow>& error_rows);
// The same with the code's own message, no counters and no error rows.
BulkRunOutcome bulk_abort_with_code(BulkProgressSink& progress, const std::optional<std::filesystem::path>& report_dir,
                                    const std::vector<BulkReportRow>& rows, BulkErrorCode code,
                                    const std::vector<std::filesystem::path>& error_folders);

}  // namespace dravik_zozo_derez::bulk
