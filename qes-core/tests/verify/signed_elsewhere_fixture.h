// Test helper: files signed the way other tools sign them, each class with an intact file and a broken twin,
// and the answer the verifier owes for each: ASiC-E CAdES containers with one data file beside ASiC-S ones,
// detached XAdES whose data reference has no URI, CMS in BER with indefinite lengths, CMS whose content is a
// PDF, CMS files cut short, PDFs whose signature dictionary yields no signature (alone or beside one that was
// read), and small XML documents with elements named "Signature" that are no signatures. The one table serves the verification entry and the verification child.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "asn1/der.h"
#include "cms/openssl_cms.h"
#include "support/pades_fixtures.h"
#include "support/temp_dir.h"
#include "verify/report.h"
#include "verify/signed_pdf_builder.h"
#include "verify/xades/xades_fixture.h"
#include "verify/zip_command.h"

namespace dravik_test::elsewhere {

namespace fs = std::filesystem;
namespace v = dravik_qes_core::verify;
namespace x = dravik_test::xades;

// What a verification of one file must answer. The first signature's values are compared when there is one.
struct Expected {
  std::size_t signatures = 0;
  v::VerdictTr verdict = v::VerdictTr::Gecerli;
  v::Indication indication = v::Indication::TotalPassed;
  v::SubIndication sub_indication = v::SubIndication::None;
  std::optional<std::string> note;  // the report's own note, exactly; none: the report has no note
  std::string signature_note_has;   // a part of the first signature's note (empty: not looked at)
  bool unverifiable = false;
  std::optional<v::FileKind> content_kind;  // the kind the signed content was found to be, declared alike
  // The report's overall verdict; none: the first signature's verdict, or no overall verdict without signatures.
  std::optional<v::VerdictTr> overall;
};

struct Case {
  std::string name;
  std::string file;
  std::optional<std::string> content;  // the signed file chosen beside a detached signature
  Expected want;
};

struct Root {
  std::vector<std::uint8_t> der;
  fs::path pem;
};

struct Fixtures {
  std::vector<Root> roots;  // every signer of the table chains to one of these, trusted as the user's
  std::vector<Case> cases;
};

inline const std::string kAsicENote =
    "ASiC-E çok-dosyalı / çok-imzalı CAdES konteyneri bu sürümde doğrulanmıyor (ASiCManifest çözümü gerekli).";
inline const std::string kNoXmlSignature = "Bu XML belgesinde XAdES/XMLDSig imzası bulunamadı.";
inline const std::string kXmlTooBig = "XML belgesi bu araçla doğrulanamayacak kadar büyük.";
inline const std::string kDetachedAlone =
    "Bu ayrık bir imza; imzalanan asıl dosyayı da seçin. Dosya seçilince imza doğrulanabilir.";
inline const std::string kBrokenPdfSignature = "Zozo yapısı bozuk, belge doğrulanamadı: ";

inline Expected valid() { return {.signatures = 1}; }
inline Expected changed_content() {
  return {.signatures = 1,
          .verdict = v::VerdictTr::Gecersiz,
          .indication = v::Indication::TotalFailed,
          .sub_indication = v::SubIndication::HashFailure};
}
inline Expected without_signature(std::string note, bool unverifiable = false) {
  return {.signatures = 0, .note = std::move(note), .unverifiable = unverifiable};
}
// A file that holds signatures this version does not evaluate: no signature report, but never "no signature".
inline Expected not_evaluated(std::string note) { return without_signature(std::move(note), true); }

// The first `from` replaced by `to` of the same length.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  EXPECT_EQ(from.size(), to.size());
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The lines `openssl asn1parse` prints for a BER or DER file: each element's offset, depth and the rest.
struct ParsedLine {
  std::size_t offset = 0;
  int depth = 0;
  std::string text;
};
inline std::vector<ParsedLine> asn1parse(const fs::path& dir, const std::string& bytes) {
  write_file(dir / "parse.der", bytes);
  const CommandResult parsed = run_command({"openssl", "asn1parse", "-inform", "DER", "-in", (dir / "parse.der").string()});
  EXPECT_EQ(parsed.exit_code, 0);
  std::vector<ParsedLine> out;
  std::istringstream lines(parsed.out);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t d = line.find(":d=");
    if (d == std::string::npos) continue;
    out.push_back({std::stoul(line), std::stoi(line.substr(d + 3)), line.substr(d)});
  }
  return out;
}

