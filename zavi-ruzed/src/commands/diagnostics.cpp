// Page error reports and the log folder command.
#include "commands/diagnostics.h"

#include <system_error>

#include "logging/log.h"
#include "platform/open_default.h"
#include "text/escape_log.h"
#include "util/utf8.h"

namespace dravik_zozo_derez::commands {

namespace {

// The set is Unicode's White_Space property, written out so that the result does not depend on the
// locale. U+200B, the zero width space, is not part of it.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Empty text also gives true, as the loop finds nothing to object to; an empty stack is therefore
// left out of the report.
bool only_white_space(const std::string& text) {
  for (char32_t c : dravik_qes_core::util::utf8_decode_lossy(text)) {
    if (!is_white_space(c)) return false;
  }
  return true;
}

}  // namespace

std::string frontend_error_text(const ClientErrorReport& r) {
  using dravik_qes_core::text::escape_log_text;
  std::string text = "[frontend] ";
  text += escape_log_text(r.message, 2000);
  if (r.url) {
    text += " @ ";
    text += escape_log_text(*r.url, 500);
    if (r.line) {
      text += ":" + std::to_string(*r.line);
      if (r.col) text += ":" + std::to_string(*r.col);
    }
  }
  if (r.stack && !only_white_space(*r.stack)) {
    text += "\nstack:\n  ";
    text += escape_log_text(*r.stack, 8000);
  }
  return text;
}

void frontend_error_log(const ClientErrorReport& report) {
  dravik_qes_core::logging::emit(dravik_qes_core::logging::Level::Error, kDiagnosticsTarget,
                                 frontend_error_text(report));
}

void log_client_error(const ClientErrorReport& report) { frontend_error_log(report); }

FolderOpener default_folder_opener() {
  // native() passes the path in the platform's own string form, with no conversion that could lose
  // characters.
  return [](const std::filesystem::path& folder) { return dravik_platform::open_with_default_handler(folder.native()); };
}

std::expected<std::string, std::string> open_log_dir(const FolderOpener& opener) {
  auto folder = dravik_qes_core::logging::log_dir();
  if (!folder) return std::unexpected(std::string(kLogDirMissingText));
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  // The return value is no guide, being false for a folder that already exists; only `ec` tells of
  // a failure.
  if (ec) return std::unexpected(kLogDirCreateFailedText + ec.message());
  // create_directories accepts an existing non-folder at the end of the path.
  if (!std::filesystem::is_directory(*folder, ec)) {
    // is_directory reports no error for an existing plain file, so `ec` may be clear and the
    // reason is made by hand.
    return std::unexpected(kLogDirCreateFailedText + std::make_error_code(std::errc::not_a_directory).message());
  }
  if (auto opened = opener(*folder); !opened) return std::unexpected(kLogDirOpenFailedText + opened.error());
  // The lossy form is only for the answer; the opener was given the exact path.
  return dravik_qes_core::util::utf8_lossy(folder->native());
}

}  // namespace dravik_zozo_derez::commands
