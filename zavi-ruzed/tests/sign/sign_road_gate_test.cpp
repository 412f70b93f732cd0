// sign_pdf at the pre-sign certificate gate: switched off by its variable, the user must confirm, a confirmed
// request signs and is audited as an override, and the overrides of the last days are counted for the next ask;
// revocation that cannot be established asks with the reachability text; a certificate that `openssl ca` revoked
// or put on hold, told by its CRL or by its `openssl ocsp` responder, is refused before the PIN is used.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sign/sign_road_rig.h"
#include "support/openssl_ca.h"

namespace {

using namespace sign_road_test;

// The environment belongs to the whole process, so the switch is tied to a scope: the gate is off
// from the construction of this object until the end of the test that holds it.
struct GateOff {
  // An empty value switches the gate off as well.
  GateOff() { ::setenv("DRAVIK_DISABLE_PRESIGN_GATE", "", 1); }
  // Runs also when a failed ASSERT returns early, so later tests in the same process do not
  // inherit the disabled gate.
  ~GateOff() { ::unsetenv("DRAVIK_DISABLE_PRESIGN_GATE"); }
};

// The override count is followed through one audit log: an unconfirmed request reports 0, three
// confirmed ones sign, and the next unconfirmed request reports 3. The order of the calls is
// therefore part of the test.
TEST_F(SignRoad, GateDisabledAsksSignsWhenConfirmedAndCountsTheOverrides) {
  sign_in();
  GateOff off;
  const fs::path pdf = home_.path() / "belge.pdf";
  const std::string input = pdf_one_page();
  write_text(pdf, input);
  const std::string asked_text = "E-imzanızın geçerliliği (sertifika zinciri ve iptal durumu) şu an doğrulanamıyor.";

  Run first = sign(request(pdf, rsa_, "B-B"), (home_.path() / "hic.pdf").string());
  ASSERT_TRUE(first.result) << first.result.error();
  // The whole variant is compared, so the code, the text and the count of 0 must all match.
  EXPECT_EQ(first.result->value, (SignPdfResult{SignPdfResult::RevocationUnavailableConfirmRequired{
                                      "GATE_DISABLED", asked_text, 0}}.value));
  EXPECT_FALSE(fs::exists(home_.path() / "hic.pdf"));

  // Each round builds a new request, because sign takes it by move, and writes to a file of its
  // own.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    SignPdfRequest req = request(pdf, rsa_, "B-B");
    req.confirm_revocation_unavailable = true;
    const fs::path out = home_.path() / ("imzali-" + std::to_string(i) + ".pdf");
    Run run = sign(std::move(req), out.string());
    ASSERT_TRUE(run.result) << run.result.error();
    // get_if gives null for any other outcome, and the assertion then prints which outcome it was.
    const auto* done = std::get_if<SignPdfResult::Signed>(&run.result->value);
    ASSERT_NE(done, nullptr) << sign_pdf_result_json(*run.result).dump();
    // With the gate off, the step after the check is cert_revocation_skipped. An unverifiable
    // certificate reports cert_revocation_partial in that place.
    EXPECT_EQ(run.steps, (std::vector<std::string>{"document_check", "cert_revocation_check", "cert_revocation_skipped",
                                                   "pin_and_sign", "saving"}));
    check_tools(out, input);
  }
  EXPECT_EQ(audit_count(".action==\"sign_pdf\" and .error==\"CERT_GATE_OVERRIDE_GATE_DISABLED\" and .success==true"),
            3u);

  // The three confirmations do not carry over: a request without the flag is asked again, now with
  // the count at 3.
  Run again = sign(request(pdf, rsa_, "B-B"), (home_.path() / "hic.pdf").string());
  ASSERT_TRUE(again.result) << again.result.error();
  EXPECT_EQ(again.result->value, (SignPdfResult{SignPdfResult::RevocationUnavailableConfirmRequired{
                                      "GATE_DISABLED", asked_text, 3}}.value));
  // Two asks, the first and the last request. The three confirmed rounds add none of these
  // records.
  EXPECT_EQ(audit_count(".action==\"sign_pdf\" and .error==\"CERT_GATE_CONFIRM_REQUIRED_GATE_DISABLED\""), 2u);
}

