// A certificate parsed again from the same bytes is the decode of exactly those bytes: never another
// certificate's, whatever was parsed before it, from however many threads.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kit/cert_factory.h"
#include "x509/cert_readers.h"
#include "x509/public_key_bits.h"

namespace {

namespace x509 = dravik_qes_core::x509;
using dravik_test::Bytes;

// `count` certificates under one RSA key (whose signatures are all of one length) that differ only in their
// serial number, so all of one length too.
std::vector<Bytes> same_length_certs(std::size_t count) {
  static const dravik_test::Key key = dravik_test::make_rsa_key(2048);
  std::vector<Bytes> out;
  for (std::size_t i = 0; i < count; ++i) {
    dravik_test::CertSpec spec;
    spec.subject = {{"C", "TR"}, {"CN", "Seri"}};
    spec.not_before = dravik_test::utc(2024, 1, 1);
    spec.not_after = dravik_test::utc(2034, 1, 1);
    spec.serial = 0x1000 + i;
    out.push_back(dravik_test::make_cert(spec, key));
  }
  return out;
}

// The answer for `der` is the decode of `der`: it encodes back to the same bytes.
void expect_decode_of(const Bytes& der) {
  auto parsed = x509::parse_certificate(der);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(x509::cert_der(parsed->get()), der);
}

TEST(ParseCertificate, TheSameBytesAgainShareOneDecodeAndOtherBytesNever) {
  const std::vector<Bytes> certs = same_length_certs(3);
  ASSERT_EQ(certs[0].size(), certs[1].size());
  std::uint64_t before = x509::certificate_decode_count();
  auto first = x509::parse_certificate(certs[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ(x509::certificate_decode_count() - before, 1u);

  before = x509::certificate_decode_count();
  auto again = x509::parse_certificate(certs[0]);
  ASSERT_TRUE(again);
  EXPECT_EQ(x509::certificate_decode_count() - before, 0u);
  EXPECT_EQ(again->get(), first->get());
  // Each answer is a reference of its own: dropping one leaves the other whole.
  first.reset();
  EXPECT_EQ(x509::cert_der(again->get()), certs[0]);

  // Bytes of the same length that differ in one field are decoded on their own.
  before = x509::certificate_decode_count();
  auto other = x509::parse_certificate(certs[1]);
  ASSERT_TRUE(other);
  EXPECT_EQ(x509::certificate_decode_count() - before, 1u);
  EXPECT_NE(other->get(), again->get());
  EXPECT_EQ(x509::cert_der(other->get()), certs[1]);
}

TEST(ParseCertificate, BytesThatAreNotExactlyOneCertificateAreRefusedEveryTime) {
  const Bytes der = same_length_certs(1).front();
  Bytes trailing = der;
  trailing.push_back(0);
  Bytes cut(der.begin(), der.end() - 1);
  Bytes flipped = der;
  flipped[1] ^= 0x01;  // the outer length
  for (const Bytes& bad : {trailing, cut, flipped}) {
    for (int round = 0; round < 2; ++round) {
      const std::uint64_t before = x509::certificate_decode_count();
      EXPECT_FALSE(x509::parse_certificate(bad));
      EXPECT_EQ(x509::certificate_decode_count() - before, 1u) << "round " << round;
    }
  }
  // The certificate itself still parses after its broken twins.
  expect_decode_of(der);
}

TEST(ParseCertificate, ManyCertificatesInTurnEachGiveTheirOwnDecode) {
  // More than are kept at once, twice over in the same order: every one has been pushed out by the time it
  // comes again.
  const std::vector<Bytes> certs = same_length_certs(80);
  for (int round = 0; round < 2; ++round) {
    for (const Bytes& der : certs) expect_decode_of(der);
  }
}

TEST(ParseCertificate, ThreadsParsingOverlappingCertificatesEachGetTheirOwn) {
  const std::vector<Bytes> certs = same_length_certs(40);
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        const Bytes& der = certs[(t * 7 + static_cast<std::size_t>(i) * (t + 1)) % certs.size()];
        auto parsed = x509::parse_certificate(der);
        if (!parsed || x509::cert_der(parsed->get()) != der) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (std::size_t t = 0; t < wrong.size(); ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// The RSA size check reads a certificate handed out again as it reads a fresh decode, and still reads one
// followed by further bytes, which the shared decode refuses.
TEST(ParseCertificate, TheRsaSizeCheckReadsSharedAndTrailedCertificatesAlike) {
  const Bytes rsa = same_length_certs(1).front();
  Bytes trailed = rsa;
  trailed.push_back(0);
  dravik_test::CertSpec spec;
  spec.subject = {{"CN", "Egri"}};
  spec.not_before = dravik_test::utc(2024, 1, 1);
  spec.not_after = dravik_test::utc(2034, 1, 1);
  const Bytes ec = dravik_test::make_cert(spec, dravik_test::make_ec_key());
  const x509::RsaKeyBits bits2048{x509::RsaKeyBits::Kind::Bits, 2048};
  const x509::RsaKeyBits not_rsa{x509::RsaKeyBits::Kind::NotRsa, 0};
  struct Row {
    const char* what;
    Bytes der;
    bool parse_first;
    x509::RsaKeyBits expected;
  };
  const Row rows[] = {
      {"RSA, decoded here", rsa, false, bits2048},
      {"RSA, handed out again", rsa, true, bits2048},
      {"RSA followed by a byte", trailed, false, bits2048},
      {"EC, handed out again", ec, true, not_rsa},
      {"not a certificate", Bytes{0x30, 0x03, 0x02, 0x01, 0x00}, false, not_rsa},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.parse_first) {
      ASSERT_TRUE(x509::parse_certificate(r.der));
    }
    EXPECT_EQ(x509::cert_rsa_key_bits(r.der), r.expected);
  }
}

}  // namespace
