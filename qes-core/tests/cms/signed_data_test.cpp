// Decoding a CMS SignedData: what is read, the tolerance rules and the refusal texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "asn1/der.h"
#include "asn1/der_walk.h"
#include "cms/signed_data.h"
#include "cms/signer_lookup.h"
#include "kit/cert_factory.h"
#include "cms/cms_builder.h"
#include "cms/openssl_cms.h"
#include "support/temp_dir.h"

namespace {

namespace cms = dravik_qes_core::cms;
namespace der = dravik_qes_core::asn1::der;
using dravik_test::Bytes;

// Makes an owning copy of a view so that EXPECT_EQ can compare it with other Bytes; std::span has
// no equality operator of its own.
Bytes copy_of(std::span<const std::uint8_t> view) { return Bytes(view.begin(), view.end()); }

// Compares addresses, not contents. This is how the tests tell a view that points into the input
// from one that points into storage of its own. A view ending exactly at the buffer's end counts
// as inside.
bool lies_within(std::span<const std::uint8_t> view, const Bytes& buffer) {
  return view.data() >= buffer.data() && view.data() + view.size() <= buffer.data() + buffer.size();
}

TEST(SignedDataParse, OpensslAttachedSignature) {
  dravik_test::TempDir dir;
  auto pki = dravik_test::openssl_pki(dir.path(), "p", "rsa:2048");
  dravik_test::write_file(dir / "c.txt", "imzali icerik");
  // "-nodetach" puts the content inside the signature and "-certfile" adds the root beside the
  // signer's own certificate, which is why two certificates are expected below.
  Bytes sig = dravik_test::openssl_cms_sign(dir.path(), pki, dir / "c.txt", {"-nodetach", "-certfile", pki.root_pem});
  ASSERT_FALSE(sig.empty());
  Bytes trailing = sig;
  // Three bytes after the end of the outer element. The loop holds this input to the same
  // expectations as the bare signature, so the reader has to stop at the announced length and
  // ignore what follows.
  trailing.insert(trailing.end(), {0x00, 0x01, 0x02});
  for (const Bytes* input : {&sig, &trailing}) {
    auto sd = cms::cms_parse_signed_data(*input);
    ASSERT_TRUE(sd) << sd.error();
    EXPECT_EQ(sd->econtent_type, "1.2.840.113549.1.7.1");
    ASSERT_TRUE(sd->econtent);
    // The view covers the whole OCTET STRING element and not just the text: 13 characters of
    // content are compared as 04 0D followed by those 13 bytes. A caller that needs the bare
    // content has to step over the header first.
    EXPECT_EQ(copy_of(*sd->econtent), der::octet_string(Bytes{'i', 'm', 'z', 'a', 'l', 'i', ' ', 'i', 'c', 'e', 'r', 'i', 'k'}));
    ASSERT_TRUE(sd->certificates);
    EXPECT_EQ(sd->certificates->size(), 2u);
    ASSERT_EQ(sd->signer_infos.size(), 1u);
    const auto& si = sd->signer_infos[0];
    EXPECT_EQ(si.digest_algorithm.oid, "2.16.840.1.101.3.4.2.1");
    // rfind with position 0 acts as a prefix test. Both the plain RSA identifier and the combined
    // ones with a hash lie under this arc, so the test does not depend on which of them openssl
    // writes.
    EXPECT_EQ(si.signature_algorithm.oid.rfind("1.2.840.113549.1.1.", 0), 0u);
    EXPECT_EQ(si.signature.size(), 256u);
    ASSERT_TRUE(si.signed_attrs);
    // The SignerIdentifier has to pick the signer out of two carried certificates; finding the
    // root instead would fail the comparison with leaf_der.
    auto found = cms::find_cert_by_issuer_serial(*sd, si.sid);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->second, pki.leaf_der);
  }
}

