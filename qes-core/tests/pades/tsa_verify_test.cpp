// Checks of freshly obtained timestamp tokens, made by the kit TSA, against openssl ts -verify.
#include <gtest/gtest.h>

#include <ctime>

#include <fmt/format.h>
#include <openssl/bio.h>

#include "asn1/time.h"
#include "kit/tsa_server.h"
#include "pades/tsa.h"
#include "pades/tsa_verify.h"
#include "support/pades_fixtures.h"
#include "support/revocation_pki.h"
#include "support/temp_dir.h"

namespace {

using namespace dravik_qes_core;
using Bytes = std::vector<std::uint8_t>;
using C = pades::TsaCheckCode;

// The same digest goes into the request, the check input and the openssl command line, so all
// three judge one value.
const Bytes kDigest(32, 0x5A);
// Starts with a non-zero byte below 0x80, so its DER INTEGER has exactly these eight bytes. It
// lives as long as the program, which the span in `input` relies on.
const Bytes kNonce = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

// An empty token means that make_token failed. A gen_time of 0 means that the time could not be
// read.
struct Made {
  Bytes token;
  std::int64_t gen_time = 0;
};

// Runs a real request through the kit authority and unpacks the answer. It reports with
// ADD_FAILURE because the ASSERT macros return void and cannot be used in a function with a
// result; callers get an empty token and carry on.
Made make_token(const dravik_test::KitTsa& tsa) {
  auto req = pades::build_tsq(kDigest, std::span<const std::uint8_t>(kNonce));
  auto token = pades::parse_tsr(tsa.respond(*req));
  if (!token) {
    ADD_FAILURE() << token.error().debug();
    return {};
  }
  auto summary = pades::tst_summary(*token);
  return {*token, summary ? asn1::timestamp_gentime_check(summary->gen_time).value_or(0) : 0};
}

// openssl ts -verify over the digest, the token and the authority's root.
bool openssl_accepts(const dravik_test::TempDir& dir, const Bytes& token, const dravik_test::TsaIdentity& id) {
  // The file names are fixed, so a later call in the same directory overwrites the files of the
  // one before.
  auto tok = dravik_test::put_file(dir.path(), "token.der", dravik_test::to_string(token));
  auto ca = dravik_test::put_file(dir.path(), "root.pem", dravik_test::to_pem(id.root.der));
  auto untrusted = dravik_test::put_file(dir.path(), "tsa.pem", dravik_test::to_pem(id.tsa.der));
  std::string hex;
  for (std::uint8_t b : kDigest) hex += fmt::format("{:02x}", b);
  // -token_in says that the input is a bare token and not a whole timestamp response. The root is
  // the sole trust source given here; the authority's certificate is passed as untrusted, for path
  // building.
  auto r = dravik_test::run_with_deadline({"openssl", "ts", "-verify", "-digest", hex, "-token_in", "-in", tok.string(),
                                           "-CAfile", ca.string(), "-untrusted", untrusted.string()});
  // Both the exit code and the printed verdict must agree before the token counts as accepted.
  return r.exit_code == 0 && r.out.find("Verification: OK") != std::string::npos;
}

// GoogleTest builds a new fixture for each test, so every test has its own directory and its own
// authority.
class TsaVerify : public ::testing::Test {
 protected:
  pades::TsaCheckInput input(const Made& m, std::int64_t now_offset = 0) const {
    pades::TsaCheckInput in;
    in.digest = kDigest;
    in.nonce = std::span<const std::uint8_t>(kNonce);
    // `now` is derived from the token's own time and not from the clock, which makes the limits
    // exact however slow the run is. An offset of 601 puts `now` 601 s before genTime, so the
    // token appears to come from the future.
    in.now = m.gen_time - now_offset;
    return in;
  }
  dravik_test::TempDir dir_;
  dravik_test::TsaIdentity id_ = dravik_test::make_tsa_identity();
};

TEST_F(TsaVerify, TokenTable) {
  dravik_test::KitTsa tsa(id_);
  struct Case {
    const char* name;
    dravik_test::TsaKnobs knobs;
    std::int64_t gen_time_ahead;  // genTime minus the `now` given to the check
    std::optional<C> code;
  };
  // Starts from default knobs and applies one change, so each row departs from the sound token in
  // a single respect.
  auto knobs = [](auto change) {
    dravik_test::TsaKnobs k;
    change(k);
    return k;
  };
  // The tolerance is 600 s in both directions and includes the limit itself: 600 passes and 601
  // fails, with a separate code for each side. Imprint algorithm, imprint value and nonce each
  // have their own code too, so a failing row tells which comparison refused the token.
  const Case cases[] = {
      {"sound", {}, 0, std::nullopt},
      {"600 s ahead", {}, 600, std::nullopt},
      {"601 s ahead", {}, 601, C::TsrGentimeInFuture},
      {"600 s behind", {}, -600, std::nullopt},
      {"601 s behind", {}, -601, C::TsrGentimeTooOld},
      {"ESS v1", knobs([](auto& k) { k.ess_v1 = true; }), 0, std::nullopt},
      {"SHA-384 imprint", knobs([](auto& k) { k.sha384_imprint = true; }), 0, C::TsrImprintAlgorithmMismatch},
      {"other imprint", knobs([](auto& k) { k.tamper_imprint = true; }), 0, C::TsrImprintMismatch},
      {"other nonce", knobs([](auto& k) { k.tamper_nonce = true; }), 0, C::TsrNonceMismatch},
  };
  for (const Case& c : cases) {
    // The knobs must be set before make_token, since the authority forms the token while
    // answering.
    tsa.set_knobs(c.knobs);
    const Made m = make_token(tsa);
    auto r = pades::tsa_response_verify(m.token, input(m, c.gen_time_ahead));
    if (c.code) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), *c.code) << c.name << ": " << pades::tsa_check_code_name(r.error());
    } else {
      ASSERT_TRUE(r) << c.name << ": " << pades::tsa_check_code_name(r.error());
      EXPECT_EQ(r->gen_time, m.gen_time);
      EXPECT_FALSE(r->anchored) << c.name;  // the kit root is not a built-in anchor
      // openssl is asked just for the rows that pass here. It is not given the shifted `now`, so
      // the rows 600 s off must satisfy it as well.
      EXPECT_TRUE(openssl_accepts(dir_, m.token, id_)) << c.name;
    }
  }
}

