// The token commands and the manual module trial over a SoftHSM2 token, with pkcs11-tool and openssl as oracles.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "app_dirs/config.h"
#include "child/child_program_locator.h"
#include "commands/temp_cert_files.h"
#include "commands/token.h"
#include "kit/cert_factory.h"
#include "kit/digest.h"
#include "manual/module_trial.h"
#include "pkcs11/probe.h"
#include "logging/log.h"
#include "support/private_pcscd.h"
#include "support/run_process.h"
#include "support/scratch_home.h"

namespace {

using dravik_test::sha256_hex;

namespace fs = std::filesystem;
namespace pk = dravik_qes_core::pkcs11;
namespace mn = dravik_sistem_kontrol::manual;
namespace kit = dravik_test;
using namespace dravik_zozo_derez::testsupport;
using namespace dravik_zozo_derez::commands;

// One SoftHSM2 token "Kart" with two certificates: a qualified-looking one
// (nonRepudiation, a Turkish qualified policy, QcCompliance and QcSSCD) and
// a plain one without nonRepudiation.
class TokenCommands : public ::testing::Test {
 protected:
  // Builds the token in an order that matters: the configuration file and both environments must
  // be in place before softhsm2-util runs, and the token must exist before a certificate is
  // written to it.
  TokenCommands() {
    // Links are resolved here because the manual trial saves the resolved path. A test can then
    // pick the usual library path and still compare the saved one with module_.
    module_ = fs::canonical("/usr/lib/softhsm/libsofthsm2.so").string();
    dir_ = home_.path() / "hsm";
    fs::create_directories(dir_ / "tokens");
    write_text(dir_ / "softhsm2.conf", "directories.tokendir = " + (dir_ / "tokens").string() +
                                           "\nobjectstore.backend = file\nlog.level = ERROR\n");
    // The old value is copied before it is overwritten. An empty optional means the variable was
    // not set, which the destructor must tell apart from a set one.
    old_conf_ = std::getenv("SOFTHSM2_CONF") ? std::optional<std::string>(std::getenv("SOFTHSM2_CONF")) : std::nullopt;
    ::setenv("SOFTHSM2_CONF", (dir_ / "softhsm2.conf").c_str(), 1);
    // The command-line tools get their environment from this map, while code in this process sees
    // the variable set above. Both must name the same configuration, or the oracle and the code
    // under test would look at different tokens.
    env_ = {{"HOME", home_.path().string()}, {"SOFTHSM2_CONF", (dir_ / "softhsm2.conf").string()}};
    // The label and the PIN 1234 are used again later: the listing expects "Kart" as token_label,
    // and each certificate write logs in with this PIN.
    tool({"/usr/bin/softhsm2-util", "--init-token", "--free", "--label", "Kart", "--so-pin", "5678", "--pin", "1234"});
    // The subject's serialNumber has letters before its digits, so this certificate does not have
    // the plain 11-digit form that the legal note test uses. The id a1 comes back as ckaid_hex.
    make_cert("nes", "/C=TR/CN=Nitelikli Kisi/serialNumber=TCKTR12345678901",
              {"-addext", "keyUsage=critical,nonRepudiation", "-addext", "certificatePolicies=2.16.792.1.2.1.1.5.7.1.1",
               "-addext", "1.3.6.1.5.5.7.1.3=DER:30143008060604008E4601013008060604008E460104"},
              "a1");
    // Its only key usage is digitalSignature, which is why the answers exclude it with
    // NO_NON_REPUDIATION.
    make_cert("plain", "/C=TR/CN=Duz Kisi", {"-addext", "keyUsage=critical,digitalSignature"}, "a2");
  }
  // The environment belongs to the whole test process, so the earlier value is put back, or the
  // variable removed, before another test runs.
  ~TokenCommands() override {
    if (old_conf_) {
      ::setenv("SOFTHSM2_CONF", old_conf_->c_str(), 1);
    } else {
      ::unsetenv("SOFTHSM2_CONF");
    }
  }

  // Makes a self-signed P-256 certificate with openssl and writes it to the token under the given
  // id, with the name as label. Only the certificate goes onto the token; the private key stays a
  // file in dir_.
  void make_cert(const std::string& name, const std::string& subject, std::vector<std::string> ext,
                 const std::string& id) {
    std::vector<std::string> argv = {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                     "ec_paramgen_curve:P-256", "-nodes", "-keyout", (dir_ / (name + ".key")).string(),
                                     "-outform", "DER", "-out", (dir_ / (name + ".der")).string(), "-subj", subject,
                                     "-days", "30"};
    argv.insert(argv.end(), ext.begin(), ext.end());
    tool(argv);
    tool({"/usr/bin/pkcs11-tool", "--module", module_, "--login", "--pin", "1234", "--write-object",
          (dir_ / (name + ".der")).string(), "--type", "cert", "--id", id, "--label", name});
    // The exact DER bytes are kept because tests find a certificate by the SHA-256 of these bytes
    // and compare opened files with them.
    ders_[name] = read_text(dir_ / (name + ".der"));
  }

