// The token worker thread's request loop and its route cache.
#include "worker/token_worker_loop.h"

#include <sys/stat.h>

#include <mutex>
#include <unordered_set>

#include <fmt/format.h>

#include "logging/log.h"
#include "pkcs11/child_program.h"
#include "pkcs11/gate.h"
#include "util/hex.h"
#include "worker/cert_key_kind.h"
#include "worker/sign_child.h"
#include "worker/token_flags_child.h"

namespace dravik_qes_core::worker {

using pkcs11::TokenWorkerError;

namespace {

// Answers the token worker's requests one after another, keeping a map from certificate thumbprint
// to the module, slot and token where that certificate was listed. Requests that name a
// certificate look in the map first and list the modules again only on a miss, while a certificate
// listing or a module report always lists again and replaces the map. Listing, flags reading and
// signing each go through a child process. The map belongs to one loop object on one thread, so it
// needs no lock.
constexpr std::string_view kTarget = "dravik_qes_core::worker";

TokenWorkerError der_text(std::string t) { return TokenWorkerError(TokenWorkerError::DerParse{std::move(t)}); }

std::string vendor_tag(const std::optional<pkcs11::ProbeVendor>& vendor) {
  return std::string(pkcs11::probe_vendor_word(vendor));
}

// Module paths whose listing has failed once in this process: later failures log at debug level.
bool first_failure(const std::string& module_path) {
  // Process-wide rather than part of the loop, because refresh_routes can be called from outside
  // it; hence the mutex.
  static std::mutex m;
  static std::unordered_set<std::string> failed;
  std::unique_lock lock(m, std::try_to_lock);
  if (!lock.owns_lock()) lock.lock();
  // The insert both tests and records the path under the lock. Paths are not taken out again, so a
  // module that fails, recovers and fails once more logs that second failure at debug level.
  return failed.insert(module_path).second;
}

std::string outcome_text(const CertListOutcome& outcome) {
  if (const auto* f = outcome.get_if<CertListOutcome::ListFailed>()) return f->text;
  if (const auto* f = outcome.get_if<CertListOutcome::Failed>()) return pkcs11::token_worker_error_text(f->error);
  return cert_list_outcome_debug(outcome);
}

class Loop {
 public:
  explicit Loop(const TokenWorkerConfig& config) : config_(config) {}

  void handle(TokenRequest::ListCerts& r) {
    auto refresh = refresh_routes(config_);
    // Replaced even when the refresh found nothing, so routes of a token that has gone do not
    // linger.
    routes_ = std::move(refresh.routes);
    if (!refresh.certs.empty()) return r.reply.send(std::move(refresh.certs));
    // With no certificate the reply is an error, chosen from the most specific down. One listing
    // with unreadable token info decides it, even if other modules loaded.
    for (const auto& l : refresh.listings) {
      const auto* f = l.outcome.get_if<CertListOutcome::ListFailed>();
      if (f != nullptr && f->text == kListFailedTokenInfo) {
        return r.reply.send(std::unexpected(TokenWorkerError(TokenWorkerError::TokenInfoUnreadable{})));
      }
    }
    // Some module loaded but gave no certificate; if another failed over its architecture, the
    // reply carries that failure too.
    if (refresh.any_loaded) {
      if (refresh.arch_failure) {
        return r.reply.send(std::unexpected(TokenWorkerError(TokenWorkerError::NoTokenPresentArch{*refresh.arch_failure})));
      }
      return r.reply.send(std::unexpected(TokenWorkerError(TokenWorkerError::NoTokenPresent{})));
    }
    if (refresh.arch_failure) {
      return r.reply.send(std::unexpected(TokenWorkerError(TokenWorkerError::ModuleArch{*refresh.arch_failure})));
    }
    r.reply.send(std::unexpected(TokenWorkerError(TokenWorkerError::NoUsableMiddleware{})));
  }

