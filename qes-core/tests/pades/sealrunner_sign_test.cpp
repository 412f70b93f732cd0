// Through the signing child: SoftHSM2 keys sign the prepared documents via sealrunner (protocol 2), and validators accept the files.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "bt_test_support.h"
#include "kit/tsa_server.h"
#include "pades/finish.h"
#include "pades/tsa_client.h"
#include "pades_test_support.h"
#include "softhsm_token.h"
#include "support/temp_dir.h"
#include "verify/dispatch.h"
#include "verify/timestamp_token.h"
#include "verify/tst_info.h"

namespace {

using namespace dravik_qes_core;
using namespace pades_test;

// Lets qpdf rewrite the one-page fixture with object streams. That brings a cross-reference stream
// with it, since a classic table cannot point into such streams, and the signer then has to work
// on a file of that form.
std::string xref_stream(const std::filesystem::path& dir) {
  auto in = dravik_test::put_file(dir, "plain.pdf", dravik_test::one_page_pdf());
  auto out = dir / "xs.pdf";
  auto r = dravik_test::run_with_deadline({"qpdf", "--object-streams=generate", "--force-version=1.7", in.string(), out.string()});
  // EXPECT, not ASSERT: gtest's ASSERT macros return without a value and so do not compile in a
  // function that returns a string.
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return dravik_test::read_file(out);
}

// Runs 2 keys, 4 documents and 2 appearances, which makes 16 signatures through the child process,
// and hands each result to the validators.
TEST_F(SoftHsmToken, RsaAndP256ThroughSealrunnerOverEveryFixture) {
  struct Case {
    const char* name;
    std::string pdf;
    // Pages count from zero, as the one-page fixture uses 0, so the rotated fixture is signed on
    // its second page. Both page and rotate must fit the fixture in the same row.
    std::uint64_t page;
    std::uint32_t rotate;
  };
  std::vector<Case> cases = {
      {"one-page", dravik_test::one_page_pdf(), 0, 0},
      {"acroform", dravik_test::acroform_pdf(), 0, 0},
      {"rotate-90", dravik_test::rotated_page_pdf(90), 1, 90},
      {"xref-stream", xref_stream(dir_.path()), 0, 0},
  };
  for (std::uint8_t id : {std::uint8_t{1}, std::uint8_t{2}}) {
    for (const auto& c : cases) {
      for (bool visible : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (id == 1 ? " rsa" : " p256") + (visible ? " visible" : " invisible"));
        auto placement = invisible_placement(c.page);
        // invisible_placement is given just the page number, so the page's rotation is filled in
        // here: 90 for the rotated fixture, 0 for the others.
        placement.geom.rotate = c.rotate;
        auto s = sign(c.pdf, id, placement, visible ? visible_appearance() : invisible_appearance());
        dravik_test::TempDir out;
        // Token key ids start at 1 and signers_ at 0, hence id - 1. The last argument is the
        // number of signatures the file should hold, 1 here and 2 in the multi-revision test.
        expect_oracles_accept(out.path(), c.pdf, s, signers_[id - 1], 1);
      }
    }
  }
}

TEST_F(SoftHsmToken, MultiRevisionFileSignedByBothKeys) {
  std::string input = dravik_test::one_page_pdf();
  auto first = sign(input, 1, invisible_placement(), visible_appearance());
  ASSERT_FALSE(first.pdf.empty());
  // The second key signs the finished output of the first, which becomes the earlier revision. The
  // validators therefore get first.pdf as the input document and the second signer as the one to
  // expect.
  auto second = sign(first.pdf, 2, invisible_placement(), invisible_appearance());
  dravik_test::TempDir out;
  expect_oracles_accept(out.path(), first.pdf, second, signers_[1], 2);
}