  // Stores the module the way a successful manual trial does, as its path and the SHA-256 of its
  // current contents. It replaces the whole settings file, so a test that needs other keys must
  // add them afterwards.
  void approve_module() {
    write_text(home_.data_dir() / "config.json", "{\"pkcs11_module_path\":\"" + module_ +
                                                     "\",\"pkcs11_module_sha256\":\"" +
                                                     sha256_hex(read_text(module_)) + "\"}\n");
  }

  // Runs a tool and records a test failure when it does not exit with 0. The test goes on after
  // that, since a function that returns a value cannot use the ASSERT macros. The environment is
  // built from env_ on each call, so a later change to the map takes effect for the next tool.
  ProcessResult tool(const std::vector<std::string>& argv) {
    auto r = run_process(argv, environment_with(env_), std::chrono::seconds(60));
    EXPECT_EQ(r.exit_code, std::optional<int>(0)) << argv[0] << ": " << r.err;
    return r;
  }

  // Uses the desktop program as the child and module_ as the sole candidate. The result is a
  // snapshot, so it has to be taken after the last certificate has been written to the token.
  ProbeJob probe() {
    return pk::probe_module_in_child({pk::ModuleCandidate{module_, std::nullopt}},
                                     dravik_qes_core::child::fixed_program(desktop_binary()));
  }

  std::string openssl_serial(const std::string& name) {
    std::string out = tool({"/usr/bin/openssl", "x509", "-inform", "DER", "-in", (dir_ / (name + ".der")).string(),
                            "-noout", "-serial"})
                          .out;
    EXPECT_TRUE(out.starts_with("serial=")) << out;
    // The prefix "serial=" is 7 characters long, so the index of the last character before the
    // newline, less 6, is the number of digits. For "serial=0A1B" and a newline that index is 10
    // and the length is 4.
    std::string hex = out.substr(7, out.find_last_not_of("\n") - 6);
    // The detail shows the INTEGER's content octets; openssl prints the value, without the
    // 00 octet that DER puts before a serial whose top bit is set (random serials have it half the time).
    if (!hex.empty() && std::string_view("89ABCDEF").find(hex[0]) != std::string_view::npos) hex.insert(0, "00");
    return hex;
  }

  // Members are built before the constructor body runs, and that body already places the token and
  // the settings under this home.
  ScratchHome home_;
  fs::path dir_;
  std::optional<std::string> old_conf_;
  // Read by tool() alone; a test that switches tokens has to change this map and the process
  // environment together.
  std::map<std::string, std::string> env_;
  // Keyed by the name given to make_cert, which is also the file stem and the label on the token.
  std::map<std::string, std::string> ders_;
  std::string module_;
};

TEST_F(TokenCommands, StatusAndListingAnswerWhatPkcs11ToolSees) {
  approve_module();
  const std::string listing = tool({"/usr/bin/pkcs11-tool", "--module", module_, "-O"}).out;
  // The oracle's own count is taken first, so a token that was set up wrongly stops the test
  // before the answers are judged. Searching again from at + 1 moves past the match just counted.
  std::size_t objects = 0;
  for (auto at = listing.find("Certificate Object"); at != std::string::npos; at = listing.find("Certificate Object", at + 1)) {
    ++objects;
  }
  ASSERT_EQ(objects, 2u) << listing;

  auto p = probe();
  const auto status = token_status_answer(p);
  // The dump fixes the key order as well as the values. The middleware text is copied from the
  // answer itself because it is not fixed here; the next check only requires it to be a string.
  EXPECT_EQ(status.dump(),
            R"({"middleware_found":true,"middleware":)" + status["middleware"].dump() +
                R"(,"token_present":true,"cert_count":2,"excluded":["NO_NON_REPUDIATION"]})");
  EXPECT_TRUE(status["middleware"].is_string());

  auto all = list_certificates_all_answer(p);
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 2u);
  // Looking entries up by thumbprint keeps the test independent of the order in which the token
  // returns its certificates.
  std::map<std::string, Value> by_thumb;
  for (const auto& v : *all) by_thumb[v["thumbprint"].get<std::string>()] = v;
  const Value& nes = by_thumb[sha256_hex(ders_["nes"])];
  const Value& plain = by_thumb[sha256_hex(ders_["plain"])];
  EXPECT_EQ(nes["is_nes"], true);
  EXPECT_TRUE(nes["exclusion"].is_null());
  EXPECT_EQ(nes["subject_cn"], "Nitelikli Kisi");
  // The certificate is self-signed, so issuer and subject carry the same name.
  EXPECT_EQ(nes["issuer_cn"], "Nitelikli Kisi");
  EXPECT_EQ(nes["ckaid_hex"], "a1");
  EXPECT_EQ(nes["token_label"], "Kart");
  EXPECT_EQ(nes["stamp_legal_note"], false);
  EXPECT_EQ(plain["is_nes"], false);
  EXPECT_EQ(plain["exclusion"], "NO_NON_REPUDIATION");
  EXPECT_EQ(plain["ckaid_hex"], "a2");
  EXPECT_NE(listing.find("DN: C=TR, CN=Duz Kisi"), std::string::npos) << listing;
}

