// sign_pdf's own audit records before the card is asked: revocation evidence that is good but no longer
// fresh, and a visible signature on a turned page. CRLs are written by `openssl ca`, the turned pages by qpdf.
#include <gtest/gtest.h>

#include "sign/sign_road_rig.h"
#include "support/openssl_ca.h"

namespace {

using namespace sign_road_test;

constexpr const char* kStaleNotice =
    "Sertifikanızın iptal durumu güncel veriyle doğrulanamadı. Zozo atılabilir; doğrulama araçları bu belgeyi "
    "'doğrulanamadı' olarak gösterebilir.";
constexpr const char* kAddedRootNotice = "Sertifikanız, bu bilgisayara sonradan eklenen bir kökle doğrulandı.";

class SignRoadRecords : public SignRoad {
 protected:
  std::vector<std::string> presign_records() {
    return audit_records(".error==\"PRESIGN_REVOCATION_EVIDENCE_NOT_FRESH\" or (.error // \"\" | startswith(\"ROTATED_PAGE_VISIBLE_\"))");
  }
};

TEST_F(SignRoadRecords, StaleEvidenceAndTurnedPagesAreRecordedAndSigned) {
  sign_in();
  // Good evidence, but issued before the certificate itself: the signature is allowed, and recorded.
  testsupport::OpensslCa ca(home_.path(), root_);
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  crls_.serve("/eski.crl", ca.crl(now - 7200), kit::CrlServe::Der);
  crls_.serve("/root.crl", ca.crl(), kit::CrlServe::Der);
  const Der stale = add_signer("b1", kit::make_rsa_key(2048), "Eski Veri Imzaci", "/eski.crl");
  const std::string tp_rsa = dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(rsa_));

  const fs::path upright = home_.path() / "belge.pdf";
  write_text(upright, pdf_one_page());
  // qpdf turns the page of each copy and writes the file its own way.
  for (int degrees : {90, 180, 270}) {
    const fs::path turned = home_.path() / ("belge-" + std::to_string(degrees) + ".pdf");
    tool({"/usr/bin/qpdf", upright.string(), "--rotate=+" + std::to_string(degrees) + ":1", "--", turned.string()});
  }

  // Every stamp composed here is visible (a policy that shows nothing gets the default stamp), so each turned page
  // is recorded.
  struct Row {
    const char* name;
    int page_turn;               // the file's own /Rotate
    std::uint32_t placed_turn;   // what the page reported, modulo 360 equal to the file's
    const Der* cert;
    std::optional<std::string> role;
    std::vector<std::string> expected;  // the records, in order, without time and role key
    std::optional<std::string> gate_warning;
  };
  auto rotated = [&](int degrees, const std::string& role_part) {
    return "{\"action\":\"sign_pdf\",\"cert_thumbprint\":\"" + tp_rsa + "\",\"success\":true,\"error\":\"" +
           "ROTATED_PAGE_VISIBLE_" + std::to_string(degrees) + "\",\"file\":\"belge-" + std::to_string(degrees) +
           ".pdf\",\"pades_level\":\"B-B\"" + role_part + "}";
  };
  const std::string stale_record =
      "{\"action\":\"sign_pdf\",\"success\":true,\"error\":\"PRESIGN_REVOCATION_EVIDENCE_NOT_FRESH\"}";
  const Row rows[] = {
      {"fresh evidence, upright page", 0, 0, &rsa_, std::nullopt, {}, kAddedRootNotice},
      {"evidence no longer fresh", 0, 0, &stale, std::nullopt, {stale_record},
       std::string(kStaleNotice) + " " + kAddedRootNotice},
      {"page turned by 90", 90, 90, &rsa_, std::nullopt, {rotated(90, "")}, kAddedRootNotice},
      {"placement saying 450 on a page turned by 90", 90, 450, &rsa_, std::nullopt, {rotated(90, "")},
       kAddedRootNotice},
      {"page turned by 180, with a role", 180, 180, &rsa_, "Genel Müdür",
       {rotated(180, ",\"has_role\":true,\"role_len\":11")}, kAddedRootNotice},
      {"page turned by 270", 270, 270, &rsa_, std::nullopt, {rotated(270, "")}, kAddedRootNotice},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::size_t before = presign_records().size();
    const fs::path pdf = r.page_turn == 0 ? upright : home_.path() / ("belge-" + std::to_string(r.page_turn) + ".pdf");
    const std::string input = read_text(pdf);
    SignPdfRequest req = request(pdf, *r.cert, "B-B");
    req.field.geom.rotate = r.placed_turn;
    req.field.role = r.role;
    req.shown_reason = r.role;
    const fs::path out = home_.path() / ("imzali-" + std::to_string(n++) + ".pdf");
    Run run = sign(std::move(req), out.string());
    ASSERT_TRUE(run.result) << run.result.error();
    const auto* done = std::get_if<SignPdfResult::Signed>(&run.result->value);
    ASSERT_NE(done, nullptr) << sign_pdf_result_json(*run.result).dump();
    EXPECT_EQ(done->gate_warning, r.gate_warning);
    const std::vector<std::string> all = presign_records();
    ASSERT_GE(all.size(), before);
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), r.expected);
    check_tools(out, input);
  }
}

}  // namespace
