// CRL distribution point names of one extension: full names in order, relative names and other extensions none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <openssl/x509v3.h>

#include "asn1/der.h"
#include "kit/cert_factory.h"
#include "trust/distribution_points.h"
#include "x509/cert_readers.h"

namespace {

namespace der = dravik_qes_core::asn1::der;
namespace trust = dravik_qes_core::trust;
using Bytes = std::vector<std::uint8_t>;

// Writes two upper-case digits per byte, high half first, so 0x0A becomes "0A". Leading zeros must
// stay, because openssl reads the text back as byte pairs after "DER:".
std::string hex(const Bytes& b) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (auto c : b) out += {d[c >> 4], d[c & 15]};
  return out;
}

// Puts all URIs into one distribution point. 0x86 is the URI choice of GeneralName; the inner 0xA0
// is fullName and the outer 0xA0 the distributionPoint field.
Bytes full_name_point(const std::vector<std::string>& uris) {
  Bytes names;
  for (const auto& u : uris) {
    const Bytes n = der::tlv(0x86, u);
    names.insert(names.end(), n.begin(), n.end());
  }
  return der::sequence({der::tlv(0xA0, der::tlv(0xA0, names))});
}

// 0xA1 selects nameRelativeToCRLIssuer in place of fullName. That tag replaces the SET tag of the
// RDN, so the single attribute, a common name, sits directly inside it.
Bytes relative_point() {
  const Bytes atv = der::sequence({der::oid("2.5.4.3"), der::tlv(0x0C, std::string("Deneme SIL"))});
  return der::sequence({der::tlv(0xA0, der::tlv(0xA1, atv))});
}

// Runs the reader over every extension of the certificate, not just the one under test, so a name
// wrongly read from another extension would show up in the result.
std::vector<std::string> uris_of(const Bytes& cert_der) {
  auto cert = dravik_qes_core::x509::parse_certificate(cert_der);
  std::vector<std::string> out;
  for (int i = 0; i < X509_get_ext_count(cert->get()); ++i) {
    // The reader returns bare pointers, so holder has to live until the inner loop has copied the
    // text out. A fresh one serves each extension.
    trust::DistributionPoints holder;
    for (const GENERAL_NAME* name : trust::crl_distribution_point_names(X509_get_ext(cert->get(), i), holder)) {
      if (name->type == GEN_URI) {
        const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
        out.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                         static_cast<std::size_t>(ASN1_STRING_length(uri)));
      }
    }
  }
  return out;
}

TEST(CrlDistributionPointNames, FullNamesOfOneExtension) {
  struct Case {
    const char* name;
    Bytes value;
    std::vector<std::string> want;
  };
  // Points without a full name add nothing but do not stop the walk: "relative then full" still
  // yields d.crl. The last point has only a reasons field, tag 0x81. URIs are expected in encoded
  // order, across points and within one.
  const Case cases[] = {
      {"two full-name points",
       der::sequence({full_name_point({"http://127.0.0.1/a.crl", "ldap://127.0.0.1/b"}),
                      full_name_point({"http://127.0.0.1/c.crl"})}),
       {"http://127.0.0.1/a.crl", "ldap://127.0.0.1/b", "http://127.0.0.1/c.crl"}},
      {"only a point named relative to the issuer", der::sequence({relative_point()}), {}},
      {"relative then full", der::sequence({relative_point(), full_name_point({"http://127.0.0.1/d.crl"})}),
       {"http://127.0.0.1/d.crl"}},
      {"a point without a name", der::sequence({der::sequence({der::tlv(0x81, Bytes{0x07, 0x80})})}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The "DER:" form makes openssl store the bytes unchanged as the extension value, so the
    // reader sees exactly the points built above.
    const Bytes cert = dravik_test::addext_cert("Deneme", {"2.5.29.31=DER:" + hex(c.value)});
    EXPECT_EQ(uris_of(cert), c.want);
  }
  // Another extension with a value that would read as points gives nothing.
  const Bytes other = dravik_test::addext_cert(
      "Deneme", {"1.2.3.4=DER:" + hex(der::sequence({full_name_point({"http://127.0.0.1/e.crl"})}))});
  EXPECT_TRUE(uris_of(other).empty());
  // A null extension is a permitted input and gives an empty list.
  trust::DistributionPoints holder;
  EXPECT_TRUE(trust::crl_distribution_point_names(nullptr, holder).empty());
}

}  // namespace