  void handle(TokenRequest::Sign& r) {
    // The pointer leads into routes_, which nothing below replaces, so it holds until the reply is
    // sent.
    auto route = lookup(r.cert, true);
    if (!route) return r.reply.send(std::unexpected(route.error()));
    auto kind = spki_algorithm_for_worker(r.cert.der);
    if (!kind) return r.reply.send(std::unexpected(kind.error()));
    const std::size_t want = sign_proto::key_kind_digest_len(*kind);
    // Checked before a child starts, so a digest of the wrong length does not reach the signing
    // step with the PIN.
    if (r.digest.size() != want) {
      return r.reply.send(std::unexpected(TokenWorkerError(TokenWorkerError::DigestLengthMismatch{
          fmt::format("{} key signs a {}-byte digest, got {} bytes", sign_proto::key_kind_word(*kind), want,
                      r.digest.size())})));
    }
    auto program = config_.sealrunner_program();
    if (!program) return r.reply.send(std::unexpected(pkcs11::child_program_error(program.error())));
    struct stat st {};
    if (::stat(program->c_str(), &st) != 0) {
      logging::error(kTarget, "sealrunner binary not found at {}", *program);
      return r.reply.send(std::unexpected(der_text("sealrunner binary missing from bundle: " + *program)));
    }
    // The check takes the route's architecture flag and returns the program to launch, so the
    // arguments below use launch->program and not the located path.
    auto launch = pkcs11::checked_child_program(*program, (*route)->child_arch_flag);
    if (!launch) return r.reply.send(std::unexpected(launch.error()));
    logging::debug(kTarget, "spawning sealrunner: {} {} <hash> ckaid_len={}", launch->program, (*route)->module_path,
                   r.cert.ckaid.size());

    SignChildArgs args;
    args.program = launch->program;
    args.module_path = (*route)->module_path;
    args.digest = r.digest;
    args.ckaid = r.cert.ckaid;
    args.key_kind = *kind;
    args.slot_id = (*route)->slot_id;
    // A slot number alone does not say which token is in it, so the serial and label seen at
    // listing go along.
    args.expected = pkcs11::ExpectedToken{(*route)->token_serial, (*route)->token_label};
    // The PIN stays owned by the request, which the loop keeps until this handler has returned.
    args.pin = r.pin.view();
    args.cert_der = r.cert.der;
    r.reply.send(run_sign_child(args));
  }

  void handle(TokenRequest::TokenFlags& r) {
    if (!routes_.contains(r.thumbprint)) {
      logging::debug(kTarget, "pin-flags: cert {} not in cache, refreshing routes", r.thumbprint);
      routes_ = refresh_routes(config_).routes;
    }
    // An empty map means no listed certificate at all; a filled map without this thumbprint gives
    // CertNotFound. lookup() does not draw this distinction and answers NoTokenPresent for both.
    if (routes_.empty()) return r.reply.send(std::unexpected(TokenWorkerError(TokenWorkerError::NoTokenPresent{})));
    auto it = routes_.find(r.thumbprint);
    if (it == routes_.end()) {
      return r.reply.send(std::unexpected(TokenWorkerError(TokenWorkerError::CertNotFound{r.thumbprint})));
    }
    const TokenRoute route = it->second;
    if (route.vendor) {
      // A known module is vetted here too, so that a refusal is reported as such.
      auto verdict = pkcs11::child_module_gate(route.module_path);
      if (!verdict.allowed()) {
        return r.reply.send(std::unexpected(der_text(fmt::format("token flags refused: module path rejected ({})",
                                                                 pkcs11::gate_reason_word(verdict.result)))));
      }
    }
    // Every module, known or approved, is read in the flags child: a module that
    // hangs or crashes costs a child process, never this program.
    auto flags = read_token_flags_via_child(route.module_path, route.slot_id,
                                            pkcs11::ExpectedToken{route.token_serial, route.token_label},
                                            route.child_arch_flag, config_.desktop_program);
    if (!flags) return r.reply.send(std::unexpected(flags.error()));
    r.reply.send(TokenFlagsReply{*flags, route.vendor});
  }

  // A hit in the map is answered without starting a child. The key id and key kind come from the
  // request's certificate, the rest from the route.
  void handle(TokenRequest::Resolve& r) {
    auto route = lookup(r.cert, false);
    if (!route) return r.reply.send(std::unexpected(route.error()));
    auto kind = spki_algorithm_for_worker(r.cert.der);
    if (!kind) return r.reply.send(std::unexpected(kind.error()));
    const TokenRoute& t = **route;
    r.reply.send(SigningTarget{t.module_path, t.token_label, t.token_serial, r.cert.ckaid, t.slot_id,
                               t.child_arch_flag, *kind});
  }

  // Modules that failed are reported through their own outcomes, so the reply is a value even when
  // no module loaded.
  void handle(TokenRequest::ModuleReport& r) {
    auto refresh = refresh_routes(config_);
    routes_ = std::move(refresh.routes);
    r.reply.send(std::move(refresh.listings));
  }

 private:
  // Refreshes at most once, and only when the thumbprint is missing. The returned pointer is good
  // until routes_ is next replaced.
  std::expected<const TokenRoute*, TokenWorkerError> lookup(const pkcs11::CertInfo& cert, bool log_miss) {
    auto it = routes_.find(cert.thumbprint);
    if (it == routes_.end()) {
      if (log_miss) logging::debug(kTarget, "sign: cert {} not in cache — refreshing routes", cert.thumbprint);
      routes_ = refresh_routes(config_).routes;
      it = routes_.find(cert.thumbprint);
    }
    if (it == routes_.end()) return std::unexpected(TokenWorkerError(TokenWorkerError::NoTokenPresent{}));
    const TokenRoute& route = it->second;
    // The same certificate can turn up on another token or slot. A record listed from slot 1 whose
    // route now says slot 3 gets TokenChanged, so the caller's choice is not silently moved.
    if (route.slot_id != cert.slot_id || route.token_label != cert.token.label ||
        route.token_serial != cert.token.serial) {
      return std::unexpected(TokenWorkerError(TokenWorkerError::TokenChanged{}));
    }
    return &route;
  }