TEST_F(TokenCommands, ListCertificatesKeepsQualifiedOnesAndAuditsTheListing) {
  approve_module();
  // A third certificate issued by a test root, with an 11-digit serialNumber:
  // the legal note depends on whether that root is a built-in anchor.
  const auto made_at = static_cast<std::int64_t>(std::time(nullptr));
  // The start lies an hour back so that both certificates are already valid, and the person's end
  // at 10 days falls inside the root's 30.
  const auto root = kit::make_ca({{"C", "TR"}, {"CN", "Deneme Kok"}}, made_at - 3600, made_at + 30 * 86400LL);
  kit::CertSpec person_spec{.subject = {{"C", "TR"}, {"CN", "Ayse Yilmaz"}, {"serialNumber", "12345678901"}},
                            .not_before = made_at - 3600,
                            .not_after = made_at + 10 * 86400LL,
                            .extensions = {{"keyUsage", "critical,nonRepudiation"},
                                           {"certificatePolicies", "2.16.792.1.2.1.1.5.7.1.1"},
                                           {"1.3.6.1.5.5.7.1.3", "DER:30143008060604008E4601013008060604008E460104"}}};
  for (auto& e : kit::key_id_extensions()) person_spec.extensions.push_back(std::move(e));
  const auto person = kit::issue(root, std::move(person_spec));
  write_text(dir_ / "person.der", std::string(person.der.begin(), person.der.end()));
  tool({"/usr/bin/pkcs11-tool", "--module", module_, "--login", "--pin", "1234", "--write-object",
        (dir_ / "person.der").string(), "--type", "cert", "--id", "a3", "--label", "person"});
  // The probe comes after the third certificate is written; an earlier one would report two.
  auto p = probe();
  ASSERT_TRUE(p);
  ASSERT_EQ(p->certs.size(), 3u);

  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  // The same probe result is listed twice and only the trust data differs, so a change in the
  // legal note can come from the anchors alone.
  for (bool root_built_in : {false, true}) {
    int asked = 0;
    // Counts how often the listing asks for trust data. Two qualified certificates are listed, yet
    // it must be asked for once, not once per certificate.
    auto trust = [&] {
      ++asked;
      dravik_zozo_derez::trust_store::LegalNoteTrust t;
      t.now = now;
      if (root_built_in) t.anchors.push_back(root.der);
      return t;
    };
    auto listed = list_certificates_answer(p, trust);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(asked, 1);
    std::map<std::string, Value> by_thumb;
    for (const auto& v : *listed) by_thumb[v["thumbprint"].get<std::string>()] = v;
    ASSERT_EQ(by_thumb.size(), 2u) << listed->dump();  // the plain certificate is left out
    const Value& nes = by_thumb[sha256_hex(ders_["nes"])];
    const Value& qualified = by_thumb[sha256_hex(std::string(person.der.begin(), person.der.end()))];
    EXPECT_EQ(nes["is_nes"], true);
    EXPECT_EQ(nes["stamp_legal_note"], false);  // self-signed, and no 11-digit serialNumber
    EXPECT_EQ(qualified["is_nes"], true);
    // The note follows the anchor: false in the first round with no anchors, true in the second,
    // when the issuing root is among them. The 5070 notice changes with it.
    EXPECT_EQ(qualified["stamp_legal_note"], root_built_in);
    EXPECT_EQ(qualified["show_5070_notice"], root_built_in);
  }
  const std::string audit = read_text(home_.data_dir() / "audit.log");
  std::size_t records = 0;
  for (auto at = audit.find("\"list_certs\""); at != std::string::npos; at = audit.find("\"list_certs\"", at + 1)) ++records;
  // One record for each of the two listings; the probe itself adds none under this name.
  EXPECT_EQ(records, 2u) << audit;
}

TEST_F(TokenCommands, ListCertificatesOfAFailedProbeAuditsNothing) {
  // The failed result is built by hand, so no child process is needed to reach this branch.
  ProbeJob failed = std::unexpected(dravik_zozo_derez::runtime::JobFailure{"panicked"});
  int asked = 0;
  auto listed = list_certificates_answer(failed, [&] {
    ++asked;
    return dravik_zozo_derez::trust_store::LegalNoteTrust{};
  });
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "probe görevi başarısız: panicked");
  // The failure has to be returned before trust data is gathered, since there is no certificate to
  // judge.
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(read_text(home_.data_dir() / "audit.log").find("list_certs"), std::string::npos);
}

