// The signature scan reads a file once for its /Contents and /ByteRange names. It must find what qpdf's full
// parse finds in signed files of several writers, and what a search per name finds in any bytes, cut files and
// names inside strings and streams included.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "odd_pdf_writers.h"
#include "pades_test_support.h"
#include "pdf/char_class.h"
#include "support/temp_dir.h"
#include "verify/pdf_signatures.h"

namespace {

using namespace dravik_qes_core;
using namespace pades_test;
using dravik_test::TestKey;

// One signature as qpdf's object model holds it: its /ByteRange and its decoded /Contents.
struct ParsedSignature {
  // Both finders fill the four numbers of a /ByteRange in here, and the vector's lexicographic
  // order also serves as the sort key below.
  std::vector<std::uint64_t> byte_range;
  std::string contents;
  // Memberwise equality lets the test compare whole vectors of signatures, so a difference in
  // count, range or contents fails a single check.
  bool operator==(const ParsedSignature&) const = default;
};

// Takes the signatures from qpdf's resolved objects, so names that are only text in a stream or a
// string do not count. A page is passed over even though it has a /Contents key, because it has no
// /ByteRange.
std::vector<ParsedSignature> qpdf_signatures(const std::string& pdf) {
  QPDF q;
  q.setSuppressWarnings(true);
  // qpdf reads from this buffer without copying it, so the pdf string must stay alive and
  // unchanged as long as q is in use.
  q.processMemoryFile("signed.pdf", pdf.data(), pdf.size());
  std::vector<ParsedSignature> out;
  for (QPDFObjectHandle o : q.getAllObjects()) {
    // The type test comes first because hasKey only makes sense on a dictionary. A missing
    // /Contents comes back as a null object, for which isString is false, so it needs no test of
    // its own.
    if (!o.isDictionary() || !o.hasKey("/ByteRange") || !o.getKey("/Contents").isString()) continue;
    ParsedSignature s;
    for (QPDFObjectHandle n : o.getKey("/ByteRange").aitems()) s.byte_range.push_back(n.getUIntValue());
    // getStringValue gives the decoded bytes and not the hexadecimal text, which is the form the
    // scan's contents are compared in.
    s.contents = o.getKey("/Contents").getStringValue();
    out.push_back(std::move(s));
  }
  // qpdf lists objects in its own order and the scan in another, so both sides are sorted by range
  // before they are compared. Of two ranges that both start at 0, the second number decides.
  std::ranges::sort(out, {}, [](const ParsedSignature& s) { return s.byte_range; });
  return out;
}

// Brings the scan's entries into the same form and order as qpdf_signatures gives. It does not
// look at scan.error, so the caller has to check that itself.
std::vector<ParsedSignature> scanned_signatures(const verify::SignatureScan& scan) {
  std::vector<ParsedSignature> out;
  for (const auto& e : scan.entries) {
    out.push_back({{e.byte_range[0], e.byte_range[1], e.byte_range[2], e.byte_range[3]}, e.contents});
  }
  std::ranges::sort(out, {}, [](const ParsedSignature& s) { return s.byte_range; });
  return out;
}

// Signs whatever it is given, a file that is already signed included: the nested call for "ours,
// twice" is expected to hold two signatures, so signing must keep the first one.
std::string signed_by_us(const std::string& input) {
  auto signer = dravik_test::make_signer(TestKey::P256);
  return sign_end_to_end(input, signer, invisible_placement(), invisible_appearance()).pdf;
}

// A page whose content stream and a string of its catalog hold the scanned names as text.
std::string names_as_text_pdf() {
  // Both /Contents here are followed by a hexadecimal string, and both /ByteRange by a delimiter
  // or a space, so a search by bytes does find them. Only the check for a real signature
  // dictionary can drop them.
  const std::string content =
      "BT /F1 12 Tf 72 700 Td (/ByteRange) Tj (/Contents <00ff>) Tj ET\n% /Contents <41> /ByteRange\n";
  return dravik_test::build_pdf({
      "<< /Type /Catalog /Pages 2 0 R /Lang (/ByteRange /Contents) >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  });
}

// Checks the scan against an independent parser. The expected count in each row is a third
// opinion: without it, two finders that both came back empty would agree and pass.
TEST(SignatureScanAgreement, FindsTheSignaturesQpdfParsesInFilesOfSeveralWriters) {
  dravik_test::TempDir dir;
  const OtherToolSigner other = other_tool_signer(dir.path());
  struct Row {
    const char* what;
    std::string pdf;
    std::size_t signatures;
  };
  // Kept in a variable because the second row signs this very output again.
  const std::string once = signed_by_us(dravik_test::one_page_pdf());
  const std::vector<Row> rows = {
      {"ours, once", once, 1},
      {"ours, twice", signed_by_us(once), 2},
      {"ours over qpdf's object streams", signed_by_us(with_object_streams(dir.path(), dravik_test::one_page_pdf())),
       1},
      {"pdfsig -add-signature, then ours", signed_by_us(pdfsig_signed(dravik_test::one_page_pdf(), other, dir.path())),
       2},
      {"certified by another tool", certified_pdf(2, other, dir.path()), 1},
      {"ours over names written as text", signed_by_us(names_as_text_pdf()), 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Stops at a file that was not produced, since neither the scan nor qpdf could say anything
    // useful about empty bytes.
    ASSERT_FALSE(r.pdf.empty());
    const verify::SignatureScan scan = verify::pdf_collect_signatures(r.pdf);
    EXPECT_EQ(scan.error, verify::SignatureScanError::None) << verify::signature_scan_error_en(scan.error);
    const auto parsed = qpdf_signatures(r.pdf);
    EXPECT_EQ(parsed.size(), r.signatures);
    EXPECT_EQ(scanned_signatures(scan), parsed);
  }
}

// What a search per name gives, as the scan read files before it read them once: every "/Contents" followed by
// a hexadecimal string (the search going on after the string's ">"), every whole-token "/ByteRange".
std::vector<verify::HexSpan> contents_by_search(std::string_view b) {
  std::vector<verify::HexSpan> out;
  std::size_t pos = 0;
  while ((pos = b.find("/Contents", pos)) != std::string_view::npos) {
    // The name is 9 characters long, so i starts just behind it. A longer name such as /ContentsX
    // needs no check of its own: its next byte is not "<", so it yields no span.
    std::size_t i = pos + 9;
    while (i < b.size() && pdf::is_pdf_space(static_cast<std::uint8_t>(b[i]))) ++i;
    // A "<<" opens a dictionary and is no string. In "<< /Contents << /ByteRange [0 4 8 0] >>
    // /Contents <4142> >>" the first name is dropped here with i at 13, and the second gives the
    // span 50 to 55. A "<" as the very last byte still counts as an opened string.
    if (i < b.size() && b[i] == '<' && !(i + 1 < b.size() && b[i + 1] == '<')) {
      const std::size_t close = b.find('>', i + 1);
      // With no ">" in the rest of the bytes, no later string can be closed either, so the search
      // ends instead of moving on.
      if (close == std::string_view::npos) break;
      out.push_back({i, close});
      // Going on behind the ">" hides a name written inside the string. For "<< /ByteRange [0 9 46
      // 0] /Contents <00 /Contents <4142> 41> >>" the result is one span, 35 to 54, and the inner
      // /Contents is never looked at.
      pos = close + 1;
    } else {
      // Goes on at the first byte that is not a space. That is at least 9 further than pos, so the
      // loop always advances, and names inside a dictionary value are still found.
      pos = i;
    }
  }
  return out;
}

std::vector<std::size_t> byte_ranges_by_search(std::string_view b) {
  std::vector<std::size_t> out;
  // The step of 10 is the length of the name, so a second one glued to the first is found. "<<
  // /ByteRange/ByteRange[0 1 2 3]" gives 13 and 23, the offsets behind each name.
  for (std::size_t pos = b.find("/ByteRange"); pos != std::string_view::npos; pos = b.find("/ByteRange", pos + 10)) {
    const std::size_t after = pos + 10;
    const auto c = after < b.size() ? static_cast<std::uint8_t>(b[after]) : 0;
    // A name that ends with the bytes counts as whole, which the cut at last_range + 10 relies on.
    // The 0 put into c there only avoids reading past the end.
    if (after == b.size() || pdf::is_pdf_space(c) || pdf::is_pdf_delimiter(c)) {
      out.push_back(after);
    }
  }
  return out;
}

// Compares in three stages: the raw positions, the entries built from them, and the reason given
// for signatures left unread. A failure in an early stage shows whether the finding or the later
// reading differs.
void expect_same_as_search(std::string_view bytes) {
  const auto spans = verify::find_contents_hex(bytes);
  const auto searched_spans = contents_by_search(bytes);
  // Must be fatal, because the loop indexes both lists by the length of the first. It leaves only
  // this function, so the caller goes on with its next row.
  ASSERT_EQ(spans.size(), searched_spans.size());
  for (std::size_t i = 0; i < spans.size(); ++i) {
    EXPECT_EQ(spans[i].open, searched_spans[i].open);
    EXPECT_EQ(spans[i].close, searched_spans[i].close);
  }
  const auto keys = byte_ranges_by_search(bytes);
  EXPECT_EQ(verify::find_byte_range_arrays(bytes), keys);
  const verify::SignatureScan once = verify::pdf_collect_signatures(bytes);
  // This overload gets its positions from the search, so both results come from the same bytes and
  // can differ only through how the names were found.
  const verify::SignatureScan searched = verify::pdf_collect_signatures(bytes, searched_spans, keys);
  EXPECT_EQ(once.error, searched.error);
  ASSERT_EQ(once.entries.size(), searched.entries.size());
  for (std::size_t i = 0; i < once.entries.size(); ++i) {
    EXPECT_TRUE(std::equal(std::begin(once.entries[i].byte_range), std::end(once.entries[i].byte_range),
                           std::begin(searched.entries[i].byte_range)));
    EXPECT_EQ(once.entries[i].contents, searched.entries[i].contents);
    EXPECT_EQ(once.entries[i].revision_state, searched.entries[i].revision_state);
    EXPECT_EQ(once.entries[i].dict_start, searched.entries[i].dict_start);
  }
  // The reason is compared only for a scan that ended without an error.
  if (once.error == verify::SignatureScanError::None) {
    EXPECT_EQ(verify::unread_signature_reason(bytes, spans, once.entries),
              verify::unread_signature_reason(bytes, searched_spans, searched.entries, keys));
  }
}

TEST(SignatureScanAgreement, FindsWhatASearchPerNameFindsInOddAndCutBytes) {
  const std::string once = signed_by_us(dravik_test::one_page_pdf());
  const std::string twice = signed_by_us(once);
  const std::string as_text = signed_by_us(names_as_text_pdf());
  struct Row {
    const char* what;
    std::string bytes;
  };
  std::vector<Row> rows = {
      {"signed twice", twice},
      {"names inside a stream and strings", as_text},
      {"a second /ByteRange glued to the first", "<< /ByteRange/ByteRange[0 1 2 3] /Contents<00> >>"},
      {"a /Contents whose value is a dictionary", "<< /Contents << /ByteRange [0 4 8 0] >> /Contents <4142> >>"},
      {"a hexadecimal string left open", "<< /ByteRange [0 10 20 0] /Contents <0000"},
      {"a /Contents inside the hexadecimal string of another", "<< /ByteRange [0 9 46 0] /Contents <00 /Contents <4142> 41> >>"},
  };
  // The signed file cut inside each name and each hexadecimal window of its last signature, and at its end.
  const std::size_t last_range = twice.rfind("/ByteRange");
  // The pattern includes " <" so that a page's reference such as "/Contents 4 0 R" is not taken
  // for the signature's value.
  const std::size_t last_contents = twice.rfind("/Contents <");
  // The offsets fall on different states: + 5 leaves "/Byte", + 10 the whole name with nothing
  // behind it, + 14 a cut behind the name. For /Contents, + 4 leaves "/Con", + 11 ends right after
  // the "<", and + 200 lies further on, behind the "<".
  for (const std::size_t at : {last_range + 1, last_range + 5, last_range + 10, last_range + 14, last_contents + 4,
                               last_contents + 11, last_contents + 200, twice.size() - 7, twice.size() - 1}) {
    rows.push_back({"cut", twice.substr(0, at)});
  }
  for (const Row& r : rows) {
    // The cut rows share one label, so the size is what tells them apart in a failure.
    SCOPED_TRACE(std::string(r.what) + " (" + std::to_string(r.bytes.size()) + " bytes)");
    expect_same_as_search(r.bytes);
  }
  // The names inside the stream and the strings are not signatures.
  EXPECT_EQ(verify::pdf_collect_signatures(as_text).entries.size(), 1u);
}

}  // namespace