  // Held by reference: the configuration must outlive the loop.
  const TokenWorkerConfig& config_;
  RouteCache routes_;
};

}  // namespace

TokenWorkerConfig default_token_worker_config() {
  // The candidates are a function and not a list, so each refresh asks for them anew.
  return TokenWorkerConfig{[] { return pkcs11::module_autoload_candidates(); }, child::own_exe_locator(),
                           child::sealrunner_locator()};
}

// Works in two passes: the first runs the children one after another and stores every outcome, the
// second merges the stored listings in the same order.
RouteRefresh refresh_routes(const TokenWorkerConfig& config) {
  RouteRefresh out;
  const auto candidates = config.candidates();
  if (candidates.empty()) logging::warn(kTarget, "no PKCS#11 middleware found on this system");

  for (const auto& candidate : candidates) {
    auto run = list_certificates_via_child(candidate.path, std::nullopt, config.desktop_program);
    const std::string tag = vendor_tag(candidate.vendor);
    if (const auto* c = run.outcome.get_if<CertListOutcome::Certs>()) {
      logging::info(kTarget, "module {} at {} returned {} certs (subprocess)", tag, candidate.path, c->certs.size());
    } else if (run.outcome.get_if<CertListOutcome::NoToken>() != nullptr) {
      logging::info(kTarget, "module {} at {} loaded, no token present (subprocess)", tag, candidate.path);
    } else if (first_failure(candidate.path)) {
      logging::warn(kTarget,
                    "list subprocess for {} ({}) failed: {}, skipping (bu modül için sonraki tekrarlar debug "
                    "seviyesinde)",
                    candidate.path, tag, outcome_text(run.outcome));
    } else {
      logging::debug(kTarget, "list subprocess for {} ({}) failed again: {}, skipping", candidate.path, tag,
                     outcome_text(run.outcome));
    }
    // The outcome is moved only here, after the log lines above have read it.
    out.listings.push_back(ModuleListing{candidate.path, candidate.vendor, std::move(run.outcome), run.child_arch_flag});
  }

  for (const auto& listing : out.listings) {
    if (const auto* c = listing.outcome.get_if<CertListOutcome::Certs>()) {
      // Set before the flag test, so a listing skipped by it still counts as loaded.
      out.any_loaded = true;
      if (listing.child_arch_flag == 2) continue;
      for (const auto& cert : c->certs) {
        // Keeps certs and routes in step. If modules A and B both list certificate X, X appears
        // once and its route points to A.
        if (out.routes.contains(cert.thumbprint)) continue;
        out.routes.emplace(cert.thumbprint,
                           TokenRoute{listing.module_path, cert.token.label, cert.token.serial, cert.slot_id,
                                      listing.child_arch_flag, listing.vendor});
        out.certs.push_back(cert);
      }
    } else if (listing.outcome.get_if<CertListOutcome::NoToken>() != nullptr ||
               listing.outcome.get_if<CertListOutcome::TimedOut>() != nullptr) {
      // A timeout counts as loaded: if it is the sole outcome, ListCerts answers NoTokenPresent
      // and not NoUsableMiddleware.
      out.any_loaded = true;
    } else if (const auto* f = listing.outcome.get_if<CertListOutcome::ListFailed>()) {
      // Matched by exact text; a listing failure with other wording leaves any_loaded as it was.
      if (f->text == kListFailedAllSlots || f->text == kListFailedTokenInfo) out.any_loaded = true;
    } else if (const auto* f = listing.outcome.get_if<CertListOutcome::Failed>()) {
      // The first architecture failure in candidate order is kept; later ones remain visible in
      // the listings.
      if (const auto* arch = f->error.get_if<TokenWorkerError::ModuleArch>(); arch && !out.arch_failure) {
        out.arch_failure = arch->error;
      }
    }
  }
  return out;
}

void token_worker_loop(TokenReceiver requests, const TokenWorkerConfig& config) {
  logging::info(kTarget, "pkcs11-worker thread started (subprocess-per-module mode)");
  Loop loop(config);
  while (auto request = requests.recv()) {
    // Each request is answered once; its buffers (the PIN wiped) go with it.
    try {
      // The request's type picks the handle overload, so a new kind of request does not compile
      // until Loop has one for it.
      std::visit([&](auto& r) { loop.handle(r); }, request->value);
    } catch (const std::exception& e) {
      // The reply slot closes unanswered: the requester sees WorkerDead. The loop goes on.
      logging::error(kTarget, "pkcs11-worker: request failed internally: {}", e.what());
    }
  }
  logging::info(kTarget, "pkcs11-worker thread shutting down (channel closed)");
}

}  // namespace dravik_qes_core::worker
