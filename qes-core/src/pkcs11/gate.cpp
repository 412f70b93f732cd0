// The module gate: which PKCS#11 module paths a process may load, and the audit of a refusal.
#include "pkcs11/gate.h"

#include <cstdlib>
#include <limits>

#include <unistd.h>

#include "app_dirs/data_dir.h"
#include "app_dirs/digest.h"
#include "audit/audit_log.h"
#include "pkcs11/module_path.h"
#include "util/clock.h"
#include "util/utf8.h"

namespace dravik_qes_core::pkcs11 {
namespace {

// Decides whether a module path may be loaded and hands back the file opened during the check.
// child_module_gate gathers the trial token, the configuration and the time, and
// module_gate_decide judges them without reading those sources itself. It builds a pin from the
// approved module and, if the answer is NotKnown, a second one from a pending trial;
// check_module_path applies each. audit_module_event reports a refusal afterwards and is a
// separate call for the caller to make.
constexpr std::uint64_t kTrialWindowSeconds = 30;

GateVerdict refuse(GateResult r) { return GateVerdict{r, std::nullopt}; }

GateVerdict allow(ModuleFile file) { return GateVerdict{GateResult::Allowed, std::move(file)}; }

bool equals_any_known(std::string_view path, const std::vector<KnownModule>& known) {
  for (const auto& entry : known) {
    if (module_path_equal(path, entry.path, kGatePlatform)) return true;
  }
  return false;
}

// A known module passes when its canonical target is trusted; it is opened at
// that target, so a link changed afterwards no longer matters.
GateVerdict check_known(std::string_view path, const std::vector<KnownModule>& known) {
  const auto canonical = canonical_module_path(path);
  if (!canonical) return refuse(GateResult::NotKnown);
  if (!module_path_trusted(*canonical, known, kGatePlatform)) return refuse(GateResult::TargetOutsideSystemDir);
  // Opens the path that was just checked, not the link, so both steps concern the same target.
  auto file = open_module_at(path, *canonical);
  if (!file) return refuse(GateResult::NotKnown);
  return allow(std::move(*file));
}

std::optional<std::string> trial_token_from_env() {
  const char* value = std::getenv("DRAVIK_MODULE_TRIAL_TOKEN");
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  // A token that is not valid UTF-8 counts as no token, which leaves the trial invalid.
  if (!util::utf8_valid(text)) return std::nullopt;
  return text;
}

// The configuration holds the digest of the token, so the token from the environment is hashed
// before comparing. A missing token, digest or expiry makes the trial invalid.
bool trial_valid(const GateInputs& in) {
  const auto& c = in.config;
  if (!in.trial_token || !c.pending_module_token_sha256) return false;
  if (app_dirs::sha256_hex(std::string_view(*in.trial_token)) != *c.pending_module_token_sha256) return false;
  if (!c.pending_module_expires) return false;
  const std::uint64_t expires = *c.pending_module_expires;
  // Stops at the largest value instead of wrapping, since a wrapped limit would be smaller than
  // now and refuse every expiry.
  const std::uint64_t latest = in.now > std::numeric_limits<std::uint64_t>::max() - kTrialWindowSeconds
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : in.now + kTrialWindowSeconds;
  // The expiry must also lie close ahead: at now = 1000, values from 1000 to 1030 pass, while 999
  // is over and 1031 is too far off.
  return in.now <= expires && expires <= latest;
}

}  // namespace

std::string_view gate_reason_word(GateResult result) {
  switch (result) {
    case GateResult::NotAbsolute: return "not_absolute";
    case GateResult::NotKnown: return "not_known";
    case GateResult::PinMismatch: return "pin_mismatch";
    case GateResult::TargetOutsideSystemDir: return "target_outside_system_dir";
    case GateResult::Allowed: return "";
  }
  return "not_known";
}

GateVerdict check_module_path(std::string_view path, const std::vector<KnownModule>& known,
                              const std::optional<ModulePin>& pin) {
  if (!module_path_absolute(path, kGatePlatform)) return refuse(GateResult::NotAbsolute);
  // Listed paths are settled here, so a pin cannot overrule a refusal for one of them.
  if (equals_any_known(path, known)) return check_known(path, known);
  if (!pin || !module_path_equal(path, pin->path, kGatePlatform)) return refuse(GateResult::NotKnown);
  // The pin's path is canonical; open exactly that file and hash what was opened.
  auto file = open_module_at(path, pin->path);
  if (!file) return refuse(GateResult::PinMismatch);
  const auto digest = module_file_sha256(*file);
  // The digest is taken from the opened file, so the bytes hashed belong to the file handed to the
  // caller.
  if (!digest || *digest != pin->sha256) return refuse(GateResult::PinMismatch);
  return allow(std::move(*file));
}

std::optional<std::string> module_path_record(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  if (paths::path_classify(std::string_view(*path), kGatePlatform) != paths::PathClass::SystemFolder) {
    return std::nullopt;
  }
  auto canonical = canonical_module_path(*path);
  if (!canonical) return std::nullopt;
  // Classified again because a link inside a system folder may lead out of it.
  if (paths::path_classify(std::string_view(*canonical), kGatePlatform) != paths::PathClass::SystemFolder) {
    return std::nullopt;
  }
  return canonical;
}

app_dirs::Config module_gate_config() {
  const auto path = app_dirs::config_path();
  if (!path) return {};
  auto loaded = app_dirs::config_load(*path);
  if (!loaded) return {};
  return std::move(*loaded);
}

GateVerdict module_gate_decide(std::string_view path, const GateInputs& in) {
  const auto known = known_pkcs11_modules(kGatePlatform);
  std::optional<ModulePin> approved;
  // Path and digest are both needed; with either missing there is no approved pin.
  if (auto record = module_path_record(in.config.pkcs11_module_path); record && in.config.pkcs11_module_sha256) {
    approved = ModulePin{std::move(*record), *in.config.pkcs11_module_sha256};
  }
  GateVerdict verdict = check_module_path(path, known, approved);
  // Any other answer is final. A PinMismatch on the approved path, for example, is not tried again
  // as a trial.
  if (verdict.result != GateResult::NotKnown) return verdict;
  if (!trial_valid(in)) return refuse(GateResult::NotKnown);
  auto trial_path = module_path_record(in.config.pending_module_path);
  if (!trial_path || !in.config.pending_module_sha256) return refuse(GateResult::NotKnown);
  return check_module_path(path, known, ModulePin{std::move(*trial_path), *in.config.pending_module_sha256});
}

GateVerdict child_module_gate(std::string_view path) {
  GateInputs in;
  in.trial_token = trial_token_from_env();
  in.config = module_gate_config();
  in.now = util::unix_now();
  return module_gate_decide(path, in);
}

bool audit_module_event(GateResult result) {
  if (result == GateResult::Allowed) return false;
  const std::string word(gate_reason_word(result));
  const std::string line = "child module path rejected: " + word + "\n";
  std::size_t done = 0;
  // write may take only part of the line, so the rest is sent from where it stopped.
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Comes after the standard error output, so that the refusal is reported there even without a
  // data folder.
  if (const auto dir = app_dirs::data_dir()) {
    (void)app_dirs::ensure_data_dir(*dir);
    if (auto log = audit::audit_log_open(*dir)) {
      audit::AuditRecord record;
      record.ts = util::rfc3339_now();
      record.action = audit::AuditAction::ChildModuleRejected;
      record.success = false;
      record.error = "child_module_rejected:" + word;
      (void)audit::audit_append(*log, record);
    }
  }
  return true;
}

}  // namespace dravik_qes_core::pkcs11
