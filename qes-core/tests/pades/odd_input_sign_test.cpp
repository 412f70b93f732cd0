// Signing PDFs that other tools write in unusual but valid ways: objects with non-zero generations, field titles
// spelled otherwise than ours, bytes before the header. The fixtures are written here, byte by byte.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>

#include "pades_test_support.h"
#include "support/temp_dir.h"

namespace {

using namespace dravik_qes_core;
using namespace pades_test;
using dravik_test::TestKey;

struct Obj {
  int num;
  int gen;
  std::string body;
};

std::string content_body() {
  std::string body = "BT /F1 24 Tf 72 720 Td (Nesil) Tj ET";
  return "<< /Length " + std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream";
}

// Writes the objects with their own numbers and generations, then either a classic table or an uncompressed
// cross-reference stream (/W [1 4 2]) naming each object's generation.
std::string write_pdf(const std::vector<Obj>& objs, const std::string& root, bool xref_stream) {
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
      std::uint32_t off = it == at.end() ? 0 : static_cast<std::uint32_t>(it->second.first);
      int gen = it == at.end() ? (n == 0 ? 65535 : 0) : it->second.second;
      data.push_back(it == at.end() ? 0 : 1);
      for (int s = 24; s >= 0; s -= 8) data.push_back(static_cast<char>((off >> s) & 0xFF));
      data.push_back(static_cast<char>((gen >> 8) & 0xFF));
      data.push_back(static_cast<char>(gen & 0xFF));
    }
    out += std::to_string(self) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(size) + " /W [1 4 2] /Root " +
           root + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
  }
  out += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// The full names of the output's form fields, as qpdf reads them.
std::vector<std::string> field_full_names(const std::filesystem::path& file) {
  auto r = dravik_test::run_with_deadline({"qpdf", "--json", "--json-key=acroform", file.string()});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::vector<std::string> names;
  static const std::string kKey = "\"fullname\": \"";
  for (std::size_t p = 0; (p = r.out.find(kKey, p)) != std::string::npos;) {
    p += kKey.size();
    names.push_back(r.out.substr(p, r.out.find('"', p) - p));
  }
  return names;
}

void expect_unique_field_names(const std::filesystem::path& dir, const Signed& s, std::size_t expected_fields) {
  auto file = dravik_test::put_file(dir, "signed.pdf", s.pdf);
  auto names = field_full_names(file);
  std::set<std::string> unique(names.begin(), names.end());
  EXPECT_EQ(names.size(), expected_fields);
  EXPECT_EQ(unique.size(), names.size()) << "two fields share one full name";
}

