// A B-T file made long-term against real peers on 127.0.0.1 (openssl ocsp, the kit CRL server, the kit TSA), read
// back by qpdf, Python, openssl and pdfsig; the cases that stop early; and a second round over an LTA file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <regex>
#include <set>

#include "lta/lta_augment.h"
#include "lta/signature_level.h"
#include "lta_fixture.h"
#include "own_long_term_files.h"
#include "verify/pdf_signatures.h"

namespace {

using namespace dravik_qes_core;
using lta_test::Bytes;
namespace t = dravik_test;

std::size_t eof_count(std::string_view pdf) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = pdf.find("%%EOF", at)) != std::string_view::npos; at += 5) ++n;
  return n;
}

std::string run_ok(const std::vector<std::string>& argv) {
  const auto r = t::run_with_deadline(argv);
  EXPECT_EQ(r.exit_code, 0) << argv[0] << " " << argv[1] << ":\n" << r.out;
  return r.out;
}

void expect_qpdf_clean(const std::filesystem::path& dir, const std::string& pdf) {
  const auto file = t::put_file(dir, "check.pdf", pdf);
  const auto out = run_ok({"qpdf", "--check", file.string()});
  EXPECT_NE(out.find("No syntax or stream encoding errors found"), std::string::npos) << out;
}

// Every item of the store reads with the openssl command for its kind.
void expect_items_read(const lta_test::Dump& d) {
  for (const auto& c : d.certs) run_ok({"openssl", "x509", "-inform", "DER", "-in", c, "-noout", "-subject"});
  for (const auto& c : d.crls) run_ok({"openssl", "crl", "-inform", "DER", "-in", c, "-noout"});
  for (const auto& o : d.ocsps) {
    const auto out = run_ok({"openssl", "ocsp", "-respin", o, "-resp_text", "-noverify"});
    EXPECT_NE(out.find("Cert Status: good"), std::string::npos) << out;
  }
}

void expect_token_verifies(const std::filesystem::path& dir, const lta_test::Dump::Dts& dts, const Bytes& root) {
  const auto ca = t::put_file(dir, "tsa-root.pem", t::to_pem(root));
  const auto out = run_ok({"openssl", "ts", "-verify", "-data", dts.covered, "-in", dts.token, "-token_in", "-CAfile",
                           ca.string()});
  EXPECT_NE(out.find("Verification: OK"), std::string::npos) << out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::multiset<std::string> file_contents(const std::vector<std::string>& paths) {
  std::multiset<std::string> out;
  for (const auto& p : paths) out.insert(t::read_file(p));
  return out;
}

class LongTerm : public ::testing::Test {
 protected:
  lta_test::LongTermPki pki;
  net::HttpClient client = lta_test::fetcher();
};

TEST_F(LongTerm, StoreAndDocumentTimestampOverABtFile) {
  const std::string input = pki.sign(t::one_page_pdf(), pki.signer);
  ASSERT_FALSE(input.empty());
  ASSERT_EQ(lta::latest_signature_level(input, pki.chain()), lta::kLevelBT);
  auto ocsp = pki.start_ocsp({pki.signer.der});
  ASSERT_TRUE(ocsp->running());
  lta_test::KitRequester requester = pki.requester();

  auto result = lta::lta_augment(input, pki.chain(), client, &requester, lta::DocumentHosts::AnyForTests);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->level, lta::kLevelBLTA);
  EXPECT_FALSE(result->document_timestamp_skipped);
  EXPECT_FALSE(result->archive_check_code);
  EXPECT_EQ(requester.calls, 1u);
  EXPECT_EQ(pki.crl_server.requests("/tsa.crl"), 1u);
  const std::string& out = result->pdf;
  ASSERT_GT(out.size(), input.size());
  EXPECT_EQ(out.compare(0, input.size(), input), 0) << "the input is not a prefix";
  EXPECT_EQ(eof_count(out), eof_count(input) + 2);
  expect_qpdf_clean(pki.dir.path(), out);

  const auto d = lta_test::dump(pki.dir.path(), out, "lta");
  // The chain, then the authority's certificate from the token (the shared root once).
  const auto certs = file_contents(d.certs);
  EXPECT_EQ(d.certs.size(), 3u);
  EXPECT_EQ(certs.count(t::to_string(pki.signer.der)), 1u);
  EXPECT_EQ(certs.count(t::to_string(pki.root.der)), 1u);
  EXPECT_EQ(certs.count(t::to_string(pki.tsa_id.tsa.der)), 1u);
  ASSERT_EQ(d.crls.size(), 1u);
  EXPECT_EQ(t::read_file(d.crls[0]), t::to_string(pki.tsa_crl));
  EXPECT_EQ(d.ocsps.size(), 1u);
  expect_items_read(d);
  ASSERT_EQ(d.sigs.size(), 1u);
  EXPECT_EQ(d.vri, std::vector<std::string>{d.sigs[0]});
  ASSERT_EQ(d.dts.size(), 1u);
  expect_token_verifies(pki.dir.path(), d.dts[0], pki.root.der);

  // pdfsig: the signature still valid over its own revision, and the document timestamp listed.
  const auto file = t::put_file(pki.dir.path(), "lta.pdf", out);
  const auto ps = t::run_with_deadline({"pdfsig", "-nocert", "-no-ocsp", file.string()});
  EXPECT_NE(ps.out.find("Signature #1"), std::string::npos) << ps.out;
  EXPECT_NE(ps.out.find("Signature #2"), std::string::npos) << ps.out;
  EXPECT_NE(ps.out.find("Signature Validation: Signature is Valid."), std::string::npos) << ps.out;
  const std::size_t second = ps.out.find("Signature #2");
  ASSERT_NE(second, std::string::npos) << ps.out;
  EXPECT_NE(ps.out.find("Not total document signed"), std::string::npos) << ps.out;
  EXPECT_LT(ps.out.find("Signature is Valid"), second) << ps.out;
  EXPECT_NE(ps.out.find("Signature Field Name: Dravik_Signature_2", second), std::string::npos) << ps.out;
  EXPECT_NE(ps.out.find("Total document signed", second), std::string::npos) << ps.out;
}