// The detached form of a BER signature that `openssl cms -sign -stream` wrote with its content: the eContent
// element cut out where `openssl asn1parse` places it. Every length around it is indefinite, so no other byte
// changes and the signature stays the one openssl made.
inline std::string ber_without_content(const fs::path& dir, const std::string& ber) {
  bool type_seen = false;
  std::optional<std::size_t> from, to;
  for (const ParsedLine& l : asn1parse(dir, ber)) {
    if (l.depth != 4) continue;
    if (l.text.find(":pkcs7-data") != std::string::npos) {
      type_seen = true;
    } else if (type_seen && !from && l.text.find("l=inf") != std::string::npos &&
               l.text.find("cont [ 0 ]") != std::string::npos) {
      from = l.offset;
    } else if (from && l.text.find("EOC") != std::string::npos) {
      to = l.offset;  // closes the encapsulated content information itself
      break;
    }
  }
  EXPECT_TRUE(from && to);
  if (!from || !to) return {};
  return ber.substr(0, *from) + ber.substr(*to);
}

// A BER SignedData with a crls field of `crl` set before its SignerInfos, which no signature covers; the
// SignedData's length is indefinite, so nothing else changes.
inline std::string ber_with_crl(const fs::path& dir, const std::string& ber, const std::vector<std::uint8_t>& crl) {
  std::optional<std::size_t> signer_infos;
  for (const ParsedLine& l : asn1parse(dir, ber)) {
    if (l.depth == 3 && l.text.find("cons: SET") != std::string::npos) signer_infos = l.offset;
  }
  EXPECT_TRUE(signer_infos);
  if (!signer_infos) return {};
  const std::string field = to_string(dravik_qes_core::asn1::der::tlv(0xA1, std::string_view(to_string(crl))));
  return ber.substr(0, *signer_infos) + field + ber.substr(*signer_infos);
}

// A PDF's /ByteRange array rewritten in the width the builder reserved for it.
inline std::string with_byte_range(std::string pdf, std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
  const std::size_t at = pdf.rfind("/ByteRange [") + 11;
  const std::size_t end = pdf.find("/Contents", at);
  std::string range = "[" + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " +
                      std::to_string(d) + "]";
  EXPECT_LT(range.size(), end - at);
  range.resize(end - at - 1, ' ');
  pdf.replace(at, range.size(), range);
  return pdf;
}

// An XML policy of about 23 KB whose own vocabulary has `count` elements named Signature (a role a rule asks
// for), none of them an XML signature.
inline std::string policy_document(int count) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Politika xmlns=\"urn:ornek:imza-politikasi\">\n";
  for (int i = 0; i < count; ++i) {
    xml += "  <Kural No=\"" + std::to_string(i) + "\">\n    <Signature Rol=\"onaylayan\" Zorunlu=\"evet\"/>\n";
    for (int j = 0; j < 40; ++j) {
      xml += "    <Aciklama>Kuralın " + std::to_string(j) + ". açıklaması: imzacı nitelikli sertifika taşır.</Aciklama>\n";
    }
    xml += "  </Kural>\n";
  }
  return xml + "</Politika>\n";
}

