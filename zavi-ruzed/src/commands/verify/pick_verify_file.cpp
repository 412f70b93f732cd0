/*
 * Turns a dialog request into the shell's options, shows the dialog and reduces the answer to a
 * path, nothing or an error text. The two request builders only supply data; verify_dialog_options
 * shapes it for the shell, and pick_verify_file blocks its thread until the answer comes.
 */
#include "commands/verify/pick_verify_file.h"

#include <future>

#include "commands/bulk_scan.h"
#include "services/dialogs.h"

namespace dravik_zozo_derez::commands::verify {

VerifyDialogRequest document_dialog_request() {
  return {std::string(kDocumentDialogTitle), std::string(kDocumentFilterName),
          {"pdf", "PDF", "p7s", "p7m", "p7", "P7S", "P7M", "xml", "XML", "asice", "asics", "ASICE",
           "ASICS", "scs", "sce", "eyp", "EYP", "eyps", "EYPS", "udf", "UDF", "zip", "ZIP"}};
}

VerifyDialogRequest content_dialog_request() { return {std::string(kContentDialogTitle), {}, {}}; }

ipc::FileDialogOptions verify_dialog_options(const VerifyDialogRequest& request) {
  ipc::FileDialogOptions options;
  options.title = request.title;
  if (!request.extensions.empty()) {
    ipc::FileFilter filter{request.filter_name, {}};
    for (const auto& extension : request.extensions) filter.patterns.push_back("*." + extension);
    options.filters.push_back(std::move(filter));
  }
  return options;
}

std::expected<std::optional<std::string>, std::string> pick_verify_file(ipc::Host& host, const std::string& parent,
                                                                         const VerifyDialogRequest& request) {
  std::optional<std::vector<std::string>> picked;
  try {
    picked = app::open_file_blocking(host, parent, verify_dialog_options(request));
  } catch (const std::future_error&) {
    // Only a std::future_error, such as a broken promise, becomes this text; other exceptions pass
    // on to the caller.
    return std::unexpected(std::string(kPickClosedText));
  }
  // No answer list and an empty one both give a success without a path, so callers can tell a
  // closed dialog from a failure.
  if (!picked || picked->empty()) return std::optional<std::string>();
  // A plain path stays; a local file URL becomes its path; anything else is not a file the program can read.
  auto paths = commands::bulk_picked_paths({picked->front()});
  // Checked before front(), which needs at least one element.
  if (paths.empty()) return std::unexpected(std::string(kPickedNotAPathText));
  return std::optional<std::string>(std::move(paths.front()));
}

}  // namespace dravik_zozo_derez::commands::verify
