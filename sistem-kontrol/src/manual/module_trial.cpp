/*
 * Tries out a hand-picked PKCS#11 module and records it as approved only when a child process
 * could list its certificates. The pick is taken out of its holder, checked and hashed, then
 * written to the config as a pending trial together with the digest of a random token. The child
 * gets the canonical path and the token itself, and its result is mapped to one of four outcome
 * kinds. A good listing moves the pending entry into the approved fields in a second config
 * update; a failed one cleans it up. The outcome is finally turned into JSON text.
 */
#include "manual/module_trial.h"

#include <array>
#include <cerrno>
#include <chrono>

#include "app_dirs/config.h"
#include "app_dirs/data_dir.h"
#include "app_dirs/digest.h"
#include "audit/audit_log.h"
#include "engine/card_words.h"
#include "json/strict.h"
#include "logging/log.h"
#include "platform/secure_random.h"
#include "util/os_error.h"
#include "worker/cert_list_child.h"

namespace dravik_sistem_kontrol::manual {
namespace ad = dravik_qes_core::app_dirs;
namespace wk = dravik_qes_core::worker;
namespace child = dravik_qes_core::child;
namespace pkcs11 = dravik_qes_core::pkcs11;

namespace {

constexpr const char* kLogTarget = "dravik_sistem_kontrol::manual";

ManualModuleOutcome rejected(std::string text) {
  return {ManualModuleOutcome::Kind::RejectedPath, 0, std::move(text)};
}
ManualModuleOutcome load_failed(std::string text) { return {ManualModuleOutcome::Kind::LoadFailed, 0, std::move(text)}; }

// Writes the high half of each byte first, so 0xa5 becomes "a5" and the 32 token bytes become 64
// characters.
std::string hex_lower(const std::uint8_t* p, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kHex[p[i] >> 4]);
    out.push_back(kHex[p[i] & 0x0f]);
  }
  return out;
}

// A listing that returned is Ok even with zero certificates. Failures without a text of their own
// end at the last return, which blames the file.
ManualModuleOutcome map_listing(const wk::CertListOutcome& outcome) {
  if (const auto* c = outcome.get_if<wk::CertListOutcome::Certs>()) {
    return {ManualModuleOutcome::Kind::Ok, c->certs.size(), {}};
  }
  if (outcome.get_if<wk::CertListOutcome::NoToken>()) return {ManualModuleOutcome::Kind::NoToken, 0, {}};
  if (const auto* t = outcome.get_if<wk::CertListOutcome::TimedOut>()) {
    // The timeout is split by whether the module had loaded: if so, the file is usable and the
    // result counts as a missing token, not as a load failure.
    if (t->module_loaded) return {ManualModuleOutcome::Kind::NoToken, 0, {}};
    return load_failed("Kart yazılımı yanıt vermedi (zaman aşımı). Kartı çıkarıp tekrar deneyin.");
  }
  if (outcome.get_if<wk::CertListOutcome::ListFailed>()) {
    return load_failed("Kart yazılımı yüklendi ama sertifikalar okunamadı. Kartı çıkarıp tekrar deneyin.");
  }
  // Only an architecture mismatch gets its own wording here; other worker errors drop through to
  // the general text.
  if (const auto* f = outcome.get_if<wk::CertListOutcome::Failed>()) {
    if (const auto* arch = f->error.get_if<pkcs11::TokenWorkerError::ModuleArch>()) {
      return load_failed("Seçilen kart yazılımı bu bilgisayarın işlemci mimarisinde çalışmıyor (" +
                         std::string(engine::arch_reason_word(arch->error)) + ").");
    }
  }
  return load_failed("Seçilen dosya geçerli bir kart yazılımı (PKCS#11) değil ya da yüklenemedi.");
}

}  // namespace