// A plain DER ContentInfo is read without decoding and encoding it again; the streamed (indefinite-length)
// form of the same signature goes through the decoder. Both readings give the same SignedData.
TEST(SignedDataParse, PlainAndStreamedFormsReadAlike) {
  dravik_test::TempDir dir;
  auto pki = dravik_test::openssl_pki(dir.path(), "p", "rsa:2048");
  std::string content;
  // A cycling alphabet rather than one repeated byte, so that pieces of the streamed content
  // joined in the wrong order would change the result unless they were shifted by a multiple of
  // 26.
  for (int i = 0; i < 50000; ++i) content += static_cast<char>('a' + i % 26);
  dravik_test::write_file(dir / "c.txt", content);
  Bytes streamed = dravik_test::openssl_cms_sign(dir.path(), pki, dir / "c.txt", {"-nodetach", "-stream"});
  // The plain form is openssl's DER re-encoding of the streamed one, so both carry the same signing time and
  // signature value whatever second each was made in.
  dravik_test::write_bytes(dir / "streamed.p7s", streamed);
  Bytes plain = dravik_test::openssl_output({"openssl", "cms", "-cmsout", "-inform", "DER", "-in", dir / "streamed.p7s",
                                             "-outform", "DER", "-out", dir / "plain.p7s"},
                                            dir / "plain.p7s");
  ASSERT_FALSE(plain.empty());
  ASSERT_FALSE(streamed.empty());
  // Byte 0 is the tag and byte 1 starts the length, where 0x80 means indefinite. These two checks
  // keep the comparison meaningful: if openssl wrote both files with a definite length, both
  // parses would take the same path and agree trivially.
  ASSERT_EQ(streamed[1], 0x80) << "the streamed form has an indefinite length";
  ASSERT_NE(plain[1], 0x80);
  auto a = cms::cms_parse_signed_data(plain);
  auto b = cms::cms_parse_signed_data(streamed);
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(a->version, b->version);
  EXPECT_EQ(a->econtent_type, b->econtent_type);
  ASSERT_TRUE(a->econtent && b->econtent);
  EXPECT_EQ(copy_of(*a->econtent), copy_of(*b->econtent));
  EXPECT_EQ(copy_of(*a->econtent), der::octet_string(Bytes(content.begin(), content.end())));
  // The plain form's content is read where it lies; the streamed one's was encoded again and is owned by the
  // record, which keeps it through a move.
  EXPECT_TRUE(lies_within(*a->econtent, plain));
  // Empty storage says that nothing was copied, so the record depends on `plain`: its econtent is
  // valid just as long as that buffer lives and is not changed.
  EXPECT_TRUE(a->econtent_storage.empty());
  EXPECT_TRUE(lies_within(*b->econtent, b->econtent_storage));
  // Declared outside the block so that the record it was moved from is destroyed before the
  // content is read. Moving a vector hands over its heap buffer, which keeps a view into
  // econtent_storage valid; a copy that merely repeated the view would point into the destroyed
  // record.
  std::optional<cms::ParsedSignedData> moved;
  {
    auto again = cms::cms_parse_signed_data(streamed);
    ASSERT_TRUE(again);
    moved.emplace(std::move(*again));
  }
  EXPECT_EQ(copy_of(*moved->econtent), der::octet_string(Bytes(content.begin(), content.end())));
  ASSERT_TRUE(a->certificates && b->certificates);
  ASSERT_EQ(a->certificates->size(), b->certificates->size());
  for (std::size_t i = 0; i < a->certificates->size(); ++i) {
    EXPECT_EQ((*a->certificates)[i].der, (*b->certificates)[i].der);
  }
  ASSERT_EQ(a->signer_infos.size(), 1u);
  ASSERT_EQ(b->signer_infos.size(), 1u);
  EXPECT_EQ(a->signer_infos[0].signature, b->signer_infos[0].signature);
  ASSERT_TRUE(a->signer_infos[0].signed_attrs && b->signer_infos[0].signed_attrs);
  EXPECT_EQ(a->signer_infos[0].signed_attrs->size(), b->signer_infos[0].signed_attrs->size());

  // A ContentInfo that is plain but not a SignedData, or whose [0] holds more than the SignedData, is read
  // by the decoder and refused as before.
  auto rewrap = [&](const Bytes& type, const Bytes& inner) {
    // Builds SEQUENCE { type, [0] { inner } } from parts that are already encoded. The lengths are
    // computed anew each time, so a changed part gives a wrong ContentInfo and not a broken
    // encoding.
    Bytes body = type;
    Bytes tagged = der::tlv(0xA0, inner);
    body.insert(body.end(), tagged.begin(), tagged.end());
    return der::tlv(0x30, body);
  };
  auto children = dravik_qes_core::asn1::walk::der_sequence_children(plain);
  ASSERT_TRUE(children && children->size() == 2u);
  // For the type the whole element is taken, tag and length included, while for the second child
  // its content is taken, which strips the [0] header and leaves the SignedData itself. rewrap
  // puts that header back.
  const Bytes type((*children)[0].encoding.begin(), (*children)[0].encoding.end());
  const Bytes signed_data((*children)[1].content.begin(), (*children)[1].content.end());
  // The control: the unchanged parts, wrapped again, must parse. The refusals below therefore come
  // from the one change made to each input.
  EXPECT_TRUE(cms::cms_parse_signed_data(rewrap(type, signed_data)));
  Bytes data_type = type;
  // The last arc of 1.2.840.113549.1.7.2 fits in one byte, so turning 2 into 1 names another type
  // without touching any length.
  data_type.back() = 0x01;  // id-data
  auto other = cms::cms_parse_signed_data(rewrap(data_type, signed_data));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "not a SignedData ContentInfo");
  Bytes doubled = signed_data;
  // 05 00 is a well-formed NULL, placed after the SignedData inside [0]. Every element is readable
  // by itself; the fault is that there are two where one belongs.
  doubled.insert(doubled.end(), {0x05, 0x00});
  EXPECT_FALSE(cms::cms_parse_signed_data(rewrap(type, doubled)));
}

