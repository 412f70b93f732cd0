// Path searches repeated over the same certificates: what one evaluation decoded or verified never decides
// the next one for other bytes, another time, another mode or other anchors.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "chain_certs.h"
#include "kit/cert_factory.h"
#include "trust/cert_cache.h"
#include "trust/chain.h"

namespace {

namespace v = dravik_qes_core::trust;
using dravik_test::Bytes;
using dravik_test::CertSpec;
using dravik_test::Issued;
using dravik_test::utc;
using v::chain::ChainCode;
using v::chain::LeafValidity;

using namespace dravik_test::chain_certs;

std::string name(const v::chain::ChainOutcome& out) {
  return out.code ? std::string(v::chain_code_name(*out.code)) : std::string("trusted");
}

// `der` with the first occurrence of `from` replaced by `to` (same length); the test fails when absent.
Bytes replaced(const Bytes& der, const std::string& from, const std::string& to) {
  Bytes out = der;
  auto at = std::search(out.begin(), out.end(), from.begin(), from.end());
  EXPECT_NE(at, out.end()) << from;
  if (at != out.end()) std::copy(to.begin(), to.end(), at);
  return out;
}

// `der` with its last byte (inside the signature value) changed.
Bytes last_byte_flipped(const Bytes& der) {
  Bytes out = der;
  out.back() ^= 0x01;
  return out;
}

TEST(ChainRepeated, TwoIssuersWithOneNameAreNeverConfused) {
  Issued root = dravik_test::make_root("Kök", kFrom, kTo);
  Issued first = dravik_test::issue(root, ca_spec("Ara"));
  Issued second = dravik_test::issue(root, ca_spec("Ara"));  // same name, another key
  Issued leaf1 = dravik_test::issue(first, leaf_spec("Birinci"));
  Issued leaf2 = dravik_test::issue(second, leaf_spec("İkinci"));

  struct Case {
    const Bytes* leaf;
    std::vector<Bytes> pool;
    std::string expect;
    const Bytes* issuer;  // the path's middle entry when trusted
  };
  const std::vector<Case> cases = {
      {&leaf1.der, {first.der}, "trusted", &first.der},
      {&leaf1.der, {second.der}, "CHAIN_LINK_DISPROVEN", nullptr},
      {&leaf1.der, {second.der, first.der}, "trusted", &first.der},
      {&leaf2.der, {first.der}, "CHAIN_LINK_DISPROVEN", nullptr},
      {&leaf2.der, {first.der, second.der}, "trusted", &second.der},
      {&leaf1.der, {second.der}, "CHAIN_LINK_DISPROVEN", nullptr},
  };
  // Twice over, so that every case also runs after every other one has succeeded.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE("round " + std::to_string(round) + " case " + std::to_string(i));
      auto out = run(*cases[i].leaf, cases[i].pool, {root.der});
      EXPECT_EQ(name(out), cases[i].expect);
      if (cases[i].issuer != nullptr && out.trusted) {
        ASSERT_EQ(out.path.size(), 3u);
        EXPECT_EQ(out.path[1], *cases[i].issuer);
      }
    }
  }
}

