// Unusual but valid PDFs, written byte by byte the way other tools lay them out, and the peers' views of a
// signed file (qpdf's field names, its check findings, pdfsig's signatures). Shared by the in-process signing
// tests and the tests that sign through pades-bench.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/pades_fixtures.h"
#include "support/temp_dir.h"

namespace pades_test {

struct Obj {
  int num;
  int gen;
  std::string body;
};

inline std::string content_body() {
  std::string body = "BT /F1 24 Tf 72 720 Td (Nesil) Tj ET";
  return "<< /Length " + std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream";
}

// One cross-reference stream row of widths [1 4 2].
inline std::string xref_row(int type, std::uint32_t field2, int field3) {
  std::string row(1, static_cast<char>(type));
  for (int s = 24; s >= 0; s -= 8) row.push_back(static_cast<char>((field2 >> s) & 0xFF));
  row.push_back(static_cast<char>((field3 >> 8) & 0xFF));
  row.push_back(static_cast<char>(field3 & 0xFF));
  return row;
}

// Writes the objects with their own numbers and generations, then either a classic table or an uncompressed
// cross-reference stream (/W [1 4 2]) naming each object's generation.
inline std::string write_pdf(const std::vector<Obj>& objs, const std::string& root, bool xref_stream) {
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::map<int, std::pair<std::size_t, int>> at;
  int size = 0;
  for (const auto& o : objs) {
    at[o.num] = {out.size(), o.gen};
    out += std::to_string(o.num) + " " + std::to_string(o.gen) + " obj\n" + o.body + "\nendobj\n";
    size = std::max(size, o.num + 1);
  }
  std::size_t xref = out.size();
  if (!xref_stream) {
    out += "xref\n0 " + std::to_string(size) + "\n";
    for (int n = 0; n < size; ++n) {
      char buf[32];
      auto it = at.find(n);
      if (it == at.end()) {
        std::snprintf(buf, sizeof buf, "%010d %05d f \n", 0, n == 0 ? 65535 : 0);
      } else {
        std::snprintf(buf, sizeof buf, "%010zu %05d n \n", it->second.first, it->second.second);
      }
      out += buf;
    }
    out += "trailer\n<< /Size " + std::to_string(size) + " /Root " + root + " >>\n";
  } else {
    int self = size++;
    at[self] = {xref, 0};
    std::string data;
    for (int n = 0; n < size; ++n) {
      auto it = at.find(n);
      if (it == at.end()) {
        data += xref_row(0, 0, n == 0 ? 65535 : 0);
      } else {
        data += xref_row(1, static_cast<std::uint32_t>(it->second.first), it->second.second);
      }
    }
    out += std::to_string(self) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(size) + " /W [1 4 2] /Root " +
           root + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
  }
  out += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// Catalog, page, page tree and AcroForm under generations 2, 1, 9 and 9, as editors that reuse object numbers
// write them.
inline std::string generations_pdf(bool xref_stream) {
  return write_pdf(
      {
          {1, 2, "<< /Type /Catalog /Pages 2 9 R /AcroForm 4 9 R >>"},
          {2, 9, "<< /Type /Pages /Kids [3 1 R] /Count 1 >>"},
          {3, 1,
           "<< /Type /Page /Parent 2 9 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 6 0 R >> >> "
           "/Contents 5 0 R >>"},
          {4, 9, "<< /Fields [] >>"},
          {5, 0, content_body()},
          {6, 0, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
      },
      "1 2 R", xref_stream);
}

// Objects of a one-page file with no content stream, so any line end may separate every token.
inline std::vector<Obj> plain_page(int catalog, int pages, int page) {
  std::string p = std::to_string(pages) + " 0 R";
  return {{catalog, 0, "<< /Type /Catalog /Pages " + p + " >>"},
          {pages, 0, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>"},
          {page, 0, "<< /Type /Page /Parent " + p + " /MediaBox [0 0 595 842] >>"}};
}

// One page with a text field titled as our signatures are, spelled as another tool may spell it.
inline std::string titled_field_pdf(const std::string& title_token) {
  return dravik_test::build_pdf({
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Annots [4 0 R] >>",
      "<< /FT /Tx /Type /Annot /Subtype /Widget /Rect [10 10 100 30] /P 3 0 R /T " + title_token + " >>",
  });
}

inline std::string hex_of(const std::string& s) {
  std::string out = "<";
  for (unsigned char c : s) out += fmt::format("{:02X}", c);
  return out + ">";
}

// The same document with its objects packed into compressed object streams by qpdf.
inline std::string with_object_streams(const std::filesystem::path& dir, const std::string& input) {
  auto in = dravik_test::put_file(dir, "plain.pdf", input);
  auto out = dir / "objstm.pdf";
  auto r = dravik_test::run_with_deadline(
      {"qpdf", "--object-streams=generate", "--compress-streams=y", in.string(), out.string()});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return dravik_test::read_file(out);
}

// One page and an indirect object (7) whose value is null, as editors leave a deleted object behind:
// referenced by nothing, or named by a key of the catalog.
inline std::string null_object_pdf(bool named_by_catalog) {
  return dravik_test::build_pdf(
      {named_by_catalog ? "<< /Type /Catalog /Pages 2 0 R /Ek 7 0 R >>" : "<< /Type /Catalog /Pages 2 0 R >>",
       "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
       content_body(), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
       "<< /Producer (Dravik fixture) >>", "null"},
      " /Info 6 0 R");
}

// One page with an empty signature field (4) that another tool may sign in place.
inline std::string empty_signature_field_pdf() {
  return dravik_test::build_pdf({
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Annots [4 0 R] >>",
      "<< /FT /Sig /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R /T (Bos imza) >>",
  });
}

// One page edited by another tool after it was written: an incremental update in a cross-reference stream over
// the classic table of the first revision, as editors that save in PDF 1.5 append it. The page (3) is rewritten
// with a note annotation (7), and the document information (6) is deleted: its entry is free under
// generation 1, on the free list 0 -> 6 -> 0.
inline std::string edited_history_pdf() {
  std::string out = dravik_test::one_page_pdf();
  const std::size_t prev = std::stoul(out.substr(out.rfind("startxref") + 10));
  std::size_t page = out.size();
  out += "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> "
         "/Contents 4 0 R /Annots [7 0 R] >>\nendobj\n";
  std::size_t note = out.size();
  out += "7 0 obj\n<< /Type /Annot /Subtype /Text /Rect [72 600 92 620] /Contents (Not) /P 3 0 R >>\nendobj\n";
  std::size_t self = out.size();
  std::string rows = xref_row(0, 6, 65535) + xref_row(1, static_cast<std::uint32_t>(page), 0) + xref_row(0, 0, 1) +
                     xref_row(1, static_cast<std::uint32_t>(note), 0) + xref_row(1, static_cast<std::uint32_t>(self), 0);
  out += "8 0 obj\n<< /Type /XRef /Size 9 /W [1 4 2] /Index [0 1 3 1 6 3] /Root 1 0 R /Prev " + std::to_string(prev) +
         " /Length " + std::to_string(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\n";
  out += "startxref\n" + std::to_string(self) + "\n%%EOF\n";
  return out;
}

// How an object stream may be broken.
enum class ObjStmFault { None, NotFlate, FirstPastEnd, OtherNumbers };

// One page whose page tree (2) and page (3) live in object stream 5. The plain objects are listed in a classic
// table whose trailer names a cross-reference stream (/XRefStm) for the compressed ones (a hybrid file, as some
// office suites write them); or all are listed in one cross-reference stream, which with `with_null` also lists
// a third compressed object (8) whose value is null, named by the catalog.
inline std::string objstm_pdf(bool hybrid, ObjStmFault fault = ObjStmFault::None, bool with_null = false) {
  std::vector<std::string> packed = {
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> /Contents 7 0 R >>"};
  if (with_null) packed.push_back("null");
  std::string header, data;
  for (std::size_t i = 0; i < packed.size(); ++i) {
    int num = i == 2 ? 8 : fault == ObjStmFault::OtherNumbers ? 8 + static_cast<int>(i) : 2 + static_cast<int>(i);
    header += std::to_string(num) + " " + std::to_string(data.size()) + " ";
    data += packed[i] + "\n";
  }
  std::string stream = header + data;
  std::size_t first = fault == ObjStmFault::FirstPastEnd ? stream.size() + 100 : header.size();
  std::string filter = fault == ObjStmFault::NotFlate ? " /Filter /FlateDecode" : "";
  const int size = with_null ? 9 : 8;

  std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
  std::map<int, std::size_t> at;
  auto put = [&](int num, const std::string& body) {
    at[num] = out.size();
    out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
  };
  put(1, with_null ? "<< /Type /Catalog /Pages 2 0 R /Ek 8 0 R >>" : "<< /Type /Catalog /Pages 2 0 R >>");
  put(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  put(5, "<< /Type /ObjStm /N " + std::to_string(packed.size()) + " /First " + std::to_string(first) + filter + " /Length " +
             std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream");
  put(7, content_body());
  std::size_t xref_stm = out.size();
  if (hybrid) {
    std::string rows = xref_row(2, 5, 0) + xref_row(2, 5, 1);
    put(6, "<< /Type /XRef /Size 8 /W [1 4 2] /Index [2 2] /Length " + std::to_string(rows.size()) +
               " >>\nstream\n" + rows + "\nendstream");
    std::size_t xref = out.size();
    // The compressed objects are left out of the table (two subsections around them), so that only the
    // cross-reference stream names them.
    out += "xref\n0 2\n0000000000 65535 f \n" + fmt::format("{:010} 00000 n \n", at[1]) + "4 4\n";
    for (int n = 4; n < 8; ++n) out += fmt::format("{:010} 00000 n \n", at[n]);
    out += "trailer\n<< /Size 8 /Root 1 0 R /XRefStm " + std::to_string(xref_stm) + " >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
  }
  at[6] = xref_stm;
  std::string rows;
  for (int n = 0; n < size; ++n) {
    if (n == 0) rows += xref_row(0, 0, 65535);
    else if (n == 2 || n == 3) rows += xref_row(2, 5, n - 2);
    else if (n == 8) rows += xref_row(2, 5, 2);
    else rows += xref_row(1, static_cast<std::uint32_t>(at[n]), 0);
  }
  put(6, "<< /Type /XRef /Size " + std::to_string(size) + " /W [1 4 2] /Root 1 0 R /Length " + std::to_string(rows.size()) + " >>\nstream\n" +
             rows + "\nendstream");
  out += "startxref\n" + std::to_string(xref_stm) + "\n%%EOF\n";
  return out;
}

// A signer of another tool: a P-256 key and a self-signed certificate made by openssl, and both in a PKCS#12
// file (password "parola", friendly name "baska") for the tools that read one.
struct OtherToolSigner {
  std::filesystem::path key;
  std::filesystem::path cert;
  std::filesystem::path p12;
};

inline OtherToolSigner other_tool_signer(const std::filesystem::path& dir) {
  OtherToolSigner s{dir / "baska.key", dir / "baska.pem", dir / "baska.p12"};
  auto r = dravik_test::run_with_deadline({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                           "ec_paramgen_curve:P-256", "-nodes", "-keyout", s.key.string(), "-out",
                                           s.cert.string(), "-days", "30", "-subj", "/CN=Baska Arac"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  r = dravik_test::run_with_deadline({"openssl", "pkcs12", "-export", "-inkey", s.key.string(), "-in",
                                      s.cert.string(), "-out", s.p12.string(), "-passout", "pass:parola", "-name",
                                      "baska"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return s;
}

// Fills the window of the file's last /ByteRange with a detached CMS signature (adbe.pkcs7.detached, no signed
// attributes, so it fits the small windows some tools reserve) that openssl makes over the two ranges.
inline std::string sign_byte_range(std::string pdf, const OtherToolSigner& signer, const std::filesystem::path& dir) {
  std::size_t at = pdf.rfind("/ByteRange");
  if (at == std::string::npos) {
    ADD_FAILURE() << "no /ByteRange";
    return {};
  }
  std::size_t range[4] = {};
  const char* p = pdf.c_str() + at + 10;
  for (auto& v : range) {
    while (*p == ' ' || *p == '[' || *p == '\n' || *p == '\r') ++p;
    char* end = nullptr;
    v = std::strtoull(p, &end, 10);
    p = end;
  }
  if (range[0] != 0 || range[1] + 2 > range[2] || range[2] + range[3] != pdf.size() || pdf[range[1]] != '<' ||
      pdf[range[2] - 1] != '>') {
    ADD_FAILURE() << "unexpected /ByteRange " << range[1] << " " << range[2] << " " << range[3];
    return {};
  }
  auto ranges = dravik_test::put_file(dir, "other-ranges.bin", pdf.substr(0, range[1]) + pdf.substr(range[2], range[3]));
  auto der = dir / "other-sig.der";
  auto r = dravik_test::run_with_deadline({"openssl", "cms", "-sign", "-binary", "-noattr", "-md", "sha256", "-in",
                                           ranges.string(), "-signer", signer.cert.string(), "-inkey",
                                           signer.key.string(), "-outform", "DER", "-out", der.string()});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::string hex;
  for (unsigned char c : dravik_test::read_file(der)) hex += fmt::format("{:02x}", c);
  const std::size_t room = range[2] - range[1] - 2;
  if (hex.size() > room) {
    ADD_FAILURE() << "the signature does not fit the window: " << hex.size() << " > " << room;
    return {};
  }
  hex.resize(room, '0');
  pdf.replace(range[1] + 1, room, hex);
  return pdf;
}

// A one-page file certified with DocMDP permission `p`: the certification signature (dictionary 5, named by the
// catalog's /Perms) fills field 4 and covers the whole file.
inline std::string certified_pdf(int p, const OtherToolSigner& signer, const std::filesystem::path& dir) {
  const std::string placeholder = "[0 0000000000 0000000000 0000000000]";
  std::string pdf = dravik_test::build_pdf({
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> /Perms << /DocMDP 5 0 R >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Annots [4 0 R] >>",
      "<< /FT /Sig /Type /Annot /Subtype /Widget /F 132 /Rect [0 0 0 0] /P 3 0 R /T (Onay) /V 5 0 R >>",
      "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange " + placeholder +
          " /Contents <" + std::string(8192, '0') + "> /M (D:20260301120000+03'00') /Reference [<< /Type /SigRef "
          "/TransformMethod /DocMDP /TransformParams << /Type /TransformParams /P " + std::to_string(p) +
          " /V /1.2 >> >>] >>",
  });
  std::size_t b = pdf.find("/Contents <") + 10;
  std::size_t c = pdf.find('>', b) + 1;
  pdf.replace(pdf.find(placeholder), placeholder.size(),
              fmt::format("[0 {:010} {:010} {:010}]", b, c, pdf.size() - c));
  return sign_byte_range(std::move(pdf), signer, dir);
}

// A file signed by pdfsig -add-signature (poppler, keys in an NSS database): its incremental revision as poppler
// lays it out, with the signature window filled again over its byte range so that the history is valid
// whatever this poppler's signing does.
inline std::string pdfsig_signed(const std::string& input, const OtherToolSigner& signer,
                                 const std::filesystem::path& dir) {
  auto nss = dir / "nss";
  std::filesystem::create_directories(nss);
  auto r = dravik_test::run_with_deadline({"certutil", "-N", "-d", "sql:" + nss.string(), "--empty-password"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  r = dravik_test::run_with_deadline(
      {"pk12util", "-d", "sql:" + nss.string(), "-i", signer.p12.string(), "-W", "parola"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  auto in = dravik_test::put_file(dir, "pdfsig-in.pdf", input);
  auto out = dir / "pdfsig-out.pdf";
  // The exit code is not read: this poppler reports a failure after writing the file when it cannot update the
  // signature it wrote; the window is filled below in any case.
  r = dravik_test::run_with_deadline({"pdfsig", "-nssdir", "sql:" + nss.string(), "-add-signature", "-nick", "baska",
                                      "-new-signature-field-name", "Baska", in.string(), out.string()});
  if (!std::filesystem::exists(out)) {
    ADD_FAILURE() << "pdfsig wrote nothing: " << r.out;
    return {};
  }
  std::string written = dravik_test::read_file(out);
  EXPECT_EQ(written.compare(0, input.size(), input), 0) << "pdfsig did not append";
  return sign_byte_range(std::move(written), signer, dir);
}

// A file whose empty signature field 4 was signed in place by mutool sign (MuPDF): its revision as MuPDF lays it
// out, the window filled again over its byte range.
inline std::string mutool_signed(const std::string& input, const OtherToolSigner& signer,
                                 const std::filesystem::path& dir) {
  auto in = dravik_test::put_file(dir, "mutool-in.pdf", input);
  auto out = dir / "mutool-out.pdf";
  auto r = dravik_test::run_with_deadline(
      {"mutool", "sign", "-s", signer.p12.string(), "-P", "parola", "-o", out.string(), in.string(), "4"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::string written = dravik_test::read_file(out);
  EXPECT_GT(written.size(), input.size());
  EXPECT_EQ(written.compare(0, input.size(), input), 0) << "mutool did not append";
  return sign_byte_range(std::move(written), signer, dir);
}

// The full names of a file's form fields, as qpdf reads them; qpdf's exit code is expected to be `exit_code`
// (3 when it warns).
inline std::vector<std::string> field_full_names(const std::filesystem::path& file, int exit_code = 0) {
  auto r = dravik_test::run_with_deadline({"qpdf", "--json", "--json-key=acroform", file.string()});
  EXPECT_EQ(r.exit_code, exit_code) << r.out;
  std::vector<std::string> names;
  static const std::string kKey = "\"fullname\": \"";
  for (std::size_t p = 0; (p = r.out.find(kKey, p)) != std::string::npos;) {
    p += kKey.size();
    names.push_back(r.out.substr(p, r.out.find('"', p) - p));
  }
  return names;
}

}  // namespace pades_test
