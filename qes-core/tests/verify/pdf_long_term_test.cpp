// PDFs that grow from B-B to B-LTA: the openssl CMS with an `openssl ts` signature timestamp (B-T), a DSS
// revision with `openssl ocsp` answers for the signer and the authority (B-LT), then a document timestamp
// from `openssl ts` over the whole file (B-LTA).
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "cms/signed_data.h"
#include "support/pades_fixtures.h"
#include "support/revocation_pki.h"
#include "verify/dispatch.h"
#include "verify/signed_pdf_builder.h"
#include "verify/notes.h"
#include "verify/tsa_token_builder.h"
#include "x509/sig_alg.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
using Bytes = std::vector<std::uint8_t>;

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

struct LongTerm {
  t::TempDir dir;
  t::SignedPdf pdf{dir.path()};
  t::TsaPki tsa = t::make_tsa_pki(dir.path(), "lt");
  Bytes ca_der;
  bool ok = false;

  LongTerm() {
    if (!pdf.ok()) return;
    ca_der = t::to_bytes(pdf.root_der());
    ok = !ca_der.empty();
  }

  // The signer's status from `openssl ocsp` with an index line for it ("V" valid, "R" revoked at `revoked`).
  std::string signer_ocsp(char state = 'V', const std::string& revoked = "") {
    const std::string d = dir.path().string();
    const std::string serial =
        t::run_with_deadline({"openssl", "x509", "-in", pdf.path("s.pem").string(), "-noout", "-serial"}).out;
    const std::string hex = serial.substr(serial.find('=') + 1, serial.find_last_not_of("\r\n") - serial.find('='));
    t::write_file(dir / "index.txt", std::string(1, state) + "\t351231235959Z\t" + revoked + "\t" + hex +
                                         "\tunknown\t/CN=Imzaci\n");
    t::run_with_deadline({"openssl", "ocsp", "-issuer", d + "/ca.pem", "-cert", d + "/s.pem", "-no_nonce", "-reqout",
                          d + "/req.der"});
    t::run_with_deadline({"openssl", "ocsp", "-index", d + "/index.txt", "-rsigner", d + "/ca.pem", "-rkey",
                          d + "/ca.key", "-CA", d + "/ca.pem", "-reqin", d + "/req.der", "-respout", d + "/resp.der"});
    return t::read_file(dir / "resp.der");
  }

  // The authority's status: good, answered by its root.
  std::string tsa_ocsp() {
    t::OcspSpec spec;
    spec.produced_at = now();
    t::OcspSingleSpec single;
    single.serial = t::serial_of(tsa.tsa.der);
    single.issuer = &tsa.root;
    single.this_update = now() - 10;
    single.next_update = now() + 86400;
    spec.singles = {single};
    return t::to_string(t::build_ocsp(tsa.root, spec));
  }

  // The signer's status from the CRL that `openssl ca -gencrl` writes for its CA from an index with a line for
  // it ("V" valid, "R" revoked at `revoked`), DER.
  std::string signer_crl(char state = 'V', const std::string& revoked = "") {
    const std::string d = dir.path().string();
    const std::string serial =
        t::run_with_deadline({"openssl", "x509", "-in", pdf.path("s.pem").string(), "-noout", "-serial"}).out;
    const std::string hex = serial.substr(serial.find('=') + 1, serial.find_last_not_of("\r\n") - serial.find('='));
    t::write_file(dir / "crl-index.txt", std::string(1, state) + "\t351231235959Z\t" + revoked + "\t" + hex +
                                             "\tunknown\t/CN=Imzaci\n");
    t::write_file(dir / "crlnumber", "01\n");
    t::write_file(dir / "ca.cnf", "[ ca ]\ndefault_ca = kit\n[ kit ]\ndatabase = " + d + "/crl-index.txt\n"
                                  "crlnumber = " + d + "/crlnumber\ncertificate = " + d + "/ca.pem\n"
                                  "private_key = " + d + "/ca.key\ndefault_md = sha256\ndefault_crl_days = 7\n"
                                  "crl_extensions = crl_ext\n[ crl_ext ]\nauthorityKeyIdentifier = keyid:always\n");
    const auto gen = t::run_with_deadline(
        {"openssl", "ca", "-gencrl", "-batch", "-config", d + "/ca.cnf", "-out", d + "/crl.pem"});
    EXPECT_EQ(gen.exit_code, 0) << gen.out;
    t::run_with_deadline({"openssl", "crl", "-in", d + "/crl.pem", "-outform", "DER", "-out", d + "/crl.der"});
    return t::read_file(dir / "crl.der");
  }

