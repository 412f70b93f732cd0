// Test helper: a XAdES signature signed by xmlsec1 under a signer and timestamping authority made in memory, with
// the pieces of its long-term evidence (timestamps over inputs rebuilt by xmllint, independently of our canonical
// XML, certificate and revocation values) written as the unsigned properties hold them.
#pragma once

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/revocation_pki.h"
#include "verify/dispatch.h"
#include "verify/tsa_token_builder.h"
#include "verify/xades/xades_fixture.h"

namespace dravik_test::xades_evidence {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
namespace x = dravik_test::xades;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

inline std::string b64(const Bytes& b) { return dravik_qes_core::util::base64_encode(b); }

// The signer under a root made in memory, so its CRL can be written field by field.
struct Signer {
  t::Issued root, leaf;
  t::OpensslPki files;
};

inline Signer make_signer(const fs::path& dir, std::int64_t not_before, std::int64_t not_after) {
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

inline std::string between(const std::string& s, const std::string& open, const std::string& close) {
  const auto a = s.find(open);
  const auto b = s.find(close, a);
  EXPECT_NE(a, std::string::npos) << open;
  return s.substr(a, b + close.size() - a);
}

// Exclusive canonical form of one element by xmllint; `element` must declare every prefix it uses.
inline std::string xmllint_exc(const fs::path& dir, const std::string& element) {
  t::write_file(dir / "c14n-in.xml", element);
  return t::run_command({"xmllint", "--exc-c14n", (dir / "c14n-in.xml").string()}).out;
}

inline std::string with_ns(std::string element) {
  const auto end = element.find_first_of(" >/");
  element.insert(end, " xmlns:ds=\"" + x::kDs + "\" xmlns:xades=\"" + x::kXadesNs + "\"");
  return element;
}

// Inclusive canonical form of one element of the signed document by xmllint: the declarations in scope there
// (the document's default namespace, ds, and xades below the qualifying properties) written onto it first.
inline std::string xmllint_inclusive(const fs::path& dir, std::string element, bool under_properties) {
  const auto end = element.find_first_of(" >/");
  element.insert(end, " xmlns=\"urn:belge\" xmlns:ds=\"" + x::kDs + "\"" +
                          (under_properties ? " xmlns:xades=\"" + x::kXadesNs + "\"" : std::string()));
  t::write_file(dir / "c14n-in.xml", element);
  return t::run_command({"xmllint", "--c14n", (dir / "c14n-in.xml").string()}).out;
}

inline std::string with_unsigned(const std::string& xml, const std::string& items) {
  std::string out = xml;
  const std::string at = "</xades:SignedProperties>";
  out.insert(out.find(at) + at.size(), "<xades:UnsignedProperties><xades:UnsignedSignatureProperties>" + items +
                                           "</xades:UnsignedSignatureProperties></xades:UnsignedProperties>");
  return out;
}

inline std::string timestamp_element(const std::string& name, const Bytes& token) {
  return "<xades:" + name + "><ds:CanonicalizationMethod Algorithm=\"" + x::kExc +
         "\"/><xades:EncapsulatedTimeStamp>" + b64(token) + "</xades:EncapsulatedTimeStamp></xades:" + name + ">";
}

inline std::string certificate_values(const std::vector<Bytes>& certs) {
  std::string out = "<xades:CertificateValues>";
  for (const Bytes& c : certs) {
    out += "<xades:EncapsulatedX509Certificate>" + b64(c) + "</xades:EncapsulatedX509Certificate>";
  }
  return out + "</xades:CertificateValues>";
}

inline std::string revocation_values_of(const std::vector<Bytes>& crls, const std::vector<Bytes>& ocsps) {
  std::string out = "<xades:RevocationValues>";
  if (!crls.empty()) {
    out += "<xades:CRLValues>";
    for (const Bytes& c : crls) out += "<xades:EncapsulatedCRLValue>" + b64(c) + "</xades:EncapsulatedCRLValue>";
    out += "</xades:CRLValues>";
  }
  if (!ocsps.empty()) {
    out += "<xades:OCSPValues>";
    for (const Bytes& o : ocsps) out += "<xades:EncapsulatedOCSPValue>" + b64(o) + "</xades:EncapsulatedOCSPValue>";
    out += "</xades:OCSPValues>";
  }
  return out + "</xades:RevocationValues>";
}

inline std::string revocation_values(const Bytes& crl, const Bytes& ocsp) {
  return "<xades:RevocationValues><xades:CRLValues><xades:EncapsulatedCRLValue>" + b64(crl) +
         "</xades:EncapsulatedCRLValue></xades:CRLValues><xades:OCSPValues><xades:EncapsulatedOCSPValue>" + b64(ocsp) +
         "</xades:EncapsulatedOCSPValue></xades:OCSPValues></xades:RevocationValues>";
}

// The archive timestamp element, in the 1.4.1 namespace it belongs to; without a CanonicalizationMethod its
// input is in the inclusive form.
inline std::string archive_element(const Bytes& token, bool exclusive = true) {
  return "<xades141:ArchiveTimeStamp xmlns:xades141=\"http://uri.etsi.org/01903/v1.4.1#\">" +
         (exclusive ? "<ds:CanonicalizationMethod Algorithm=\"" + x::kExc + "\"/>" : std::string()) +
         "<xades:EncapsulatedTimeStamp>" + b64(token) + "</xades:EncapsulatedTimeStamp></xades141:ArchiveTimeStamp>";
}

// Every DigestValue text of the SignedInfo of `xml`, in Reference order.
inline std::vector<std::string> reference_digests(const std::string& xml) {
  const std::string signed_info = between(xml, "<ds:SignedInfo>", "</ds:SignedInfo>");
  std::vector<std::string> out;
  for (auto at = signed_info.find("<ds:DigestValue>"); at != std::string::npos;
       at = signed_info.find("<ds:DigestValue>", at + 1)) {
    const auto from = at + std::string("<ds:DigestValue>").size();
    out.push_back(signed_info.substr(from, signed_info.find('<', from) - from));
  }
  return out;
}

inline std::string sha256_b64_of(const std::string& s) { return x::sha256_b64(x::as_bytes(s)); }

// A token over SHA-256 of `input` with the genTime `when`, signed by the authority of `tsa`.
inline Bytes token_at(const fs::path& dir, const t::TsaPki& tsa, const std::string& input, std::int64_t when) {
  t::TstSpec spec;
  spec.hashed.resize(SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), spec.hashed.data());
  char text[32];
  const auto at = static_cast<std::time_t>(when);
  std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", std::gmtime(&at));
  spec.gen_time = text;
  return t::sign_tst(dir, tsa, t::tst_info_der(spec));
}

struct EvidenceFixture {
  t::TempDir dir;
  Signer signer;
  t::TsaPki tsa;
  std::string signed_xml;
  std::string canonical_value;  // the signature timestamp's input
  Bytes token;
  std::int64_t t0 = now();

