// A CAdES signature made by `openssl cms -sign` and verified through the verification entry under an online
// context: the signer's revocation comes from the certificate authority's answer, or the reason why it could
// not, and lands in the signature's report fields and note.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/cert_factory.h"
#include "support/revocation_pki.h"
#include "support/temp_dir.h"
#include "verify/online/online_notes.h"
#include "verify/online/online_run.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace o = dravik_qes_core::verify::online;
namespace t = dravik_test;
using o::FetchFailure;
using t::Bytes;

// The certificates run from 2024 to 2034 and the validation time is mid-2027, well inside that
// span, so expiry plays no part in the results.
const std::int64_t kFrom = t::utc(2024, 1, 1);
const std::int64_t kTo = t::utc(2034, 1, 1);
const std::int64_t kNow = t::utc(2027, 6, 1, 12);
const std::string kOcspUrl = "http://ocsp.ca.test/";

// Stands in for the network. Both methods log to the same `calls` list, so a test that compares
// the whole list also notices an unexpected CRL request.
class AnsweringFetcher final : public o::RevocationFetcher {
 public:
  // Starts as a refusal, so a test that sets nothing exercises the refused path.
  std::expected<std::string, FetchFailure> answer = std::unexpected(FetchFailure::HostNotAllowed);
  std::vector<std::string> calls;
  std::expected<std::string, FetchFailure> fetch_ocsp(std::string_view address, std::string_view,
                                                      std::chrono::milliseconds) override {
    calls.emplace_back(address);
    return answer;
  }
  std::expected<std::string, FetchFailure> fetch_crl(std::string_view address, std::chrono::milliseconds) override {
    calls.emplace_back(address);
    // CRL requests are refused whatever `answer` holds, so a good status cannot come from a
    // fetched CRL.
    return std::unexpected(FetchFailure::HostNotAllowed);
  }
};

class OnlineSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    t::ThreeLevelChain c = t::three_level_chain(kFrom, kTo, kTo, {{"authorityInfoAccess", "OCSP;URI:" + kOcspUrl}});
    root = std::move(c.root);
    ca = std::move(c.ca);
    leaf = std::move(c.leaf);
    t::write_file(dir / "leaf.pem", t::to_pem(leaf.der));
    t::write_file(dir / "leaf.key", t::key_pem(leaf.key));
    t::write_file(dir / "ca.pem", t::to_pem(ca.der));
    t::write_file(dir / "content.txt", "imzalanacak icerik\n");
    // `-nodetach` keeps the content inside the signature, which is why verify() can pass no
    // separate content. `-binary` stops openssl from translating line endings, and `-certfile`
    // embeds the CA; the root is left out and supplied later as the anchor.
    const auto out = t::run_command({"openssl", "cms", "-sign", "-binary", "-nodetach", "-in", (dir / "content.txt").string(),
                                     "-signer", (dir / "leaf.pem").string(), "-inkey", (dir / "leaf.key").string(),
                                     "-certfile", (dir / "ca.pem").string(), "-outform", "DER"});
    // A fatal failure here makes gtest skip the test body, so no test runs on an empty signature.
    ASSERT_EQ(out.exit_code, 0);
    signature.assign(out.out.begin(), out.out.end());
  }
  v::SignatureReport verify() {
    o::OnlineContext context = o::online_context_new(fetcher, nullptr, kNow);
    const auto at = std::chrono::steady_clock::now();
    // The lambda holds one captured instant, so time measured by this clock never advances,
    // however slow the machine.
    context.clock = std::make_shared<const o::OnlineClock>([at] { return at; });
    const v::VerifyReport report = o::verify_with_online_context(signature, std::nullopt, {root.der}, context);
    EXPECT_EQ(report.signatures.size(), 1u);
    // The check above is non-fatal because ASSERT macros need a void function; the empty case must
    // therefore return a default report instead of indexing.
    return report.signatures.empty() ? v::SignatureReport{} : report.signatures[0];
  }
  Bytes good_ocsp() const {
    t::OcspSpec spec;
    spec.produced_at = kNow - 60;
    // The answer's window runs from a minute before kNow to a day after it, so it is current at
    // validation. The entry points at the fixture's `ca`, which must stay alive until the response
    // is built.
    spec.singles.push_back({t::serial_of(leaf.der), &ca, t::OcspStatus::Good, 0, std::nullopt, kNow - 60, kNow + 86400});
    return t::build_ocsp(ca, spec);
  }

  t::TempDir dir;
  t::Issued root, ca, leaf;
  Bytes signature;
  // Shared with the context, so a test can script the answer before verify() and read the calls
  // afterwards.
  std::shared_ptr<AnsweringFetcher> fetcher = std::make_shared<AnsweringFetcher>();
};

TEST_F(OnlineSignature, GoodAnswerFillsTheRevocationFieldsAndTheNote) {
  const Bytes ocsp = good_ocsp();
  fetcher->answer = std::string(ocsp.begin(), ocsp.end());
  const v::SignatureReport s = verify();
  EXPECT_EQ(s.revocation_status, v::RevocationStatus::Good);
  EXPECT_EQ(s.revocation_source, v::RevocationSource::Online);
  // The check time is the validation time, while the response time below is the answer's own, 60
  // seconds earlier.
  EXPECT_EQ(s.revocation_checked_at, kNow);
  EXPECT_EQ(s.revocation_response_at, kNow - 60);
  EXPECT_FALSE(s.revocation_unchecked_reason);
  ASSERT_TRUE(s.note);
  EXPECT_NE(s.note->find(o::kOnlineGoodText), std::string::npos) << *s.note;
  // The unchecked intermediates continue that sentence: its full stop gives way to "; ", never ".;".
  const std::string_view moment = o::kOnlineQueryMomentText.substr(0, o::kOnlineQueryMomentText.size() - 1);
  EXPECT_NE(s.note->find(std::string(moment) + "; sertifika zincirindeki"), std::string::npos) << *s.note;
  EXPECT_EQ(s.note->find(".;"), std::string::npos) << *s.note;
  // Exact equality means one request in total: no retry and no CRL lookup after the good answer.
  EXPECT_EQ(fetcher->calls, std::vector<std::string>{kOcspUrl});
}

TEST_F(OnlineSignature, RefusedAddressIsTheReason) {
  const v::SignatureReport s = verify();
  EXPECT_EQ(s.revocation_status, v::RevocationStatus::NotChecked);
  EXPECT_EQ(s.revocation_source, v::RevocationSource::None);
  EXPECT_FALSE(s.revocation_checked_at);
  EXPECT_EQ(s.revocation_unchecked_reason, v::RevocationUncheckedReason::HostNotAllowed);
  // A refused query leaves the signer undecided, yet still eligible for an online check.
  EXPECT_TRUE(s.online_eligible);
  ASSERT_TRUE(s.note);
  EXPECT_NE(s.note->find(o::online_reason_text(v::RevocationUncheckedReason::HostNotAllowed)), std::string::npos)
      << *s.note;
}

}  // namespace