  // The authority's status: an empty CRL of its root.
  std::string tsa_crl() {
    return t::to_string(t::build_crl(tsa.root, t::CrlSpec{now() - 10, now() + 86400, {}, {}}));
  }

  // A DSS revision whose statuses are CRLs only.
  void add_crl_dss_revision(char state = 'V', const std::string& revoked = "") {
    pdf.add_dss({t::read_file(pdf.path("s.der")), t::read_file(pdf.path("ca.der")), t::to_string(tsa.tsa.der)}, {},
                {}, "", {signer_crl(state, revoked), tsa_crl()});
  }

  std::vector<Bytes> roots() const { return {ca_der, tsa.root.der}; }

  void add_dss_revision(char state = 'V', const std::string& revoked = "") {
    pdf.add_dss({t::read_file(pdf.path("s.der")), t::read_file(pdf.path("ca.der")), t::to_string(tsa.tsa.der)},
                {signer_ocsp(state, revoked), tsa_ocsp()});
  }

  // The openssl CMS with a signature timestamp over its signature value.
  void timestamp_signatures() {
    pdf.value_hook = [this](const std::filesystem::path&, const std::string& cms) {
      auto sd = dravik_qes_core::cms::cms_parse_signed_data(t::to_bytes(cms));
      if (!sd) return std::string();
      t::write_bytes(dir / "sigvalue.bin", sd->signer_infos[0].signature);
      const Bytes token = t::openssl_ts_token(dir.path(), tsa, dir / "sigvalue.bin");
      if (token.empty()) return std::string();
      return t::to_string(t::cms_with_unsigned_attrs(t::to_bytes(cms), {t::signature_timestamp_attr({token})}));
    };
  }

  // The next sign() writes a document timestamp: a token over the covered bytes.
  void document_timestamps() {
    pdf.value_hook = [this](const std::filesystem::path& covered, const std::string&) {
      return t::to_string(t::openssl_ts_token(dir.path(), tsa, covered));
    };
  }
};

v::VerifyReport verify(const std::string& file, const std::vector<Bytes>& roots) {
  return v::verify_file_dispatch(t::to_bytes(file), std::nullopt, roots, now());
}

