// verify_document_online: only the document verify_document verified, unchanged; online only with consent,
// through the relay to loopback certificate authorities (a real `openssl ocsp` responder and a CRL host);
// and the two cancels during it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "commands/verify/eyp_sessions.h"
#include "commands/verify/recent_verifications.h"
#include "commands/verify/stub_child.h"
#include "commands/verify/verify_child_program.h"
#include "commands/verify_online/consent.h"
#include "commands/verify_online/verify_document_online.h"
#include "json/strict.h"
#include "json/write.h"
#include "kit/held_port.h"
#include "kit/log_capture.h"
#include "kit/wait_until.h"
#include "support/revocation_host.h"
#include "support/run_process.h"
#include "support/scratch_home.h"
#include "support/shell_rig.h"
#include "verify_online/revocation_fetcher.h"

// POSIX leaves this declaration to the program. OpensslOcsp passes it to posix_spawnp, so the
// spawned openssl inherits this process's environment.
extern char** environ;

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

// A ceiling, not an expected duration: a wait returns as soon as the answer is there. The online
// cancel test also uses it as the deadline for the responder to be asked.
constexpr auto kRunWait = std::chrono::minutes(5);
// Both values are needed to count as an answered notice. verify_online_revocation is left out, and
// the tests below show that online queries then run, so a missing key does not turn them off.
const std::string kConsent = R"({"verify_online_informed": true, "verify_online_notice_version": 3})";

// Sends commands as the main window would and reads their answers from the rig's host. `home` is
// declared before `rig`, so it is built first and destroyed last; keep that order, so that the
// scratch home outlives the shell using it.
class OnlineDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.state.manage("EypSessions", std::make_shared<zr::commands::EypSessions>());
    dir = home.path() / "belgeler";
    fs::create_directories(dir);
  }
  // Both settings are made through free functions and outlive the fixture. Left in place, a child
  // program or a fetcher from one test would serve the next one.
  void TearDown() override {
    cv::set_verify_child_program({});
    zr::commands::set_parent_revocation_fetcher(nullptr);
  }

  // Returns the request's id without waiting. The cancel tests depend on this: they send a second
  // command while the first is still running. The dump is dereferenced unchecked, so `args` must
  // be serialisable.
  std::uint64_t send(const std::string& command, const Value& args) {
    return rig.send("main", command, *dravik_qes_core::json::dump_compact(args));
  }
  // A missing answer is recorded as a failure and replaced by a null Value, so the optional is not
  // dereferenced when empty.
  Value wait(std::uint64_t id) {
    auto answer = rig.host.wait_answer(id, kRunWait);
    EXPECT_TRUE(answer);
    return answer ? *answer : Value();
  }
  Value call(const std::string& command, const Value& args) { return wait(send(command, args)); }

  ts::ScratchHome home;
  dravik_test::ShellRig rig;
  fs::path dir;
};

// A stub result with one signature. The summaries are derived from the report first, because the
// two eligibility flags are set on the summary's entry 0, which does not exist before that. With
// these flags verify_document answers online_pending true.
zr::verify_child::WireVerified eligible_result(const std::string& note) {
  qv::SignatureReport s;
  s.signer_cn = "Deneme Imzaci";
  s.note = note;
  zr::verify_child::WireVerified result;
  result.report = qv::outcome_new({s}, std::nullopt, 1);
  result.state = qv::signature_summaries(result.report);
  result.state.signatures[0].tsa_online_eligible = true;
  result.state.signatures[0].online_eligible = true;
  return result;
}

