// What one verification keeps of its decodings and signature checks: only inside a scope, only on its thread,
// found by the exact inputs, and an answer for one key never given for another.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "kit/cert_factory.h"
#include "x509/cert_readers.h"
#include "x509/signature_value.h"
#include "x509/verification_memo.h"

namespace {

namespace x = dravik_qes_core::x509;
using dravik_test::Bytes;
using dravik_test::CertSpec;
using dravik_test::Issued;
using dravik_test::utc;

// How many times the value under `tag` + `input` was made, asking `times` times.
int makes(const std::string& input, int times) {
  int made = 0;
  for (int i = 0; i < times; ++i) {
    x::memo_value<int>([&]() -> std::optional<x::MemoKey> { return x::MemoKey("test.count").add(input); },
                       [&] {
                         ++made;
                         return std::make_shared<const int>(made);
                       });
  }
  return made;
}

TEST(VerificationMemo, KeptOnlyWhileAScopeIsOpenAndNeverIntoTheNext) {
  EXPECT_FALSE(x::verification_memo_open());
  EXPECT_EQ(makes("a", 3), 3);
  {
    const x::VerificationMemoScope scope;
    EXPECT_TRUE(x::verification_memo_open());
    EXPECT_EQ(makes("a", 3), 1);
    {
      // A scope inside another shares it and does not end it.
      const x::VerificationMemoScope inner;
      EXPECT_EQ(makes("a", 2), 0);
    }
    EXPECT_TRUE(x::verification_memo_open());
    EXPECT_EQ(makes("a", 2), 0);
    EXPECT_EQ(makes("b", 2), 1);
  }
  EXPECT_FALSE(x::verification_memo_open());
  const x::VerificationMemoScope next;
  EXPECT_EQ(makes("a", 2), 1);
}

TEST(VerificationMemo, AnotherThreadDoesNotSeeTheScope) {
  const x::VerificationMemoScope scope;
  EXPECT_EQ(makes("shared", 1), 1);
  bool open_there = true;
  int made_there = 0;
  std::thread([&] {
    open_there = x::verification_memo_open();
    made_there = makes("shared", 2);
  }).join();
  EXPECT_FALSE(open_there);
  EXPECT_EQ(made_there, 2);
}

TEST(VerificationMemo, KeysAreTheExactInputsInTheirSplit) {
  const auto key = [](std::string tag, std::string a, std::string b) { return x::MemoKey(tag).add(a).add(b).bytes(); };
  EXPECT_EQ(key("t", "ab", "c"), key("t", "ab", "c"));
  EXPECT_NE(key("t", "ab", "c"), key("t", "a", "bc"));
  EXPECT_NE(key("t", "ab", "c"), key("u", "ab", "c"));
  EXPECT_NE(key("ta", "b", "c"), key("t", "ab", "c"));
}

// The same child certificate bytes checked against two issuers of one name but different keys: each answer is
// the one a fresh check gives, in either order and asked again.
TEST(VerificationMemo, OneCertificateUnderTwoIssuersKeepsBothAnswers) {
  const std::int64_t from = utc(2024, 1, 1);
  const std::int64_t to = utc(2034, 1, 1);
  const Issued real = dravik_test::make_root("Ayni Ad Kok", from, to);
  const Issued impostor = dravik_test::make_root("Ayni Ad Kok", from, to);
  CertSpec spec;
  spec.subject = {{"C", "TR"}, {"CN", "Imzaci"}};
  spec.not_before = from;
  spec.not_after = to;
  spec.extensions = dravik_test::leaf_extensions();
  const Issued leaf = dravik_test::issue(real, spec);
  auto child = x::parse_certificate(leaf.der);
  auto by_real = x::parse_certificate(real.der);
  auto by_impostor = x::parse_certificate(impostor.der);
  ASSERT_TRUE(child && by_real && by_impostor);

  const x::SignatureValueCheck fresh_real = x::verify_link_signature(child->get(), by_real->get());
  const x::SignatureValueCheck fresh_impostor = x::verify_link_signature(child->get(), by_impostor->get());
  ASSERT_EQ(fresh_real, x::SignatureValueCheck::Verified);
  ASSERT_EQ(fresh_impostor, x::SignatureValueCheck::NotVerified);
  for (const bool impostor_first : {false, true}) {
    SCOPED_TRACE(impostor_first ? "impostor first" : "real issuer first");
    const x::VerificationMemoScope scope;
    for (int round = 0; round < 2; ++round) {
      if (impostor_first) {
        EXPECT_EQ(x::verify_link_signature(child->get(), by_impostor->get()), fresh_impostor);
        EXPECT_EQ(x::verify_link_signature(child->get(), by_real->get()), fresh_real);
      } else {
        EXPECT_EQ(x::verify_link_signature(child->get(), by_real->get()), fresh_real);
        EXPECT_EQ(x::verify_link_signature(child->get(), by_impostor->get()), fresh_impostor);
      }
    }
  }
}

}  // namespace
