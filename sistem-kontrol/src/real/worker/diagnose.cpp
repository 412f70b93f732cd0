/*
 * Asks the token worker for its module report and translates each record into the check's own
 * ModuleDiagnosis. diagnose_modules waits for the reply, then moves the listings one by one
 * through module_diagnosis_of, keeping their order. A failed reply is cut down by failure_summary
 * for the log and yields an empty list.
 */
#include "real/worker/diagnose.h"

#include <utility>

#include "logging/log.h"
#include "real/worker/failure_summary.h"
#include "worker/token_worker.h"

namespace dravik_sistem_kontrol::real::worker {
namespace wk = dravik_qes_core::worker;
namespace pkcs11 = dravik_qes_core::pkcs11;

ModuleDiagnosis module_diagnosis_of(wk::ModuleListing listing) {
  ModuleDiagnosis out;
  out.path = std::move(listing.module_path);
  out.vendor = listing.vendor ? static_cast<ModuleVendor>(*listing.vendor) : kManualModuleVendor;
  // Refers into the by-value parameter, so the certificates and texts can be moved out below.
  auto& v = listing.outcome.value;
  // An outcome that matches no branch leaves `out.listing` at its default, and the compiler does
  // not report it; a new alternative needs a branch here.
  if (auto* c = std::get_if<wk::CertListOutcome::Certs>(&v)) {
    out.listing = ListingCertificates{std::move(c->certs)};
  } else if (std::get_if<wk::CertListOutcome::NoToken>(&v) != nullptr) {
    out.listing = ListingNoCard{};
  } else if (auto* t = std::get_if<wk::CertListOutcome::TimedOut>(&v)) {
    out.listing = ListingTimedOut{t->module_loaded};
  } else if (auto* l = std::get_if<wk::CertListOutcome::ListFailed>(&v)) {
    out.listing = ListingFailed{std::move(l->text)};
  } else if (auto* f = std::get_if<wk::CertListOutcome::Failed>(&v)) {
    out.listing = ListingLoadFailed{std::move(f->error)};
    // The signal is kept beside the listing, and this is the one outcome that sets it.
    if (f->signal) out.signal = static_cast<std::int32_t>(*f->signal);
  }
  return out;
}

std::vector<ModuleDiagnosis> diagnose_modules(const wk::TokenSender& sender) {
  auto reply = wk::token_worker_module_report(sender).wait();
  if (!reply) {
    // The log gets the summary instead of the raw error text.
    dravik_qes_core::logging::warn(kLogTarget, "sistem kontrolü teşhisi başarısız: {}",
                                   failure_summary(pkcs11::token_worker_error_text(reply.error())));
    return {};
  }
  std::vector<ModuleDiagnosis> out;
  out.reserve(reply->size());
  for (wk::ModuleListing& listing : *reply) out.push_back(module_diagnosis_of(std::move(listing)));
  return out;
}

}  // namespace dravik_sistem_kontrol::real::worker
