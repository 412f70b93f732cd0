// sign_pdf end to end: a SoftHSM2 token behind the real token worker and sealrunner, qualified certificates
// under a root the user approved, CRLs and a time-stamping authority on 127.0.0.1, a signed-in session on the
// loopback product server and a scripted save dialog; pdfsig, qpdf and openssl judge the written files.
#include <gtest/gtest.h>

#include "sign/sign_road_rig.h"

namespace {

using namespace sign_road_test;

// The PIN is found wherever the log holds it as text, and not among the digits of a record's time or digests.
TEST(SignRoadAudit, ThePinIsTextNotTheDigitsOfATimeOrADigest) {
  const std::string thumbprint = "9f8e" + std::string(26, 'a') + "1234" + std::string(30, 'b');
  const std::string plain = R"({"ts":"2026-12-27T14:37:12.412345Z","action":"sign_pdf","cert_thumbprint":")" +
                            thumbprint + R"(","success":true,"role_mac":")" + thumbprint + "\"}";
  const struct {
    const char* what;
    std::string log;
    bool found;
  } rows[] = {
      {"only by chance in the time and the digests", plain + "\n" + plain + "\n", false},
      {"a value of its own", R"({"ts":"2026-12-27T14:37:12.000000Z","pin":"1234"})", true},
      {"inside an error text", R"({"ts":"2026-12-27T14:37:12.000000Z","error":"C_Login 1234 refused"})", true},
      {"as a number", R"({"ts":"2026-12-27T14:37:12.000000Z","role_len":1234})", true},
      {"in a key", R"({"ts":"2026-12-27T14:37:12.000000Z","1234":true})", true},
      {"in a time field that is no time", R"({"ts":"pin 1234"})", true},
      {"in a digest field that is not hex", R"({"cert_thumbprint":"PIN=1234-0000000000000000000000000000"})", true},
      {"in a nested value", R"({"ts":"2026-12-27T14:37:12.000000Z","more":[{"x":"1234"}]})", true},
      {"in a line that is not a record", plain + "\nkart PIN 1234\n", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(pin_in_audit(row.log, "1234"), row.found);
  }
}

TEST_F(SignRoad, BbWithEveryKeyKindSignsAndReplacesTheSource) {
  sign_in();
  const std::pair<const Der*, const char*> signers[] = {
      {&rsa_, "rsa"}, {&ec_, "p256"}, {&ec384_, "p384"}, {&ec521_, "p521"}};
  for (const auto& [cert, kind] : signers) {
    SCOPED_TRACE(kind);
    const fs::path pdf = home_.path() / "rapor.final.pdf";
    const std::string input = pdf_one_page();
    write_text(pdf, input);
    // The source itself as the target: replaced whole.
    Run run = sign(request(pdf, *cert, "B-B"), pdf.string());
    ASSERT_TRUE(run.result) << run.result.error();
    const auto* done = std::get_if<SignPdfResult::Signed>(&run.result->value);
    ASSERT_NE(done, nullptr) << sign_pdf_result_json(*run.result).dump();
    EXPECT_EQ(done->achieved_level, "B-B");
    EXPECT_EQ(done->output_path, pdf.string());
    EXPECT_FALSE(done->timestamp_degraded);
    ASSERT_TRUE(done->gate_warning);  // the chain ends in the root the user added
    EXPECT_EQ(run.steps, (std::vector<std::string>{"document_check", "cert_revocation_check", "pin_and_sign", "saving"}));
    EXPECT_EQ(run.suggested, (std::vector<std::string>{"rapor.final_imzali.pdf"}));
    // The dialog opens in the document's own folder, not in the program's working folder.
    EXPECT_EQ(run.folders, (std::vector<std::string>{home_.path().string()}));
    check_tools(pdf, input);
    openssl_oracles(pdf, false);
    for (const auto& e : fs::directory_iterator(home_.path())) {
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    }
  }
  const std::string audit = audit_lines(home_.data_dir());
  std::size_t successes = 0;
  for (std::size_t at = audit.find("\"action\":\"sign_pdf\""); at != std::string::npos;
       at = audit.find("\"action\":\"sign_pdf\"", at + 1)) {
    std::size_t line_end = audit.find('\n', at);
    std::string line = audit.substr(audit.rfind('\n', at) + 1, line_end - audit.rfind('\n', at) - 1);
    if (line.find("\"success\":true") != std::string::npos && line.find("\"pades_level\":\"B-B\"") != std::string::npos &&
        line.find("\"error\"") == std::string::npos) {
      ++successes;
    }
  }
  EXPECT_EQ(successes, 4u) << audit;
  EXPECT_EQ(audit_count(".action==\"sign_pdf\" and .success==true and (has(\"error\")|not)"), 4u) << audit;
  EXPECT_FALSE(pin_in_audit(audit, "1234")) << audit;
}

TEST_F(SignRoad, BtThroughADirectAuthorityUnderTheSameRoot) {
  sign_in();
  // The authority's certificate names the root's CRL, which the stage collects and the engine checks.
  kit::KitTsa tsa(tsa_identity());

  const fs::path pdf = home_.path() / "belge.pdf";
  const std::string input = pdf_one_page();
  write_text(pdf, input);
  SignPdfRequest req = request(pdf, rsa_, "B-T");
  req.timestamp_source = TimestampSource{TimestampSource::Direct{"http://127.0.0.1:" + std::to_string(tsa.port()) + "/ts", false}};
  const fs::path out = home_.path() / "out" / "imzali.pdf";
  Run run = sign(std::move(req), out.string());
  ASSERT_TRUE(run.result) << run.result.error();
  const auto* done = std::get_if<SignPdfResult::Signed>(&run.result->value);
  ASSERT_NE(done, nullptr) << sign_pdf_result_json(*run.result).dump();
  EXPECT_EQ(done->achieved_level, "B-T");
  EXPECT_EQ(run.steps, (std::vector<std::string>{"document_check", "cert_revocation_check", "pin_and_sign", "timestamp",
                                                 "saving"}));
  EXPECT_EQ(tsa.requests().size(), 1u);
  check_tools(out, input);
  openssl_oracles(out, true);
  EXPECT_EQ(read_text(pdf), input);
  EXPECT_EQ(audit_count(".action==\"sign_pdf\" and .success==true and .pades_level==\"B-T\" and (has(\"error\")|not)"),
            1u);
}

// The viewer and the document check follow a link, so signing does: the target's bytes are signed, the link and
// its target stay as they were, and the signed copy is what every reader shows.
TEST_F(SignRoad, ADocumentReachedThroughALinkSignsAsItsTarget) {
  sign_in();
  const fs::path real = home_.path() / "asil" / "belge.pdf";
  fs::create_directories(real.parent_path());
  const std::string input = pdf_one_page();
  write_text(real, input);
  const fs::path link = home_.path() / "kisayol.pdf";
  fs::create_symlink(real, link);
  const fs::path out = home_.path() / "imzali.pdf";
  Run run = sign(request(link, rsa_, "B-B"), out.string());
  ASSERT_TRUE(run.result) << run.result.error();
  const auto* done = std::get_if<SignPdfResult::Signed>(&run.result->value);
  ASSERT_NE(done, nullptr) << sign_pdf_result_json(*run.result).dump();
  check_tools(out, input);
  openssl_oracles(out, false);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_text(real), input);
}