TEST_F(TsaVerify, BrokenSignatureIsRefusedByBoth) {
  dravik_test::KitTsa tsa(id_);
  Made m = make_token(tsa);
  // The last byte of a token is inside its signature value.
  m.token.back() ^= 0x01;
  auto r = pades::tsa_response_verify(m.token, input(m));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), C::TsrSignatureInvalid);
  EXPECT_FALSE(openssl_accepts(dir_, m.token, id_));
}

TEST_F(TsaVerify, AuthorityCertificatePurpose) {
  // A non-critical time-stamping purpose, a second purpose, and the sound form signed the same way.
  for (const char* eku : {"timeStamping", "critical,timeStamping,codeSigning", "critical,timeStamping"}) {
    dravik_test::TsaIdentity bad = dravik_test::make_tsa_identity(eku);
    dravik_test::KitTsa tsa(bad);
    dravik_test::TsaKnobs k;
    // Set for all three purposes, so the extended key usage is the one setting that differs
    // between the rounds. RFC 3161 wants that extension critical and time stamping as its sole
    // purpose.
    k.unchecked_signer = true;
    tsa.set_knobs(k);
    const Made m = make_token(tsa);
    // Without this stop, a failed make_token would hand an empty token to the check and blur why
    // it was refused.
    ASSERT_FALSE(m.token.empty()) << eku;
    auto r = pades::tsa_response_verify(m.token, input(m));
    // `eku` is a plain char pointer, and comparing it directly would compare addresses rather than
    // text.
    if (std::string_view(eku) == "critical,timeStamping") {
      EXPECT_TRUE(r) << pades::tsa_check_code_name(r.error());
      continue;
    }
    ASSERT_FALSE(r) << eku;
    EXPECT_EQ(r.error(), C::TsaCertNotTimestamping) << eku;
  }
}