TEST_F(OnlineDocument, OnlyTheVerifiedBytesWithTheSameContentFileAreVerifiedAgain) {
  StubChild stub;
  stub.answer(eligible_result("cocuktan"));
  const fs::path signature = dir / "imza.p7s";
  const fs::path content = dir / "asil.txt";
  spill(signature, "imza baytlari");
  spill(content, "asil icerik");
  // The same bytes as asil.txt under another name: a digest alone could not tell the two apart, so
  // the second case below is refused because of the path.
  spill(dir / "baska.txt", "asil icerik");

  // Never verified.
  Value a = call("verify_document_online", {{"path", signature.string()}});
  EXPECT_EQ(a["ok"], false);
  // A document with no earlier verification gets the same text as one that changed since; the
  // caller sees no difference between the two.
  EXPECT_EQ(a["value"], std::string(zr::commands::kChangedSinceVerifiedText));
  EXPECT_FALSE(stub.started());

  a = call("verify_document", {{"path", signature.string()}, {"originalPath", content.string()}});
  ASSERT_EQ(a["ok"], true) << a.dump();
  // Drops what the offline run left in the stub, so the checks after the loop speak of an online
  // run.
  stub.forget();

  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> original;
    bool found;
  };
  // The recorded verification had a content file, so leaving it out is a mismatch too. In the last
  // case the strings differ (".../belgeler//imza.p7s" against ".../belgeler/imza.p7s") but name
  // the same file, so the lookup must not compare raw text. It stays last because the checks after
  // the loop read the request it caused.
  const Case cases[] = {
      {"no content file", signature.string(), std::nullopt, false},
      {"another content file with the same bytes", signature.string(), (dir / "baska.txt").string(), false},
      {"the same, with doubled separators", dir.string() + "//imza.p7s",
       (dir / "asil.txt").string(), true},
  };
  for (const auto& c : cases) {
    Value args = {{"path", c.path}};
    // Without a content file the key is left out altogether rather than sent as null.
    if (c.original) args["originalPath"] = *c.original;
    a = call("verify_document_online", args);
    EXPECT_EQ(a["ok"], c.found) << c.name << " " << a.dump();
    if (!c.found) {
      EXPECT_EQ(a["value"], std::string(zr::commands::kChangedSinceVerifiedText)) << c.name;
    }
  }
  // The found one ran offline (no config.json: the notice is not answered) and was sent both files.
  ASSERT_TRUE(stub.started());
  EXPECT_NE(stub.request().find("\"online\":null"), std::string::npos) << stub.request();
  EXPECT_EQ(stub.document(), "imza baytlari");
  EXPECT_EQ(stub.original(), std::optional<std::string>("asil icerik"));

  // One changed byte in either file.
  spill(content, "asil icerig");
  a = call("verify_document_online", {{"path", signature.string()}, {"originalPath", content.string()}});
  EXPECT_EQ(a["value"], std::string(zr::commands::kChangedSinceVerifiedText));
  // The content is restored before the signature is touched, so each refusal has a single cause.
  // Both edits keep the length (k becomes g, i becomes I), so a comparison of sizes would miss
  // them.
  spill(content, "asil icerik");
  spill(signature, "imza baytlarI");
  a = call("verify_document_online", {{"path", signature.string()}, {"originalPath", content.string()}});
  EXPECT_EQ(a["value"], std::string(zr::commands::kChangedSinceVerifiedText));
}