TEST(PdfLongTerm, FromTimestampToArchive) {
  LongTerm lt;
  ASSERT_TRUE(lt.ok);
  lt.timestamp_signatures();
  ASSERT_TRUE(lt.pdf.sign());
  const std::string check = t::put_file(lt.dir.path(), "bt.pdf", lt.pdf.bytes()).string();
  EXPECT_NE(t::run_with_deadline({"pdfsig", "-nocert", "-no-ocsp", check}).out.find("Signature is Valid"),
            std::string::npos);

  auto r = verify(lt.pdf.bytes(), lt.roots());
  ASSERT_EQ(r.signatures.size(), 1u);
  {
    const auto& s = r.signatures[0];
    EXPECT_EQ(s.verdict, v::VerdictTr::Gecerli) << s.note.value_or("");
    EXPECT_EQ(s.level, v::SignatureLevel::BT);
    ASSERT_TRUE(s.timestamp);
    EXPECT_EQ(s.timestamp->status, v::TimestampStatus::Trusted);
    EXPECT_EQ(s.assurance, v::Assurance::UserAnchorRevocationUnchecked);
  }

  // Validation data for the signer and the authority in a DSS revision.
  lt.add_dss_revision();
  r = verify(lt.pdf.bytes(), lt.roots());
  ASSERT_EQ(r.signatures.size(), 1u);
  {
    const auto& s = r.signatures[0];
    EXPECT_EQ(s.verdict, v::VerdictTr::Gecerli) << s.note.value_or("");
    EXPECT_EQ(s.level, v::SignatureLevel::BLT);
    EXPECT_EQ(s.revocation_status, v::RevocationStatus::Good);
    EXPECT_EQ(s.revocation_source, v::RevocationSource::Embedded);
    EXPECT_EQ(s.post_sign_revision, v::PostSignRevision::LtvRevision);
    EXPECT_FALSE(s.modified_after_signing);
    EXPECT_EQ(s.assurance, v::Assurance::UserAnchor);
    ASSERT_TRUE(s.timestamp);
    EXPECT_TRUE(s.timestamp->tsa_revocation_confirmed);
  }

  // A document timestamp over all of it.
  lt.document_timestamps();
  ASSERT_TRUE(lt.pdf.sign(true));
  r = verify(lt.pdf.bytes(), lt.roots());
  ASSERT_EQ(r.signatures.size(), 2u);
  EXPECT_EQ(r.signatures[0].level, v::SignatureLevel::BLTA) << r.signatures[0].note.value_or("");
  EXPECT_EQ(r.signatures[0].verdict, v::VerdictTr::Gecerli);
  const auto& dts = r.signatures[1];
  EXPECT_EQ(dts.kind, v::SignatureKind::DocTimeStamp);
  EXPECT_EQ(dts.verdict, v::VerdictTr::Gecerli) << dts.note.value_or("");
  EXPECT_TRUE(dts.trusted);
  EXPECT_EQ(dts.level, v::SignatureLevel::BLTA);
  EXPECT_EQ(dts.parent_index, 0u);
  EXPECT_EQ(dts.relation, v::SignatureRelation::SerialRevision);

  // Bytes changed under the document timestamp only (its own range, after the DSS).
  std::string changed = lt.pdf.bytes();
  const std::size_t at = changed.rfind("/SigFlags 3");
  ASSERT_NE(at, std::string::npos);
  changed[at + 10] = '1';
  r = verify(changed, lt.roots());
  ASSERT_EQ(r.signatures.size(), 2u);
  EXPECT_EQ(r.signatures[1].verdict, v::VerdictTr::Gecersiz);
  EXPECT_EQ(r.signatures[1].sub_indication, v::SubIndication::HashFailure);
  EXPECT_EQ(r.signatures[1].note, "Belge, zaman damgasından sonra değiştirilmiş");
  EXPECT_NE(r.overall, v::VerdictTr::Gecerli);
}

// An index time of `openssl ocsp`: YYMMDDHHMMSSZ.
std::string index_time(std::int64_t when) {
  const std::time_t tt = static_cast<std::time_t>(when);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%y%m%d%H%M%SZ", &tm);
  return buf;
}

