// Sign what you see: every fixture of the signing suites and every PDF that readers may read in different
// ways is signed by the engine and read before and after by the program's own viewer (pdfjs-dist in Node),
// pdftotext and mutool. Each reader shows the same text before and after, or the engine refused the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ambiguous_pdfs.h"
#include "odd_pdf_writers.h"
#include "pades/prepare.h"
#include "pades_test_support.h"
#include "support/pades_fixtures.h"
#include "support/temp_dir.h"

namespace {

using namespace dravik_qes_core;
using namespace pades_test;

enum class Expect { Refused, Signed };

struct Fixture {
  std::string name;
  std::string bytes;
  Expect expect;
  // Why a refused file is refused: this refusal, or none for a file the reader cannot load at all.
  std::optional<pades::DocMdpRefusal> refusal = pades::DocMdpRefusal::AmbiguousStructure;
};

// A fixture made on demand in the test's own folder, so that each runs as a test of its own.
struct Maker {
  std::string name;
  std::function<std::string(const std::filesystem::path&)> make;
  Expect expect;
  std::optional<pades::DocMdpRefusal> refusal = pades::DocMdpRefusal::AmbiguousStructure;
};

std::string read_text(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct Texts {
  std::string pdfjs, poppler, mupdf;
};

// The three readers' texts of one file; a reader that fails on it leaves its failure in the text.
Texts reader_texts(const std::filesystem::path& dir, const std::string& name, const std::string& bytes) {
  auto pdf = dravik_test::put_file(dir, name + ".pdf", bytes);
  Texts t;
  const std::string module = std::string(DRAVIK_SOURCE_DIR) + "/frontend/node_modules/pdfjs-dist/legacy/build/pdf.mjs";
  const std::string script = std::string(DRAVIK_SOURCE_DIR) + "/qes-core/tests/pades/pdfjs_text.mjs";
  auto js_out = dir / (name + ".pdfjs.txt");
  auto js = dravik_test::run_with_deadline({"node", script, module, pdf.string(), js_out.string()}, 120);
  t.pdfjs = js.exit_code == 0 ? read_text(js_out) : "pdfjs failed";
  auto pt_out = dir / (name + ".pdftotext.txt");
  auto pt = dravik_test::run_with_deadline({"pdftotext", "-q", pdf.string(), pt_out.string()});
  t.poppler = pt.exit_code == 0 ? read_text(pt_out) : "pdftotext failed";
  auto mu_out = dir / (name + ".mutool.txt");
  auto mu = dravik_test::run_with_deadline({"mutool", "draw", "-q", "-F", "txt", "-o", mu_out.string(), pdf.string()});
  t.mupdf = mu.exit_code == 0 ? read_text(mu_out) : "mutool failed";
  return t;
}

const std::vector<Maker>& ambiguous_makers() {
  using P = const std::filesystem::path&;
  static const std::vector<Maker> makers = [] {
    std::vector<Maker> m;
    auto add = [&](std::string name, std::function<std::string(P)> make, Expect e) {
      m.push_back({std::move(name), std::move(make), e});
    };
    add("clean", [](P) { return classic_clause_pdf(); }, Expect::Signed);
    add("a key twice, the second after a VT", [](P) { return classic_clause_pdf(" /Contents\x0b" "6 0 R"); },
        Expect::Refused);
    add("a key twice", [](P) { return classic_clause_pdf(" /Contents 6 0 R"); }, Expect::Refused);
    add("a VT in an object not written again",
        [](P) { return classic_written(clause_objects("", "/BaseFont\x0b/Helvetica")).bytes; }, Expect::Refused);
    add("a VT before the startxref number", [](P) {
          return classic_written(clause_objects(), "", [](std::size_t x) {
                   return "startxref\x0b" + std::to_string(x) + "\n%%EOF\n";
                 }).bytes;
        }, Expect::Refused);
    add("a comment before the startxref number", [](P) {
          return classic_written(clause_objects(), "", [](std::size_t x) {
                   return "startxref %c\n" + std::to_string(x) + "\n%%EOF\n";
                 }).bytes;
        }, Expect::Refused);
    add("startxref pointing past its table", [](P) {
          return classic_written(clause_objects(), "", [](std::size_t x) {
                   return "startxref\n" + std::to_string(x + 3) + "\n%%EOF\n";
                 }).bytes;
        }, Expect::Refused);
    add("1 KB after the end marker, the clause written twice", [](P) {
          auto twice = clause_objects();
          twice.emplace_back(4, clause_stream(kHidden));
          return classic_written(twice, "", {}, std::string(1100, ' ') + "\n").bytes;
        }, Expect::Refused);
    add("a comment where startxref points", [](P) { return comment_at_startxref_pdf(); }, Expect::Refused);
    add("a stream length past its data", [](P) { return long_stream_length_pdf(); }, Expect::Refused);
    add("/Prev naming its own section", [](P) { return update_with_prev(classic_written(clause_objects()), "self"); },
        Expect::Refused);
    add("/Prev past the end", [](P) { return update_with_prev(classic_written(clause_objects()), "99999999"); },
        Expect::Refused);
    add("an update with a sound /Prev", [](P) {
          const Written clean = classic_written(clause_objects());
          return update_with_prev(clean, std::to_string(clean.xref));
        }, Expect::Signed);
    add("an object stream listing the page twice", [](P) { return objstm_twice_pdf(true, 2); }, Expect::Refused);
    add("an object stream", [](P) { return objstm_twice_pdf(false, 1); }, Expect::Signed);
    add("a hybrid file whose table and stream differ", [](P) { return hybrid_disagreeing_pdf(); }, Expect::Refused);
    add("linearized by qpdf", [](P dir) { return linearized_pdf(dir); }, Expect::Signed);
    add("linearized, its page count changed", [](P dir) {
          return linearized_pdf(dir, [](std::string& b) { replace_once(b, "/N 2", "/N 1"); });
        }, Expect::Refused);
    add("linearized, its first page changed", [](P dir) {
          return linearized_pdf(dir, [](std::string& b) {
            std::size_t o = b.find("/O ") + 3;
            std::size_t e = b.find_first_not_of("0123456789", o);
            std::string digits = b.substr(o, e - o);
            b.replace(o, digits.size(), std::string(digits.size(), digits[0] == '1' ? '2' : '1'));
          });
        }, Expect::Refused);
    add("linearized, startxref naming the main table", [](P dir) {
          return linearized_pdf(dir, [](std::string& b) {
            // The first page's trailer names the main table in /Prev; startxref is made to name it too, and
            // /L follows the new length, so that the linearization stays in force.
            std::size_t prev = b.find("/Prev ") + 6;
            std::string main = b.substr(prev, b.find_first_not_of("0123456789", prev) - prev);
            std::size_t sx = b.rfind("startxref\n") + 10;
            std::size_t sx_end = b.find('\n', sx);
            const std::size_t old_len = b.size();
            b.replace(sx, sx_end - sx, main);
            std::size_t l = b.find("/L ") + 3;
            std::size_t l_end = b.find_first_not_of("0123456789", l);
            ASSERT_EQ(b.substr(l, l_end - l), std::to_string(old_len));
            std::string len = std::to_string(b.size());
            ASSERT_EQ(len.size(), l_end - l);
            b.replace(l, len.size(), len);
          });
        }, Expect::Refused);
    // The viewers read the first page's table and show both pages; the table at startxref alone names no
    // catalog, so the reader cannot read the permissions and the file is refused for that before anything else.
    m.back().refusal = pades::DocMdpRefusal::Unreadable;
    add("object streams written by qpdf", [](P dir) {
          auto in = dravik_test::put_file(dir, "to-pack.pdf", classic_clause_pdf());
          auto packed = dir / "packed.pdf";
          auto r = dravik_test::run_with_deadline({"qpdf", "--object-streams=generate", in.string(), packed.string()});
          EXPECT_EQ(r.exit_code, 0) << r.out;
          return read_text(packed);
        }, Expect::Signed);
    return m;
  }();
  return makers;
}

// The inputs the other signing suites sign, each as its writer makes it.
const std::vector<Maker>& suite_makers() {
  using P = const std::filesystem::path&;
  static const std::vector<Maker> makers = [] {
    std::vector<Maker> m;
    auto add = [&](std::string name, std::function<std::string(P)> make) {
      m.push_back({std::move(name), std::move(make), Expect::Signed});
    };
    add("one page", [](P) { return dravik_test::one_page_pdf(); });
    add("rotated page", [](P) { return dravik_test::rotated_page_pdf(); });
    add("form", [](P) { return dravik_test::acroform_pdf(); });
    add("generations, table", [](P) { return generations_pdf(false); });
    add("generations, stream", [](P) { return generations_pdf(true); });
    add("titled field", [](P) { return titled_field_pdf("(Dravik_Signature_4)"); });
    add("titled field in object streams",
        [](P dir) { return with_object_streams(dir, titled_field_pdf("(Dravik_Signature_4)")); });
    add("null object named by the catalog", [](P) { return null_object_pdf(true); });
    add("null object", [](P) { return null_object_pdf(false); });
    add("empty signature field", [](P) { return empty_signature_field_pdf(); });
    add("edited history", [](P) { return edited_history_pdf(); });
    add("object stream, hybrid", [](P) { return objstm_pdf(true); });
    add("object stream", [](P) { return objstm_pdf(false); });
    add("object stream with a null", [](P) { return objstm_pdf(false, ObjStmFault::None, true); });
    add("signed before by pdfsig", [](P dir) { return pdfsig_signed(dravik_test::one_page_pdf(), other_tool_signer(dir), dir); });
    add("signed before by mutool", [](P dir) { return mutool_signed(empty_signature_field_pdf(), other_tool_signer(dir), dir); });
    // The page suites' own document: twelve pages of mixed sizes, one turned, one cropped.
    add("page suites' twelve pages", [](P dir) {
      const auto out = dir / "twelve.pdf";
      const std::string fixture = std::string(DRAVIK_SOURCE_DIR) + "/zavi-ruzed/tests/web/signing_fixture.mjs";
      const std::string script = "import { writeFileSync } from 'node:fs'; import { makePdf, TWELVE_PAGES, ROTATED_PAGE } "
                                 "from '" + fixture + "'; writeFileSync('" + out.string() +
                                 "', makePdf(TWELVE_PAGES, { [ROTATED_PAGE]: 90 }, { 0: [20, 20, 575, 822] }));";
      auto r = dravik_test::run_with_deadline({"node", "--input-type=module", "-e", script});
      EXPECT_EQ(r.exit_code, 0) << r.out;
      return read_text(out);
    });
    const std::filesystem::path seeds = std::string(DRAVIK_SOURCE_DIR) + "/qes-core/fuzz/seeds/verification";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(seeds)) {
      if (entry.path().extension() == ".pdf") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    // Two seeds are refused as before, for their own reasons: one carries an attachment, one is no loadable
    // PDF at all (its signature dictionary is all it holds).
    for (const auto& f : files) {
      Maker seed{"seed " + f.filename().string(), [f](P) { return read_text(f); }, Expect::Signed};
      if (f.filename() == "attached.pdf") {
        seed.expect = Expect::Refused;
        seed.refusal = pades::DocMdpRefusal::EmbeddedFiles;
      } else if (f.filename() == "pdf-literal-contents.pdf") {
        seed.expect = Expect::Refused;
        seed.refusal = std::nullopt;
      }
      m.push_back(std::move(seed));
    }
    return m;
  }();
  return makers;
}

void check_fixture(const Fixture& f, const dravik_test::TestSigner& signer, const std::filesystem::path& dir) {
  SCOPED_TRACE(f.name);
  auto prepared = pades::pades_prepare(f.bytes, invisible_placement(), visible_appearance(), signer.cert_der,
                                       {signer.ca_der}, test_time(), false);
  if (!prepared) {
    EXPECT_NE(f.expect, Expect::Signed) << "refused: " << prepared.error().display();
    const auto* blocked = prepared.error().get_if<pades::PadesError::SigningBlocked>();
    if (f.refusal) {
      ASSERT_NE(blocked, nullptr) << prepared.error().display();
      EXPECT_EQ(blocked->refusal, *f.refusal);
    } else {
      EXPECT_EQ(blocked, nullptr) << prepared.error().display();
    }
    return;
  }
  EXPECT_NE(f.expect, Expect::Refused) << "signed, though readers may read it otherwise";
  Signed s = sign_end_to_end(f.bytes, signer, invisible_placement(), visible_appearance());
  ASSERT_FALSE(s.pdf.empty());
  Texts before = reader_texts(dir, "before", f.bytes);
  Texts after = reader_texts(dir, "after", s.pdf);
  EXPECT_EQ(before.pdfjs, after.pdfjs) << "PDF.js";
  EXPECT_EQ(before.poppler, after.poppler) << "pdftotext";
  EXPECT_EQ(before.mupdf, after.mupdf) << "mutool";
  EXPECT_NE(before.pdfjs.find("page 1"), std::string::npos) << before.pdfjs;
}

class SignWhatYouSeeAmbiguous : public testing::TestWithParam<std::size_t> {};
class SignWhatYouSeeSuites : public testing::TestWithParam<std::size_t> {};

void run_maker(const Maker& m) {
  dravik_test::TempDir dir;
  auto signer = dravik_test::make_signer(dravik_test::TestKey::P256);
  check_fixture(Fixture{m.name, m.make(dir.path()), m.expect, m.refusal}, signer, dir.path());
}

TEST_P(SignWhatYouSeeAmbiguous, ReadersShowTheSameTextBeforeAndAfterOrTheFileIsRefused) {
  run_maker(ambiguous_makers().at(GetParam()));
}

TEST_P(SignWhatYouSeeSuites, TheSuitesFixturesStillSignAndReadTheSame) { run_maker(suite_makers().at(GetParam())); }

std::string maker_name(const std::vector<Maker>& makers, std::size_t i) {
  std::string out;
  for (char c : makers.at(i).name) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

INSTANTIATE_TEST_SUITE_P(Classes, SignWhatYouSeeAmbiguous, testing::Range<std::size_t>(0, ambiguous_makers().size()),
                         [](const auto& info) { return maker_name(ambiguous_makers(), info.param); });
INSTANTIATE_TEST_SUITE_P(Fixtures, SignWhatYouSeeSuites, testing::Range<std::size_t>(0, suite_makers().size()),
                         [](const auto& info) { return maker_name(suite_makers(), info.param); });

// The refusals are not idle: on the files refused for a VT or a key named twice, the readers do differ about
// the input itself (qpdf takes the later /Contents, the viewers the earlier), so signing what qpdf read
// would have shown every recipient the other clause.
TEST(SignWhatYouSee, TheReadersThemselvesDisagreeAboutAKeyAfterAVt) {
  dravik_test::TempDir dir;
  const std::string input = classic_clause_pdf(" /Contents\x0b" "6 0 R");
  Texts t = reader_texts(dir.path(), "vt", input);
  EXPECT_NE(t.pdfjs.find(kShown), std::string::npos) << t.pdfjs;
  EXPECT_EQ(t.pdfjs.find(kHidden), std::string::npos) << t.pdfjs;
  auto file = dravik_test::put_file(dir.path(), "vt-qpdf.pdf", input);
  auto q = dravik_test::run_with_deadline({"qpdf", "--show-object=3", file.string()});
  EXPECT_NE(q.out.find("/Contents 6 0 R"), std::string::npos) << q.out;
}

}  // namespace
