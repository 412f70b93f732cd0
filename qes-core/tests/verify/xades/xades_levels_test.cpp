// XAdES levels from the unsigned properties of a signature signed by xmlsec1: a signature timestamp over the
// canonical SignatureValue (its input made by xmllint, independently of our canonical XML, and accepted by
// `openssl ts -verify -data`), the certificate and revocation values that lift it to B-LT, and the cases that
// keep a signature lower: a fifth timestamp, a timestamp made after the certificate expired, a broken token.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "support/revocation_pki.h"
#include "verify/dispatch.h"
#include "verify/tst_info.h"
#include "verify/tsa_token_builder.h"
#include "verify/xades/xades_fixture.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
namespace x = dravik_test::xades;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string b64(const Bytes& b) { return dravik_qes_core::util::base64_encode(b); }

// The signer under a root made in memory, so its CRL can be written field by field.
struct Signer {
  t::Issued root, leaf;
  t::OpensslPki files;
};

Signer make_signer(const fs::path& dir, std::int64_t not_before, std::int64_t not_after) {
  Signer s;
  s.root = t::make_root("Deneme Kok L", t::utc(2020, 1, 1), t::utc(2040, 1, 1));
  t::CertSpec spec;
  spec.subject = {{"CN", "Deneme Imzaci L"}};
  spec.not_before = not_before;
  spec.not_after = not_after;
  spec.extensions = t::leaf_extensions();
  s.leaf = t::issue(s.root, spec, t::make_rsa_key(2048));
  s.files.root_pem = dir / "l-root.pem";
  s.files.leaf_pem = dir / "l-leaf.pem";
  s.files.leaf_key = dir / "l-leaf.key";
  t::write_file(s.files.root_pem, t::cert_pem_of(s.root.der));
  t::write_file(s.files.leaf_pem, t::cert_pem_of(s.leaf.der));
  t::write_file(s.files.leaf_key, t::key_pem(s.leaf.key));
  s.files.root_der = s.root.der;
  s.files.leaf_der = s.leaf.der;
  return s;
}

std::string between(const std::string& s, const std::string& open, const std::string& close) {
  const auto a = s.find(open);
  const auto b = s.find(close, a);
  EXPECT_NE(a, std::string::npos) << open;
  return s.substr(a, b + close.size() - a);
}

// Exclusive canonical form of one element by xmllint; `element` must declare every prefix it uses.
std::string xmllint_exc(const fs::path& dir, const std::string& element) {
  t::write_file(dir / "c14n-in.xml", element);
  return t::run_command({"xmllint", "--exc-c14n", (dir / "c14n-in.xml").string()}).out;
}

std::string with_ns(std::string element) {
  const auto end = element.find_first_of(" >/");
  element.insert(end, " xmlns:ds=\"" + x::kDs + "\" xmlns:xades=\"" + x::kXadesNs + "\"");
  return element;
}

// Inclusive canonical form of one element of the signed document by xmllint: the declarations in scope there
// (the document's default namespace, ds, and xades below the qualifying properties) written onto it first.
std::string xmllint_inclusive(const fs::path& dir, std::string element, bool under_properties) {
  const auto end = element.find_first_of(" >/");
  element.insert(end, " xmlns=\"urn:belge\" xmlns:ds=\"" + x::kDs + "\"" +
                          (under_properties ? " xmlns:xades=\"" + x::kXadesNs + "\"" : std::string()));
  t::write_file(dir / "c14n-in.xml", element);
  return t::run_command({"xmllint", "--c14n", (dir / "c14n-in.xml").string()}).out;
}

std::string with_unsigned(const std::string& xml, const std::string& items) {
  std::string out = xml;
  const std::string at = "</xades:SignedProperties>";
  out.insert(out.find(at) + at.size(), "<xades:UnsignedProperties><xades:UnsignedSignatureProperties>" + items +
                                           "</xades:UnsignedSignatureProperties></xades:UnsignedProperties>");
  return out;
}

std::string timestamp_element(const std::string& name, const Bytes& token) {
  return "<xades:" + name + "><ds:CanonicalizationMethod Algorithm=\"" + x::kExc +
         "\"/><xades:EncapsulatedTimeStamp>" + b64(token) + "</xades:EncapsulatedTimeStamp></xades:" + name + ">";
}

std::string certificate_values(const std::vector<Bytes>& certs) {
  std::string out = "<xades:CertificateValues>";
  for (const Bytes& c : certs) out += "<xades:EncapsulatedX509Certificate>" + b64(c) + "</xades:EncapsulatedX509Certificate>";
  return out + "</xades:CertificateValues>";
}