TEST(PdfLongTerm, SignerRevokedBeforeOrAfterTheProof) {
  struct Case {
    const char* name;
    bool timestamped;
    std::int64_t revoked_offset;  // from the signing time
    v::VerdictTr verdict;
    v::SubIndication sub;
    v::RevocationStatus status;
    std::string note_start;
  };
  const std::string no_proof =
      "Sertifika iptal edilmiş. İmzanın iptalden önce var olduğu kanıtlanamadı: imza zamanını gösteren güvenilir bir "
      "zaman damgası yok.";
  const Case cases[] = {
      {"revoked after the timestamp", true, 3600, v::VerdictTr::Gecerli, v::SubIndication::None,
       v::RevocationStatus::RevokedAfterPoe, "Sertifika imzadan sonra iptal edildi; imza anında geçerliydi"},
      {"revoked before the timestamp", true, -3600, v::VerdictTr::Dogrulanamadi, v::SubIndication::RevokedNoPoe,
       v::RevocationStatus::Revoked,
       "Sertifika iptal edilmiş. İmzanın iptalden önce var olduğu kanıtlanamadı: en erken zaman kanıtı olan imza "
       "zaman damgası, iptal tarihinden sonraya aittir."},
      {"revoked, no timestamp", false, -3600, v::VerdictTr::Dogrulanamadi, v::SubIndication::RevokedNoPoe,
       v::RevocationStatus::Revoked, no_proof},
      {"on hold", true, -3600, v::VerdictTr::Dogrulanamadi, v::SubIndication::NoPoe, v::RevocationStatus::OnHold,
       "Sertifika askıya alınmış; durum kesin değil."},
  };
  for (const bool crl : {false, true}) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (crl ? " (openssl ca -gencrl)" : " (openssl ocsp)"));
    LongTerm lt;
    ASSERT_TRUE(lt.ok);
    if (c.timestamped) lt.timestamp_signatures();
    const std::int64_t signed_at = now();
    ASSERT_TRUE(lt.pdf.sign());
    const std::string reason = c.status == v::RevocationStatus::OnHold ? ",certificateHold" : "";
    if (crl) {
      lt.add_crl_dss_revision('R', index_time(signed_at + c.revoked_offset) + reason);
    } else {
      lt.add_dss_revision('R', index_time(signed_at + c.revoked_offset) + reason);
    }
    const auto r = verify(lt.pdf.bytes(), lt.roots());
    ASSERT_EQ(r.signatures.size(), 1u);
    const auto& s = r.signatures[0];
    EXPECT_EQ(s.verdict, c.verdict) << s.note.value_or("");
    EXPECT_EQ(s.sub_indication, c.sub);
    EXPECT_EQ(s.revocation_status, c.status);
    EXPECT_TRUE(s.note && s.note->starts_with(c.note_start)) << s.note.value_or("");
  }
  }
}

// A token at `when` (genTime) by `tsa` over the SHA-256 of `data`.
Bytes token_at(const t::TempDir& dir, const t::TsaPki& tsa, const Bytes& data, std::int64_t when) {
  t::TstSpec spec;
  spec.hashed = dravik_qes_core::x509::compute_digest(dravik_qes_core::x509::DigestAlgId::Sha256, data);
  const std::time_t tt = static_cast<std::time_t>(when);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[20];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%SZ", &tm);
  spec.gen_time = buf;
  return t::sign_tst(dir.path(), tsa, t::tst_info_der(spec));
}

