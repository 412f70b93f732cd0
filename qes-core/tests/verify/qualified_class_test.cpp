// Signature class and certificate warnings over certificates made with chosen qcStatements, policies and keys.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "asn1/der.h"
#include "kit/cert_factory.h"
#include "verify/qualified_class.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace der = dravik_qes_core::asn1::der;
namespace t = dravik_test;
using Bytes = std::vector<std::uint8_t>;

// Writes two uppercase digits per byte, high half first, so 0x30 0x0A becomes "300A". This is the
// hex that the "DER:" extension form takes.
std::string hex(const Bytes& b) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (auto c : b) out += {d[c >> 4], d[c & 15]};
  return out;
}

// Builds one qcStatements extension line from pairs of OID and optional content. A pair without
// content becomes a SEQUENCE holding just the OID, as for a compliance statement; a pair with
// content appends that already encoded DER after the OID.
std::string qc_ext(const std::vector<std::pair<std::string, std::optional<Bytes>>>& statements) {
  std::vector<Bytes> items;
  for (const auto& [id, info] : statements) {
    std::vector<Bytes> parts = {der::oid(id)};
    if (info) parts.push_back(*info);
    items.push_back(der::sequence(parts));
  }
  // The result has the form "oid=DER:hex", one line of the extension list the certificate helpers
  // take.
  return "1.3.6.1.5.5.7.1.3=DER:" + hex(der::sequence(items));
}

// Encodes the content of a QcType statement. An empty list yields an empty SEQUENCE (30 00), which
// lets the table tell a statement that lists nothing from one that is absent.
Bytes qc_type(const std::vector<std::string>& types) {
  std::vector<Bytes> oids;
  for (const auto& t : types) oids.push_back(der::oid(t));
  return der::sequence(oids);
}

const std::string kCompliance = "0.4.0.1862.1.1";
const std::string kSscd = "0.4.0.1862.1.4";
const std::string kType = "0.4.0.1862.1.6";
const std::string kKamuPersonal = "certificatePolicies=2.16.792.1.2.1.1.5.7.1.1";

// Each row makes a certificate with its own extension lines and compares the class read from it.
TEST(QualifiedClass, Table) {
  using C = v::SignatureClass;
  struct Case {
    const char* name;
    std::vector<std::string> ext;
    C want;
  };
  // Absence and emptiness differ here: without a QcType statement the compliance statement still
  // gives QualifiedCandidate, but a QcType that lists no type gives Ses. A seal policy outweighs
  // an esign type, and a personal policy without any qcStatements is not enough.
  const Case cases[] = {
      {"esign with a personal policy",
       {kKamuPersonal, qc_ext({{kCompliance, {}}, {kSscd, {}}, {kType, qc_type({"0.4.0.1862.1.6.1"})}})},
       C::QualifiedCandidate},
      {"second authority seal policy",
       {"certificatePolicies=2.16.792.1.2.1.1.5.7.1.10",
        qc_ext({{kCompliance, {}}, {kSscd, {}}, {kType, qc_type({"0.4.0.1862.1.6.1"})}})},
       C::Ses},
      {"second authority fiscal seal policy",
       {"certificatePolicies=2.16.792.1.2.1.1.5.7.4.1", qc_ext({{kCompliance, {}}})}, C::Ses},
      {"first authority seal policy", {"certificatePolicies=2.16.792.1.61.0.1.5070.2.2", qc_ext({{kCompliance, {}}})},
       C::Ses},
      {"first authority seal as a statement", {qc_ext({{kCompliance, {}}, {"2.16.792.1.61.0.1.5070.2.1", {}}})}, C::Ses},
      {"QcType listing no type", {qc_ext({{kCompliance, {}}, {kType, qc_type({})}})}, C::Ses},
      {"QcType seal", {qc_ext({{kCompliance, {}}, {kType, qc_type({"0.4.0.1862.1.6.2"})}})}, C::Ses},
      {"QcType web", {qc_ext({{kCompliance, {}}, {kType, qc_type({"0.4.0.1862.1.6.3"})}})}, C::Ses},
      {"QcType esign and seal", {qc_ext({{kType, qc_type({"0.4.0.1862.1.6.1", "0.4.0.1862.1.6.2"})}})}, C::Ses},
      {"no QcType statement", {qc_ext({{kCompliance, {}}, {kSscd, {}}})}, C::QualifiedCandidate},
      {"qualified policy without qcStatements", {kKamuPersonal}, C::Ses},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes cert = t::addext_cert("Deneme", c.ext);
    EXPECT_EQ(v::qualified_class(cert), c.want);
  }
  // An empty SEQUENCE is well-formed DER but no certificate. The classifier must fall back to Ses
  // instead of failing.
  EXPECT_EQ(v::qualified_class(Bytes{0x30, 0x00}), C::Ses);
}

