// Finishing a signature with and without a timestamp: requesters asked in order, degradations, rejections.
#include <gtest/gtest.h>

#include "asn1/der.h"
#include "bt_test_support.h"
#include "cms/signed_data.h"
#include "kit/held_port.h"
#include "kit/tsa_server.h"
#include "pades/finish.h"
#include "pades/timestamp_embed.h"
#include "pades/tsa.h"
#include "pades/tsa_client.h"
#include "support/temp_dir.h"

namespace {

using namespace dravik_qes_core;
using namespace pades_test;
using Bytes = std::vector<std::uint8_t>;
using D = pades::TimestampDegradation;

// The two inputs of a finish call, kept apart because the prepared part is moved into the call
// while the signature is still needed by the checks afterwards.
struct Ready {
  pades::PreparedPdf prepared;
  Bytes signature;
};

// Plays the card's part between prepare and finish: the signature is made over the encoded signed
// attributes, not over the PDF. `timestamped` goes to pades_prepare and should match the flag
// later given to timestamp_finish, as it does in the tests here. The digest is computed before
// `prepared` is moved out.
Ready ready(const dravik_test::TestSigner& signer, const std::string& input, bool timestamped = true) {
  auto prepared = pades::pades_prepare(input, invisible_placement(), invisible_appearance(), signer.cert_der,
                                       {signer.ca_der}, test_time(), timestamped);
  EXPECT_TRUE(prepared) << prepared.error().display();
  auto digest = x509::digest_for_key_kind(prepared->key_kind, prepared->signed_attrs);
  Bytes sig = dravik_test::sign_digest(signer.key.get(), digest);
  return {std::move(*prepared), std::move(sig)};
}

// A certificate carrying `bytes` of filler, to make a token too large for the window.
Bytes filler_cert(std::size_t bytes) {
  // 04 is the OCTET STRING tag and 82 announces two length bytes, so `bytes` must lie between 256
  // and 65535 for valid DER. 34000 becomes 84d0, giving 048284d0.
  std::string hex = "DER:0482";
  hex += fmt::format("{:04x}", bytes);
  // Two hex digits make one byte of content.
  hex.append(bytes * 2, '0');
  dravik_test::CertSpec spec;
  spec.subject = {{"CN", "Dolgu"}};
  spec.not_before = 0;
  spec.not_after = 4102444800;
  spec.extensions = {{"1.2.3.4.5", hex}};
  return dravik_test::self_sign(spec).der;
}

class Finish : public ::testing::Test {
 protected:
  // Trusts the root of `id_`, so a server has to be built from the same identity for its tokens to
  // be accepted. The requester is returned by value, and a test may change its port without
  // touching the server.
  pades::HttpTsaRequester requester_for(const dravik_test::KitTsa& tsa) {
    pades::HttpTsaRequester r;
    r.host = "127.0.0.1";
    r.port = tsa.port();
    r.anchors = {id_.root.der};
    return r;
  }
  // googletest builds a new fixture for each test, so the identity and the signer are shared by
  // the cases of one test but not between tests.
  dravik_test::TsaIdentity id_ = dravik_test::make_tsa_identity();
  dravik_test::TestSigner signer_ = dravik_test::make_signer(dravik_test::TestKey::Rsa2048);
  std::string input_ = dravik_test::one_page_pdf();
  dravik_test::TempDir dir_;
};

TEST_F(Finish, RequesterTable) {
  // Stands in for a primary that cannot be reached. The real server keeps running on its own port,
  // so its request count of 0 shows that nothing went there.
  const std::uint16_t closed_port = dravik_test::held_port();
  dravik_test::KitTsa primary(id_);
  dravik_test::KitTsa fallback(id_);
  struct Case {
    const char* name;
    bool timestamped;
    bool with_set;
    bool primary_down;
    dravik_test::TsaKnobs primary_knobs;
    bool with_fallback;
    bool fallback_forbidden;
    // Expectations.
    std::optional<pades::TsaCheckCode> rejected;
    bool embedded;
    std::optional<D> degradation;
    std::size_t primary_requests, fallback_requests;
  };
  dravik_test::TsaKnobs wrong_imprint;
  // The reply arrives in good order but vouches for another digest, which sets it apart from a
  // server that is merely down.
  wrong_imprint.tamper_imprint = true;
  dravik_test::TsaKnobs oversized;
  // A certificate of over 34000 bytes travels inside the token and makes it larger than the space
  // reserved in the PDF.
  oversized.extra_certs = {filler_cert(34000)};
  dravik_test::TsaKnobs refusing;
  refusing.status_line = "HTTP/1.1 500 Internal Server Error";
  // An authority that is down or answers with an error passes the turn to the fallback, if there
  // is one and it is not forbidden; otherwise the signature is finished without a timestamp and
  // TsaUnavailable is noted. A token with the wrong imprint is an error instead, and the fallback
  // is not asked. A token that does not fit also leaves an untimestamped signature, with
  // ContentsOverflow. A fallback's success is still reported as a degradation.
  const Case cases[] = {
      {"not timestamped", false, true, false, {}, true, false, std::nullopt, false, std::nullopt, 0, 0},
      {"no set", true, false, false, {}, false, false, std::nullopt, false, D::NoTsaConfigured, 0, 0},
      {"primary", true, true, false, {}, true, false, std::nullopt, true, std::nullopt, 1, 0},
      {"primary down, fallback", true, true, true, {}, true, false, std::nullopt, true, D::PublicTsaUsed, 0, 1},
      {"primary down, fallback forbidden", true, true, true, {}, true, true, std::nullopt, false, D::TsaUnavailable, 0, 0},
      {"primary down, no fallback", true, true, true, {}, false, false, std::nullopt, false, D::TsaUnavailable, 0, 0},
      {"primary refuses, fallback", true, true, false, refusing, true, false, std::nullopt, true, D::PublicTsaUsed, 1, 1},
      {"wrong imprint", true, true, false, wrong_imprint, true, false, pades::TsaCheckCode::TsrImprintMismatch, false,
       std::nullopt, 1, 0},
      {"oversized token", true, true, false, oversized, false, false, std::nullopt, false, D::ContentsOverflow, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New servers for each case, so that the request counts start at zero and no knobs carry over.
    dravik_test::KitTsa p(id_);
    dravik_test::KitTsa f(id_);
    p.set_knobs(c.primary_knobs);
    pades::HttpTsaRequester primary_r = requester_for(p);
    if (c.primary_down) primary_r.port = closed_port;
    pades::HttpTsaRequester fallback_r = requester_for(f);
    std::optional<pades::TsaRequesterSet> set;
    // The set holds plain pointers to the two requesters, which therefore have to live until
    // timestamp_finish returns.
    if (c.with_set) set = pades::TsaRequesterSet{&primary_r, c.with_fallback ? &fallback_r : nullptr, c.fallback_forbidden};
    Ready r = ready(signer_, input_, c.timestamped);
    // Copied now, because the next call consumes `r.prepared` and the oracles need the range
    // afterwards.
    const auto byte_range = r.prepared.byte_range;
    auto out = pades::timestamp_finish(std::move(r.prepared), r.signature, c.timestamped, set);
    // Counted before the rejection branch leaves the loop body, so that a rejected token also
    // proves the fallback stayed unasked.
    EXPECT_EQ(p.requests().size(), c.primary_requests);
    EXPECT_EQ(f.requests().size(), c.fallback_requests);
    if (c.rejected) {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error(), pades::PadesError(pades::PadesError::TimestampRejected{*c.rejected}));
      continue;
    }
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(out->timestamp_embedded, c.embedded);
    EXPECT_EQ(out->degradation, c.degradation);
    // Only the PDF and its byte range are filled in; the oracles find the CMS through that range.
    Signed s;
    s.pdf = out->pdf;
    s.prepared.byte_range = byte_range;
    dravik_test::TempDir here;
    if (c.embedded) {
      expect_bt_oracles(here.path(), input_, s, signer_.ca_pem, r.signature, id_.root.der, 1);
    } else {
      expect_oracles_accept(here.path(), input_, s, signer_, 1);
      // The PDF must carry no token at all, not just report that none was embedded.
      EXPECT_FALSE(verify::signature_timestamp_token(contents_der(s.pdf, byte_range)));
    }
  }
}

TEST_F(Finish, PadesFinishMatchesTheUntimestampedPath) {
  Ready a = ready(signer_, input_, false);
  const auto byte_range = a.prepared.byte_range;
  // Finishing consumes its input, so the second path needs its own copy. Both get the same
  // signature, which makes a byte-for-byte comparison possible.
  pades::PreparedPdf copy = a.prepared;
  auto plain = pades::pades_finish(std::move(a.prepared), a.signature);
  ASSERT_TRUE(plain) << plain.error().display();
  auto via_ts = pades::timestamp_finish(std::move(copy), a.signature, false, std::nullopt);
  ASSERT_TRUE(via_ts);
  EXPECT_EQ(*plain, via_ts->pdf);
  Signed s;
  s.pdf = *plain;
  s.prepared.byte_range = byte_range;
  expect_oracles_accept(dir_.path(), input_, s, signer_, 1);
  // A signature that does not verify is refused before anything is written.
  Ready b = ready(signer_, input_, false);
  // The length stays the same, so the refusal rests on the failed verification.
  b.signature.back() ^= 1;
  auto bad = pades::pades_finish(std::move(b.prepared), b.signature);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is<pades::PadesError::SignatureInvalid>()) << bad.error().display();
}

