// The picker entry of a token certificate and the legal-note check, over certificates made in memory: one rule
// for the picker and for the stamps of the single and the bulk signing road.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "commands/qualified_cert.h"
#include "kit/cert_factory.h"
#include "kit/digest.h"
#include "pkcs11/cert_der.h"
#include "sign/stamp_legal_note.h"
#include "support/approved_root.h"
#include "support/scratch_home.h"
#include "trust/anchor_rows.h"
#include "trust/anchors.h"
#include "x509/cert_readers.h"

namespace {

namespace pk = dravik_qes_core::pkcs11;
namespace trust = dravik_qes_core::trust;
namespace kit = dravik_test;
using namespace dravik_zozo_derez::testsupport;
using namespace dravik_zozo_derez::commands;
using dravik_zozo_derez::trust_store::LegalNoteTrust;
using Ext = std::pair<std::string, std::string>;
using Name = std::vector<std::pair<std::string, std::string>>;

// QcCompliance and QcSSCD.
const Ext kQcStatements{"1.3.6.1.5.5.7.1.3", "DER:30143008060604008E4601013008060604008E460104"};
// QcCompliance, QcSSCD and a limit of 5000 in ISO 4217 code 949 (TRY).
const Ext kQcWithLimit{
    "1.3.6.1.5.5.7.1.3",
    "DER:302B3008060604008E4601013008060604008E4601043015060604008E460102300B020203B502021388020100"};
// The policy that opens the Turkish route. Certificates below without it can still be qualified,
// but get no legal note.
const Ext kKamuNes{"certificatePolicies", "2.16.792.1.2.1.1.5.7.1.1"};

// Valid from an hour ago for `days` days, with the key identifiers after `extensions`.
kit::CertSpec spec_for(Name subject, std::vector<Ext> extensions, int days) {
  // Starting an hour back makes the certificate valid at once, even if the clock is read slightly
  // earlier later on.
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  for (auto& e : kit::key_id_extensions()) extensions.push_back(std::move(e));
  return kit::CertSpec{.subject = std::move(subject),
                       .not_before = now - 3600,
                       .not_after = now + days * 86400LL,
                       .extensions = std::move(extensions)};
}

// Builds the entry a token listing would give for this certificate. The names are read from the
// DER and not from the spec, so they have the form the parser produces.
pk::CertInfo info_of(const kit::Issued& cert) {
  pk::CertInfo info;
  info.der = cert.der;
  info.thumbprint = kit::sha256_hex(std::string_view(reinterpret_cast<const char*>(cert.der.data()), cert.der.size()));
  auto fields = dravik_qes_core::pkcs11::parse_certificate_der(info.der);
  EXPECT_TRUE(fields);
  // EXPECT only records a failure and goes on, so the fields must not be read without this check.
  if (fields) {
    info.subject = fields->subject;
    info.issuer = fields->issuer;
  }
  info.token.label = "Kart";
  // Source of the expected "1234", the last four characters. The two identifier bytes below appear
  // in the view as "a102".
  info.token.serial = "ABCDEF1234";
  info.ckaid = {0xa1, 0x02};
  return info;
}

class QualifiedCert : public ::testing::Test {
 protected:
  // The validity periods are nested: 30 days for the root, 20 for the intermediate and 10 for the
  // certificates issued below. A check 12 days ahead therefore finds only the end certificate
  // expired.
  QualifiedCert() {
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    root_ = kit::make_ca({{"C", "TR"}, {"O", "Deneme"}, {"CN", "Deneme Kok"}}, now - 3600, now + 30 * 86400LL);
    sub_ = kit::issue(root_, spec_for({{"C", "TR"}, {"O", "Deneme"}, {"CN", "Deneme Alt"}}, kit::ca_extensions(), 20));
  }

  // Issues a signing certificate with the given serialNumber in its subject. Without an issuer the
  // root signs directly. Tests change one extension or the number to break a single condition.
  kit::Issued person(const std::string& serial, std::vector<Ext> extra = {}, const kit::Issued* issuer = nullptr) {
    std::vector<Ext> ext = {{"keyUsage", "critical,nonRepudiation"}};
    ext.insert(ext.end(), extra.begin(), extra.end());
    return kit::issue(issuer ? *issuer : root_,
                      spec_for({{"C", "TR"}, {"CN", "Ayse Yilmaz"}, {"serialNumber", serial}}, std::move(ext), 10));
  }

