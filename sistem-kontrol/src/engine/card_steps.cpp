/*
 * Decides the three driver rows: whether card software is installed, whether its processor
 * architecture fits this computer, and whether it really loads. The step functions work on values
 * handed to them, while the small body functions at the end fetch those values from the step
 * context. In each decision the best result found among the modules wins, so one usable module
 * outweighs broken ones beside it. The user sees one sentence, and the raw text carries the
 * details of the modules.
 */
#include "engine/card_steps.h"

#include <string>
#include <variant>

#include "engine/card_words.h"
#include "pkcs11/token_worker_error.h"
#include "real/worker/failure_summary.h"

namespace dravik_sistem_kontrol::engine {
namespace {

using Id = CheckItemId;
namespace pkcs11 = dravik_qes_core::pkcs11;

// Starts with a blank because with_safenet appends it to a complete sentence.
constexpr std::string_view kSafenetTail =
    " SafeNet Authentication Client 10.8 veya üstü Apple Silicon için de hazırlanmıştır; onu kurun.";

// The SafeNet sentence: the detail followed by the advice to install a current client.
std::string with_safenet(std::string detail, bool safenet) {
  if (!safenet) return detail;
  return detail + std::string(kSafenetTail);
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The separator goes before every part but the first, so an empty list gives an empty string.
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

StepOutcome with_raw(StepOutcome row, std::string raw) {
  row.raw = std::move(raw);
  return row;
}

// The returned pointer refers into d, so it is valid only as long as that diagnosis is. Null means
// the module didn't end in a load failure.
const pkcs11::TokenWorkerError* load_error(const real::ModuleDiagnosis& d) {
  if (const auto* f = std::get_if<real::ListingLoadFailed>(&d.listing)) return &f->error;
  return nullptr;
}

bool is_arch_failure(const real::ModuleDiagnosis& d) {
  const auto* e = load_error(d);
  return e != nullptr && e->get_if<pkcs11::TokenWorkerError::ModuleArch>() != nullptr;
}

// A load failure whose listing child ended by `sig` (an architecture failure is never a crash).
bool crashed_with(const real::ModuleDiagnosis& d, std::int32_t sig) {
  // load_error comes first so that a signal recorded beside another kind of listing isn't taken
  // for a crash. An absent signal compares unequal to any number.
  return load_error(d) != nullptr && !is_arch_failure(d) && d.signal == sig;
}

// Working means that the module loaded, not that a card was read: no card, a failed listing and a
// timeout after loading all count.
bool counts_as_working(const real::ModuleDiagnosis& d) {
  return std::visit(
      [](const auto& l) {
        using T = std::decay_t<decltype(l)>;
        if constexpr (std::is_same_v<T, real::ListingTimedOut>) return l.loaded;
        if constexpr (std::is_same_v<T, real::ListingLoadFailed>) return false;
        return true;
      },
      d.listing);
}

}  // namespace

StepOutcome driver_installed_step(bool legacy_32bit, const std::vector<real::DiscoveredModule>& modules) {
  // Any discovered module passes this row, so the 32-bit finding matters only when the list is
  // empty.
  if (!modules.empty()) {
    std::vector<std::string> vendors;
    std::vector<std::string> labels;
    for (const auto& m : modules) {
      // Vendors are not merged: two modules of one vendor show its name twice, which keeps the
      // names in step with the count in the sentence.
      vendors.emplace_back(vendor_name(m.vendor));
      labels.push_back(module_label(m.path, m.vendor));
    }
    return with_raw(outcome_pass(Id::DriverInstalled, std::to_string(modules.size()) + " kart yazılımı bulundu: " +
                                                          join(vendors, ", ") + "."),
                    join(labels, "; "));
  }
  if (legacy_32bit) {
    return outcome_fail(Id::DriverInstalled, RemedyCode::Surucu32Bit,
                        "Kart yazılımının yalnız 32-bit sürümü bulundu. Uygulama 64-bit çalıştığı için bu sürümü "
                        "kullanamaz.");
  }
  return outcome_fail(Id::DriverInstalled, RemedyCode::SurucuYok, "Bilgisayarınızda kart yazılımı bulunamadı.");
}

// Sorts the modules by outcome: unreadable files, native modules, modules that need Rosetta, and
// incompatible ones. A native module passes at once, a Rosetta module comes next, and only when
// neither exists does an incompatible one decide the row.
StepOutcome driver_arch_step(const std::vector<real::DiscoveredModule>& modules, const real::HostEnv& host,
                             std::optional<std::uint32_t> macos_major) {
  const real::HostKind kind = host.host_kind();
  // Filled in the order of modules, one report each, so that the same index names the same module
  // in both; the SafeNet check below depends on this.
  std::vector<real::ModuleArchReport> reports;
  std::vector<std::string> lines;
  for (const auto& m : modules) {
    real::ModuleArchReport r = host.module_arch(m.path);
    std::string archs;
    for (std::size_t i = 0; i < r.archs.size(); ++i) {
      if (i) archs += ",";
      archs += r.archs[i];
    }
    std::string mode;
    // An unreadable file is tested first everywhere in this function, because its other fields are
    // not used as a verdict.
    if (r.unreadable) {
      mode = "dosya okunamadı";
    } else if (r.incompatible) {
      mode = std::string(arch_reason_word(r.reason));
    } else {
      // On a compatible report this reason is the zero value and means no obstacle, so the module
      // runs directly. The same value on an incompatible report is a real reason, which is why
      // incompatible is tested before it.
      mode = r.reason == real::ModuleArchError::ModuleArm64OnlyOnIntel ? "doğrudan" : "Rosetta ile";
    }
    lines.push_back(module_label(m.path, m.vendor) + ": [" + archs + "] " + mode);
    reports.push_back(std::move(r));
  }
  // Built before any decision because every return below attaches it.
  const std::string raw = "bilgisayar: " + std::string(host_name(kind)) +
                          "; rosetta kurulu: " + (host.rosetta_installed() ? "evet" : "hayır") + "; " +
                          join(lines, "; ");

  bool any_readable = false;
  for (const auto& r : reports) any_readable = any_readable || !r.unreadable;
  // The check for an empty list matters: without it, having no modules would be reported as files
  // that can't be read.
  if (!modules.empty() && !any_readable) {
    return with_raw(outcome_fail(Id::DriverArch, RemedyCode::SurucuYuklenemedi,
                                 "Kart yazılımı dosyası okunamadı; dosya bozuk ya da eksik olabilir."),
                    raw);
  }
  for (const auto& r : reports) {
    if (!r.unreadable && !r.incompatible && r.reason == real::ModuleArchError::ModuleArm64OnlyOnIntel) {
      return with_raw(outcome_pass(Id::DriverArch, std::string(host_name(kind)) +
                                                       ": kart yazılımı bu bilgisayarda doğrudan çalışıyor."),
                      raw);
    }
  }
  // Set when any readable SafeNet module has the Rosetta reason, compatible or not, so both the
  // Rosetta texts and the missing-Rosetta text can add the advice. The module that decides the row
  // may be a different one.
  bool safenet = false;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    if (!reports[i].unreadable && reports[i].reason == real::ModuleArchError::RosettaMissing &&
        is_safenet_module(modules[i].path)) {
      safenet = true;
    }
  }
  for (const auto& r : reports) {
    if (r.unreadable || r.incompatible) continue;
    // Compatible with a reason other than 0: it runs through Rosetta.
    if (macos_major && *macos_major >= 28) {
      return with_raw(outcome_fail(Id::DriverArch, RemedyCode::RosettaYok,
                                   with_safenet("macOS " + std::to_string(*macos_major) +
                                                    " Rosetta'yı desteklemiyor; kart yazılımınız yalnız Intel "
                                                    "işlemciler için hazırlanmış.",
                                                safenet)),
                      raw);
    }
    return with_raw(outcome_warn(Id::DriverArch, RemedyCode::RosettaGerekiyorGecici,
                                 with_safenet("Kart yazılımınız Rosetta ile çalışıyor. macOS 28 ile Rosetta "
                                              "desteğinin kalkması bekleniyor.",
                                              safenet)),
                    raw);
  }
  // No readable report is compatible any more, as the loops above would have returned. The first
  // readable one sets the row, and later modules appear only in raw.
  for (const auto& r : reports) {
    if (r.unreadable || !r.incompatible) continue;
    switch (r.reason) {
      case real::ModuleArchError::ModuleArm64OnlyOnIntel:
        return with_raw(outcome_fail(Id::DriverArch, RemedyCode::SurucuYalnizArm,
                                     "Kart yazılımı yalnız Apple Silicon Mac'lerde çalışıyor; bu Mac Intel "
                                     "işlemcili."),
                        raw);
      case real::ModuleArchError::RosettaMissing:
        return with_raw(outcome_fail(Id::DriverArch, RemedyCode::RosettaYok,
                                     with_safenet("Kart yazılımınız yalnız Intel işlemciler için hazırlanmış ve bu "
                                                  "Mac'te Rosetta kurulu değil.",
                                                  safenet)),
                        raw);
      case real::ModuleArchError::Module32BitOnly:
        return with_raw(
            outcome_fail(Id::DriverArch, RemedyCode::Surucu32Bit, "Kart yazılımının yalnız 32-bit sürümü var."), raw);
      // Leaves the switch, and the break after it ends the loop, so this reason gets the general
      // text at the end.
      case real::ModuleArchError::UnsupportedModule: break;
      case real::ModuleArchError::NoCommonArch:
        return with_raw(outcome_fail(Id::DriverArch, RemedyCode::SurucuMimariDesteklenmiyor,
                                     "Kurulu kart yazılımı ile bu uygulama sürümü aynı işlemci mimarisinde değil. "
                                     "Uygulamayı güncelleyin."),
                        raw);
      case real::ModuleArchError::RouteArchMismatch:
        return with_raw(outcome_fail(Id::DriverArch, RemedyCode::SurucuMimariDesteklenmiyor,
                                     "Uygulama kurulumu eksik görünüyor: imza bileşeni farklı bir işlemci "
                                     "mimarisinde. Uygulamayı yeniden kurun."),
                        raw);
    }
    break;
  }
  // Also reached with an empty module list, since none of the loops has anything to look at.
  return with_raw(outcome_fail(Id::DriverArch, RemedyCode::SurucuMimariDesteklenmiyor,
                               "Kart yazılımı bu bilgisayarın işlemcisiyle uyumlu değil."),
                  raw);
}

// Words one module's result for the raw text. std::visit picks the branch by listing type, and the
// last branch is the load failure, the only one with an error to describe.
std::string driver_loads_word(const real::ModuleDiagnosis& d) {
  return std::visit(
      [&](const auto& l) -> std::string {
        using T = std::decay_t<decltype(l)>;
        if constexpr (std::is_same_v<T, real::ListingCertificates>) {
          return "yüklendi, " + std::to_string(l.certs.size()) + " sertifika";
        } else if constexpr (std::is_same_v<T, real::ListingNoCard>) {
          return "yüklendi, kart yok";
        } else if constexpr (std::is_same_v<T, real::ListingTimedOut>) {
          return l.loaded ? "yüklendi, zaman aşımı (12 sn)" : "zaman aşımı (12 sn)";
        } else if constexpr (std::is_same_v<T, real::ListingFailed>) {
          return "yüklendi, liste hatası: " + real::worker::failure_summary(l.text);
        } else {
          // The architecture is tested before the signal, in line with crashed_with, so such a
          // failure is never worded as a crash. The template keyword is needed because the type of
          // l depends on the lambda's parameter.
          if (const auto* arch = l.error.template get_if<pkcs11::TokenWorkerError::ModuleArch>()) {
            return "yüklenemedi: mimari (" + std::string(arch_reason_word(arch->error)) + ")";
          }
          if (d.signal) return "yüklenemedi: çöktü (sinyal " + std::to_string(*d.signal) + ")";
          return "yüklenemedi: " + real::worker::failure_summary(pkcs11::token_worker_error_text(l.error));
        }
      },
      d.listing);
}

// One working module is enough to pass. Otherwise the causes are tried in a fixed order across all
// modules: no answer, abort, kill, and last the general failure.
StepOutcome driver_loads_step(const std::vector<real::ModuleDiagnosis>& diagnoses) {
  if (diagnoses.empty()) {
    return outcome_fail(Id::DriverLoads, RemedyCode::SurucuYuklenemedi, "Kart yazılımı denetlenemedi.");
  }
  std::vector<std::string> lines;
  std::size_t working = 0;
  for (const auto& d : diagnoses) {
    lines.push_back(module_label(d.path, d.vendor) + ": " + driver_loads_word(d));
    if (counts_as_working(d)) ++working;
  }
  const std::string raw = join(lines, "; ");
  if (working > 0) {
    // Two working modules out of three read as "2/3", and the third one's trouble shows only in
    // raw.
    return with_raw(outcome_pass(Id::DriverLoads, std::to_string(working) + "/" + std::to_string(diagnoses.size()) +
                                                      " kart yazılımı çalışıyor."),
                    raw);
  }
  for (const auto& d : diagnoses) {
    const auto* t = std::get_if<real::ListingTimedOut>(&d.listing);
    // Only a warning, because the sentence itself names a harmless cause, a reader that isn't
    // plugged in. It is checked before the crashes, so one silent module hides another's crash
    // from the row, though not from raw.
    if (t && !t->loaded) {
      return with_raw(outcome_warn(Id::DriverLoads, RemedyCode::SurucuYanitVermiyor,
                                   "Kart yazılımı yanıt vermedi. Kart okuyucu ya da USB token takılı değilse bu "
                                   "normaldir; takıp yeniden deneyin."),
                      raw);
    }
  }
  bool any_abort = false;
  bool unsafe_crypto = false;
  bool safenet = false;
  for (const auto& d : diagnoses) {
    // Signal 6 is SIGABRT. The loop runs over every diagnosis without stopping, since a later
    // module may add the cryptography or SafeNet sentence.
    if (!crashed_with(d, 6)) continue;
    any_abort = true;
    // load_error can't be null here, because crashed_with has already required a load failure. The
    // marker is looked for in the error's text.
    if (pkcs11::token_worker_error_text(*load_error(d)).find("diag=LIBCRYPTO_UNSAFE_LOAD") != std::string::npos) {
      unsafe_crypto = true;
      // Set only for a SafeNet module that carries the marker itself; a SafeNet module that
      // aborted for another reason doesn't get the upgrade advice.
      if (is_safenet_module(d.path)) safenet = true;
    }
  }
  if (any_abort) {
    std::string detail =
        "Kart yazılımı başlatılırken çöktü. Kurulu sürüm bu işletim sistemi sürümüyle uyumlu olmayabilir; elektronik "
        "sertifika hizmet sağlayıcınızın (ESHS) güncel kart yazılımını kurun.";
    if (unsafe_crypto) detail += " Kart yazılımı eski bir şifreleme kitaplığı yüklemeye çalıştı.";
    if (safenet) detail += " Kurulu sürüm bu macOS'ta çalışmıyor; SafeNet Authentication Client 10.8 veya üstünü kurun.";
    return with_raw(outcome_fail(Id::DriverLoads, RemedyCode::SurucuYuklenemedi, detail), raw);
  }
  for (const auto& d : diagnoses) {
    // Signal 9 is SIGKILL, which a process can't raise through a fault of its own code, hence the
    // text about the operating system stopping it.
    if (crashed_with(d, 9)) {
      return with_raw(outcome_fail(Id::DriverLoads, RemedyCode::SurucuYuklenemedi,
                                   "Kart yazılımı işletim sistemi tarafından durduruldu. Kart yazılımı imzasız ya da "
                                   "bozuk olabilir; elektronik sertifika hizmet sağlayıcınızın (ESHS) resmî "
                                   "sitesinden yeniden kurun."),
                      raw);
    }
  }
  return with_raw(outcome_fail(Id::DriverLoads, RemedyCode::SurucuYuklenemedi, "Kart yazılımı bulundu ama çalıştırılamadı."),
                  raw);
}

// The 32-bit probe runs whether or not modules were found; driver_installed_step decides if its
// answer counts.
StepOutcome driver_installed_body(StepContext& ctx) {
  const bool legacy = ctx.env.worker().legacy_32bit_module_present();
  return driver_installed_step(legacy, ctx.seen.installed_modules());
}

StepOutcome driver_arch_body(StepContext& ctx) {
  // The version may be absent, and driver_arch_step then can't apply its macOS 28 rule.
  const auto macos = ctx.env.clock().macos_major_version();
  return driver_arch_step(ctx.seen.installed_modules(), ctx.env.host(), macos);
}

// Uses the diagnoses held by the context, so this row rests on the listing results and starts no
// module by itself.
StepOutcome driver_loads_body(StepContext& ctx) { return driver_loads_step(ctx.seen.diagnoses()); }

}  // namespace dravik_sistem_kontrol::engine
