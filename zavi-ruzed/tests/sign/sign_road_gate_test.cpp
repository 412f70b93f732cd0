// sign_pdf with the pre-sign certificate gate switched off by its variable: the user must confirm, a confirmed
// request signs and is audited as an override, and the overrides of the last days are counted for the next ask.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sign/sign_road_rig.h"

namespace {

using namespace sign_road_test;

struct GateOff {
  // An empty value switches the gate off as well.
  GateOff() { ::setenv("DRAVIK_DISABLE_PRESIGN_GATE", "", 1); }
  ~GateOff() { ::unsetenv("DRAVIK_DISABLE_PRESIGN_GATE"); }
};

TEST_F(SignRoad, GateDisabledAsksSignsWhenConfirmedAndCountsTheOverrides) {
  sign_in();
  GateOff off;
  const fs::path pdf = home_.path() / "belge.pdf";
  const std::string input = pdf_one_page();
  write_text(pdf, input);
  const std::string asked_text = "E-imzanızın geçerliliği (sertifika zinciri ve iptal durumu) şu an doğrulanamıyor.";

  Run first = sign(request(pdf, rsa_, "B-B"), (home_.path() / "hic.pdf").string());
  ASSERT_TRUE(first.result) << first.result.error();
  EXPECT_EQ(first.result->value, (SignPdfResult{SignPdfResult::RevocationUnavailableConfirmRequired{
                                      "GATE_DISABLED", asked_text, 0}}.value));
  EXPECT_FALSE(fs::exists(home_.path() / "hic.pdf"));

  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    SignPdfRequest req = request(pdf, rsa_, "B-B");
    req.confirm_revocation_unavailable = true;
    const fs::path out = home_.path() / ("imzali-" + std::to_string(i) + ".pdf");
    Run run = sign(std::move(req), out.string());
    ASSERT_TRUE(run.result) << run.result.error();
    const auto* done = std::get_if<SignPdfResult::Signed>(&run.result->value);
    ASSERT_NE(done, nullptr) << sign_pdf_result_json(*run.result).dump();
    EXPECT_EQ(run.steps, (std::vector<std::string>{"document_check", "cert_revocation_check", "cert_revocation_skipped",
                                                   "pin_and_sign", "saving"}));
    check_tools(out, input);
  }
  EXPECT_EQ(audit_count(".action==\"sign_pdf\" and .error==\"CERT_GATE_OVERRIDE_GATE_DISABLED\" and .success==true"),
            3u);

  Run again = sign(request(pdf, rsa_, "B-B"), (home_.path() / "hic.pdf").string());
  ASSERT_TRUE(again.result) << again.result.error();
  EXPECT_EQ(again.result->value, (SignPdfResult{SignPdfResult::RevocationUnavailableConfirmRequired{
                                      "GATE_DISABLED", asked_text, 3}}.value));
  EXPECT_EQ(audit_count(".action==\"sign_pdf\" and .error==\"CERT_GATE_CONFIRM_REQUIRED_GATE_DISABLED\""), 2u);
}

TEST_F(SignRoad, UnverifiableRevocationAsksWithTheReachabilityText) {
  sign_in();
  // A signer whose certificate names a CRL the server does not have.
  const Der unverifiable = add_signer("a3", kit::make_rsa_key(2048), "Crlsiz Imzaci", "/yok.crl");
  const fs::path pdf = home_.path() / "belge.pdf";
  const std::string input = pdf_one_page();
  write_text(pdf, input);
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
    api_origin_ = r.api_origin;
    Run run = sign(request(pdf, unverifiable, "B-B"), (home_.path() / "hic.pdf").string());
    ASSERT_TRUE(run.result) << run.result.error();
    const auto* ask = std::get_if<SignPdfResult::RevocationUnavailableConfirmRequired>(&run.result->value);
    ASSERT_NE(ask, nullptr) << sign_pdf_result_json(*run.result).dump();
    EXPECT_EQ(ask->code, "UNVERIFIABLE");
    EXPECT_TRUE(ask->message_tr.starts_with(r.text_start)) << ask->message_tr;
    EXPECT_FALSE(fs::exists(home_.path() / "hic.pdf"));
  }
  EXPECT_EQ(audit_count(".action==\"sign_pdf\" and .error==\"CERT_GATE_CONFIRM_REQUIRED_UNVERIFIABLE\""), 2u);

  // Confirmed: signed, the partial check reported.
  api_origin_.reset();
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

}  // namespace