// B-T: the card signs through sealrunner, timestamp_finish fetches the token from the kit TSA over http and
// https; every oracle accepts the file and its token, and a second B-T signature keeps the first intact.
TEST_F(SoftHsmToken, BtThroughSealrunnerOverHttpAndHttps) {
  // Two separate trusts: id signs the tokens, and its root goes into requester.anchors; tls
  // secures the https connection, and its CA goes into requester.ca_file as a path, hence the PEM
  // file on disk.
  const dravik_test::TsaIdentity id = dravik_test::make_tsa_identity();
  const dravik_test::LoopbackTls tls = dravik_test::make_loopback_tls();
  dravik_test::write_pem(dir_ / "tsa-ca.pem", tls.ca_pem);
  dravik_test::KitTsa plain(id);
  dravik_test::KitTsa secure(id, &tls);
  for (bool https : {false, true}) {
    for (std::uint8_t key : {std::uint8_t{1}, std::uint8_t{2}}) {
      SCOPED_TRACE(std::string(https ? "https" : "http") + (key == 1 ? " rsa" : " p256"));
      pades::HttpTsaRequester requester;
      requester.host = "127.0.0.1";
      requester.port = https ? secure.port() : plain.port();
      requester.path = "/ts";
      requester.anchors = {id.root.der};
      if (https) {
        requester.scheme = pades::HttpTsaRequester::Scheme::Https;
        requester.ca_file = (dir_ / "tsa-ca.pem").string();
      }
      const std::string input = dravik_test::one_page_pdf();
      std::string current = input;
      // Two B-T signatures, the second over the first.
      for (int round = 1; round <= 2; ++round) {
        auto card = card_sign(current, key, invisible_placement(), round == 1 ? visible_appearance() : invisible_appearance(), true);
        ASSERT_TRUE(card);
        // Copied before the next call, which moves card->prepared away; the oracles need the range
        // afterwards to find the signature in the finished file.
        const auto byte_range = card->prepared.byte_range;
        auto finished = pades::timestamp_finish(std::move(card->prepared), card->signature, true,
                                                pades::TsaRequesterSet{&requester, nullptr, true});
        ASSERT_TRUE(finished) << finished.error().display();
        EXPECT_TRUE(finished->timestamp_embedded);
        EXPECT_FALSE(finished->degradation);
        Signed s;
        // A copy, because finished->pdf is moved into current further down. The order there
        // matters: expect_bt_oracles takes current as the document before this round, so current
        // advances after the checks.
        s.pdf = finished->pdf;
        s.prepared.byte_range = byte_range;
        dravik_test::TempDir out;
        expect_bt_oracles(out.path(), current, s, signers_[key - 1].ca_pem, card->signature, id.root.der, round);
        current = std::move(finished->pdf);
      }
    }
  }
  // Two keys and two rounds give 4 requests per server. The exact counts show that each scheme
  // reached its own server and that no token was asked for twice.
  EXPECT_EQ(plain.requests().size(), 4u);
  EXPECT_EQ(secure.requests().size(), 4u);
}