// What comes back when the level stays below B-LT, when no timestamp is wanted, or when the authority fails.
TEST_F(LongTerm, StopsAndFailures) {
  const std::string input = pki.sign(t::one_page_pdf(), pki.signer);
  ASSERT_FALSE(input.empty());
  const std::uint16_t closed_port = dravik_test::held_port();
  struct Case {
    const char* name;
    bool ocsp_up;
    bool crl_up;
    bool with_requester;
    bool tsa_down;
    bool tsa_crls_missing;
    // Expectations: a result with these, or the error.
    std::optional<pades::PadesError> error;
    std::string error_prefix;
    std::uint8_t level;
    bool skipped;
    std::size_t revisions;
    std::size_t tsa_calls;
  };
  const Case cases[] = {
      {"responders down", false, false, true, false, false, std::nullopt, "", lta::kLevelBT, true, 1, 0},
      // The root issues both certificates, so its CRL answers for the signer too.
      {"signer's responder down", false, true, true, false, false, std::nullopt, "", lta::kLevelBLTA, false, 2, 1},
      {"no requester", true, true, false, false, false, std::nullopt, "", lta::kLevelBLT, false, 1, 0},
      {"TSA down", true, true, true, true, false, std::nullopt, "TSA: tsa: transport failure: ", 0, false, 0, 1},
      {"authority's CRLs unobtainable", true, true, true, false, true,
       pades::PadesError(pades::PadesError::TimestampRejected{pades::TsaCheckCode::TsaRevocationUnchecked}), "", 0,
       false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pki.crl_server.serve("/tsa.crl", pki.tsa_crl, c.crl_up ? t::CrlServe::Der : t::CrlServe::Html);
    std::unique_ptr<lta_test::OcspResponder> ocsp;
    if (c.ocsp_up) ocsp = pki.start_ocsp({pki.signer.der});
    lta_test::KitRequester requester = pki.requester(!c.tsa_crls_missing);
    if (c.tsa_crls_missing) requester.crls = std::vector<Bytes>{};
    if (c.tsa_down) requester.http.port = closed_port;
    auto result = lta::lta_augment(input, pki.chain(), client, c.with_requester ? &requester : nullptr,
                                   lta::DocumentHosts::AnyForTests);
    if (c.error || !c.error_prefix.empty()) {
      ASSERT_FALSE(result) << "level " << int(result->level);
      if (c.error) {
        EXPECT_EQ(result.error(), *c.error) << result.error().display();
      }
      if (!c.error_prefix.empty()) {
        const auto* cms = result.error().get_if<pades::PadesError::Cms>();
        ASSERT_NE(cms, nullptr) << result.error().display();
        EXPECT_TRUE(cms->text.starts_with(c.error_prefix)) << cms->text;
      }
      EXPECT_EQ(requester.calls, c.tsa_calls);
      continue;
    }
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->level, c.level);
    EXPECT_EQ(result->document_timestamp_skipped, c.skipped);
    EXPECT_FALSE(result->archive_check_code);
    EXPECT_EQ(requester.calls, c.tsa_calls);
    EXPECT_EQ(result->pdf.compare(0, input.size(), input), 0);
    EXPECT_EQ(eof_count(result->pdf), eof_count(input) + c.revisions);
    expect_qpdf_clean(pki.dir.path(), result->pdf);
    const auto d = lta_test::dump(pki.dir.path(), result->pdf, "stop");
    EXPECT_EQ(d.ocsps.size(), c.ocsp_up ? 1u : 0u);
    EXPECT_EQ(d.crls.size(), c.crl_up ? 1u : 0u);
    EXPECT_EQ(d.vri.size(), 1u);
    expect_items_read(d);
  }
}

