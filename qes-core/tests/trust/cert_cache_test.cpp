// Certificates kept by their bytes and signatures remembered as verified: exact keys, bounds, sharing
// between threads.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kit/cert_factory.h"
#include "trust/bounded_lru.h"
#include "trust/cert_cache.h"
#include "trust/link_cache.h"

namespace {

namespace v = dravik_qes_core::trust;
namespace x509 = dravik_qes_core::x509;
using dravik_test::Bytes;
using dravik_test::CertSpec;
using dravik_test::utc;

// Exercises the process-wide stores that keep decoded certificates by their DER bytes and verified
// links by a pair of digests, and the bounded map type on its own. Certificates are generated in
// the test, looked up through shared_certificate, and checked with kept_certificate, which looks
// without decoding. Because the stores and the decode counter outlive a single test, counts are
// compared as differences and each test brings its own bytes or digests. The bound tests insert
// one entry more than the capacity and watch which one goes.
CertSpec spec(const std::string& cn, std::uint64_t serial = 0) {
  CertSpec s;
  s.subject = {{"C", "TR"}, {"CN", cn}};
  s.not_before = utc(2024, 1, 1);
  s.not_after = utc(2034, 1, 1);
  s.extensions = dravik_test::leaf_extensions();
  s.serial = serial;
  return s;
}

// `count` distinct certificates under one key (signing is cheap, key generation is not).
std::vector<Bytes> many_certs(std::size_t count, const std::string& prefix) {
  auto key = dravik_test::make_ec_key();
  std::vector<Bytes> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(dravik_test::make_cert(spec(prefix + std::to_string(i)), key));
  return out;
}

TEST(SharedCertificate, SameBytesShareOneDecode) {
  const Bytes der = dravik_test::make_cert(spec("Yaprak"), dravik_test::make_ec_key());
  // The counter is cumulative, so only the difference across a call says something: 1 for the
  // first call on these bytes, 0 for the second.
  std::uint64_t before = x509::certificate_decode_count();
  auto first = v::shared_certificate(der);
  ASSERT_TRUE(first);
  EXPECT_EQ(x509::certificate_decode_count() - before, 1u);
  before = x509::certificate_decode_count();
  auto again = v::shared_certificate(der);
  EXPECT_EQ(x509::certificate_decode_count() - before, 0u);
  EXPECT_EQ(again.get(), first.get());
  EXPECT_EQ(v::kept_certificate(der).get(), first.get());

  // What is kept is what a decode gives.
  auto parsed = x509::parse_certificate(der);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(first->der, x509::cert_der(parsed->get()));
  EXPECT_EQ(first->identity, x509::cert_identity(parsed->get()));
  EXPECT_EQ(first->der_digest, v::sha256_of(first->der));
  EXPECT_EQ(first->spki_digest, v::sha256_of(first->identity.spki));
  // The spec names no separate issuer and the certificate is signed with its own key, so subject
  // and issuer are equal.
  EXPECT_TRUE(first->self_issued);
  EXPECT_EQ(v::digest_short_id(first->der_digest), x509::short_id_of(first->der));
  EXPECT_EQ(v::digest_short_id(first->der_digest), x509::cert_short_id(parsed->get()));
}

TEST(SharedCertificate, OneNameAndKeyInTwoCertificatesAreTwoEntries) {
  // Same subject, issuer and key, another serial: other bytes, so another entry.
  auto key = dravik_test::make_ec_key();
  const Bytes a = dravik_test::make_cert(spec("Aynı Ad", 71), key);
  const Bytes b = dravik_test::make_cert(spec("Aynı Ad", 72), key);
  ASSERT_NE(a, b);
  auto sa = v::shared_certificate(a);
  auto sb = v::shared_certificate(b);
  ASSERT_TRUE(sa && sb);
  EXPECT_NE(sa.get(), sb.get());
  EXPECT_EQ(sa->der, a);
  EXPECT_EQ(sb->der, b);
  // The identity leaves the serial out: serials 71 and 72 give equal identities and equal key
  // digests. Only the digest of the whole DER tells the two apart, so an entry must not be looked
  // up by identity.
  EXPECT_EQ(sa->identity, sb->identity);
  EXPECT_EQ(sa->spki_digest, sb->spki_digest);
  EXPECT_NE(sa->der_digest, sb->der_digest);
}

TEST(SharedCertificate, BytesThatDoNotParseAreNeverKept) {
  Bytes der = dravik_test::make_cert(spec("Yaprak"), dravik_test::make_ec_key());
  der.push_back(0x00);  // trailing bytes: not one certificate
  // The second pass must cost a decode as well. A difference of 0 there would mean that the
  // failure itself had been remembered.
  for (int i = 0; i < 2; ++i) {
    const std::uint64_t before = x509::certificate_decode_count();
    EXPECT_FALSE(v::shared_certificate(der));
    EXPECT_EQ(x509::certificate_decode_count() - before, 1u);
  }
  EXPECT_FALSE(v::kept_certificate(der));
  EXPECT_FALSE(v::shared_certificate(Bytes{}));
}

TEST(SharedCertificate, KeepsOnlyTheMostRecentlyUsed) {
  // One certificate more than fits. Once all are inserted, exactly one of them has to be gone, and
  // certs[0] is the one not touched since its insertion.
  const std::vector<Bytes> certs = many_certs(v::kSharedCertCapacity + 1, "Sınır ");
  // Holding this pointer keeps the first object alive after its entry is dropped. It also makes
  // the later pointer comparison meaningful, since two live objects cannot share an address.
  auto held = v::shared_certificate(certs[0]);
  auto hot = v::shared_certificate(certs[1]);
  ASSERT_TRUE(held && hot);
  for (std::size_t i = 2; i < certs.size(); ++i) {
    ASSERT_TRUE(v::shared_certificate(certs[i]));
    // The second one stays in use all along.
    if (i % 16 == 0) {
      EXPECT_EQ(v::kept_certificate(certs[1]).get(), hot.get());
    }
  }
  // The first one was dropped (it is decoded again), the one in use was not.
  EXPECT_FALSE(v::kept_certificate(certs[0]));
  EXPECT_EQ(v::kept_certificate(certs[1]).get(), hot.get());
  std::uint64_t before = x509::certificate_decode_count();
  auto fresh = v::shared_certificate(certs[0]);
  EXPECT_EQ(x509::certificate_decode_count() - before, 1u);
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh.get(), held.get());
  // A dropped entry stays whole for whoever holds it.
  EXPECT_EQ(held->der, certs[0]);
  EXPECT_EQ(x509::cert_der(held->cert), certs[0]);
}

