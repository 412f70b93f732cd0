// How the signed properties name the signing certificate, in signatures that xmlsec1 signs and accepts: the
// digest methods of CertDigest, the strongest match over all Certs, the Cert limit, properties in a namespace
// that is not ETSI's, and two qualifying properties in one signature; each with the verdict and note it gives.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <ctime>
#include <string>
#include <vector>

#include "verify/dispatch.h"
#include "verify/notes.h"
#include "verify/xades/xades_fixture.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
namespace x = dravik_test::xades;
using Bytes = std::vector<std::uint8_t>;

// Besides being looked for in the first note, this sentence marks the place where the SHA-1
// sentence is inserted to build the expected note.
constexpr std::string_view kUserRootSentence = "Güven, bu bilgisayara sonradan eklenen bir kökten gelir.";
constexpr std::string_view kSha1Sentence =
    "İmzalayan sertifikası imzaya SHA-1 özetiyle bağlı; SHA-1 artık güçlü bir özet yöntemi kabul edilmiyor.";
// Compared as the whole note, not searched for, so any change to the verifier's wording has to be
// made here too. One text covers a missing, a differing and an unrecognised digest.
constexpr std::string_view kNotBoundNote =
    "İmzalayan sertifikası imzaya bağlı değil: imzalı özelliklerde bu sertifikanın özeti yok, uyuşmuyor ya da "
    "tanınmayan bir yöntemle hesaplanmış.";
// Expected when the signature counts as having no usable qualifying properties. A row's
// covered_note is appended to it before the comparison.
constexpr std::string_view kPlainNote =
    "Zozo, XAdES imzalı özelliklerini taşımayan düz bir XML imzası: imzalı imza zamanı bilgisi yok ve imzalayan "
    "sertifikası imzaya bağlı değil.";

const std::string kSha1 = "http://www.w3.org/2000/09/xmldsig#sha1";
const std::string kSha256 = "http://www.w3.org/2001/04/xmlenc#sha256";
const std::string kSha384 = "http://www.w3.org/2001/04/xmldsig-more#sha384";
const std::string kSha512 = "http://www.w3.org/2001/04/xmlenc#sha512";
// Stands for a method the verifier does not recognise. digest_b64 has no branch for it, and the
// row that uses it asks for SHA-256 bytes and only labels them with this name.
const std::string kMd5 = "http://www.w3.org/2001/04/xmldsig-more#md5";

// Any method other than SHA-1, SHA-384 and SHA-512 falls through to SHA-256, so a new digest
// method needs its own branch here or its rows would carry SHA-256 bytes under another name.
std::string digest_b64(const std::string& method, const Bytes& der) {
  Bytes d;
  if (method == kSha1) {
    d.resize(SHA_DIGEST_LENGTH);
    SHA1(der.data(), der.size(), d.data());
  } else if (method == kSha384) {
    d.resize(SHA384_DIGEST_LENGTH);
    SHA384(der.data(), der.size(), d.data());
  } else if (method == kSha512) {
    d.resize(SHA512_DIGEST_LENGTH);
    SHA512(der.data(), der.size(), d.data());
  } else {
    d.resize(SHA256_DIGEST_LENGTH);
    SHA256(der.data(), der.size(), d.data());
  }
  return dravik_qes_core::util::base64_encode(d);
}

// The method name and the digest are separate arguments and are not checked against each other.
// That is how the rows with the right bytes under a wrong name are made, such as a 32-byte SHA-256
// value labelled SHA-1, whose digests have 20 bytes.
std::string cert_element(const std::string& method, const std::string& digest, const std::string& issuer_serial = {}) {
  return "<xades:Cert><xades:CertDigest><ds:DigestMethod Algorithm=\"" + method + "\"/><ds:DigestValue>" + digest +
         "</ds:DigestValue></xades:CertDigest>" + issuer_serial + "</xades:Cert>";
}