// Every class with its intact file and broken twin, made in `dir` with openssl, zip, xmlsec1, Python's
// cryptography and lxml, and the signed-PDF builder.
inline Fixtures make_signed_elsewhere(const fs::path& dir) {
  Fixtures out;
  fs::create_directories(dir);
  const OpensslPki pki = openssl_pki(dir, "elsewhere", "ec:P-256");
  out.roots.push_back({pki.root_der, pki.root_pem});
  auto add = [&](std::string name, std::string file, std::optional<std::string> content, Expected want) {
    out.cases.push_back({std::move(name), std::move(file), std::move(content), std::move(want)});
  };
  const std::string data = "Sözleşme metni: 1000 TL\n";
  write_file(dir / "data.txt", data);

  // ASiC-E CAdES with one data file: the signature signs the manifest, which names the data file.
  const std::string manifest =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><asic:ASiCManifest xmlns:asic=\"http://uri.etsi.org/02918/v1.2.1#\" "
      "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><asic:SigReference URI=\"META-INF/signature.p7s\" "
      "MimeType=\"application/pkcs7-signature\"/><asic:DataObjectReference URI=\"data.txt\" MimeType=\"text/plain\">"
      "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><ds:DigestValue>" +
      x::sha256_b64(x::as_bytes(data)) + "</ds:DigestValue></asic:DataObjectReference></asic:ASiCManifest>";
  write_file(dir / "ASiCManifest.xml", manifest);
  const std::string over_manifest = to_string(openssl_cms_sign(dir, pki, dir / "ASiCManifest.xml", {}));
  const fs::path manifest_path = dir / "ASiCManifest.xml";
  EXPECT_TRUE(openssl_cms_verifies(dir, to_bytes(over_manifest), pki.root_pem, &manifest_path));
  const std::string over_data = to_string(openssl_cms_sign(dir, pki, dir / "data.txt", {}));
  const std::string asic_e = "application/vnd.etsi.asic-e+zip";
  const std::string asic_s = "application/vnd.etsi.asic-s+zip";
  auto zip = [&](const std::vector<std::pair<std::string, std::string>>& members) {
    return to_string(zip_of(dir, members));
  };
  const std::string changed_data = replaced(data, "metni: 1000", "metni: 9000");
  add("asic-e, one data file", zip({{"mimetype", asic_e}, {"data.txt", data}, {"META-INF/ASiCManifest.xml", manifest},
                                    {"META-INF/signature.p7s", over_manifest}}),
      std::nullopt, not_evaluated(kAsicENote));
  add("asic-e, one data file, the data changed",
      zip({{"mimetype", asic_e}, {"data.txt", changed_data}, {"META-INF/ASiCManifest.xml", manifest},
           {"META-INF/signature.p7s", over_manifest}}),
      std::nullopt, not_evaluated(kAsicENote));
  add("asic-e manifest without a mimetype member",
      zip({{"data.txt", data}, {"META-INF/ASiCManifest001.xml", manifest}, {"META-INF/signature.p7s", over_manifest}}),
      std::nullopt, not_evaluated(kAsicENote));
  add("asic-e mimetype without a manifest",
      zip({{"mimetype", "Application/VND.ETSI.ASiC-E+zip\n"}, {"data.txt", data}, {"META-INF/signature.p7s", over_data}}),
      std::nullopt, not_evaluated(kAsicENote));
  Expected asic_s_valid = valid();
  asic_s_valid.note = "ASiC-S konteyner; doğrulanan veri dosyası: data.txt.";
  add("asic-s", zip({{"mimetype", asic_s}, {"data.txt", data}, {"META-INF/signature.p7s", over_data}}), std::nullopt,
      asic_s_valid);
  Expected asic_s_changed = changed_content();
  asic_s_changed.note = asic_s_valid.note;
  add("asic-s, the data changed",
      zip({{"mimetype", asic_s}, {"data.txt", changed_data}, {"META-INF/signature.p7s", over_data}}), std::nullopt,
      asic_s_changed);

  // Detached XAdES whose data reference has no URI: the data is the file chosen beside it.
  const CommandResult xades_run =
      run_command({"/usr/bin/python3", std::string(DRAVIK_SOURCE_DIR) + "/qes-core/tests/verify/xades/sign_application_data.py",
                   pki.leaf_key.string(), pki.leaf_pem.string(), (dir / "data.txt").string(), (dir / "nouri.xml").string()});
  EXPECT_EQ(xades_run.exit_code, 0);
  const std::string no_uri = read_file(dir / "nouri.xml");
  // The declared text/plain is checked against the chosen file, not against the signature document.
  Expected no_uri_valid = valid();
  no_uri_valid.content_kind = v::FileKind::Text;
  add("xades reference without uri, with its data", no_uri, data, no_uri_valid);
  Expected no_data{.signatures = 1,
                   .verdict = v::VerdictTr::Dogrulanamadi,
                   .indication = v::Indication::Indeterminate,
                   .signature_note_has = "harici referans içeriği sağlanmadı"};
  add("xades reference without uri, no data given", no_uri, std::nullopt, no_data);
  add("xades reference without uri, other data", no_uri, changed_data, changed_content());

  // CMS in BER with indefinite lengths, as streaming signers write it.
  const std::string ber_attached = to_string(openssl_cms_sign(dir, pki, dir / "data.txt", {"-stream", "-nodetach"}));
  EXPECT_EQ(ber_attached.substr(0, 2), std::string("\x30\x80", 2));
  EXPECT_TRUE(openssl_cms_verifies(dir, to_bytes(ber_attached), pki.root_pem, nullptr));
  const std::string ber_detached = ber_without_content(dir, ber_attached);
  const fs::path data_path = dir / "data.txt";
  EXPECT_TRUE(openssl_cms_verifies(dir, to_bytes(ber_detached), pki.root_pem, &data_path));
  add("ber attached", ber_attached, std::nullopt, valid());
  add("ber attached, the content changed", replaced(ber_attached, "metni: 1000", "metni: 9000"), std::nullopt, changed_content());
  add("ber detached, with its content", ber_detached, data, valid());
  add("ber detached, other content", ber_detached, changed_data, changed_content());
  // The SignedData's own crls field, read from BER: the root's CRL revokes the signer.
  const std::vector<std::uint8_t> revoking = openssl_gencrl(
      dir, pki, "R\t351231235959Z\t200101000000Z,keyCompromise\t" + openssl_serial_hex(pki.leaf_pem) +
                    "\tunknown\t/CN=Deneme Imzaci elsewhere\n");
  EXPECT_FALSE(revoking.empty());
  const std::string ber_revoked = ber_with_crl(dir, ber_attached, revoking);
  EXPECT_TRUE(openssl_cms_verifies(dir, to_bytes(ber_revoked), pki.root_pem, nullptr));
  add("ber attached, revoked by the crl it carries", ber_revoked, std::nullopt,
      {.signatures = 1,
       .verdict = v::VerdictTr::Dogrulanamadi,
       .indication = v::Indication::Indeterminate,
       .sub_indication = v::SubIndication::RevokedNoPoe});
  add("ber detached alone", ber_detached, std::nullopt,
      {.signatures = 1,
       .verdict = v::VerdictTr::Dogrulanamadi,
       .indication = v::Indication::Indeterminate,
       .signature_note_has = kDetachedAlone});
  const CommandResult pem = run_command({"openssl", "cms", "-sign", "-binary", "-cades", "-stream", "-nodetach", "-in",
                                         (dir / "data.txt").string(), "-signer", pki.leaf_pem.string(), "-inkey",
                                         pki.leaf_key.string(), "-outform", "PEM"});
  EXPECT_EQ(pem.exit_code, 0);
  add("ber attached in pem", pem.out, std::nullopt, valid());

  // CMS whose content is a PDF: "%PDF-" lies inside the first bytes of the file.
  const std::string pdf = one_page_pdf();
  write_file(dir / "belge.pdf", pdf);
  const std::string p7m = to_string(openssl_cms_sign(dir, pki, dir / "belge.pdf", {"-nodetach"}));
  const std::string ber_p7m = to_string(openssl_cms_sign(dir, pki, dir / "belge.pdf", {"-nodetach", "-stream"}));
  EXPECT_LT(p7m.find("%PDF-"), 1024u);
  EXPECT_LT(ber_p7m.find("%PDF-"), 1024u);
  add("p7m holding a pdf", p7m, std::nullopt, valid());
  add("p7m holding a pdf, one byte changed", replaced(p7m, "%PDF-1.4", "%PDF-1.5"), std::nullopt, changed_content());
  add("ber p7m holding a pdf", ber_p7m, std::nullopt, valid());

  // CMS files cut short, in DER as in BER: their first bytes still name a SignedData, so they are damaged
  // signatures whose structure cannot be read, never unknown files nor unsigned PDFs.
  const std::string der_attached = to_string(openssl_cms_sign(dir, pki, dir / "data.txt", {"-nodetach"}));
  EXPECT_EQ(der_attached.substr(0, 2), std::string("\x30\x82", 2));
  const Expected unreadable{.signatures = 1,
                            .verdict = v::VerdictTr::Gecersiz,
                            .indication = v::Indication::TotalFailed,
                            .sub_indication = v::SubIndication::FormatFailure,
                            .signature_note_has = "Zozo yapısı okunamadı"};
  for (const auto& [name, whole] : std::vector<std::pair<std::string, std::string>>{
           {"der attached", der_attached}, {"ber attached", ber_attached}, {"p7m holding a pdf", p7m},
           {"ber p7m holding a pdf", ber_p7m}}) {
    add(name + ", cut in half", whole.substr(0, whole.size() / 2), std::nullopt, unreadable);
    add(name + ", cut after its content type", whole.substr(0, 40), std::nullopt, unreadable);
  }

  // PDFs whose signature dictionary yields no signature, beside the intact one.
  fs::create_directories(dir / "pdf");
  SignedPdf signed_pdf(dir / "pdf");
  EXPECT_TRUE(signed_pdf.ok());
  EXPECT_TRUE(signed_pdf.sign());
  out.roots.push_back({to_bytes(signed_pdf.root_der()), signed_pdf.path("ca.pem")});
  const std::string intact = signed_pdf.bytes();
  const std::size_t open = intact.rfind("/Contents <") + 10;
  const std::size_t close = intact.find('>', open);
  const std::uint64_t size = intact.size();
  add("signed pdf", intact, std::nullopt, valid());
  add("signed pdf, the page text changed", replaced(intact, "(Merhaba)", "(Merhabb)"), std::nullopt, changed_content());
  const std::string gap_text =
      kBrokenPdfSignature + "bayt aralığının (ByteRange) dışarıda bıraktığı bölüm yalnız imza değeri değil.";
  add("pdf byte range pointing before the value", with_byte_range(intact, 0, open - 10, close + 1, size - close - 1),
      std::nullopt, without_signature(gap_text, true));
  add("pdf byte range looping back", with_byte_range(intact, 0, open + 2, 100, size - 100), std::nullopt,
      without_signature(gap_text, true));
  std::string literal = intact;
  literal[open] = '(';
  literal[close] = ')';
  add("pdf value written as a literal string", literal, std::nullopt,
      without_signature(kBrokenPdfSignature + "zozo değeri (/Contents) okunamıyor.", true));

  // A second signature added by a later revision whose dictionary yields no signature: the first keeps its own
  // verdict, the report says why the second could not be read, and the file as a whole is never called valid.
  EXPECT_TRUE(signed_pdf.sign());
  const std::string two = signed_pdf.bytes();
  const std::size_t open2 = two.rfind("/Contents <") + 10;
  const std::size_t close2 = two.find('>', open2);
  const std::uint64_t size2 = two.size();
  Expected two_valid = valid();
  two_valid.signatures = 2;
  add("pdf signed twice", two, std::nullopt, two_valid);
  const auto beside_valid = [&](const std::string& note) {
    Expected e = valid();
    e.note = note;
    e.overall = v::VerdictTr::Dogrulanamadi;
    return e;
  };
  const auto beside_changed = [&](const std::string& note) {
    Expected e = changed_content();
    e.note = note;
    e.overall = v::VerdictTr::Gecersiz;
    return e;
  };
  const std::string looping = with_byte_range(two, 0, open2 + 2, 100, size2 - 100);
  add("pdf signed twice, the second byte range looping back", looping, std::nullopt, beside_valid(gap_text));
  add("pdf signed twice, the second byte range pointing backwards",
      with_byte_range(two, 0, close2 + 1, open2, size2 - open2), std::nullopt, beside_valid(gap_text));
  std::string second_literal = two;
  second_literal[open2] = '(';
  second_literal[close2] = ')';
  const std::string literal_text = kBrokenPdfSignature + "zozo değeri (/Contents) okunamıyor.";
  add("pdf signed twice, the second value a literal string", second_literal, std::nullopt, beside_valid(literal_text));
  add("pdf signed twice, the second byte range looping back, the page text changed",
      replaced(looping, "(Merhaba)", "(Merhabb)"), std::nullopt, beside_changed(gap_text));

  // Elements named Signature in another namespace count as signatures: each gets a report of its own, and with
  // five or more elements none is judged.
  const std::string policy = policy_document(6);
  EXPECT_GT(policy.size(), 20000u);
  EXPECT_LT(policy.size(), 30000u);
  add("policy with six Signature elements", policy, std::nullopt, not_evaluated(kXmlTooBig));
  std::string five_signatures = "<kok xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">";
  for (int i = 0; i < 5; ++i) five_signatures += "<ds:Signature/>";
  add("five xml signatures", five_signatures + "</kok>", std::nullopt, not_evaluated(kXmlTooBig));
  const std::string tmpl = x::xades_template(x::Spec{.shape = x::Shape::Enveloped, .method = "ecdsa-sha256"}, pki.leaf_der);
  const auto with_roles = [&](int count) {
    std::string roles;
    for (int i = 0; i < count; ++i) roles += "<p:Signature xmlns:p=\"urn:ornek:imza-politikasi\" Rol=\"onaylayan\"/>";
    std::string t = tmpl;
    t.insert(t.rfind("</belge>"), roles);
    return x::xmlsec_sign(dir, pki, t);
  };
  const std::string among_roles = with_roles(3);
  add("xades before three Signature roles", among_roles, std::nullopt,
      {.signatures = 4, .overall = v::VerdictTr::Dogrulanamadi});
  add("xades before three Signature roles, the text changed", replaced(among_roles, "veri</veri>", "vera</veri>"),
      std::nullopt, {.signatures = 4,
                     .verdict = v::VerdictTr::Gecersiz,
                     .indication = v::Indication::TotalFailed,
                     .sub_indication = v::SubIndication::HashFailure,
                     .overall = v::VerdictTr::Gecersiz});
  add("xades before five Signature roles", with_roles(5), std::nullopt, not_evaluated(kXmlTooBig));
  return out;
}