std::string revocation_values(const Bytes& crl, const Bytes& ocsp) {
  return "<xades:RevocationValues><xades:CRLValues><xades:EncapsulatedCRLValue>" + b64(crl) +
         "</xades:EncapsulatedCRLValue></xades:CRLValues><xades:OCSPValues><xades:EncapsulatedOCSPValue>" + b64(ocsp) +
         "</xades:EncapsulatedOCSPValue></xades:OCSPValues></xades:RevocationValues>";
}

// The archive timestamp element, in the 1.4.1 namespace it belongs to; without a CanonicalizationMethod its
// input is in the inclusive form.
std::string archive_element(const Bytes& token, bool exclusive = true) {
  return "<xades141:ArchiveTimeStamp xmlns:xades141=\"http://uri.etsi.org/01903/v1.4.1#\">" +
         (exclusive ? "<ds:CanonicalizationMethod Algorithm=\"" + x::kExc + "\"/>" : std::string()) +
         "<xades:EncapsulatedTimeStamp>" + b64(token) + "</xades:EncapsulatedTimeStamp></xades141:ArchiveTimeStamp>";
}

// Every DigestValue text of the SignedInfo of `xml`, in Reference order.
std::vector<std::string> reference_digests(const std::string& xml) {
  const std::string signed_info = between(xml, "<ds:SignedInfo>", "</ds:SignedInfo>");
  std::vector<std::string> out;
  for (auto at = signed_info.find("<ds:DigestValue>"); at != std::string::npos;
       at = signed_info.find("<ds:DigestValue>", at + 1)) {
    const auto from = at + std::string("<ds:DigestValue>").size();
    out.push_back(signed_info.substr(from, signed_info.find('<', from) - from));
  }
  return out;
}

std::string sha256_b64_of(const std::string& s) { return x::sha256_b64(x::as_bytes(s)); }

// A token over SHA-256 of `input` with the genTime `when`, signed by the authority of `tsa`.
Bytes token_at(const fs::path& dir, const t::TsaPki& tsa, const std::string& input, std::int64_t when) {
  t::TstSpec spec;
  spec.hashed.resize(SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), spec.hashed.data());
  char text[32];
  const auto at = static_cast<std::time_t>(when);
  std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", std::gmtime(&at));
  spec.gen_time = text;
  return t::sign_tst(dir, tsa, t::tst_info_der(spec));
}

struct Fixture {
  t::TempDir dir;
  Signer signer;
  t::TsaPki tsa;
  std::string signed_xml;
  std::string canonical_value;  // the signature timestamp's input
  Bytes token;
  std::int64_t t0 = now();

  explicit Fixture(std::int64_t leaf_not_after = now() + 30 * 86400, std::int64_t leaf_not_before = now() - 86400)
      : signer(make_signer(dir.path(), leaf_not_before, leaf_not_after)), tsa(t::make_tsa_pki(dir.path(), "L")) {
    signed_xml = x::xmlsec_sign(dir.path(), signer.files, x::xades_template({.shape = x::Shape::Enveloped}, signer.leaf.der));
    canonical_value = xmllint_exc(dir.path(), with_ns(between(signed_xml, "<ds:SignatureValue>", "</ds:SignatureValue>")));
    t::write_file(dir / "sv.c14n", canonical_value);
    token = t::openssl_ts_token(dir.path(), tsa, dir / "sv.c14n");
  }

  Bytes signer_crl() const {
    return t::build_crl(signer.root, {.this_update = t0 - 3600, .next_update = t0 + 7 * 86400});
  }
  Bytes tsa_ocsp() const {
    t::OcspSpec spec;
    spec.produced_at = t0 - 60;
    spec.singles.push_back({.serial = t::serial_of(tsa.tsa.der), .issuer = &tsa.root, .this_update = t0 - 60,
                            .next_update = t0 + 7 * 86400});
    return t::build_ocsp(tsa.root, spec);
  }
  std::string certificates() const {
    return certificate_values({signer.leaf.der, signer.root.der, tsa.tsa.der, tsa.root.der});
  }
  std::string revocations() const { return revocation_values(signer_crl(), tsa_ocsp()); }
  std::string values() const { return certificates() + revocations(); }

