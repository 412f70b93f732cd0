// Test helper: small signed files of the kinds other signing programs write, each beside a broken twin, with the
// answer a verifier owes for every signature: PDF signatures bound by ESS v1 or by the SignerIdentifier alone (with
// and without signed attributes), timestamp tokens bound by ESS v1 on the signature, document and archive roads
// (PDF, CAdES, XAdES), and later signed revisions that keep, or change, what an earlier signature showed. Made by
// `openssl cms`/`openssl ts`, asn1crypto and cryptography, `pdfsig -add-signature`, xmlsec1 and our own signer.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "cms/openssl_cms.h"
#include "cms/signed_data.h"
#include "kit/cert_factory.h"
#include "pades/finish.h"
#include "pades/prepare.h"
#include "support/pades_fixtures.h"
#include "support/revocation_pki.h"
#include "support/temp_dir.h"
#include "verify/report.h"
#include "verify/signed_pdf_builder.h"
#include "verify/tsa_token_builder.h"
#include "verify/xades/xades_evidence_fixture.h"
#include "x509/sig_alg.h"

namespace dravik_test::peer_files {

namespace fs = std::filesystem;
namespace v = dravik_qes_core::verify;
using Bytes = std::vector<std::uint8_t>;

inline std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// What one signature of the report must say; the optional parts are checked only when given.
struct Expected {
  v::VerdictTr verdict;
  v::SubIndication sub;
  std::optional<v::TimestampStatus> timestamp = std::nullopt;
  std::optional<v::SignatureLevel> level = std::nullopt;
  std::optional<v::PostSignRevision> revision = std::nullopt;
};

struct SignedFile {
  std::string name;
  std::string bytes;
  std::vector<Bytes> roots;
  std::vector<std::optional<Expected>> signatures;  // in report order; nothing: that signature is not checked
};

inline void expect_report(const v::VerifyReport& r, const SignedFile& f) {
  SCOPED_TRACE(f.name);
  ASSERT_EQ(r.signatures.size(), f.signatures.size());
  // Nothing beside the signatures lowers the overall answer (such as a signature dictionary taken for one that
  // could not be read): it is the worst of the signatures' own verdicts.
  std::optional<v::VerdictTr> worst;
  for (const v::SignatureReport& s : r.signatures) worst = std::max(worst.value_or(s.verdict), s.verdict);
  EXPECT_EQ(r.overall, worst) << r.note.value_or("");
  for (std::size_t i = 0; i < f.signatures.size(); ++i) {
    if (!f.signatures[i]) continue;
    SCOPED_TRACE("signature " + std::to_string(i));
    const Expected& e = *f.signatures[i];
    const v::SignatureReport& s = r.signatures[i];
    EXPECT_EQ(s.verdict, e.verdict) << s.note.value_or("");
    EXPECT_EQ(s.indication, e.verdict == v::VerdictTr::Gecerli    ? v::Indication::TotalPassed
                            : e.verdict == v::VerdictTr::Gecersiz ? v::Indication::TotalFailed
                                                                  : v::Indication::Indeterminate);
    EXPECT_EQ(s.sub_indication, e.sub) << s.note.value_or("");
    if (e.timestamp) {
      ASSERT_TRUE(s.timestamp.has_value());
      EXPECT_EQ(s.timestamp->status, *e.timestamp);
    }
    if (e.level) { EXPECT_EQ(s.level, *e.level) << s.note.value_or(""); }
    if (e.revision) {
      EXPECT_EQ(s.post_sign_revision, *e.revision);
      EXPECT_EQ(s.modified_after_signing, *e.revision == v::PostSignRevision::UnmanagedChange);
    }
  }
}

inline const Expected kValid{v::VerdictTr::Gecerli, v::SubIndication::None};
inline const Expected kUnbound{v::VerdictTr::Dogrulanamadi, v::SubIndication::NoSigningCertificateFound};
inline const Expected kValueBroken{v::VerdictTr::Gecersiz, v::SubIndication::SigCryptoFailure};
inline const Expected kContentChanged{v::VerdictTr::Gecersiz, v::SubIndication::HashFailure};

inline Expected with_revision(Expected e, v::PostSignRevision revision) {
  e.revision = revision;
  return e;
}

// One byte of the first signed revision changed: the page's text.
inline std::string page_text_changed(std::string pdf) {
  const std::size_t at = pdf.find("(Merhaba)");
  if (at != std::string::npos) pdf[at + 1] = 'N';
  return pdf;
}

// The CMS `cms_sign_v1.py` makes over `covered` with the builder's signer: ESS v1 only.
inline std::string python_v1_cms(const SignedPdf& pdf, const fs::path& covered, const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {"/usr/bin/python3", std::string(DRAVIK_SOURCE_DIR) + "/qes-core/tests/verify/cms_sign_v1.py",
                                   covered.string(), pdf.path("s.key").string(), pdf.path("s.pem").string(),
                                   pdf.path("v1.der").string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  std::filesystem::remove(pdf.path("v1.der"));
  const Run run = run_with_deadline(argv);
  if (run.exit_code != 0) {
    ADD_FAILURE() << run.out;
    return {};
  }
  return read_file(pdf.path("v1.der"));
}

// `openssl cms -sign` over `covered` with the builder's signer and these options (no -cades: no ESS attribute).
inline std::string openssl_plain_cms(const SignedPdf& pdf, const fs::path& covered, const std::vector<std::string>& options) {
  std::vector<std::string> argv = {"openssl", "cms", "-sign", "-binary", "-in", covered.string(), "-signer",
                                   pdf.path("s.pem").string(), "-inkey", pdf.path("s.key").string(), "-outform", "DER",
                                   "-out", pdf.path("plain.der").string()};
  argv.insert(argv.end(), options.begin(), options.end());
  return to_string(openssl_output(argv, pdf.path("plain.der")));
}

// A PDF signed once by the builder with the CMS `make` gives for the covered bytes.
inline std::string signed_once(const fs::path& dir,
                               const std::function<std::string(const SignedPdf&, const fs::path&)>& make,
                               std::vector<Bytes>& roots) {
  std::filesystem::create_directories(dir);
  SignedPdf pdf(dir);
  if (!pdf.ok()) {
    ADD_FAILURE() << "builder";
    return {};
  }
  pdf.value_hook = [&](const fs::path& covered, const std::string&) { return make(pdf, covered); };
  if (!pdf.sign()) ADD_FAILURE() << "sign";
  roots = {to_bytes(pdf.root_der())};
  return pdf.bytes();
}

// PDF signatures as PDF tools bind their signer: ESS v1, the SignerIdentifier alone, no signed attributes.
inline std::vector<SignedFile> signer_binding_files(const fs::path& dir) {
  std::vector<SignedFile> out;
  auto add = [&](const std::string& name, const std::string& sub,
                 const std::function<std::string(const SignedPdf&, const fs::path&)>& make, const Expected& e) {
    SignedFile f{name, {}, {}, {e}};
    f.bytes = signed_once(dir / sub, make, f.roots);
    out.push_back(std::move(f));
    return out.size() - 1;
  };
  add("ESS v1 (asn1crypto)", "v1", [](const SignedPdf& p, const fs::path& c) { return python_v1_cms(p, c, {}); },
      with_revision(kValid, v::PostSignRevision::None));
  add("ESS v1 naming the issuer's certificate", "v1-issuer",
      [](const SignedPdf& p, const fs::path& c) { return python_v1_cms(p, c, {"--hash-of", p.path("ca.pem").string()}); },
      kUnbound);
  add("ESS v1 with a broken value", "v1-broken",
      [](const SignedPdf& p, const fs::path& c) { return python_v1_cms(p, c, {"--break-value"}); }, kValueBroken);
  const std::size_t plain = add("no ESS attribute (openssl cms without -cades)", "plain",
                                [](const SignedPdf& p, const fs::path& c) { return openssl_plain_cms(p, c, {}); },
                                kUnbound);
  out.push_back({"no ESS attribute, page changed", page_text_changed(out[plain].bytes), out[plain].roots,
                 {kContentChanged}});
  const std::size_t bare = add("no signed attributes (openssl cms -noattr)", "noattr",
                               [](const SignedPdf& p, const fs::path& c) { return openssl_plain_cms(p, c, {"-noattr"}); },
                               kUnbound);
  out.push_back({"no signed attributes, page changed", page_text_changed(out[bare].bytes), out[bare].roots,
                 {kValueBroken}});
  return out;
}

// The token with one bit of its signature value flipped.
inline Bytes flipped_near_end(Bytes token) {
  if (token.size() > 10) token[token.size() - 10] ^= 0x01;  // inside the token's signature value
  return token;
}

// The builder's signer status as `openssl ocsp` answers it: good.
inline std::string builder_signer_ocsp(const SignedPdf& pdf) {
  const std::string serial = run_with_deadline({"openssl", "x509", "-in", pdf.path("s.pem").string(), "-noout", "-serial"}).out;
  const std::string hex = serial.substr(serial.find('=') + 1, serial.find_last_not_of("\r\n") - serial.find('='));
  write_file(pdf.path("v-index.txt"), "V\t351231235959Z\t\t" + hex + "\tunknown\t/CN=Imzaci\n");
  const std::string d = pdf.path("").string();
  run_with_deadline({"openssl", "ocsp", "-issuer", d + "/ca.pem", "-cert", d + "/s.pem", "-no_nonce", "-reqout",
                     d + "/v-req.der"});
  run_with_deadline({"openssl", "ocsp", "-index", d + "/v-index.txt", "-rsigner", d + "/ca.pem", "-rkey", d + "/ca.key",
                     "-CA", d + "/ca.pem", "-reqin", d + "/v-req.der", "-respout", d + "/v-resp.der"});
  return read_file(pdf.path("v-resp.der"));
}

inline std::string good_ocsp_for(const TsaPki& tsa) {
  OcspSpec spec;
  spec.produced_at = now();
  OcspSingleSpec single;
  single.serial = serial_of(tsa.tsa.der);
  single.issuer = &tsa.root;
  single.this_update = now() - 10;
  single.next_update = now() + 86400;
  spec.singles = {single};
  return to_string(build_ocsp(tsa.root, spec));
}

// Timestamp tokens bound by ESS v1, as `openssl ts -reply` writes them with `ess_cert_id_alg = sha1`: a PDF
// signature timestamp, a document timestamp over validation data (the archive road), a CAdES signature timestamp
// and a XAdES one, each with its broken twin.
inline std::vector<SignedFile> timestamp_binding_files(const fs::path& dir) {
  std::vector<SignedFile> out;
  std::filesystem::create_directories(dir);
  TsaPki tsa = make_tsa_pki(dir, "v1ts");
  tsa.ess_cert_id_alg = "sha1";

  // PDF: openssl's CAdES signature with a v1 signature timestamp over its value.
  auto timestamped = [&](const fs::path& sub, bool broken_token) {
    std::filesystem::create_directories(sub);
    auto pdf = std::make_unique<SignedPdf>(sub);
    pdf->value_hook = [&, broken_token, sub](const fs::path&, const std::string& cms) {
      auto sd = dravik_qes_core::cms::cms_parse_signed_data(to_bytes(cms));
      if (!sd) return std::string();
      write_bytes(sub / "sigvalue.bin", sd->signer_infos[0].signature);
      Bytes token = openssl_ts_token(sub, tsa, sub / "sigvalue.bin");
      if (token.empty()) return std::string();
      if (broken_token) token = flipped_near_end(token);
      return to_string(cms_with_unsigned_attrs(to_bytes(cms), {signature_timestamp_attr({token})}));
    };
    if (!pdf->sign()) ADD_FAILURE() << "timestamped signature";
    return pdf;
  };
  const Expected trusted{v::VerdictTr::Gecerli, v::SubIndication::None, v::TimestampStatus::Trusted, v::SignatureLevel::BT};
  const Expected broken{v::VerdictTr::Dogrulanamadi, v::SubIndication::NoPoe, v::TimestampStatus::Broken,
                        v::SignatureLevel::BB};
  // One file with its token as the authority made it, one with the token broken.
  auto twins = [&](const std::string& what, const std::string& intact, const std::vector<Bytes>& intact_roots,
                   const std::string& spoiled, const std::vector<Bytes>& spoiled_roots) {
    out.push_back({what, intact, intact_roots, {trusted}});
    out.push_back({what + ", token broken", spoiled, spoiled_roots, {broken}});
  };
  {
    auto intact = timestamped(dir / "pdf-ts", false);
    auto spoiled = timestamped(dir / "pdf-ts-broken", true);
    twins("PDF signature timestamp, ESS v1", intact->bytes(), {to_bytes(intact->root_der()), tsa.root.der},
          spoiled->bytes(), {to_bytes(spoiled->root_der()), tsa.root.der});
  }
  {
    // The same signature, validation data for it and the authority, then a v1 document timestamp over all.
    auto pdf = timestamped(dir / "pdf-lta", false);
    pdf->add_dss({read_file(pdf->path("s.der")), read_file(pdf->path("ca.der")), to_string(tsa.tsa.der)},
                 {builder_signer_ocsp(*pdf), good_ocsp_for(tsa)});
    pdf->value_hook = [&](const fs::path& covered, const std::string&) {
      return to_string(openssl_ts_token(pdf->path(""), tsa, covered));
    };
    if (!pdf->sign(true)) ADD_FAILURE() << "document timestamp";
    const std::vector<Bytes> roots = {to_bytes(pdf->root_der()), tsa.root.der};
    out.push_back({"PDF document timestamp over validation data, ESS v1",
                   pdf->bytes(),
                   roots,
                   {Expected{v::VerdictTr::Gecerli, v::SubIndication::None, v::TimestampStatus::Trusted,
                             v::SignatureLevel::BLTA, v::PostSignRevision::None},
                    Expected{v::VerdictTr::Gecerli, v::SubIndication::None, std::nullopt, v::SignatureLevel::BLTA}}});
    // A byte under the document timestamp only (its own revision's form flags) changed.
    std::string changed = pdf->bytes();
    const std::size_t at = changed.rfind("/SigFlags 3");
    if (at != std::string::npos) changed[at + 10] = '1';
    out.push_back({"PDF document timestamp, ESS v1, bytes changed after it", changed, roots,
                   {std::nullopt, kContentChanged}});
  }

  // CAdES: an attached openssl CAdES file with a v1 signature timestamp over its value.
  {
    const OpensslPki pki = openssl_pki(dir, "v1cades", "ec:P-256");
    write_file(dir / "cades-content.txt", "ESS v1 zaman damgasi");
    const Bytes cms = openssl_cms_sign(dir, pki, dir / "cades-content.txt", {"-nodetach"});
    auto sd = dravik_qes_core::cms::cms_parse_signed_data(cms);
    if (!sd) ADD_FAILURE() << "cades";
    write_bytes(dir / "cades-sigvalue.bin", sd ? sd->signer_infos[0].signature : Bytes{});
    const Bytes token = openssl_ts_token(dir, tsa, dir / "cades-sigvalue.bin");
    auto file = [&](const Bytes& t) { return to_string(cms_with_unsigned_attrs(cms, {signature_timestamp_attr({t})})); };
    const std::vector<Bytes> roots = {pki.root_der, tsa.root.der};
    twins("CAdES signature timestamp, ESS v1", file(token), roots, file(flipped_near_end(token)), roots);
  }

  // XAdES: xmlsec1's signature with a v1 signature timestamp over its canonical SignatureValue.
  {
    namespace xe = dravik_test::xades_evidence;
    xe::EvidenceFixture f;
    f.tsa.ess_cert_id_alg = "sha1";
    f.sign({.shape = dravik_test::xades::Shape::Enveloped});
    auto xml = [&](const Bytes& t) { return xe::with_unsigned(f.signed_xml, xe::timestamp_element("SignatureTimeStamp", t)); };
    const std::vector<Bytes> roots = {f.signer.root.der, f.tsa.root.der};
    twins("XAdES signature timestamp, ESS v1", xml(f.token), roots, xml(flipped_near_end(f.token)), roots);
  }
  return out;
}

// A signer key in a PKCS#12 file and in an NSS database, under a test CA of its own, for the other signing programs.
struct PeerSigner {
  explicit PeerSigner(const fs::path& dir) : dir(dir) {
    std::filesystem::create_directories(dir);
    const std::string d = dir.string();
    const std::string setup =
        "cd '" + d + "' && (openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj /CN=PeerCA "
        "-days 30 -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
        " && openssl req -newkey rsa:2048 -nodes -keyout s.key -out s.csr -subj /CN=PeerImzaci"
        " && openssl x509 -req -in s.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out s.pem -days 30"
        " && openssl x509 -in ca.pem -outform DER -out ca.der"
        " && openssl pkcs12 -export -inkey s.key -in s.pem -certfile ca.pem -name imzaci -passout pass:gizli"
        " -out s.p12 && mkdir nss && certutil -N -d sql:nss --empty-password"
        " && pk12util -i s.p12 -d sql:nss -W gizli) > /dev/null 2>&1";
    ok = std::system(setup.c_str()) == 0;
  }
  // A new signature by pdfsig over the file: in a new field `field`, or with `existing_field` in that empty field.
  std::optional<std::string> pdfsig_sign(const std::string& bytes, const std::string& field,
                                         bool existing_field = false) const {
    const auto in = put_file(dir, "pdfsig-in.pdf", bytes);
    const auto out = dir / "pdfsig-out.pdf";
    std::filesystem::remove(out);
    std::vector<std::string> argv = {"pdfsig"};
    if (existing_field) {
      argv.insert(argv.end(), {"-sign", field});
    } else {
      argv.insert(argv.end(), {"-add-signature", "-new-signature-field-name", field});
    }
    argv.insert(argv.end(), {"-nssdir", "sql:" + (dir / "nss").string(), "-nick", "imzaci", in.string(), out.string()});
    if (run_with_deadline(argv).exit_code != 0) return std::nullopt;
    return read_file(out);
  }
  // `mutool sign` over every empty signature field of the file.
  std::optional<std::string> mutool_sign(const std::string& bytes) const {
    const auto in = put_file(dir, "mutool-in.pdf", bytes);
    const auto out = dir / "mutool-out.pdf";
    const auto run = run_with_deadline(
        {"mutool", "sign", "-s", (dir / "s.p12").string(), "-P", "gizli", "-o", out.string(), in.string()});
    if (run.exit_code != 0) return std::nullopt;
    return read_file(out);
  }
  Bytes root() const { return to_bytes(read_file(dir / "ca.der")); }
  fs::path dir;
  bool ok = false;
};

// Our own signing engine: a visible signature in a new field of page 1, without a timestamp.
struct EngineSigner {
  Issued root = make_root("Deneme Motor Kok", now() - 86400, now() + 30 * 86400);
  Issued signer = [this] {
    CertSpec spec;
    spec.subject = {{"C", "TR"}, {"CN", "Deneme Motor İmzacı"}};
    spec.not_before = now() - 3600;
    spec.not_after = now() + 10 * 86400;
    spec.extensions = leaf_extensions();
    return issue(root, spec);
  }();

  std::string sign(const std::string& input, double x) const {
    namespace q = dravik_qes_core;
    q::pades::PlacementInput placement;
    placement.rect = {x, 0.1, 0.25, 0.08};
    placement.geom = {0, 0, 0, 595, 842};
    q::appearance::ResolvedAppearance look;
    look.lines = {"Deneme Motor İmzacı"};
    look.border = true;
    auto prepared = q::pades::pades_prepare(input, placement, look, signer.der, {root.der},
                                            {2026, 3, 5, 14, 7, 9, 3, 0, 0}, false);
    if (!prepared) {
      ADD_FAILURE() << prepared.error().display();
      return {};
    }
    const Bytes digest = q::x509::digest_for_key_kind(prepared->key_kind, prepared->signed_attrs);
    auto finished = q::pades::pades_finish(std::move(*prepared), sign_digest(signer.key.get(), digest));
    if (!finished) {
      ADD_FAILURE() << finished.error().display();
      return {};
    }
    return std::move(*finished);
  }
};

// An incremental revision of our own after whatever wrote `pdf`: a square annotation on its first page.
inline std::string with_square_annotation(const std::string& pdf) {
  QPDF q;
  q.setSuppressWarnings(true);
  q.processMemoryFile("annotated.pdf", pdf.data(), pdf.size());
  QPDFObjectHandle page = q.getAllPages().at(0);
  const int n = q.getTrailer().getKey("/Size").getIntValueAsInt();
  std::string annots;
  if (QPDFObjectHandle old = page.getKey("/Annots"); old.isArray()) {
    for (auto& item : old.getArrayAsVector()) annots += item.unparse() + " ";
  }
  annots += std::to_string(n) + " 0 R";
  std::string dict = "<<";
  for (const auto& k : page.getKeys()) {
    if (k != "/Annots") dict += " " + k + " " + page.getKey(k).unparse();
  }
  dict += " /Annots [" + annots + "] >>";
  std::string out = pdf;
  if (out.back() != '\n') out += '\n';
  const std::size_t page_at = out.size();
  out += std::to_string(page.getObjectID()) + " " + std::to_string(page.getGeneration()) + " obj\n" + dict + "\nendobj\n";
  const std::size_t annot_at = out.size();
  out += std::to_string(n) + " 0 obj\n<< /Type /Annot /Subtype /Square /Rect [300 700 400 760] /C [1 0 0] >>\nendobj\n";
  const std::size_t xref = out.size();
  char line[64];
  out += "xref\n" + std::to_string(page.getObjectID()) + " 1\n";
  std::snprintf(line, sizeof line, "%010zu %05d n \n", page_at, page.getGeneration());
  out += line;
  out += std::to_string(n) + " 1\n";
  std::snprintf(line, sizeof line, "%010zu 00000 n \n", annot_at);
  out += line;
  const std::size_t prev = std::stoul(pdf.substr(pdf.rfind("startxref") + 9));
  out += "trailer\n<< /Size " + std::to_string(n + 1) + " /Root " + q.getTrailer().getKey("/Root").unparse() +
         " /Prev " + std::to_string(prev) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// Later revisions after a signature: serial signatures and form filling that keep what it showed, and signed
// revisions that change it (a new annotation, the page's content, another field's appearance, catalog entries).
inline std::vector<SignedFile> later_revision_files(const fs::path& dir) {
  using PSR = v::PostSignRevision;
  std::vector<SignedFile> out;
  const Expected kept = with_revision(kValid, PSR::None);
  const Expected changed = with_revision(kValid, PSR::UnmanagedChange);

  // The builder: one signature, then `between` (revisions of its own or objects for the second signature's
  // revision), then a second signature.
  auto twice = [&](const std::string& name, const std::string& sub,
                   const std::function<void(SignedPdf&)>& before_first, const std::function<void(SignedPdf&)>& between,
                   const std::string& second_catalog, const Expected& first) {
    std::filesystem::create_directories(dir / sub);
    SignedPdf pdf(dir / sub);
    if (!pdf.ok()) ADD_FAILURE() << name;
    before_first(pdf);
    if (!pdf.sign()) ADD_FAILURE() << name;
    between(pdf);
    if (!pdf.sign(false, "", second_catalog)) ADD_FAILURE() << name;
    out.push_back({name, pdf.bytes(), {to_bytes(pdf.root_der())}, {first, with_revision(kValid, PSR::None)}});
  };
  const auto nothing = [](SignedPdf&) {};
  // A text field that is its own widget, with its appearance, before the first signature.
  const auto text_field = [](int n) {
    return [n](SignedPdf& p) {
      p.append_revision({{n, "<< /FT /Tx /T (Alan" + std::to_string(n) + ") /V (Eski) /Type /Annot /Subtype /Widget "
                                 "/Rect [50 700 250 720] /F 4 /P 3 0 R /AP << /N " + std::to_string(n + 1) + " 0 R >> >>"},
                         {n + 1, stream_object(" /Type /XObject /Subtype /Form /BBox [0 0 200 20]", "BT (Eski) Tj ET")}});
      p.form_fields.push_back(n);
    };
  };
  const auto two_text_fields = [&](SignedPdf& p) {
    text_field(5)(p);
    text_field(7)(p);
  };
  // The field filled: its /V and a new appearance stream for its own widget.
  const auto fill = [](SignedPdf& p, int n) {
    const int ap = p.next_object();
    return std::map<int, std::string>{
        {n, "<< /FT /Tx /T (Alan" + std::to_string(n) + ") /V (Yeni) /Type /Annot /Subtype /Widget "
                "/Rect [50 700 250 720] /F 4 /P 3 0 R /AP << /N " + std::to_string(ap) + " 0 R >> >>"},
        {ap, stream_object(" /Type /XObject /Subtype /Form /BBox [0 0 200 20]", "BT (Yeni) Tj ET")}};
  };

  twice("serial signature with its own appearance", "serial", nothing,
        [](SignedPdf& p) {
          const int ap = p.next_object() + 2;
          p.next_objects[ap] = stream_object(" /Type /XObject /Subtype /Form /BBox [0 0 100 40]", "0 0 100 40 re S");
          p.next_widget_extra = " /AP << /N " + std::to_string(ap) + " 0 R >>";
        },
        "", kept);
  twice("serial signature adding a text annotation", "annotation", nothing,
        [](SignedPdf& p) {
          const int note = p.next_object() + 2;
          p.next_objects[note] = "<< /Type /Annot /Subtype /Text /Rect [300 700 320 720] /Contents (Eklendi) /P 3 0 R >>";
          p.page_annots.push_back(note);
        },
        "", changed);
  twice("serial signature changing the page's content", "content", nothing,
        [](SignedPdf& p) { p.next_objects[4] = stream_object("", "BT /F1 24 Tf 72 720 Td (Degisti) Tj ET"); }, "",
        changed);
  twice("serial signature adding an OpenAction", "openaction", nothing, nothing, " /OpenAction [3 0 R /Fit]", changed);
  twice("serial signature adding Names", "names", nothing, nothing, " /Names << /JavaScript << /Names [] >> >>", changed);
  twice("serial signature replacing the first signature's appearance", "other-ap", nothing,
        [](SignedPdf& p) {
          // The first signature's widget (object 6: its dictionary is 5) given an appearance of its own.
          const int ap = p.next_object() + 2;
          p.next_objects[ap] = stream_object(" /Type /XObject /Subtype /Form /BBox [0 0 100 40]", "BT (Sahte) Tj ET");
          p.next_objects[6] = "<< /FT /Sig /T (Imza6) /V 5 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /F 132 "
                              "/P 3 0 R /AP << /N " + std::to_string(ap) + " 0 R >> >>";
        },
        "", changed);
  // A second signature whose widget names, as its own appearance, an object the first signed revision shows
  // elsewhere, and replaces it under the same number: what the first signature showed changes.
  const auto stream = [](const std::string& text) {
    return stream_object(" /Type /XObject /Subtype /Form /BBox [0 0 200 20]", "BT (" + text + ") Tj ET");
  };
  const auto reuse_as_appearance = [&](int n) {
    return [&, n](SignedPdf& p) {
      p.next_objects[n] = stream("Sahte");
      p.next_widget_extra = " /AP << /N " + std::to_string(n) + " 0 R >>";
    };
  };
  twice("serial signature reusing another field's appearance stream", "reused-ap", text_field(5),
        reuse_as_appearance(6), "", changed);
  twice("serial signature reusing another field's /AP dictionary", "reused-ap-dict",
        [&](SignedPdf& p) {
          p.append_revision({{5, "<< /FT /Tx /T (Alan5) /V (Eski) /Type /Annot /Subtype /Widget /Rect [50 700 250 720] "
                                 "/F 4 /P 3 0 R /AP 6 0 R >>"},
                             {6, "<< /N 7 0 R >>"},
                             {7, stream("Eski")}});
          p.form_fields.push_back(5);
        },
        [&](SignedPdf& p) {
          const int ap = p.next_object() + 2;
          p.next_objects[ap] = stream("Sahte");
          p.next_objects[6] = "<< /N " + std::to_string(ap) + " 0 R >>";
          p.next_widget_extra = " /AP 6 0 R";
        },
        "", changed);
  twice("serial signature reusing an object a catalog entry names", "reused-catalog",
        [&](SignedPdf& p) {
          p.append_revision({{5, stream("Eski")}});
          p.keep_in_catalog(" /Ozel 5 0 R");
        },
        reuse_as_appearance(5), "", changed);
  twice("serial signature reusing an object the trailer names", "reused-trailer",
        [&](SignedPdf& p) {
          p.trailer_extra = " /Ozel 5 0 R";
          p.append_revision({{5, stream("Eski")}});
        },
        [&](SignedPdf& p) {
          p.trailer_extra.clear();
          reuse_as_appearance(5)(p);
        },
        "", changed);
  // An object nothing references in the signed revision may become the new signature's own.
  twice("serial signature reusing an object nothing references", "reused-orphan",
        [&](SignedPdf& p) { p.append_revision({{5, stream("Eski")}}); }, reuse_as_appearance(5), "", kept);
  twice("form filled between the signatures", "filled", text_field(5),
        [&](SignedPdf& p) { p.append_revision(fill(p, 5)); }, "", kept);
  twice("form filled, another field's appearance replaced", "filled-other", two_text_fields,
        [&](SignedPdf& p) {
          auto objects = fill(p, 5);
          objects[8] = stream_object(" /Type /XObject /Subtype /Form /BBox [0 0 200 20]", "BT (Sahte) Tj ET");
          p.append_revision(objects);
        },
        "", changed);
  twice("form filled in the second signature's own revision", "filled-same", text_field(5),
        [&](SignedPdf& p) {
          const int ap = p.next_object() + 2;
          p.next_objects[5] = "<< /FT /Tx /T (Alan5) /V (Yeni) /Type /Annot /Subtype /Widget /Rect [50 700 250 720] "
                              "/F 4 /P 3 0 R /AP << /N " + std::to_string(ap) + " 0 R >> >>";
          p.next_objects[ap] = stream_object(" /Type /XObject /Subtype /Form /BBox [0 0 200 20]", "BT (Yeni) Tj ET");
        },
        "", kept);

  // pdfsig: twice in new fields; into prepared empty fields; with a new annotation between.
  const PeerSigner peer(dir / "pdfsig");
  if (!peer.ok) ADD_FAILURE() << "pdfsig signer";
  auto poppler = [&](const std::string& bytes, const std::string& field, bool existing_field = false) {
    auto signed_file = peer.pdfsig_sign(bytes, field, existing_field);
    if (!signed_file) ADD_FAILURE() << "pdfsig " << field;
    return signed_file.value_or(std::string());
  };
  {
    const std::string first = poppler(one_page_pdf(), "Imza1");
    out.push_back({"pdfsig twice", poppler(first, "Imza2"), {peer.root()}, {kept, kept}});
    const std::string empty_fields = build_pdf(
        {"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R] /SigFlags 3 >> >>",
         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Annots [4 0 R 5 0 R] >>",
         "<< /FT /Sig /T (Imza1) /Type /Annot /Subtype /Widget /Rect [10 10 200 60] /F 4 /P 3 0 R >>",
         "<< /FT /Sig /T (Imza2) /Type /Annot /Subtype /Widget /Rect [210 10 400 60] /F 4 /P 3 0 R >>"});
    const std::string prepared = poppler(poppler(empty_fields, "Imza1", true), "Imza2", true);
    out.push_back({"pdfsig into prepared fields", prepared, {peer.root()}, {kept, kept}});
    // A revision of our own between them adds a square annotation to the page.
    out.push_back({"pdfsig, an annotation added, pdfsig", poppler(with_square_annotation(first), "Imza2"),
                   {peer.root()}, {changed, kept}});
  }

  // Our own signer after pdfsig, and after itself; and after a revision that changes the page.
  const EngineSigner engine;
  {
    const std::string first = poppler(one_page_pdf(), "Imza1");
    out.push_back({"our signer after pdfsig", engine.sign(first, 0.5), {peer.root(), engine.root.der}, {kept, kept}});
    const std::string ours = engine.sign(one_page_pdf(), 0.1);
    out.push_back({"our signer twice", engine.sign(ours, 0.5), {engine.root.der}, {kept, kept}});
    out.push_back({"pdfsig after our signer", poppler(ours, "Imza2"), {engine.root.der, peer.root()},
                   {kept, kept}});
    out.push_back({"our signer, an annotation added, our signer", engine.sign(with_square_annotation(ours), 0.5),
                   {engine.root.der}, {changed, kept}});
  }
  return out;
}

}  // namespace dravik_test::peer_files