// The project's own B-T signatures (card through sealrunner, token from the kit TSA by timestamp_finish)
// verified by the project: valid at B-T with a trusted timestamp whose proof of existence is its genTime. The
// timestamp is trusted exactly when `openssl ts -verify` accepts the token against the same root.
TEST_F(SoftHsmToken, ProjectBtSignaturesVerifyAsTimestamped) {
  namespace v = verify;
  const dravik_test::TsaIdentity id = dravik_test::make_tsa_identity();
  dravik_test::KitTsa tsa(id);
  for (std::uint8_t key : {std::uint8_t{1}, std::uint8_t{2}}) {
    SCOPED_TRACE(key == 1 ? "rsa" : "p256");
    pades::HttpTsaRequester requester;
    requester.host = "127.0.0.1";
    requester.port = tsa.port();
    requester.path = "/ts";
    requester.anchors = {id.root.der};
    // Taken before signing, with after read once timestamp_finish returns, so the token's genTime
    // must fall between them. The second of slack at both ends allows for whole-second times.
    const auto before = static_cast<std::int64_t>(std::time(nullptr));
    auto card = card_sign(dravik_test::one_page_pdf(), key, invisible_placement(), visible_appearance(), true);
    ASSERT_TRUE(card);
    const auto byte_range = card->prepared.byte_range;
    auto finished = pades::timestamp_finish(std::move(card->prepared), card->signature, true,
                                            pades::TsaRequesterSet{&requester, nullptr, true});
    ASSERT_TRUE(finished) << finished.error().display();
    const auto after = static_cast<std::int64_t>(std::time(nullptr));
    // The token is read back from the signature in the finished file, not taken from the
    // requester, so the checks below concern what was really embedded.
    const auto token = v::signature_timestamp_token(contents_der(finished->pdf, byte_range));
    ASSERT_TRUE(token);
    const auto gen_time = v::timestamp_gentime_of(*token);
    ASSERT_TRUE(gen_time);
    EXPECT_GE(*gen_time, before - 1);
    EXPECT_LE(*gen_time, after + 1);

    dravik_test::TempDir out;
    const auto file = dravik_test::put_file(out.path(), "bt.pdf", finished->pdf);
    const auto tok_path = dravik_test::put_file(out.path(), "token.der", dravik_test::to_string(*token));
    std::uint8_t digest[32];
    // A signature timestamp covers the signature value, not the document, so the hash for openssl
    // is taken over card->signature. The loop writes it as hex for -digest: byte 0x0A gives "0a".
    SHA256(card->signature.data(), card->signature.size(), digest);
    std::string hex;
    for (std::uint8_t b : digest) hex += fmt::format("{:02x}", b);
    // Tells whether openssl accepts the token with the given certificate as its CA. -token_in says
    // that the input is a bare token, not a full timestamp response. root.pem is rewritten on each
    // call.
    const auto openssl_trusts = [&](const std::vector<std::uint8_t>& root) {
      const auto root_path = dravik_test::put_file(out.path(), "root.pem", dravik_test::to_pem(root));
      return dravik_test::run_with_deadline({"openssl", "ts", "-verify", "-digest", hex, "-token_in", "-in",
                                             tok_path.string(), "-CAfile", root_path.string()})
                 .exit_code == 0;
    };
    const auto now = static_cast<std::int64_t>(std::time(nullptr));

    // The signer's root and the authority's root given.
    const auto r = v::verify_file_dispatch(dravik_test::to_bytes(finished->pdf), std::nullopt,
                                           {signers_[key - 1].ca_der, id.root.der}, now);
    ASSERT_EQ(r.signatures.size(), 1u);
    const auto& sig = r.signatures[0];
    EXPECT_EQ(sig.verdict, v::VerdictTr::Gecerli) << sig.note.value_or("");
    EXPECT_EQ(sig.indication, v::Indication::TotalPassed);
    EXPECT_EQ(sig.sub_indication, v::SubIndication::None);
    EXPECT_EQ(sig.level, v::SignatureLevel::BT);
    EXPECT_EQ(sig.signature_class, v::SignatureClass::Ses);
    EXPECT_EQ(sig.assurance, v::Assurance::UserAnchorRevocationUnchecked);
    ASSERT_TRUE(sig.timestamp);
    EXPECT_EQ(sig.timestamp->status, v::TimestampStatus::Trusted);
    EXPECT_EQ(sig.timestamp->poe_unix, gen_time);
    EXPECT_TRUE(sig.timestamp->imprint_binds_signature);
    EXPECT_TRUE(openssl_trusts(id.root.der));
    EXPECT_NE(dravik_test::run_with_deadline({"pdfsig", "-nocert", "-no-ocsp", file.string()}).out.find("Signature is Valid"),
              std::string::npos);

    // Without the authority's root neither openssl nor we trust the token; the signature itself stays valid.
    const auto untrusted = v::verify_file_dispatch(dravik_test::to_bytes(finished->pdf), std::nullopt,
                                                   {signers_[key - 1].ca_der}, now);
    ASSERT_EQ(untrusted.signatures.size(), 1u);
    ASSERT_TRUE(untrusted.signatures[0].timestamp);
    // Requires "not Trusted" and leaves the exact status open. openssl gets the signer's CA as its
    // root on the next line and must refuse as well, so both verdicts move together.
    EXPECT_NE(untrusted.signatures[0].timestamp->status, v::TimestampStatus::Trusted);
    EXPECT_FALSE(openssl_trusts(signers_[key - 1].ca_der));

  }
}

