/*
 * Tests the decision whether a child process may load a PKCS#11 module, from the path check to the
 * loaded library. A path must be absolute, then match a known module, the approved pin or a
 * pending trial; an allowed verdict carries the opened module that the loader takes. Refusals
 * leave an audit record and a line on standard error. The tests redirect HOME to a temporary
 * folder, so config.json and audit.log are private to each test, and a config has to be saved
 * before the gate call that should see it.
 */
#include "pkcs11/gate.h"
#include "pkcs11/probe_child.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "app_dirs/config.h"
#include "app_dirs/digest.h"
#include "json/strict.h"
#include "pkcs11/autoload.h"
#include "pkcs11/certs.h"
#include "pkcs11/loader.h"
#include "support/softhsm_fixture.h"
#include "support/temp_dir.h"
#include "util/clock.h"

namespace dravik_qes_core::pkcs11 {
namespace {

namespace fs = std::filesystem;

// The configured SoftHSM path is a link, and the gate compares canonical paths, so most tests pass
// this form.
std::string softhsm_canonical() { return fs::canonical(dravik_test::kSoftHsmModule).string(); }

// value() throws when the file cannot be read, which fails the test at once instead of pinning an
// empty digest.
std::string sha_of(const fs::path& p) { return app_dirs::file_sha256_hex(p).value(); }

// A temporary HOME: the data folder, config.json and audit.log live below it.
class GateTest : public testing::Test {
 protected:
  // home_ is declared before home_env_, so the folder exists when HOME is pointed at it. The trial
  // token is unset so that a value from the outer environment cannot open the trial route.
  GateTest() : home_env_("HOME", home_.path().string()), token_env_("DRAVIK_MODULE_TRIAL_TOKEN", std::nullopt) {}

  fs::path data() const { return home_.path() / ".dravik-qes"; }

  // Creates the data folder first and replaces the settings of an earlier call, which lets one
  // test step through several configs.
  void save_config(const app_dirs::Config& c) {
    fs::create_directories(data());
    ASSERT_TRUE(app_dirs::config_save(data() / "config.json", c).has_value());
  }

  app_dirs::Config approved(const std::string& path, const std::string& sha) {
    app_dirs::Config c;
    c.pkcs11_module_path = path;
    c.pkcs11_module_sha256 = sha;
    return c;
  }

  // Reads the log afresh on each call, one strict JSON document per line. If no log exists yet,
  // the stream fails to open and the result is empty, so "nothing was recorded" needs no special
  // case.
  std::vector<json::Value> audit_records() {
    std::vector<json::Value> out;
    std::ifstream f(data() / "audit.log");
    std::string line;
    while (std::getline(f, line)) out.push_back(json::parse_strict(line).value());
    return out;
  }

  // Runs the child gate and its audit step as a child process would.
  GateResult gate_and_audit(const std::string& path) {
    GateVerdict v = child_module_gate(path);
    // The verdict holds an opened module exactly when it allows the path, so a caller cannot get a
    // handle from a refusal.
    EXPECT_EQ(v.module.has_value(), v.allowed());
    // Only the audit step is captured: it writes the message, and its return value tells whether
    // the path was refused.
    testing::internal::CaptureStderr();
    const bool refused = audit_module_event(v.result);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(refused, !v.allowed());
    EXPECT_EQ(err, refused ? "child module path rejected: " + std::string(gate_reason_word(v.result)) + "\n" : "");
    return v.result;
  }