TEST_F(TsaVerify, AnchorsAndRevocation) {
  dravik_test::KitTsa tsa(id_);
  const Made m = make_token(tsa);
  const std::vector<Bytes> own = {id_.root.der};
  // A second identity brings a different root, so this list is a real anchor set that does not
  // lead to the token's signer.
  const std::vector<Bytes> other = {dravik_test::make_tsa_identity().root.der};
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  dravik_test::CrlSpec empty_spec;
  // The window runs from a minute ago to a day ahead, which leaves room for the time between
  // building the CRLs and making the checks.
  empty_spec.this_update = now - 60;
  empty_spec.next_update = now + 86400;
  dravik_test::CrlSpec revoked_spec = empty_spec;
  // Revoked two hours ago, which is before the token was made.
  revoked_spec.entries.push_back({dravik_test::serial_of(id_.tsa.der), now - 7200, std::nullopt, {}});
  // An empty list is not the same as no list: null skips the revocation check, while a list with
  // nothing usable in it asks for the check and leaves it unanswered.
  const std::vector<Bytes> no_crls;
  const std::vector<Bytes> clean = {dravik_test::build_crl(id_.root, empty_spec)};
  const std::vector<Bytes> revoked = {dravik_test::build_crl(id_.root, revoked_spec)};
  struct Case {
    const char* name;
    const std::vector<Bytes>* anchors;
    const std::vector<Bytes>* crls;
    std::optional<C> code;
    bool anchored;
  };
  // Without anchors an unknown root is tolerated and reported as not anchored; once anchors are
  // given, the path must reach one of them. A valid CRL does not help the unanchored path, which
  // holds just the signer and ends as unchecked. The anchored column is read only in rows without
  // a code.
  const Case cases[] = {
      {"unknown root, no anchors", nullptr, nullptr, std::nullopt, false},
      {"own root", &own, nullptr, std::nullopt, true},
      {"other root", &other, nullptr, C::TsaChainUntrusted, false},
      {"empty CRL list", &own, &no_crls, C::TsaRevocationUnchecked, false},
      {"unanchored path of one, CRLs given", nullptr, &clean, C::TsaRevocationUnchecked, false},
      {"current CRL", &own, &clean, std::nullopt, true},
      {"revoked", &own, &revoked, C::TsaCertRevoked, false},
  };
  for (const Case& c : cases) {
    pades::TsaCheckInput in = input(m);
    in.anchors = c.anchors;
    in.crls = c.crls;
    auto r = pades::tsa_response_verify(m.token, in);
    if (c.code) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), *c.code) << c.name << ": " << pades::tsa_check_code_name(r.error());
    } else {
      ASSERT_TRUE(r) << c.name << ": " << pades::tsa_check_code_name(r.error());
      EXPECT_EQ(r->anchored, c.anchored) << c.name;
      // The chain starts with the certificate that signed the token.
      EXPECT_EQ(r->chain.front(), id_.tsa.der) << c.name;
    }
  }
}

// The authority's certificate revoked with openssl ca -revoke, the CRL from openssl ca -gencrl (PEM).
TEST_F(TsaVerify, RevokedByOpensslCa) {
  dravik_test::KitTsa tsa(id_);
  const Made m = make_token(tsa);
  const auto d = dir_.path();
  dravik_test::put_file(d, "root.pem", dravik_test::to_pem(id_.root.der));
  dravik_test::put_file(d, "root.key", dravik_test::key_pem(id_.root.key));
  dravik_test::put_file(d, "tsa.pem", dravik_test::to_pem(id_.tsa.der));
  // openssl ca expects its database file to exist; an empty one means that no certificate is
  // recorded yet.
  dravik_test::put_file(d, "index.txt", "");
  dravik_test::put_file(d, "crlnumber", "01\n");
  dravik_test::put_file(d, "ca.cnf",
                        "[ ca ]\ndefault_ca = own\n[ own ]\ndatabase = " + (d / "index.txt").string() +
                            "\ncrlnumber = " + (d / "crlnumber").string() + "\ncertificate = " + (d / "root.pem").string() +
                            "\nprivate_key = " + (d / "root.key").string() + "\ndefault_md = sha256\ndefault_crl_days = 2\n");
  const std::string cnf = (d / "ca.cnf").string();
  const std::vector<Bytes> anchors = {id_.root.der};
  // The order matters: -revoke records the certificate in index.txt and nothing here undoes it, so
  // the round with a clean CRL has to run first.
  for (bool revoke : {false, true}) {
    if (revoke) {
      auto rv = dravik_test::run_with_deadline({"openssl", "ca", "-config", cnf, "-revoke", (d / "tsa.pem").string()});
      ASSERT_EQ(rv.exit_code, 0) << rv.out;
    }
    // The CRL is generated from the database as it stands, so this has to follow the revocation.
    // Each round overwrites crl.pem.
    auto gen = dravik_test::run_with_deadline({"openssl", "ca", "-config", cnf, "-gencrl", "-out", (d / "crl.pem").string()});
    ASSERT_EQ(gen.exit_code, 0) << gen.out;
    auto crl = pades::parse_crl_any(dravik_test::to_bytes(dravik_test::read_file(d / "crl.pem")));
    ASSERT_TRUE(crl);
    // The check is handed the DER that parse_crl_any took out of the PEM file, not the file's
    // text.
    const std::vector<Bytes> crls = {crl->der};
    pades::TsaCheckInput in = input(m);
    in.anchors = &anchors;
    in.crls = &crls;
    auto r = pades::tsa_response_verify(m.token, in);
    if (revoke) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), C::TsaCertRevoked) << pades::tsa_check_code_name(r.error());
    } else {
      EXPECT_TRUE(r) << pades::tsa_check_code_name(r.error());
    }
  }
}