  // Trust in which the test root counts as built in, with `extra` as the roots approved by the
  // user, judged at the current time.
  LegalNoteTrust built_in(std::vector<trust::Der> extra = {}) const {
    return LegalNoteTrust{{root_.der}, std::move(extra), static_cast<std::int64_t>(std::time(nullptr))};
  }

  ScratchHome home_;  // keeps the data folder of the code under test private
  kit::Issued root_, sub_;
};

// Starts from a certificate that earns the note and takes away one condition per row, so a wrong
// result points to a single step.
TEST_F(QualifiedCert, LegalNoteNeedsEveryStep) {
  const auto good = person("12345678901", {kKamuNes, kQcStatements});
  const auto via_sub = person("12345678901", {kKamuNes, kQcStatements}, &sub_);
  // One digit short of the eleven in the good certificate.
  const auto ten = person("1234567890", {kKamuNes, kQcStatements});
  const auto letters = person("TCKTR12345678901", {kKamuNes, kQcStatements});
  const auto eu = person("12345678901", {kQcStatements});
  const auto no_qc = person("12345678901", {kKamuNes});
  const std::int64_t now = std::time(nullptr);

  struct Case {
    const char* what;
    // Points at the locals above, which must outlive the table.
    const kit::Issued* cert;
    std::vector<trust::Der> pool;
    LegalNoteTrust trust;
    bool expected;
  };
  // The pool only helps to build a path and lends no trust: the root in the pool alone fails,
  // while the intermediate there completes a path to an anchor. An approved root is worth as much
  // as a built-in one. Trusting the intermediate does nothing for a certificate that the root
  // issued directly.
  const std::vector<Case> cases = {
      {"qualified, chains to a built-in anchor", &good, {}, built_in(), true},
      {"path through an intermediate from the listing", &via_sub, {sub_.der}, built_in(), true},
      {"intermediate missing from the pool", &via_sub, {}, built_in(), false},
      {"root only approved by the user", &good, {}, LegalNoteTrust{{}, {root_.der}, now}, true},
      {"approved root, path through an intermediate", &via_sub, {sub_.der}, LegalNoteTrust{{}, {root_.der}, now}, true},
      {"root neither built in nor approved", &good, {}, LegalNoteTrust{{sub_.der}, {sub_.der}, now}, false},
      {"root only in the pool, not an anchor", &good, {root_.der}, LegalNoteTrust{{}, {}, now}, false},
      {"ten-digit serialNumber", &ten, {}, built_in(), false},
      {"serialNumber with letters", &letters, {}, built_in(), false},
      {"EU route only (no Turkish policy)", &eu, {}, built_in(), false},
      {"no qualified statements extension", &no_qc, {}, built_in(), false},
      {"after the end of validity", &good, {}, LegalNoteTrust{{root_.der}, {}, now + 12 * 86400}, false},
      {"before the start of validity", &good, {}, LegalNoteTrust{{root_.der}, {}, now - 86400}, false},
  };
  // The signing roads ask the same question of a certificate the check before signing verified; a gate that
  // did not verify it, or was switched off, never keeps the note.
  const dravik_zozo_derez::sign::GateOutcome verified{};
  // The rows below rely on a default outcome counting as verified, so this is settled first.
  ASSERT_EQ(dravik_zozo_derez::sign::gate_status(verified), dravik_zozo_derez::sign::GateStatus::Verified);
  for (const auto& c : cases) {
    EXPECT_EQ(qc_statements_ext(c.cert->der, c.pool, c.trust), c.expected) << c.what;
    // Same certificate, pool and time as the picker's check above, so a differing answer would
    // come from the rule and not from the input.
    const dravik_zozo_derez::sign::GateInput signer{c.cert->der, c.pool, c.trust.now};
    EXPECT_EQ(dravik_zozo_derez::sign::stamp_keeps_legal_note(verified, signer, c.trust.anchors, c.trust.extra_roots),
              c.expected)
        << c.what;
  }
  const dravik_zozo_derez::sign::GateInput signer{good.der, {}, now};
  // This certificate and anchor earn the note under a verified gate, so the status alone must take
  // it away.
  for (const std::uint8_t status : {1, 3, 4, 5, 6, 7}) {
    dravik_zozo_derez::sign::GateOutcome gate;
    gate.cert_status = status;
    EXPECT_FALSE(dravik_zozo_derez::sign::stamp_keeps_legal_note(gate, signer, {root_.der}, {})) << int(status);
  }
  dravik_zozo_derez::sign::GateOutcome disabled;
  // The status keeps its default here, so the switch has to be looked at separately.
  disabled.gate_disabled = true;
  EXPECT_FALSE(dravik_zozo_derez::sign::stamp_keeps_legal_note(disabled, signer, {root_.der}, {}));
}

// What the signing roads read themselves: the roots the user approved in the data folder, beside the built-in
// ones, which hold no test root.
TEST_F(QualifiedCert, SigningRoadsReadTheApprovedRoots) {
  namespace sg = dravik_zozo_derez::sign;
  const auto good = person("12345678901", {kKamuNes, kQcStatements});
  const auto ten = person("1234567890", {kKamuNes, kQcStatements});
  const std::int64_t now = std::time(nullptr);
  const sg::GateOutcome verified{};
  // Without roots as arguments, the call finds its trust itself. It must refuse first, or the
  // success after the approval would prove nothing.
  EXPECT_FALSE(sg::stamp_keeps_legal_note(verified, sg::GateInput{good.der, {}, now}));
  const auto pem = home_.path() / "deneme-kok.pem";
  write_text(pem, kit::to_pem(root_.der));
  // Approves the root through the data folder of the scratch home, not the user's own.
  approve_root(home_.data_dir(), root_.der, pem);
  // The identical question now succeeds, so an approval takes effect within the running process.
  EXPECT_TRUE(sg::stamp_keeps_legal_note(verified, sg::GateInput{good.der, {}, now}));
  // Approving a root settles trust only. The rule on the serialNumber still holds.
  EXPECT_FALSE(sg::stamp_keeps_legal_note(verified, sg::GateInput{ten.der, {}, now}));
}

// A built-in root of the test flavour and the key kept beside its stand-in; no key for a file shipped as it
// is (the international roots and the maker's own).
struct BuiltinRoot {
  trust::Der der;
  // Empty when no key file lies beside the root. Callers must test it before issuing.
  kit::Key key;
};
// Finds the root by table and file name among the embedded rows. With no match der stays empty,
// which the caller has to check.
BuiltinRoot builtin_root(std::string_view table, std::string_view file) {
  BuiltinRoot out;
  for (const auto& row : trust::embedded_anchor_rows()) {
    if (row.table == table && row.file_name == file) {
      out.der = *trust::pem_to_der(std::span<const std::uint8_t>(row.bytes, *row.size));
    }
  }
  const auto key_path = std::filesystem::path(DRAVIK_EMBEDDED_ANCHOR_DIR) / table / (std::string(file) + ".key");
  // A key file that cannot be opened is an expected case, not an error.
  if (FILE* f = std::fopen(key_path.c_str(), "r")) {
    // The Key takes over the parsed key and frees it with EVP_PKEY_free.
    out.key = kit::Key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr), EVP_PKEY_free);
    std::fclose(f);
  }
  return out;
}