TEST_F(TokenCommands, ShowCertificateWritesAPrivateFileAndOpensItByPath) {
  approve_module();
  auto p = probe();
  const fs::path folder = home_.path() / "private";
  fs::create_directory(folder);
  // A new directory gets its mode from the process umask, so owner-only access is set explicitly
  // instead of being left to the machine.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  std::vector<fs::path> opened;
  // The viewer is a pair of functions, one giving the folder and one opening a file. This opener
  // only records the path, so no desktop program starts and the test can inspect the files.
  CertificateViewer viewer{[&]() -> std::expected<fs::path, std::string> { return folder; },
                           [&](const fs::path& f) -> std::expected<void, std::string> {
                             opened.push_back(f);
                             return {};
                           }};
  const std::string thumb = sha256_hex(ders_["nes"]);
  auto r1 = show_certificate_answer(p, thumb, viewer);
  ASSERT_TRUE(r1) << r1.error();
  EXPECT_EQ(r1->dump(), R"({"kind":"opened"})");
  // Showing the same certificate again must create a second file under a new name instead of
  // reusing the first.
  auto r2 = show_certificate_answer(p, thumb, viewer);
  ASSERT_TRUE(r2);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_NE(opened[0], opened[1]);
  for (const auto& f : opened) {
    EXPECT_EQ(f.parent_path(), folder);
    // The name holds 12 + 1 + 3 + 1 + 15 = 32 hex digits. The fixed 4 and the digit from 8 to b
    // are the version and variant marks of a random UUID written without dashes.
    EXPECT_TRUE(std::regex_match(f.filename().string(), std::regex("dravik-sertifika-[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}\\.cer")))
        << f;
    EXPECT_EQ(read_text(f), ders_["nes"]);
    struct stat st{};
    // lstat looks at the entry itself, so a link in place of the file would be measured as a link
    // and not as its target.
    ASSERT_EQ(::lstat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }

  // Upper case does not match.
  std::string upper = thumb;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Thumbprints are compared as lower-case text, so the same digits in upper case get the answer
  // for a certificate that is not on the card.
  auto missing = show_certificate_answer(p, upper, viewer);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Sertifika kartta bulunamadı. Kart listesini yenileyin.");
}

TEST_F(TokenCommands, ShowCertificateAnswersTheDetailWhenTheViewerOrTheFileFails) {
  approve_module();
  auto p = probe();
  const fs::path folder = home_.path() / "private";
  fs::create_directory(folder);
  int opens = 0;
  // The folder works but opening fails, so the certificate's details must come back as a normal
  // answer and not as an error.
  CertificateViewer no_viewer{[&]() -> std::expected<fs::path, std::string> { return folder; },
                              [&](const fs::path&) -> std::expected<void, std::string> {
                                ++opens;
                                return std::unexpected(std::string("no handler"));
                              }};
  auto r = show_certificate_answer(p, sha256_hex(ders_["nes"]), no_viewer);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["kind"], "detail");
  const Value& d = (*r)["detail"];
  std::vector<std::string> keys;
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  // The expected order is not alphabetical, so this also checks that the answer keeps the order in
  // which its fields were added.
  EXPECT_EQ(keys, (std::vector<std::string>{"thumbprint", "subject", "issuer", "serial_hex", "valid_from", "valid_to",
                                            "key_usage", "policy_oids", "qc_statements", "is_nes", "exclusion"}));
  // The serial is random on each run, so the expected value is read by openssl from the same
  // certificate file.
  EXPECT_EQ(d["serial_hex"], openssl_serial("nes"));
  EXPECT_EQ(d["key_usage"], Value::array({"nonRepudiation"}));
  EXPECT_EQ(d["policy_oids"], Value::array({"2.16.792.1.2.1.1.5.7.1.1"}));
  EXPECT_EQ(d["qc_statements"], Value::array({"QcCompliance", "QcSSCD"}));
  EXPECT_EQ(d["is_nes"], true);
  EXPECT_TRUE(d["exclusion"].is_null());
  EXPECT_EQ(opens, 1);

  // The folder cannot be used: no viewer is started, the detail comes back.
  CertificateViewer no_folder{[]() -> std::expected<fs::path, std::string> { return std::unexpected(std::string("x")); },
                              no_viewer.open_file};
  auto r2 = show_certificate_answer(p, sha256_hex(ders_["plain"]), no_folder);
  ASSERT_TRUE(r2);
  EXPECT_EQ((*r2)["detail"]["exclusion"], "NO_NON_REPUDIATION");
  EXPECT_EQ((*r2)["detail"]["serial_hex"], openssl_serial("plain"));
  // Both viewers share one opener and one counter. A count still at 1 shows that the failed folder
  // lookup stopped the second call before it opened anything.
  EXPECT_EQ(opens, 1);
}

