/*
 * Checks the card driver rows of the system check and the two text helpers they lean on, the
 * module label and the failure summary. Each test is a table of inputs with the exact row
 * expected, so a change of one word, separator or remedy in the engine shows up here. Architecture
 * cases go through StubHost, which answers from a map of prepared reports, and loading cases
 * through diagnoses built by diag and load_failed. No card, driver file or worker process is
 * involved.
 */
#include "engine/card_steps.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/card_words.h"
#include "pkcs11/token_worker_error.h"
#include "real/worker/failure_summary.h"

namespace dravik_sistem_kontrol::engine {
namespace {

namespace pkcs11 = dravik_qes_core::pkcs11;
using real::ModuleArchError;
using real::ModuleArchReport;

// Stands in for the computer: a case sets the host kind, the Rosetta flag and one report per
// module path, and the step under test reads them through the HostEnv interface.
struct StubHost final : real::HostEnv {
  real::HostKind kind = real::HostKind::LinuxX86_64;
  bool rosetta = false;
  std::map<std::string, ModuleArchReport> reports;
  real::HostKind host_kind() const override { return kind; }
  bool rosetta_installed() const override { return rosetta; }
  // at() throws for a path that has no report, so a step that asks about a module the case did not
  // list cannot carry on with an empty default report.
  ModuleArchReport module_arch(const std::string& path) const override { return reports.at(path); }
};

// The second value marks a report as incompatible. It is false here, so the error in the third
// place is only filler and the rows built with it expect a pass.
ModuleArchReport direct(std::vector<std::string> archs) { return {std::move(archs), false, ModuleArchError::ModuleArm64OnlyOnIntel, false}; }
// Also not marked incompatible, although it carries RosettaMissing: the module can run, but
// through Rosetta. What that is worth depends on the macOS version given to the step.
ModuleArchReport via_rosetta() { return {{"x86_64"}, false, ModuleArchError::RosettaMissing, false}; }
ModuleArchReport incompatible(ModuleArchError e, std::vector<std::string> archs) { return {std::move(archs), true, e, false}; }
// The last value marks a file that could not be read, which is why the architecture list is empty
// and raw shows "[]" for it.
ModuleArchReport unreadable() { return {{}, true, ModuleArchError::UnsupportedModule, true}; }

// The label is the vendor's name plus the file extension in small letters, and the rest of the
// path stays out of it. The extension appears when it has at most eight characters, all ASCII
// letters or digits; otherwise the vendor stands alone.
TEST(ModuleLabel, ShowsVendorAndShortExtensionOnly) {
  struct Case {
    std::string path;
    real::ModuleVendor vendor;
    std::string label;
  };
  // The edges of the extension rule: eight letters are shown and nine are not, which also drops
  // ".framework". Only the part after the last dot counts, so "libx.so.1" gives ".1", and a name
  // ending in a dot gives "(.)". A dot that starts the name begins no extension, so ".hidden" and
  // ".." have none. An underscore or a non-ASCII letter hides the extension.
  const std::vector<Case> cases = {
      {"C:\\Windows\\System32\\akisp11.dll", 0, "AKİS (.dll)"},
      {"D:\\Kart\\p11.DLL", 5, "elle seçilen kart yazılımı (.dll)"},
      {"/Library/Frameworks/eToken.framework", 1, "E-Tuğra"},
      {"C:\\x\\p11.dl_", 2, "TürkTrust"},
      {"C:\\x\\AKISP11.DLL", 0, "AKİS (.dll)"},
      {"/usr/lib/libx.so.1", 3, "E-Güven (.1)"},
      {"/usr/lib/x.", 4, "EGM-SM (.)"},
      {"/usr/lib/.hidden", 0, "AKİS"},
      {"/usr/lib/..", 0, "AKİS"},
      {"/usr/lib/noext", 0, "AKİS"},
      {"/opt/akis/libakisp11.so", 0, "AKİS (.so)"},
      {"/usr/lib/x.s\xc3\xb6", 0, "AKİS"},
      {"/usr/lib/a.abcdefgh", 0, "AKİS (.abcdefgh)"},
      {"/usr/lib/a.abcdefghi", 0, "AKİS"},
      {"", 0, "AKİS"},
  };
  for (const Case& c : cases) EXPECT_EQ(module_label(c.path, c.vendor), c.label) << c.path;
}

// Letter case does not matter, as ETOKEN.FRAMEWORK shows. A library name has to match to its end:
// "libetoken.dylib" is accepted and "libetoken.dylib.bak" is not. Paths without a file name give
// false.
TEST(SafenetModule, FrameworkComponentOrLibraryName) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/Library/Frameworks/eToken.framework/Versions/A/eToken", true},
      {"/Library/Frameworks/ETOKEN.FRAMEWORK/x", true},
      {"/usr/local/lib/libeTPkcs11.dylib", true},
      {"/usr/local/lib/libIDPrimePKCS11.dylib", true},
      {"/usr/local/lib/libetoken.dylib", true},
      {"/usr/local/lib/libetoken.dylib.bak", false},
      {"/usr/lib/libakisp11.so", false},
      {"", false},
      {"/", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(is_safenet_module(path), want) << path;
}

// The summary takes known facts out of free text and drops everything else, so driver messages do
// not reach the row word for word. With nothing to keep it returns "ayrıntı yok" and not an empty
// string.
TEST(FailureSummary, KeepsOnlyActionableFacts) {
  // Result codes are matched in capitals only and repeated once at most, in order of appearance,
  // followed by the exit code and the timeout. "barcode 12" gives nothing because "code" must be a
  // word of its own, and "code=5 code=6" keeps the first number. Both plain numbers and the
  // "Some(9)" form are read, while "code=None" adds no exit code.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C_Login failed: CKR_PIN_INCORRECT (CKR_PIN_INCORRECT)", "CKR_PIN_INCORRECT"},
      {"child exited with code=-2", "çıkış kodu -2"},
      {"killed by Signal: Some(11)", "sinyal 11"},
      {"CKR_DEVICE_ERROR then CKR_GENERAL_ERROR, exit code: 3, Timed Out",
       "CKR_DEVICE_ERROR, CKR_GENERAL_ERROR, çıkış kodu 3, zaman aşımı"},
      {"ckr_device_error", "ayrıntı yok"},
      {"barcode 12", "ayrıntı yok"},
      {"code=5 code=6", "çıkış kodu 5"},
      {"", "ayrıntı yok"},
      {"PKCS#11 worker thread unavailable", "ayrıntı yok"},
      {"Zaman Aşımı oldu", "zaman aşımı"},
      // Lower-cased in the root locale: a Turkish capital "I" becomes "i", not "ı".
      {"ZAMAN AŞIMI oldu", "ayrıntı yok"},
      {"list subprocess exited: code=None signal=Some(9): crash", "sinyal 9"},
      {"TIMEOUT timeout", "zaman aşımı"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(real::worker::failure_summary(text), want) << text;
}

TEST(DriverInstalled, ListsVendorsOrNamesWhatIsMissing) {
  // Both modules have vendor 0. The expected text names the vendor twice, so the count of 2 and
  // the number of names agree and duplicates are not merged.
  const std::vector<real::DiscoveredModule> two = {{"/usr/lib/x/libakisp11.so", 0}, {"/usr/lib/p11.so", 0}};
  // The flag is true here as well, yet the row passes: a 32-bit driver found on the side changes
  // nothing once the list has a module.
  auto pass = driver_installed_step(true, two);
  EXPECT_EQ(pass.status, StepStatus::Pass);
  EXPECT_EQ(pass.detail, "2 kart yazılımı bulundu: AKİS, AKİS.");
  EXPECT_EQ(pass.raw, "AKİS (.so); AKİS (.so)");
  EXPECT_FALSE(pass.remedy);

  // With an empty list the flag picks the reason: true means only a 32-bit driver was found, false
  // means none at all. The user needs a different remedy for each.
  auto legacy = driver_installed_step(true, {});
  EXPECT_EQ(legacy.status, StepStatus::Fail);
  EXPECT_EQ(legacy.remedy, RemedyCode::Surucu32Bit);
  EXPECT_EQ(legacy.detail,
            "Kart yazılımının yalnız 32-bit sürümü bulundu. Uygulama 64-bit çalıştığı için bu sürümü kullanamaz.");
  EXPECT_FALSE(legacy.raw);

  auto none = driver_installed_step(false, {});
  EXPECT_EQ(none.remedy, RemedyCode::SurucuYok);
  EXPECT_EQ(none.detail, "Bilgisayarınızda kart yazılımı bulunamadı.");
}

// One usable module is enough for a pass, even when an incompatible one comes before it. With none
// usable, the verdict comes from the first report that could be read, and unreadable files decide
// only when there is nothing else.
TEST(DriverArch, DecidesByTheFirstUsableReport) {
  const std::string safenet = "/Library/Frameworks/eToken.framework/eToken";
  struct Case {
    std::string name;
    real::HostKind kind;
    bool rosetta;
    // The macOS major version, empty on other systems. It is what separates the "rosetta on 27"
    // and "rosetta on 28" rows, whose reports are the same: a warning up to 27, a failure at 28.
    std::optional<std::uint32_t> macos;
    std::vector<std::pair<real::DiscoveredModule, ModuleArchReport>> modules;
    StepStatus status;
    std::optional<RemedyCode> remedy;
    std::string detail;
    std::string raw;
  };
  const std::string rosetta_warn =
      "Kart yazılımınız Rosetta ile çalışıyor. macOS 28 ile Rosetta desteğinin kalkması bekleniyor.";
  // Starts with a space because it is appended to another sentence. It is expected only where the
  // path passes is_safenet_module, for the warning as well as for the failure.
  const std::string safenet_tail =
      " SafeNet Authentication Client 10.8 veya üstü Apple Silicon için de hazırlanmıştır; onu kurun.";
  // Raw lists the host, the Rosetta flag and then every module with its architectures, including
  // those that did not decide the verdict: "unreadable then 32-bit" fails as 32-bit but still
  // shows the unreadable file first. With no modules the text ends right after the separator, so
  // the trailing space in that row is part of the expectation.
  const std::vector<Case> cases = {
      {"windows akis", real::HostKind::Windows, false, std::nullopt,
       {{{"C:\\Windows\\System32\\akisp11.dll", 0}, direct({"x86_64"})}}, StepStatus::Pass, std::nullopt,
       "64-bit Windows: kart yazılımı bu bilgisayarda doğrudan çalışıyor.",
       "bilgisayar: 64-bit Windows; rosetta kurulu: hayır; AKİS (.dll): [x86_64] doğrudan"},
      {"linux softhsm", real::HostKind::LinuxX86_64, false, std::nullopt,
       {{{"/usr/lib/softhsm/libsofthsm2.so", 5}, direct({"x86_64"})}}, StepStatus::Pass, std::nullopt,
       "64-bit Linux: kart yazılımı bu bilgisayarda doğrudan çalışıyor.",
       "bilgisayar: 64-bit Linux; rosetta kurulu: hayır; elle seçilen kart yazılımı (.so): [x86_64] doğrudan"},
      {"32-bit beside x86_64", real::HostKind::Windows, false, std::nullopt,
       {{{"C:\\a\\akisp11.dll", 0}, incompatible(ModuleArchError::Module32BitOnly, {"x86"})},
        {{"C:\\b\\eTPKCS11.dll", 1}, direct({"x86_64"})}},
       StepStatus::Pass, std::nullopt, "64-bit Windows: kart yazılımı bu bilgisayarda doğrudan çalışıyor.",
       "bilgisayar: 64-bit Windows; rosetta kurulu: hayır; AKİS (.dll): [x86] yalnız 32-bit; E-Tuğra (.dll): [x86_64] "
       "doğrudan"},
      {"unreadable then 32-bit", real::HostKind::LinuxX86_64, false, std::nullopt,
       {{{"/usr/lib/a.so", 0}, unreadable()},
        {{"/usr/lib/b.so", 1}, incompatible(ModuleArchError::Module32BitOnly, {"x86"})}},
       StepStatus::Fail, RemedyCode::Surucu32Bit, "Kart yazılımının yalnız 32-bit sürümü var.",
       "bilgisayar: 64-bit Linux; rosetta kurulu: hayır; AKİS (.so): [] dosya okunamadı; E-Tuğra (.so): [x86] yalnız "
       "32-bit"},
      {"all unreadable", real::HostKind::LinuxX86_64, false, std::nullopt, {{{"/usr/lib/a.so", 0}, unreadable()}},
       StepStatus::Fail, RemedyCode::SurucuYuklenemedi,
       "Kart yazılımı dosyası okunamadı; dosya bozuk ya da eksik olabilir.",
       "bilgisayar: 64-bit Linux; rosetta kurulu: hayır; AKİS (.so): [] dosya okunamadı"},
      {"no modules", real::HostKind::LinuxX86_64, false, std::nullopt, {}, StepStatus::Fail,
       RemedyCode::SurucuMimariDesteklenmiyor, "Kart yazılımı bu bilgisayarın işlemcisiyle uyumlu değil.",
       "bilgisayar: 64-bit Linux; rosetta kurulu: hayır; "},
      {"rosetta on 27", real::HostKind::MacAppleSilicon, true, 27u, {{{"/usr/local/lib/x.dylib", 0}, via_rosetta()}},
       StepStatus::Warn, RemedyCode::RosettaGerekiyorGecici, rosetta_warn,
       "bilgisayar: Apple Silicon Mac; rosetta kurulu: evet; AKİS (.dylib): [x86_64] Rosetta ile"},
      {"rosetta on 28", real::HostKind::MacAppleSilicon, true, 28u, {{{"/usr/local/lib/x.dylib", 0}, via_rosetta()}},
       StepStatus::Fail, RemedyCode::RosettaYok,
       "macOS 28 Rosetta'yı desteklemiyor; kart yazılımınız yalnız Intel işlemciler için hazırlanmış.",
       "bilgisayar: Apple Silicon Mac; rosetta kurulu: evet; AKİS (.dylib): [x86_64] Rosetta ile"},
      {"safenet through rosetta", real::HostKind::MacAppleSilicon, true, 27u, {{{safenet, 1}, via_rosetta()}},
       StepStatus::Warn, RemedyCode::RosettaGerekiyorGecici, rosetta_warn + safenet_tail,
       "bilgisayar: Apple Silicon Mac; rosetta kurulu: evet; E-Tuğra: [x86_64] Rosetta ile"},
      {"safenet without rosetta", real::HostKind::MacAppleSilicon, false, 28u,
       {{{safenet, 1}, incompatible(ModuleArchError::RosettaMissing, {"x86_64"})}}, StepStatus::Fail,
       RemedyCode::RosettaYok,
       "Kart yazılımınız yalnız Intel işlemciler için hazırlanmış ve bu Mac'te Rosetta kurulu değil." + safenet_tail,
       "bilgisayar: Apple Silicon Mac; rosetta kurulu: hayır; E-Tuğra: [x86_64] Rosetta gerekli ama yok"},
      {"arm only on intel", real::HostKind::MacIntel, false, 14u,
       {{{"/usr/local/lib/x.dylib", 0}, incompatible(ModuleArchError::ModuleArm64OnlyOnIntel, {"arm64"})}},
       StepStatus::Fail, RemedyCode::SurucuYalnizArm,
       "Kart yazılımı yalnız Apple Silicon Mac'lerde çalışıyor; bu Mac Intel işlemcili.",
       "bilgisayar: Intel Mac; rosetta kurulu: hayır; AKİS (.dylib): [arm64] yalnız Apple Silicon"},
      {"unsupported", real::HostKind::LinuxArm64, false, std::nullopt,
       {{{"/usr/lib/a.so", 0}, incompatible(ModuleArchError::UnsupportedModule, {"x86_64"})}}, StepStatus::Fail,
       RemedyCode::SurucuMimariDesteklenmiyor, "Kart yazılımı bu bilgisayarın işlemcisiyle uyumlu değil.",
       "bilgisayar: ARM Linux; rosetta kurulu: hayır; AKİS (.so): [x86_64] uyumsuz"},
      {"no common arch", real::HostKind::LinuxX86_64, false, std::nullopt,
       {{{"/usr/lib/a.so", 0}, incompatible(ModuleArchError::NoCommonArch, {"cpu-183"})}}, StepStatus::Fail,
       RemedyCode::SurucuMimariDesteklenmiyor,
       "Kurulu kart yazılımı ile bu uygulama sürümü aynı işlemci mimarisinde değil. Uygulamayı güncelleyin.",
       "bilgisayar: 64-bit Linux; rosetta kurulu: hayır; AKİS (.so): [cpu-183] uygulama ile ortak mimari yok"},
      {"route mismatch", real::HostKind::Other, false, std::nullopt,
       {{{"/usr/lib/a.so", 0}, incompatible(ModuleArchError::RouteArchMismatch, {"x86_64"})}}, StepStatus::Fail,
       RemedyCode::SurucuMimariDesteklenmiyor,
       "Uygulama kurulumu eksik görünüyor: imza bileşeni farklı bir işlemci mimarisinde. Uygulamayı yeniden kurun.",
       "bilgisayar: bu bilgisayar; rosetta kurulu: hayır; AKİS (.so): [x86_64] zozo bileşeni farklı mimaride"},
  };
  for (const Case& c : cases) {
    // A new host for every case, so a report registered by an earlier row cannot answer for a
    // module of this one.
    StubHost host;
    host.kind = c.kind;
    host.rosetta = c.rosetta;
    std::vector<real::DiscoveredModule> modules;
    for (const auto& [m, r] : c.modules) {
      modules.push_back(m);
      // Reports are keyed by path alone. Two modules with the same path in one row would share the
      // later report, so the paths within a row must differ.
      host.reports[m.path] = r;
    }
    const StepOutcome row = driver_arch_step(modules, host, c.macos);
    EXPECT_EQ(row.id, CheckItemId::DriverArch) << c.name;
    EXPECT_EQ(row.status, c.status) << c.name;
    EXPECT_EQ(row.remedy, c.remedy) << c.name;
    EXPECT_EQ(row.detail, c.detail) << c.name;
    EXPECT_EQ(row.raw, c.raw) << c.name;
  }
}

// The signal is passed beside the listing because the diagnosis keeps it in a field of its own.
// Left out, it means the worker was not ended by a signal, whatever the error text says.
real::ModuleDiagnosis diag(std::string path, real::ModuleVendor vendor, real::ModuleListing listing,
                           std::optional<std::int32_t> signal = std::nullopt) {
  return real::ModuleDiagnosis{std::move(path), vendor, std::move(listing), signal};
}

// DerParse serves as a carrier for free text here. The rows need an error whose message they can
// choose, since the step looks in it for exit codes and for the libcrypto marker.
real::ListingLoadFailed load_failed(std::string text) {
  return {pkcs11::TokenWorkerError(pkcs11::TokenWorkerError::DerParse{std::move(text)})};
}

// A module counts as working once it has loaded, even if it then finds no card, fails to list or
// times out. One working module makes the row pass; the reasons for failure matter only when there
// is none.
TEST(DriverLoads, CountsWorkingModulesAndNamesWhyNoneWorks) {
  const std::string akis = "/usr/lib/libakisp11.so";
  const std::string etoken = "/usr/local/lib/libeTPkcs11.dylib";
  // The opening shared by the three signal 6 rows. Two of them append more sentences to it, so the
  // order of the parts is checked too.
  const std::string crash_first =
      "Kart yazılımı başlatılırken çöktü. Kurulu sürüm bu işletim sistemi sürümüyle uyumlu olmayabilir; elektronik "
      "sertifika hizmet sağlayıcınızın (ESHS) güncel kart yazılımını kurun.";
  struct Case {
    std::string name;
    std::vector<real::ModuleDiagnosis> diagnoses;
    StepStatus status;
    std::optional<RemedyCode> remedy;
    std::string detail;
    std::optional<std::string> raw;
  };
  std::vector<Case> cases;
  // An empty list means that nothing was examined, so the row fails with its own words and has
  // neither a "0/0" count nor a raw text.
  cases.push_back({"worker gone", {}, StepStatus::Fail, RemedyCode::SurucuYuklenemedi, "Kart yazılımı denetlenemedi.",
                   std::nullopt});
  // Two default certificates are enough because only their number is shown. The other module timed
  // out before loading, so the count is 1/2, and raw still names both.
  cases.push_back({"two, one timed out before loading",
                   {diag("C:\\a\\akisp11.dll", 0, real::ListingCertificates{std::vector<pkcs11::CertInfo>(2)}),
                    diag("C:\\b\\eimzap11.dll", 1, real::ListingTimedOut{false})},
                   StepStatus::Pass, std::nullopt, "1/2 kart yazılımı çalışıyor.",
                   "AKİS (.dll): yüklendi, 2 sertifika; E-Tuğra (.dll): zaman aşımı (12 sn)"});
  cases.push_back({"no card", {diag(akis, 0, real::ListingNoCard{})}, StepStatus::Pass, std::nullopt,
                   "1/1 kart yazılımı çalışıyor.", "AKİS (.so): yüklendi, kart yok"});
  // The flag in ListingTimedOut tells whether the module had loaded when time ran out. True counts
  // as working; the same timeout with false, further down, does not.
  cases.push_back({"timed out after loading", {diag(akis, 0, real::ListingTimedOut{true})}, StepStatus::Pass,
                   std::nullopt, "1/1 kart yazılımı çalışıyor.", "AKİS (.so): yüklendi, zaman aşımı (12 sn)"});
  // The error passes through the failure summary, so the function name in front is dropped and
  // just the result code is left in raw.
  cases.push_back({"list failed", {diag(akis, 0, real::ListingFailed{"C_GetTokenInfo: CKR_DEVICE_ERROR"})},
                   StepStatus::Pass, std::nullopt, "1/1 kart yazılımı çalışıyor.",
                   "AKİS (.so): yüklendi, liste hatası: CKR_DEVICE_ERROR"});
  // A warning and not a failure: as the expected text tells the user, silence is normal while no
  // reader or token is plugged in.
  cases.push_back({"timed out before loading", {diag(akis, 0, real::ListingTimedOut{false})}, StepStatus::Warn,
                   RemedyCode::SurucuYanitVermiyor,
                   "Kart yazılımı yanıt vermedi. Kart okuyucu ya da USB token takılı değilse bu normaldir; takıp "
                   "yeniden deneyin.",
                   "AKİS (.so): zaman aşımı (12 sn)"});
  // The architecture error takes precedence over the signal. Without that order the user would
  // read about a crash, although the module could not have run here in any case.
  cases.push_back({"arch code 2 with a signal is no crash",
                   {diag("C:\\a\\akisp11.dll", 0,
                         real::ListingLoadFailed{pkcs11::TokenWorkerError(
                             pkcs11::TokenWorkerError::ModuleArch{ModuleArchError::Module32BitOnly})},
                         6)},
                   StepStatus::Fail, RemedyCode::SurucuYuklenemedi, "Kart yazılımı bulundu ama çalıştırılamadı.",
                   "AKİS (.dll): yüklenemedi: mimari (yalnız 32-bit)"});
  cases.push_back({"abort", {diag(akis, 0, load_failed("exited: code=None signal=Some(6)"), 6)}, StepStatus::Fail,
                   RemedyCode::SurucuYuklenemedi, crash_first, "AKİS (.so): yüklenemedi: çöktü (sinyal 6)"});
  // The marker in the error text adds the libcrypto sentence, and the module's path adds the
  // advice to upgrade. The error text has no number, so the 6 in raw can come only from the signal
  // field.
  cases.push_back({"abort with unsafe libcrypto in safenet",
                   {diag(etoken, 1, load_failed("abort diag=LIBCRYPTO_UNSAFE_LOAD"), 6)}, StepStatus::Fail,
                   RemedyCode::SurucuYuklenemedi,
                   crash_first + " Kart yazılımı eski bir şifreleme kitaplığı yüklemeye çalıştı. Kurulu sürüm bu "
                                 "macOS'ta çalışmıyor; SafeNet Authentication Client 10.8 veya üstünü kurun.",
                   "E-Tuğra (.dylib): yüklenemedi: çöktü (sinyal 6)"});
  // Same error and signal with a path that is_safenet_module refuses: the libcrypto sentence stays
  // and the upgrade advice goes, since it names a product this user does not have.
  cases.push_back({"abort with unsafe libcrypto elsewhere",
                   {diag(akis, 0, load_failed("abort diag=LIBCRYPTO_UNSAFE_LOAD"), 6)}, StepStatus::Fail,
                   RemedyCode::SurucuYuklenemedi,
                   crash_first + " Kart yazılımı eski bir şifreleme kitaplığı yüklemeye çalıştı.",
                   "AKİS (.so): yüklenemedi: çöktü (sinyal 6)"});
  // Signal 9 gets its own explanation, that the system stopped the driver, while raw uses the same
  // "çöktü" form as for signal 6.
  cases.push_back({"killed", {diag(akis, 0, load_failed("killed"), 9)}, StepStatus::Fail,
                   RemedyCode::SurucuYuklenemedi,
                   "Kart yazılımı işletim sistemi tarafından durduruldu. Kart yazılımı imzasız ya da bozuk olabilir; "
                   "elektronik sertifika hizmet sağlayıcınızın (ESHS) resmî sitesinden yeniden kurun.",
                   "AKİS (.so): yüklenemedi: çöktü (sinyal 9)"});
  // Exit code 6 is not signal 6. The signal field is empty, so the general sentence is expected
  // and raw gives the number as an exit code.
  cases.push_back({"refused by the gate", {diag(akis, 5, load_failed("list subprocess exited: code=Some(6) signal=None"))},
                   StepStatus::Fail, RemedyCode::SurucuYuklenemedi, "Kart yazılımı bulundu ama çalıştırılamadı.",
                   "elle seçilen kart yazılımı (.so): yüklenemedi: çıkış kodu 6"});
  for (const Case& c : cases) {
    const StepOutcome row = driver_loads_step(c.diagnoses);
    EXPECT_EQ(row.id, CheckItemId::DriverLoads) << c.name;
    EXPECT_EQ(row.status, c.status) << c.name;
    EXPECT_EQ(row.remedy, c.remedy) << c.name;
    EXPECT_EQ(row.detail, c.detail) << c.name;
    // Both sides are optional, so a row that expects no raw text fails when the step returns an
    // empty string.
    EXPECT_EQ(row.raw, c.raw) << c.name;
  }
}

}  // namespace
}  // namespace dravik_sistem_kontrol::engine