// Leaving the attached content out gives a detached signature that openssl verifies against the content, and
// that reads as the same SignedData without it. Only the plain layout is cut; a detached or streamed
// signature is not.
TEST(SignedDataParse, ContentLeftOutIsTheDetachedSignature) {
  dravik_test::TempDir dir;
  auto pki = dravik_test::openssl_pki(dir.path(), "p", "rsa:2048");
  std::string content(70000, 'x');
  for (std::size_t i = 0; i < content.size(); i += 7) content[i] = static_cast<char>('a' + i % 26);
  dravik_test::write_file(dir / "c.txt", content);
  const Bytes attached = dravik_test::openssl_cms_sign(dir.path(), pki, dir / "c.txt", {"-nodetach"});
  const Bytes streamed = dravik_test::openssl_cms_sign(dir.path(), pki, dir / "c.txt", {"-nodetach", "-stream"});
  const Bytes detached = dravik_test::openssl_cms_sign(dir.path(), pki, dir / "c.txt", {});
  ASSERT_FALSE(attached.empty() || streamed.empty() || detached.empty());

  const auto without = cms::cms_without_content(attached);
  ASSERT_TRUE(without);
  // Rearranged, the cut must take away more than 70000 - 16 bytes. If nothing were removed, both
  // sizes would be equal and the comparison would become 70000 < 16, which fails.
  EXPECT_LT(without->size() + content.size(), attached.size() + 16);
  dravik_test::write_bytes(dir / "cut.p7s", *without);
  const auto verified = dravik_test::run_command({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in",
                                                  (dir / "cut.p7s").string(), "-content", (dir / "c.txt").string(),
                                                  "-CAfile", pki.root_pem.string(), "-out", "/dev/null"});
  EXPECT_EQ(verified.exit_code, 0);

  auto whole = cms::cms_parse_signed_data(attached);
  auto cut = cms::cms_parse_signed_data(*without);
  ASSERT_TRUE(whole && cut);
  EXPECT_TRUE(whole->econtent);
  EXPECT_FALSE(cut->econtent);
  EXPECT_EQ(cut->econtent_type, whole->econtent_type);
  ASSERT_EQ(cut->signer_infos.size(), 1u);
  // The signature value has to survive the cut byte for byte. It covers the signed attributes,
  // which hold a digest of the content, and so stays valid when the content travels separately.
  EXPECT_EQ(cut->signer_infos[0].signature, whole->signer_infos[0].signature);

  EXPECT_FALSE(cms::cms_without_content(streamed));
  EXPECT_FALSE(cms::cms_without_content(detached));
  // SEQUENCE { INTEGER 1 } is valid DER with a definite length but no ContentInfo, so a readable
  // outer layer alone is not enough for a cut.
  EXPECT_FALSE(cms::cms_without_content(Bytes{0x30, 0x03, 0x02, 0x01, 0x01}));
}

