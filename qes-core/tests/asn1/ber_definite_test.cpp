// BER with indefinite lengths made definite: the element length followed to its end-of-contents octets, only
// lengths rewritten (definite elements, primitive contents and constructed strings keep their bytes), the
// refusals, and a streamed CMS signature from openssl that the openssl command still verifies after the rewrite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "asn1/ber_definite.h"
#include "asn1/der_walk.h"
#include "cms/openssl_cms.h"
#include "support/temp_dir.h"

namespace {

namespace asn1 = dravik_qes_core::asn1;
namespace t = dravik_test;
using Bytes = std::vector<std::uint8_t>;

struct Case {
  const char* name;
  Bytes input;
  std::optional<std::uint64_t> length;  // ber_element_len
  std::optional<Bytes> definite;        // ber_definite
};

TEST(BerDefinite, LengthsAreRewrittenAndNothingElse) {
  const Bytes der_set = {0x31, 0x06, 0x02, 0x01, 0x02, 0x02, 0x01, 0x01};  // unsorted: kept as written
  Bytes long_content(200, 0xAB);
  Bytes long_in = {0x30, 0x80, 0x04, 0x81, 0xC8};
  long_in.insert(long_in.end(), long_content.begin(), long_content.end());
  long_in.insert(long_in.end(), {0x00, 0x00});
  Bytes long_out = {0x30, 0x81, 0xCB, 0x04, 0x81, 0xC8};
  long_out.insert(long_out.end(), long_content.begin(), long_content.end());
  // As deep as a reading goes, and one level more; the deepest made definite, written from the inside out.
  auto nested = [](int levels) {
    Bytes b;
    for (int i = 0; i < levels; ++i) b.insert(b.end(), {0x30, 0x80});
    for (int i = 0; i < levels; ++i) b.insert(b.end(), {0x00, 0x00});
    return b;
  };
  const Bytes deepest = nested(asn1::kBerMaxDepth);
  Bytes deepest_out = {0x30, 0x00};
  for (int i = 1; i < asn1::kBerMaxDepth; ++i) {
    Bytes outer = {0x30, static_cast<std::uint8_t>(deepest_out.size())};
    outer.insert(outer.end(), deepest_out.begin(), deepest_out.end());
    deepest_out = std::move(outer);
  }
  const std::vector<Case> cases = {
      {"already definite", der_set, 8, der_set},
      {"indefinite sequence", {0x30, 0x80, 0x02, 0x01, 0x05, 0x00, 0x00}, 7, Bytes{0x30, 0x03, 0x02, 0x01, 0x05}},
      {"empty indefinite", {0x30, 0x80, 0x00, 0x00}, 4, Bytes{0x30, 0x00}},
      {"later bytes ignored", {0x30, 0x80, 0x00, 0x00, 0xFF, 0xFF}, 4, Bytes{0x30, 0x00}},
      {"nested, with a definite set kept",
       {0x30, 0x80, 0xA0, 0x80, 0x31, 0x06, 0x02, 0x01, 0x02, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00}, 16,
       Bytes{0x30, 0x0A, 0xA0, 0x08, 0x31, 0x06, 0x02, 0x01, 0x02, 0x02, 0x01, 0x01}},
      {"indefinite inside a definite element",
       {0x30, 0x06, 0x30, 0x80, 0x05, 0x00, 0x00, 0x00}, 8, Bytes{0x30, 0x04, 0x30, 0x02, 0x05, 0x00}},
      // A streamed content: a constructed OCTET STRING keeps its parts; only its length becomes definite.
      {"constructed string keeps its parts",
       {0x24, 0x80, 0x04, 0x02, 'a', 'b', 0x04, 0x01, 'c', 0x00, 0x00}, 11,
       Bytes{0x24, 0x07, 0x04, 0x02, 'a', 'b', 0x04, 0x01, 'c'}},
      {"long definite length written", long_in, long_in.size(), long_out},
      {"deepest nesting read", deepest, deepest.size(), deepest_out},
      {"too deep", nested(asn1::kBerMaxDepth + 1), std::nullopt, std::nullopt},
      {"primitive with indefinite length", {0x04, 0x80, 0x01, 0x00, 0x00}, std::nullopt, std::nullopt},
      {"end-of-contents missing", {0x30, 0x80, 0x02, 0x01, 0x05}, std::nullopt, std::nullopt},
      {"child runs past its parent", {0x30, 0x03, 0x04, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05}, std::nullopt, std::nullopt},
      {"high tag number", {0x3F, 0x81, 0x00, 0x00}, std::nullopt, std::nullopt},
      {"one byte", {0x30}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(asn1::ber_element_len(c.input), c.length);
    EXPECT_EQ(asn1::ber_definite(c.input), c.definite);
  }
}

// A streamed signature from `openssl cms -sign -stream`: rewritten, it is definite throughout, openssl still
// verifies it, and every element the rewrite did not have to touch (the certificate, the signed attributes,
// the signature value) is byte for byte in it.
TEST(BerDefinite, StreamedCmsStaysTheSignatureOpensslMade) {
  t::TempDir dir;
  const t::OpensslPki pki = t::openssl_pki(dir.path(), "ber", "ec:P-256");
  t::write_file(dir / "data.txt", std::string(3000, 'x') + "son");
  const Bytes ber = t::openssl_cms_sign(dir.path(), pki, dir / "data.txt", {"-stream", "-nodetach"});
  ASSERT_GE(ber.size(), 2u);
  ASSERT_EQ(ber[1], 0x80);
  EXPECT_EQ(asn1::ber_element_len(ber), ber.size());
  const auto definite = asn1::ber_definite(ber);
  ASSERT_TRUE(definite);
  EXPECT_EQ(asn1::walk::der_element_len(*definite), definite->size());
  EXPECT_TRUE(t::openssl_cms_verifies(dir.path(), *definite, pki.root_pem, nullptr));
  auto contains = [](const Bytes& hay, const Bytes& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
  };
  EXPECT_TRUE(contains(*definite, pki.leaf_der));
  // The DER form openssl itself writes holds the same SignerInfo bytes.
  t::write_bytes(dir / "ber.p7m", ber);
  const Bytes der = t::openssl_output({"openssl", "cms", "-cmsout", "-inform", "DER", "-in", (dir / "ber.p7m").string(),
                                       "-outform", "DER", "-out", (dir / "der.p7m").string()},
                                      dir / "der.p7m");
  ASSERT_FALSE(der.empty());
  auto signer_infos = [](const Bytes& cms) {
    namespace walk = asn1::walk;
    auto ci = walk::der_sequence_children(cms).value();
    auto sd = walk::der_sequence_children(walk::der_take_tlv(ci[1].content)->first.encoding).value();
    return Bytes(sd.back().encoding.begin(), sd.back().encoding.end());
  };
  EXPECT_EQ(signer_infos(*definite), signer_infos(der));
}

}  // namespace