// A token larger than the window's 16384 bytes is refused and no revision is returned.
TEST_F(LongTerm, OversizedTokenIsRefused) {
  const std::string input = pki.sign(t::one_page_pdf(), pki.signer);
  ASSERT_FALSE(input.empty());
  auto ocsp = pki.start_ocsp({pki.signer.der});
  t::CertSpec filler;
  filler.subject = {{"CN", "Dolgu"}};
  filler.not_before = lta_test::now() - 60;
  filler.not_after = lta_test::now() + 86400;
  filler.extensions = {{"1.2.3.4.5", "DER:048240" + std::string(2 * 0x4000, '0')}};
  t::TsaKnobs knobs;
  knobs.extra_certs = {t::self_sign(filler).der};
  pki.tsa->set_knobs(knobs);
  lta_test::KitRequester requester = pki.requester();
  auto result = lta::lta_augment(input, pki.chain(), client, &requester, lta::DocumentHosts::AnyForTests);
  ASSERT_FALSE(result);
  const auto* size = result.error().get_if<pades::PadesError::ContentSizeInsufficient>();
  ASSERT_NE(size, nullptr) << result.error().display();
  EXPECT_EQ(size->have, 16384u);
  EXPECT_GT(size->need, 16384u);
}

TEST_F(LongTerm, CrossReferenceStreamIsRefusedBeforeWriting) {
  const auto plain = t::put_file(pki.dir.path(), "plain.pdf", t::one_page_pdf());
  const auto streamed = pki.dir / "streamed.pdf";
  run_ok({"qpdf", "--object-streams=generate", plain.string(), streamed.string()});
  const std::string input = t::read_file(streamed);
  lta_test::KitRequester requester = pki.requester();
  auto result = lta::lta_augment(input, pki.chain(), client, &requester, lta::DocumentHosts::AnyForTests);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            pades::PadesError::pdf("input uses a cross-reference stream; /DSS append needs a classic xref table"));
  EXPECT_EQ(requester.calls, 0u);
}