TEST_F(SignRoad, RefusalsLeaveNoFileAndGiveTheirAnswers) {
  const fs::path pdf = home_.path() / "belge.pdf";
  const std::string input = pdf_one_page();
  write_text(pdf, input);
  const fs::path target = home_.path() / "var.pdf";
  write_text(target, "eski içerik");

  // Not signed in: the very first check.
  Run signed_out = sign(request(pdf, rsa_, "B-B"), target.string());
  ASSERT_FALSE(signed_out.result);
  EXPECT_EQ(signed_out.result.error(), "İmzalamak için lütfen önce giriş yapın.");
  sign_in();

  struct Case {
    const char* name;
    std::function<void(SignPdfRequest&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"level", [](SignPdfRequest& r) { r.level = "B-XL"; }, "Bu imza türü henüz desteklenmiyor."},
      {"changed document", [](SignPdfRequest& r) { r.expected_sha256 = std::string(64, 'a'); },
       "Belge açıldıktan sonra değişmiş. Lütfen dosyayı yeniden açıp tekrar imzalayın."},
      {"unknown thumbprint", [](SignPdfRequest& r) { r.cert_thumbprint = std::string(64, '0'); },
       "Seçtiğiniz kart yerinde değil ya da değişmiş. Kart listesini yenileyip yeniden seçin. PIN gönderilmedi."},
      {"missing source", [](SignPdfRequest& r) { r.pdf_path += ".yok"; },
       "Dosya bulunamadı. Taşınmış veya silinmiş olabilir."},
      {"a folder as source", [this](SignPdfRequest& r) { r.pdf_path = home_.path().string(); },
       "Dosya okunamadı. Lütfen tekrar deneyin."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignPdfRequest req = request(pdf, rsa_, "B-B");
    c.change(req);
    Run run = sign(std::move(req), target.string());
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), c.error);
  }
  // Role shown differs from the role signed.
  SignPdfRequest role = request(pdf, rsa_, "B-B");
  role.field.role = "Müdür";
  role.shown_reason = "Başka";
  Run refused_role = sign(std::move(role), target.string());
  ASSERT_FALSE(refused_role.result);
  EXPECT_NE(audit_lines(home_.data_dir()).find("ROL_ADI_GOSTERILMEDI"), std::string::npos);

  // Wrong PIN: the card says so, and what pkcs11-tool shows of the counters is reported.
  SignPdfRequest wrong = request(pdf, rsa_, "B-B");
  wrong.pin = wk::SecretBytes(std::vector<std::uint8_t>{'9', '9', '9', '9'});
  Run bad_pin = sign(std::move(wrong), target.string());
  ASSERT_TRUE(bad_pin.result) << bad_pin.result.error();
  const auto* pin = std::get_if<SignPdfResult::PinIncorrect>(&bad_pin.result->value);
  ASSERT_NE(pin, nullptr) << sign_pdf_result_json(*bad_pin.result).dump();
  const std::string shown = tool({"/usr/bin/pkcs11-tool", "--module", module_, "-L"}).out;
  EXPECT_EQ(pin->count_low, shown.find("user PIN count low") != std::string::npos) << shown;
  EXPECT_EQ(pin->final_try, shown.find("final user PIN") != std::string::npos) << shown;
  EXPECT_NE(audit_lines(home_.data_dir()).find("\"action\":\"login_failed\""), std::string::npos);

  // The save dialog cancelled: nothing written, the cancellation recorded.
  Run cancelled = sign(request(pdf, rsa_, "B-B"), std::nullopt);
  ASSERT_TRUE(cancelled.result) << cancelled.result.error();
  EXPECT_TRUE(std::holds_alternative<SignPdfResult::Cancelled>(cancelled.result->value));
  EXPECT_NE(audit_lines(home_.data_dir()).find("SAVE_CANCELLED"), std::string::npos);

  // A directory and a path under a file as targets: the write fails, nothing is left behind, and the text
  // names no cause it did not meet (the folder that is a file is no folder).
  const std::pair<fs::path, std::string> bad_targets[] = {
      {home_.path() / "klasor", "İmzalı dosya yazılamadı."},
      {target / "alt.pdf", "İmzalı dosya yazılamadı. Hedef klasör bulunamadı, taşınmış veya silinmiş olabilir."}};
  for (const auto& [bad, text] : bad_targets) {
    fs::create_directories(home_.path() / "klasor");
    Run run = sign(request(pdf, rsa_, "B-B"), bad.string());
    ASSERT_FALSE(run.result) << bad;
    EXPECT_EQ(run.result.error(), text);
  }
  EXPECT_TRUE(fs::is_empty(home_.path() / "klasor"));

  // B-T with the authority down: fail-closed, nothing saved.
  SignPdfRequest down = request(pdf, rsa_, "B-T");
  down.timestamp_source = TimestampSource{TimestampSource::Direct{closed_origin_http(), false}};
  Run no_tsa = sign(std::move(down), target.string());
  ASSERT_TRUE(no_tsa.result) << no_tsa.result.error();
  const auto* failed = std::get_if<SignPdfResult::TimestampFailed>(&no_tsa.result->value);
  ASSERT_NE(failed, nullptr) << sign_pdf_result_json(*no_tsa.result).dump();
  EXPECT_TRUE(failed->retryable);
  EXPECT_TRUE(failed->waivable);
  EXPECT_NE(audit_lines(home_.data_dir()).find("TIMESTAMP_REQUIRED_ABORT"), std::string::npos);

  EXPECT_EQ(read_text(pdf), input);
  EXPECT_EQ(read_text(target), "eski içerik");
  for (const auto& e : fs::directory_iterator(home_.path())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

}  // namespace
