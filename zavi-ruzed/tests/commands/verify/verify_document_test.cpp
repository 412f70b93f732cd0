// verify_document and verify_file_sha256 through the command road: the real program as the child for
// signatures openssl made and for a signed e-Yazışma package with its package commands, a stub child for
// cancels, the consent notes and a token source that fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <span>
#include <string>

#include "commands/verify/eyp_sessions.h"
#include "commands/verify/pick_verify_file.h"
#include "commands/verify/recent_verifications.h"
#include "commands/verify/verify_child_program.h"
#include "commands/verify/verify_input.h"
#include "commands/verify_online/consent.h"
#include "json/strict.h"
#include "json/write.h"
#include "support/approved_root.h"
#include "support/one_page_pdf.h"
#include "support/run_process.h"
#include "support/scratch_home.h"
#include "support/shell_rig.h"
#include "util/base64.h"
#include "verify/eyp/eyp_fixture.h"
#include "verify/report_names.h"
#include "verify_child/run_failure.h"
#include "commands/verify/stub_child.h"
#include "commands/verify/verify_document.h"

namespace {

namespace fs = std::filesystem;
namespace zr = dravik_zozo_derez;
namespace cv = zr::commands::verify;
namespace ts = zr::testsupport;
namespace qv = dravik_qes_core::verify;
using Value = dravik_qes_core::json::Value;
using verify_command_test::slurp;
using verify_command_test::spill;
using verify_command_test::StubChild;

// A ceiling for one answer; a wait ends as soon as the answer arrives.
constexpr auto kRunWait = std::chrono::minutes(5);

// Returns the tool's standard output, which lets sha256sum and qpdf act as independent references
// for the program's own results. A non-zero exit is recorded as a failure, but the caller goes on
// with whatever was printed.
std::string run_ok(const std::vector<std::string>& argv) {
  auto r = ts::run_process(argv, ts::environment_with({}), std::chrono::minutes(2));
  EXPECT_EQ(r.exit_code, std::optional<int>(0)) << argv[0] << " " << r.err;
  return r.out;
}

// Sends commands through the shell rig and keeps its own pointer to the session store the commands
// use, so a test can look up a token directly. Tests choose between the real program and a
// StubChild before their first command.
class VerifyDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered here rather than in the constructor, because a derived fixture replaces
    // `sessions` in its own constructor, which runs before SetUp. The commands then work on the
    // replacement, and the test still holds the same object.
    rig.state.manage("EypSessions", sessions);
    dir = home.path() / "belgeler";
    fs::create_directories(dir);
  }
  // The child program is set through a free function and would otherwise carry over into the next
  // test.
  void TearDown() override { cv::set_verify_child_program({}); }

  // Sends and waits in one step. If no answer comes, the failure is recorded and a null Value
  // returned, so the optional is not dereferenced when empty.
  Value call(const std::string& command, const Value& args) {
    auto id = rig.send("main", command, *dravik_qes_core::json::dump_compact(args));
    auto answer = rig.host.wait_answer(id, kRunWait);
    EXPECT_TRUE(answer) << command;
    return answer ? *answer : Value();
  }
  // The answer of a successful call.
  Value value_of(const std::string& command, const Value& args) {
    Value a = call(command, args);
    EXPECT_EQ(a["ok"], true) << a.dump();
    return a["value"];
  }
  // The real program as the child.
  void real_child() { cv::set_verify_child_program(dravik_qes_core::child::fixed_program(ts::desktop_binary())); }

  // A self-signed signer and a detached and an attached CMS signature over `content`.
  void make_signatures(const std::string& content) {
    const std::string key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
    // Self-signed and not approved as a root by this fixture, so a signature made with it can be
    // intact without being fully trusted.
    run_ok({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-subj",
            "/CN=Deneme Imzaci", "-days", "30"});
    spill(dir / "asil.txt", content);
    // Without `-nodetach` the content stays out of the signature, so asil.txt.p7s has to be
    // verified together with asil.txt. `-binary` signs the bytes as they are; otherwise openssl
    // would convert line ends to CRLF first and the digest would not fit the file.
    run_ok({"/usr/bin/openssl", "cms", "-sign", "-binary", "-outform", "DER", "-in", (dir / "asil.txt").string(),
            "-signer", cert, "-inkey", key, "-out", (dir / "asil.txt.p7s").string()});
  }

  ts::ScratchHome home;
  dravik_test::ShellRig rig;
  std::shared_ptr<zr::commands::EypSessions> sessions = std::make_shared<zr::commands::EypSessions>();
  fs::path dir;
};

