#include "services/dialogs.h"

#include <future>
#include <memory>

namespace dravik_zozo_derez::app {

std::optional<std::optional<std::string>> save_file_answer_blocking(ipc::Host& host, const std::string& parent,
                                                                    ipc::FileDialogOptions options) {
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto future = answer->get_future();
  host.save_file_dialog(parent, std::move(options),
                        [answer](std::optional<std::string> path) { answer->set_value(std::move(path)); });
  answer.reset();  // only the callback keeps the promise: dropping it breaks the promise
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

std::optional<std::vector<std::string>> open_file_blocking(ipc::Host& host, const std::string& parent,
                                                           ipc::FileDialogOptions options) {
  auto answer = std::make_shared<std::promise<std::optional<std::vector<std::string>>>>();
  auto future = answer->get_future();
  host.open_file_dialog(parent, std::move(options), [answer](std::optional<std::vector<std::string>> paths) {
    answer->set_value(std::move(paths));
  });
  // Only the callback keeps the promise now: a dialog that drops it without answering
  // makes get() throw std::future_error instead of waiting forever.
  answer.reset();
  return future.get();
}

std::optional<bool> confirm_blocking(ipc::Host& host, const std::string& parent, std::string title, std::string text,
                                     ipc::ConfirmLabels labels) {
  auto answer = std::make_shared<std::promise<bool>>();
  auto future = answer->get_future();
  host.confirm_dialog(parent, std::move(title), std::move(text), std::move(labels),
                      [answer](bool yes) { answer->set_value(yes); });
  answer.reset();  // only the callback keeps the promise: dropping it breaks the promise
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

}  // namespace dravik_zozo_derez::app