TEST(OddInputSign, ObjectsWithNonZeroGenerationsKeepThem) {
  for (bool xref_stream : {false, true}) {
    for (bool visible : {false, true}) {
      SCOPED_TRACE(std::string(xref_stream ? "xref stream" : "classic table") + (visible ? ", visible" : ""));
      std::string input = write_pdf(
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
      dravik_test::TempDir dir;
      auto signer = dravik_test::make_signer(TestKey::P256);
      auto s = sign_end_to_end(input, signer, invisible_placement(),
                               visible ? visible_appearance() : invisible_appearance());
      expect_oracles_accept(dir.path(), input, s, signer, 1);
      std::string tail = s.pdf.substr(input.size());
      // Re-written objects under their own generation, their entries naming it, references to them too.
      for (const char* needle : {"1 2 obj\n", "3 1 obj\n", "4 9 obj\n", "/Root 1 2 R", "/P 3 1 R",
                                 "/Parent 2 9 R", "/AcroForm 4 9 R"}) {
        EXPECT_NE(tail.find(needle), std::string::npos) << needle << "\n" << tail.substr(tail.find("xref"));
      }
      EXPECT_NE(tail.find(" 00002 n \n"), std::string::npos);
      EXPECT_NE(tail.find(" 00009 n \n"), std::string::npos);
      EXPECT_NE(tail.find(" 00001 n \n"), std::string::npos);
      EXPECT_EQ(tail.find(" 0 obj\n<< /Type /Catalog"), std::string::npos);
      expect_unique_field_names(dir.path(), s, 1);
    }
  }
}

// One page with a text field titled as our signatures are, spelled as another tool may spell it.
std::string titled_field_pdf(const std::string& title_token) {
  return dravik_test::build_pdf({
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Annots [4 0 R] >>",
      "<< /FT /Tx /Type /Annot /Subtype /Widget /Rect [10 10 100 30] /P 3 0 R /T " + title_token + " >>",
  });
}

std::string hex_of(const std::string& s) {
  std::string out = "<";
  for (unsigned char c : s) out += fmt::format("{:02X}", c);
  return out + ">";
}

TEST(OddInputSign, ATakenTitleIsNotReusedWhateverItsSpelling) {
  struct Case {
    const char* name;
    std::string title_token;
    bool object_stream;
  };
  const Case cases[] = {
      {"space before the string", " (Dravik_Signature_4)", false},
      {"hex string", hex_of("Dravik_Signature_4"), false},
      {"escaped underscore", "(Dravik\\137Signature_4)", false},
      {"UTF-16 hex", "<FEFF00440072006100760069006B005F005300690067006E00610074007500720065005F0034>", false},
      {"inside an object stream", "(Dravik_Signature_4)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dravik_test::TempDir dir;
    std::string input = titled_field_pdf(c.title_token);
    if (c.object_stream) {
      auto in = dravik_test::put_file(dir.path(), "plain.pdf", input);
      auto out = dir.path() / "objstm.pdf";
      auto r = dravik_test::run_with_deadline(
          {"qpdf", "--object-streams=generate", "--compress-streams=y", in.string(), out.string()});
      ASSERT_EQ(r.exit_code, 0) << r.out;
      input = dravik_test::read_file(out);
      ASSERT_EQ(input.find("Dravik_Signature_"), std::string::npos) << "the title is not inside a compressed stream";
    }
    auto signer = dravik_test::make_signer(TestKey::P256);
    auto s = sign_end_to_end(input, signer, invisible_placement(), invisible_appearance());
    expect_oracles_accept(dir.path(), input, s, signer, 1);
    EXPECT_NE(s.pdf.find("/T(Dravik_Signature_5)", input.size()), std::string::npos);
    expect_unique_field_names(dir.path(), s, 2);
  }
}

TEST(OddInputSign, BytesBeforeTheHeaderAreRefusedAndNothingIsWritten) {
  auto signer = dravik_test::make_signer(TestKey::P256);
  for (std::size_t prefix : {std::size_t{1}, std::size_t{256}}) {
    SCOPED_TRACE(prefix);
    std::string input = std::string(prefix, 'x') + dravik_test::one_page_pdf();
    auto p = pades::pades_prepare(input, invisible_placement(), invisible_appearance(), signer.cert_der,
                                  {signer.ca_der}, test_time(), false);
    ASSERT_FALSE(p.has_value());
    ASSERT_TRUE(p.error().is<pades::PadesError::Pdf>()) << p.error().display();
    EXPECT_EQ(p.error().get_if<pades::PadesError::Pdf>()->text,
              std::to_string(prefix) + " bytes before the %PDF- header");
  }
}

// Objects of a one-page file with no content stream, so any line end may separate every token.
std::vector<Obj> plain_page(int catalog, int pages, int page) {
  std::string p = std::to_string(pages) + " 0 R";
  return {{catalog, 0, "<< /Type /Catalog /Pages " + p + " >>"},
          {pages, 0, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>"},
          {page, 0, "<< /Type /Page /Parent " + p + " /MediaBox [0 0 595 842] >>"}};
}

// Rewrites the file with a classic table whose offsets follow the new line ends.
std::string with_eol(const std::string& eol) {
  auto objs = plain_page(1, 2, 3);
  std::string out = "%PDF-1.4" + eol;
  std::vector<std::size_t> at;
  for (const auto& o : objs) {
    at.push_back(out.size());
    out += std::to_string(o.num) + " 0 obj" + eol + o.body + eol + "endobj" + eol;
  }
  std::size_t xref = out.size();
  out += "xref" + eol + "0 4" + eol + "0000000000 65535 f" + (eol.size() == 2 ? eol : " " + eol);
  for (auto off : at) out += fmt::format("{:010} 00000 n", off) + (eol.size() == 2 ? eol : " " + eol);
  out += "trailer" + eol + "<< /Size 4 /Root 1 0 R >>" + eol + "startxref" + eol + std::to_string(xref) + eol +
         "%%EOF" + eol;
  return out;
}

std::string qpdf_rewrite(const std::filesystem::path& dir, const std::string& input, const std::string& option) {
  auto in = dravik_test::put_file(dir, "before.pdf", input);
  auto out = dir / "after.pdf";
  auto r = dravik_test::run_with_deadline({"qpdf", option, in.string(), out.string()});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return dravik_test::read_file(out);
}

TEST(OddInputSign, ValidFilesOtherToolsWriteAreSigned) {
  auto signer = dravik_test::make_signer(TestKey::P256);
  struct Case {
    const char* name;
    std::function<std::string(const std::filesystem::path&)> make;
    int signatures_before;
  };
  const std::vector<Case> cases = {
      {"object numbers with gaps and free entries", [](auto&) { return write_pdf(plain_page(2, 7, 12), "2 0 R", false); }, 0},
      {"CR-only line ends", [](auto&) { return with_eol("\r"); }, 0},
      {"CRLF line ends", [](auto&) { return with_eol("\r\n"); }, 0},
      {"no final line end",
       [](auto&) {
         std::string p = dravik_test::one_page_pdf();
         p.pop_back();
         return p;
       },
       0},
      {"white space after %%EOF", [](auto&) { return dravik_test::one_page_pdf() + "  \r\n\n \n"; }, 0},
      {"linearized", [](auto& dir) { return qpdf_rewrite(dir, dravik_test::one_page_pdf(), "--linearize"); }, 0},
      {"empty signature field",
       [](auto&) {
         return dravik_test::build_pdf({
             "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>",
             "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Annots [4 0 R] >>",
             "<< /FT /Sig /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R /T (Bos imza) >>",
         });
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dravik_test::TempDir dir;
    std::string input = c.make(dir.path());
    auto s = sign_end_to_end(input, signer, invisible_placement(), invisible_appearance());
    expect_oracles_accept(dir.path(), input, s, signer, c.signatures_before + 1);
  }
  // Files already signed once and twice (incremental histories of our own).
  dravik_test::TempDir dir;
  std::string pdf = dravik_test::one_page_pdf();
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    auto s = sign_end_to_end(pdf, signer, invisible_placement(), invisible_appearance());
    expect_oracles_accept(dir.path(), pdf, s, signer, n);
    expect_unique_field_names(dir.path(), s, static_cast<std::size_t>(n));
    pdf = s.pdf;
  }
}

TEST(OddInputSign, MalformedFilesAreRefused) {
  auto signer = dravik_test::make_signer(TestKey::P256);
  std::string good = dravik_test::one_page_pdf();
  std::string no_startxref = good.substr(0, good.rfind("startxref"));
  std::string circular = dravik_test::build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>",
  });
  std::string no_catalog = dravik_test::build_pdf({"<< /Type /Pages /Kids [] /Count 0 >>"});
  no_catalog.replace(no_catalog.find("/Root 1 0 R"), 11, "/Root 9 0 R");
  struct Case {
    const char* name;
    std::string input;
  };
  const Case cases[] = {
      {"missing startxref", no_startxref},
      {"truncated", good.substr(0, good.size() / 2)},
      {"circular page tree", circular},
      {"missing catalog", no_catalog},
      {"empty file", ""},
      {"not a PDF", "Bu bir PDF degil.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = pades::pades_prepare(c.input, invisible_placement(), invisible_appearance(), signer.cert_der,
                                  {signer.ca_der}, test_time(), false);
    ASSERT_FALSE(p.has_value());
    // A file the reader cannot open is refused by the permission check, before the structure is read.
    EXPECT_TRUE(p.error().is<pades::PadesError::Pdf>() || p.error().is<pades::PadesError::SigningBlocked>())
        << p.error().display();
  }
}

}  // namespace