// Needs no token: the results are built by hand, which is why this is a plain test without the
// SoftHSM fixture.
TEST(TokenCommandFailures, JobFailureAnswers) {
  ProbeJob failed = std::unexpected(dravik_zozo_derez::runtime::JobFailure{"boom"});
  // A failed job is reported like a machine with no card software, so the status answer has no
  // error form of its own.
  EXPECT_EQ(token_status_answer(failed).dump(),
            R"({"middleware_found":false,"middleware":null,"token_present":false,"cert_count":0,"excluded":[]})");
  EXPECT_EQ(list_certificates_all_answer(failed).error(), "probe görevi başarısız: boom");
  // A failed job and a job without a key both fall back to probing every 30000 ms, that is every
  // 30 seconds.
  EXPECT_EQ(token_watch_key_answer(std::unexpected(dravik_zozo_derez::runtime::JobFailure{"x"})).dump(),
            R"({"kind":"probe","every_ms":30000})");
  EXPECT_EQ(token_watch_key_answer(std::optional<WatchKey>()).dump(), R"({"kind":"probe","every_ms":30000})");
  EXPECT_EQ(token_watch_key_answer(std::optional<WatchKey>(WatchKey{"no-service", false})).dump(),
            R"({"kind":"key","key":"no-service","any_card":false})");
  // An empty probe: no failure, nothing found.
  ProbeJob empty = pk::ProbeOutcome{};
  // An empty outcome is a success with nothing in it, so the listing is an empty array where the
  // failed job above gives an error.
  EXPECT_EQ(list_certificates_all_answer(empty)->dump(), "[]");
  EXPECT_EQ(show_certificate_answer(empty, "ab", system_certificate_viewer()).error(),
            "Sertifika kartta bulunamadı. Kart listesini yenileyin.");
}

TEST(TempCertFiles, SweepRemovesOldRegularFilesOnlyAndNeverFollowsLinks) {
  ScratchHome home;
  const fs::path folder = home.path() / "t";
  const fs::path outside = home.path() / "outside";
  fs::create_directories(folder);
  fs::create_directories(outside);
  // One hour back is old enough for the sweep to act on; files made without this time are new and
  // must stay.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::seconds(3600);
  auto make = [&](const fs::path& p, bool old) {
    write_text(p, "x");
    if (old) fs::last_write_time(p, old_time);
  };
  // Only this entry meets all the conditions at once: the name prefix, a regular file and
  // sufficient age. The ones after it differ in name, age or type.
  make(folder / "dravik-sertifika-00000000000000000000000000000001.cer", true);
  make(folder / "dravik-sertifika-00000000000000000000000000000002.cer", false);
  make(folder / "other.cer", true);
  make(outside / "target.cer", true);
  fs::create_directory_symlink(outside, folder / "dravik-sertifika-dir.cer");
  // The target is old, so a sweep that judged the link by its target would find it due for
  // removal.
  fs::create_symlink(outside / "target.cer", folder / "dravik-sertifika-link.cer");
  fs::create_directory(folder / "dravik-sertifika-folder.cer");
  make(folder / "dravik-sertifika-future.cer", false);
  // A time in the future gives a negative age, which must count as new and not turn into a very
  // large age.
  fs::last_write_time(folder / "dravik-sertifika-future.cer", fs::file_time_type::clock::now() + std::chrono::hours(5));

  sweep_temp_cert_files(folder);
  EXPECT_FALSE(fs::exists(folder / "dravik-sertifika-00000000000000000000000000000001.cer"));
  EXPECT_TRUE(fs::exists(folder / "dravik-sertifika-00000000000000000000000000000002.cer"));
  EXPECT_TRUE(fs::exists(folder / "other.cer"));
  EXPECT_TRUE(fs::exists(outside / "target.cer"));
  // is_symlink examines the link itself, whereas exists would follow it and answer for the target.
  EXPECT_TRUE(fs::is_symlink(folder / "dravik-sertifika-link.cer"));
  EXPECT_TRUE(fs::is_symlink(folder / "dravik-sertifika-dir.cer"));
  EXPECT_TRUE(fs::is_directory(folder / "dravik-sertifika-folder.cer"));
  EXPECT_TRUE(fs::exists(folder / "dravik-sertifika-future.cer"));
  // A sweep through a link to a folder does nothing.
  sweep_temp_cert_files(folder / "dravik-sertifika-dir.cer");
  EXPECT_TRUE(fs::exists(outside / "target.cer"));
}

