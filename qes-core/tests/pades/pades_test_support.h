// Shared steps of the signing-engine tests: sign end to end with an in-process key, and run the oracles.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pades/cms_build.h"
#include "pades/prepare.h"
#include "support/pades_fixtures.h"
#include "x509/sig_alg.h"

namespace pades_test {

using namespace dravik_qes_core;

inline pades::PlacementInput invisible_placement(std::uint64_t page = 0) {
  pades::PlacementInput p;
  p.page = page;
  p.rect = {0.1, 0.1, 0.3, 0.1};
  p.geom = {0, 0, 0, 595, 842};
  return p;
}

inline appearance::ResolvedAppearance invisible_appearance() { return {}; }

inline appearance::ResolvedAppearance visible_appearance() {
  appearance::ResolvedAppearance a;
  a.heading = "AYŞE TEST";
  a.lines = {"Dravik Test CA", "Tarih: 05.03.2026 14:07:09 +03:00"};
  a.initials = "AT";
  a.legal_note = "Bu belge, 5070 sayılı Elektronik Zozo Kanunu'na göre güvenli elektronik imza ile imzalanmıştır.";
  a.border = true;
  a.image_ratio = 30;
  return a;
}

inline pades::SigningTime test_time() { return {2026, 3, 5, 14, 7, 9, 3, 0, 0}; }

struct Signed {
  std::string pdf;
  pades::PreparedPdf prepared;  // pdf moved out
};

// prepare → card signature over the digest of the signed attributes → CMS → embed.
inline Signed sign_end_to_end(const std::string& input, const dravik_test::TestSigner& signer,
                              const pades::PlacementInput& placement, const appearance::ResolvedAppearance& app,
                              bool timestamped = false) {
  auto prepared = pades::pades_prepare(input, placement, app, signer.cert_der, {signer.ca_der}, test_time(),
                                       timestamped);
  if (!prepared) {
    ADD_FAILURE() << "prepare failed: " << prepared.error().display();
    return {};
  }
  auto digest = x509::digest_for_key_kind(prepared->key_kind, prepared->signed_attrs);
  auto sig = dravik_test::sign_digest(signer.key.get(), digest);
  auto cms = pades::cms_build(*prepared, sig);
  if (!cms) {
    ADD_FAILURE() << "cms_build failed: " << cms.error().display();
    return {};
  }
  auto out = pades::cms_embed(std::move(prepared->pdf), prepared->contents_offset, prepared->contents_len, *cms);
  if (!out) {
    ADD_FAILURE() << "cms_embed failed: " << out.error().display();
    return {};
  }
  Signed s;
  s.pdf = std::move(*out);
  s.prepared = std::move(*prepared);
  return s;
}

// pdfsig, qpdf --check and openssl cms -verify over the newest signature; the input is a prefix.
inline void expect_oracles_accept(const std::filesystem::path& dir, const std::string& input, const Signed& s,
                                  const dravik_test::TestSigner& signer, int expected_signatures) {
  ASSERT_FALSE(s.pdf.empty());
  EXPECT_EQ(s.pdf.compare(0, input.size(), input), 0) << "the input is not a prefix of the output";
  auto out = dravik_test::put_file(dir, "signed.pdf", s.pdf);

  auto qc = dravik_test::run_with_deadline({"qpdf", "--check", out.string()});
  EXPECT_EQ(qc.exit_code, 0) << qc.out;
  EXPECT_NE(qc.out.find("No syntax or stream encoding errors found"), std::string::npos) << qc.out;

  auto ps = dravik_test::run_with_deadline({"pdfsig", out.string()});
  EXPECT_EQ(ps.exit_code, 0) << ps.out;
  std::size_t valid = 0;
  for (std::size_t p = 0; (p = ps.out.find("Signature is Valid", p)) != std::string::npos; ++p) ++valid;
  EXPECT_EQ(valid, static_cast<std::size_t>(expected_signatures)) << ps.out;
  EXPECT_NE(ps.out.find("Signature #" + std::to_string(expected_signatures)), std::string::npos) << ps.out;
  EXPECT_NE(ps.out.find("Total document signed"), std::string::npos) << ps.out;
  EXPECT_NE(ps.out.find("ETSI.CAdES.detached"), std::string::npos) << ps.out;

  const auto& br = s.prepared.byte_range;
  std::string ranges = s.pdf.substr(0, br[1]) + s.pdf.substr(br[2], br[3]);
  std::string hex = s.pdf.substr(br[1] + 1, br[2] - br[1] - 2);
  std::string der;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) der.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  auto content = dravik_test::put_file(dir, "ranges.bin", ranges);
  auto sig = dravik_test::put_file(dir, "sig.der", der);
  auto ca = dravik_test::put_file(dir, "ca.pem", signer.ca_pem);
  auto cv = dravik_test::run_with_deadline({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in",
                                            sig.string(), "-content", content.string(), "-CAfile", ca.string(),
                                            "-purpose", "any", "-out", "/dev/null"});
  EXPECT_EQ(cv.exit_code, 0) << cv.out;
  EXPECT_NE(cv.out.find("Verification successful"), std::string::npos) << cv.out;
}

}  // namespace pades_test