// A B-B signature, then a second signer's with a signature timestamp: one VRI key each, every key listing the
// whole store, and the authority's certificate once.
TEST_F(LongTerm, TwoSignaturesTheSecondTimestamped) {
  const t::Issued second = lta_test::LongTermPki::issue_signer(
      "Mehmet Uzun", pki.root, "http://127.0.0.1:" + std::to_string(pki.ocsp_port) + "/");
  const std::string first = pki.sign(t::one_page_pdf(), pki.signer, false);
  const std::string both = pki.sign(first, second, true);
  ASSERT_FALSE(both.empty());
  auto ocsp = pki.start_ocsp({pki.signer.der, second.der});
  const std::vector<Bytes> chain = {second.der, pki.root.der};
  auto result = lta::lta_augment(both, chain, client, nullptr, lta::DocumentHosts::AnyForTests);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->level, lta::kLevelBLT);
  expect_qpdf_clean(pki.dir.path(), result->pdf);
  const auto d = lta_test::dump(pki.dir.path(), result->pdf, "two");
  ASSERT_EQ(d.sigs.size(), 2u);
  EXPECT_EQ(sorted(d.vri), sorted(d.sigs));
  EXPECT_EQ(file_contents(d.certs).count(t::to_string(pki.tsa_id.tsa.der)), 1u);
  EXPECT_EQ(file_contents(d.certs).count(t::to_string(pki.root.der)), 1u);
  expect_items_read(d);
  // Each VRI entry names every item of the store.
  const auto dss_at = result->pdf.rfind("/Type/DSS");
  ASSERT_NE(dss_at, std::string::npos);
  const std::string dss = result->pdf.substr(dss_at, result->pdf.find("endobj", dss_at) - dss_at);
  const std::size_t certs_at = dss.find("/Certs[") + 7;
  const std::string certs = dss.substr(certs_at, dss.find(']', certs_at) - certs_at);
  for (const auto& key : d.vri) EXPECT_NE(dss.find("/" + key + "<</Cert[" + certs + "]"), std::string::npos) << dss;
}

// A second signature and a second round over an LTA file: every earlier revision stays as it was, the new store
// carries every earlier item and VRI key, and both document timestamps verify.
TEST_F(LongTerm, SecondRoundKeepsEverything) {
  const std::string input = pki.sign(t::one_page_pdf(), pki.signer);
  auto ocsp = pki.start_ocsp({pki.signer.der});
  lta_test::KitRequester requester = pki.requester();
  auto first = lta::lta_augment(input, pki.chain(), client, &requester, lta::DocumentHosts::AnyForTests);
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_EQ(first->level, lta::kLevelBLTA);
  const auto before = lta_test::dump(pki.dir.path(), first->pdf, "round1");

  // The second signer's status comes from a responder that knows both.
  ocsp.reset();
  const t::Issued second = lta_test::LongTermPki::issue_signer(
      "Mehmet Uzun", pki.root, "http://127.0.0.1:" + std::to_string(pki.ocsp_port) + "/");
  ocsp = pki.start_ocsp({pki.signer.der, second.der});
  const std::string resigned = pki.sign(first->pdf, second);
  ASSERT_FALSE(resigned.empty());
  EXPECT_EQ(resigned.compare(0, first->pdf.size(), first->pdf), 0);
  const std::vector<Bytes> chain = {second.der, pki.root.der};
  auto again = lta::lta_augment(resigned, chain, client, &requester, lta::DocumentHosts::AnyForTests);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(again->level, lta::kLevelBLTA);
  EXPECT_EQ(again->pdf.compare(0, resigned.size(), resigned), 0) << "an earlier revision changed";
  expect_qpdf_clean(pki.dir.path(), again->pdf);

  const auto after = lta_test::dump(pki.dir.path(), again->pdf, "round2");
  const auto has_all = [](const std::vector<std::string>& earlier, const std::vector<std::string>& later) {
    const auto had = file_contents(earlier);
    const auto now = file_contents(later);
    return std::all_of(had.begin(), had.end(), [&](const std::string& item) { return now.count(item) == 1; });
  };
  EXPECT_TRUE(has_all(before.certs, after.certs));
  EXPECT_TRUE(has_all(before.crls, after.crls));
  EXPECT_TRUE(has_all(before.ocsps, after.ocsps));
  // The earlier references lead the lists and no DER is there twice.
  for (const auto* list : {&after.certs, &after.crls, &after.ocsps}) {
    const auto items = file_contents(*list);
    EXPECT_EQ(std::set<std::string>(items.begin(), items.end()).size(), items.size());
  }
  EXPECT_EQ(after.certs.size(), before.certs.size() + 1);  // the second signer
  for (const auto& key : before.vri) EXPECT_NE(std::find(after.vri.begin(), after.vri.end(), key), after.vri.end());
  ASSERT_EQ(after.sigs.size(), 2u);
  EXPECT_EQ(sorted(after.vri), sorted(after.sigs));
  expect_items_read(after);
  ASSERT_EQ(after.dts.size(), 2u);
  expect_token_verifies(pki.dir.path(), after.dts[0], pki.root.der);
  expect_token_verifies(pki.dir.path(), after.dts[1], pki.root.der);
}

