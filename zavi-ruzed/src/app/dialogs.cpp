/*
 * Turns the host's callback-style file dialogs into calls that return the answer. Each function
 * passes the host a callback that fulfils a promise, then blocks on the matching future until that
 * callback has run.
 */
#include "app/dialogs.h"

#include <future>
#include <memory>

namespace dravik_zozo_derez::app {

std::optional<std::string> save_file_blocking(ipc::Host& host, const std::string& parent,
                                              ipc::FileDialogOptions options) {
  // std::function needs a copyable callable and a promise can only be moved, so the lambda holds
  // it through a shared pointer.
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto future = answer->get_future();
  host.save_file_dialog(parent, std::move(options),
                        [answer](std::optional<std::string> path) { answer->set_value(std::move(path)); });
  return future.get();
}

std::optional<std::vector<std::string>> open_file_blocking(ipc::Host& host, const std::string& parent,
                                                           ipc::FileDialogOptions options) {
  auto answer = std::make_shared<std::promise<std::optional<std::vector<std::string>>>>();
  auto future = answer->get_future();
  host.open_file_dialog(parent, std::move(options), [answer](std::optional<std::vector<std::string>> paths) {
    answer->set_value(std::move(paths));
  });
  return future.get();
}

}  // namespace dravik_zozo_derez::app