// The authority of the signature timestamp is revoked after its token; a document timestamp of another authority,
// made before that revocation, shows the token existed first: the token still proves the signing time, and the
// note says why it was kept.
TEST(PdfLongTerm, SignatureTimestampVouchedForByALaterDocumentTimestamp) {
  LongTerm lt;
  ASSERT_TRUE(lt.ok);
  const t::TsaPki later = t::make_tsa_pki(lt.dir.path(), "lt2");
  const std::int64_t t0 = now();
  const std::int64_t signature_ts_at = t0 + 60;
  const std::int64_t revoked_at = t0 + 180;
  lt.pdf.value_hook = [&](const std::filesystem::path&, const std::string& cms) {
    auto sd = dravik_qes_core::cms::cms_parse_signed_data(t::to_bytes(cms));
    if (!sd) return std::string();
    const Bytes token = token_at(lt.dir, lt.tsa, sd->signer_infos[0].signature, signature_ts_at);
    if (token.empty()) return std::string();
    return t::to_string(t::cms_with_unsigned_attrs(t::to_bytes(cms), {t::signature_timestamp_attr({token})}));
  };
  ASSERT_TRUE(lt.pdf.sign());
  auto authority_ocsp = [&](const t::TsaPki& pki, bool revoked) {
    t::OcspSpec spec;
    spec.produced_at = t0 + 200;
    t::OcspSingleSpec single;
    single.serial = t::serial_of(pki.tsa.der);
    single.issuer = &pki.root;
    if (revoked) {
      single.status = t::OcspStatus::Revoked;
      single.revocation_time = revoked_at;
    }
    single.this_update = t0 + 200;
    single.next_update = t0 + 86400;
    spec.singles = {single};
    return t::to_string(t::build_ocsp(pki.root, spec));
  };
  lt.pdf.add_dss({t::read_file(lt.pdf.path("s.der")), t::read_file(lt.pdf.path("ca.der")), t::to_string(lt.tsa.tsa.der),
                  t::to_string(later.tsa.der)},
                 {lt.signer_ocsp(), authority_ocsp(lt.tsa, true), authority_ocsp(later, false)});
  const std::vector<Bytes> roots = {lt.ca_der, lt.tsa.root.der, later.root.der};
  const std::int64_t at = t0 + 300;
  const auto alone = v::verify_file_dispatch(t::to_bytes(lt.pdf.bytes()), std::nullopt, roots, at);
  ASSERT_EQ(alone.signatures.size(), 1u);
  ASSERT_TRUE(alone.signatures[0].timestamp);
  // Without the document timestamp the revoked authority's token proves nothing.
  EXPECT_EQ(alone.signatures[0].timestamp->status, v::TimestampStatus::AuthorityRevoked)
      << alone.signatures[0].note.value_or("");

  lt.pdf.value_hook = [&](const std::filesystem::path& covered, const std::string&) {
    return t::to_string(token_at(lt.dir, later, t::to_bytes(t::read_file(covered)), t0 + 120));
  };
  ASSERT_TRUE(lt.pdf.sign(true));
  const auto r = v::verify_file_dispatch(t::to_bytes(lt.pdf.bytes()), std::nullopt, roots, at);
  ASSERT_EQ(r.signatures.size(), 2u);
  const auto& s = r.signatures[0];
  EXPECT_EQ(r.signatures[1].verdict, v::VerdictTr::Gecerli) << r.signatures[1].note.value_or("");
  ASSERT_TRUE(s.timestamp);
  EXPECT_EQ(s.timestamp->status, v::TimestampStatus::Trusted) << s.note.value_or("");
  EXPECT_TRUE(s.timestamp->tsa_revocation_confirmed);
  EXPECT_EQ(s.verdict, v::VerdictTr::Gecerli) << s.note.value_or("");
  const std::string note = s.note.value_or("");
  EXPECT_NE(note.find(v::kTsaRevokedAfterTokenText), std::string::npos) << note;
  // Added once, and not the sentence of an authority that proves nothing.
  EXPECT_EQ(note.find(v::kTsaRevokedAfterTokenText), note.rfind(v::kTsaRevokedAfterTokenText));
  EXPECT_EQ(note.find("zaman damgası imzalama zamanı kanıtı olarak dikkate alınmadı"), std::string::npos) << note;
}

