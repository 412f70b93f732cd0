// sign_pdf from the checked request to the saved file: the checks and confirmations, the card signature
// through the token worker, the timestamp with its fail-closed policy, the long-term stage and the save.
#pragma once

#include <asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pades/mapped_sign.h"
#include "pades/types.h"
#include "sign/sign_request.h"
#include "sign/sign_result.h"
#include "x509/cert_readers.h"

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
// Opened with the suggested name, in `start_folder` when that is not empty.
using SaveDialog = std::function<asio::awaitable<SaveAnswer>(std::string suggested_name, std::string start_folder)>;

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

// What the finishing step needs besides the revision and the signature value; card and mobile signing
// hand it the same way.
struct FinishInput {
  std::string pdf_path;
  std::uint8_t level = 0;  // 0 B-B, 1 B-T, 2 B-LT, 3 B-LTA
  bool timestamp_waived = false;
  std::optional<TimestampSource> timestamp_source;
  std::optional<std::string> archive_tsa_url;
  std::string thumbprint;
  dravik_qes_core::x509::Der signer_cert;
  std::vector<dravik_qes_core::x509::Der> chain;  // the certificates beside the signer's (long-term data)
  std::optional<std::string> role;
  std::optional<std::string> gate_warning;
  std::optional<std::string> signer_name;  // the certificate's common name where the road knows it (mobile)
  bool override_flag = false;
};

// The finishing step: the signature timestamp, the CMS signature with its self-check, long-term data for
// B-LT and B-LTA, the save dialog and the written file. It reports its timestamp and saving steps. The
// revision lies over the mapped source, whose bytes reach the signed file by the kernel's copy.
asio::awaitable<std::expected<SignPdfResult, std::string>> sign_finalize(
    SignServices& services, FinishInput input, std::shared_ptr<dravik_qes_core::pades::MappedPrepared> prepared,
    std::vector<std::uint8_t> signature);

// A save-dialog answer as a local path: a plain path as it is, a "file" URL with an empty host or
// "localhost" decoded; anything else is the conversion error text.
std::expected<std::string, std::string> save_answer_path(const std::string& answer);

}  // namespace dravik_zozo_derez::sign
