// Qualified-certificate classification over certificates made by openssl with chosen extensions.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "asn1/der.h"
#include "kit/cert_factory.h"
#include "support/softhsm_fixture.h"
#include "support/temp_dir.h"
#include "trust/qc_classify.h"

namespace {

namespace fs = std::filesystem;
namespace der = dravik_qes_core::asn1::der;
using dravik_qes_core::trust::ExclusionKind;
using dravik_qes_core::trust::cert_info_build;
using dravik_qes_core::trust::qc_classify;

// Two upper-case digits per byte, as openssl expects after "DER:" in an extension value.
std::string hex(const der::Bytes& b) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (auto c : b) out += {d[c >> 4], d[c & 15]};
  return out;
}

// qcStatements with the given statements (an id, or an id and its DER statementInfo).
std::string qc_ext(const std::vector<std::pair<std::string, std::optional<der::Bytes>>>& statements) {
  // Statements are encoded in the given order, which the reader test later relies on. Without info
  // a statement is a SEQUENCE holding only its id; this is also how the unreadable legislation
  // case is made.
  std::vector<der::Bytes> items;
  for (const auto& [id, info] : statements) {
    std::vector<der::Bytes> parts = {der::oid(id)};
    if (info) parts.push_back(*info);
    items.push_back(der::sequence(parts));
  }
  // The id is the one of qcStatements. "DER:" makes openssl store the bytes as given, so malformed
  // statements reach the classifier unchanged.
  return "1.3.6.1.5.5.7.1.3=DER:" + hex(der::sequence(items));
}

// Each country becomes a PrintableString (0x13), in the given order.
der::Bytes legislation(const std::vector<std::string>& countries) {
  std::vector<der::Bytes> items;
  for (const auto& c : countries) items.push_back(der::tlv(0x13, c));
  return der::sequence(items);
}

class QcClassify : public ::testing::Test {
 protected:
  std::vector<std::uint8_t> make(const std::vector<std::string>& addext) { return dravik_test::addext_cert("Deneme", addext); }
};

// Building blocks for the cases: the key usage nearly every case needs, and the ETSI statement ids
// for compliance and for a key held in a secure device.
const std::string kNonRep = "keyUsage=critical,nonRepudiation";
const std::string kCompliance = "0.4.0.1862.1.1";
const std::string kSscd = "0.4.0.1862.1.4";

TEST_F(QcClassify, Table) {
  // An empty optional means the certificate is not excluded. loose and strict are the results with
  // the second argument of qc_classify false and true.
  struct Case {
    std::string name;
    std::vector<std::string> ext;
    std::optional<ExclusionKind> loose;   // flag false
    std::optional<ExclusionKind> strict;  // flag true
  };
  // The arc ending 5070.1.1.2 is accepted and 5070.1.10 is not, although both begin with the text
  // "5070.1.1": arcs are compared whole. Under the strict flag EU statements cannot replace a
  // national policy, so those rows give NoNesPolicy, even where the loose result is NoQscd or
  // ParseError. Seal types and a missing nonRepudiation are reported alike in both modes. The
  // qcp-n-qscd policy stands in for the device statement.
  const std::vector<Case> cases = {
      {"turkish policy", {kNonRep, "certificatePolicies=2.16.792.1.2.1.1.5.7.1.1"}, std::nullopt, std::nullopt},
      {"btk arc below", {kNonRep, "certificatePolicies=2.16.792.1.61.0.1.5070.1.1.2"}, std::nullopt, std::nullopt},
      {"btk arc sibling", {kNonRep, "certificatePolicies=2.16.792.1.61.0.1.5070.1.10"}, ExclusionKind::NoQcStatements,
       ExclusionKind::NoQcStatements},
      {"no nonRepudiation", {"keyUsage=critical,digitalSignature", "certificatePolicies=2.16.792.1.2.1.1.5.7.1.1"},
       ExclusionKind::NoNonRepudiation, ExclusionKind::NoNonRepudiation},
      {"kamu sm seal", {kNonRep, "certificatePolicies=2.16.792.1.2.1.1.5.7.1.10"}, ExclusionKind::SealCertificate,
       ExclusionKind::SealCertificate},
      {"eu qualified", {kNonRep, qc_ext({{kCompliance, {}}, {kSscd, {}}})}, std::nullopt, ExclusionKind::NoNesPolicy},
      {"eu without qscd", {kNonRep, qc_ext({{kCompliance, {}}})}, ExclusionKind::NoQscd, ExclusionKind::NoNesPolicy},
      {"qcp-n-qscd policy", {kNonRep, "certificatePolicies=0.4.0.194112.1.2", qc_ext({{kCompliance, {}}})},
       std::nullopt, ExclusionKind::NoNesPolicy},
      {"eu legislation", {kNonRep, qc_ext({{kCompliance, {}}, {kSscd, {}}, {"0.4.0.1862.1.7", legislation({"DE", "EL"})}})},
       std::nullopt, ExclusionKind::NoNesPolicy},
      {"non-eu legislation",
       {kNonRep, qc_ext({{kCompliance, {}}, {kSscd, {}}, {"0.4.0.1862.1.7", legislation({"DE", "US"})}})},
       ExclusionKind::NonEuLegislation, ExclusionKind::NoNesPolicy},
      {"unreadable legislation", {kNonRep, qc_ext({{kCompliance, {}}, {kSscd, {}}, {"0.4.0.1862.1.7", {}}})},
       ExclusionKind::ParseError, ExclusionKind::NoNesPolicy},
      {"qc type seal", {kNonRep, qc_ext({{kCompliance, {}}, {kSscd, {}}, {"0.4.0.1862.1.6", der::sequence({der::oid("0.4.0.1862.1.6.2")})}})},
       ExclusionKind::SealOrWeb, ExclusionKind::SealOrWeb},
      {"qc type esign", {kNonRep, qc_ext({{kCompliance, {}}, {kSscd, {}}, {"0.4.0.1862.1.6", der::sequence({der::oid("0.4.0.1862.1.6.1")})}})},
       std::nullopt, ExclusionKind::NoNesPolicy},
      {"nothing", {kNonRep}, ExclusionKind::NoQcStatements, ExclusionKind::NoQcStatements},
  };
  for (const auto& c : cases) {
    const auto d = make(c.ext);
    // EXPECT with the case name, so one failing row is identified and the rest still run.
    EXPECT_EQ(qc_classify(d, false), c.loose) << c.name;
    EXPECT_EQ(qc_classify(d, true), c.strict) << c.name;
  }
  // An empty SEQUENCE is no certificate and comes back as a result, ParseError, not as an
  // exception.
  EXPECT_EQ(qc_classify(std::vector<std::uint8_t>{0x30, 0x00}, false), ExclusionKind::ParseError);
}