// `report` against `want`; the failures name the case.
inline void expect_answer(const v::VerifyReport& report, const Case& c) {
  SCOPED_TRACE(c.name);
  const Expected& want = c.want;
  ASSERT_EQ(report.signatures.size(), want.signatures) << report.note.value_or("(no note)");
  EXPECT_EQ(report.signature_count, want.signatures);
  EXPECT_EQ(report.note, want.note);
  EXPECT_EQ(report.unverifiable, want.unverifiable);
  const std::optional<v::VerdictTr> overall =
      want.overall ? want.overall : want.signatures == 0 ? std::nullopt : std::optional<v::VerdictTr>(want.verdict);
  EXPECT_EQ(report.overall, overall);
  if (want.signatures == 0) return;
  const v::SignatureReport& s = report.signatures.front();
  EXPECT_EQ(s.verdict, want.verdict) << s.note.value_or("");
  EXPECT_EQ(s.indication, want.indication) << s.note.value_or("");
  EXPECT_EQ(s.sub_indication, want.sub_indication) << s.note.value_or("");
  if (!want.signature_note_has.empty()) {
    EXPECT_NE(s.note.value_or("").find(want.signature_note_has), std::string::npos) << s.note.value_or("");
  }
  if (want.verdict == v::VerdictTr::Gecerli) { EXPECT_TRUE(s.trusted); }
  if (want.content_kind) {
    ASSERT_TRUE(s.content);
    EXPECT_EQ(s.content->sniffed_type, *want.content_kind);
    EXPECT_EQ(s.content->mime_match, std::optional<bool>(true));
  }
}

}  // namespace dravik_test::elsewhere