TEST_F(Finish, NoNonceWhenTheRequesterWantsNone) {
  // A requester that answers with a prefetched response and wants no nonce.
  struct Prefetched final : pades::TsaRequester {
    Bytes response;
    std::vector<Bytes> anchors;
    std::vector<Bytes> seen;
    std::expected<Blob, pades::TsaClientError> request(std::span<const std::uint8_t> tsq) override {
      seen.emplace_back(tsq.begin(), tsq.end());
      return response;
    }
    bool use_nonce() const override { return false; }
    std::optional<std::vector<Blob>> trust_anchors() override { return anchors; }
    std::optional<std::vector<Blob>> tsa_crls() override { return std::nullopt; }
  };
  dravik_test::KitTsa tsa(id_);
  Ready r = ready(signer_, input_);
  std::uint8_t digest[32];
  // The timestamp covers the signature value, so the response can be fetched in advance only once
  // the signature exists.
  SHA256(r.signature.data(), r.signature.size(), digest);
  Prefetched pre;
  pre.anchors = {id_.root.der};
  pre.response = tsa.respond(*pades::build_tsq(digest, std::nullopt));
  auto out = pades::timestamp_finish(std::move(r.prepared), r.signature, true, pades::TsaRequesterSet{&pre, nullptr, true});
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_TRUE(out->timestamp_embedded);
  ASSERT_EQ(pre.seen.size(), 1u);
  // The size follows from the DER: 2 for the outer header, 3 for the version, 51 for the imprint
  // (2 of header, 15 for the SHA-256 identifier, 34 for the digest) and 3 for the certificate
  // request flag, 59 together. A nonce would add at least 3 more.
  EXPECT_EQ(pre.seen.front().size(), 59u);  // no nonce element
}