// Certificates taken from the document and the signer's own chain that name loopback addresses are not fetched
// unless the test switch is set.
TEST_F(LongTerm, DocumentCertificatesStayOffLoopback) {
  const std::string input = pki.sign(t::one_page_pdf(), pki.signer);
  auto ocsp = pki.start_ocsp({pki.signer.der});
  lta_test::KitRequester requester = pki.requester();
  auto result = lta::lta_augment(input, pki.chain(), client, &requester);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(pki.crl_server.requests("/tsa.crl"), 0u);
  // The authority's revocation is missing, so the signature stays at B-T and no timestamp is asked for.
  EXPECT_EQ(result->level, lta::kLevelBT);
  EXPECT_TRUE(result->document_timestamp_skipped);
  EXPECT_EQ(requester.calls, 0u);
  const auto d = lta_test::dump(pki.dir.path(), result->pdf, "public");
  EXPECT_TRUE(d.ocsps.empty());
  EXPECT_TRUE(d.crls.empty());

  auto widened = lta::lta_augment(input, pki.chain(), client, nullptr, lta::DocumentHosts::AnyForTests);
  ASSERT_TRUE(widened) << widened.error().display();
  EXPECT_EQ(pki.crl_server.requests("/tsa.crl"), 1u);
  EXPECT_EQ(widened->level, lta::kLevelBLT);
}

}  // namespace

#include "kit/held_port.h"
#include "verify/dispatch.h"

namespace {

namespace v = dravik_qes_core::verify;

v::VerifyReport verified(const std::string& pdf, const lta_test::Bytes& root) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(pdf.data());
  return v::verify_file_dispatch(std::span<const std::uint8_t>(data, pdf.size()), std::nullopt, {root},
                                 static_cast<std::int64_t>(std::time(nullptr)));
}

