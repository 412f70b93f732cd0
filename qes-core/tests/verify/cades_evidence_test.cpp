// The evidence a CAdES file carries, made with the openssl command: the SignedData's crls field (the first 32
// count, a malformed one voids the field), and an archive timestamp v3 over a B-LT file, counted while the
// certificates its hash index lists are in the file and not after one of them is replaced.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include <openssl/sha.h>

#include "asn1/der.h"
#include "cms/openssl_cms.h"
#include "cms/signed_data.h"
#include "support/revocation_pki.h"
#include "verify/cades_verify.h"
#include "verify/dispatch.h"
#include "verify/tsa_token_builder.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
namespace der = dravik_qes_core::asn1::der;
using Bytes = std::vector<std::uint8_t>;

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

Bytes sha256(std::span<const std::uint8_t> data) {
  Bytes out(32);
  SHA256(data.data(), data.size(), out.data());
  return out;
}

// Splits a CMS into its ContentInfo parts and the SignedData's elements.
struct CmsParts {
  std::vector<der::Tlv> ci;
  std::vector<der::Tlv> sd;
};
CmsParts split(const Bytes& cms) {
  CmsParts p;
  p.ci = der::split_elements(der::whole_element(cms, 0x30)->content).value();
  auto wrapper = der::whole_element(p.ci[1].whole, 0xA0).value();
  p.sd = der::split_elements(der::whole_element(wrapper.content, 0x30)->content).value();
  return p;
}