TEST_F(SignRoad, UnverifiableRevocationAsksWithTheReachabilityText) {
  sign_in();
  // A signer whose certificate names a CRL the server does not have.
  const Der unverifiable = add_signer("a3", kit::make_rsa_key(2048), "Crlsiz Imzaci", "/yok.crl");
  const fs::path pdf = home_.path() / "belge.pdf";
  const std::string input = pdf_one_page();
  write_text(pdf, input);
  // Both rows use the same certificate and expect the same code. Only the origin of the product
  // server differs, and it decides which text the user reads.
  struct Row {
    const char* name;
    std::optional<std::string> api_origin;
    const char* text_start;
  };
  const Row rows[] = {
      {"product server reachable", std::nullopt, "İnternetiniz çalışıyor, ancak sertifikanızın iptal durumu"},
      {"product server unreachable", closed_origin(), "İnternet bağlantınız yok gibi görünüyor."},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The origin has to be in place before sign runs, since the message depends on it.
    api_origin_ = r.api_origin;
    Run run = sign(request(pdf, unverifiable, "B-B"), (home_.path() / "hic.pdf").string());
    ASSERT_TRUE(run.result) << run.result.error();
    const auto* ask = std::get_if<SignPdfResult::RevocationUnavailableConfirmRequired>(&run.result->value);
    ASSERT_NE(ask, nullptr) << sign_pdf_result_json(*run.result).dump();
    EXPECT_EQ(ask->code, "UNVERIFIABLE");
    // Only the opening words are compared, which is enough to tell the two texts apart.
    EXPECT_TRUE(ask->message_tr.starts_with(r.text_start)) << ask->message_tr;
    EXPECT_FALSE(fs::exists(home_.path() / "hic.pdf"));
  }
  // One record for each row of the table; the confirmed request further down is recorded under a
  // different code.
  EXPECT_EQ(audit_count(".action==\"sign_pdf\" and .error==\"CERT_GATE_CONFIRM_REQUIRED_UNVERIFIABLE\""), 2u);

  // Confirmed: signed, the partial check reported.
  api_origin_.reset();
  // The same certificate as in the rows above; the confirmation is what turns the question into a
  // signature.
  SignPdfRequest req = request(pdf, unverifiable, "B-B");
  req.confirm_revocation_unavailable = true;
  const fs::path out = home_.path() / "imzali.pdf";
  Run run = sign(std::move(req), out.string());
  ASSERT_TRUE(run.result) << run.result.error();
  ASSERT_TRUE(std::holds_alternative<SignPdfResult::Signed>(run.result->value)) << sign_pdf_result_json(*run.result).dump();
  EXPECT_EQ(run.steps, (std::vector<std::string>{"document_check", "cert_revocation_check", "cert_revocation_partial",
                                                 "pin_and_sign", "saving"}));
  check_tools(out, input);
  EXPECT_EQ(audit_count(".action==\"sign_pdf\" and .error==\"CERT_GATE_OVERRIDE_UNVERIFIABLE\""), 1u);
}