TEST(SignedDataParse, RefusalTexts) {
  dravik_test::SignedDataSpec data;
  data.content_type = dravik_test::kOidIdData;
  EXPECT_EQ(cms::cms_parse_signed_data(dravik_test::signed_data_content_info(data)).error(),
            "not a SignedData ContentInfo");

  // The first input spends five length bytes (0x85) on the value 2; the second has an indefinite
  // length and holds an object identifier of zero bytes before its end marker. Both must be
  // reported as failures of the outer layer.
  const std::vector<Bytes> bad_lengths = {{0x30, 0x85, 0, 0, 0, 0, 2, 5, 0}, {0x30, 0x80, 0x06, 0x00, 0x00, 0x00}};
  for (const Bytes& b : bad_lengths) {
    auto r = cms::cms_parse_signed_data(b);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("ContentInfo parse: ")) << r.error();
  }
  // A SignedData with a bad version is a SignedData failure, reported as the decoder's text.
  Bytes broken = der::sequence({der::oid("1.2.840.113549.1.7.2"),
                                der::tlv(0xA0, der::sequence({der::octet_string({1}), der::tlv(0x31, Bytes{})}))});
  // The outer type and the [0] wrapper are right here, so the prefix must name the SignedData and
  // not the ContentInfo. An OCTET STRING stands where the version INTEGER belongs.
  auto r = cms::cms_parse_signed_data(broken);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("SignedData parse: ")) << r.error();
  // Some text from the decoder has to follow the prefix; its wording is left open on purpose of
  // the comparison being by length.
  EXPECT_GT(r.error().size(), std::string("SignedData parse: ").size());
}

TEST(SignedDataParse, UnreadableCrlsAreDroppedOtherFailuresKeepTheFirstText) {
  auto root = dravik_test::make_root("Kok", dravik_test::utc(2025, 1, 1), dravik_test::utc(2030, 1, 1));
  // An OCSP-response-shaped SEQUENCE where a CRL is expected: the decoder refuses it.
  const Bytes not_a_crl = der::sequence({der::tlv(0x0A, Bytes{0}), der::tlv(0xA0, der::sequence({}))});
  dravik_test::SignedDataSpec spec;
  spec.certificates = {root.der};
  spec.crls = std::vector<Bytes>{not_a_crl};
  auto sd = cms::cms_parse_signed_data(dravik_test::signed_data_content_info(spec));
  ASSERT_TRUE(sd) << sd.error();
  // The field reads as absent, not as an empty list, while the certificates beside it are kept.
  // Code that uses crls has to test for presence first.
  EXPECT_FALSE(sd->crls);
  ASSERT_TRUE(sd->certificates);
  EXPECT_EQ(sd->certificates->size(), 1u);

  // A readable CRL stays.
  spec.crls = std::vector<Bytes>{dravik_test::make_crl({{"CN", "Kok"}}, root.key, dravik_test::utc(2025, 1, 1),
                                                       dravik_test::utc(2025, 2, 1))};
  sd = cms::cms_parse_signed_data(dravik_test::signed_data_content_info(spec));
  ASSERT_TRUE(sd) << sd.error();
  ASSERT_TRUE(sd->crls);
  EXPECT_EQ(sd->crls->size(), 1u);

  // A certificate that does not decode fails with or without the crls field.
  spec.certificates = {der::sequence({der::integer_from_content({1})})};
  spec.crls = std::vector<Bytes>{not_a_crl};
  auto failed = cms::cms_parse_signed_data(dravik_test::signed_data_content_info(spec));
  ASSERT_FALSE(failed);
  spec.crls.reset();
  auto without = cms::cms_parse_signed_data(dravik_test::signed_data_content_info(spec));
  ASSERT_FALSE(without);
  // With a bad certificate and a bad CRL together, the text must be the one the bad certificate
  // gives alone. Dropping the CRLs must neither hide the certificate failure nor change how it is
  // reported.
  EXPECT_EQ(failed.error(), without.error());
  EXPECT_TRUE(failed.error().starts_with("SignedData parse: "));
}

