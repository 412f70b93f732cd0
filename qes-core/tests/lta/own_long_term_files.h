// Test helper: the long-term revisions our own signing road writes behind its B-T signature, and what every reader
// must make of them: the document security store alone (the authority's revocation data out of reach, so the
// level stays B-T and a B-LT or B-LTA request degrades to it), and the store with the archive timestamp (B-LTA).
// Both are validation data: the signature stays unchanged, its revocation is read from the store, and its level
// is the one the signing road measured.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lta/lta_augment.h"
#include "lta/lta_fixture.h"
#include "lta/signature_level.h"
#include "verify/report.h"

namespace lta_test {

struct OwnLongTermFile {
  std::string name;
  std::string pdf;
  std::uint8_t measured = 0;  // the level the signing road measured (lta::kLevel…)
  bool archive_timestamp = false;
};

// `pki`'s OCSP responder must answer for the signer while these are made.
inline std::vector<OwnLongTermFile> own_long_term_files(LongTermPki& pki, const q::net::HttpClient& client) {
  namespace lta = q::lta;
  std::vector<OwnLongTermFile> out;
  const std::string bt = pki.sign(t::one_page_pdf(), pki.signer);
  // The authority's CRL address answers no CRL for a while: the store holds the signer's status only.
  KitRequester degraded_requester = pki.requester();
  pki.crl_server.serve("/tsa.crl", pki.tsa_crl, t::CrlServe::Html);
  auto degraded = lta::lta_augment(bt, pki.chain(), client, &degraded_requester, lta::DocumentHosts::AnyForTests);
  pki.crl_server.serve("/tsa.crl", pki.tsa_crl, t::CrlServe::Der);
  if (!degraded) {
    ADD_FAILURE() << degraded.error().display();
    return out;
  }
  EXPECT_TRUE(degraded->document_timestamp_skipped);
  out.push_back({"store alone (B-T)", degraded->pdf, degraded->level, false});
  KitRequester requester = pki.requester();
  auto full = lta::lta_augment(bt, pki.chain(), client, &requester, lta::DocumentHosts::AnyForTests);
  if (!full) {
    ADD_FAILURE() << full.error().display();
    return out;
  }
  out.push_back({"store and archive timestamp (B-LTA)", full->pdf, full->level, true});
  return out;
}

inline q::verify::SignatureLevel level_of(std::uint8_t measured) {
  using L = q::verify::SignatureLevel;
  static constexpr L kLevels[] = {L::BB, L::BT, L::BLT, L::BLTA};
  return measured < 4 ? kLevels[measured] : L::BB;
}

// One report of such a file: the signature valid at the measured level, its revocation from the store, nothing
// changed after it; the archive timestamp valid and trusted.
inline void expect_validation_data(const q::verify::VerifyReport& r, const OwnLongTermFile& f) {
  namespace v = q::verify;
  SCOPED_TRACE(f.name);
  ASSERT_EQ(r.signatures.size(), f.archive_timestamp ? 2u : 1u);
  const v::SignatureReport& s = r.signatures[0];
  EXPECT_EQ(s.kind, v::SignatureKind::Approval);
  EXPECT_EQ(s.verdict, v::VerdictTr::Gecerli) << s.note.value_or("");
  EXPECT_EQ(s.level, level_of(f.measured));
  EXPECT_EQ(s.revocation_status, v::RevocationStatus::Good);
  EXPECT_EQ(s.revocation_source, v::RevocationSource::Embedded);
  EXPECT_EQ(s.post_sign_revision, f.archive_timestamp ? v::PostSignRevision::None : v::PostSignRevision::LtvRevision);
  EXPECT_FALSE(s.modified_after_signing);
  if (f.archive_timestamp) {
    const v::SignatureReport& dts = r.signatures[1];
    EXPECT_EQ(dts.kind, v::SignatureKind::DocTimeStamp);
    EXPECT_EQ(dts.verdict, v::VerdictTr::Gecerli) << dts.note.value_or("");
    EXPECT_TRUE(dts.trusted);
    EXPECT_FALSE(dts.modified_after_signing);
  }
}

}  // namespace lta_test