// The order counts: it is compared as a vector with the members in the order the reply holds them.
const std::vector<std::string> kBaseKeys = {"path",          "sha256",         "file_name",    "report",
                                            "original_path", "online_pending", "online_notice"};
// A package's reply: the base members, then the package's view and its token.
const std::vector<std::string> kPackageKeys = [] {
  // Built from kBaseKeys, which is defined above in the same source file and is therefore
  // initialised first. Moving it below would copy an empty vector.
  std::vector<std::string> keys = kBaseKeys;
  keys.push_back("eyp");
  keys.push_back("eyp_token");
  return keys;
}();

// Keeps the reply's own order, so a test comparing the result checks the order of the members as
// well as their names, and fails on a member too many.
std::vector<std::string> keys_of(const Value& v) {
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Reads the first signature without a check, so call it after making sure that there is one.
std::string verdict_of(const Value& reply) { return reply["report"]["signatures"][0]["verdict"].get<std::string>(); }

TEST_F(VerifyDocument, DetachedSignatureWithItsContentFromTheDialogOrTheArgument) {
  real_child();
  make_signatures("Imzalanan icerik: 1000 TL\n");
  // One digit differs and the length is the same, so it is the signed digest, not the size, that
  // exposes the wrong content.
  spill(dir / "baska.txt", "Imzalanan icerik: 9000 TL\n");
  const std::string signature = (dir / "asil.txt.p7s").string();

  // In each case exactly one of `original_arg` and `picked` is set. The checks below dereference
  // `picked` whenever the argument is absent, so a case with neither would be undefined behaviour.
  struct Case {
    const char* name;
    std::optional<std::string> original_arg;  // none: the content dialog answers `picked`
    std::optional<std::string> picked;
    bool invalid;
  };
  const Case cases[] = {
      {"content from the dialog", std::nullopt, (dir / "asil.txt").string(), false},
      {"content as argument", (dir / "asil.txt").string(), std::nullopt, false},
      {"other content as argument", (dir / "baska.txt").string(), std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The host collects dialogs across calls; clearing the list makes the count below belong to
    // this case alone.
    rig.host.open_dialogs.clear();
    rig.host.open_answer = c.picked ? std::optional<std::vector<std::string>>({*c.picked}) : std::nullopt;
    Value args = {{"path", signature}};
    if (c.original_arg) args["originalPath"] = *c.original_arg;
    const Value reply = value_of("verify_document", args);
    ASSERT_TRUE(reply.is_object()) << reply.dump();
    EXPECT_EQ(keys_of(reply), kBaseKeys);
    EXPECT_EQ(reply["path"], signature);
    EXPECT_EQ(reply["file_name"], "asil.txt.p7s");
    // sha256sum prints 64 hex digits and then the file name; the digits are what the reply must
    // equal.
    EXPECT_EQ(reply["sha256"], run_ok({"/usr/bin/sha256sum", signature}).substr(0, 64));
    EXPECT_EQ(reply["original_path"], c.original_arg ? *c.original_arg : *c.picked);
    ASSERT_EQ(reply["report"]["signatures"].size(), 1u);
    if (c.invalid) {
      EXPECT_EQ(verdict_of(reply), "GECERSIZ");
    } else {
      // The signer's root is not approved here, so the test asks only that the signature is not
      // called invalid, and leaves open which of the other verdicts it gets.
      EXPECT_NE(verdict_of(reply), "GECERSIZ");
    }
    // The content dialog opens only when no content file was named.
    ASSERT_EQ(rig.host.open_dialogs.size(), c.original_arg ? 0u : 1u);
    if (!c.original_arg) {
      EXPECT_EQ(rig.host.open_dialogs[0].options.title, cv::kContentDialogTitle);
      // Content may be a file of any type, so this dialog has no filter, unlike the document
      // dialog.
      EXPECT_TRUE(rig.host.open_dialogs[0].options.filters.empty());
    }
    // Recorded with its content file, for the online re-verification.
    const std::string content_path = c.original_arg ? *c.original_arg : *c.picked;
    // An entry matches on the signature's path and digest together with the content's path and
    // digest. The online command refuses a document that has no such match.
    EXPECT_TRUE(cv::RecentVerifications::global().matches(
        signature, cv::sha256_of(slurp(signature)), cv::RecentContent{content_path, cv::sha256_of(slurp(content_path))}));
  }
}

TEST_F(VerifyDocument, ClosedContentDialogStillVerifiesAndAPlainPdfOpensNoDialog) {
  real_child();
  make_signatures("icerik\n");
  // Stands for the user closing the content dialog. That is no cancel of the verification: the
  // signature is checked without its content and original_path is null.
  rig.host.open_answer = std::nullopt;
  Value reply = value_of("verify_document", {{"path", (dir / "asil.txt.p7s").string()}});
  ASSERT_TRUE(reply.is_object());
  EXPECT_TRUE(reply["original_path"].is_null());
  // Asked once and not again after being closed.
  EXPECT_EQ(rig.host.open_dialogs.size(), 1u);

  rig.host.open_dialogs.clear();
  // A PDF carries its signatures inside itself, so there is no separate content to ask for.
  spill(dir / "duz.pdf", ts::pdf_one_page());
  reply = value_of("verify_document", {{"path", (dir / "duz.pdf").string()}});
  ASSERT_TRUE(reply.is_object());
  EXPECT_EQ(keys_of(reply), kBaseKeys) << "no package, UDF or e-Defter members";
  EXPECT_TRUE(reply["original_path"].is_null());
  // An unsigned document is still a successful verification: the report has an empty signature
  // list, and with nothing to query both online members are false.
  EXPECT_EQ(reply["report"]["signatures"].size(), 0u);
  EXPECT_EQ(reply["online_pending"], false);
  EXPECT_EQ(reply["online_notice"], false);
  EXPECT_TRUE(rig.host.open_dialogs.empty());
}

TEST_F(VerifyDocument, TheDocumentDialogItsFilterAndItsEndings) {
  StubChild stub;
  qv::VerifyReport report = qv::outcome_from_note("stub");
  zr::verify_child::WireVerified result;
  result.report = report;
  stub.answer(result);
  spill(dir / "secilen.pdf", "%PDF-1.7 secilen");

  // Closed without a choice: null, and no child runs.
  rig.host.open_answer = std::nullopt;
  // No path in the arguments makes the command open the document dialog.
  Value a = call("verify_document", Value::object());
  EXPECT_EQ(a["ok"], true);
  // Closing the dialog is a normal ending, so it answers ok with null, as a cancelled run does.
  EXPECT_TRUE(a["value"].is_null());
  EXPECT_FALSE(stub.started());
  ASSERT_EQ(rig.host.open_dialogs.size(), 1u);
  const auto& options = rig.host.open_dialogs[0].options;
  EXPECT_EQ(rig.host.open_dialogs[0].parent, "main");
  EXPECT_EQ(options.title, cv::kDocumentDialogTitle);
  ASSERT_EQ(options.filters.size(), 1u);
  EXPECT_EQ(options.filters[0].name, cv::kDocumentFilterName);
  const std::vector<std::string> patterns = {"*.pdf",  "*.PDF",  "*.p7s", "*.p7m",  "*.p7",   "*.P7S",
                                             "*.P7M",  "*.xml",  "*.XML", "*.asice", "*.asics", "*.ASICE",
                                             "*.ASICS", "*.scs", "*.sce", "*.eyp",  "*.EYP",  "*.eyps",
                                             "*.EYPS", "*.udf",  "*.UDF", "*.zip",  "*.ZIP"};
  // The list is compared whole, including its order and both letter cases, so a new ending in the
  // dialog has to be added here too.
  EXPECT_EQ(options.filters[0].patterns, patterns);

  // The dialog's answer never comes.
  rig.host.open_drops = true;
  a = call("verify_document", Value::object());
  EXPECT_EQ(a["ok"], false);
  EXPECT_EQ(a["value"], std::string(cv::kPickClosedText));
  // Reset at once, or the next dialogs in this test would go unanswered as well.
  rig.host.open_drops = false;

  // An entry that is no local file.
  rig.host.open_answer = std::vector<std::string>{"https://example.test/belge.pdf"};
  a = call("verify_document", Value::object());
  EXPECT_EQ(a["ok"], false);
  EXPECT_EQ(a["value"], std::string(cv::kPickedNotAPathText));
  EXPECT_FALSE(stub.started());

  // A picked file (here as a file URL) is verified.
  rig.host.open_answer = std::vector<std::string>{"file://" + (dir / "secilen.pdf").string()};
  const Value reply = value_of("verify_document", Value::object());
  ASSERT_TRUE(reply.is_object()) << reply.dump();
  // The file URL has been turned into a plain path by the time it reaches the reply, and so has
  // the path that would be used to find this verification later.
  EXPECT_EQ(reply["path"], (dir / "secilen.pdf").string());
  EXPECT_EQ(stub.document(), "%PDF-1.7 secilen");
  EXPECT_EQ(reply["report"]["note"], "stub");

  // Input failures answer the reading's text and run no child.
  stub.forget();
  a = call("verify_document", {{"path", (dir / "yok.pdf").string()}});
  EXPECT_EQ(a["value"], std::string(cv::kFileNotFound));
  // A missing content file fails the command just as a missing document does, although the
  // document itself could be read. Compare the closed dialog, after which the verification goes on
  // without content.
  a = call("verify_document", {{"path", (dir / "secilen.pdf").string()}, {"originalPath", (dir / "yok.txt").string()}});
  EXPECT_EQ(a["value"], std::string(cv::kFileNotFound));
  EXPECT_FALSE(stub.started());

  // Only the main window may call it.
  auto id = rig.send("splash", "verify_document", "{}");
  auto refused = rig.host.wait_answer(id);
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["ok"], false);
}

// A package result: one signature whose timestamp authority could be asked online, and the view listing it.
zr::verify_child::WireVerified package_result() {
  qv::SignatureReport s;
  s.signer_cn = "Ayse Yilmaz";
  s.issuer_cn = "Deneme Kok";
  s.serial_masked = "1A**9F";
  s.note = "Zaman damgasi dogrulanamadi";
  zr::verify_child::WireVerified result;
  result.report = qv::outcome_new({s}, std::nullopt, 1);
  result.state = qv::signature_summaries(result.report);
  // Only the timestamp flag is set. That is enough for online_pending, as the test of the notes
  // below shows.
  result.state.signatures[0].tsa_online_eligible = true;
  qv::eyp::EypView view;
  view.verdict = qv::SimpleVerdict::Indeterminate;
  view.json = nlohmann::json{
      {"verdict", std::string(qv::enum_name(view.verdict))},
      {"zozo",
       {{"signatures",
         nlohmann::json::array({{{"signer_cn", "Ayse Yilmaz"}, {"issuer_cn", "Deneme Kok"}, {"serial_masked", "1A**9F"}}})}}}};
  result.eyp = view;
  return result;
}

// The comparison of str(u) with the input is needed because uuid.UUID also accepts upper case,
// braces and missing hyphens. Text it cannot parse raises an exception, which ends python with a
// non-zero status and so counts as a no.
bool python_says_uuid4(const std::string& token) {
  auto r = ts::run_process({"/usr/bin/python3", "-c",
                            "import sys, uuid\nu = uuid.UUID(sys.argv[1])\n"
                            "sys.exit(0 if u.version == 4 and u.variant == uuid.RFC_4122 and str(u) == sys.argv[1] else 1)",
                            token},
                           ts::environment_with({}));
  return r.exit_code == std::optional<int>(0);
}

TEST_F(VerifyDocument, PackagesGetVersionFourTokensAndTheConsentNoteInBothPlaces) {
  StubChild stub;
  stub.answer(package_result());
  const std::string text(zr::commands::kOnlineNotAskedNoteText);
  std::vector<std::string> tokens;
  // Nine packages, one more than the eight sessions that are kept.
  for (int i = 0; i < 9; ++i) {
    const fs::path package = dir / ("paket" + std::to_string(i) + ".eyp");
    spill(package, "paket " + std::to_string(i));
    const Value reply = value_of("verify_document", {{"path", package.string()}});
    ASSERT_TRUE(reply.is_object()) << reply.dump();
    EXPECT_EQ(keys_of(reply), kPackageKeys);
    const std::string token = reply["eyp_token"].get<std::string>();
    EXPECT_TRUE(python_says_uuid4(token)) << token;
    tokens.push_back(token);
    // The session holds the path and the digest that the package commands later compare with the
    // file on disk.
    auto session = sessions->find(token);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->path, package);
    EXPECT_EQ(session->sha256, cv::sha256_of(slurp(package)));
    // No config.json: online checks are on, the notice not yet answered.
    const std::string joined = "Zaman damgasi dogrulanamadi; " + text;
    // The report's signature already had a note, so the text is appended after "; ". The view's
    // entry had none and gets the text alone.
    EXPECT_EQ(reply["report"]["signatures"][0]["note"], joined);
    EXPECT_EQ(reply["eyp"]["zozo"]["signatures"][0]["note"], text);
    EXPECT_EQ(reply["online_pending"], true);
    EXPECT_EQ(reply["online_notice"], true);
  }
  EXPECT_FALSE(sessions->find(tokens[0])) << "a ninth package drops the first";
  // The bound drops the oldest session and no more: tokens 1 to 8 still open their packages.
  for (int i = 1; i < 9; ++i) EXPECT_TRUE(sessions->find(tokens[i])) << i;

  // Online checks turned off: still pending is false, the note names the setting.
  ts::write_text(home.data_dir() / "config.json", R"({"verify_online_revocation": false})");
  // Verified again from the file written in the loop, under a new token. The signature is as
  // eligible as before, so the changed replies come from config.json alone, which is read anew for
  // each call.
  const Value off = value_of("verify_document", {{"path", (dir / "paket0.eyp").string()}});
  EXPECT_EQ(off["online_pending"], false);
  EXPECT_EQ(off["online_notice"], false);
  EXPECT_EQ(off["eyp"]["zozo"]["signatures"][0]["note"], std::string(zr::commands::kOnlineDisabledNoteText));
  // Consent given and the notice answered: no note at all.
  ts::write_text(home.data_dir() / "config.json",
                 R"({"verify_online_informed": true, "verify_online_notice_version": 3})");
  const Value on = value_of("verify_document", {{"path", (dir / "paket0.eyp").string()}});
  // Pending stays true, since the query is still to be made; only the notice is gone.
  EXPECT_EQ(on["online_pending"], true);
  EXPECT_EQ(on["online_notice"], false);
  EXPECT_EQ(on["report"]["signatures"][0]["note"], "Zaman damgasi dogrulanamadi");
  // The member is absent, not an empty string.
  EXPECT_FALSE(on["eyp"]["zozo"]["signatures"][0].contains("note"));
}

