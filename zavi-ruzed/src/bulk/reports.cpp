/*
 * Builds and writes what a bulk run leaves on disk: one CSV report and a hatalar.txt per error
 * folder. Small helpers clean the text, bulk_report_content joins it into rows, and the writers
 * turn a failed write into a warning so that the run can still return its outcome. A stopped run
 * ends in bulk_abort_finish, which writes both kinds of file before it emits the abort event.
 */
#include "bulk/reports.h"

#include "app_dirs/atomic_write.h"
#include "bulk/run_helpers.h"
#include "logging/log.h"
#include "sign/local_records.h"
#include "templates/tr_time.h"
#include "util/utf8.h"

namespace dravik_zozo_derez::bulk {
namespace {

namespace util = dravik_qes_core::util;

void append_counter(std::string& out, std::uint64_t v) { out += std::to_string(v); }

}  // namespace

std::string bulk_error_line(std::string_view file_name, std::string_view code_text, std::string_view message) {
  std::string out;
  for (char32_t cp : util::utf8_decode_lossy(file_name)) {
    util::utf8_append(out, (cp < 0x20 || cp == 0x7F) ? U'\uFFFD' : cp);
  }
  out += '\t';
  // Code and message are appended unchanged, so callers must pass them without tabs or line breaks
  // to keep one row of three columns.
  out += code_text;
  out += '\t';
  out += message;
  return out;
}

std::string csv_safe_cell(std::string_view text) {
  // Needed before front(), which is undefined on an empty view.
  if (text.empty()) return {};
  auto quoted = [&](bool apostrophe) {
    std::string out = "\"";
    if (apostrophe) out += '\'';
    out += sign::csv_escape_quotes(text);
    out += '"';
    return out;
  };
  // The first code point: every character that triggers is ASCII, so the first byte decides.
  const char first = text.front();
  // Spreadsheets may run such a cell as a formula. Tested before the separators, so -a;b gets both
  // protections and becomes "'-a;b", while a;b becomes just "a;b" in quotes.
  if (first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r') {
    return quoted(true);
  }
  if (text.find_first_of(";\"\n\r") != std::string_view::npos) return quoted(false);
  return std::string(text);
}

std::string strip_email_words(std::string_view text) {
  std::string out;
  std::u32string word;
  auto flush = [&] {
    if (word.empty()) return;
    // The space is added only between kept words, so dropped words and runs of white space leave
    // no gap: "A  @b C" gives "A C".
    if (word.find(U'@') == std::u32string::npos) {
      if (!out.empty()) out += ' ';
      out += util::utf8_encode(word);
    }
    word.clear();
  };
  for (char32_t cp : util::utf8_decode_lossy(text)) {
    if (util::is_unicode_white_space(cp)) flush();
    else word.push_back(cp);
  }
  // The last word has no white space after it, so the loop has not flushed it yet.
  flush();
  return out;
}

std::string bulk_report_name() {
  std::string stamp = dravik_qes_core::templates::now_tr_text();
  for (char& c : stamp) {
    // Some file systems refuse colons in names; 14:05:09+03:00 becomes 14-05-09+03-00.
    if (c == ':') c = '-';
  }
  return "bulk-" + stamp + ".csv";
}

std::string bulk_report_content(const std::vector<BulkReportRow>& rows) {
  // The byte order mark lets spreadsheet programs recognise UTF-8 and show the Turkish letters
  // correctly.
  std::string out = "\xEF\xBB\xBF";
  out += kReportHeader;
  out += "\r\n";
  for (const auto& r : rows) {
    append_counter(out, r.sira);
    // The order of the cells here and below must follow kReportHeader, 15 columns in total; these
    // four are columns 2 to 5.
    for (const std::string* cell : {&r.dosya_adi, &r.kaynak_yolu, &r.durum, &r.rol}) {
      out += ';';
      out += csv_safe_cell(*cell);
    }
    out += ';';
    // Words are stripped first because csv_safe_cell has to see the final first character: "@b =x"
    // shrinks to "=x", which then needs the apostrophe.
    out += csv_safe_cell(strip_email_words(r.imzaci));
    out += ';';
    out += csv_safe_cell(strip_email_words(r.esys));
    for (const std::string* cell : {&r.cikti_yolu, &r.zozo_zamani, &r.seviye}) {
      out += ';';
      out += csv_safe_cell(*cell);
    }
    out += ';';
    append_counter(out, r.sure_ms);
    out += ';';
    out += csv_safe_cell(r.hata_kodu);
    out += ';';
    out += csv_safe_cell(r.hata_aciklamasi);
    out += ';';
    append_counter(out, r.alan_sayisi);
    out += ';';
    append_counter(out, r.zaman_damgasi_sayisi);
    out += "\r\n";
  }
  return out;
}

std::optional<std::filesystem::path> bulk_report_csv(const std::optional<std::filesystem::path>& report_dir,
                                                     const std::vector<BulkReportRow>& rows) {
  if (!report_dir) return std::nullopt;
  const std::filesystem::path path = *report_dir / bulk_report_name();
  auto written = dravik_qes_core::app_dirs::write_atomic(path, bulk_report_content(rows));
  if (!written) {
    dravik_qes_core::logging::warn(kOrchestratorLogTarget, "bulk report write failed: {}", written.error().message);
    return std::nullopt;
  }
  return path;
}

void bulk_error_list(const std::vector<std::filesystem::path>& folders, const std::vector<BulkErrorRow>& rows) {
  for (const auto& folder : folders) {
    std::string buffer(kErrorListHeader);
    const std::string folder_text = folder.string();
    for (const auto& row : rows) {
      // A folder without matching rows still gets a file holding just the header, and a row whose
      // folder is not in the list is written nowhere.
      if (!same_path(std::string_view(row.folder.string()), folder_text)) continue;
      buffer += row.line;
      buffer += '\n';
    }
    // Atomic: a full disk or a crash leaves the earlier list as it was, never a cut one.
    auto written = dravik_qes_core::app_dirs::write_atomic(folder / "hatalar.txt", buffer);
    if (!written) {
      dravik_qes_core::logging::warn(kOrchestratorLogTarget, "hatalar.txt yazılamadı: {}", written.error().message);
    }
  }
}

// Signer, output path, signing time, level, duration and field count keep their defaults, so their
// cells are empty or 0. Timestamps already used are still counted, both in the message and in
// their own column.
BulkReportRow bulk_failed_row(std::uint64_t number, std::string_view file_name, const std::filesystem::path& source,
                              std::string_view role_name, BulkErrorCode code, std::uint64_t timestamps_used) {
  BulkReportRow r;
  r.sira = number;
  r.dosya_adi = std::string(file_name);
  r.kaynak_yolu = util::utf8_lossy(source.string());
  r.durum = "BAŞARISIZ";
  r.rol = std::string(role_name);
  r.hata_kodu = std::string(bulk_error_code_text(code));
  r.hata_aciklamasi = bulk_failure_message(code, timestamps_used);
  r.zaman_damgasi_sayisi = timestamps_used;
  return r;
}

BulkRunOutcome bulk_abort_finish(BulkProgressSink& progress, const std::optional<std::filesystem::path>& report_dir,
                                 const std::vector<BulkReportRow>& rows, BulkErrorCode code, std::string_view message,
                                 std::uint64_t ok, std::uint64_t failed, std::uint64_t skipped,
                                 const std::vector<std::filesystem::path>& error_folders,
                                 const std::vector<BulkErrorRow>& error_rows) {
  // Both files are attempted before the event goes out, so a page that reacts to it does not run
  // ahead of them. A failed report leaves report_path empty but does not stop the abort.
  bulk_error_list(error_folders, error_rows);
  std::optional<std::filesystem::path> report = bulk_report_csv(report_dir, rows);
  progress.emit(progress::BatchAborted{std::string(bulk_error_code_text(code)), std::string(message), ok});
  BulkRunOutcome outcome;
  outcome.error_folders = error_folders;
  outcome.report_path = std::move(report);
  outcome.ok = ok;
  outcome.failed = failed;
  outcome.skipped = skipped;
  outcome.aborted_code = code;
  return outcome;
}

BulkRunOutcome bulk_abort_with_code(BulkProgressSink& progress, const std::optional<std::filesystem::path>& report_dir,
                                    const std::vector<BulkReportRow>& rows, BulkErrorCode code,
                                    const std::vector<std::filesystem::path>& error_folders) {
  // The empty row list means that the given error folders receive header-only lists.
  return bulk_abort_finish(progress, report_dir, rows, code, bulk_error_message(code), 0, 0, 0, error_folders, {});
}

}  // namespace dravik_zozo_derez::bulk