TEST(ChainRepeated, ChangedCertificatesAfterASuccess) {
  Issued root = dravik_test::make_root("Kök", kFrom, utc(2026, 1, 1));
  Issued inter = dravik_test::issue(root, ca_spec("Ara"));
  Issued leaf = dravik_test::issue(inter, leaf_spec("Ayşe Yılmaz"));
  ASSERT_TRUE(run(leaf.der, {inter.der}, {root.der}).trusted);

  // The intermediate valid one year longer: its key still verifies the leaf, but its own signature fails.
  const Bytes longer_inter = replaced(inter.der, "340101000000Z", "350101000000Z");
  // The anchor with a broken self-signature: still the anchor by its name and key, but an anchor whose
  // signature does not verify is held to its validity period.
  const Bytes broken_root = last_byte_flipped(root.der);
  ASSERT_TRUE(dravik_test::parse(broken_root));
  struct Case {
    std::string label;
    Bytes leaf;
    Bytes inter;
    Bytes root;
    std::int64_t time;
    std::string expect;
  };
  const std::vector<Case> cases = {
      {"unchanged", leaf.der, inter.der, root.der, kNow, "trusted"},
      {"leaf name changed", replaced(leaf.der, "Ay", "Ey"), inter.der, root.der, kNow, "CHAIN_LINK_DISPROVEN"},
      {"leaf signature changed", last_byte_flipped(leaf.der), inter.der, root.der, kNow, "CHAIN_LINK_DISPROVEN"},
      {"intermediate validity changed", leaf.der, longer_inter, root.der, kNow, "CHAIN_LINK_DISPROVEN"},
      {"expired anchor that verifies itself", leaf.der, inter.der, root.der, kNow, "trusted"},
      {"expired anchor with a broken self-signature", leaf.der, inter.der, broken_root, kNow,
       "CHAIN_ISSUER_OUT_OF_VALIDITY"},
      {"broken anchor inside its period", leaf.der, inter.der, broken_root, utc(2025, 6, 1), "trusted"},
      {"unchanged again", leaf.der, inter.der, root.der, kNow, "trusted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(name(run(c.leaf, {c.inter}, {c.root}, c.time)), c.expect);
  }
}

TEST(ChainRepeated, TimeIsCheckedOnEveryCall) {
  const std::int64_t inter_end = utc(2026, 1, 1);
  Issued root = dravik_test::make_root("Kök", kFrom, kTo);
  Issued inter = dravik_test::issue(root, ca_spec("Ara", -1, utc(2025, 1, 1), inter_end));
  Issued leaf = dravik_test::issue(inter, leaf_spec("Yaprak"));
  struct Case {
    std::int64_t time;
    std::string expect;
    LeafValidity leaf_validity;
  };
  const std::vector<Case> cases = {
      {utc(2025, 6, 1), "trusted", LeafValidity::Valid},
      {kNow, "CHAIN_ISSUER_OUT_OF_VALIDITY", LeafValidity::Valid},
      {inter_end, "trusted", LeafValidity::Valid},
      {inter_end + 1, "CHAIN_ISSUER_OUT_OF_VALIDITY", LeafValidity::Valid},
      {utc(2024, 6, 1), "CHAIN_ISSUER_OUT_OF_VALIDITY", LeafValidity::Valid},
      {utc(2023, 6, 1), "CHAIN_ISSUER_OUT_OF_VALIDITY", LeafValidity::NotYetValid},
      {kTo + 1, "CHAIN_ISSUER_OUT_OF_VALIDITY", LeafValidity::Expired},
      {utc(2025, 6, 1), "trusted", LeafValidity::Valid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    auto out = run(leaf.der, {inter.der}, {root.der}, c.time);
    EXPECT_EQ(name(out), c.expect);
    EXPECT_EQ(out.leaf_validity, c.leaf_validity);
  }
}

TEST(ChainRepeated, ModeAndAnchorsAreCheckedOnEveryCall) {
  Issued root = dravik_test::make_root("Kök", kFrom, kTo);
  Issued inter = dravik_test::issue(root, ca_spec("Ara"));
  Issued tsa = dravik_test::issue(inter, leaf_spec("Zaman Damgası", {{"extendedKeyUsage", "critical,timeStamping"}}));
  Issued mail = dravik_test::issue(inter, leaf_spec("E-posta", {{"extendedKeyUsage", "emailProtection"}}));
  Issued other_root = dravik_test::make_root("Başka Kök", kFrom, kTo);
  struct Case {
    const Bytes* leaf;
    bool timestamp_mode;
    std::vector<Bytes> anchors;
    std::string expect;
  };
  const std::vector<Case> cases = {
      {&tsa.der, true, {root.der}, "trusted"},
      {&tsa.der, false, {root.der}, "LEAF_EXT_KEY_USAGE_NOT_PERMITTED"},
      {&mail.der, false, {root.der}, "trusted"},
      {&mail.der, true, {root.der}, "LEAF_EXT_KEY_USAGE_NOT_PERMITTED"},
      {&mail.der, false, {}, "CHAIN_NO_ISSUER_FOUND"},
      {&mail.der, false, {other_root.der}, "CHAIN_NO_ISSUER_FOUND"},
      {&tsa.der, true, {root.der}, "trusted"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(name(run(*cases[i].leaf, {inter.der}, cases[i].anchors, kNow, cases[i].timestamp_mode)), cases[i].expect);
  }
  // The intermediate given as an anchor ends the path there, and the root is no longer needed.
  auto out = run(mail.der, {}, {inter.der});
  ASSERT_TRUE(out.trusted) << name(out);
  EXPECT_EQ(out.path.size(), 2u);
  EXPECT_EQ(out.anchor_der, inter.der);
}

TEST(ChainRepeated, SeveralThreadsAtOnce) {
  Issued root = dravik_test::make_root("Kök", kFrom, kTo);
  Issued inter = dravik_test::issue(root, ca_spec("Ara"));
  Issued impostor = dravik_test::issue(root, ca_spec("Ara"));
  // More leaves than certificates are kept, all under one key (signing is cheap, key generation is not).
  auto leaf_key = dravik_test::make_ec_key();
  std::vector<Bytes> leaves;
  for (std::size_t i = 0; i < v::kSharedCertCapacity + 40; ++i) {
    leaves.push_back(dravik_test::make_cert(leaf_spec("Yaprak " + std::to_string(i)), leaf_key, inter.subject, inter.key));
  }
  constexpr int kThreads = 4;
  std::vector<std::string> faults(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t k = 0; k < leaves.size(); ++k) {
        const Bytes& leaf = leaves[(k * 7 + static_cast<std::size_t>(t) * 61) % leaves.size()];
        // Odd threads offer the impostor first: it must be refused every time, whatever the others verified.
        const std::vector<Bytes> pool = t % 2 == 0 ? std::vector<Bytes>{inter.der}
                                                   : std::vector<Bytes>{impostor.der, inter.der};
        auto out = run(leaf, pool, {root.der});
        const bool ok = out.trusted && out.path.size() == 3 && out.path[0] == leaf && out.path[1] == inter.der &&
                        out.path[2] == root.der;
        if (!ok && faults[static_cast<std::size_t>(t)].empty()) faults[static_cast<std::size_t>(t)] = name(out);
        auto refused = run(leaf, {impostor.der}, {root.der});
        if (refused.trusted && faults[static_cast<std::size_t>(t)].empty()) {
          faults[static_cast<std::size_t>(t)] = "impostor accepted";
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[static_cast<std::size_t>(t)], "") << "thread " << t;
}

}  // namespace