TEST_F(QcClassify, KeyUsageWiderThanSixteenBitsDoesNotDecode) {
  const std::string nes = "certificatePolicies=2.16.792.1.2.1.1.5.7.1.1";
  // nonRepudiation set; 16 bits as encoded are still read.
  const auto sixteen = make({"2.5.29.15=critical,DER:03030040" "00", nes});
  ASSERT_TRUE(cert_info_build(sixteen));
  // The value 03 03 00 40 00 has no unused bits and two data bytes, 16 bits in all. 0x40 sets bit
  // 1, which is nonRepudiation.
  EXPECT_TRUE(cert_info_build(sixteen)->non_repudiation);
  EXPECT_EQ(qc_classify(sixteen, true), std::nullopt);
  // Seventeen bits and more: the extension does not decode, so the record is absent.
  const auto seventeen = make({"2.5.29.15=critical,DER:0304074000" "80", nes});
  // Three data bytes with seven unused bits make 24 - 7 = 17 bits, one more than is accepted.
  // nonRepudiation is set here too, so the width alone causes the refusal.
  EXPECT_FALSE(cert_info_build(seventeen));
  EXPECT_EQ(qc_classify(seventeen, false), ExclusionKind::ParseError);
  // All bits past the second are zero, yet the encoded width of 24 still counts.
  const auto twenty_four = make({"2.5.29.15=critical,DER:030400400000", nes});
  EXPECT_FALSE(cert_info_build(twenty_four));
}

TEST_F(QcClassify, InfoMatchesOpenssl) {
  const auto d = make({"keyUsage=critical,digitalSignature,nonRepudiation,keyCertSign",
                       "certificatePolicies=2.16.792.1.2.1.1.5.7.1.1,1.2.3.4",
                       qc_ext({{kCompliance, {}}, {"0.4.0.1862.1.7", legislation({"TR"})}})});
  auto info = cert_info_build(d);
  ASSERT_TRUE(info);
  dravik_test::TempDir dir;
  const fs::path f = dir.path() / "c.der";
  // openssl reads the certificate from a file. dir must stay in scope until the tool has run.
  dravik_test::write_file(f, std::string(d.begin(), d.end()));
  std::string serial = dravik_test::run_tool_checked({"/usr/bin/openssl", "x509", "-inform", "DER", "-in", f.string(),
                                                      "-noout", "-serial"});
  // openssl prints the serial as "serial=", hex digits and a newline, so serial_hex must match its
  // digits and letter case exactly.
  EXPECT_EQ("serial=" + info->serial_hex + "\n", serial);
  // Names are expected in the order of the key usage bits: 0, 1 and 5.
  EXPECT_EQ(info->key_usage, (std::vector<std::string>{"digitalSignature", "nonRepudiation", "keyCertSign"}));
  EXPECT_EQ(info->policy_oids, (std::vector<std::string>{"2.16.792.1.2.1.1.5.7.1.1", "1.2.3.4"}));
  // Policies and statements keep the order they have in the certificate. The country is reported
  // as encoded, with no filtering at this stage, even though it is not an EU member.
  EXPECT_EQ(info->qc_statements, (std::vector<std::string>{kCompliance, "0.4.0.1862.1.7"}));
  EXPECT_EQ(info->qc_legislation, (std::vector<std::string>{"TR"}));
  EXPECT_TRUE(info->non_repudiation);
  EXPECT_TRUE(info->has_qc_statements);
  // No type statement was added, so the field is absent; that is a different state from a list
  // without entries.
  EXPECT_FALSE(info->qc_types);
}

}  // namespace