// The verifier, offline with the test root as the only extra root, reads the writer's output at the level it
// measured: B-LT from the store alone (the signer's status from `openssl ocsp`, the authority's from its CRL),
// B-LTA once the document timestamp follows.
TEST_F(LongTerm, VerifierReadsTheOutputAtEachLevel) {
  const std::string input = pki.sign(t::one_page_pdf(), pki.signer);
  ASSERT_FALSE(input.empty());
  auto ocsp = pki.start_ocsp({pki.signer.der});
  ASSERT_TRUE(ocsp->running());

  const v::VerifyReport bt = verified(input, pki.root.der);
  ASSERT_EQ(bt.signatures.size(), 1u);
  EXPECT_EQ(bt.signatures[0].level, v::SignatureLevel::BT);

  auto lt = lta::lta_augment(input, pki.chain(), client, nullptr, lta::DocumentHosts::AnyForTests);
  ASSERT_TRUE(lt) << lt.error().display();
  ASSERT_EQ(lt->level, lta::kLevelBLT);
  const v::VerifyReport at_lt = verified(lt->pdf, pki.root.der);
  ASSERT_EQ(at_lt.signatures.size(), 1u);
  {
    const auto& s = at_lt.signatures[0];
    EXPECT_EQ(s.verdict, v::VerdictTr::Gecerli) << s.note.value_or("");
    EXPECT_EQ(s.indication, v::Indication::TotalPassed);
    EXPECT_EQ(s.level, v::SignatureLevel::BLT);
    EXPECT_EQ(s.revocation_status, v::RevocationStatus::Good);
    EXPECT_EQ(s.revocation_source, v::RevocationSource::Embedded);
    EXPECT_EQ(s.assurance, v::Assurance::UserAnchor);
    EXPECT_EQ(s.post_sign_revision, v::PostSignRevision::LtvRevision);
    EXPECT_FALSE(s.modified_after_signing);
    ASSERT_TRUE(s.timestamp);
    EXPECT_EQ(s.timestamp->status, v::TimestampStatus::Trusted);
    EXPECT_TRUE(s.timestamp->tsa_revocation_confirmed);
  }

  lta_test::KitRequester requester = pki.requester();
  auto lta_out = lta::lta_augment(input, pki.chain(), client, &requester, lta::DocumentHosts::AnyForTests);
  ASSERT_TRUE(lta_out) << lta_out.error().display();
  ASSERT_EQ(lta_out->level, lta::kLevelBLTA);
  const v::VerifyReport at_lta = verified(lta_out->pdf, pki.root.der);
  ASSERT_EQ(at_lta.signatures.size(), 2u);
  EXPECT_EQ(at_lta.signatures[0].verdict, v::VerdictTr::Gecerli) << at_lta.signatures[0].note.value_or("");
  EXPECT_EQ(at_lta.signatures[0].level, v::SignatureLevel::BLTA);
  EXPECT_EQ(at_lta.signatures[0].revocation_source, v::RevocationSource::Embedded);
  const auto& dts = at_lta.signatures[1];
  EXPECT_EQ(dts.kind, v::SignatureKind::DocTimeStamp);
  EXPECT_EQ(dts.verdict, v::VerdictTr::Gecerli) << dts.note.value_or("");
  EXPECT_TRUE(dts.trusted);
  EXPECT_EQ(dts.level, v::SignatureLevel::BLTA);
  EXPECT_EQ(dts.parent_index, 0u);
  EXPECT_EQ(dts.relation, v::SignatureRelation::SerialRevision);
  EXPECT_EQ(at_lta.overall, v::VerdictTr::Gecerli);

  // A byte of the store changed under the document timestamp: the timestamp fails, the whole is not valid.
  std::string changed = lta_out->pdf;
  const std::size_t at = changed.find("/DSS", input.size());
  ASSERT_NE(at, std::string::npos);
  changed[at + 1] = 'X';
  const v::VerifyReport broken = verified(changed, pki.root.der);
  ASSERT_EQ(broken.signatures.size(), 2u);
  EXPECT_EQ(broken.signatures[1].sub_indication, v::SubIndication::HashFailure);
  EXPECT_NE(broken.overall, v::VerdictTr::Gecerli);
}

// Our own long-term revisions, the store alone and the store with the archive timestamp, are validation data to the
// verifier: the signature unchanged, at the level the road measured, its revocation from the store.
TEST_F(LongTerm, OwnRevisionsAreValidationData) {
  auto ocsp = pki.start_ocsp({pki.signer.der});
  ASSERT_TRUE(ocsp->running());
  const auto files = lta_test::own_long_term_files(pki, client);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].measured, lta::kLevelBT);
  EXPECT_EQ(files[1].measured, lta::kLevelBLTA);
  for (const auto& f : files) {
    lta_test::expect_validation_data(verified(f.pdf, pki.root.der), f);
    // The road's own measurement reads the same file alike.
    EXPECT_EQ(lta::latest_signature_level(f.pdf, pki.chain()), f.measured) << f.name;
  }
}

}  // namespace