TEST(QualifiedClass, KeyAndLimitWarnings) {
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  // Makes a certificate that is valid now, varying just the key and the extensions, so a warning
  // can be traced to one of those two.
  auto cert_with = [&](t::Key key, const std::vector<std::string>& ext) {
    t::CertSpec spec;
    spec.subject = {{"CN", "Deneme"}};
    spec.not_before = now - 3600;
    spec.not_after = now + 86400;
    spec.extensions = t::extension_lines(ext);
    return t::make_cert(spec, key);
  };
  // A limit is currency, amount and exponent. The amount bytes 01 86 a0 are 1*65536 + 134*256 +
  // 160 = 100000, and the clear top bit of 01 keeps the number positive.
  const Bytes limit =
      der::sequence({der::tlv(0x13, std::string("TRY")), der::integer_from_content({0x01, 0x86, 0xa0}),
                     der::integer_from_content({0x00})});
  const std::string limit_ext = qc_ext({{"0.4.0.1862.1.2", limit}});
  // Here the statement's content is the bare currency string instead of the three-part SEQUENCE,
  // so it has to yield the unreadable warning and not be dropped silently.
  const std::string unreadable_ext = qc_ext({{"0.4.0.1862.1.2", der::tlv(0x13, std::string("TRY"))}});

  auto rsa1024 = t::make_rsa_key(1024);
  auto w = v::qc_limit_warning(cert_with(rsa1024, {limit_ext}));
  // The size is asserted before the elements are indexed. The order is part of the expectation:
  // the key warning comes first, then the limit.
  ASSERT_EQ(w.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<v::warning::WeakRsaKey>(w[0]));
  EXPECT_EQ(std::get<v::warning::WeakRsaKey>(w[0]).bits, 1024u);
  ASSERT_TRUE(std::holds_alternative<v::warning::QcLimitValue>(w[1]));
  EXPECT_EQ(std::get<v::warning::QcLimitValue>(w[1]).currency, "TRY");
  EXPECT_EQ(std::get<v::warning::QcLimitValue>(w[1]).amount, 100000);
  EXPECT_EQ(std::get<v::warning::QcLimitValue>(w[1]).exponent, 0);

  // The counterpart of the 1024-bit case: a 2048-bit RSA key and an EC key, both without a limit,
  // raise no warning.
  EXPECT_TRUE(v::qc_limit_warning(cert_with(t::make_rsa_key(2048), {})).empty());
  EXPECT_TRUE(v::qc_limit_warning(cert_with(t::make_ec_key("P-256"), {})).empty());
  w = v::qc_limit_warning(cert_with(t::make_ec_key("P-256"), {unreadable_ext}));
  ASSERT_EQ(w.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<v::warning::QcLimitUnreadable>(w[0]));
  // With no certificate there is nothing to warn about, so the result is an empty list.
  EXPECT_TRUE(v::qc_limit_warning(std::nullopt).empty());
}

}  // namespace
