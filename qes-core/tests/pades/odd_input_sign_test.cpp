// Signing PDFs that other tools write in unusual but valid ways: objects with non-zero generations, field titles
// spelled otherwise than ours, bytes before the header. The fixtures are written here, byte by byte.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <ctime>
#include <variant>

#include <fmt/format.h>

#include "odd_pdf_writers.h"
#include "pades_test_support.h"
#include "support/temp_dir.h"
#include "verify/dispatch.h"

namespace {

using namespace dravik_qes_core;
using namespace pades_test;
using dravik_test::TestKey;

// The signed bytes go to disk as signed.pdf so that field_full_names can list the form's full
// names, and the set then folds equal names together. With two fields both called
// Dravik_Signature_4 the list holds 2 names and the set 1, so the last check fails even though the
// field count is right.
void expect_unique_field_names(const std::filesystem::path& dir, const Signed& s, std::size_t expected_fields) {
  auto file = dravik_test::put_file(dir, "signed.pdf", s.pdf);
  auto names = field_full_names(file);
  std::set<std::string> unique(names.begin(), names.end());
  EXPECT_EQ(names.size(), expected_fields);
  EXPECT_EQ(unique.size(), names.size()) << "two fields share one full name";
}

// The generation is part of an object's identity: 1 2 R and 1 0 R name different objects. An
// update that wrote every object as generation 0 would leave the old references pointing at the
// old objects. Both kinds of cross-reference input are signed with and without a visible
// appearance.
TEST(OddInputSign, ObjectsWithNonZeroGenerationsKeepThem) {
  for (bool xref_stream : {false, true}) {
    for (bool visible : {false, true}) {
      SCOPED_TRACE(std::string(xref_stream ? "xref stream" : "classic table") + (visible ? ", visible" : ""));
      std::string input = generations_pdf(xref_stream);
      dravik_test::TempDir dir;
      auto signer = dravik_test::make_signer(TestKey::P256);
      auto s = sign_end_to_end(input, signer, invisible_placement(),
                               visible ? visible_appearance() : invisible_appearance());
      expect_oracles_accept(dir.path(), input, s, signer, 1);
      // Searching the appended revision alone keeps a match in the input's own bytes from passing
      // for something that signing wrote. It relies on the output starting with the input,
      // unchanged in length.
      std::string tail = s.pdf.substr(input.size());
      // Re-written objects under their own generation, their entries naming it, references to them too.
      for (const char* needle : {"1 2 obj\n", "3 1 obj\n", "4 9 obj\n", "/Root 1 2 R", "/P 3 1 R",
                                 "/Parent 2 9 R", "/AcroForm 4 9 R"}) {
        EXPECT_NE(tail.find(needle), std::string::npos) << needle << "\n" << tail.substr(tail.find("xref"));
      }
      // These are rows of a classic table: after the offset come five digits of generation, then n
      // for an object in use. They belong to the catalog (1 2), the form (4 9) and the page (3 1).
      // The checks also run for the xref stream input, so the appended revision is expected to
      // carry a classic table there too.
      EXPECT_NE(tail.find(" 00002 n \n"), std::string::npos);
      EXPECT_NE(tail.find(" 00009 n \n"), std::string::npos);
      EXPECT_NE(tail.find(" 00001 n \n"), std::string::npos);
      // The needles above would still be found if a second copy of the catalog were written under
      // generation 0, so that form is ruled out separately.
      EXPECT_EQ(tail.find(" 0 obj\n<< /Type /Catalog"), std::string::npos);
      expect_unique_field_names(dir.path(), s, 1);
    }
  }
}

// The next free number has to be chosen from the decoded titles. A search for the raw text
// Dravik_Signature_4 would miss the hex, escaped and compressed spellings and could hand out a
// name that is already taken.
TEST(OddInputSign, ATakenTitleIsNotReusedWhateverItsSpelling) {
  struct Case {
    const char* name;
    std::string title_token;
    bool object_stream;
  };
  // Each token spells the same title. In the escaped one, \137 is octal for 1*64 + 3*8 + 7 = 95,
  // the underscore; in the UTF-16 one, the leading FEFF is the byte order mark that tells a reader
  // how to decode the rest.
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
      input = with_object_streams(dir.path(), input);
      // Guards the fixture: if the title were still readable in the raw bytes, this case would
      // prove no more than the plain ones.
      ASSERT_EQ(input.find("Dravik_Signature_"), std::string::npos) << "the title is not inside a compressed stream";
    }
    auto signer = dravik_test::make_signer(TestKey::P256);
    auto s = sign_end_to_end(input, signer, invisible_placement(), invisible_appearance());
    expect_oracles_accept(dir.path(), input, s, signer, 1);
    // The title with 4 is taken, so the new field must get 5. The search starts at the input's
    // end, where the appended revision begins.
    EXPECT_NE(s.pdf.find("/T(Dravik_Signature_5)", input.size()), std::string::npos);
    // Two fields: the one already in the input and the one signing added.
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
    // The whole text is compared, so the count must be the real prefix length: 1 for the first
    // round, 256 for the second.
    EXPECT_EQ(p.error().get_if<pades::PadesError::Pdf>()->text,
              std::to_string(prefix) + " bytes before the %PDF- header");
  }
}