// Two states, revoked and on hold, are each learned in two ways, from the CRL and from the
// responder. The source must make no difference to the code or the text.
TEST_F(SignRoad, RevokedAndSuspendedCertificatesAreRefusedBeforeThePin) {
  sign_in();
  testsupport::OpensslCa ca(home_.path(), root_);
  // This signer and the next name the same CRL path, so the single list served there has to carry
  // both entries.
  const Der crl_revoked = add_signer("c1", kit::make_rsa_key(2048), "Iptal Crl Imzaci", "/iptal.crl");
  const Der crl_held = add_signer("c2", kit::make_rsa_key(2048), "Askida Crl Imzaci", "/iptal.crl");
  const Der ocsp_revoked = add_signer("c3", kit::make_rsa_key(2048), "Iptal Ocsp Imzaci", "", "/ocsp-iptal");
  const Der ocsp_held = add_signer("c4", kit::make_ec_key("P-256"), "Askida Ocsp Imzaci", "", "/ocsp-aski");
  ca.revoke(crl_revoked, testsupport::OpensslCa::Reason::KeyCompromise);
  ca.revoke(crl_held, testsupport::OpensslCa::Reason::Hold);
  ca.revoke(ocsp_revoked, testsupport::OpensslCa::Reason::KeyCompromise);
  ca.revoke(ocsp_held, testsupport::OpensslCa::Reason::Hold);
  // The CRL is produced only after the revocations above; a list made earlier would not contain
  // them. The same order holds for the two OCSP responses that follow.
  crls_.serve("/iptal.crl", ca.crl(), kit::CrlServe::Der);
  // Each responder path serves one prepared answer about one certificate, so the two signers need
  // separate paths.
  crls_.serve_raw("/ocsp-iptal", ca.ocsp_response(ocsp_revoked), "application/ocsp-response");
  crls_.serve_raw("/ocsp-aski", ca.ocsp_response(ocsp_held), "application/ocsp-response");

  const fs::path pdf = home_.path() / "belge.pdf";
  write_text(pdf, pdf_one_page());
  const std::string revoked_text =
      "Zozo sertifikanız iptal edilmiş görünüyor. Bu sertifika ile imza atılamaz; ESHS'nizden geçerli bir "
      "sertifika edinin.";
  const std::string held_text =
      "Zozo sertifikanız askıya alınmış görünüyor. Askı kaldırılana kadar bu sertifika ile imza atılamaz; "
      "ESHS'nizle iletişime geçin.";
  struct Row {
    const char* name;
    const Der* cert;
    const char* code;
    // A reference, not a copy: revoked_text and held_text must outlive the rows.
    const std::string& text;
    std::optional<std::string> role;
    // Pasted into the expected record as it stands. The length counts characters, not bytes:
    // "Müdür" is 5 characters but 7 bytes in UTF-8.
    const char* role_part;  // the record's role members
  };
  const Row rows[] = {
      {"revoked on the CRL", &crl_revoked, "REVOKED", revoked_text, std::nullopt, ""},
      {"on hold on the CRL", &crl_held, "SUSPENDED", held_text, "Müdür", ",\"has_role\":true,\"role_len\":5"},
      {"revoked by the responder", &ocsp_revoked, "REVOKED", revoked_text, std::nullopt, ""},
      {"on hold by the responder", &ocsp_held, "SUSPENDED", held_text, std::nullopt, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string code = std::string("CERT_GATE_BLOCK_") + r.code;
    // The log grows from row to row, so the number of gate records so far marks where this row's
    // own begin: 0 for the first row, 1 for the second. The filter replaces a missing error with
    // an empty string, because startswith accepts only strings.
    const std::size_t before = audit_records(".error // \"\" | startswith(\"CERT_GATE_\")").size();
    SignPdfRequest req = request(pdf, *r.cert, "B-B");
    req.field.role = r.role;
    req.shown_reason = r.role;
    // The refusal is final: no confirmation lets it through.
    req.confirm_revocation_unavailable = true;
    Run run = sign(std::move(req), (home_.path() / "hic.pdf").string());
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(run.result->value, (SignPdfResult{SignPdfResult::CertInvalid{r.code, r.text}}.value))
        << sign_pdf_result_json(*run.result).dump();
    // Stopped at the gate: neither the PIN step nor the save dialog was reached.
    EXPECT_EQ(run.steps, (std::vector<std::string>{"document_check", "cert_revocation_check"}));
    EXPECT_TRUE(run.suggested.empty());
    EXPECT_FALSE(fs::exists(home_.path() / "hic.pdf"));
    const std::vector<std::string> all = audit_records(".error // \"\" | startswith(\"CERT_GATE_\")");
    // Without this check, a shorter list would put begin() + before past the end.
    ASSERT_GE(all.size(), before);
    // The record identifies the certificate by the SHA-256 of its DER bytes.
    const std::string tp = dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(*r.cert));
    // The tail must be exactly one record with its members in this order, so a second gate record
    // or an extra member fails the row. For the "Müdür" row the record ends with has_role and
    // role_len, and the role text itself is absent.
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
              (std::vector<std::string>{"{\"action\":\"sign_pdf\",\"cert_thumbprint\":\"" + tp +
                                        "\",\"success\":false,\"error\":\"" + code +
                                        "\",\"file\":\"belge.pdf\"" + r.role_part + "}"}));
  }
}

}  // namespace
