// Where a bulk run puts each signed file and each copy of a failed source: the placement prepared once per
// run, the per-file names, the target under the overwrite policy, the "hatali" copy, and the publish that
// never replaces a file it was not allowed to replace.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bulk/error_codes.h"
#include "bulk/reports.h"
#include "bulk/sign_args.h"
#include "templates/tr_time.h"

namespace dravik_zozo_derez::bulk {

// The placement a run works with. For a mirrored tree both roots are set.
struct RunPlacement {
  enum class Kind : std::uint8_t { Nested, Same, Mirrored };
  Kind kind = Kind::Nested;
  std::string source_root;
  std::string output_root;
  bool operator==(const RunPlacement&) const = default;
};

// "YYYYMMDD_HHMMSS" of a Turkish time; fifteen "0" when the year cannot be written in four digits.
std::string bulk_output_stamp(const dravik_qes_core::templates::TrDateTime& t);

// The output folder name of a mirrored tree: "/", ":", "\" and control characters removed, then every "..",
// then blanks, dots and blanks trimmed at both ends; "imzali_" + the stamp when nothing is left.
std::string clean_output_folder_name(std::string_view name, const dravik_qes_core::templates::TrDateTime& now);

// The placement of a run, prepared once from the page's choice and the file list. A mirrored tree needs a
// common parent folder holding at least one named folder; without one it becomes the nested placement.
RunPlacement prepare_run_placement(const OutputPlacementArg& arg, const std::vector<std::string>& files,
                                   const dravik_qes_core::templates::TrDateTime& now);

// The per-file names the placement works with.
struct BulkFileNames {
  std::string display;  // last component when valid UTF-8, else "belge.pdf"
  std::string stem;     // display name without its last extension, untrimmed; "belge" when empty or blank
  std::string parent;   // the source path without its last component, "." when none
};
BulkFileNames bulk_file_names(std::string_view source);

// Why a run or a file is refused when its output would be its own source.
inline constexpr std::string_view kOutputOverSourcesText =
    "Çıktı klasörü kaynak belgelerin bulunduğu klasör olamaz: imzalı dosyalar belgelerin üzerine yazılacağı için "
    "toplu imzalama başlatılmadı. Başka bir çıktı klasörü adı seçin.";
inline constexpr std::string_view kTargetIsSourceText =
    "İmzalı dosyanın hedefi kaynak belgenin kendisi olduğu için belge imzalanmadı, kaynak belge korundu.";

// What the run does with a prepared file.
struct OutputTarget {
  enum class Kind : std::uint8_t { Write, Skip, Fail };
  Kind kind = Kind::Write;
  std::filesystem::path path;                       // Write: its folder exists
  bool replace = false;                             // Write: an existing file there may be replaced
  BulkErrorCode code = BulkErrorKind::YAZMA_HATASI;  // Fail: YAZMA_HATASI
  std::optional<std::string_view> reason;            // Fail: a reason other than the code's own text
};

// True when the output root of a mirrored run is a folder of the source tree: the source root or a folder
// below it, or the folder of one of `files`; compared as normal paths and, for folders that exist, after
// links are resolved. Nested and same-folder placements have no output root: false. Makes no folder.
bool output_root_over_sources(const RunPlacement& placement, const std::vector<std::string>& files);

// The paths a run must not write to: every source of the run and every target written so far, compared as
// lexically normal paths.
class TakenPaths {
 public:
  void add(const std::filesystem::path& p);
  bool contains(const std::filesystem::path& p) const;

 private:
  std::set<std::string> paths_;
};

// The target of one signed file. A target that is the source itself (the same normal path, or the same
// device and inode) fails with YAZMA_HATASI and kTargetIsSourceText under every policy. A name taken by
// this run (a target written already, a source) counts as occupied under every policy; the overwrite policy
// replaces only files that were there before the run. Numbered names run from 2 to 9999; when all are taken
// the file fails with YAZMA_HATASI, as it does when its folder cannot be made (a full disk included).
OutputTarget bulk_output_target(std::string_view source, const BulkFileNames& names, std::string_view stamp,
                                const RunPlacement& placement, OverwritePolicy policy, const TakenPaths& taken);

// The next free numbered name beside an occupied `target` (n = 2 … 9999), none when all are taken.
std::optional<std::filesystem::path> next_free_target(const std::filesystem::path& target, const TakenPaths& taken);

// Moves `temp` to `target` without ever replacing a file there: renameat2 with RENAME_NOREPLACE, or link
// then unlink where the file system refuses it. 0 on success, else the error number (EEXIST when a file is
// there). `temp` stays on failure.
int publish_no_replace(const std::filesystem::path& temp, const std::filesystem::path& target);

// A hidden temporary name beside `target` for a file that is then published by publish_no_replace.
std::filesystem::path bulk_temp_beside(const std::filesystem::path& target);

// Copies the failed file's source into its "hatali" folder (a whole copy under a free name, never replacing
// anything) and records the folder and the error line. Its own failures are logged and change nothing else.
void bulk_copy_failed_source(std::string_view source, const BulkFileNames& names, const RunPlacement& placement,
                             BulkErrorCode code, std::string_view reason,
                             std::vector<std::filesystem::path>& error_folders, std::vector<BulkErrorRow>& error_rows);

}  // namespace dravik_zozo_derez::bulk