  // The input of an archive timestamp that follows `items` in the unsigned properties, rebuilt by xmllint: the
  // data of both references (each checked against the digest xmlsec1 signed), SignedInfo, SignatureValue and
  // KeyInfo, then every item in order. Both references end in the exclusive form, so their data is the same
  // whatever the archive timestamp's own form.
  std::string archive_input(const std::vector<std::string>& items, bool exclusive) const {
    std::string doc = signed_xml;
    const std::string end = "</ds:Signature>";
    const auto from = doc.find("<ds:Signature");
    doc.erase(from, doc.find(end) + end.size() - from);
    const std::string whole = xmllint_exc(dir.path(), doc);
    const std::string props =
        xmllint_exc(dir.path(), with_ns(between(signed_xml, "<xades:SignedProperties", "</xades:SignedProperties>")));
    EXPECT_EQ(reference_digests(signed_xml), (std::vector<std::string>{sha256_b64_of(whole), sha256_b64_of(props)}));
    std::string out = whole + props;
    for (const std::string name : {"SignedInfo", "SignatureValue", "KeyInfo"}) {
      const std::string element = between(signed_xml, "<ds:" + name + ">", "</ds:" + name + ">");
      out += exclusive ? xmllint_exc(dir.path(), with_ns(element)) : xmllint_inclusive(dir.path(), element, false);
    }
    for (const std::string& item : items) {
      out += exclusive ? xmllint_exc(dir.path(), with_ns(item)) : xmllint_inclusive(dir.path(), item, true);
    }
    return out;
  }
  Bytes archive_token(const std::vector<std::string>& items, bool exclusive = true) const {
    t::write_file(dir / "ats.in", archive_input(items, exclusive));
    Bytes token = t::openssl_ts_token(dir.path(), tsa, dir / "ats.in");
    EXPECT_TRUE(t::openssl_ts_verifies(dir.path(), token, dir / "ats.in", tsa.root_pem));
    return token;
  }
  v::VerifyReport verify(const std::string& xml) const {
    return v::verify_file_dispatch(x::as_bytes(xml), std::nullopt, {signer.root.der, tsa.root.der}, now());
  }
};

TEST(XadesLevels, SignatureTimestampGivesBt) {
  Fixture f;
  ASSERT_FALSE(f.signed_xml.empty());
  ASSERT_FALSE(f.token.empty());
  // The peer accepts the token over the input we expect the verifier to rebuild.
  ASSERT_TRUE(t::openssl_ts_verifies(f.dir.path(), f.token, f.dir / "sv.c14n", f.tsa.root_pem));
  const std::string xml = with_unsigned(f.signed_xml, timestamp_element("SignatureTimeStamp", f.token));
  ASSERT_TRUE(x::xmlsec_verifies(f.dir.path(), f.signer.files, xml));
  const v::VerifyReport r = f.verify(xml);
  ASSERT_EQ(r.signatures.size(), 1u);
  const v::SignatureReport& s = r.signatures[0];
  EXPECT_EQ(s.verdict, v::VerdictTr::Gecerli) << s.note.value_or("");
  EXPECT_EQ(s.level, v::SignatureLevel::BT);
  ASSERT_TRUE(s.timestamp.has_value());
  EXPECT_EQ(s.timestamp->status, v::TimestampStatus::Trusted);
  EXPECT_TRUE(s.timestamp->imprint_binds_signature);
  EXPECT_EQ(s.timestamp->poe_unix, v::timestamp_gentime_of(f.token));
  EXPECT_NEAR(static_cast<double>(s.timestamp->poe_unix.value_or(0)), static_cast<double>(f.t0), 600.0);

  // A token over anything else does not bind: the level stays B-B.
  t::write_file(f.dir / "other", "başka veri");
  const Bytes other = t::openssl_ts_token(f.dir.path(), f.tsa, f.dir / "other");
  const v::VerifyReport nb = f.verify(with_unsigned(f.signed_xml, timestamp_element("SignatureTimeStamp", other)));
  ASSERT_EQ(nb.signatures.size(), 1u);
  EXPECT_EQ(nb.signatures[0].level, v::SignatureLevel::BB);
  ASSERT_TRUE(nb.signatures[0].timestamp.has_value());
  EXPECT_EQ(nb.signatures[0].timestamp->status, v::TimestampStatus::NotBinding);
}