namespace {

// "Signed Ranges: [0 - 1234], [5678 - 9999]" of each signature, in pdfsig's order.
std::vector<std::array<std::uint64_t, 4>> pdfsig_ranges(const std::string& listing) {
  std::vector<std::array<std::uint64_t, 4>> out;
  const std::regex ranges(R"(Signed Ranges: \[(\d+) - (\d+)\], \[(\d+) - (\d+)\])");
  for (auto it = std::sregex_iterator(listing.begin(), listing.end(), ranges); it != std::sregex_iterator(); ++it) {
    out.push_back({std::stoull((*it)[1]), std::stoull((*it)[2]), std::stoull((*it)[3]), std::stoull((*it)[4])});
  }
  return out;
}

// The signature finder over the engine's own revisions: what follows each signature, the ranges pdfsig reads,
// the values pdfsig dumps, and the covered bytes openssl accepts.
TEST_F(LongTerm, SignatureFinderReadsTheEnginesRevisions) {
  const std::string bt = pki.sign(t::one_page_pdf(), pki.signer);
  ASSERT_FALSE(bt.empty());
  auto ocsp = pki.start_ocsp({pki.signer.der});
  ASSERT_TRUE(ocsp->running());
  auto lt = lta::lta_augment(bt, pki.chain(), client, nullptr, lta::DocumentHosts::AnyForTests);
  ASSERT_TRUE(lt) << lt.error().display();
  ASSERT_EQ(lt->level, lta::kLevelBLT);
  lta_test::KitRequester requester = pki.requester();
  auto with_dts = lta::lta_augment(bt, pki.chain(), client, &requester, lta::DocumentHosts::AnyForTests);
  ASSERT_TRUE(with_dts) << with_dts.error().display();
  ASSERT_EQ(with_dts->level, lta::kLevelBLTA);

  using RS = v::RevisionState;
  struct Case {
    const char* name;
    std::string pdf;
    std::vector<std::pair<bool, RS>> expected;  // per signature: document timestamp?, state
  };
  const Case cases[] = {
      {"B-T, nothing appended", bt, {{false, RS::AtEnd}}},
      {"B-LT, a store revision with an OCSP response", lt->pdf, {{false, RS::ValidationData}}},
      {"B-LTA, store and document timestamp", with_dts->pdf, {{false, RS::Covered}, {true, RS::AtEnd}}},
      // What follows the document timestamp follows the signature it covers too.
      {"B-LTA and bytes appended", with_dts->pdf + "\n% appended\n", {{false, RS::Changed}, {true, RS::Changed}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto scan = v::pdf_collect_signatures(c.pdf);
    ASSERT_EQ(scan.error, v::SignatureScanError::None);
    ASSERT_EQ(scan.entries.size(), c.expected.size());
    const auto dir = pki.dir.path() / ("finder-" + std::to_string(n++));
    std::filesystem::create_directories(dir);
    const auto file = t::put_file(dir, "doc.pdf", c.pdf);
    const auto listing = t::run_with_deadline({"pdfsig", "-nocert", "-no-ocsp", file.string()});
    const auto ranges = pdfsig_ranges(listing.out);
    ASSERT_EQ(ranges.size(), scan.entries.size()) << listing.out;
    (void)t::run_with_deadline({"/bin/sh", "-c", "cd \"$0\" && pdfsig -dump doc.pdf", dir.string()});
    for (std::size_t i = 0; i < scan.entries.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& e = scan.entries[i];
      EXPECT_EQ(e.is_document_timestamp, c.expected[i].first);
      EXPECT_EQ(e.revision_state, c.expected[i].second);
      // pdfsig prints the end of each range, not its length.
      const std::array<std::uint64_t, 4> mine = {e.byte_range[0], e.byte_range[0] + e.byte_range[1], e.byte_range[2],
                                                 e.byte_range[2] + e.byte_range[3]};
      EXPECT_EQ(mine, ranges[i]);
      // pdfsig's dump holds the value without the reserved zero bytes after the DER.
      const std::string dumped = t::read_file(dir / ("doc.pdf.sig" + std::to_string(i)));
      ASSERT_FALSE(dumped.empty());
      EXPECT_EQ(e.contents.substr(0, dumped.size()), dumped);
      EXPECT_EQ(e.contents.find_first_not_of('\0', dumped.size()), std::string::npos);
      // The covered bytes are what the signature signs.
      const auto content = t::put_file(dir, "covered-" + std::to_string(i), v::byte_range_slices(e, c.pdf));
      const auto sig = t::put_file(dir, "sig-" + std::to_string(i) + ".der", dumped);
      if (e.is_document_timestamp) {
        // A document timestamp binds the covered bytes through its message imprint.
        expect_token_verifies(dir, lta_test::Dump::Dts{content.string(), sig.string()}, pki.root.der);
      } else {
        const auto check = t::run_with_deadline({"openssl", "cms", "-verify", "-binary", "-noverify", "-inform",
                                                 "DER", "-in", sig.string(), "-content", content.string(), "-out",
                                                 "/dev/null"});
        EXPECT_EQ(check.exit_code, 0) << check.out;
      }
    }
  }
}

}  // namespace