TEST_F(VerifyDocument, ACancelledRunAnswersNullAndRecordsNothing) {
  StubChild stub;
  stub.answer(package_result());
  // Keeps the child running after its start, so the cancel arrives in the middle of the run.
  stub.hang();
  const fs::path package = dir / "iptal.eyp";
  spill(package, "iptal edilecek paket");
  const std::size_t sessions_before = sessions->size();
  // Sent without waiting, because the cancel has to go out while this command is unanswered. The
  // JSON is put together by hand, which works as long as the path needs no escaping.
  auto id = rig.send("main", "verify_document", R"({"path": ")" + package.string() + "\"}");
  ASSERT_TRUE(stub.wait_started());
  auto cancel = rig.host.wait_answer(rig.send("main", "verify_cancel"));
  ASSERT_TRUE(cancel);
  EXPECT_EQ((*cancel)["ok"], true);
  auto answer = rig.host.wait_answer(id, kRunWait);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["ok"], true);
  // The stub had a package result ready. Null shows that the cancel discards the run instead of
  // passing on what the child might still say.
  EXPECT_TRUE((*answer)["value"].is_null());
  EXPECT_EQ(sessions->size(), sessions_before);
  // The list is process-wide and may hold entries of other tests, so the check looks for this path
  // rather than for an empty list.
  for (const auto& e : cv::RecentVerifications::global().entries()) EXPECT_NE(e.path, package.string());
}