// Changes the first occurrence only. When `from` is absent the test is marked failed and the text
// comes back unchanged, so a template that no longer holds the expected markup shows up here and
// not as a row that quietly tests the plain form.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  const auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Each value selects a set of expectations in the switch below. The two bound forms differ only in
// the note; the two unbound forms differ in sub-indication, note and level.
enum class Binding { Bound, BoundBySha1, NotBound, NoQualifyingProperties };

// Each row edits the template before signing, so the signature value and the reference digests fit
// the edited text. A different verdict therefore comes from how the certificate is named and not
// from broken integrity.
TEST(XadesSigningCertificate, EveryBindingFormGivesItsVerdictAndNote) {
  t::TempDir dir;
  const t::OpensslPki pki = t::openssl_pki(dir.path(), "b", "rsa:2048");
  const Bytes& leaf = pki.leaf_der;
  const Bytes& other = pki.root_der;  // a certificate the signature does not name
  const std::string tmpl = x::xades_template({.shape = x::Shape::Enveloped}, leaf);
  const std::string own_cert = cert_element(kSha256, digest_b64(kSha256, leaf));
  // Has to equal, byte for byte, what xades_template writes for the leaf, because with_certs finds
  // the element to swap by this text.
  const std::string signing_cert = "<xades:SigningCertificateV2>" + own_cert + "</xades:SigningCertificateV2>";

  // Swaps the whole signing certificate element for one with the given name and Certs. With `ns`
  // set, only the outer element moves to that namespace under the prefix o; the Certs inside keep
  // the xades prefix.
  auto with_certs = [&](const std::string& name, const std::vector<std::string>& certs, const std::string& ns = {}) {
    std::string inner;
    for (const std::string& c : certs) inner += c;
    const std::string open = ns.empty() ? "<xades:" + name + ">" : "<o:" + name + " xmlns:o=\"" + ns + "\">";
    const std::string close = ns.empty() ? "</xades:" + name + ">" : "</o:" + name + ">";
    return replaced(tmpl, signing_cert, open + inner + close);
  };
  const std::string sha1_cert = cert_element(kSha1, digest_b64(kSha1, leaf));
  const std::string other_cert = cert_element(kSha256, digest_b64(kSha256, other));
  const std::string other_serial =
      "<xades:IssuerSerialV2>MAA=</xades:IssuerSerialV2>";  // names nothing this signature carries
  const std::vector<std::string> sixteen(16, own_cert);
  // Sixteen foreign Certs with the matching one put in front make seventeen. The match comes
  // first, so the NotBound result must come from the count and not from a search that ended too
  // early. Sixteen Certs are still accepted.
  std::vector<std::string> seventeen(16, other_cert);
  seventeen.insert(seventeen.begin(), own_cert);

  // The qualifying properties under a name in another namespace. Their ds:Object then carries content, so it is
  // the one the enveloping signature covers; the signed properties inside stay ETSI's, so their reference holds.
  const std::string qp_open = "<xades:QualifyingProperties xmlns:xades=\"" + x::kXadesNs + "\" Target=\"#sig\">";
  const std::string enveloping = x::xades_template({.shape = x::Shape::Enveloping}, leaf);
  // The replacements run from the inside out. The content object goes first, which frees the Id
  // obj; the object holding the properties then takes that Id, so the signature's reference to
  // #obj resolves to it. The xades prefix is declared again on the new element because its old
  // declaration went with the replaced opening tag.
  const std::string foreign_qp = replaced(
      replaced(replaced(enveloping, "<ds:Object Id=\"obj\"><icerik xmlns=\"urn:belge\">Zarf içeriği</icerik></ds:Object>", ""),
               "<ds:Object>" + qp_open,
               "<ds:Object Id=\"obj\"><o:QualifyingProperties xmlns:o=\"urn:baska\" xmlns:xades=\"" + x::kXadesNs +
                   "\" Target=\"#sig\">"),
      "</xades:QualifyingProperties>", "</o:QualifyingProperties>");
  // A second ds:Object with qualifying properties of its own.
  const std::string second_qp = replaced(
      tmpl, "</ds:Signature>",
      "<ds:Object>" + qp_open +
          "<xades:SignedProperties Id=\"sp-ikinci\"><xades:SignedSignatureProperties><xades:SigningCertificateV2>" +
          own_cert + "</xades:SigningCertificateV2></xades:SignedSignatureProperties></xades:SignedProperties>"
                     "</xades:QualifyingProperties></ds:Object></ds:Signature>");
  // Only this one level changes namespace. SignedProperties above it and the signing certificate
  // inside it stay ETSI's, so the row shows that a matching digest does not count when an element
  // on the path to it is foreign.
  const std::string foreign_ssp = replaced(
      replaced(tmpl, "<xades:SignedSignatureProperties>", "<o:SignedSignatureProperties xmlns:o=\"urn:baska\">"),
      "</xades:SignedSignatureProperties>", "</o:SignedSignatureProperties>");

  struct Row {
    const char* name;
    std::string template_text;
    Binding binding;
    std::string covered_note = {};  // what the note names as covered, after the binding's note
  };
  // The first row must stay a plain Bound one, since its note becomes the reference for the later
  // bound rows. The mixed rows fix how matches are ranked: SHA-1 followed by a matching SHA-256
  // counts as SHA-256, while another certificate's SHA-256 lends no strength to a SHA-1 match.
  const Row rows[] = {
      {"SHA-256", tmpl, Binding::Bound},
      {"SHA-384", with_certs("SigningCertificateV2", {cert_element(kSha384, digest_b64(kSha384, leaf))}),
       Binding::Bound},
      {"SHA-512 in the first SigningCertificate form",
       with_certs("SigningCertificate", {cert_element(kSha512, digest_b64(kSha512, leaf))}), Binding::Bound},
      {"SHA-1 only", with_certs("SigningCertificateV2", {sha1_cert}), Binding::BoundBySha1},
      {"SHA-1 only, in the first SigningCertificate form", with_certs("SigningCertificate", {sha1_cert}),
       Binding::BoundBySha1},
      {"SHA-1 then SHA-256", with_certs("SigningCertificateV2", {sha1_cert, own_cert}), Binding::Bound},
      {"another certificate's SHA-256, then SHA-1", with_certs("SigningCertificateV2", {other_cert, sha1_cert}),
       Binding::BoundBySha1},
      {"IssuerSerial naming nothing at hand",
       with_certs("SigningCertificateV2", {cert_element(kSha256, digest_b64(kSha256, leaf), other_serial)}),
       Binding::Bound},
      {"another certificate's digest", with_certs("SigningCertificateV2", {other_cert}), Binding::NotBound},
      {"the right bytes under an unknown method",
       with_certs("SigningCertificateV2", {cert_element(kMd5, digest_b64(kSha256, leaf))}), Binding::NotBound},
      {"the right bytes named SHA-1", with_certs("SigningCertificateV2", {cert_element(kSha1, digest_b64(kSha256, leaf))}),
       Binding::NotBound},
      {"sixteen Certs", with_certs("SigningCertificateV2", sixteen), Binding::Bound},
      {"seventeen Certs, the first matching", with_certs("SigningCertificateV2", seventeen), Binding::NotBound},
      {"SigningCertificateV2 in another namespace", with_certs("SigningCertificateV2", {own_cert}, "urn:baska"),
       Binding::NotBound},
      {"SignedSignatureProperties in another namespace", foreign_ssp, Binding::NotBound},
      {"QualifyingProperties in another namespace", foreign_qp, Binding::NoQualifyingProperties,
       " Zozo kapsanan dosya: gömülü içerik (#obj)."},
      {"two ETSI QualifyingProperties", second_qp, Binding::NoQualifyingProperties},
  };

  // Filled by the first row and kept across the loop, so later rows are compared with a note the
  // verifier really gave and not with a copy written here.
  std::optional<std::string> bound_note;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string xml = x::xmlsec_sign(dir.path(), pki, r.template_text);
    ASSERT_FALSE(xml.empty());
    // The peer accepts each signature: only how it names its certificate differs.
    ASSERT_TRUE(x::xmlsec_verifies(dir.path(), pki, xml));
    const v::VerifyReport report =
        v::verify_file_dispatch(x::as_bytes(xml), std::nullopt, {pki.root_der}, static_cast<std::int64_t>(std::time(nullptr)));
    // Must stop the test on failure, because the next line takes element 0.
    ASSERT_EQ(report.signatures.size(), 1u) << report.note.value_or("");
    const v::SignatureReport& s = report.signatures[0];
    const std::string note = s.note.value_or("");
    // The signer's name, serial and evaluated integrity are expected in every row, so an unbound
    // certificate is still reported as the signer's.
    EXPECT_EQ(s.signer_cn, "Deneme Imzaci b");
    EXPECT_EQ(s.serial_masked, v::mask_serial(x::openssl_serial_lower(pki)));
    EXPECT_TRUE(s.integrity_evaluated);
    switch (r.binding) {
      case Binding::Bound:
      case Binding::BoundBySha1:
        EXPECT_EQ(s.verdict, v::VerdictTr::Gecerli) << note;
        EXPECT_EQ(s.indication, v::Indication::TotalPassed);
        EXPECT_TRUE(s.trusted);
        if (!bound_note) {
          // The first row is the plain SHA-256 form; every bound row must carry its note, and SHA-1 one sentence more.
          ASSERT_EQ(r.binding, Binding::Bound);
          ASSERT_NE(note.find(kUserRootSentence), std::string::npos) << note;
          ASSERT_EQ(note.find("SHA-1"), std::string::npos) << note;
          bound_note = note;
        }
        if (r.binding == Binding::Bound) {
          EXPECT_EQ(note, *bound_note);
        } else {
          // The SHA-1 sentence ends the verifier's note; where the trust comes from is told after it.
          std::string expected = *bound_note;
          // The presence check on the first note matters here: without the sentence rfind would
          // return npos and insert would throw. A bound note of the form "A. Güven..." becomes "A.
          // İmzalayan... Güven...", with the added blank keeping the sentences apart.
          expected.insert(expected.rfind(kUserRootSentence), std::string(kSha1Sentence) + " ");
          EXPECT_EQ(note, expected);
        }
        break;
      case Binding::NotBound:
      case Binding::NoQualifyingProperties:
        EXPECT_EQ(s.verdict, v::VerdictTr::Dogrulanamadi) << note;
        EXPECT_EQ(s.indication, v::Indication::Indeterminate);
        // A missing binding and missing qualifying properties share verdict and indication, so the
        // sub-indication is what tells them apart for a program reading the report.
        EXPECT_EQ(s.sub_indication, r.binding == Binding::NotBound ? v::SubIndication::NoSigningCertificateFound
                                                                   : v::SubIndication::SigConstraintsFailure);
        // For the foreign QualifyingProperties row this is kPlainNote followed by the sentence
        // naming #obj; the other unbound rows add nothing.
        EXPECT_EQ(note, std::string(r.binding == Binding::NotBound ? kNotBoundNote : kPlainNote) + r.covered_note);
        // Without XAdES signed properties no level is reached at all (shown without one), not "Temel (B-B)".
        EXPECT_EQ(s.level, r.binding == Binding::NotBound ? v::SignatureLevel::BB : v::SignatureLevel::None);
        // The same root is supplied as in the bound rows, yet trust stays false and revocation is
        // not checked, so a result without a binding must not carry over any sign of a passed
        // chain.
        EXPECT_EQ(s.revocation_status, v::RevocationStatus::NotChecked);
        EXPECT_EQ(s.assurance, v::Assurance::NotPassing);
        EXPECT_FALSE(s.trusted);
        EXPECT_FALSE(s.timestamp.has_value());
        break;
    }
  }
}

}  // namespace