// Signature timestamps of two authorities, one with a good answer in the DSS and one with none: the unanswered
// authority is worth asking online only when its token speaks for the signing time, that is when no earlier token
// already proves it.
TEST(PdfLongTerm, OnlyAuthoritiesOfTokensThatCountAreWorthAsking) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> answered_at;  // the token of the authority with an answer, from t0
    std::int64_t unanswered_at;
    bool eligible;
  };
  const Case cases[] = {
      {"an unanswered token alone", std::nullopt, 60, true},
      {"an unanswered token after a proven one", 60, 120, false},
      {"an unanswered token before a proven one", 120, 60, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LongTerm lt;
    ASSERT_TRUE(lt.ok);
    const t::TsaPki unanswered = t::make_tsa_pki(lt.dir.path(), "lt3");
    const std::int64_t t0 = now();
    lt.pdf.value_hook = [&](const std::filesystem::path&, const std::string& cms) {
      auto sd = dravik_qes_core::cms::cms_parse_signed_data(t::to_bytes(cms));
      if (!sd) return std::string();
      const Bytes value = sd->signer_infos[0].signature;
      std::vector<Bytes> tokens;
      if (c.answered_at) tokens.push_back(token_at(lt.dir, lt.tsa, value, t0 + *c.answered_at));
      tokens.push_back(token_at(lt.dir, unanswered, value, t0 + c.unanswered_at));
      return t::to_string(t::cms_with_unsigned_attrs(t::to_bytes(cms), {t::signature_timestamp_attr(tokens)}));
    };
    ASSERT_TRUE(lt.pdf.sign());
    t::OcspSpec spec;
    spec.produced_at = t0 + 200;
    t::OcspSingleSpec single;
    single.serial = t::serial_of(lt.tsa.tsa.der);
    single.issuer = &lt.tsa.root;
    single.this_update = t0 + 200;
    single.next_update = t0 + 86400;
    spec.singles = {single};
    lt.pdf.add_dss({t::read_file(lt.pdf.path("s.der")), t::read_file(lt.pdf.path("ca.der")),
                    t::to_string(lt.tsa.tsa.der), t::to_string(unanswered.tsa.der)},
                   {lt.signer_ocsp(), t::to_string(t::build_ocsp(lt.tsa.root, spec))});
    const auto r = v::verify_file_dispatch(t::to_bytes(lt.pdf.bytes()), std::nullopt,
                                           {lt.ca_der, lt.tsa.root.der, unanswered.root.der}, t0 + 300);
    ASSERT_EQ(r.signatures.size(), 1u);
    EXPECT_EQ(r.signatures[0].tsa_online_eligible, c.eligible) << r.signatures[0].note.value_or("");
    EXPECT_EQ(v::signature_summaries(r).signatures.at(0).tsa_online_eligible, c.eligible);
  }
}

// The B-T file with a DSS of CRLs only (the signer's from `openssl ca -gencrl`, the authority's from its root):
// B-LT with the signer good from the embedded CRL, then B-LTA under a document timestamp.
TEST(PdfLongTerm, CrlsFromOpensslCaMakeItLongTerm) {
  LongTerm lt;
  ASSERT_TRUE(lt.ok);
  lt.timestamp_signatures();
  ASSERT_TRUE(lt.pdf.sign());
  lt.add_crl_dss_revision();
  auto r = verify(lt.pdf.bytes(), lt.roots());
  ASSERT_EQ(r.signatures.size(), 1u);
  {
    const auto& s = r.signatures[0];
    EXPECT_EQ(s.verdict, v::VerdictTr::Gecerli) << s.note.value_or("");
    EXPECT_EQ(s.level, v::SignatureLevel::BLT);
    EXPECT_EQ(s.revocation_status, v::RevocationStatus::Good);
    EXPECT_EQ(s.revocation_source, v::RevocationSource::Embedded);
    EXPECT_EQ(s.post_sign_revision, v::PostSignRevision::LtvRevision);
    EXPECT_EQ(s.assurance, v::Assurance::UserAnchor);
    ASSERT_TRUE(s.timestamp);
    EXPECT_TRUE(s.timestamp->tsa_revocation_confirmed);
  }
  // openssl agrees that the CRL is the CA's and does not list the signer.
  const std::string d = lt.dir.path().string();
  const auto listed = t::run_with_deadline({"openssl", "verify", "-crl_check", "-CAfile", d + "/ca.pem", "-CRLfile",
                                            d + "/crl.pem", d + "/s.pem"});
  EXPECT_EQ(listed.exit_code, 0) << listed.out;

  lt.document_timestamps();
  ASSERT_TRUE(lt.pdf.sign(true));
  r = verify(lt.pdf.bytes(), lt.roots());
  ASSERT_EQ(r.signatures.size(), 2u);
  EXPECT_EQ(r.signatures[0].level, v::SignatureLevel::BLTA) << r.signatures[0].note.value_or("");
  EXPECT_EQ(r.signatures[0].verdict, v::VerdictTr::Gecerli);
  EXPECT_EQ(r.signatures[1].verdict, v::VerdictTr::Gecerli) << r.signatures[1].note.value_or("");
}

}  // namespace
