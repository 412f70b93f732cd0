// Data-object timestamps signed inside the SignedProperties of an xmlsec1 signature: the data each covers
// (checked against xmllint's canonical document, which xmlsec1's own reference digest confirms), the digests
// shared between tokens that cover the same data, the Includes that cover nothing, and the verdict when the
// signer's certificate is revoked and a content timestamp contradicts the proof of existence.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "verify/tree/tree_parse.h"
#include "verify/xades/content_timestamps.h"
#include "verify/xades/xades_evidence_fixture.h"

namespace {

using namespace dravik_test::xades_evidence;
namespace xa = dravik_qes_core::verify::xades;

const std::string kC14n11 = "http://www.w3.org/2006/12/xml-c14n11";

// A content timestamp element: `includes` (Include elements) first, then the method when given, then the token.
std::string content_element(const std::string& name, const Bytes& token, const std::string& includes = "",
                            const std::optional<std::string>& method = x::kExc) {
  return "<xades:" + name + ">" + includes +
         (method ? "<ds:CanonicalizationMethod Algorithm=\"" + *method + "\"/>" : std::string()) +
         "<xades:EncapsulatedTimeStamp>" + b64(token) + "</xades:EncapsulatedTimeStamp></xades:" + name + ">";
}

std::string include(const std::string& uri, const char* referenced = "true") {
  std::string out = "<xades:Include URI=\"" + uri + "\"";
  if (referenced != nullptr) out += std::string(" referencedData=\"") + referenced + "\"";
  return out + "/>";
}

std::string all(const Bytes& token, const std::optional<std::string>& method = x::kExc) {
  return content_element("AllDataObjectsTimeStamp", token, "", method);
}
std::string individual(const Bytes& token, const std::string& includes) {
  return content_element("IndividualDataObjectsTimeStamp", token, includes);
}

struct Walk {
  std::vector<xa::DataObjectTimestamp> items;
  std::size_t computed = 0;
};

// Every content timestamp of the one signature in `xml`, as the verifier reads them.
Walk walk(const std::string& xml, const std::vector<Bytes>& anchors) {
  Walk out;
  auto parsed = v::tree::xml_tree_parse(std::string_view(xml), 100000, std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(parsed.has_value());
  if (!parsed) return out;
  const v::tree::XmlTree& tree = *parsed;
  const auto signatures = v::tree::xml_descendants(*tree.root, "Signature");
  EXPECT_EQ(signatures.size(), 1u);
  const auto scope = xa::signature_scope(tree, *signatures.front());
  const auto holders = v::tree::xml_descendants(*tree.root, "SignedDataObjectProperties");
  EXPECT_EQ(holders.size(), 1u);
  if (!scope || holders.size() != 1) return out;
  xa::DataObjectTimestampCursor cursor;
  cursor.parents = *v::tree::xml_path_to(*tree.root, *holders.front());
  cursor.parents.push_back(holders.front());
  cursor.elements = xa::data_object_timestamp_elements(xa::child_elements(*holders.front()), cursor.parents);
  xa::TimestampDigestCache cache;
  const std::vector<Bytes> certs;
  const xa::ContentTimestampTrust trust{anchors, certs, now()};
  while (auto item = xa::next_data_object_timestamp(cursor, *scope, trust, cache)) {
    out.items.push_back(std::move(*item));
  }
  out.computed = cache.computed;
  return out;
}

Bytes sha256(const std::string& s) {
  Bytes d(SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d.data());
  return d;
}

// Which tokens get a digest of their covered data, and that the digest is the document's own.
TEST(XadesContentTimestamps, CoveredDataAndSelections) {
  EvidenceFixture f;
  ASSERT_FALSE(f.signed_xml.empty());
  const std::string document = f.document_c14n();
  t::write_file(f.dir / "doc.c14n", document);
  const Bytes token = t::openssl_ts_token(f.dir.path(), f.tsa, f.dir / "doc.c14n");
  ASSERT_TRUE(t::openssl_ts_verifies(f.dir.path(), token, f.dir / "doc.c14n", f.tsa.root_pem));
  t::TsaPki stranger = t::make_tsa_pki(f.dir.path(), "Y");

  struct Case {
    const char* name;
    std::string properties;
    std::vector<bool> covered;  // per item: a digest is given
    std::size_t computed;       // digests worked out
  };
  const std::vector<Case> cases = {
      {"two alike share one digest", all(token) + all(token), {true, true}, 1},
      {"inclusive and exclusive are two keys", all(token) + all(token, std::nullopt), {true, true}, 2},
      {"an Include of the document reference", individual(token, include("#r-doc")), {true}, 1},
      {"Include without referencedData", individual(token, include("#r-doc", nullptr)), {false}, 0},
      {"Include with referencedData false", individual(token, include("#r-doc", "false")), {false}, 0},
      {"Include of the properties' reference", individual(token, include("#r-sp")), {false}, 1},
      {"Include of the document twice", individual(token, include("#r-doc") + include("#r-doc")), {false}, 1},
      {"Include of no reference", individual(token, include("#sp")), {false}, 1},
      {"nine Includes", individual(token, [] {
         std::string s;
         for (int i = 0; i < 9; ++i) s += include("#r-doc");
         return s;
       }()),
       {false}, 0},
      {"no Include", individual(token, ""), {false}, 0},
      {"C14N 1.1", all(token, kC14n11), {false}, 0},
      {"an XMLTimeStamp gives no item",
       "<xades:AllDataObjectsTimeStamp><xades:XMLTimeStamp/></xades:AllDataObjectsTimeStamp>", {}, 0},
      {"a foreign namespace gives no item",
       "<o:AllDataObjectsTimeStamp xmlns:o=\"urn:other\"><xades:EncapsulatedTimeStamp>" + b64(token) +
           "</xades:EncapsulatedTimeStamp></o:AllDataObjectsTimeStamp>",
       {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.sign({.shape = x::Shape::Enveloped, .data_object_properties = c.properties, .reference_ids = true});
    ASSERT_FALSE(f.signed_xml.empty());
    ASSERT_TRUE(x::xmlsec_verifies(f.dir.path(), f.signer.files, f.signed_xml));
    const Walk w = walk(f.signed_xml, {f.tsa.root.der});
    ASSERT_EQ(w.items.size(), c.covered.size());
    for (std::size_t i = 0; i < w.items.size(); ++i) {
      EXPECT_EQ(w.items[i].token, token);
      EXPECT_EQ(w.items[i].covered_digest.has_value(), c.covered[i]) << i;
      if (w.items[i].covered_digest) {
        EXPECT_EQ(*w.items[i].covered_digest, sha256(document)) << i;
      }
    }
    EXPECT_EQ(w.computed, c.computed);
  }

  // A token from an authority that does not chain to an anchor is not digested for.
  f.sign({.shape = x::Shape::Enveloped, .data_object_properties = all(token), .reference_ids = true});
  const Walk untrusted = walk(f.signed_xml, {stranger.root.der});
  ASSERT_EQ(untrusted.items.size(), 1u);
  EXPECT_FALSE(untrusted.items[0].covered_digest.has_value());
  EXPECT_EQ(untrusted.computed, 0u);

  // Only the first eight timestamp elements are looked at, whatever their namespace.
  std::string nine = "<o:AllDataObjectsTimeStamp xmlns:o=\"urn:other\"/>";
  for (int i = 0; i < 8; ++i) nine += all(token);
  f.sign({.shape = x::Shape::Enveloped, .data_object_properties = nine, .reference_ids = true});
  EXPECT_EQ(walk(f.signed_xml, {f.tsa.root.der}).items.size(), 7u);
}

// A signer revoked after the signature timestamp: a content timestamp made after that revocation contradicts the
// proof of existence, so the signature cannot be judged; one made before it changes nothing, and neither does one
// that covers nothing.
TEST(XadesContentTimestamps, RevokedSignerAgainstContentTimestamps) {
  const std::int64_t day = 86400;
  EvidenceFixture f(now() + 30 * day, now() - 10 * day);
  ASSERT_FALSE(f.signed_xml.empty());
  const std::int64_t revoked_at = f.t0 - 2 * day;
  const std::string document = f.document_c14n();
  const Bytes revoking_crl = t::build_crl(
      f.signer.root, {.this_update = f.t0 - 3600, .next_update = f.t0 + 7 * day,
                      .entries = {{t::serial_of(f.signer.leaf.der), revoked_at, 1, {}}}});

  struct Case {
    const char* name;
    std::int64_t content_at;
    bool include_form;
    bool covers;  // the token is over the document, else over other bytes
    bool conflict;
  };
  const Case cases[] = {
      {"all, after the revocation", f.t0 - day, false, true, true},
      {"individual, after the revocation", f.t0 - day, true, true, true},
      {"all, before the revocation", f.t0 - 4 * day, false, true, false},
      {"all, after the revocation, over other data", f.t0 - day, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes content = token_at(f.dir.path(), f.tsa, c.covers ? document : document + " ", c.content_at);
    ASSERT_FALSE(content.empty());
    f.sign({.shape = x::Shape::Enveloped,
            .data_object_properties = c.include_form ? individual(content, include("#r-doc")) : all(content),
            .reference_ids = true});
    ASSERT_FALSE(f.signed_xml.empty());
    // The signature timestamp, three days old, is the proof of existence; the revocation comes a day later.
    const Bytes sig_token = token_at(f.dir.path(), f.tsa, f.canonical_value, f.t0 - 3 * day);
    const std::string items = timestamp_element("SignatureTimeStamp", sig_token) + f.certificates() +
                              revocation_values(revoking_crl, f.tsa_ocsp());
    const v::VerifyReport r = f.verify(with_unsigned(f.signed_xml, items));
    ASSERT_EQ(r.signatures.size(), 1u);
    const v::SignatureReport& s = r.signatures[0];
    const std::string note = s.note.value_or("");
    EXPECT_EQ(s.revocation_status, v::RevocationStatus::RevokedAfterPoe) << note;
    EXPECT_EQ(s.revocation_time_conflict, c.conflict) << note;
    EXPECT_EQ(s.verdict, c.conflict ? v::VerdictTr::Dogrulanamadi : v::VerdictTr::Gecerli) << note;
    EXPECT_EQ(note.find("İmzanın zaman kanıtları birbiriyle çelişiyor") != std::string::npos, c.conflict) << note;
    EXPECT_EQ(note.find("Sertifika imzadan sonra iptal edildi; imza anında geçerliydi") != std::string::npos,
              !c.conflict)
        << note;
  }
}

// A signer revoked with nothing proving the signature older: a content timestamp made after the revocation shows
// the content itself came later, which an online check of its authority could settle; one made before it, or one
// that covers other bytes, shows nothing of the kind.
TEST(XadesContentTimestamps, ContentAfterTheRevocationWithoutOtherProof) {
  const std::int64_t day = 86400;
  EvidenceFixture f(now() + 30 * day, now() - 10 * day);
  ASSERT_FALSE(f.signed_xml.empty());
  const std::int64_t revoked_at = f.t0 - 2 * day;
  const std::string document = f.document_c14n();
  const Bytes revoking_crl = t::build_crl(
      f.signer.root, {.this_update = f.t0 - 3600, .next_update = f.t0 + 7 * day,
                      .entries = {{t::serial_of(f.signer.leaf.der), revoked_at, 1, {}}}});
  struct Case {
    const char* name;
    std::int64_t content_at;
    bool covers;
    bool after_revocation;
  };
  const Case cases[] = {
      {"after the revocation", f.t0 - day, true, true},
      {"before the revocation", f.t0 - 3 * day, true, false},
      {"after the revocation, over other data", f.t0 - day, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes content = token_at(f.dir.path(), f.tsa, c.covers ? document : document + " ", c.content_at);
    ASSERT_FALSE(content.empty());
    f.sign({.shape = x::Shape::Enveloped, .data_object_properties = all(content), .reference_ids = true});
    ASSERT_FALSE(f.signed_xml.empty());
    const std::string items = f.certificates() + revocation_values(revoking_crl, f.tsa_ocsp());
    const v::VerifyReport r = f.verify(with_unsigned(f.signed_xml, items));
    ASSERT_EQ(r.signatures.size(), 1u);
    const v::SignatureReport& s = r.signatures[0];
    const std::string note = s.note.value_or("");
    EXPECT_EQ(s.revocation_status, v::RevocationStatus::Revoked) << note;
    EXPECT_NE(s.verdict, v::VerdictTr::Gecerli) << note;
    EXPECT_FALSE(s.revocation_time_conflict);
    EXPECT_EQ(s.tsa_online_eligible, c.after_revocation) << note;
  }
}

}  // namespace