TEST(TsaVerifyHelpers, CrlFormsAndIssuerWalk) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  auto root = dravik_test::make_root("Kök", now - 3600, now + 86400);
  dravik_test::CrlSpec spec;
  spec.this_update = now;
  spec.next_update = now + 3600;
  const Bytes crl = dravik_test::build_crl(root, spec);
  // Builds the PEM form by hand. The base64 BIO breaks its output into lines and ends it with a
  // newline, so the END marker starts on a line of its own.
  const std::string pem = "-----BEGIN X509 CRL-----\n" + [&] {
    // Freeing from the head with BIO_free_all also releases `mem` once it has been pushed, so
    // `mem` needs no owner of its own.
    std::unique_ptr<BIO, decltype(&BIO_free_all)> b64(BIO_new(BIO_f_base64()), BIO_free_all);
    BIO* mem = BIO_new(BIO_s_mem());
    BIO_push(b64.get(), mem);
    // The filter holds back input that does not yet fill a group, so it must be flushed before the
    // buffer is read or the end of the CRL would be lost.
    BIO_write(b64.get(), crl.data(), static_cast<int>(crl.size()));
    (void)BIO_flush(b64.get());
    char* data = nullptr;
    // `data` points into the memory BIO; the returned string copies it before the BIOs are freed.
    long n = BIO_get_mem_data(mem, &data);
    return std::string(data, static_cast<std::size_t>(n));
  }() + "-----END X509 CRL-----\n";
  auto from_der = pades::parse_crl_any(crl);
  auto from_pem = pades::parse_crl_any(dravik_test::to_bytes(pem));
  ASSERT_TRUE(from_der);
  ASSERT_TRUE(from_pem);
  EXPECT_EQ(from_der->der, from_pem->der);
  EXPECT_EQ(from_der->next_update, now + 3600);
  // A CRL without nextUpdate is refused, because nothing says until when it can be relied on.
  dravik_test::CrlSpec no_next;
  no_next.this_update = now;
  EXPECT_FALSE(pades::parse_crl_any(dravik_test::build_crl(root, no_next)));
  EXPECT_FALSE(pades::parse_crl_any(Bytes{1, 2, 3}));

  // A chain root → ca1 → ... → leaf, and a cross-signed pair that name each other.
  std::vector<dravik_test::Issued> chain = {root};
  // Twenty certificates below the root make 21 in all, more than the walk will follow, so the
  // limit is what ends it.
  for (int i = 0; i < 20; ++i) {
    dravik_test::CertSpec s;
    s.subject = {{"CN", "Ara " + std::to_string(i)}};
    s.not_before = now - 3600;
    s.not_after = now + 86400;
    s.extensions = dravik_test::ca_extensions();
    chain.push_back(dravik_test::issue(chain.back(), s));
  }
  std::vector<Bytes> pool;
  for (const auto& c : chain) pool.push_back(c.der);
  const auto walked = pades::timestamp_token_check(chain.back().der, pool);
  EXPECT_EQ(walked.size(), 17u);  // the leaf and at most 16 issuers
  // The walk adds the self-signed root once and stops there, giving leaf, issuer and root in that
  // order.
  const auto short_walk = pades::timestamp_token_check(chain[2].der, pool);
  EXPECT_EQ(short_walk, (std::vector<Bytes>{chain[2].der, chain[1].der, chain[0].der}));

  dravik_test::CertSpec a_spec;
  a_spec.subject = {{"CN", "A"}};
  a_spec.not_before = now - 3600;
  a_spec.not_after = now + 86400;
  dravik_test::CertSpec b_spec = a_spec;
  b_spec.subject = {{"CN", "B"}};
  auto a_key = dravik_test::make_ec_key();
  auto b_key = dravik_test::make_ec_key();
  const Bytes a_by_b = dravik_test::make_cert(a_spec, a_key, b_spec.subject, b_key);
  const Bytes b_by_a = dravik_test::make_cert(b_spec, b_key, a_spec.subject, a_key);
  dravik_test::CertSpec leaf_spec = a_spec;
  leaf_spec.subject = {{"CN", "Yaprak"}};
  const Bytes leaf = dravik_test::make_cert(leaf_spec, dravik_test::make_ec_key(), a_spec.subject, a_key);
  // From the leaf the walk goes to A and then to B, whose issuer is A again. A certificate already
  // in the path is not added twice, so the walk ends with three entries instead of circling up to
  // the limit.
  const auto looped = pades::timestamp_token_check(leaf, {a_by_b, b_by_a});
  EXPECT_EQ(looped, (std::vector<Bytes>{leaf, a_by_b, b_by_a}));
  // A leaf that cannot be decoded comes back alone, not as an error or an empty list.
  EXPECT_EQ(pades::timestamp_token_check(Bytes{1}, pool), (std::vector<Bytes>{Bytes{1}}));
  // The input here is a certificate, not a token. A self-signed root has the same issuer and
  // subject, so both halves of the pair must be equal.
  auto names = pades::decode_timestamp_token(root.der);
  ASSERT_TRUE(names);
  EXPECT_EQ(names->first, names->second);
}

}  // namespace