TEST(XadesLevels, ValuesGiveBlt) {
  Fixture f;
  ASSERT_FALSE(f.token.empty());
  const std::string ts = timestamp_element("SignatureTimeStamp", f.token);
  const std::string lt_xml = with_unsigned(f.signed_xml, ts + f.values());
  const v::VerifyReport lt = f.verify(lt_xml);
  ASSERT_EQ(lt.signatures.size(), 1u);
  const v::SignatureReport& s = lt.signatures[0];
  EXPECT_EQ(s.verdict, v::VerdictTr::Gecerli) << s.note.value_or("");
  EXPECT_EQ(s.level, v::SignatureLevel::BLT) << s.note.value_or("");
  EXPECT_EQ(s.revocation_status, v::RevocationStatus::Good);
  EXPECT_EQ(s.revocation_source, v::RevocationSource::Embedded);
  ASSERT_TRUE(s.timestamp.has_value());
  EXPECT_EQ(s.timestamp->status, v::TimestampStatus::Trusted);

  // A fifth signature timestamp is past the limit: the values no longer count and the level stays B-T.
  std::string five;
  for (int i = 0; i < 5; ++i) five += ts;
  const v::VerifyReport over = f.verify(with_unsigned(f.signed_xml, five + f.values()));
  ASSERT_EQ(over.signatures.size(), 1u);
  EXPECT_EQ(over.signatures[0].level, v::SignatureLevel::BT);
}

TEST(XadesLevels, BrokenTokenBesideATrustedOneIsReported) {
  Fixture f;
  ASSERT_FALSE(f.token.empty());
  Bytes broken = f.token;
  broken[broken.size() - 10] ^= 0x01;  // inside the token's signature value
  const std::string xml = with_unsigned(f.signed_xml, timestamp_element("SignatureTimeStamp", f.token) +
                                                          timestamp_element("SignatureTimeStamp", broken));
  const v::VerifyReport r = f.verify(xml);
  ASSERT_EQ(r.signatures.size(), 1u);
  ASSERT_TRUE(r.signatures[0].timestamp.has_value());
  EXPECT_EQ(r.signatures[0].timestamp->status, v::TimestampStatus::Broken);
  EXPECT_EQ(r.signatures[0].level, v::SignatureLevel::BB);
}

TEST(XadesLevels, TimestampAfterTheCertificateExpiredStaysBb) {
  Fixture f(now() + 86400);
  ASSERT_FALSE(f.signed_xml.empty());
  // A token made two days later, when the signer's certificate had already expired.
  const Bytes late = token_at(f.dir.path(), f.tsa, f.canonical_value, now() + 2 * 86400);
  ASSERT_FALSE(late.empty());
  const v::VerifyReport r = f.verify(with_unsigned(f.signed_xml, timestamp_element("SignatureTimeStamp", late) + f.values()));
  ASSERT_EQ(r.signatures.size(), 1u);
  EXPECT_EQ(r.signatures[0].level, v::SignatureLevel::BB);
}