  explicit EvidenceFixture(std::int64_t leaf_not_after = now() + 30 * 86400,
                           std::int64_t leaf_not_before = now() - 86400)
      : signer(make_signer(dir.path(), leaf_not_before, leaf_not_after)), tsa(t::make_tsa_pki(dir.path(), "L")) {
    sign({.shape = x::Shape::Enveloped});
  }

  // Signs an enveloped template anew, with a signature timestamp over its SignatureValue made now.
  void sign(const x::Spec& spec) {
    signed_xml = x::xmlsec_sign(dir.path(), signer.files, x::xades_template(spec, signer.leaf.der));
    canonical_value =
        xmllint_exc(dir.path(), with_ns(between(signed_xml, "<ds:SignatureValue>", "</ds:SignatureValue>")));
    t::write_file(dir / "sv.c14n", canonical_value);
    token = t::openssl_ts_token(dir.path(), tsa, dir / "sv.c14n");
  }

  // The exclusive canonical document without its signature: what the enveloped reference covers, the same for
  // every signature of the same document.
  std::string document_c14n() const {
    std::string doc = signed_xml;
    const std::string end = "</ds:Signature>";
    const auto from = doc.find("<ds:Signature");
    doc.erase(from, doc.find(end) + end.size() - from);
    return xmllint_exc(dir.path(), doc);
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
    const std::string whole = document_c14n();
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

}  // namespace dravik_test::xades_evidence
