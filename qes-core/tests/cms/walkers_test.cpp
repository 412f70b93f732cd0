// Raw CMS walkers: the SignedData elements, one Attribute, the archive hash index and the lookups.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "asn1/der.h"
#include "cms/walkers.h"
#include "cms/cms_builder.h"
#include "cms/openssl_cms.h"
#include "support/temp_dir.h"

namespace {

namespace cms = dravik_qes_core::cms;
namespace der = dravik_qes_core::asn1::der;
using dravik_test::Bytes;

// Runs the CMS walkers over one openssl signature and a set of hand-built DER structures, and pins
// both what they return and what they refuse. The built inputs mostly differ from an accepted form
// in one detail, such as a missing [0] or a SEQUENCE in place of a SET. The lookups are checked
// for what they pass over on the way to a match, and OctetsFinder for the state it keeps between
// calls.
TEST(CmsWalkers, SignedDataElementsOfAnOpensslSignature) {
  dravik_test::TempDir dir;
  auto pki = dravik_test::openssl_pki(dir.path(), "w", "ec:P-256");
  dravik_test::write_file(dir / "c.txt", "merhaba");
  Bytes sig = dravik_test::openssl_cms_sign(dir.path(), pki, dir / "c.txt", {});
  ASSERT_FALSE(sig.empty());
  auto els = cms::cms_signed_data_content(sig);
  ASSERT_TRUE(els);
  ASSERT_EQ(els->size(), 5u);  // version, digestAlgorithms, encapContentInfo, [0] certificates, signerInfos
  EXPECT_EQ((*els)[0].tag, 0x02);
  EXPECT_EQ((*els)[3].tag, 0xA0);
  EXPECT_EQ((*els)[4].tag, 0x31);
  // The certificates element holds the leaf exactly as the openssl command wrote it.
  auto certs = dravik_qes_core::asn1::walk::der_elements((*els)[3].content);
  ASSERT_TRUE(certs);
  // The encoding spans tag, length and content, so it compares with a whole DER certificate; the
  // content alone would lack the header.
  EXPECT_EQ(Bytes((*certs)[0].encoding.begin(), (*certs)[0].encoding.end()), pki.leaf_der);

  // Bytes after the outer SEQUENCE do not make the walk fail, and the count stays at 5.
  Bytes trailing = sig;
  trailing.insert(trailing.end(), {0xDE, 0xAD});
  EXPECT_EQ(cms::cms_signed_data_content(trailing)->size(), 5u);
}

TEST(CmsWalkers, ContentTypeIsNotComparedAndChildrenAreCapped) {
  dravik_test::SignedDataSpec spec;
  spec.content_type = dravik_test::kOidIdData;
  // The outer type here is id-data, yet the elements are still returned, so a caller that needs
  // SignedData must check the type itself.
  EXPECT_EQ(cms::cms_signed_data_content(dravik_test::signed_data_content_info(spec))->size(), 4u);

  // Each child is a two-byte NULL, 05 00, in the SEQUENCE under [0]. The cap is inclusive: 256
  // children pass, and 257 make the call fail rather than return a shortened list.
  auto with_children = [](std::size_t n) {
    Bytes content;
    for (std::size_t i = 0; i < n; ++i) content.insert(content.end(), {0x05, 0x00});
    return der::sequence({der::oid("1.2.840.113549.1.7.2"), der::tlv(0xA0, der::tlv(0x30, content))});
  };
  EXPECT_EQ(cms::cms_signed_data_content(with_children(256))->size(), 256u);
  EXPECT_FALSE(cms::cms_signed_data_content(with_children(257)));
  EXPECT_FALSE(cms::cms_signed_data_content(der::sequence({der::oid("1.2.840.113549.1.7.2")})));
}

TEST(CmsWalkers, AttributeValuesInStoredOrder) {
  // DER order for a SET would put 04 01 01 before 04 01 02, so getting 2 first shows that the
  // walker does not sort. Index 2 is the content byte after tag and length.
  Bytes attr = dravik_test::cms_attr("1.2.3.4", {der::octet_string({2}), der::octet_string({1})});
  auto a = cms::cms_attribute_values(attr);
  ASSERT_TRUE(a);
  EXPECT_EQ(Bytes(a->attr_type.begin(), a->attr_type.end()), der::oid("1.2.3.4"));
  ASSERT_EQ(a->values.size(), 2u);
  EXPECT_EQ(a->values[0][2], 2);
  EXPECT_EQ(a->values[1][2], 1);
  // An empty SET is an attribute with no values, not an error; a SEQUENCE where the SET belongs is
  // an error.
  EXPECT_EQ(cms::cms_attribute_values(dravik_test::cms_attr("1.2.3.4", {}))->values.size(), 0u);
  EXPECT_FALSE(cms::cms_attribute_values(der::sequence({der::oid("1.2.3.4"), der::sequence({})})));
}

Bytes octets_seq(std::vector<Bytes> items) {
  std::vector<Bytes> els;
  for (auto& i : items) els.push_back(der::octet_string(i));
  return der::sequence(els);
}

TEST(CmsWalkers, AtsHashIndexForms) {
  const Bytes certs = octets_seq({{1, 2}, {3}});
  const Bytes crls = octets_seq({});
  const Bytes attrs = octets_seq({{9}});
  // Three lists with no algorithm in front mean SHA-256; a leading AlgorithmIdentifier, as in the
  // four-element form below, replaces that default.
  auto three = cms::cms_ats_hash_index(der::sequence({certs, crls, attrs}));
  ASSERT_TRUE(three);
  EXPECT_EQ(three->digest, dravik_qes_core::x509::DigestAlgId::Sha256);
  EXPECT_EQ(three->certificates_hash_index, (std::vector<Bytes>{{1, 2}, {3}}));
  EXPECT_TRUE(three->crls_hash_index.empty());
  EXPECT_EQ(three->unsigned_attrs_hash_index, (std::vector<Bytes>{{9}}));

  auto four = cms::ats_hash_index_parse(der::sequence({dravik_test::alg_id(dravik_test::kOidSha384), certs, crls, attrs}));
  ASSERT_TRUE(four);
  EXPECT_EQ(four->digest, dravik_qes_core::x509::DigestAlgId::Sha384);

  // Refused in turn: SHA-1 as the algorithm, two lists instead of three, and a list holding an
  // INTEGER where an OCTET STRING is required.
  EXPECT_FALSE(cms::cms_ats_hash_index(der::sequence({dravik_test::alg_id(dravik_test::kOidSha1), certs, crls, attrs})));
  EXPECT_FALSE(cms::cms_ats_hash_index(der::sequence({certs, crls})));
  EXPECT_FALSE(cms::cms_ats_hash_index(der::sequence({certs, crls, der::sequence({der::integer_from_content({1})})})));
}

TEST(CmsWalkers, FindByTagAndFindOctets) {
  Bytes other = dravik_test::cms_attr("1.2.3", {der::null_value()});
  Bytes empty_index = dravik_test::cms_attr("0.4.0.19122.1.5", {});
  Bytes index = dravik_test::cms_attr("0.4.0.19122.1.5", {der::octet_string({7})});
  // The header promises five content bytes but one follows. The search must step over this, the
  // other type and the attribute without values to reach 04 01 07.
  Bytes broken = {0x30, 0x05, 0x01};
  std::vector<cms::View> attrs = {broken, other, empty_index, index};
  auto found = cms::der_find_by_tag(attrs);
  ASSERT_TRUE(found);
  EXPECT_EQ(Bytes(found->begin(), found->end()), der::octet_string({7}));
  EXPECT_FALSE(cms::der_find_by_tag({other}));

  // Two SignerInfo-like elements with the same signature value: found once on each call.
  Bytes a = der::sequence({der::integer_from_content({1}), der::octet_string({0xAB})});
  Bytes b = der::sequence({der::integer_from_content({2}), der::octet_string({0xAB})});
  Bytes c = der::sequence({der::integer_from_content({3}), der::octet_string({0xCD})});
  std::vector<cms::View> infos = {c, a, b};
  // The finder remembers what it has handed out: c does not match, the first call gives a (INTEGER
  // 1), the second b (INTEGER 2) and the third nothing.
  cms::OctetsFinder finder(infos);
  const Bytes value = {0xAB};
  auto first = finder.der_find_octets(value);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)[0].content[0], 1);
  auto second = finder.der_find_octets(value);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)[0].content[0], 2);
  EXPECT_FALSE(finder.der_find_octets(value));
}

}  // namespace