// Writing must create the file itself. A name already taken is refused, whether by a link or by a
// regular file, and the old contents stay.
TEST(TempCertFiles, NewFileNeverOverwritesNorFollowsALink) {
  ScratchHome home;
  const fs::path target = home.path() / "target";
  write_text(target, "keep");
  const fs::path link = home.path() / "dravik-sertifika-x.cer";
  fs::create_symlink(target, link);
  const std::vector<std::uint8_t> der = {1, 2, 3};
  EXPECT_FALSE(write_new_file(link, der));
  EXPECT_FALSE(write_new_file(target, der));
  EXPECT_EQ(read_text(target), "keep");
  ASSERT_TRUE(write_new_file(home.path() / "new.cer", der));
  EXPECT_EQ(read_text(home.path() / "new.cer"), std::string("\1\2\3", 3));
}

TEST(TempCertFiles, PrivateFolderIsOursAndClosed) {
  ScratchHome home;
  const fs::path runtime_dir = home.path() / "run";
  fs::create_directories(runtime_dir);
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  // The text is copied into a string because the pointer from getenv may no longer be valid once
  // setenv changes the variable.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
  auto folder = private_temp_folder();
  ASSERT_TRUE(folder) << folder.error();
  // The folder did not exist under the runtime directory before this call, so the call creates it,
  // with access for the owner alone.
  EXPECT_EQ(*folder, runtime_dir / "dravik-zozo");
  struct stat st{};
  ASSERT_EQ(::lstat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder open to others, or a link in its place, is refused.
  fs::permissions(*folder, fs::perms::owner_all | fs::perms::others_read, fs::perm_options::replace);
  // The mode is now 0704. The call has to refuse such a folder instead of tightening it and
  // carrying on.
  EXPECT_FALSE(private_temp_folder());
  fs::remove(*folder);
  // The real folder was removed first because the link needs its name. The link leads to an
  // existing directory, so following it would hide the replacement.
  fs::create_directory_symlink(home.path(), *folder);
  EXPECT_FALSE(private_temp_folder());
  if (saved) {
    ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

// The manual trial: the pick, the path rules, the one-time approval and the saved approval.
TEST_F(TokenCommands, ManualTrialApprovesASoftHsmModule) {
  mn::PendingManualPick pick;
  auto program = dravik_qes_core::child::fixed_program(desktop_binary());
  // No file has been picked yet, so the trial is rejected with a request to choose one.
  EXPECT_EQ(mn::manual_module_outcome_json(mn::manual_module_trial(pick, program)),
            R"({"kind":"rejectedPath","message":"Önce \"Kart yazılımı dosyasını elle seç\" düğmesiyle bir dosya seçin."})");

  // This is the path as a user would pick it; the settings checked below hold the resolved form in
  // module_.
  pick.set("/usr/lib/softhsm/libsofthsm2.so");
  const auto ok = mn::manual_module_trial(pick, program);
  // Both certificates count here, including the plain one that the qualified listing leaves out.
  EXPECT_EQ(mn::manual_module_outcome_json(ok), R"({"kind":"ok","certCount":2})");
  auto config = dravik_qes_core::app_dirs::config_load(home_.data_dir() / "config.json");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->pkcs11_module_path, module_);
  EXPECT_EQ(config->pkcs11_module_sha256, sha256_hex(read_text(module_)));
  // The pending fields exist only while a trial runs, so an approval must clear them in addition
  // to saving the path and the hash.
  EXPECT_FALSE(config->pending_module_path);
  EXPECT_FALSE(config->pending_module_token_sha256);
  EXPECT_NE(read_text(home_.data_dir() / "audit.log").find("manual_pkcs11_module_approved"), std::string::npos);
  // The approval record, as jq reads it: the module's sha256sum as the thumbprint, the role fields of "unknown".
  using dravik_zozo_derez::testsupport::run_process;
  const auto sum = run_process({"/usr/bin/sha256sum", module_}, dravik_zozo_derez::testsupport::environment_with({}));
  ASSERT_EQ(sum.exit_code, 0);
  const auto record = run_process(
      {"/usr/bin/jq", "-c", "select(.action == \"manual_pkcs11_module_approved\") | [.cert_thumbprint, .success, .has_role, "
                   ".role_len, (.role_mac | length), has(\"role_name\"), has(\"error\"), has(\"file\")]",
       (home_.data_dir() / "audit.log").string()},
      dravik_zozo_derez::testsupport::environment_with({}));
  // The filter yields one line for each matching record, so the exact comparison below also shows
  // that the approval was logged once.
  ASSERT_EQ(record.exit_code, 0) << record.err;
  // sha256sum prints 64 hex digits before the file name, hence the substr. The 7 is the length of
  // "unknown", the second 64 is the length of the role's MAC text, and the three false values show
  // that no role name, error or file was recorded.
  EXPECT_EQ(record.out, "[\"" + sum.out.substr(0, 64) + "\",true,true,7,64,false,false,false]\n");

  // The pick served one trial.
  EXPECT_EQ(mn::manual_module_trial(pick, program).kind, mn::ManualModuleOutcome::Kind::RejectedPath);
}

TEST_F(TokenCommands, ManualTrialRefusesBadPathsAndNonModules) {
  auto program = dravik_qes_core::child::fixed_program(desktop_binary());
  // One row per rule: the picked path, the expected kind and the exact message. The message
  // matters because five of the rows share the same kind.
  struct Case {
    std::string path;
    mn::ManualModuleOutcome::Kind kind;
    std::string message;
  };
  const std::string not_module = "Seçilen dosya geçerli bir kart yazılımı (PKCS#11) değil ya da yüklenemedi.";
  // The first five rows stop at the path rules. The last one lies in an accepted directory and
  // exists, so it gets as far as loading and fails there because it is a text file.
  const std::vector<Case> cases = {
      {"libsofthsm2.so", mn::ManualModuleOutcome::Kind::RejectedPath, "Geçerli bir tam dosya yolu seçin."},
      {"/etc/os-release", mn::ManualModuleOutcome::Kind::RejectedPath,
       "Yalnız sistem dizinindeki kart yazılımı seçilebilir (ör. Program Files, System32, /usr/lib)."},
      {"/tmp/x.so", mn::ManualModuleOutcome::Kind::RejectedPath,
       "İndirilenler veya Geçici klasördeki dosyalar güvenlik gereği kabul edilmez. Yalnız ESHS'nizin resmî kart "
       "yazılımını seçin."},
      {"//server/share/x.so", mn::ManualModuleOutcome::Kind::RejectedPath,
       "Ağ paylaşımındaki (UNC) dosyalar kabul edilmez."},
      {"/usr/lib/dravik-no-such-module.so", mn::ManualModuleOutcome::Kind::RejectedPath, "Seçilen dosya bulunamadı."},
      {"/usr/lib/os-release", mn::ManualModuleOutcome::Kind::LoadFailed, not_module},
  };
  for (const auto& c : cases) {
    // A pick serves a single trial, so each row needs its own; a used one would give the "choose a
    // file first" answer instead.
    mn::PendingManualPick pick;
    pick.set(c.path);
    const auto r = mn::manual_module_trial(pick, program);
    EXPECT_EQ(r.kind, c.kind) << c.path << ": " << r.message;
    EXPECT_EQ(r.message, c.message) << c.path;
  }
  // A failed trial leaves no pending trial and no approval behind.
  auto config = dravik_qes_core::app_dirs::config_load(home_.data_dir() / "config.json");
  // The settings file may be absent, since no approval was saved. If there is one, it must hold
  // neither a trial nor a module.
  if (config) {
    EXPECT_FALSE(config->pending_module_path);
    EXPECT_FALSE(config->pkcs11_module_path);
  }
}

TEST_F(TokenCommands, ManualTrialApprovesATokenWithoutCertificates) {
  // A token of its own, with no object on it.
  const fs::path empty = home_.path() / "empty-hsm";
  fs::create_directories(empty / "tokens");
  write_text(empty / "softhsm2.conf",
             "directories.tokendir = " + (empty / "tokens").string() + "\nobjectstore.backend = file\nlog.level = ERROR\n");
  ::setenv("SOFTHSM2_CONF", (empty / "softhsm2.conf").c_str(), 1);
  // The process variable and the tools' map are switched together, so the check with pkcs11-tool
  // and the trial both see the new token. The fixture's destructor restores the process variable.
  env_["SOFTHSM2_CONF"] = (empty / "softhsm2.conf").string();
  tool({"/usr/bin/softhsm2-util", "--init-token", "--free", "--label", "Bos", "--so-pin", "5678", "--pin", "1234"});
  // Confirms with the oracle that the token really is empty, so the zero count below does not come
  // from a failed listing.
  EXPECT_EQ(tool({"/usr/bin/pkcs11-tool", "--module", module_, "-O"}).out.find("Certificate Object"), std::string::npos);

  mn::PendingManualPick pick;
  pick.set(module_);
  const auto r = mn::manual_module_trial(pick, dravik_qes_core::child::fixed_program(desktop_binary()));
  // A token without certificates still proves that the module works, so the result is ok with a
  // count of 0 and the module is approved.
  EXPECT_EQ(mn::manual_module_outcome_json(r), R"({"kind":"ok","certCount":0})");
  auto config = dravik_qes_core::app_dirs::config_load(home_.data_dir() / "config.json");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->pkcs11_module_path, module_);
}