  dravik_test::TempDir home_;
  dravik_test::TempDir tmp_;
  dravik_test::ScopedEnv home_env_;
  dravik_test::ScopedEnv token_env_;
};

TEST_F(GateTest, ReasonWords) {
  EXPECT_EQ(gate_reason_word(GateResult::NotAbsolute), "not_absolute");
  EXPECT_EQ(gate_reason_word(GateResult::NotKnown), "not_known");
  EXPECT_EQ(gate_reason_word(GateResult::PinMismatch), "pin_mismatch");
  EXPECT_EQ(gate_reason_word(GateResult::TargetOutsideSystemDir), "target_outside_system_dir");
  // The numeric values are fixed as well as the words, so reordering the enum breaks this test.
  EXPECT_EQ(static_cast<int>(GateResult::Allowed), 255);
  EXPECT_EQ(static_cast<int>(GateResult::TargetOutsideSystemDir), 3);
}

TEST_F(GateTest, ApprovedModuleTable) {
  const std::string canonical = softhsm_canonical();
  const std::string sha = sha_of(canonical);
  // The configured path may be a link; the pin is its canonical form.
  save_config(approved(dravik_test::kSoftHsmModule, sha));

  // The copy has the pinned bytes and the link leads to the pinned file, yet both are refused: a
  // matching digest does not make up for a different path.
  fs::copy_file(canonical, tmp_ / "libsofthsm2.so");
  fs::create_symlink(canonical, tmp_ / "link.so");

  struct Case {
    std::string path;
    GateResult expected;
  };
  const std::vector<Case> cases = {
      {canonical, GateResult::Allowed},
      {"/usr/lib/x86_64-linux-gnu//softhsm/./libsofthsm2.so", GateResult::Allowed},  // the same path
      {dravik_test::kSoftHsmModule, GateResult::NotKnown},                           // its symlink
      {(tmp_ / "link.so").string(), GateResult::NotKnown},                           // a symlink elsewhere
      {(tmp_ / "libsofthsm2.so").string(), GateResult::NotKnown},                    // a copy in the temporary folder
      {"libsofthsm2.so", GateResult::NotAbsolute},
      {"./usr/lib/libsofthsm2.so", GateResult::NotAbsolute},
      {"", GateResult::NotAbsolute},
      {"/usr/lib/libakisp11.so", GateResult::NotKnown},  // a known path whose file is absent
  };
  // Counts the expected log length while the table runs: two of the nine cases are allowed, so
  // seven records must follow.
  std::size_t refusals = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(gate_and_audit(c.path), c.expected) << c.path;
    refusals += c.expected == GateResult::Allowed ? 0 : 1;
  }

