/*
 * Runs the child from its first restriction to its result frame. Processes and sockets are refused
 * before any input is read, and paths are refused before the document is parsed, so whatever needs
 * a file must be loaded between those two steps. A scan request takes a short branch with a
 * smaller warm-up. A verification runs the same closure either directly or inside an online
 * context whose fetches go through the link to the parent.
 */
#include "verify_child/child_main.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unicode/normalizer2.h>

#include "platform/confine/confine.h"
#include "trust/anchors.h"
#include "trust_store/extra_roots.h"
#include "verify/online/online_run.h"
#include "verify_child/child_fetcher.h"
#include "verify_child/child_io.h"
#include "verify_child/child_verify.h"
#include "verify_child/scan.h"

namespace dravik_zozo_derez::verify_child {

namespace confine = dravik_platform::confine;

void warm_up_for_scan() {
  // The local time zone is read from a file the first time a time is converted.
  ::tzset();
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
}

void warm_up_for_confinement() {
  warm_up_for_scan();
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
  // Fetching makes OpenSSL load the provider behind each name now. A name it does not offer gives
  // null, which the free call accepts, so the warm-up simply goes on.
  for (const char* name : {"SHA1", "SHA224", "SHA256", "SHA384", "SHA512", "SHA3-256", "SHA3-512", "MD5"}) {
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    EVP_MD_free(md);
  }
  for (const char* name : {"RSA", "EC", "ED25519", "ED448", "RSA-PSS"}) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, name, nullptr);
    EVP_PKEY_CTX_free(ctx);
  }
  UErrorCode status = U_ZERO_ERROR;
  (void)icu::Normalizer2::getNFCInstance(status);
  (void)dravik_qes_core::trust::embedded_anchor_set();
}

std::expected<void, std::string> verify_child_main() {
  // First act: no process and no socket can come out of this child, whatever a document does to it.
  if (!confine::refuse_processes_and_sockets()) return std::unexpected("verify_child: process filter not installed");
  auto start = read_child_start(STDIN_FILENO);
  if (!start) return std::unexpected(std::move(start.error()));

  if (start->request.scan) {
    warm_up_for_scan();
    if (!confine::refuse_paths()) return std::unexpected("verify_child: path filter not installed");
    const ScanFacts facts = scan_document(start->document);
    if (!child_write_frame(static_cast<std::uint8_t>(FrameKind::ScanFacts), serialize_scan_facts(facts))) {
      return std::unexpected("verify_child: scan");
    }
    return {};
  }

  // The child's only line to the outside: its parent, through the frames on these two descriptors.
  ChildLink link;
  // Taken before the path filter goes in, since a store read from disk could not be opened
  // afterwards.
  const std::vector<dravik_qes_core::x509::Der> extra_roots = trust_store::approved_extra_root_ders();
  warm_up_for_confinement();
  if (!confine::refuse_paths()) return std::unexpected("verify_child: path filter not installed");

  // An online run uses the time sent by the parent, so the document check and the online context
  // share one clock value; an offline run takes the child's own time.
  const std::int64_t now =
      start->request.online ? start->request.online->now_unix : static_cast<std::int64_t>(std::time(nullptr));
  std::optional<std::string_view> original;
  if (start->original) original = *start->original;
  auto verify = [&] { return verify_child_document(start->document, original, extra_roots, now); };
  WireVerified result;
  if (const auto& online = start->request.online) {
    namespace on = dravik_qes_core::verify::online;
    // The flag lives in the link, which outlives the run: the context only points at it.
    std::shared_ptr<std::atomic<bool>> cancelled(std::shared_ptr<void>(), &link.cancelled);
    // The fetcher and the context share one flag: a Cancelled answer sets it in the link, and the
    // context sees it through the pointer.
    on::OnlineContext context = on::online_context_new(std::make_shared<ChildFetcher>(link), cancelled, online->now_unix);
    context.check_intermediates = true;
    context.check_timestamp_authorities = true;
    context.crl_first = online->crl_first;
    // Without a budget no deadline is set in here, and the parent's own deadline is what bounds
    // the run.
    if (online->run_budget_ms) on::online_context_set_deadline(context, *online->run_budget_ms);
    result = on::with_online_context(context, verify);
  } else {
    result = verify();
  }
  const std::string payload = serialize_wire_verified(result);
  // Takes the same lock as a fetch exchange, so the result frame cannot land between an ask and
  // its answer.
  std::lock_guard whole(link.lock);
  if (!child_write_frame(static_cast<std::uint8_t>(FrameKind::Verified), payload)) {
    return std::unexpected("verify_child: result");
  }
  return {};
}

void verify_child_exit(const std::expected<void, std::string>& outcome) {
  ::_exit(outcome ? 0 : 2);
}

}  // namespace dravik_zozo_derez::verify_child