// Rewrites the file with a classic table whose offsets follow the new line ends.
std::string with_eol(const std::string& eol) {
  auto objs = plain_page(1, 2, 3);
  std::string out = "%PDF-1.4" + eol;
  std::vector<std::size_t> at;
  for (const auto& o : objs) {
    // The offset is noted before the object is appended, so it points at the first digit of its
    // number. The table below gives these offsets to objects 1, 2 and 3 in turn, which needs
    // plain_page to return them in that order.
    at.push_back(out.size());
    out += std::to_string(o.num) + " 0 obj" + eol + o.body + eol + "endobj" + eol;
  }
  std::size_t xref = out.size();
  // A table entry is exactly 20 bytes: 18 of text and a two-byte ending. CRLF fills both bytes by
  // itself, while a lone CR needs a space before it; without that space the entries would be 19
  // bytes and readers that step by 20 would lose their place.
  out += "xref" + eol + "0 4" + eol + "0000000000 65535 f" + (eol.size() == 2 ? eol : " " + eol);
  for (auto off : at) out += fmt::format("{:010} 00000 n", off) + (eol.size() == 2 ? eol : " " + eol);
  out += "trailer" + eol + "<< /Size 4 /Root 1 0 R >>" + eol + "startxref" + eol + std::to_string(xref) + eol +
         "%%EOF" + eol;
  return out;
}

// Runs qpdf over the input inside the case's own folder and returns the file it wrote. qpdf also
// exits with a non-zero code for mere warnings, so a fixture it finds doubtful fails here rather
// than later in the signing.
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
    // The fixture is built on demand inside the loop, because some of the makers run outside tools
    // that need a folder to work in, and that folder is the case's own.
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
         // Drops one byte, so this case depends on one_page_pdf ending in a one-byte line end.
         p.pop_back();
         return p;
       },
       0},
      {"white space after %%EOF", [](auto&) { return dravik_test::one_page_pdf() + "  \r\n\n \n"; }, 0},
      {"linearized", [](auto& dir) { return qpdf_rewrite(dir, dravik_test::one_page_pdf(), "--linearize"); }, 0},
      {"empty signature field", [](auto&) { return empty_signature_field_pdf(); }, 0},
      {"hybrid: classic table and /XRefStm", [](auto&) { return objstm_pdf(true); }, 0},
      {"cross-reference stream and object stream", [](auto&) { return objstm_pdf(false); }, 0},
      {"edited by another tool: cross-reference stream update over a classic table",
       [](auto&) { return edited_history_pdf(); }, 0},
      {"signed by pdfsig -add-signature",
       [](auto& dir) { return pdfsig_signed(dravik_test::one_page_pdf(), other_tool_signer(dir), dir); }, 1},
      {"empty field signed in place by mutool sign",
       [](auto& dir) { return mutool_signed(empty_signature_field_pdf(), other_tool_signer(dir), dir); }, 1},
      {"signed by mutool, then by pdfsig",
       [](auto& dir) {
         auto other = other_tool_signer(dir);
         // The inner call runs first: mutool fills the empty field, then pdfsig signs that result.
         // Two signatures stand before ours, so the peers are asked for three.
         return pdfsig_signed(mutool_signed(empty_signature_field_pdf(), other, dir), other, dir);
       },
       2},
      {"certified, P=2", [](auto& dir) { return certified_pdf(2, other_tool_signer(dir), dir); }, 1},
      {"certified, P=3", [](auto& dir) { return certified_pdf(3, other_tool_signer(dir), dir); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dravik_test::TempDir dir;
    std::string input = c.make(dir.path());
    auto s = sign_end_to_end(input, signer, invisible_placement(), invisible_appearance());
    // The earlier signatures count as well: adding ours must leave them acceptable, so a file
    // certified once is expected to show two.
    expect_oracles_accept(dir.path(), input, s, signer, c.signatures_before + 1);
  }
  // Files already signed once and twice (incremental histories of our own).
  dravik_test::TempDir dir;
  std::string pdf = dravik_test::one_page_pdf();
  // Each round signs the output of the one before: round 1 starts from a plain page, round 3 from
  // a file with two signatures. The number of signatures and the number of fields must both equal
  // n, so a reused field or a repeated name shows up here.
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    auto s = sign_end_to_end(pdf, signer, invisible_placement(), invisible_appearance());
    expect_oracles_accept(dir.path(), pdf, s, signer, n);
    expect_unique_field_names(dir.path(), s, static_cast<std::size_t>(n));
    // Moved on only after the checks, since they need the bytes this round started from.
    pdf = s.pdf;
  }
}