// The project's own signatures verified by the project, offline with the test root as the only extra root:
// valid where pdfsig says so; a changed covered byte is a hash failure for both.
TEST_F(SoftHsmToken, ProjectSignaturesVerify) {
  namespace v = verify;
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  for (std::uint8_t id : {std::uint8_t{1}, std::uint8_t{2}}) {
    SCOPED_TRACE(id == 1 ? "rsa" : "p256");
    auto s = sign(dravik_test::one_page_pdf(), id, invisible_placement(), visible_appearance());
    ASSERT_FALSE(s.pdf.empty());
    const auto r = v::verify_file_dispatch(dravik_test::to_bytes(s.pdf), std::nullopt, {signers_[id - 1].ca_der}, now);
    ASSERT_EQ(r.signatures.size(), 1u);
    const auto& sig = r.signatures[0];
    EXPECT_EQ(sig.verdict, v::VerdictTr::Gecerli) << sig.note.value_or("");
    EXPECT_EQ(sig.indication, v::Indication::TotalPassed);
    EXPECT_EQ(sig.sub_indication, v::SubIndication::None);
    // No timestamp step follows sign(), so the level is BB, where the timestamped files above
    // reach BT.
    EXPECT_EQ(sig.level, v::SignatureLevel::BB);
    EXPECT_EQ(sig.signature_class, v::SignatureClass::Ses);
    EXPECT_EQ(sig.assurance, v::Assurance::UserAnchorRevocationUnchecked);
    dravik_test::TempDir out;
    const auto file = dravik_test::put_file(out.path(), "signed.pdf", s.pdf);
    // With -nocert and -no-ocsp, pdfsig judges the signature and digest but leaves out certificate
    // validation and revocation, so the test root need not be known to it.
    EXPECT_NE(dravik_test::run_with_deadline({"pdfsig", "-nocert", "-no-ocsp", file.string()}).out.find("Signature is Valid"),
              std::string::npos);
    // A byte of the page content changed after signing.
    std::string changed = s.pdf;
    // Turns /MediaBox into /NediaBox. One byte is replaced and none added, so offsets and the byte
    // range still fit and the failure comes from the digest.
    const std::size_t at = changed.find("/MediaBox");
    // Needed before the index below: npos + 1 wraps to 0, and the change would hit the first byte
    // of the file.
    ASSERT_NE(at, std::string::npos);
    changed[at + 1] = 'N';
    const auto bad = v::verify_file_dispatch(dravik_test::to_bytes(changed), std::nullopt, {signers_[id - 1].ca_der}, now);
    ASSERT_EQ(bad.signatures.size(), 1u);
    EXPECT_EQ(bad.signatures[0].verdict, v::VerdictTr::Gecersiz);
    EXPECT_EQ(bad.signatures[0].sub_indication, v::SubIndication::HashFailure);
    EXPECT_EQ(bad.signatures[0].note, "Belge imzadan sonra değiştirilmiş (özet uyuşmuyor)");
    const auto bad_file = dravik_test::put_file(out.path(), "changed.pdf", changed);
    EXPECT_NE(dravik_test::run_with_deadline({"pdfsig", "-nocert", "-no-ocsp", bad_file.string()}).out.find("Digest Mismatch"),
              std::string::npos);
    EXPECT_EQ(sig.parent_index, std::nullopt);
  }
  // A two-revision file: the P-256 signature follows the RSA one.
  auto first = sign(dravik_test::one_page_pdf(), 1, invisible_placement(), visible_appearance());
  auto second = sign(first.pdf, 2, invisible_placement(), invisible_appearance());
  ASSERT_FALSE(second.pdf.empty());
  const auto both = v::verify_file_dispatch(dravik_test::to_bytes(second.pdf), std::nullopt,
                                            {signers_[0].ca_der, signers_[1].ca_der}, now);
  ASSERT_EQ(both.signatures.size(), 2u);
  for (const auto& sig : both.signatures) EXPECT_EQ(sig.verdict, v::VerdictTr::Gecerli) << sig.note.value_or("");
  // Signatures are listed in revision order: index 1 is the P-256 one, and its parent is index 0,
  // the RSA signature it was added on top of.
  EXPECT_EQ(both.signatures[1].parent_index, 0u);
  EXPECT_EQ(both.signatures[1].relation, v::SignatureRelation::SerialRevision);
}

}  // namespace