TEST_F(TokenCommands, ManualTrialOfOpenScWithoutAReaderFindsNoToken) {
  const std::string opensc = fs::canonical("/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so").string();
  // A pcscd of the test's own keeps readers plugged into the machine from changing the result. Its
  // socket name has to be in the environment before the trial starts.
  PrivatePcscd daemon(home_.path(), 0);
  ASSERT_TRUE(daemon.started());
  ::setenv("PCSCLITE_CSOCK_NAME", daemon.socket_path().c_str(), 1);
  mn::PendingManualPick pick;
  pick.set(opensc);
  const auto r = mn::manual_module_trial(pick, dravik_qes_core::child::fixed_program(desktop_binary()));
  ::unsetenv("PCSCLITE_CSOCK_NAME");
  // The module loads but has no token to offer, which is a kind of its own, apart from loadFailed
  // and from ok with no certificates.
  EXPECT_EQ(mn::manual_module_outcome_json(r), R"({"kind":"noToken"})");
  auto config = dravik_qes_core::app_dirs::config_load(home_.data_dir() / "config.json");
  // An unfinished approval must leave no trace: all four pending fields are empty and no module is
  // saved, whether or not a settings file exists.
  if (config) {
    EXPECT_FALSE(config->pending_module_path);
    EXPECT_FALSE(config->pending_module_sha256);
    EXPECT_FALSE(config->pending_module_token_sha256);
    EXPECT_FALSE(config->pending_module_expires);
    EXPECT_FALSE(config->pkcs11_module_path);
  }
}

