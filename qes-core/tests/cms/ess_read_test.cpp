// Reading signingCertificateV2 and the older signingCertificate from SignerInfos, and the identifier the signing
// side writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asn1/der.h"
#include "cms/cms_builder.h"
#include "cms/ess_cert.h"
#include "cms/ess_read.h"
#include "cms/openssl_cms.h"
#include "cms/signed_data.h"
#include "kit/cert_factory.h"
#include "support/temp_dir.h"

namespace {

namespace cms = dravik_qes_core::cms;
namespace der = dravik_qes_core::asn1::der;
namespace t = dravik_test;
using Bytes = std::vector<std::uint8_t>;
using dravik_qes_core::x509::DigestAlgId;

// Digests the certificate outside this process: the PEM is rewritten as DER to c.der in `dir`, and
// `openssl dgst -binary` prints the raw 32 bytes, which become the result. The digest must cover
// the DER, since the PEM text of the same certificate hashes to something else. A second call in
// the same directory replaces c.der.
Bytes sha256_by_command(const std::filesystem::path& pem, const std::filesystem::path& dir) {
  Bytes der_bytes = t::openssl_output({"openssl", "x509", "-in", pem, "-outform", "DER", "-out", dir / "c.der"}, dir / "c.der");
  auto r = t::run_command({"openssl", "dgst", "-sha256", "-binary", dir / "c.der"});
  return Bytes(r.out.begin(), r.out.end());
}

// The signatures come from `openssl cms -sign -cades`, so the reader is held against an encoder
// that is not the project's own. With sha256 the hashAlgorithm equals the DEFAULT and is left out
// of the entry; with sha384 it has to be written, so the two rounds take both paths.
TEST(EssRead, OpensslCadesFilesImplicitAndExplicitHash) {
  t::TempDir dir;
  auto pki = t::openssl_pki(dir.path(), "e", "ec:P-384");
  t::write_file(dir / "c.txt", "icerik");
  for (const auto& [md, id] : {std::pair{"sha256", DigestAlgId::Sha256}, std::pair{"sha384", DigestAlgId::Sha384}}) {
    SCOPED_TRACE(md);
    Bytes sig = t::openssl_cms_sign(dir.path(), pki, dir / "c.txt", {"-md", md});
    auto sd = cms::cms_parse_signed_data(sig);
    ASSERT_TRUE(sd) << sd.error();
    auto reading = cms::read_signing_certificate_v2(sd->signer_infos[0]);
    // get_if gives null when the reading holds another alternative, so the assertion has to come
    // before the first use of `hash`.
    auto* hash = std::get_if<cms::EssCertHash>(&reading);
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(hash->id, id);
    EXPECT_EQ(hash->cert_hash, t::digest_of(id == DigestAlgId::Sha256 ? t::kOidSha256 : t::kOidSha384, pki.leaf_der));
    // The command helper only computes SHA-256, so the sha384 round rests on digest_of alone.
    if (id == DigestAlgId::Sha256) { EXPECT_EQ(hash->cert_hash, sha256_by_command(pki.leaf_pem, dir.path())); }
  }
}

// Puts `value` into a SignerInfo as its single signed attribute, sends it through the real parser
// and returns what the v2 reader makes of it. cms_attr copies the value unchecked, so malformed
// DER reaches the reader as given. The leaf only supplies the signer identifier and the key; the
// hashes inside `value` need not match it.
cms::EssReading read_value(const Bytes& value, const std::string& type = "1.2.840.113549.1.9.16.2.47") {
  auto leaf = t::make_root("Imzaci", t::utc(2025, 1, 1), t::utc(2030, 1, 1));
  t::SignerSpec s;
  s.cert_der = leaf.der;
  s.key = leaf.key;
  // ecdsa-with-SHA256 is written by hand because signer_info copies this field as it stands; it
  // agrees with the SHA-256 that sign_bytes uses while sign_md is null.
  s.signature_alg = t::alg_id("1.2.840.10045.4.3.2");
  s.signed_attrs = std::vector<Bytes>{t::cms_attr(type, {value})};
  t::SignedDataSpec spec;
  spec.signer_infos = {t::signer_info(s)};
  auto sd = cms::cms_parse_signed_data(t::signed_data_content_info(spec));
  if (!sd) ADD_FAILURE() << sd.error();
  return cms::read_signing_certificate_v2(sd->signer_infos[0]);
}

TEST(EssRead, CraftedValues) {
  const Bytes h32(32, 0xAA), h20(20, 0xBB), h48(48, 0xCC);
  // One certificate entry: without `alg` the algorithm is left out, which the format defines as
  // SHA-256.
  auto entry = [](const Bytes& h, std::optional<std::string> alg = std::nullopt) {
    std::vector<Bytes> parts;
    if (alg) parts.push_back(t::alg_id(*alg));
    parts.push_back(der::octet_string(h));
    return der::sequence(parts);
  };
  // Wraps the entries twice: the inner SEQUENCE is the list, the outer one the attribute value. A
  // single h32 entry gives 34 bytes of OCTET STRING, 36 with the entry header, 38 with the list's
  // and 40 in all.
  auto value = [](std::vector<Bytes> entries) { return der::sequence({der::sequence(entries)}); };
  struct Case {
    const char* name;
    Bytes value;
    cms::EssReading want;
  };
  // Only the first entry of the list decides the result. The hash length is not compared with the
  // algorithm, so 20 bytes without an algorithm still read as Sha256, while SHA-1 named outright
  // is unreadable. After the list a SEQUENCE may follow, but an INTEGER there spoils the whole
  // value.
  const std::vector<Case> cases = {
      {"implicit sha256", value({entry(h32)}), cms::EssCertHash{h32, DigestAlgId::Sha256}},
      {"explicit sha256", value({entry(h32, t::kOidSha256)}), cms::EssCertHash{h32, DigestAlgId::Sha256}},
      {"explicit sha384", value({entry(h48, t::kOidSha384)}), cms::EssCertHash{h48, DigestAlgId::Sha384}},
      {"explicit sha1", value({entry(h20, t::kOidSha1)}), cms::EssUnreadable{}},
      {"empty list", value({}), cms::EssUnreadable{}},
      {"first of two entries", value({entry(h32), entry(h20)}), cms::EssCertHash{h32, DigestAlgId::Sha256}},
      {"20-byte hash kept as stored", value({entry(h20)}), cms::EssCertHash{h20, DigestAlgId::Sha256}},
      {"with policies", der::sequence({der::sequence({entry(h32)}), der::sequence({})}),
       cms::EssCertHash{h32, DigestAlgId::Sha256}},
      {"other content after certs", der::sequence({der::sequence({entry(h32)}), der::integer_from_content({1})}),
       cms::EssUnreadable{}},
      {"not a sequence", der::octet_string(h32), cms::EssUnreadable{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_value(c.value), c.want);
  }
  // Only the version 1 attribute: absent.
  EXPECT_EQ(read_value(value({entry(h20)}), "1.2.840.113549.1.9.16.2.12"), cms::EssReading(cms::EssAbsent{}));
}

// The binding a signer states when v2, v1 or both are there, usable or not.
TEST(EssRead, VersionOneAndTwoTogether) {
  auto leaf = t::make_root("Imzaci", t::utc(2025, 1, 1), t::utc(2030, 1, 1));
  // Takes the complete attribute list and calls the reader that weighs both versions. signer_info
  // writes the attributes in the order given, without DER sorting, so {v1, v2} and {v2, v1} really
  // are different inputs.
  auto read = [&](std::vector<Bytes> attrs) {
    t::SignerSpec s;
    s.cert_der = leaf.der;
    s.key = leaf.key;
    s.signature_alg = t::alg_id("1.2.840.10045.4.3.2");
    s.signed_attrs = attrs;
    t::SignedDataSpec spec;
    spec.signer_infos = {t::signer_info(s)};
    auto sd = cms::cms_parse_signed_data(t::signed_data_content_info(spec));
    if (!sd) ADD_FAILURE() << sd.error();
    return cms::read_signing_certificate(sd->signer_infos[0]);
  };
  const Bytes sha1 = t::digest_of(t::kOidSha1, leaf.der);
  const Bytes sha256 = t::digest_of(t::kOidSha256, leaf.der);
  const Bytes v1 = t::ess_v1_attr(leaf.der);
  const Bytes v2 = t::ess_v2_attr(leaf.der);
  // Names SHA-1 in its hashAlgorithm, which the reader does not accept in a v2 entry, although the
  // digest itself is right.
  const Bytes v2_sha1 = t::ess_v2_attr(leaf.der, t::kOidSha1, false);
  // Carries the right OID and digest but lacks the nested SEQUENCEs around the OCTET STRING.
  const Bytes v1_broken = t::cms_attr("1.2.840.113549.1.9.16.2.12", {der::octet_string(sha1)});
  struct Case {
    const char* name;
    std::vector<Bytes> attrs;
    cms::EssReading want;
  };
  // A usable v2 wins whatever the order, and v1 counts only when v2 is missing or unusable. A v1
  // result keeps Sha256 as its id; the third field, true, is what marks the 20-byte hash as SHA-1.
  // Unreadable means an attribute was there but none could be used, absent that there was none.
  const std::vector<Case> cases = {
      {"v1 only", {v1}, cms::EssCertHash{sha1, DigestAlgId::Sha256, true}},
      {"v2 before v1", {v2, v1}, cms::EssCertHash{sha256, DigestAlgId::Sha256}},
      {"v1 before v2", {v1, v2}, cms::EssCertHash{sha256, DigestAlgId::Sha256}},
      {"unusable v2, usable v1", {v2_sha1, v1}, cms::EssCertHash{sha1, DigestAlgId::Sha256, true}},
      {"unusable v2 alone", {v2_sha1}, cms::EssUnreadable{}},
      {"unreadable v1 alone", {v1_broken}, cms::EssUnreadable{}},
      {"neither", {t::content_type_attr(t::kOidIdData)}, cms::EssAbsent{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.attrs), c.want);
  }
}

// The certificate digest a v1 hash is compared with is SHA-1 over the whole DER, as `openssl dgst -sha1` gives it.
TEST(EssRead, VersionOneDigestIsSha1OfTheCertificate) {
  t::TempDir dir;
  auto pki = t::openssl_pki(dir.path(), "v1", "ec:P-256");
  t::write_bytes(dir / "leaf.der", pki.leaf_der);
  auto r = t::run_command({"openssl", "dgst", "-sha1", "-binary", dir / "leaf.der"});
  const Bytes by_command(r.out.begin(), r.out.end());
  // Stops here if the command gave no proper digest, before its output serves as the expected
  // value.
  ASSERT_EQ(by_command.size(), 20u);
  // The hash is left empty because only the algorithm choice matters: the flag overrides the id,
  // so true gives SHA-1 and false gives the digest the id names.
  EXPECT_EQ(cms::ess_cert_digest(cms::EssCertHash{{}, DigestAlgId::Sha256, true}, pki.leaf_der), by_command);
  EXPECT_EQ(cms::ess_cert_digest(cms::EssCertHash{{}, DigestAlgId::Sha256, false}, pki.leaf_der),
            t::digest_of(t::kOidSha256, pki.leaf_der));
}

// Follows the identifier from the signing side through its encoder, then through two readers: the
// openssl command and the project's own.
TEST(EssRead, SignerIdentifierRoundTrip) {
  t::TempDir dir;
  auto pki = t::openssl_pki(dir.path(), "r", "rsa:2048");
  auto ids = cms::ess_cert_ids_for_signer(pki.leaf_der);
  ASSERT_TRUE(ids);
  auto encoded = cms::ess_cert_id_v2_der(*ids);
  ASSERT_TRUE(encoded);
  // The openssl command reads the same structure: SEQUENCE { SEQUENCE { OCTET STRING, SEQUENCE { ... } } }.
  t::write_bytes(dir / "ids.der", *encoded);
  auto parsed = t::run_command({"openssl", "asn1parse", "-inform", "DER", "-in", dir / "ids.der"});
  EXPECT_EQ(parsed.exit_code, 0);
  EXPECT_NE(parsed.out.find("OCTET STRING      [HEX DUMP]:"), std::string::npos);
  // Context tag 4 is the directoryName choice of a GeneralName, so this line and the INTEGER show
  // that the issuer name and serial number were written beside the hash.
  EXPECT_NE(parsed.out.find("cont [ 4 ]"), std::string::npos);
  EXPECT_NE(parsed.out.find("INTEGER"), std::string::npos);
  EXPECT_EQ((*ids)[0].cert_hash, sha256_by_command(pki.leaf_pem, dir.path()));
  // The encoder returns only the list of entries, so one more SEQUENCE is needed to make it an
  // attribute value.
  EXPECT_EQ(read_value(der::sequence({*encoded})), cms::EssReading(cms::EssCertHash{(*ids)[0].cert_hash, DigestAlgId::Sha256}));
}

}  // namespace