TEST(TimestampEmbed, AttributeTable) {
  namespace der = asn1::der;
  const auto signer = dravik_test::make_signer(dravik_test::TestKey::P256);
  auto prepared = pades::pades_prepare(dravik_test::one_page_pdf(), invisible_placement(), invisible_appearance(),
                                       signer.cert_der, {signer.ca_der}, test_time(), true);
  ASSERT_TRUE(prepared);
  auto sig = dravik_test::sign_digest(signer.key.get(), x509::digest_for_key_kind(prepared->key_kind, prepared->signed_attrs));
  auto cms = pades::cms_build(*prepared, sig);
  ASSERT_TRUE(cms);
  // Two stand-alone tokens that differ in one INTEGER. Embedding asks only for one complete DER
  // SEQUENCE, so they need not verify, and the difference tells them apart as attributes.
  const Bytes token_a = der::sequence({der::oid("1.2.840.113549.1.7.2"), der::tlv(0xA0, der::sequence({der::integer_from_content({1})}))});
  const Bytes token_b = der::sequence({der::oid("1.2.840.113549.1.7.2"), der::tlv(0xA0, der::sequence({der::integer_from_content({2})}))});
  auto once = pades::add_signature_timestamp(*cms, token_a);
  ASSERT_TRUE(once) << once.error().display();
  // The token has to come back byte for byte, since re-encoding could break the authority's
  // signature inside it.
  EXPECT_EQ(verify::signature_timestamp_token(*once), token_a);
  auto parsed = cms::cms_parse_signed_data(*once);
  ASSERT_TRUE(parsed);
  auto original = cms::cms_parse_signed_data(*cms);
  const auto& si = parsed->signer_infos.front();
  ASSERT_TRUE(si.unsigned_attrs);
  ASSERT_EQ(si.unsigned_attrs->size(), 1u);
  EXPECT_EQ(si.unsigned_attrs->front().type, "1.2.840.113549.1.9.16.2.14");
  EXPECT_EQ(si.unsigned_attrs->front().values, std::vector<Bytes>{token_a});
  // The timestamp vouches for this exact value, and the signature in turn for the signed
  // attributes compared below; adding the unsigned attribute may alter neither.
  EXPECT_EQ(si.signature, original->signer_infos.front().signature);
  ASSERT_TRUE(si.signed_attrs);
  ASSERT_EQ(si.signed_attrs->size(), original->signer_infos.front().signed_attrs->size());
  for (std::size_t i = 0; i < si.signed_attrs->size(); ++i) {
    EXPECT_EQ((*si.signed_attrs)[i].values, (*original->signer_infos.front().signed_attrs)[i].values);
  }
  // Everything between the SignedData header and the SignerInfos comes out unchanged: ContentInfo, [0] and
  // SignedData headers take 4 + 11 + 4 + 4 bytes, the only lengths that grew.
  const std::size_t certs_at = 23;
  EXPECT_EQ(Bytes(once->begin() + certs_at, once->begin() + 200), Bytes(cms->begin() + certs_at, cms->begin() + 200));
  auto twice = pades::add_signature_timestamp(*once, token_b);
  ASSERT_TRUE(twice);
  auto p2 = cms::cms_parse_signed_data(*twice);
  // A different token is added beside the first and does not replace it.
  ASSERT_EQ(p2->signer_infos.front().unsigned_attrs->size(), 2u);
  struct Case {
    Bytes cms;
    Bytes token;
    std::string text;
  };
  Bytes trailing = token_a;
  trailing.push_back(0);
  const Bytes data_ci = der::sequence({der::oid("1.2.840.113549.1.7.1"), der::tlv(0xA0, der::octet_string({1}))});
  // Well-formed SignedData with an empty set of signers, so it passes the content type check and
  // is refused at the next one.
  const Bytes no_signers = der::sequence(
      {der::oid("1.2.840.113549.1.7.2"),
       der::tlv(0xA0, der::sequence({der::integer_from_content({1}), der::tlv(0x31, Bytes{}),
                                     der::sequence({der::oid("1.2.840.113549.1.7.1")}), der::tlv(0x31, Bytes{})}))});
  // The first case works because `once` already holds token_a; the same token given to the plain
  // `cms` was accepted above.
  const Case cases[] = {
      {*once, token_a, "unsigned attrs set: an equal attribute is already present"},
      {data_ci, token_a, "not a SignedData ContentInfo"},
      {no_signers, token_a, "no SignerInfo to timestamp"},
      {*cms, trailing, "timestamp token parse: not one complete DER SEQUENCE"},
  };
  for (const Case& c : cases) {
    auto r = pades::add_signature_timestamp(c.cms, c.token);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), pades::PadesError::cms(c.text));
  }
}

}  // namespace
