// sign_pdf from the checked request to the saved file: the checks and confirmations, the card signature
// through the token worker, the timestamp with its fail-closed policy, the long-term stage and the save.
#pragma once

#include <asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "sign/sign_request.h"
#include "sign/sign_result.h"

namespace dravik_zozo_derez::auth {
class SessionManager;
}
namespace dravik_zozo_derez::runtime {
class Runtime;
}
namespace dravik_qes_core::worker {
class TokenWorker;
}

namespace dravik_zozo_derez::sign {

// The save dialog's answer: none when it closed without one; inside, none when the user cancelled.
using SaveAnswer = std::optional<std::optional<std::string>>;
using SaveDialog = std::function<asio::awaitable<SaveAnswer>(std::string suggested_name)>;

struct SignServices {
  runtime::Runtime* rt = nullptr;
  auth::SessionManager* session = nullptr;  // none: nobody can be signed in
  dravik_qes_core::worker::TokenWorker* worker = nullptr;
  std::string api_origin;                   // the product server (proxy timestamps, reachability probe)
  std::optional<std::string> api_ca_file;   // test builds only
  std::optional<std::string> direct_tsa_ca_file;  // a test authority's CA in place of the system store; tests only
  SaveDialog save_dialog;
  ProgressChannel progress;
};

// The whole command: an answer, or a Turkish failure text.
asio::awaitable<std::expected<SignPdfResult, std::string>> sign_pdf_flow(SignServices& services,
                                                                         SignPdfRequest request);

// A save-dialog answer as a local path: a plain path as it is, a "file" URL with an empty host or
// "localhost" decoded; anything else is the conversion error text.
std::expected<std::string, std::string> save_answer_path(const std::string& answer);

}  // namespace dravik_zozo_derez::sign