TEST(SharedCertificate, ManyThreadsOverMoreCertificatesThanAreKept) {
  const std::vector<Bytes> certs = many_certs(v::kSharedCertCapacity + 64, "İş Parçacığı ");
  constexpr int kThreads = 4;
  // One counter per thread, written by that thread alone, so no lock is needed. The main thread
  // reads the counters only after the joins.
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2; ++round) {
        for (std::size_t k = 0; k < certs.size(); ++k) {
          // Each thread walks the list from its own starting point, so entries are dropped under the others.
          const Bytes& der = certs[(k + static_cast<std::size_t>(t) * 97) % certs.size()];
          auto s = v::shared_certificate(der);
          // Checks both the stored bytes and the re-encoded certificate, so an entry mixed up
          // between two keys would be counted even if its pointer is valid.
          if (!s || s->der != der || x509::cert_der(s->cert) != der) ++wrong[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

TEST(VerifiedLinks, RememberedByBothDigestsExactly) {
  const v::Sha256 child = v::sha256_of(Bytes{1, 2, 3});
  const v::Sha256 key = v::sha256_of(Bytes{4, 5, 6});
  const v::Sha256 other = v::sha256_of(Bytes{7, 8, 9});
  EXPECT_FALSE(v::link_known_verified(child, key));
  v::remember_verified_link(child, key);
  EXPECT_TRUE(v::link_known_verified(child, key));
  // The pair is ordered: the same two digests with child and key swapped are another link and must
  // stay unknown.
  EXPECT_FALSE(v::link_known_verified(key, child));
  EXPECT_FALSE(v::link_known_verified(child, other));
  EXPECT_FALSE(v::link_known_verified(other, key));
}

TEST(VerifiedLinks, KeepsOnlyTheMostRecentlyUsed) {
  const v::Sha256 key = v::sha256_of(Bytes{'k'});
  auto child = [](std::size_t i) {
    const std::string text = "child " + std::to_string(i);
    return v::sha256_of(Bytes(text.begin(), text.end()));
  };
  // Runs from 0 to the capacity inclusive, which is capacity + 1 links. Child 0 is never looked up
  // inside the loop, so it is the oldest when the last link arrives.
  for (std::size_t i = 0; i <= v::kVerifiedLinkCapacity; ++i) {
    v::remember_verified_link(child(i), key);
    if (i > 1) {
      EXPECT_TRUE(v::link_known_verified(child(1), key));  // kept in use
    }
  }
  EXPECT_FALSE(v::link_known_verified(child(0), key));
  EXPECT_TRUE(v::link_known_verified(child(1), key));
  EXPECT_TRUE(v::link_known_verified(child(v::kVerifiedLinkCapacity), key));
}

TEST(BoundedLru, FirstValueStaysAndTheLeastRecentIsDropped) {
  using Key = std::array<std::uint8_t, 8>;
  v::BoundedLru<Key, int> lru(2);
  const Key a{1}, b{2}, c{3};
  EXPECT_EQ(lru.insert(a, 10), 10);
  EXPECT_EQ(lru.insert(a, 11), 10);  // a second insertion keeps the first value
  EXPECT_EQ(lru.insert(b, 20), 20);
  EXPECT_EQ(lru.find(a), 10);  // a is now the most recent
  // With room for two, the third key pushes one out. The find just before made a newer than b, so
  // b goes although a was inserted first.
  EXPECT_EQ(lru.insert(c, 30), 30);
  EXPECT_EQ(lru.size(), 2u);
  EXPECT_FALSE(lru.find(b));
  EXPECT_EQ(lru.find(a), 10);
  EXPECT_EQ(lru.find(c), 30);
}

}  // namespace