TEST(SignedDataParse, SubjectKeyIdentifierFindsOnlyThroughTheExtension) {
  auto root = dravik_test::make_root("Kok", dravik_test::utc(2025, 1, 1), dravik_test::utc(2030, 1, 1));
  dravik_test::CertSpec with_ski{{{"CN", "Imzaci"}}, dravik_test::utc(2025, 1, 1), dravik_test::utc(2030, 1, 1),
                                 dravik_test::key_id_extensions()};
  auto leaf = dravik_test::issue(root, with_ski);
  dravik_test::CertSpec without_ski{{{"CN", "Imzaci"}}, dravik_test::utc(2025, 1, 1), dravik_test::utc(2030, 1, 1), {}};
  // The twin shares the leaf's key and subject name and differs in lacking the key identifier
  // extension. A lookup that hashed the public key itself would match both certificates.
  auto twin = dravik_test::issue(root, without_ski, leaf.key);

  dravik_test::SignerSpec s;
  s.cert_der = leaf.der;
  s.key = leaf.key;
  s.signature_alg = dravik_test::alg_id("1.2.840.10045.4.3.2");
  s.signed_attrs = std::vector<Bytes>{};
  s.sid_by_key_id = true;
  dravik_test::SignedDataSpec spec;
  // The twin comes first in the list, so a lookup that accepted it would return it before reaching
  // the leaf, and the comparison with leaf.der would fail.
  spec.certificates = {twin.der, leaf.der};
  spec.signer_infos = {dravik_test::signer_info(s)};
  auto sd = cms::cms_parse_signed_data(dravik_test::signed_data_content_info(spec));
  ASSERT_TRUE(sd) << sd.error();
  ASSERT_TRUE(std::holds_alternative<Bytes>(sd->signer_infos[0].sid));
  auto found = cms::cms_signer_cert_from_sid(*sd, sd->signer_infos[0].sid);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->second, leaf.der);
  spec.certificates = {twin.der};
  sd = cms::cms_parse_signed_data(dravik_test::signed_data_content_info(spec));
  // With the twin alone, nothing carries the identifier that the SignerInfo names. The result is
  // empty, not the certificate that happens to hold the right key.
  EXPECT_FALSE(cms::find_cert_by_issuer_serial(*sd, sd->signer_infos[0].sid));
}

}  // namespace

namespace {

TEST(SignedDataParse, IssuerCandidateFilter) {
  auto root = dravik_test::make_root("Kok", dravik_test::utc(2025, 1, 1), dravik_test::utc(2030, 1, 1));
  auto names = dravik_qes_core::x509::cert_name_ders(root.der);
  ASSERT_TRUE(names);
  // An empty SEQUENCE is a well-formed Name without any parts. It differs from the root's subject,
  // which is all the filter needs to let the root through.
  const Bytes other_subject = der::sequence({});
  auto candidate = cms::issuer_candidate(other_subject, root.der);
  ASSERT_TRUE(candidate);
  EXPECT_EQ(candidate->subject, names->first);
  EXPECT_EQ(candidate->issuer, names->second);
  EXPECT_EQ(candidate->der, root.der);
  // The certificate itself (same subject) and bytes that are no certificate give nothing.
  EXPECT_FALSE(cms::issuer_candidate(names->first, root.der));
  // 30 00 is valid DER, yet holds none of a certificate's fields. The filter answers with an empty
  // result, so callers can hand it bytes they have not decoded before.
  EXPECT_FALSE(cms::issuer_candidate(other_subject, Bytes{0x30, 0x00}));
  EXPECT_FALSE(dravik_qes_core::x509::cert_name_ders(Bytes{0x30, 0x00}));
}

}  // namespace