ManualModuleOutcome manual_module_trial(PendingManualPick& pick, const child::ProgramLocator& program) {
  // Taking the pick empties the holder, so after any later refusal or failure the user has to pick
  // the file again.
  auto picked = pick.take();
  if (!picked) return rejected(kNoPickText);
  auto accepted = manual_path_check(*picked);
  if (!accepted) return rejected(manual_path_error_message(accepted.error()));
  const std::string& canonical = accepted->canonical;
  const std::string* digest = &accepted->sha256_hex;
  auto config = ad::config_path();
  if (!config) return rejected(manual_path_error_message(ManualPathReason::NotFound));

  std::array<std::uint8_t, 32> raw{};
  if (!dravik_platform::secure_random(raw)) {
    // errno is copied first because the logging call could change it.
    const int err = errno;
    dravik_qes_core::logging::warn(kLogTarget, "modül denemesi başlatılamadı: rastgele anahtar üretilemedi: {}",
                                   dravik_qes_core::util::os_error_description(err));
    return load_failed(kSettingsWriteText);
  }
  // The clear token goes to the child alone; the config stores just its SHA-256.
  const std::string token = hex_lower(raw.data(), raw.size());
  raw.fill(0);
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  if (auto made = ad::ensure_data_dir(config->parent_path()); !made) {
    dravik_qes_core::logging::warn(kLogTarget, "modül denemesi başlatılamadı: {}", made.error().message);
    return load_failed(kSettingsWriteText);
  }
  // Path, file digest, token digest and expiry go in through one update, before the child is
  // started. The entry runs out 30 seconds after `now`: a trial begun at 1000 expires at 1030.
  auto started = ad::config_update(*config, [&](ad::Config& c) {
    c.pending_module_path = canonical;
    c.pending_module_sha256 = *digest;
    c.pending_module_token_sha256 = ad::sha256_hex(std::string_view(token));
    c.pending_module_expires = now + 30;
    return true;
  });
  if (!started) {
    dravik_qes_core::logging::warn(kLogTarget, "modül denemesi başlatılamadı: {}", started.error().message);
    return load_failed(kSettingsWriteText);
  }

  wk::CertListRun run = wk::list_certificates_via_child(canonical, token, program);
  ManualModuleOutcome outcome = map_listing(run.outcome);
  // Without a listing the pending entry is removed at once, and the approved module fields keep
  // what they held before.
  if (outcome.kind != ManualModuleOutcome::Kind::Ok) {
    ad::pending_module_cleanup(*config);
    return outcome;
  }

  std::string mismatch;
  auto saved = ad::config_update(*config, [&](ad::Config& c) {
    // The config may have changed while the child ran, so the pending entry must still carry this
    // path and digest. Otherwise another trial's entry would be taken for this one.
    if (c.pending_module_path != canonical || c.pending_module_sha256 != *digest) {
      mismatch = "bekleyen deneme bu modüle ait değil";
      return false;
    }
    // Approval and removal of the pending entry share one update, so no saved config holds the new
    // approval beside its finished trial.
    c.pkcs11_module_path = canonical;
    c.pkcs11_module_sha256 = *digest;
    ad::clear_pending_module(c);
    return true;
  });
  // A mismatch is tested apart from `saved`, since the update can return without an error although
  // the callback declined. Either case turns a good listing into LoadFailed, because an approval
  // that was not stored must not be shown as one.
  if (!saved || !mismatch.empty()) {
    dravik_qes_core::logging::warn(kLogTarget, "elle modül seçimi kalıcı yazılamadı: {}",
                                   saved ? mismatch : saved.error().message);
    ad::pending_module_cleanup(*config);
    return load_failed(kSettingsWriteText);
  }
  // Reached only once the approval is stored, so refused and failed trials leave no such audit
  // record from here.
  dravik_qes_core::audit::AuditEvent event{};
  event.action = dravik_qes_core::audit::AuditAction::ManualPkcs11ModuleApproved;
  event.success = true;
  // The record names the approved module by its digest; no role was chosen, so the role text is "unknown".
  event.cert_thumbprint = *digest;
  event.role = "unknown";
  dravik_qes_core::audit::audit_record(event);
  return outcome;
}

// `certCount` is written for Ok alone and `message` for the two kinds that carry a text; NoToken
// has just its kind.
std::string manual_module_outcome_json(const ManualModuleOutcome& outcome) {
  dravik_qes_core::json::Value v = dravik_qes_core::json::Value::object();
  switch (outcome.kind) {
    case ManualModuleOutcome::Kind::Ok:
      v["kind"] = "ok";
      v["certCount"] = outcome.cert_count;
      break;
    case ManualModuleOutcome::Kind::NoToken:
      v["kind"] = "noToken";
      break;
    case ManualModuleOutcome::Kind::LoadFailed:
      v["kind"] = "loadFailed";
      v["message"] = outcome.message;
      break;
    case ManualModuleOutcome::Kind::RejectedPath:
      v["kind"] = "rejectedPath";
      v["message"] = outcome.message;
      break;
  }
  return v.dump();
}

}  // namespace dravik_sistem_kontrol::manual