// The signing roads judge the note against the built-in Turkish provider roots with nothing approved: a
// qualified certificate under one of them keeps it.
TEST_F(QualifiedCert, ACertificateUnderABuiltInTurkishRootKeepsTheNote) {
  namespace sg = dravik_zozo_derez::sign;
  const BuiltinRoot root = builtin_root("embedded_tr_roots", "kamusm-nes-root-v6.crt");
  ASSERT_FALSE(root.der.empty());
  // Without the key no certificate can be signed under this root, so the test is skipped and not
  // failed.
  if (!root.key) GTEST_SKIP() << "the provider's own root file is embedded: no key to issue under it";
  auto parsed = kit::parse(root.der);
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  kit::CertSpec spec{.subject = {{"C", "TR"}, {"CN", "Ayse Yilmaz"}, {"serialNumber", "12345678901"}},
                     .not_before = now - 3600,
                     .not_after = now + 10 * 86400LL,
                     .extensions = {{"keyUsage", "critical,nonRepudiation"}, kKamuNes, kQcStatements}};
  // Copies the root's subject as encoded bytes. A path is found by matching the leaf's issuer name
  // with the root's subject, so retyping the name with other string types could break the match.
  spec.issuer_name_der = dravik_qes_core::x509::name_der(X509_get_subject_name(parsed.get()));
  // The leaf has a fresh key of its own and is signed with the root's key.
  const kit::Bytes leaf = kit::make_cert(spec, kit::make_ec_key("P-256"), {}, root.key);
  const sg::GateOutcome verified{};
  EXPECT_TRUE(sg::stamp_keeps_legal_note(verified, sg::GateInput{leaf, {}, now}));
  // The picker's check with the real trust context must agree with the signing road above.
  EXPECT_TRUE(qc_statements_ext(leaf, {}, dravik_zozo_derez::trust_store::legal_note_trust_context()));
}