TEST_F(VerifyDocument, AChildWithoutResultGivesTheLimitsReportAndIsRecorded) {
  StubChild stub;
  // The child ends without a result. For this command that is no error: the answer is a report
  // that calls the document unverifiable. The online command answers the same ending with its
  // failure text.
  stub.crash();
  const fs::path document = dir / "bozuk.pdf";
  spill(document, "%PDF-1.7 bozuk");
  const Value reply = value_of("verify_document", {{"path", document.string()}});
  ASSERT_TRUE(reply.is_object()) << reply.dump();
  EXPECT_EQ(reply["report"]["note"], std::string(zr::verify_child::kVerifyLimitsNote));
  EXPECT_EQ(reply["report"]["unverifiable"], true);
  EXPECT_EQ(reply["report"]["signatures"].size(), 0u);
  EXPECT_EQ(reply["online_pending"], false);
  // Recorded like any other verification, with no content file.
  EXPECT_TRUE(cv::RecentVerifications::global().matches(document.string(), cv::sha256_of(slurp(document)), std::nullopt));
}

TEST_F(VerifyDocument, Sha256OfAFileItsEmptyFileAndASparseFileOverTheLimitUnread) {
  // 100003 bytes, with a different ending, so a digest over only the first part of the file would
  // not match sha256sum's.
  spill(dir / "veri.bin", std::string(100000, 'x') + "son");
  spill(dir / "bos.pdf", "");
  Value digest = value_of("verify_file_sha256", {{"path", (dir / "veri.bin").string()}});
  EXPECT_EQ(digest, run_ok({"/usr/bin/sha256sum", (dir / "veri.bin").string()}).substr(0, 64));
  digest = value_of("verify_file_sha256", {{"path", (dir / "bos.pdf").string()}});
  // The well-known SHA-256 of empty input: an empty file is hashed, not refused.
  EXPECT_EQ(digest, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // 600 MiB and one byte, all a hole: refused by its size, and never read (its access time stays put).
  const fs::path sparse = dir / "buyuk.pdf";
  {
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // 600 * 1024 * 1024 is 629145600, and one more byte is just past the limit. ftruncate only
    // sets the length, so the file takes almost no disk space.
    ASSERT_EQ(::ftruncate(fd, 629145601), 0);
    ::close(fd);
  }
  // Access and modification time are set equal. Under Linux's usual relatime rule a read updates
  // an access time that is not later than the modification time, so reading the file would move it
  // away from 1000000.
  const timespec times[2] = {{1000000, 0}, {1000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, sparse.c_str(), times, 0), 0);
  Value a = call("verify_file_sha256", {{"path", sparse.string()}});
  EXPECT_EQ(a["ok"], false);
  EXPECT_EQ(a["value"], std::string(cv::kFileTooLarge));
  struct stat st {};
  ASSERT_EQ(::stat(sparse.c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000);
  a = call("verify_file_sha256", {{"path", (dir / "yok").string()}});
  EXPECT_EQ(a["value"], std::string(cv::kFileNotFound));
}

// A package signed by the core's fixture maker under an approved root, verified by the real program as its child:
// the package view and a version-4 token, then the package commands on that token read the same file again.
TEST_F(VerifyDocument, APackageThroughTheRealChildOpensItsLetterAndSavesItsAttachment) {
  real_child();
  dravik_test::eyp::Fixture f;
  // Must come before the verification: with this root approved, both signatures can reach the
  // valid verdict, which the self-signed signer of the other tests does not aim for.
  ts::approve_root(home.data_dir(), f.pki.root_der, f.pki.root_pem);
  // Two pages, so the page count is a real result and not the one of a minimal file.
  const std::string letter = ts::pdf_of({"<< /Type /Catalog /Pages 2 0 R >>",
                                         "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>",
                                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>"});
  dravik_test::eyp::Options options;
  // Replaces the fixture's cover letter while the package is being built, so that the signatures
  // cover it.
  options.content = [&](dravik_test::eyp::Package& p) { p.put("UstYazi/yazi.pdf", letter); };
  dravik_test::eyp::Package built = f.build(options);
  // Copied out as the reference for the saved file at the end.
  const std::string attachment = *built.find("Ekler/ek1.pdf");
  const std::string zip = built.zip(f.dir.path());
  ASSERT_FALSE(zip.empty());
  const fs::path package = dir / "gelen.eyp";
  spill(package, zip);

  const Value reply = value_of("verify_document", {{"path", package.string()}});
  ASSERT_TRUE(reply.is_object()) << reply.dump();
  EXPECT_EQ(keys_of(reply), kPackageKeys);
  EXPECT_EQ(reply["sha256"], run_ok({"/usr/bin/sha256sum", package.string()}).substr(0, 64));
  EXPECT_TRUE(reply["original_path"].is_null());
  EXPECT_EQ(reply["eyp"]["verdict"], std::string(qv::enum_name(qv::SimpleVerdict::Valid)));
  ASSERT_EQ(reply["report"]["signatures"].size(), 2u);
  for (const auto& sig : reply["report"]["signatures"]) EXPECT_EQ(sig["verdict"], "GECERLI") << sig.dump();
  const std::string token = reply["eyp_token"].get<std::string>();
  EXPECT_TRUE(python_says_uuid4(token)) << token;
  auto session = sessions->find(token);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->path, package);
  EXPECT_EQ(session->sha256, cv::sha256_of(zip));

  // The cover letter in the viewer, under the token's pseudo path, with qpdf's page count.
  const Value view = value_of("eyp_ust_yazi", {{"token", token}, {"index", 0}});
  ASSERT_TRUE(view.is_object()) << view.dump();
  // The letter has no file of its own on disk. The token and the index in this name identify it to
  // the viewer.
  EXPECT_EQ(view["path"], "eyp:" + token + "#ustyazi/0");
  auto decoded = dravik_qes_core::util::base64_decode(view["bytes_base64"].get<std::string>());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::string(decoded->begin(), decoded->end()), letter);
  spill(dir / "yazi.pdf", letter);
  // qpdf counts the pages of the same bytes independently, so the expected number is not written
  // down here.
  EXPECT_EQ(view["pages"].size(), std::stoul(run_ok({"/usr/bin/qpdf", "--show-npages", (dir / "yazi.pdf").string()})));

  // The attachment saved under its own name, byte for byte.
  const fs::path target = dir / "kayit" / "ek1.pdf";
  fs::create_directories(target.parent_path());
  // Set before the command, because the host answers the save dialog with it while the command is
  // running.
  rig.host.save_answer = target.string();
  const Value saved = value_of("eyp_save_entry", {{"token", token}, {"kind", "ek"}, {"index", 0}});
  ASSERT_TRUE(saved.is_object()) << saved.dump();
  EXPECT_EQ(saved["file_name"], "ek1.pdf");
  ASSERT_FALSE(rig.host.save_dialogs.empty());
  // The suggestion is the last part of the entry's name: "Ekler/ek1.pdf" gives "ek1.pdf", without
  // the folder.
  EXPECT_EQ(rig.host.save_dialogs.back().options.suggested_name, "ek1.pdf");
  EXPECT_EQ(slurp(target), attachment);

  // One byte of the package changed on disk: the token no longer opens it.
  std::string altered = zip;
  // Flips the lowest bit of the middle byte. The length stays the same, so the change shows in the
  // digest and not in the size.
  altered[altered.size() / 2] = static_cast<char>(altered[altered.size() / 2] ^ 0x01);
  spill(package, altered);
  const Value refused = call("eyp_ust_yazi", {{"token", token}, {"index", 0}});
  // The token itself is still known; it is the comparison of the file with the digest stored in
  // its session that fails.
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["value"], "Dosya doğrulamadan sonra değişti. Yeniden açın.");
}

// The token's bytes as they come from the source: the version and variant bits set, the rest kept, hyphenated.
TEST(EypSessionTokens, TheSourcesBytesBecomeAVersionFourUuid) {
  struct Case {
    std::uint8_t fill;
    const char* token;
  };
  // Traced for 0x5A: byte 6 keeps its low four bits and gets version 4, so 5a becomes 4a; byte 8
  // keeps its low six bits under the variant bits 10, so 5a (0101 1010) becomes 9a (1001 1010).
  // With 0xFF the same two bytes become 4f and bf, with 0x00 they become 40 and 80.
  const Case cases[] = {
      {0x00, "00000000-0000-4000-8000-000000000000"},
      {0xFF, "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      {0x5A, "5a5a5a5a-5a5a-4a5a-9a5a-5a5a5a5a5a5a"},
  };
  for (const Case& c : cases) {
    // Returning true tells the store that the buffer was filled. The fixed fill makes the token
    // predictable, and a new store for each case keeps the cases apart.
    zr::commands::EypSessions sessions([&](std::span<std::uint8_t> out) {
      std::fill(out.begin(), out.end(), c.fill);
      return true;
    });
    auto token = sessions.register_session("/tmp/p.eyp", {});
    ASSERT_TRUE(token);
    EXPECT_EQ(*token, c.token);
    EXPECT_TRUE(python_says_uuid4(*token)) << *token;
    EXPECT_TRUE(sessions.find(*token));
  }
}

// A random source that fails: the package cannot get a token, so the command fails with the job's text and
// records neither the package nor the verification; a document that needs no token still verifies.
class VerifyDocumentWithoutRandom : public VerifyDocument {
 protected:
  VerifyDocumentWithoutRandom() {
    sessions = std::make_shared<zr::commands::EypSessions>([this](std::span<std::uint8_t>) {
      ++draws;
      return false;
    });
  }
  std::atomic<int> draws{0};
};

TEST_F(VerifyDocumentWithoutRandom, APackageFailsAndNothingIsRecorded) {
  StubChild stub;
  stub.answer(package_result());
  const fs::path package = dir / "rastgele.eyp";
  spill(package, "paket");
  const Value a = call("verify_document", {{"path", package.string()}});
  EXPECT_EQ(a["ok"], false);
  // The verification itself succeeded; the missing token alone turns the whole command into a
  // failure, so no reply goes out with a package view but without a usable token.
  EXPECT_EQ(a["value"], std::string(cv::kDocumentJobFailedText));
  // One attempt: a failed draw is not repeated.
  EXPECT_EQ(draws.load(), 1);
  EXPECT_EQ(sessions->size(), 0u);
  for (const auto& e : cv::RecentVerifications::global().entries()) EXPECT_NE(e.path, package.string());

  zr::verify_child::WireVerified plain;
  // No package view in this result, so no session and no token are needed, and the broken source
  // does not matter.
  plain.report = qv::outcome_from_note("stub");
  stub.answer(plain);
  const fs::path document = dir / "duz.pdf";
  spill(document, "%PDF-1.7 duz");
  const Value reply = value_of("verify_document", {{"path", document.string()}});
  ASSERT_TRUE(reply.is_object()) << reply.dump();
  EXPECT_EQ(keys_of(reply), kBaseKeys);
  EXPECT_EQ(draws.load(), 1) << "no token is drawn for a document without a package view";
  EXPECT_TRUE(cv::RecentVerifications::global().matches(document.string(), cv::sha256_of(slurp(document)), std::nullopt));
}

}  // namespace
