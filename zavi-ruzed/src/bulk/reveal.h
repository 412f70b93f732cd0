// RevealTargets and bulk_reveal: what a finished bulk run may show (its folders and report), each under a random token.
#pragma once

#include <cstddef>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/strict.h"

namespace dravik_zozo_derez::bulk {

inline constexpr std::size_t kRevealCapacity = 256;
inline constexpr std::string_view kRevealFailed = "REVEAL_FAILED";

struct RevealTarget {
  std::string path;                       // the folder or file to show
  std::optional<std::string> parent_dir;  // set for a file entry: the folder that must hold it
  bool operator==(const RevealTarget&) const = default;
};

class RevealTargets {
 public:
  // The entry of an exact token, copied out under the lock.
  std::optional<RevealTarget> find(std::string_view token) const;
  std::size_t size() const;
  // Forgets every entry and the output folder (the start of a new bulk run).
  void clear();
  // The folder the run's signed files went to, where the save dialog of its report opens; empty when the run
  // signed nothing.
  std::string output_folder() const;
  void set_output_folder(std::string folder);

 private:
  friend std::optional<std::string> register_reveal_target(RevealTargets&, std::string,
                                                           std::optional<std::string>);
  mutable std::mutex mutex_;
  std::unordered_map<std::string, RevealTarget> entries_;
  std::string output_folder_;
};

// A fresh token for the item; none when 256 entries are held or the random
// source failed (never a predictable token).
std::optional<std::string> register_reveal_target(RevealTargets& targets, std::string path,
                                                  std::optional<std::string> parent_dir);

// How an item is shown; the desktop's one is desktop_reveal_shell().
class RevealShell {
 public:
  virtual ~RevealShell() = default;
  // The folder shown selected in its parent by the file manager.
  virtual bool show_item(const std::string& folder) = 0;
  // The folder or file opened by its default handler.
  virtual bool open_default(const std::string& path) = 0;
};

// ShowItems on org.freedesktop.FileManager1 (2 s limit), xdg-open for the rest.
RevealShell& desktop_reveal_shell();

// bulk_reveal after the window check: "REVEAL_FAILED" for a malformed or
// unknown token, an item that is missing, a symbolic link, not a folder for a
// folder entry, or for a file entry not a regular "csv" file inside its folder,
// and when the shell cannot show it.
// `unopened`, when given, receives the item's path when the item passed every check but the desktop could not
// show it (no file manager, no application for CSV files): the page can then tell the user where it is.
std::expected<void, std::string> bulk_reveal(const RevealTargets& targets, std::string_view token,
                                             RevealShell& shell, std::string* unopened = nullptr);

// The Turkish text for an item the desktop could not show, folder or report.
inline constexpr std::string_view kRevealNoFolderApp =
    "Bu bilgisayarda klasörü açabilecek bir dosya yöneticisi bulunamadı. Klasörün yolunu kopyalayıp kendiniz açabilirsiniz:";
inline constexpr std::string_view kRevealNoReportApp =
    "Bu bilgisayarda raporu açabilecek bir uygulama bulunamadı. Raporun yolunu kopyalayıp kendiniz açabilirsiniz:";

// 32 lower-case hexadecimal digits.
bool is_reveal_token(std::string_view token);

struct ErrorDirEntry {
  std::string path;                  // display text
  std::optional<std::string> token;  // none when registration yielded none
};

// The value of `error_dirs`: `[{"path":..,"token":..|null},..]`, every text that
// is not valid UTF-8 with U+FFFD, so the answer can always be written.
dravik_qes_core::json::Value error_dirs_json(const std::vector<ErrorDirEntry>& dirs);

// Appends `"error_dirs":` and that value to an object being written compactly,
// with a comma first unless it is the object's first key.
void serialize_error_dirs(std::string& out, const std::vector<ErrorDirEntry>& dirs, bool first_key);

}  // namespace dravik_zozo_derez::bulk