TEST_F(OnlineDocument, TheReplyIsTheChildsReportWithoutNotesAndOnlineRunsOnlyWithConsent) {
  StubChild stub;
  stub.answer(eligible_result("cocuktan"));
  const fs::path document = dir / "belge.pdf";
  spill(document, "%PDF-1.7 belge");
  Value first = call("verify_document", {{"path", document.string()}});
  ASSERT_EQ(first["ok"], true);
  // Follows from the eligibility flags in the stub's result. The online reply below carries false
  // for the same signature, since nothing is left to ask after it.
  EXPECT_EQ(first["value"]["online_pending"], true);

  // Without consent the run is offline.
  stub.forget();
  Value a = call("verify_document_online", {{"path", document.string()}});
  ASSERT_EQ(a["ok"], true) << a.dump();
  const Value& reply = a["value"];
  EXPECT_EQ(reply["path"], document.string());
  EXPECT_EQ(reply["file_name"], "belge.pdf");
  // Ties the two replies to the same bytes: the digest is the one the offline verification
  // reported.
  EXPECT_EQ(reply["sha256"], first["value"]["sha256"]);
  EXPECT_TRUE(reply["original_path"].is_null());
  EXPECT_EQ(reply["online_pending"], false);
  EXPECT_EQ(reply["online_notice"], false);
  EXPECT_FALSE(reply.contains("eyp_token"));
  // verify_document joins a consent note to the signature's own note when the notice is
  // unanswered. The online reply passes the child's note on as it came, even in a run without
  // consent.
  EXPECT_EQ(reply["report"]["signatures"][0]["note"], "cocuktan") << "no consent note";
  EXPECT_NE(stub.request().find("\"online\":null"), std::string::npos) << stub.request();

  // With consent the child is told the run's time and its 45 s budget, CRLs not first.
  ts::write_text(home.data_dir() / "config.json", kConsent);
  stub.forget();
  // Read before the command is sent. Both times are whole Unix seconds, so the comparison below
  // holds even when the two fall in the same second.
  const auto before = static_cast<std::int64_t>(std::time(nullptr));
  a = call("verify_document_online", {{"path", document.string()}});
  ASSERT_EQ(a["ok"], true) << a.dump();
  auto request = dravik_qes_core::json::parse_strict(stub.request());
  ASSERT_TRUE(request) << stub.request();
  const Value& online = (*request)["online"];
  ASSERT_TRUE(online.is_object()) << stub.request();
  EXPECT_GE(online["now_unix"].get<std::int64_t>(), before);
  // Checked as a range, above 0 and at most 45000 ms, so the test does not depend on how much of
  // the budget is already spent when the request is written.
  EXPECT_LE(online["run_budget_ms"].get<std::uint64_t>(), 45000u);
  EXPECT_GT(online["run_budget_ms"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(online["crl_first"], false);
  // Nothing was recorded by the online run: the first verification is still the one found.
  EXPECT_EQ(cv::RecentVerifications::global().entries().back().path, document.string());
}

TEST_F(OnlineDocument, VerifyCancelDuringTheRunGivesTheQueryText) {
  StubChild stub;
  stub.answer(eligible_result("cocuktan"));
  const fs::path document = dir / "belge.pdf";
  spill(document, "%PDF-1.7 belge");
  ASSERT_EQ(call("verify_document", {{"path", document.string()}})["ok"], true);
  stub.forget();
  // The stub now starts but does not finish, which leaves the run open for the cancel.
  stub.hang();
  const auto id = send("verify_document_online", {{"path", document.string()}});
  // The cancel must find a running child. Sent earlier, it could arrive before there was a run to
  // stop, and the test would then wait on a hanging child.
  ASSERT_TRUE(stub.wait_started());
  EXPECT_EQ(call("verify_cancel", Value::object())["ok"], true);
  const Value a = wait(id);
  // Unlike verify_document, which answers a cancelled run with ok and null, the online command
  // reports the cancel as an error with the same text as a failed query.
  EXPECT_EQ(a["ok"], false);
  EXPECT_EQ(a["value"], std::string(zr::commands::kOnlineVerifyFailedText));
}

// Calls the job directly, without a shell or a window, so the result is an expected-like value
// rather than a JSON answer.
TEST(OnlineDocumentLog, AFailedRunLogsItsFailureAndAnswersTheQueryText) {
  StubChild stub;
  stub.crash();
  ts::ScratchHome home;
  const fs::path document = home.path() / "belge.pdf";
  spill(document, "%PDF-1.7 belge");
  // The job accepts only a document with a matching recent verification. This entry, with the
  // path, the digest of the current bytes and no content file, stands in for the offline run;
  // without it the job would stop before the child.
  cv::RecentVerifications::global().record({document.string(), cv::sha256_of(slurp(document)), std::nullopt});
  auto answer = zr::commands::verify_document_online_job(document.string(), std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), std::string(zr::commands::kOnlineVerifyFailedText));
  // The job runs a second time, now under the log capture at warn level. The entry recorded above
  // still matches, so this run fails in the same way as the first.
  const std::string log = dravik_test::capture_log(std::string(zr::commands::kVerifyOnlineLogTarget) + "=warn", [&] {
    (void)zr::commands::verify_document_online_job(document.string(), std::nullopt);
  });
  EXPECT_NE(log.find("cevrim ici dogrulama cocugu sonuc vermedi"), std::string::npos) << log;
  EXPECT_NE(log.find("NoResult"), std::string::npos) << log;
}

// --- The real program as the child, with loopback certificate authorities. ---

// A port for a responder that is started later (kit/held_port.h): the certificates name it first.
std::uint16_t free_port() { return dravik_test::held_port(); }

// `openssl ocsp` answering for the root's certificates from its index; ended by its own pid.
class OpensslOcsp {
 public:
  // The root certificate serves both as the CA whose certificates are answered for and as the
  // signer of the responses, so no separate responder certificate is needed. index.txt and the
  // root's files must already exist, so make_pki comes first.
  OpensslOcsp(const fs::path& pki, std::uint16_t port) {
    const std::string log = (pki / "ocsp.log").string();
    const std::vector<std::string> argv = {"openssl", "ocsp", "-index", (pki / "index.txt").string(), "-port",
                                           std::to_string(port), "-CA", (pki / "root.pem").string(), "-rsigner",
                                           (pki / "root.pem").string(), "-rkey", (pki / "root.key").string(),
                                           "-ndays", "1"};
    std::vector<char*> args;
    // The pointers lead into the strings of `argv`, which therefore has to stay alive and
    // unchanged until the spawn. posix_spawnp takes non-const pointers but does not write through
    // them.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The order matters: stdout is opened on the log first and stderr is then made a copy of it.
    // The other way round, stderr would keep pointing at the test's own stdout, and the readiness
    // line could be missed.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // posix_spawnp returns an error number instead of setting errno. -1 marks that there is no
    // process, which running() and the destructor both test for.
    if (posix_spawnp(&pid_, "openssl", &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Ready once it says it listens; a probe connection would hold this one-connection server.
    const auto give_up = std::chrono::steady_clock::now() + dravik_test::kLongWait;
    while (pid_ > 0 && slurp(log).find("waiting for OCSP client connections") == std::string::npos &&
           std::chrono::steady_clock::now() < give_up) {
      int status = 0;
      // WNOHANG only asks whether the process has ended, and reaps it if so. A reaped pid may be
      // given to another process, so it is dropped at once and the destructor cannot signal a
      // stranger.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ADD_FAILURE() << "openssl ocsp ended: " << slurp(log);
        pid_ = -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    log_ = log;
  }
  ~OpensslOcsp() {
    // The guard matters: kill with pid -1 would signal every process the user may signal. After
    // SIGTERM the wait reaps the child, so no zombie remains and the port is free again.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  std::string log_;
};

// Runs the real program as the child against certificates made for each test. The order is:
// make_pki builds the certificates and does the offline verification, the test writes the consent
// and prepares the hosts, and the online command then follows the recorded verification.
class OnlineRealChild : public OnlineDocument {
 protected:
  // A root the user approved, a signer naming the loopback responder and distribution point, an empty CRL,
  // the responder's index, and an attached CMS signature without revocation data.
  // The signer's responder is `ocsp_port`, the OCSP host below unless told otherwise.
  void make_pki(std::optional<std::uint16_t> responder_port = std::nullopt) {
    ocsp_port = responder_port.value_or(static_cast<std::uint16_t>(ocsp_host.port()));
    pki = home.path() / "pki";
    fs::create_directories(pki);
    // `set -e` stops at a failing step, so the exit code checked below covers the run. The index
    // line starts with V (valid) and has an empty revocation field, so the responder says GOOD and
    // the CRL made from the same index lists nothing. The approval line holds the SHA-256 of the
    // root's DER form; hashing the PEM text would give another digest. `-nodetach` puts the
    // content inside imza.p7m, so no content file is needed.
    const std::string script = R"SH(set -e
cd "$1"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout root.key -out root.pem \
  -subj "/C=TR/CN=Deneme Kok" -days 3650 -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout leaf.key -out leaf.csr \
  -subj "/C=TR/CN=Deneme Imzaci" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\nauthorityInfoAccess=OCSP;URI:http://ocsp.ca.test:%s/\ncrlDistributionPoints=URI:http://crl.ca.test:%s/ca.crl\n' "$2" "$3" > leaf.ext
openssl x509 -req -in leaf.csr -CA root.pem -CAkey root.key -CAcreateserial -days 365 -extfile leaf.ext -out leaf.pem 2>/dev/null
serial=$(openssl x509 -in leaf.pem -noout -serial | cut -d= -f2)
printf 'V\t351231235959Z\t\t%s\tunknown\t/C=TR/CN=Deneme Imzaci\n' "$serial" > index.txt
printf '[ca]\ndefault_ca = d\n[d]\ndatabase = index.txt\ncrlnumber = crlnumber\ndefault_md = sha256\ndefault_crl_days = 7\n' > ca.cnf
echo 01 > crlnumber
openssl ca -config ca.cnf -gencrl -keyfile root.key -cert root.pem -out ca.crl.pem 2>/dev/null
openssl crl -in ca.crl.pem -outform DER -out ca.crl
printf 'imzalanacak icerik\n' > content.txt
openssl cms -sign -binary -nodetach -in content.txt -signer leaf.pem -inkey leaf.key -outform DER -out imza.p7m
mkdir -p "$4/trusted-roots"
cp root.pem "$4/trusted-roots/root.pem"
printf '%s root.pem\n' "$(openssl x509 -in root.pem -outform DER | sha256sum | cut -d' ' -f1)" > "$4/trusted-roots.approved"
)SH";
    // The "sh" after the script becomes $0, so the directory is $1, the responder's port $2, the
    // CRL host's port $3 and the data directory $4.
    auto r = ts::run_process({"/bin/sh", "-c", script, "sh", pki.string(), std::to_string(ocsp_port),
                              std::to_string(crl_host.port()), home.data_dir().string()},
                             ts::environment_with({}), std::chrono::minutes(2));
    ASSERT_EQ(r.exit_code, std::optional<int>(0)) << r.err;
    document = (pki / "imza.p7m").string();
    cv::set_verify_child_program(dravik_qes_core::child::fixed_program(ts::desktop_binary()));
    // The fetcher is installed in this process, because the child's questions come back here
    // through the relay. The policy is given the two host names written into the signer's
    // certificate; .test is a reserved domain, so they belong to no public host.
    zr::commands::set_parent_revocation_fetcher(std::make_shared<zr::verify_online::ParentRevocationFetcher>(
        ts::loopback_fetch_policy({"ocsp.ca.test", "crl.ca.test"})));
    // The first, offline verification that the online one must follow.
    Value a = call("verify_document", {{"path", document}});
    ASSERT_EQ(a["ok"], true) << a.dump();
    // signature_of reads entry 0 without a check and relies on this.
    ASSERT_EQ(a["value"]["report"]["signatures"].size(), 1u) << a["value"]["report"].dump();
  }
  const Value& signature_of(const Value& answer) { return answer["value"]["report"]["signatures"][0]; }

  // Members of the fixture, so both hosts have their ports before make_pki writes them into the
  // certificate.
  ts::RevocationHost ocsp_host;
  ts::RevocationHost crl_host;
  fs::path pki;
  std::uint16_t ocsp_port = 0;
  std::string document;
};

TEST_F(OnlineRealChild, WithoutConfigNoAuthorityIsAsked) {
  ASSERT_NO_FATAL_FAILURE(make_pki());
  // Both hosts are prepared to answer, so the empty seen() lists below mean that no question was
  // sent.
  ocsp_host.answer("/", {500, ""});
  crl_host.answer("/ca.crl", {200, slurp(pki / "ca.crl")});
  const Value a = call("verify_document_online", {{"path", document}});
  ASSERT_EQ(a["ok"], true) << a.dump();
  EXPECT_NE(signature_of(a)["revocation_source"], "ONLINE") << a.dump();
  EXPECT_TRUE(crl_host.seen().empty());
  EXPECT_TRUE(ocsp_host.seen().empty());
  EXPECT_EQ(a["value"]["online_pending"], false);
}

TEST_F(OnlineRealChild, WithConsentTheResponderAnswersThroughTheRelay) {
  // The port has to be known before the certificate is made, while the responder needs the index
  // that make_pki writes. Hence the order: reserve the port, make the certificates, start openssl.
  ASSERT_NO_FATAL_FAILURE(make_pki(free_port()));
  ts::write_text(home.data_dir() / "config.json", kConsent);
  OpensslOcsp responder(pki, ocsp_port);
  ASSERT_TRUE(responder.running());
  const Value a = call("verify_document_online", {{"path", document}});
  ASSERT_EQ(a["ok"], true) << a.dump();
  EXPECT_EQ(signature_of(a)["revocation_source"], "ONLINE") << a.dump();
  // Comes from the V entry in index.txt.
  EXPECT_EQ(signature_of(a)["revocation_status"], "GOOD") << a.dump();
  EXPECT_TRUE(crl_host.seen().empty()) << "the responder answered, no CRL needed";
}

TEST_F(OnlineRealChild, WithConsentAndNoResponderTheCrlIsFetched) {
  ASSERT_NO_FATAL_FAILURE(make_pki(free_port()));
  ts::write_text(home.data_dir() / "config.json", kConsent);
  crl_host.answer("/ca.crl", {200, slurp(pki / "ca.crl")});
  // Nothing listens on the responder's port: the OCSP question fails and the CRL settles it.
  const Value a = call("verify_document_online", {{"path", document}});
  ASSERT_EQ(a["ok"], true) << a.dump();
  EXPECT_EQ(signature_of(a)["revocation_source"], "ONLINE") << a.dump();
  // One download is enough for the one signature.
  EXPECT_EQ(crl_host.count("/ca.crl"), 1u);
  const auto seen = crl_host.seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].method, "GET");
}

TEST_F(OnlineRealChild, OnlineCancelStillAnswersAReportWithCancelledQueries) {
  ASSERT_NO_FATAL_FAILURE(make_pki());
  ts::write_text(home.data_dir() / "config.json", kConsent);
  crl_host.answer("/ca.crl", {200, slurp(pki / "ca.crl")});
  // The responder holds its answer until released: the cancel comes while the child waits for it, and the
  // child's next question (the CRL) is answered with the cancel.
  ocsp_host.answer("/", {500, "", {}, false, true});
  const auto id = send("verify_document_online", {{"path", document}});
  const auto give_up = std::chrono::steady_clock::now() + kRunWait;
  // The query starts in the background, so the host is polled until it has the question. A cancel
  // before that would end the run ahead of its first query and test something else.
  while (ocsp_host.count("/") == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(ocsp_host.count("/"), 1u);
  EXPECT_EQ(call("verify_online_cancel", Value::object())["ok"], true);
  // Released only after the cancel has been answered, so the cancel is already in force when the
  // child gets the 500 and turns to the CRL.
  ocsp_host.release_held();
  const Value a = wait(id);
  // This cancel stops the queries, not the verification: the answer is still a report, and the
  // signature names the cancel as the reason it went unchecked. verify_cancel ends the same
  // command with an error.
  ASSERT_EQ(a["ok"], true) << a.dump();
  EXPECT_EQ(signature_of(a)["revocation_unchecked_reason"], "CANCELLED") << a.dump();
  EXPECT_TRUE(crl_host.seen().empty()) << "no question reaches an authority after the cancel";
}

TEST_F(OnlineRealChild, WithoutConsentTheSignersAuthoritiesSeeNothing) {
  ASSERT_NO_FATAL_FAILURE(make_pki());
  ocsp_host.answer("/", {500, ""});
  crl_host.answer("/ca.crl", {200, slurp(pki / "ca.crl")});
  // Online checks explicitly off, the notice answered.
  ts::write_text(home.data_dir() / "config.json",
                 R"({"verify_online_revocation": false, "verify_online_informed": true, "verify_online_notice_version": 3})");
  const Value a = call("verify_document_online", {{"path", document}});
  ASSERT_EQ(a["ok"], true) << a.dump();
  EXPECT_TRUE(ocsp_host.seen().empty());
  EXPECT_TRUE(crl_host.seen().empty());
}

}  // namespace