// An archive timestamp over the whole signature and the properties before it lifts B-LT to B-LTA only when it
// covers exactly that input and follows the values it protects.
TEST(XadesLevels, ArchiveTimestampGivesBlta) {
  Fixture f;
  ASSERT_FALSE(f.token.empty());
  const std::string ts = timestamp_element("SignatureTimeStamp", f.token);
  const std::string certs = f.certificates();
  const std::string revs = f.revocations();
  struct Case {
    const char* name;
    std::vector<std::string> covered;  // what the token's input takes from the unsigned properties
    bool after_values;                 // the archive timestamp follows the values, else it sits between
    bool exclusive;                    // the token's input form, as its CanonicalizationMethod says
    bool exclusive_claimed;            // the form the element names
    v::SignatureLevel level;
  };
  const std::vector<Case> cases = {
      {"whole input", {ts, certs, revs}, true, true, true, v::SignatureLevel::BLTA},
      {"whole input, inclusive", {ts, certs, revs}, true, false, false, v::SignatureLevel::BLTA},
      {"inclusive input, exclusive named", {ts, certs, revs}, true, false, true, v::SignatureLevel::BLT},
      {"revocation values left out", {ts, certs}, true, true, true, v::SignatureLevel::BLT},
      {"properties left out", {}, true, true, true, v::SignatureLevel::BLT},
      {"before the revocation values", {ts, certs}, false, true, true, v::SignatureLevel::BLT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes ats = f.archive_token(c.covered, c.exclusive);
    ASSERT_FALSE(ats.empty());
    const std::string element = archive_element(ats, c.exclusive_claimed);
    const std::string items = c.after_values ? ts + certs + revs + element : ts + certs + element + revs;
    const std::string xml = with_unsigned(f.signed_xml, items);
    ASSERT_TRUE(x::xmlsec_verifies(f.dir.path(), f.signer.files, xml));
    const v::VerifyReport r = f.verify(xml);
    ASSERT_EQ(r.signatures.size(), 1u);
    const v::SignatureReport& s = r.signatures[0];
    EXPECT_EQ(s.verdict, v::VerdictTr::Gecerli) << s.note.value_or("");
    EXPECT_EQ(s.level, c.level) << s.note.value_or("");
  }
}

// The signature timestamp's authority was revoked after the timestamp was made. A later archive timestamp from
// a sound authority, itself made before that revocation, shows the timestamp existed in time: it still gives the
// proof of existence and the note says why. Made after the revocation, or absent, it rescues nothing.
TEST(XadesLevels, RevokedAuthorityRescuedByAnEarlierArchiveTimestamp) {
  const std::int64_t day = 86400;
  Fixture f(now() + 30 * day, now() - 10 * day);
  ASSERT_FALSE(f.signed_xml.empty());
  const t::TsaPki archive_tsa = t::make_tsa_pki(f.dir.path(), "M");
  const std::int64_t signed_at = f.t0 - 3 * day;
  const std::int64_t revoked_at = f.t0 - 2 * day;
  const Bytes sig_token = token_at(f.dir.path(), f.tsa, f.canonical_value, signed_at);
  ASSERT_FALSE(sig_token.empty());

  const auto crl_of = [&](const t::Issued& issuer, std::vector<t::CrlEntrySpec> entries) {
    return t::build_crl(issuer, {.this_update = f.t0 - 3600, .next_update = f.t0 + 7 * day, .entries = std::move(entries)});
  };
  const std::vector<Bytes> crls = {f.signer_crl(), crl_of(f.tsa.root, {{t::serial_of(f.tsa.tsa.der), revoked_at, 1, {}}}),
                                   crl_of(archive_tsa.root, {})};
  std::string revs = "<xades:RevocationValues><xades:CRLValues>";
  for (const Bytes& c : crls) revs += "<xades:EncapsulatedCRLValue>" + b64(c) + "</xades:EncapsulatedCRLValue>";
  revs += "</xades:CRLValues></xades:RevocationValues>";
  const std::string ts = timestamp_element("SignatureTimeStamp", sig_token);
  const std::string certs = certificate_values({f.signer.leaf.der, f.signer.root.der, f.tsa.tsa.der, f.tsa.root.der,
                                                archive_tsa.tsa.der, archive_tsa.root.der});
  const std::string input = f.archive_input({ts, certs, revs}, true);
  const std::string rescue =
      "Daha sonraki bir zaman damgası, bu zaman damgasının iptalden önce var olduğunu gösterdiği için zaman damgası "
      "dikkate alındı.";

  struct Case {
    const char* name;
    std::optional<std::int64_t> archived_at;
    bool rescued;
    v::SignatureLevel level;  // a revoked authority keeps the values usable; the archive timestamp still counts
  };
  const Case cases[] = {
      {"archived before the revocation", f.t0 - 2 * day - 3600, true, v::SignatureLevel::BLTA},
      {"archived after the revocation", f.t0 - day, false, v::SignatureLevel::BLTA},
      {"no archive timestamp", std::nullopt, false, v::SignatureLevel::BLT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string items = ts + certs + revs;
    if (c.archived_at) {
      const Bytes ats = token_at(f.dir.path(), archive_tsa, input, *c.archived_at);
      ASSERT_FALSE(ats.empty());
      items += archive_element(ats);
    }
    const v::VerifyReport r = v::verify_file_dispatch(x::as_bytes(with_unsigned(f.signed_xml, items)), std::nullopt,
                                                      {f.signer.root.der, f.tsa.root.der, archive_tsa.root.der}, now());
    ASSERT_EQ(r.signatures.size(), 1u);
    const v::SignatureReport& s = r.signatures[0];
    const std::string note = s.note.value_or("");
    ASSERT_TRUE(s.timestamp.has_value()) << note;
    EXPECT_EQ(s.timestamp->poe_unix, signed_at);
    EXPECT_EQ(s.timestamp->status, c.rescued ? v::TimestampStatus::Trusted : v::TimestampStatus::AuthorityRevoked)
        << note;
    EXPECT_EQ(note.find(rescue) != std::string::npos, c.rescued) << note;
    EXPECT_EQ(s.verdict, v::VerdictTr::Gecerli) << note;
    EXPECT_EQ(s.level, c.level);
  }
}

}  // namespace
