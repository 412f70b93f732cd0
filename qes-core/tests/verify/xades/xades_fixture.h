// Test helper: XAdES documents signed at test time by `xmlsec1 --sign` from templates whose SignedProperties
// name the signer by SigningCertificateV2, in the shapes the verifier judges (enveloped, enveloping, detached
// inside an ASiC signatures file) and plain XMLDSig without qualifying properties.
#pragma once

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "cms/openssl_cms.h"
#include "support/softhsm_fixture.h"
#include "support/temp_dir.h"
#include "util/base64.h"

namespace dravik_test::xades {

namespace fs = std::filesystem;

// Builds XML signature templates as plain strings, has the xmlsec1 command line fill and sign
// them, and checks documents with the same tool. A Spec and the certificate's DER go into
// xades_template, whose text xmlsec_sign writes to a directory, signs and reads back. The pieces
// are tied together by fixed Ids: "sig" on the signature, "sp" on the signed properties and "obj"
// on the enveloped object, so a change to one must reach its references and the ID options in
// with_ids. Signing and verifying share the caller's directory, and a detached data file must be
// there before either runs.
inline const std::string kDs = "http://www.w3.org/2000/09/xmldsig#";
inline const std::string kXadesNs = "http://uri.etsi.org/01903/v1.3.2#";
inline const std::string kExc = "http://www.w3.org/2001/10/xml-exc-c14n#";
inline const std::string kInc = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
inline const std::string kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
inline const std::string kSha256 = "http://www.w3.org/2001/04/xmlenc#sha256";
inline const std::string kAsicNs = "http://uri.etsi.org/02918/v1.2.1#";

// PlainEnveloped has the document reference of Enveloped but neither the properties reference nor
// the qualifying properties.
enum class Shape { Enveloped, Enveloping, AsicDetached, PlainEnveloped };

struct Spec {
  Shape shape = Shape::Enveloped;
  // Picks the canonicalization of SignedInfo, and in the enveloped shapes whether an exclusive
  // transform follows the enveloped one. The properties reference stays exclusive either way.
  bool exclusive = true;
  std::string method = "rsa-sha256";  // SignatureMethod suffix of xmldsig-more
  std::string data_name = "data.txt";  // the detached file's URI
  std::string unsigned_properties;     // written into UnsignedSignatureProperties when not empty
  std::string data_object_properties;  // written into SignedDataObjectProperties when not empty
  bool reference_ids = false;          // the document reference gets Id "r-doc", the properties' one "r-sp"
};

// The digest is encoded from its 32 raw bytes, not from hex, as ds:DigestValue requires.
inline std::string sha256_b64(const std::vector<std::uint8_t>& der) {
  std::vector<std::uint8_t> d(SHA256_DIGEST_LENGTH);
  SHA256(der.data(), der.size(), d.data());
  return dravik_qes_core::util::base64_encode(d);
}

// DigestValue is left empty for xmlsec1 to compute while signing.
inline std::string dm_dv() { return "<ds:DigestMethod Algorithm=\"" + kSha256 + "\"/><ds:DigestValue/>"; }
inline std::string exc_transforms() { return "<ds:Transforms><ds:Transform Algorithm=\"" + kExc + "\"/></ds:Transforms>"; }

// The ds prefix is used but not declared here, so the result parses only inside a ds:Signature
// that binds it. The certificate digest has to be computed before signing because it lies inside
// SignedProperties, which the "#sp" reference covers.
inline std::string qualifying_properties(const std::vector<std::uint8_t>& cert_der, const std::string& unsigned_props,
                                         const std::string& data_object_props = {}) {
  std::string up;
  if (!unsigned_props.empty()) {
    up = "<xades:UnsignedProperties><xades:UnsignedSignatureProperties>" + unsigned_props +
         "</xades:UnsignedSignatureProperties></xades:UnsignedProperties>";
  }
  // The unsigned properties sit beside SignedProperties, not within it, so the "#sp" digest does
  // not depend on them.
  return "<ds:Object><xades:QualifyingProperties xmlns:xades=\"" + kXadesNs +
         "\" Target=\"#sig\"><xades:SignedProperties Id=\"sp\"><xades:SignedSignatureProperties>"
         "<xades:SigningTime>2026-01-01T00:00:00Z</xades:SigningTime><xades:SigningCertificateV2><xades:Cert>"
         "<xades:CertDigest><ds:DigestMethod Algorithm=\"" +
         kSha256 + "\"/><ds:DigestValue>" + sha256_b64(cert_der) +
         "</ds:DigestValue></xades:CertDigest></xades:Cert></xades:SigningCertificateV2>"
         "</xades:SignedSignatureProperties>" +
         (data_object_props.empty() ? std::string()
                                    : "<xades:SignedDataObjectProperties>" + data_object_props +
                                          "</xades:SignedDataObjectProperties>") +
         "</xades:SignedProperties>" +
         up + "</xades:QualifyingProperties></ds:Object>";
}

// The template xmlsec1 fills: digests, the signature value and the signer's certificate.
inline std::string xades_template(const Spec& s, const std::vector<std::uint8_t>& cert_der) {
  const std::string c14n = s.exclusive ? kExc : kInc;
  // SignedInfo is opened here and closed by tail, so the references must be placed between the
  // two. The method is appended to the namespace: "rsa-sha256" ends the URI as
  // "xmldsig-more#rsa-sha256".
  const std::string signed_info_head = "<ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"" + c14n +
                                       "\"/><ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#" +
                                       s.method + "\"/>";
  const std::string sp_ref =
      "<ds:Reference" + std::string(s.reference_ids ? " Id=\"r-sp\"" : "") +
      " URI=\"#sp\" Type=\"http://uri.etsi.org/01903#SignedProperties\">" + exc_transforms() + dm_dv() +
      "</ds:Reference>";
  // The empty X509Data asks xmlsec1 to write in the certificate that was loaded with the private
  // key.
  const std::string tail = "</ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data/></ds:KeyInfo>";
  const std::string qp = qualifying_properties(cert_der, s.unsigned_properties, s.data_object_properties);
  switch (s.shape) {
    case Shape::Enveloped:
    case Shape::PlainEnveloped: {
      // The enveloped transform comes first: it takes the signature out of the document before
      // canonicalization, otherwise the digest would cover the very element that holds it. Without
      // the exclusive transform, XMLDSig falls back to inclusive canonicalization.
      const std::string doc_transforms = "<ds:Transforms><ds:Transform Algorithm=\"" + kEnveloped + "\"/>" +
                                         (s.exclusive ? "<ds:Transform Algorithm=\"" + kExc + "\"/>" : "") +
                                         "</ds:Transforms>";
      const bool plain = s.shape == Shape::PlainEnveloped;
      // The empty URI refers to the whole containing document.
      return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<belge xmlns=\"urn:belge\"><veri a=\"1\">İçerik &amp; "
             "veri</veri>\n<ds:Signature xmlns:ds=\"" +
             kDs + "\" Id=\"sig\">" + signed_info_head + "<ds:Reference" + (s.reference_ids ? " Id=\"r-doc\"" : "") +
             " URI=\"\">" + doc_transforms + dm_dv() +
             "</ds:Reference>" + (plain ? "" : sp_ref) + tail + (plain ? "" : qp) + "</ds:Signature></belge>\n";
    }
    case Shape::Enveloping:
      // The signed content travels in its own ds:Object, separate from the one holding the
      // qualifying properties. "#obj" covers that Object element itself, not just the icerik
      // inside it.
      return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ds:Signature xmlns:ds=\"" + kDs + "\" Id=\"sig\">" +
             signed_info_head + "<ds:Reference URI=\"#obj\">" + exc_transforms() + dm_dv() + "</ds:Reference>" +
             sp_ref + tail + "<ds:Object Id=\"obj\"><icerik xmlns=\"urn:belge\">Zarf içeriği</icerik></ds:Object>" +
             qp + "</ds:Signature>\n";
    case Shape::AsicDetached:
      // The data reference carries no transforms, so the digest is taken over the file's bytes as
      // they are.
      return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<asic:XAdESSignatures xmlns:asic=\"" + kAsicNs +
             "\"><ds:Signature xmlns:ds=\"" + kDs + "\" Id=\"sig\">" + signed_info_head + "<ds:Reference URI=\"" +
             s.data_name + "\">" + dm_dv() + "</ds:Reference>" + sp_ref + tail + qp +
             "</ds:Signature></asic:XAdESSignatures>\n";
  }
  // Each enumerator returns above, so this is reached only by a value outside the enum.
  return {};
}

// Without a DTD, an attribute called Id is not an ID to the parser. These options declare it for
// SignedProperties and Object, so that "#sp" and "#obj" resolve. They go before tail, which ends
// with the input file.
inline std::vector<std::string> with_ids(std::vector<std::string> head, const std::vector<std::string>& tail) {
  for (const char* a : {"--id-attr:Id", "http://uri.etsi.org/01903/v1.3.2#:SignedProperties", "--id-attr:Id",
                        "http://www.w3.org/2000/09/xmldsig#:Object"}) {
    head.emplace_back(a);
  }
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The detached data file of `dir`, when there is one, mapped to its relative URI for xmlsec1.
inline std::vector<std::string> url_map(const fs::path& dir, const std::string& name = "data.txt") {
  // With no such file no option is given, which lets the other shapes share the same calls.
  if (!fs::exists(dir / name)) return {};
  return {"--url-map:" + name, (dir / name).string()};
}

// Signs `template_text` in `dir` (the detached file, if any, must already be there); the signed text, or empty.
inline std::string xmlsec_sign(const fs::path& dir, const OpensslPki& pki, const std::string& template_text) {
  const fs::path tmpl = dir / "template.xml";
  const fs::path out = dir / "signed.xml";
  write_file(tmpl, template_text);
  // Clears the output of an earlier call in the same directory, so an old signature cannot be read
  // back as the new one.
  fs::remove(out);
  std::vector<std::string> tail = url_map(dir);
  // The key and its certificate form one comma-joined argument, and the template comes last as the
  // input file.
  for (const std::string& a : {std::string("--privkey-pem"), pki.leaf_key.string() + "," + pki.leaf_pem.string(),
                               std::string("--output"), out.string(), tmpl.string()}) {
    tail.push_back(a);
  }
  const auto r = run_tool(with_ids({"xmlsec1", "--sign"}, tail));
  if (r.exit_code != 0) {
    // This records a failure without stopping the test, so callers should check for an empty
    // result before using it.
    ADD_FAILURE() << "xmlsec1 --sign: " << r.err;
    return {};
  }
  return read_file(out);
}

// Whether `xmlsec1 --verify --trusted-pem root` accepts the document (written next to its detached file).
inline bool xmlsec_verifies(const fs::path& dir, const OpensslPki& pki, const std::string& xml) {
  const fs::path file = dir / "to-verify.xml";
  write_file(file, xml);
  std::vector<std::string> tail = url_map(dir);
  tail.push_back(file.string());
  // A nonzero exit just gives false and records no test failure, so a caller may also expect a
  // refusal.
  return run_tool(with_ids({"xmlsec1", "--verify", "--trusted-pem", pki.root_pem.string()}, tail)).exit_code == 0;
}

// The serial as `openssl x509 -serial` prints it, in lower case.
inline std::string openssl_serial_lower(const OpensslPki& pki) {
  std::string out = run_command({"openssl", "x509", "-in", pki.leaf_pem.string(), "-noout", "-serial"}).out;
  // "serial=0A1B" leaves "0A1B", which ends as "0a1b". Were there no '=', npos + 1 wraps to 0 and
  // the whole output is kept.
  out = out.substr(out.find('=') + 1);
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Copies byte for byte, so the multibyte UTF-8 letters in the templates keep their encoding.
inline std::vector<std::uint8_t> as_bytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace dravik_test::xades