  // One record per refusal, in order, with the reason word and nothing else.
  const auto records = audit_records();
  ASSERT_EQ(records.size(), refusals);
  std::size_t i = 0;
  for (const auto& c : cases) {
    if (c.expected == GateResult::Allowed) continue;
    // Allowed cases write no record, so the log needs its own index and falls behind the case
    // index.
    const json::Value& r = records[i++];
    EXPECT_EQ(r["action"], "child_module_rejected");
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(r["error"], "child_module_rejected:" + std::string(gate_reason_word(c.expected)));
    EXPECT_TRUE(util::parse_rfc3339(r["ts"].get<std::string>()).has_value());
    std::vector<std::string> keys;
    for (const auto& [k, v] : r.items()) keys.push_back(k);
    // Comparing the whole list fixes the order of the keys too, and fails if a field such as the
    // rejected path is ever added.
    EXPECT_EQ(keys, (std::vector<std::string>{"ts", "action", "success", "error"}));
  }
}

TEST_F(GateTest, WrongDigestAndUnreadableFile) {
  const std::string canonical = softhsm_canonical();
  // Has the length of a SHA-256 digest but is not this file's, so the path matches and only the
  // digest comparison fails.
  save_config(approved(canonical, std::string(64, '0')));
  EXPECT_EQ(gate_and_audit(canonical), GateResult::PinMismatch);
  // An upper-case digest is a different text.
  std::string upper = sha_of(canonical);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Only the letter case differs from the right digest. The comparison is textual, so a pin must
  // be stored in lower case.
  save_config(approved(canonical, upper));
  EXPECT_EQ(gate_and_audit(canonical), GateResult::PinMismatch);
  ASSERT_EQ(audit_records().size(), 2u);
  EXPECT_EQ(audit_records()[1]["error"], "child_module_rejected:pin_mismatch");
}

// The pin names the copy and carries its true digest, but the copy lies in a temporary folder. The
// result is NotKnown and not PinMismatch, because the pin is dropped before any digest is
// compared.
TEST_F(GateTest, PinOutsideTheSystemFoldersIsIgnored) {
  fs::copy_file(softhsm_canonical(), tmp_ / "libsofthsm2.so");
  const std::string copy = (tmp_ / "libsofthsm2.so").string();
  save_config(approved(copy, sha_of(copy)));
  EXPECT_EQ(gate_and_audit(copy), GateResult::NotKnown);
  EXPECT_EQ(module_path_record(copy), std::nullopt);
}

TEST_F(GateTest, WithoutSettingsOnlyKnownModulesPass) {
  // No config.json exists yet. SoftHSM is not on the built-in list, so without a pin nothing
  // admits it.
  EXPECT_EQ(gate_and_audit(softhsm_canonical()), GateResult::NotKnown);
  // An unreadable config.json counts as no settings.
  fs::create_directories(data());
  dravik_test::write_file(data() / "config.json", "{not json");
  EXPECT_EQ(gate_and_audit(softhsm_canonical()), GateResult::NotKnown);
}

// The first refusal may happen before anything has been saved, so the audit step has to create the
// data folder itself.
TEST_F(GateTest, AuditNeedsNoExistingDataFolder) {
  ASSERT_FALSE(fs::exists(data()));
  EXPECT_EQ(gate_and_audit("relative.so"), GateResult::NotAbsolute);
  EXPECT_EQ(audit_records().size(), 1u);
  // An allowed result returns false and leaves the log at one record.
  EXPECT_FALSE(audit_module_event(GateResult::Allowed));
  EXPECT_EQ(audit_records().size(), 1u);
}

// Gives the canonical path worth storing, resolving a link on the way. Absent input, a missing
// file and a relative path all give an empty optional instead of an error.
TEST_F(GateTest, ModulePathRecord) {
  EXPECT_EQ(module_path_record(std::string(dravik_test::kSoftHsmModule)), softhsm_canonical());
  EXPECT_EQ(module_path_record(softhsm_canonical()), softhsm_canonical());
  EXPECT_EQ(module_path_record(std::nullopt), std::nullopt);
  EXPECT_EQ(module_path_record(std::string("/usr/lib/no-such-module.so")), std::nullopt);
  EXPECT_EQ(module_path_record(std::string("usr/lib/softhsm/libsofthsm2.so")), std::nullopt);
}

// The trial window, with the clock given.
class TrialTest : public GateTest {
 protected:
  // Builds a pending trial for SoftHSM at a fixed time, leaving token and expiry to the caller.
  // The settings hold the token's SHA-256 while the child presents the token itself, and the
  // pending path is a link that the gate has to resolve.
  GateInputs inputs(std::optional<std::string> token, std::optional<std::uint64_t> expires) {
    GateInputs in;
    in.trial_token = std::move(token);
    in.now = 1'700'000'000;
    in.config.pending_module_path = dravik_test::kSoftHsmModule;
    in.config.pending_module_sha256 = sha_of(softhsm_canonical());
    in.config.pending_module_token_sha256 = app_dirs::sha256_hex(std::string_view("bir-kerelik-anahtar"));
    in.config.pending_module_expires = expires;
    return in;
  }
};

// A trial holds while now <= expires <= now + 30. Both ends are included: now and now + 30 pass,
// now - 1 and now + 31 do not. The upper limit keeps a far-off expiry from acting as a lasting
// approval, and a missing expiry counts as no trial.
TEST_F(TrialTest, Window) {
  const std::uint64_t now = 1'700'000'000;
  const std::string path = softhsm_canonical();
  struct Case {
    std::optional<std::uint64_t> expires;
    GateResult expected;
  };
  const Case cases[] = {
      {now, GateResult::Allowed},           {now + 30, GateResult::Allowed}, {now + 31, GateResult::NotKnown},
      {now - 1, GateResult::NotKnown},      {now + 1, GateResult::Allowed},  {std::nullopt, GateResult::NotKnown},
  };
  for (const auto& c : cases) {
    auto v = module_gate_decide(path, inputs("bir-kerelik-anahtar", c.expires));
    EXPECT_EQ(v.result, c.expected) << (c.expires ? *c.expires - now : 0);
    EXPECT_EQ(v.module.has_value(), c.expected == GateResult::Allowed);
  }
}

TEST_F(TrialTest, TokenAndPin) {
  const std::uint64_t now = 1'700'000'000;
  const std::string path = softhsm_canonical();
  EXPECT_EQ(module_gate_decide(path, inputs("baska-anahtar", now + 5)).result, GateResult::NotKnown);
  EXPECT_EQ(module_gate_decide(path, inputs(std::nullopt, now + 5)).result, GateResult::NotKnown);
  // As with the module digest, the stored token digest is compared as text, so upper-case hex does
  // not match.
  auto upper = inputs("bir-kerelik-anahtar", now + 5);
  for (char& ch : *upper.config.pending_module_token_sha256) ch = static_cast<char>(std::toupper(ch));
  EXPECT_EQ(module_gate_decide(path, upper).result, GateResult::NotKnown);
  auto wrong_sha = inputs("bir-kerelik-anahtar", now + 5);
  wrong_sha.config.pending_module_sha256 = std::string(64, 'f');
  // PinMismatch appears only once path, token and window all fit; a wrong token above gives
  // NotKnown and so says nothing about the digest.
  EXPECT_EQ(module_gate_decide(path, wrong_sha).result, GateResult::PinMismatch);
  auto no_sha = inputs("bir-kerelik-anahtar", now + 5);
  no_sha.config.pending_module_sha256.reset();
  // A trial without a module digest is incomplete and ignored as a whole, hence NotKnown rather
  // than PinMismatch.
  EXPECT_EQ(module_gate_decide(path, no_sha).result, GateResult::NotKnown);
  // The link path is not the canonical trial path.
  EXPECT_EQ(module_gate_decide(dravik_test::kSoftHsmModule, inputs("bir-kerelik-anahtar", now + 5)).result,
            GateResult::NotKnown);
  // A relative path is refused before anything else, also with a trial pending.
  EXPECT_EQ(module_gate_decide("libsofthsm2.so", inputs("bir-kerelik-anahtar", now + 5)).result,
            GateResult::NotAbsolute);
}

TEST_F(TrialTest, ChildGateReadsTheEnvironmentAndSettings) {
  app_dirs::Config c;
  c.pending_module_path = dravik_test::kSoftHsmModule;
  c.pending_module_sha256 = sha_of(softhsm_canonical());
  c.pending_module_token_sha256 = app_dirs::sha256_hex(std::string_view("bir-kerelik-anahtar"));
  // This test runs on the real clock: 20 seconds stays below the 30-second limit and leaves time
  // for the calls that follow.
  c.pending_module_expires = util::unix_now() + 20;
  save_config(c);
  EXPECT_EQ(gate_and_audit(softhsm_canonical()), GateResult::NotKnown);  // no token in the environment
  dravik_test::ScopedEnv token("DRAVIK_MODULE_TRIAL_TOKEN", "bir-kerelik-anahtar");
  EXPECT_EQ(gate_and_audit(softhsm_canonical()), GateResult::Allowed);
  // The gate consumes nothing: the trial holds for a second child as well.
  EXPECT_EQ(gate_and_audit(softhsm_canonical()), GateResult::Allowed);
  // The byte 0xFF cannot occur in UTF-8. The value is treated as absent, not trimmed to the valid
  // part that would have matched.
  dravik_test::ScopedEnv bad("DRAVIK_MODULE_TRIAL_TOKEN", "bir-kerelik-anahtar\xFF");
  EXPECT_EQ(gate_and_audit(softhsm_canonical()), GateResult::NotKnown);  // not valid Unicode: absent
}

TEST_F(GateTest, KnownModulesByCanonicalTarget) {
  fs::create_directories(tmp_ / "akis");
  fs::create_directories(tmp_ / "elsewhere");
  dravik_test::write_file(tmp_ / "akis" / "libakisp11.so", "module bytes");
  dravik_test::write_file(tmp_ / "elsewhere" / "real.so", "module bytes");
  // The link sits in the listed folder but its target does not, which separates the listed path
  // from the file it leads to.
  fs::create_symlink(tmp_ / "elsewhere" / "real.so", tmp_ / "akis" / "linked.so");
  const std::vector<KnownModule> known = {
      {(tmp_ / "akis" / "libakisp11.so").string(), ProbeVendor::Akis},
      {(tmp_ / "akis" / "linked.so").string(), ProbeVendor::Akis},
      {(tmp_ / "akis" / "absent.so").string(), ProbeVendor::Akis},
  };
  auto listed = check_module_path(known[0].path, known, std::nullopt);
  EXPECT_EQ(listed.result, GateResult::Allowed);  // its target is the listed path itself
  ASSERT_TRUE(listed.module.has_value());
  EXPECT_EQ(listed.module->canonical(), fs::canonical(known[0].path).string());
  // The path is on the list, but its canonical target lies in another folder. The third entry has
  // no file at all and therefore gives NotKnown.
  EXPECT_EQ(check_module_path(known[1].path, known, std::nullopt).result, GateResult::TargetOutsideSystemDir);
  EXPECT_EQ(check_module_path(known[2].path, known, std::nullopt).result, GateResult::NotKnown);
  // A known path wins over the pin: the pin is not consulted.
  ModulePin pin{(tmp_ / "akis" / "linked.so").string(), sha_of(tmp_ / "elsewhere" / "real.so")};
  // This pin has the listed path and the right digest of its target, and the result is still the
  // known list's refusal.
  EXPECT_EQ(check_module_path(known[1].path, known, pin).result, GateResult::TargetOutsideSystemDir);
}

TEST_F(GateTest, VettedBytesAreTheLoadedBytes) {
  // Pin a module, then swap another library in under its name before loading.
  auto fault = dravik_test::make_fault_module(tmp_.path(), "slot 1\n");
  const std::string path = fs::canonical(fault.path).string();
  const std::string vetted_sha = sha_of(path);
  // The verdict already holds the opened module, so the replacement of the file below comes after
  // the check and before the load.
  auto verdict = check_module_path(path, {}, ModulePin{path, vetted_sha});
  ASSERT_TRUE(verdict.allowed());
  dravik_test::write_file(tmp_ / "other.so", "replacement that is not a library");
  // The rename puts a new file under the name and leaves the opened one intact. Writing into the
  // old file instead would change the bytes behind the handle as well.
  fs::rename(tmp_ / "other.so", path);
  // A fresh check sees the replacement and refuses it, which shows that the swap took effect
  // before the old verdict is loaded.
  EXPECT_EQ(check_module_path(path, {}, ModulePin{path, vetted_sha}).result, GateResult::PinMismatch);
  auto loaded = pkcs11_load_module(*verdict.module, std::nullopt);
  ASSERT_TRUE(loaded.has_value()) << pkcs11::token_worker_error_text(loaded.error());
  CK_INFO info{};
  ASSERT_EQ(loaded->module->functions()->C_GetInfo(&info), CKR_OK);
  // The replacement is not a library, so this answer can only come from the bytes that were
  // checked. The field is padded and unterminated, hence the explicit length.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.manufacturerID), 12), "Dravik tests");
  EXPECT_EQ(loaded->path, path);
}

// open_module_at expects a path that is already canonical and refuses anything that would need
// resolving: a link, a folder, or a path with "..". Callers must canonicalise first.
TEST_F(GateTest, OpenRefusesALinkAtTheCanonicalPath) {
  fs::create_symlink(softhsm_canonical(), tmp_ / "link.so");
  EXPECT_FALSE(open_module_at("x", (tmp_ / "link.so").string()).has_value());
  EXPECT_FALSE(open_module_at("x", tmp_.path().string()).has_value());  // a folder
  EXPECT_FALSE(open_module_at("x", "/usr/lib/../lib/x86_64-linux-gnu/softhsm/libsofthsm2.so").has_value());
  EXPECT_TRUE(open_module_at("x", softhsm_canonical()).has_value());
}

TEST_F(GateTest, ProbeNeedsTheApprovedPinLikeEveryOtherChild) {
  // A module in a system folder that is not on the known list is not enough
  // for the probe: only the approved pin (canonical path + digest) lets it in.
  EXPECT_EQ(probe_gate(softhsm_canonical()).result, GateResult::NotKnown);
  EXPECT_EQ(probe_gate("libsofthsm2.so").result, GateResult::NotAbsolute);
  // The same path changes from NotKnown to Allowed through the saved pin alone; saving a different
  // digest afterwards closes it again.
  save_config(approved(softhsm_canonical(), app_dirs::file_sha256_hex(softhsm_canonical()).value()));
  auto v = probe_gate(softhsm_canonical());
  EXPECT_EQ(v.result, GateResult::Allowed);
  EXPECT_TRUE(v.module.has_value());
  save_config(approved(softhsm_canonical(), std::string(64, '0')));
  EXPECT_NE(probe_gate(softhsm_canonical()).result, GateResult::Allowed);
}

// Candidates are the approved module first, then the known modules that pass the gate. Using the
// approved module is audited, and the record is written once per digest in a process.
TEST_F(GateTest, AutoloadCandidates) {
  // Unique bytes, so that this process has not reported this digest before.
  std::random_device rd;
  const fs::path approved_file = tmp_ / "approved.so";
  // A fixed text would give the same digest on a repeated run in one process, and the record
  // expected below would then be missing.
  dravik_test::write_file(approved_file, "approved module " + std::to_string(rd()) + std::to_string(rd()));
  const std::string sha = sha_of(approved_file);
  fs::create_directories(tmp_ / "known");
  dravik_test::write_file(tmp_ / "known" / "a.so", "a");
  fs::create_symlink(approved_file, tmp_ / "known" / "b.so");
  const std::vector<KnownModule> known = {
      {(tmp_ / "known" / "a.so").string(), ProbeVendor::Etugra},
      {(tmp_ / "known" / "b.so").string(), ProbeVendor::Akis},  // target outside: dropped
      {(tmp_ / "known" / "c.so").string(), ProbeVendor::Akis},  // absent: dropped
  };
  EXPECT_EQ(module_autoload_candidates(known),
            (std::vector<ModuleCandidate>{{(tmp_ / "known" / "a.so").string(), ProbeVendor::Etugra}}));
  // Known modules are listed without an audit record; only an approved module from the settings
  // causes one.
  EXPECT_TRUE(audit_records().empty());

  save_config(approved(approved_file.string(), sha));
  const std::vector<ModuleCandidate> expected = {{approved_file.string(), std::nullopt},
                                                 {(tmp_ / "known" / "a.so").string(), ProbeVendor::Etugra}};
  EXPECT_EQ(module_autoload_candidates(known), expected);
  // The second call must return the same list without adding a record.
  EXPECT_EQ(module_autoload_candidates(known), expected);
  const auto records = audit_records();
  ASSERT_EQ(records.size(), 1u);  // once per digest and process
  EXPECT_EQ(records[0]["action"], "manual_pkcs11_module_autoloaded");
  EXPECT_EQ(records[0]["success"], true);
  // The record reuses cert_thumbprint for the digest of the module file.
  EXPECT_EQ(records[0]["cert_thumbprint"], sha);
  EXPECT_EQ(records[0]["error"], "config_override_autoloaded");
  EXPECT_EQ(records[0]["has_role"], true);
  // The role appears only as a length and a 64-character MAC; the check on role_name makes sure
  // that its plain text stays out of the log.
  EXPECT_EQ(records[0]["role_len"], 7);
  EXPECT_EQ(records[0]["role_mac"].get<std::string>().size(), 64u);
  EXPECT_FALSE(records[0].contains("role_name"));

  // A pin whose digest no longer fits drops the approved module from the list and leaves the known
  // ones in place.
  save_config(approved(approved_file.string(), std::string(64, 'a')));
  EXPECT_EQ(module_autoload_candidates(known),
            (std::vector<ModuleCandidate>{{(tmp_ / "known" / "a.so").string(), ProbeVendor::Etugra}}));
  // None of the build's known modules is installed here.
  EXPECT_TRUE(module_autoload_candidates().empty());
}

// Runs the whole chain on a real token: settings, gate, loader, certificate listing. The config
// names the link while the child passes the canonical path, and the two must meet for the gate to
// open.
TEST_F(GateTest, ApprovedSoftHsmTokenThroughGateAndLoader) {
  dravik_test::SoftHsmFixture hsm;
  hsm.init_token("Onayli");
  hsm.add_certificate("Onayli", dravik_test::TestKeyKind::P256, "01", "/CN=Onaylı Kişi");
  save_config(approved(dravik_test::kSoftHsmModule, sha_of(softhsm_canonical())));
  GateVerdict v = child_module_gate(softhsm_canonical());
  ASSERT_TRUE(v.allowed());
  // Loads from the verdict's module, not from the path, so the bytes that were checked are the
  // ones used.
  auto loaded = pkcs11_load_module(*v.module, std::nullopt);
  ASSERT_TRUE(loaded.has_value()) << pkcs11::token_worker_error_text(loaded.error());
  auto scan = pkcs11_list_certs(*loaded);
  ASSERT_TRUE(scan.has_value()) << pkcs11::token_worker_error_text(scan.error());
  ASSERT_EQ(scan->certs.size(), 1u);
  EXPECT_EQ(scan->certs[0].subject, "CN=Onaylı Kişi");
  EXPECT_EQ(scan->certs[0].token.label, "Onayli");
}

}  // namespace
}  // namespace dravik_qes_core::pkcs11
