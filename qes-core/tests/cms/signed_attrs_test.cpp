// The four signed attributes: exact encodings, DER order, the digest carried unchanged, no signing time.
#include <gtest/gtest.h>

#include "asn1/der.h"
#include "cms/signed_attrs.h"
#include "support/pades_fixtures.h"

namespace {

using namespace dravik_qes_core;
using cms::KeyKind;

// Drops the spaces and reads two digits at a time, so "30 18" gives 0x30, 0x18. The digits must
// come in pairs: an odd one at the end would become a byte of its own.
std::vector<std::uint8_t> hex(const std::string& h) {
  std::vector<std::uint8_t> out;
  std::string s;
  for (char c : h) {
    if (c != ' ') s.push_back(c);
  }
  for (std::size_t i = 0; i < s.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<cms::EssCertIdV2> ess_of_test_cert() {
  // Static, so the key and certificate are made at the first call and shared by the later ones.
  static auto signer = dravik_test::make_signer(dravik_test::TestKey::P256);
  return *cms::ess_cert_ids_for_signer(signer.cert_der);
}

// The elements of the encoded SET.
std::vector<std::vector<std::uint8_t>> elements(const std::vector<std::uint8_t>& set) {
  auto outer = asn1::der::read_element(set.data(), set.size());
  std::vector<std::vector<std::uint8_t>> out;
  const std::uint8_t* p = set.data() + outer->header_len;
  std::size_t left = outer->content_len;
  // Each element is copied with its own tag and length, and total() covers both header and
  // content, so `left` reaches zero exactly at the end of a well-formed set.
  while (left > 0) {
    auto e = asn1::der::read_element(p, left);
    out.emplace_back(p, p + e->total());
    p += e->total();
    left -= e->total();
  }
  return out;
}

TEST(SignedAttrs, RsaSetHasTheFixedAttributesInDerOrder) {
  std::vector<std::uint8_t> digest(32, 0x11);
  auto set = cms::signed_attributes_build(digest, ess_of_test_cert(), KeyKind::Rsa);
  ASSERT_TRUE(set);
  auto der = cms::signed_attributes_encode(*set);
  ASSERT_TRUE(der);
  // The SET tag is the form the signature is computed over, not the A0 tag the attributes carry
  // inside a SignerInfo.
  EXPECT_EQ((*der)[0], 0x31);
  auto els = elements(*der);
  // DER sorts a SET OF by encoded bytes. Every attribute starts with 0x30, so the length byte
  // decides: 0x18, 0x2B, 0x2F, then the certificate attribute. The indexes below rely on that
  // order.
  ASSERT_EQ(els.size(), 4u);
  EXPECT_EQ(els[0], hex("30 18 06 09 2A 86 48 86 F7 0D 01 09 03 31 0B 06 09 2A 86 48 86 F7 0D 01 07 01"));
  EXPECT_EQ(els[1], hex("30 2B 06 09 2A 86 48 86 F7 0D 01 09 34 31 1E 30 1C 30 0B 06 09 60 86 48 01 65 03 04 02 01 "
                        "A1 0D 06 09 2A 86 48 86 F7 0D 01 01 0B 05 00"));
  // 2 bytes of header, 11 of OID, 2 of SET and 34 of OCTET STRING make 49, with the digest as the
  // last 32.
  EXPECT_EQ(els[2].size(), 49u);
  EXPECT_EQ(std::vector<std::uint8_t>(els[2].end() - 32, els[2].end()), digest);
  // signing-certificate-v2 last: its encoding is the longest with an ordinary issuer name.
  auto ess_oid = hex("06 0B 2A 86 48 86 F7 0D 01 09 10 02 2F");
  EXPECT_NE(std::search(els[3].begin(), els[3].end(), ess_oid.begin(), ess_oid.end()), els[3].end());
  // Must exceed the 0x2F of the digest attribute to sort after it; a long-form length byte such as
  // 0x81 does so too.
  EXPECT_GT(els[3][1], 0x2F);
  // No signing-time attribute (1.2.840.113549.1.9.5).
  auto signing_time = hex("06 09 2A 86 48 86 F7 0D 01 09 05");
  EXPECT_EQ(std::search(der->begin(), der->end(), signing_time.begin(), signing_time.end()), der->end());
}

TEST(SignedAttrs, EcKindsNameTheirAlgorithms) {
  auto p256 = cms::signed_attributes_encode(*cms::signed_attributes_build(std::vector<std::uint8_t>(32, 1),
                                                                              ess_of_test_cert(), KeyKind::EcP256));
  // Three bytes shorter than for RSA: the ECDSA OID is one byte shorter and has no NULL
  // parameters, so A1 0D becomes A1 0A.
  EXPECT_EQ(elements(*p256)[1], hex("30 28 06 09 2A 86 48 86 F7 0D 01 09 34 31 1B 30 19 30 0B 06 09 60 86 48 01 65 03 "
                                    "04 02 01 A1 0A 06 08 2A 86 48 CE 3D 04 03 02"));
  std::vector<std::uint8_t> d64(64, 0x5A);
  auto p521 = cms::signed_attributes_encode(*cms::signed_attributes_build(d64, ess_of_test_cert(), KeyKind::EcP521));
  auto els = elements(*p521);
  // The 64-byte digest adds 32 to the 49 above, and the length byte becomes 79, or 0x4F.
  EXPECT_EQ(els[2].size(), 81u);
  EXPECT_EQ(els[2][0], 0x30);
  EXPECT_EQ(els[2][1], 0x4F);
  EXPECT_EQ(std::vector<std::uint8_t>(els[2].end() - 64, els[2].end()), d64);
  // id-sha512 and ecdsa-with-SHA512 under A1.
  EXPECT_EQ(std::vector<std::uint8_t>(els[1].begin() + 17, els[1].end()),
            hex("30 0B 06 09 60 86 48 01 65 03 04 02 03 A1 0A 06 08 2A 86 48 CE 3D 04 03 04"));
  // The digest is not checked against the kind.
  auto p384 = cms::signed_attributes_encode(
      *cms::signed_attributes_build(std::vector<std::uint8_t>(32, 2), ess_of_test_cert(), KeyKind::EcP384));
  // 49 shows the 32 bytes went in as given; a 48-byte SHA-384 digest would make 65.
  EXPECT_EQ(elements(*p384)[2].size(), 49u);
}

TEST(SignedAttrs, EssEntriesWithoutIssuerAndInTheirOrder) {
  cms::EssCertIdV2 a{std::vector<std::uint8_t>(32, 0xAA), std::nullopt};
  cms::EssCertIdV2 b{std::vector<std::uint8_t>(32, 0xBB), std::nullopt};
  auto der = cms::ess_cert_id_v2_der({a});
  ASSERT_TRUE(der);
  // SEQUENCE { SEQUENCE { OCTET STRING (32) } }
  EXPECT_EQ(der->size(), 2u + 2 + 34);
  EXPECT_EQ((*der)[2], 0x30);
  EXPECT_EQ((*der)[3], 34);
  auto two = cms::ess_cert_id_v2_der({b, a});
  ASSERT_TRUE(two);
  // Offset 6 is the first hash byte, after three 2-byte headers: list, entry and OCTET STRING. The
  // list is a SEQUENCE, so DER does not sort it and BB stays ahead of AA.
  EXPECT_EQ((*two)[6], 0xBB);  // the first entry stays first
  auto set = cms::signed_attributes_build(std::vector<std::uint8_t>(32, 0), {b, a}, KeyKind::Rsa);
  ASSERT_TRUE(set);
  // Both entries share one attribute, so the count stays at four.
  EXPECT_EQ(set->attributes.size(), 4u);
}

TEST(SignedAttrs, AlgorithmIdentifiers) {
  EXPECT_EQ(cms::digest_algorithm_identifier(KeyKind::EcP384), hex("30 0B 06 09 60 86 48 01 65 03 04 02 02"));
  // RSA carries explicit NULL parameters (05 00), whereas the digest and ECDSA identifiers end
  // right after the OID.
  EXPECT_EQ(*cms::signature_algorithm_identifier(KeyKind::Rsa), hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 0B 05 00"));
  EXPECT_EQ(*cms::signature_algorithm_identifier(KeyKind::EcP384), hex("30 0A 06 08 2A 86 48 CE 3D 04 03 03"));
}

}  // namespace