Bytes joined(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The SignedData rebuilt: its certificates replaced by `certs` (when given) and a crls field of `crl_items`
// (raw elements) before the SignerInfos; every length written anew.
Bytes with_fields(const Bytes& cms, const std::optional<std::vector<Bytes>>& certs, const std::vector<Bytes>& crl_items) {
  const CmsParts p = split(cms);
  Bytes body;
  for (std::size_t i = 0; i + 1 < p.sd.size(); ++i) {
    if (p.sd[i].tag == 0xA1) continue;
    if (p.sd[i].tag == 0xA0 && certs) {
      const Bytes field = der::tlv(0xA0, joined(*certs));
      body.insert(body.end(), field.begin(), field.end());
      continue;
    }
    body.insert(body.end(), p.sd[i].whole.begin(), p.sd[i].whole.end());
  }
  if (!crl_items.empty()) {
    const Bytes field = der::tlv(0xA1, joined(crl_items));
    body.insert(body.end(), field.begin(), field.end());
  }
  body.insert(body.end(), p.sd.back().whole.begin(), p.sd.back().whole.end());
  const Bytes sd = der::tlv(0x30, body);
  return der::tlv(0x30, joined({Bytes(p.ci[0].whole.begin(), p.ci[0].whole.end()), der::tlv(0xA0, sd)}));
}

v::VerifyReport verify(const Bytes& file, const std::vector<Bytes>& roots, std::int64_t at = now()) {
  return v::verify_file_dispatch(file, std::nullopt, roots, at);
}

TEST(CadesEvidence, CrlsFieldCountsTheFirstThirtyTwoAndNothingWhenOneIsMalformed) {
  t::TempDir dir;
  const t::OpensslPki pki = t::openssl_pki(dir.path(), "c33", "ec:P-256");
  const t::OpensslPki other = t::openssl_pki(dir.path(), "o33", "ec:P-256");
  t::write_file(dir / "content.txt", "otuz uc");
  const Bytes cms = t::openssl_cms_sign(dir.path(), pki, dir / "content.txt", {"-nodetach"});
  ASSERT_FALSE(cms.empty());
  const Bytes revoking =
      t::openssl_gencrl(dir.path(), pki, "R\t351231235959Z\t200101000000Z,keyCompromise\t" + t::openssl_serial_hex(pki.leaf_pem) +
                                  "\tunknown\t/CN=Deneme Imzaci c33\n");
  const Bytes unrelated = t::openssl_gencrl(dir.path(), other, "");
  ASSERT_FALSE(revoking.empty());
  ASSERT_FALSE(unrelated.empty());
  // A SEQUENCE that announces five bytes and ends after two, as the last element of the field (the field's own
  // length stays right, so the file still decodes).
  const Bytes malformed = {0x30, 0x05, 0x02, 0x01};

  auto items = [&](std::size_t count, std::size_t revoking_at, std::optional<std::size_t> malformed_at = {}) {
    std::vector<Bytes> out(count, unrelated);
    out[revoking_at] = revoking;
    if (malformed_at) out[*malformed_at] = malformed;
    return out;
  };
  struct Case {
    const char* name;
    std::vector<Bytes> crls;
    v::RevocationStatus status;
  };
  const Case cases[] = {
      {"the revoking CRL alone", {revoking}, v::RevocationStatus::Revoked},
      {"the revoking CRL 32nd of 33", items(33, 31), v::RevocationStatus::Revoked},
      {"the revoking CRL 33rd of 33", items(33, 32), v::RevocationStatus::NotChecked},
      {"the revoking CRL first, the fifth malformed", items(5, 0, 4), v::RevocationStatus::NotChecked},
      {"the revoking CRL first, five well-formed", items(6, 0), v::RevocationStatus::Revoked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // verify_cades itself: the entry's sniffing already turns away a file that is not DER throughout.
    const auto r = v::verify_cades(with_fields(cms, std::nullopt, c.crls), std::nullopt, {pki.root_der}, now());
    ASSERT_EQ(r.signatures.size(), 1u);
    EXPECT_EQ(r.signatures[0].revocation_status, c.status) << r.signatures[0].note.value_or("");
    if (c.status == v::RevocationStatus::Revoked) {
      EXPECT_EQ(r.signatures[0].sub_indication, v::SubIndication::RevokedNoPoe);
    } else {
      EXPECT_EQ(r.signatures[0].verdict, v::VerdictTr::Gecerli) << r.signatures[0].note.value_or("");
    }
  }
}

// A B-LT CAdES file (signature timestamp, the signer's and the authority's CRLs in the crls field) with an
// archive timestamp v3 whose hash index lists the file's certificates, its CRLs and the signature timestamp.
struct ArchivedCades {
  t::TempDir dir;
  t::OpensslPki pki = t::openssl_pki(dir.path(), "ats", "ec:P-256");
  t::OpensslPki stranger = t::openssl_pki(dir.path(), "yabanci", "ec:P-256");
  t::TsaPki tsa = t::make_tsa_pki(dir.path(), "ats");
  std::string content = "arsiv zaman damgasi";
  std::vector<Bytes> certs;  // as carried, in order
  std::vector<Bytes> crls;
  Bytes base;                // the signed file with certificates and CRLs, no unsigned attributes
  Bytes sig_ts_attr;
  Bytes ats_attr;
  bool ok = false;

  // `ess` is how the authority's tokens name its certificate (see TsaPki).
  explicit ArchivedCades(const std::string& ess = "sha256") {
    tsa.ess_cert_id_alg = ess;
    t::write_file(dir / "content.txt", content);
    const Bytes cms = t::openssl_cms_sign(dir.path(), pki, dir / "content.txt", {"-nodetach", "-certfile", pki.root_pem});
    if (cms.empty()) return;
    certs = {pki.leaf_der, pki.root_der};
    crls = {t::openssl_gencrl(dir.path(), pki, ""),
            t::build_crl(tsa.root, t::CrlSpec{now() - 10, now() + 86400, {}, {}})};
    if (crls[0].empty()) return;
    base = with_fields(cms, certs, crls);
    auto sd = dravik_qes_core::cms::cms_parse_signed_data(base);
    if (!sd) return;
    t::write_bytes(dir / "sigvalue.bin", sd->signer_infos[0].signature);
    const Bytes sig_token = t::openssl_ts_token(dir.path(), tsa, dir / "sigvalue.bin");
    if (sig_token.empty()) return;
    sig_ts_attr = t::signature_timestamp_attr({sig_token});

    // The hash index and the imprint: eContentType, the content's digest, the SignerInfo without its
    // unsigned attributes, the index.
    std::vector<Bytes> cert_hashes, crl_hashes;
    for (const auto& c : certs) cert_hashes.push_back(der::octet_string(sha256(c)));
    for (const auto& c : crls) crl_hashes.push_back(der::octet_string(sha256(c)));
    const auto sig_ts_parts = der::split_elements(der::whole_element(sig_ts_attr, 0x30)->content).value();
    const auto sig_ts_values = der::split_elements(sig_ts_parts[1].content).value();
    Bytes attr_item(sig_ts_parts[0].whole.begin(), sig_ts_parts[0].whole.end());
    attr_item.insert(attr_item.end(), sig_ts_values[0].whole.begin(), sig_ts_values[0].whole.end());
    const Bytes index = der::sequence({der::sequence(cert_hashes), der::sequence(crl_hashes),
                                       der::sequence({der::octet_string(sha256(attr_item))})});
    const CmsParts p = split(base);
    const auto encap = der::split_elements(p.sd[2].content).value();
    const auto signer = der::split_elements(der::split_elements(p.sd.back().content).value()[0].content).value();
    Bytes imprint_input(encap[0].whole.begin(), encap[0].whole.end());
    const Bytes content_digest = sha256(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    imprint_input.insert(imprint_input.end(), content_digest.begin(), content_digest.end());
    for (const auto& part : signer) imprint_input.insert(imprint_input.end(), part.whole.begin(), part.whole.end());
    imprint_input.insert(imprint_input.end(), index.begin(), index.end());
    t::write_bytes(dir / "ats-input.bin", imprint_input);
    const Bytes ats_token = t::openssl_ts_token(dir.path(), tsa, dir / "ats-input.bin");
    if (ats_token.empty()) return;
    const Bytes index_attr = der::sequence({der::oid("0.4.0.19122.1.5"), der::tlv(0x31, index)});
    const Bytes indexed_token = t::cms_with_unsigned_attrs(ats_token, {index_attr});
    ats_attr = der::sequence({der::oid("0.4.0.1733.2.4"), der::tlv(0x31, indexed_token)});
    ok = true;
  }

  // The file with the given certificates (the index stays as made).
  Bytes file(const std::vector<Bytes>& carried, bool archived = true) const {
    std::vector<Bytes> attrs = {sig_ts_attr};
    if (archived) attrs.push_back(ats_attr);
    return t::cms_with_unsigned_attrs(with_fields(base, carried, crls), attrs);
  }
};

TEST(CadesEvidence, ArchiveTimestampV3CountedUntilACertificateChanges) {
  // Both tokens bound by signingCertificateV2, and by the v1 attribute most authorities write.
  for (const std::string ess : {"sha256", "sha1"}) {
    SCOPED_TRACE(ess);
    ArchivedCades a(ess);
    ASSERT_TRUE(a.ok);
    const std::vector<Bytes> roots = {a.pki.root_der, a.tsa.root.der};
    struct Case {
      const char* name;
      Bytes file;
      v::SignatureLevel level;
    };
    const Case cases[] = {
        {"without the archive timestamp", a.file(a.certs, false), v::SignatureLevel::BLT},
        {"as made", a.file(a.certs), v::SignatureLevel::BLTA},
        {"a certificate the index omits added", a.file({a.pki.leaf_der, a.pki.root_der, a.stranger.root_der}),
         v::SignatureLevel::BLTA},
        {"a listed certificate replaced", a.file({a.pki.leaf_der, a.stranger.root_der}), v::SignatureLevel::BLT},
        {"a listed certificate dropped", a.file({a.pki.leaf_der}), v::SignatureLevel::BLT},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const auto r = verify(c.file, roots);
      ASSERT_EQ(r.signatures.size(), 1u);
      const auto& s = r.signatures[0];
      EXPECT_EQ(s.verdict, v::VerdictTr::Gecerli) << s.note.value_or("");
      EXPECT_EQ(s.level, c.level);
      EXPECT_EQ(s.revocation_status, v::RevocationStatus::Good);
    }
    // The file as made is also a valid CMS to openssl, archive timestamp and all.
    t::TempDir out;
    EXPECT_TRUE(t::openssl_cms_verifies(out.path(), a.file(a.certs), a.pki.root_pem, nullptr));
  }
}

}  // namespace