// An indirect object whose value is null is a legal object holding nothing: the file is signed, the peers
// accept the output, and our verifier finds the signature valid with its content inspected.
TEST(OddInputSign, ObjectsWhoseValueIsNullAreSignedAndVerified) {
  auto signer = dravik_test::make_signer(TestKey::P256);
  struct Case {
    const char* name;
    std::string input;
  };
  const Case cases[] = {
      {"referenced by nothing", null_object_pdf(false)},
      {"named by the catalog", null_object_pdf(true)},
      {"named by the catalog, in an object stream", objstm_pdf(false, ObjStmFault::None, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dravik_test::TempDir dir;
    auto s = sign_end_to_end(c.input, signer, invisible_placement(), invisible_appearance());
    expect_oracles_accept(dir.path(), c.input, s, signer, 1);
    const auto r = verify::verify_file_dispatch(dravik_test::to_bytes(s.pdf), std::nullopt, {signer.ca_der},
                                                static_cast<std::int64_t>(std::time(nullptr)));
    // Stops the case unless there is exactly one signature, as the next line indexes the list.
    ASSERT_EQ(r.signatures.size(), 1u);
    const auto& sig = r.signatures[0];
    EXPECT_EQ(sig.verdict, verify::VerdictTr::Gecerli) << sig.note.value_or("");
    EXPECT_FALSE(sig.modified_after_signing);
    // Looked at apart from the verdict, so that a signature judged valid without its content
    // having been inspected does not pass.
    for (const auto& w : sig.warnings) EXPECT_FALSE(std::holds_alternative<verify::warning::ContentNotInspected>(w));
  }
}

TEST(OddInputSign, MalformedFilesAreRefused) {
  auto signer = dravik_test::make_signer(TestKey::P256);
  std::string good = dravik_test::one_page_pdf();
  // Cuts at the last startxref, so the keyword, its offset and the end marker all go while the
  // objects and the table stay.
  std::string no_startxref = good.substr(0, good.rfind("startxref"));
  // Object 2 lists 3 as its kid and 3 lists 2, so a walk down the page tree that kept no record of
  // visited nodes would not end.
  std::string circular = dravik_test::build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>",
  });
  std::string no_catalog = dravik_test::build_pdf({"<< /Type /Pages /Kids [] /Count 0 >>"});
  // The new text has the same 11 characters as the old, so nothing in the file moves and the fault
  // is confined to the trailer naming object 9, which does not exist.
  no_catalog.replace(no_catalog.find("/Root 1 0 R"), 11, "/Root 9 0 R");
  struct Case {
    const char* name;
    std::string input;
    std::optional<pades::DocMdpRefusal> refusal = std::nullopt;  // when only this refusal will do
  };
  // Objects the reader cannot load from a broken object stream may hide content: the permission check refuses.
  const auto unreadable = pades::DocMdpRefusal::EmbeddedFilesUnreadable;
  const Case cases[] = {
      {"missing startxref", no_startxref},
      {"truncated", good.substr(0, good.size() / 2)},
      {"circular page tree", circular},
      {"missing catalog", no_catalog},
      {"empty file", ""},
      {"not a PDF", "Bu bir PDF degil.\n"},
      {"object stream not deflated as its filter says", objstm_pdf(false, ObjStmFault::NotFlate), unreadable},
      {"object stream whose /First is past its end", objstm_pdf(false, ObjStmFault::FirstPastEnd), unreadable},
      {"object stream holding other objects than the table says", objstm_pdf(false, ObjStmFault::OtherNumbers), unreadable},
      {"hybrid file with a broken object stream", objstm_pdf(true, ObjStmFault::NotFlate), unreadable},
      // Once signed as valid: no reader that keeps to the format reads these bytes as white space, so the
      // offset after them is not the one readers start from (qpdf rebuilds the table).
      {"a NO-BREAK SPACE and a NEL after startxref",
       [&] {
         std::string p = good;
         // Ten bytes become eleven, but after the objects and the table, so the offsets stay
         // correct and the two odd bytes are the sole fault.
         p.replace(p.rfind("startxref\n"), 10, "startxref\xA0\x85");
         return p;
       }(),
       pades::DocMdpRefusal::AmbiguousStructure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = pades::pades_prepare(c.input, invisible_placement(), invisible_appearance(), signer.cert_der,
                                  {signer.ca_der}, test_time(), false);
    ASSERT_FALSE(p.has_value());
    // A file the reader cannot open is refused by the permission check, before the structure is read.
    EXPECT_TRUE(p.error().is<pades::PadesError::Pdf>() || p.error().is<pades::PadesError::SigningBlocked>())
        << p.error().display();
    if (c.refusal) {
      const auto* blocked = p.error().get_if<pades::PadesError::SigningBlocked>();
      // Where a case names its refusal, the looser check above is not enough: a Pdf error gives a
      // null pointer here and stops the test before the refusal is read.
      ASSERT_NE(blocked, nullptr) << p.error().display();
      EXPECT_EQ(blocked->refusal, *c.refusal);
    }
  }
}

}  // namespace
