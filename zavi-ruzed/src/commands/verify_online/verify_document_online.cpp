/*
 * Verifies a document a second time, provided its bytes still match a recent verification. The
 * coroutine moves the blocking job to the pool; the job reads the files, compares their digests,
 * opens the run context, takes a cancel flag and runs the child, in that order. The child's report
 * then becomes the JSON text of the reply. Failures come back as texts for the user, with the
 * child's failure name going to the log.
 */
#include "commands/verify_online/verify_document_online.h"

#include <ctime>

#include "commands/verify/recent_verifications.h"
#include "commands/verify/verified_file.h"
#include "commands/verify/verify_input.h"
#include "commands/verify_online/consent.h"
#include "commands/verify/verify_child_program.h"
#include "commands/verify_online/child_settings.h"
#include "logging/log.h"
#include "runtime/runtime.h"
#include "verify_child/cancel_slot.h"
#include "verify_child/child_run.h"

namespace dravik_zozo_derez::commands {

namespace cv = commands::verify;

std::expected<std::string, std::string> verify_document_online_job(const std::string& path,
                                                                   const std::optional<std::string>& original_path) {
  auto document = cv::read_verify_input(path);
  if (!document) return std::unexpected(std::move(document.error()));
  std::optional<std::string> content;
  std::optional<cv::RecentContent> recent_content;
  if (original_path) {
    auto read = cv::read_verify_input(*original_path);
    if (!read) return std::unexpected(std::move(read.error()));
    // Hashed before the next line moves the bytes out of read.
    recent_content = cv::RecentContent{*original_path, cv::sha256_of(*read)};
    content = std::move(*read);
  }
  // The digest comes from the same buffer that the child is given below, so a file changed on disk
  // after this read cannot alter what is verified.
  const cv::Digest digest = cv::sha256_of(*document);
  // Path, document digest and, when given, the original's path and digest must match together. A
  // mismatch returns before a context is opened or a new cancel flag is made.
  if (!cv::RecentVerifications::global().matches(path, digest, recent_content)) {
    return std::unexpected(std::string(kChangedSinceVerifiedText));
  }

  auto context = online_consent_state(static_cast<std::int64_t>(std::time(nullptr)), kDocumentOnlineBudgetSeconds,
                                      false);
  // Made after the context, so that verify_cancel reaches this run.
  const verify_child::CancelFlag cancel = verify_child::new_verify_cancel_token();
  const verify_child::ChildRunSettings settings = child_settings_for(context, verify::verify_child_program());
  auto run = verify_child::verify_child_run(
      *document, content ? std::optional<std::string_view>(*content) : std::nullopt, settings, cancel);
  if (!run) {
    namespace logging = dravik_qes_core::logging;
    if (logging::enabled(logging::Level::Warn, kVerifyOnlineLogTarget)) {
      logging::emit(logging::Level::Warn, kVerifyOnlineLogTarget, "cevrim ici dogrulama cocugu sonuc vermedi",
                    {{"failure", std::string(verify_child::verify_child_failure_name(run.error()))}});
    }
    return std::unexpected(std::string(kOnlineVerifyFailedText));
  }
  // The report as the child gave it: no consent notes, no package token, no online flags.
  cv::VerifiedFile reply = cv::verified_file_from(std::move(*run), path, cv::digest_hex(digest), original_path);
  return cv::serialize_verified_file(reply);
}

asio::awaitable<std::expected<std::string, std::string>> verify_document_online(
    runtime::Runtime& rt, std::string path, std::optional<std::string> original_path) {
  // The job owns both strings, because its body takes them by reference on a pool thread.
  auto job = [path = std::move(path), original_path = std::move(original_path)] {
    return verify_document_online_job(path, original_path);
  };
  auto outcome = co_await runtime::spawn_blocking(rt, std::move(job));
  // There are two layers of result: an outer failure means the job gave no result and gets the
  // general text, while the job's own text or error passes through as it is.
  if (!outcome) co_return std::unexpected(std::string(kOnlineVerifyFailedText));
  co_return std::move(*outcome);
}

}  // namespace dravik_zozo_derez::commands
