// The online re-run of a folder in the real child: with consent the signer's OCSP question reaches a
// loopback responder only through the parent's relay and the answer made by openssl ocsp settles the
// signature; without consent the same re-run stays offline and the responder sees nothing.
#include <gtest/gtest.h>

#include "child/child_program_locator.h"
#include "commands/verify/folder_run.h"
#include "commands/verify/last_folder_run.h"
#include "commands/verify_online/consent.h"
#include "commands/verify_online/folder_online.h"
#include "support/revocation_host.h"
#include "support/run_process.h"
#include "support/scratch_home.h"
#include "verify_online/revocation_fetcher.h"

namespace {

namespace fs = std::filesystem;
namespace cv = dravik_zozo_derez::commands::verify;
namespace ts = dravik_zozo_derez::testsupport;
namespace v = dravik_qes_core::verify;

// Takes the work directory as $1 and the responder's port as $2. It makes a root and a signer
// whose certificate names the responder's address, stores the root with its SHA-256 in the
// approved list under $HOME, signs docs/imzali.p7m and prepares the OCSP answer. Order matters:
// the port must be known before the signer's certificate is issued, and the answer needs that
// certificate's serial and end date for index.txt. The request is made without a nonce, so the
// stored answer is not bound to one particular question. set -e stops at the first failing step,
// while q hides its output.
constexpr const char* kPki = R"SH(set -e
cd "$1"
q() { "$@" >/dev/null 2>&1; }
q openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout root.key -out root.pem \
  -subj "/C=TR/CN=Deneme Kok" -days 3650 -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign"
q openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout leaf.key -out leaf.csr -subj "/C=TR/CN=Deneme Imzaci"
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\nauthorityInfoAccess=OCSP;URI:http://ocsp.ca.test:%s/ocsp\n' "$2" > leaf.ext
q openssl x509 -req -in leaf.csr -CA root.pem -CAkey root.key -CAcreateserial -days 365 -extfile leaf.ext -out leaf.pem
mkdir -p "$HOME/.dravik-qes/trusted-roots"
cp root.pem "$HOME/.dravik-qes/trusted-roots/root.pem"
printf '%s root.pem\n' "$(openssl x509 -in root.pem -outform DER | sha256sum | cut -d' ' -f1)" > "$HOME/.dravik-qes/trusted-roots.approved"
printf 'Imzali icerik\n' > content.txt
mkdir -p docs
q openssl cms -sign -binary -cades -nodetach -md sha256 -in content.txt -signer leaf.pem -inkey leaf.key -outform DER -out docs/imzali.p7m
# The responder's answer: "good" for the signer, signed by the root, made by openssl ocsp.
printf 'V\t%s\t\t%s\tunknown\t%s\n' "$(openssl x509 -in leaf.pem -noout -enddate | cut -d= -f2 | xargs -I{} date -u -d {} +%y%m%d%H%M%SZ)" \
  "$(openssl x509 -in leaf.pem -noout -serial | cut -d= -f2)" "$(openssl x509 -in leaf.pem -noout -subject | sed 's/^subject=//')" > index.txt
q openssl ocsp -issuer root.pem -cert leaf.pem -no_nonce -reqout req.der
q openssl ocsp -reqin req.der -index index.txt -rsigner root.pem -rkey root.key -CA root.pem -respout good.der -ndays 7
)SH";

TEST(FolderOnline, TheSignersQuestionReachesTheResponderOnlyThroughTheRelay) {
  ts::ScratchHome home;
  ts::RevocationHost responder;
  const fs::path work = home.path() / "work";
  fs::create_directories(work);
  // The "sh" after the script fills $0, which makes the directory $1 and the port $2. The
  // responder is already listening, as its port goes into the certificate, and the scratch home is
  // in place because the script writes under $HOME.
  auto made = ts::run_process({"/bin/sh", "-c", kPki, "sh", work.string(), std::to_string(responder.port())},
                              ts::environment_with({}), std::chrono::minutes(3));
  ASSERT_EQ(made.exit_code, std::optional<int>(0)) << made.err;
  // The answer file exists only once the script has finished, so it is registered here and not
  // when the responder starts.
  responder.answer("/ocsp", {200, ts::read_text(work / "good.der"), {{"Content-Type", "application/ocsp-response"}}});
  dravik_zozo_derez::commands::set_parent_revocation_fetcher(
      std::make_shared<dravik_zozo_derez::verify_online::ParentRevocationFetcher>(
          ts::loopback_fetch_policy({"ocsp.ca.test"})));
  cv::FolderRunOptions options;
  options.program = dravik_qes_core::child::fixed_program(ts::desktop_binary());
  options.width = 2;
  // verify_folder_online_job receives just the remembered run; the child program and the width
  // reach it through these defaults.
  cv::set_folder_run_defaults(options);

  // The offline run asks nobody; its row waits for an online check.
  auto offline = cv::verify_folder_run(work / "docs", nullptr, std::make_shared<std::atomic<bool>>(false),
                                       std::nullopt, options);
  ASSERT_TRUE(offline) << offline.error();
  ASSERT_EQ(offline->entries.size(), 1u);
  ASSERT_EQ(offline->entries[0].report.signatures.size(), 1u);
  EXPECT_NE(offline->entries[0].report.signatures[0].revocation_source, v::RevocationSource::Online);
  EXPECT_TRUE(offline->online_pending);
  // The count is checked after each offline step, so a stray request is pinned to the run that
  // sent it.
  EXPECT_EQ(responder.count("/ocsp"), 0u);
  // Both re-runs below start from this same value, which leaves the consent as the difference
  // between them.
  const cv::LastFolderRun last{work / "docs", offline->entries};

  // Online checks wanted but the notice never answered: the re-run stays offline.
  auto unanswered = dravik_zozo_derez::commands::verify_folder_online_job(last);
  ASSERT_TRUE(unanswered);
  EXPECT_EQ(responder.count("/ocsp"), 0u);
  ASSERT_EQ(unanswered->entries.size(), 1u);
  EXPECT_NE(unanswered->entries[0].report.signatures.at(0).revocation_source, v::RevocationSource::Online);

  // nullopt means the acknowledgement reported no error. From here on the same job may ask the
  // responder.
  ASSERT_EQ(dravik_zozo_derez::commands::verify_online_acknowledge(true), std::nullopt);
  auto online = dravik_zozo_derez::commands::verify_folder_online_job(last);
  ASSERT_TRUE(online) << online.error();
  ASSERT_EQ(online->entries.size(), 1u);
  const auto& signature = online->entries[0].report.signatures.at(0);
  // Source and status are checked separately: Online shows that the fetched answer was used, Good
  // that it settled the signature. The signature's note is printed if either fails.
  EXPECT_EQ(signature.revocation_source, v::RevocationSource::Online) << signature.note.value_or("");
  EXPECT_EQ(signature.revocation_status, v::RevocationStatus::Good) << signature.note.value_or("");
  const auto seen = responder.seen();
  // At least one request is required, not exactly one; the details are checked on the first. Its
  // headers are looked up by lower-case names.
  ASSERT_GE(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].headers.at("content-type"), "application/ocsp-request");
  EXPECT_EQ(seen[0].headers.at("user-agent"), "dravik-zavi-ruzed");
  // Once the notice has been answered, the reply no longer asks for it to be shown.
  EXPECT_FALSE(online->online_notice);
}

}  // namespace
