// Unusual but valid PDFs signed end to end by pades-bench over a SoftHSM2 token (the signature made by
// sealrunner, as the desktop program makes it), judged by the peers: pdfsig, qpdf --check and qpdf --json.
// Files the engine cannot sign soundly are refused, and neither the input nor the output path is touched.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "odd_pdf_writers.h"
#include "softhsm_token.h"
#include "support/sign_test_support.h"
#include "support/temp_dir.h"

namespace {

using namespace pades_test;
namespace fs = std::filesystem;

std::string bench_binary() { return std::string(DRAVIK_BINARY_DIR) + "/bench/pades-bench"; }

// One signature as pdfsig reports it.
struct PdfsigEntry {
  bool is_signed = false;
  bool valid = false;
  bool whole_file = false;
  std::string type;
};

std::vector<PdfsigEntry> pdfsig_entries(const fs::path& file) {
  auto r = dravik_test::run_with_deadline({"pdfsig", "-nocert", file.string()});
  if (r.out.find("does not contain any signatures") != std::string::npos) return {};
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::vector<PdfsigEntry> entries;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Signature #", 0) == 0) entries.emplace_back();
    if (entries.empty()) continue;
    auto& e = entries.back();
    if (line.find("- Signature Validation:") != std::string::npos) e.is_signed = true;
    if (line.find("Signature is Valid") != std::string::npos) e.valid = true;
    if (line.find("- Total document signed") != std::string::npos) e.whole_file = true;
    if (auto at = line.find("- Signature Type: "); at != std::string::npos) e.type = line.substr(at + 18);
  }
  return entries;
}

// What qpdf --check finds in a file, beside what it says of every file; the file's own name left out.
struct QpdfFindings {
  int exit_code = -1;
  std::set<std::string> lines;
};

QpdfFindings qpdf_findings(const fs::path& file) {
  auto r = dravik_test::run_with_deadline({"qpdf", "--check", file.string()});
  QpdfFindings f{r.exit_code, {}};
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    for (std::size_t at; (at = line.find(file.string())) != std::string::npos;) line.replace(at, file.string().size(), "FILE");
    if (line == "checking FILE" || line.rfind("PDF Version:", 0) == 0 || line == "File is not encrypted" ||
        line == "File is not linearized" || line.rfind("No syntax or stream encoding errors found", 0) == 0 ||
        line == "errors that qpdf cannot detect") {
      continue;
    }
    f.lines.insert(line);
  }
  return f;
}

class PadesBenchSign : public SoftHsmToken {
 protected:
  // Runs pades-bench with the token's PIN on standard input.
  dravik_test::ProgramRun bench(const fs::path& in, const fs::path& out) {
    return dravik_test::run_program({bench_binary(), "--module", module_, "--in", in.string(), "--out", out.string()},
                                    std::string(kPin) + "\n", {}, std::chrono::seconds(120));
  }
};

// The peers' verdict on a signed file: the input is a prefix of the output; pdfsig finds every earlier signature
// still valid and the new one valid over the whole file; qpdf --check finds nothing it did not find in the input;
// qpdf --json shows `fields` form fields, each under its own full name.
void expect_peers_accept(const fs::path& in, const fs::path& out, std::size_t signatures, std::size_t fields) {
  std::string input = dravik_test::read_file(in);
  std::string output = dravik_test::read_file(out);
  ASSERT_GT(output.size(), input.size());
  EXPECT_EQ(output.compare(0, input.size(), input), 0) << "the input is not a prefix of the output";

  // The newest signature is the one over the whole file; pdfsig lists the signatures in the form's order,
  // which need not be the order of signing.
  std::size_t signed_entries = 0, whole = 0;
  for (const auto& e : pdfsig_entries(out)) {
    if (!e.is_signed) continue;
    ++signed_entries;
    EXPECT_TRUE(e.valid) << "signature " << signed_entries << " is not valid";
    if (e.whole_file) {
      ++whole;
      EXPECT_EQ(e.type, "ETSI.CAdES.detached") << "the signature over the whole file is not the new one";
    }
  }
  EXPECT_EQ(signed_entries, signatures);
  EXPECT_EQ(whole, 1u) << "exactly the newest signature covers the whole file";

  auto before = qpdf_findings(in);
  auto after = qpdf_findings(out);
  for (const auto& line : after.lines) {
    EXPECT_TRUE(before.lines.contains(line)) << "qpdf --check finds in the output only: " << line;
  }
  if (before.exit_code == 0) {
    EXPECT_EQ(after.exit_code, 0);
  }

  // qpdf --json warns of the output only what it warned of the input.
  auto json_in = dravik_test::run_with_deadline({"qpdf", "--json", "--json-key=acroform", in.string()});
  auto names = field_full_names(out, json_in.exit_code);
  std::set<std::string> unique(names.begin(), names.end());
  EXPECT_EQ(names.size(), fields);
  EXPECT_EQ(unique.size(), names.size()) << "two fields share one full name";
}