// The picker's view comes back empty for a certificate that may not be offered, and otherwise
// carries the flags and display fields.
TEST_F(QualifiedCert, QualifiedViewKeepsOnlyQualifiedCertificatesAndCarriesTheVerdict) {
  const auto good = person("12345678901", {kKamuNes, kQcStatements});
  const auto eu = person("12345678901", {kQcStatements});
  const auto plain =
      kit::issue(root_, spec_for({{"C", "TR"}, {"CN", "Duz"}}, {{"keyUsage", "critical,digitalSignature"}}, 10));
  // Has the qualified statements, but a policy ending in 10 where the personal one ends in 1. That
  // alone makes it a seal and keeps it out of the list.
  const auto seal = person("12345678901", {{"certificatePolicies", "2.16.792.1.2.1.1.5.7.1.10"}, kQcStatements});

  auto g = cert_qualified_view({}, built_in(), info_of(good));
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->is_nes);
  EXPECT_TRUE(g->stamp_legal_note);
  EXPECT_TRUE(g->show_5070_notice);
  EXPECT_EQ(g->subject_cn, "Ayse Yilmaz");
  EXPECT_EQ(g->issuer_cn, "Deneme Kok");
  EXPECT_EQ(g->token_serial_last4, "1234");
  EXPECT_EQ(g->ckaid_hex, "a102");

  // Qualified on the EU route: listed, but without the statutory note.
  auto e = cert_qualified_view({}, built_in(), info_of(eu));
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->is_nes);
  EXPECT_FALSE(e->stamp_legal_note);
  EXPECT_FALSE(e->show_5070_notice);

  EXPECT_FALSE(cert_qualified_view({}, built_in(), info_of(plain)));
  EXPECT_FALSE(cert_qualified_view({}, built_in(), info_of(seal)));

  // Unlike the view, this check returns an entry for an excluded certificate too and names the
  // reason.
  const auto entry = qc_statement_check(info_of(seal));
  EXPECT_FALSE(entry.is_nes);
  EXPECT_EQ(entry.exclusion, std::optional<std::string>("SEAL_CERTIFICATE"));
  EXPECT_FALSE(entry.stamp_legal_note);
}

TEST_F(QualifiedCert, EntryCarriesTheTransactionLimitNote) {
  const auto limited = person("12345678901", {kKamuNes, kQcWithLimit});
  const auto unlimited = person("12345678901", {kKamuNes, kQcStatements});
  const auto entry = qc_statement_check(info_of(limited));
  ASSERT_TRUE(entry.qc_limit_note);
  // The limit of 5000 is written as "5.000 TL", with a dot between the thousands. The whole text
  // is compared, so any change of wording must be made here too.
  EXPECT_EQ(*entry.qc_limit_note,
            "Bu sertifikada maddi sınır (mali limit) alanı bulunuyor: 5.000 TL. Bu sınır, sertifikanın "
            "kullanılabileceği işlemlere ilişkin bir sınırlamadır. İmzalayacağınız işlemin bu sınır içinde kalıp "
            "kalmadığını kontrol etmeniz önerilir.");
  // With qualified statements but no limit among them, the note is absent, not empty.
  EXPECT_FALSE(qc_statement_check(info_of(unlimited)).qc_limit_note);
  // A test CA is no Turkish provider.
  EXPECT_FALSE(entry.issuer_provider);
}

// A certificate that cannot be read still gives an entry with a reason, so the caller gets no
// exception. The optional fields stay empty, and the legal-note check answers no.
TEST(QualifiedCertUnreadable, UnparsableCertificateIsAParseErrorEntry) {
  pk::CertInfo info;
  info.der = {0x30, 0x03, 0x02, 0x01, 0x01};
  info.subject = "CN=X";
  const auto entry = qc_statement_check(info);
  EXPECT_FALSE(entry.is_nes);
  EXPECT_EQ(entry.exclusion, std::optional<std::string>("PARSE_ERROR"));
  EXPECT_FALSE(entry.issuer_provider);
  EXPECT_FALSE(entry.qc_limit_note);
  EXPECT_FALSE(qc_statements_ext(info.der, {}, LegalNoteTrust{}));
}

}  // namespace