TEST_F(TokenCommands, ManualTrialRefusesAnApprovalWhosePendingTrialChanged) {
  // The listing program lists as usual, then points the pending trial at another module before it ends.
  const fs::path other = fs::canonical("/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so");
  const fs::path config_file = home_.data_dir() / "config.json";
  // An approval of another module is already in place, so the test can show that a refused trial
  // leaves it alone.
  write_text(config_file, "{\"pkcs11_module_path\":\"" + other.string() + "\",\"pkcs11_module_sha256\":\"" +
                              sha256_hex(read_text(other)) + "\"}\n");
  const fs::path stand_in = home_.path() / "listing-stand-in";
  // The script passes its arguments to the real program and keeps its exit code, so the listing
  // itself looks normal. jq writes to a second file that is then moved over the first, because
  // redirecting onto its own input would empty it before it was read.
  write_text(stand_in, "#!/bin/sh\n\"" + desktop_binary() + "\" \"$@\"\nrc=$?\n/usr/bin/jq -c '.pending_module_path = \"" +
                           other.string() + "\"' \"" + config_file.string() + "\" > \"" + config_file.string() +
                           ".new\" && mv \"" + config_file.string() + ".new\" \"" + config_file.string() + "\"\nexit $rc\n");
  fs::permissions(stand_in, fs::perms::owner_all);

  mn::PendingManualPick pick;
  pick.set(module_);
  dravik_qes_core::logging::init_logging();  // the warning goes to standard error as well
  ::testing::internal::CaptureStderr();
  // Standard error is captured only around the trial, so the text checked below comes from this
  // call.
  const auto r = mn::manual_module_trial(pick, dravik_qes_core::child::fixed_program(stand_in.string()));
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The module listed correctly, yet the kind is loadFailed because the choice could not be saved;
  // the message names the settings file as the cause.
  EXPECT_EQ(mn::manual_module_outcome_json(r),
            R"({"kind":"loadFailed","message":"Ayar dosyası yazılamadı; kart yazılımı seçimi kaydedilemedi."})");
  EXPECT_NE(log.find("elle modül seçimi kalıcı yazılamadı: bekleyen deneme bu modüle ait değil"), std::string::npos)
      << log;
  auto config = dravik_qes_core::app_dirs::config_load(config_file);
  ASSERT_TRUE(config);
  // The pending fields are cleared even though the pending path no longer names the module under
  // trial, so no half-finished trial is left for a later start.
  EXPECT_FALSE(config->pending_module_path);
  EXPECT_FALSE(config->pending_module_sha256);
  EXPECT_FALSE(config->pending_module_token_sha256);
  EXPECT_FALSE(config->pending_module_expires);
  // The earlier approval still stands: neither the picked module nor the changed pending trial has
  // taken its place.
  EXPECT_EQ(config->pkcs11_module_path, other.string());
}

TEST(PickedPathText, TheFileNameWithInvalidBytesReplaced) {
  // Only the last part of the path is shown, and valid UTF-8 beyond ASCII passes through
  // unchanged.
  EXPECT_EQ(mn::picked_path_text(std::filesystem::path("/usr/lib/ç.so")), "ç.so");
  // The byte ff cannot occur in UTF-8, so it is replaced by U+FFFD, which is encoded as ef bf bd.
  EXPECT_EQ(mn::picked_path_text(std::filesystem::path(std::string("/usr/lib/\xff.so"))), "\xef\xbf\xbd.so");
  // The root path has no file name, so a general phrase is shown in place of an empty text.
  EXPECT_EQ(mn::picked_path_text(std::filesystem::path("/")), "seçilen dosya");
}

}  // namespace