TEST_F(PadesBenchSign, OddButValidFilesAreSignedSoundly) {
  struct Case {
    const char* name;
    std::function<std::string(const fs::path&)> make;
    std::size_t signatures_before;
    std::size_t fields_after;
  };
  std::vector<Case> cases = {
      {"generations 2, 9, 1 in a classic table", [](auto&) { return generations_pdf(false); }, 0, 1},
      {"generations 2, 9, 1 in a cross-reference stream", [](auto&) { return generations_pdf(true); }, 0, 1},
      {"hybrid: classic table and /XRefStm", [](auto&) { return objstm_pdf(true); }, 0, 1},
      {"edited by another tool: cross-reference stream update over a classic table",
       [](auto&) { return edited_history_pdf(); }, 0, 1},
      {"signed by pdfsig -add-signature",
       [](auto& dir) { return pdfsig_signed(dravik_test::one_page_pdf(), other_tool_signer(dir), dir); }, 1, 2},
      {"signed by mutool, then by pdfsig",
       [](auto& dir) {
         auto other = other_tool_signer(dir);
         return pdfsig_signed(mutool_signed(empty_signature_field_pdf(), other, dir), other, dir);
       },
       2, 3},
      {"certified, P=2", [](auto& dir) { return certified_pdf(2, other_tool_signer(dir), dir); }, 1, 2},
      {"certified, P=3", [](auto& dir) { return certified_pdf(3, other_tool_signer(dir), dir); }, 1, 2},
  };
  // A field already titled as ours, spelled as other tools may spell it: the new title must be another.
  for (const char* title : {" (Dravik_Signature_4)", "(Dravik\\137Signature_4)",
                            "<FEFF00440072006100760069006B005F005300690067006E00610074007500720065005F0034>"}) {
    cases.push_back({title, [title](auto&) { return titled_field_pdf(title); }, 0, 2});
  }
  cases.push_back({"hex title", [](auto&) { return titled_field_pdf(hex_of("Dravik_Signature_4")); }, 0, 2});
  cases.push_back({"title inside an object stream",
                   [](auto& dir) { return with_object_streams(dir, titled_field_pdf("(Dravik_Signature_4)")); }, 0, 2});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dravik_test::TempDir dir;
    auto in = dravik_test::put_file(dir.path(), "in.pdf", c.make(dir.path()));
    std::size_t valid_before = 0;
    for (const auto& e : pdfsig_entries(in)) valid_before += e.is_signed && e.valid ? 1 : 0;
    ASSERT_EQ(valid_before, c.signatures_before) << "the fixture's own signatures";
    auto out = dir / "out.pdf";
    auto run = bench(in, out);
    ASSERT_EQ(run.exit_code(), 0) << run.out << run.err;
    expect_peers_accept(in, out, c.signatures_before + 1, c.fields_after);
  }
}

TEST_F(PadesBenchSign, FilesThatCannotBeSignedSoundlyAreRefusedAndLeftAlone) {
  std::string good = dravik_test::one_page_pdf();
  // Objects a broken object stream hides may be content the signer never saw.
  const char* kUnreadable = "Belgenin dosya eki yapısı okunamadı.";
  struct Case {
    const char* name;
    std::string input;
    const char* reason;  // part of the error pades-bench prints
  };
  const Case cases[] = {
      {"1 byte before the header", "x" + good, "1 bytes before the %PDF- header"},
      {"256 bytes before the header", std::string(256, '\0') + good, "256 bytes before the %PDF- header"},
      // The reader rebuilds such a file's table, so what it reads may not be what a viewer shows.
      {"missing startxref", good.substr(0, good.rfind("startxref")), "yapısı bozuk ya da belirsiz"},
      {"object stream not deflated as its filter says", objstm_pdf(false, ObjStmFault::NotFlate), kUnreadable},
      {"hybrid file with a broken object stream", objstm_pdf(true, ObjStmFault::OtherNumbers), kUnreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dravik_test::TempDir dir;
    auto in = dravik_test::put_file(dir.path(), "in.pdf", c.input);
    auto out = dir / "out.pdf";
    auto run = bench(in, out);
    EXPECT_EQ(run.exit_code(), 1) << run.out << run.err;
    EXPECT_FALSE(run.err.empty());
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(dravik_test::read_file(in), c.input) << "the input was changed";
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.insert(e.path().filename().string());
    EXPECT_EQ(left, std::set<std::string>{"in.pdf"}) << "something was left beside the input";
  }
}

}  // namespace
