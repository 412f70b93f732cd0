// Finding PDF signatures on the raw bytes: codes of broken byte ranges, the 256 limit, agreement with pdfsig
// and openssl, and what follows each signature.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "verify/dss.h"
#include "verify/pdf_signatures.h"
#include "verify/peer_signed_files.h"
#include "verify/signed_pdf_builder.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
using E = v::SignatureScanError;
using RS = v::RevisionState;

// One raw signature dictionary; `range` writes the byte range from the value's position (b = '<', c = '>' + 1).
struct RawSig {
  // Any text goes in as it stands, so cases can pass bad digits or line breaks; raw_file counts
  // its characters, not its decoded bytes, to find the end of the value.
  std::string hex = "3003020100";
  // Left empty, no /ByteRange key is written. Otherwise it is called after the whole file is laid
  // out, with len as the final file size.
  std::function<std::string(std::size_t b, std::size_t c, std::size_t len)> range;
  std::string extra;
  // False writes the same text as a literal string in parentheses. Both forms have one delimiter
  // on either side, so b and c are computed alike.
  bool hex_value = true;
};

// A correct range: from the start of the file to '<', then from just after '>' to the end. For one
// default RawSig, b = 117, c = 129 and the file is 146 bytes long, which gives "[0 117 129 17]".
std::string standard(std::size_t b, std::size_t c, std::size_t len) {
  return "[0 " + std::to_string(b) + " " + std::to_string(c) + " " + std::to_string(len - c) + "]";
}

// Objects with the given signature dictionaries; lengths are fixed before positions are read.
std::string raw_file(const std::vector<RawSig>& sigs) {
  // Room kept for the array text. The text is cut or padded to this width, so an array longer than
  // 64 characters would lose its closing bracket.
  constexpr std::size_t kWidth = 64;
  std::string out = "%PDF-1.7\n";
  std::vector<std::pair<std::size_t, std::size_t>> slots;  // range slot, value '<'
  int n = 1;
  for (const RawSig& s : sigs) {
    out += std::to_string(n++) + " 0 obj\n<< /Type /Sig" + s.extra;
    if (s.range) out += " /ByteRange ";
    // The slot is recorded even for a signature without a range, so that slots and sigs keep the
    // same indexes for the second loop.
    slots.emplace_back(out.size(), 0);
    if (s.range) out += std::string(kWidth, ' ');
    out += " /Contents ";
    slots.back().second = out.size();
    out += s.hex_value ? "<" + s.hex + ">" : "(" + s.hex + ")";
    out += " >>\nendobj\n";
  }
  out += "%%EOF\n";
  // Second pass: the ranges depend on the file size and on value positions, which are known once
  // everything is written. Replacing 64 characters by 64 moves nothing, so the positions handed to
  // earlier signatures stay right.
  for (std::size_t i = 0; i < sigs.size(); ++i) {
    if (!sigs[i].range) continue;
    const std::size_t b = slots[i].second;
    // The 2 stands for the delimiters around the value: 117 + 10 + 2 = 129 for the default hex.
    const std::size_t c = b + sigs[i].hex.size() + 2;
    std::string text = sigs[i].range(b, c, out.size());
    text.resize(kWidth, ' ');
    out.replace(slots[i].first, kWidth, text);
  }
  return out;
}

// Each row builds a small file with one flaw, or none, and expects the scan's code and entry
// count. Apart from the flaw the arrays stay consistent, so that a row reaches the check it is
// meant for.
TEST(PdfSignatures, CodesOfBrokenSignatures) {
  struct Case {
    const char* what;
    std::vector<RawSig> sigs;
    E error;
    std::size_t entries;
  };
  const auto three = [](std::size_t b, std::size_t c, std::size_t) {
    return "[0 " + std::to_string(b) + " " + std::to_string(c) + "]";
  };
  const std::vector<Case> cases = {
      {"none", {}, E::None, 0},
      {"one good", {RawSig{.range = standard}}, E::None, 1},
      {"three numbers", {RawSig{.range = three}}, E::ByteRangeUnreadable, 0},
      {"first pieces not numbers", {RawSig{.range = [](auto, auto, auto) { return std::string("[a b 1 2]"); }}},
       E::ByteRangeUnreadable /* the unclaimed dictionary then has an unusable /ByteRange */, 0},
      {"not at start",
       {RawSig{.range = [](std::size_t b, std::size_t c, std::size_t len) {
          // The first piece starts at 10 but is shortened by 10, so it still ends at '<' and the
          // gap is right: "[10 107 129 17]". The start is the one thing wrong.
          return "[10 " + std::to_string(b - 10) + " " + std::to_string(c) + " " + std::to_string(len - c) + "]";
        }}},
       E::ByteRangeNotAtStart, 0},
      {"gap swallows one more byte",
       {RawSig{.range = [](std::size_t b, std::size_t c, std::size_t len) {
          // The gap starts at the value but ends one byte after '>'. The last length drops by one
          // so that the range still ends at the file's end: "[0 117 130 16]", and 130 + 16 = 146.
          return "[0 " + std::to_string(b) + " " + std::to_string(c + 1) + " " + std::to_string(len - c - 1) + "]";
        }}},
       E::GapNotContents, 0},
      {"past the end",
       {RawSig{.range = [](std::size_t b, std::size_t c, std::size_t len) {
          // One byte too many: 129 + 18 = 147 in a file of 146 bytes.
          return "[0 " + std::to_string(b) + " " + std::to_string(c) + " " + std::to_string(len - c + 1) + "]";
        }}},
       E::ByteRangePastEnd, 0},
      {"overflowing end",
       {RawSig{.range = [](std::size_t b, std::size_t c, std::size_t) {
          // The last number is the largest 64-bit value. Adding it to c = 129 wraps round to 128,
          // which lies inside the file, so a check that simply compares the sum would accept this
          // range.
          return "[0 " + std::to_string(b) + " " + std::to_string(c) + " 18446744073709551615]";
        }}},
       E::ByteRangePastEnd, 0},
      {"bad hex", {RawSig{.hex = "30zz", .range = standard}}, E::ContentsUnreadable, 0},
      {"no byte range", {RawSig{}}, E::ByteRangeMissing, 0},
      {"byte range key without an array", {RawSig{.range = [](auto, auto, auto) { return std::string("5 0 R"); }}},
       E::ByteRangeUnreadable, 0},
      {"literal string value", {RawSig{.range = standard, .hex_value = false}}, E::None, 0},
      {"odd digits and line breaks", {RawSig{.hex = "30\n03 0\r\n2 01 1", .range = standard}}, E::None, 1},
  };
  for (const Case& c : cases) {
    const auto scan = v::pdf_collect_signatures(raw_file(c.sigs));
    EXPECT_EQ(scan.error, c.error) << c.what;
    EXPECT_EQ(scan.entries.size(), c.entries) << c.what;
    // The listing without the revisions' comparison finds the same, code included.
    const auto listed = v::pdf_list_signatures(raw_file(c.sigs));
    EXPECT_EQ(listed.error, c.error) << c.what;
    EXPECT_EQ(listed.entries.size(), c.entries) << c.what;
  }
  // The value has nine digits once white space is dropped: 30 03 02 01 1. The missing last digit
  // counts as 0, so the fifth byte is 0x10 and not 0x01.
  const auto odd = v::pdf_collect_signatures(raw_file({RawSig{.hex = "30\n03 0\r\n2 01 1", .range = standard}}));
  ASSERT_EQ(odd.entries.size(), 1u);
  EXPECT_EQ(odd.entries[0].contents, std::string("\x30\x03\x02\x01\x10", 5));
}

TEST(PdfSignatures, DuplicateGapIgnoredGapAndCopiedDictionary) {
  // Two well-formed byte ranges whose gaps start at the same value but name different bytes: code 1. The same
  // numbers written twice (a dictionary copied into a later revision) are one claim.
  std::string one = raw_file({RawSig{.range = standard}});
  // The 11 used below is the length of "/ByteRange " with its space, and end is one past the ']',
  // so array holds the brackets and what is between them.
  const std::size_t key = one.find("/ByteRange");
  const std::size_t end = one.find(']', key) + 1;
  const std::string array = one.substr(key + 11, end - key - 11);
  std::string dup = one;
  dup.insert(end, " /ByteRange " + array);
  // Positions are read again from dup because the inserted array pushed the value back; those in
  // the original array no longer fit.
  const std::size_t b = dup.find("/Contents <") + 10;
  const std::size_t c = dup.find('>', b) + 1;
  // Rewrites both arrays for dup's layout. The first gets the correct last length and the second
  // gets second_d. Each text is fitted to the width of the array it replaces, so the file size and
  // the positions b and c stay valid.
  const auto rewrite = [&](std::string file, std::size_t second_d) {
    int k = 0;
    for (std::size_t at = file.find("/ByteRange "); at != std::string::npos; at = file.find("/ByteRange ", at + 1)) {
      const std::size_t close = file.find(']', at);
      std::string text = "[0 " + std::to_string(b) + " " + std::to_string(c) + " " +
                         std::to_string(k++ == 0 ? file.size() - c : second_d) + "]";
      text.resize(close + 1 - (at + 11), ' ');
      file.replace(at + 11, close + 1 - (at + 11), text);
    }
    return file;
  };
  const auto same = v::pdf_collect_signatures(rewrite(dup, dup.size() - c));
  EXPECT_EQ(same.error, E::None);
  EXPECT_EQ(same.entries.size(), 1u);
  // One byte less in the second array: the gap is the same, but the two claims on one value now
  // cover different bytes.
  EXPECT_EQ(v::pdf_collect_signatures(rewrite(dup, dup.size() - c - 1)).error, E::ByteRangeDuplicate);

  // A gap that leaves one space before the value uncovered points at no value: ignored, then the unclaimed
  // dictionary's own /ByteRange points inside the file, so it counts as a copy and is skipped too.
  const auto short_gap = v::pdf_collect_signatures(raw_file({RawSig{.range = [](std::size_t b, std::size_t c, std::size_t len) {
    // Here the gap starts at 116, the space before '<' at 117. Compare the case with one byte too
    // many after '>': that gap starts at the value and gives GapNotContents, while this one gives
    // no code.
    return "[0 " + std::to_string(b - 1) + " " + std::to_string(c) + " " + std::to_string(len - c) + "]";
  }}}));
  EXPECT_EQ(short_gap.error, E::None);
  EXPECT_TRUE(short_gap.entries.empty());

  // A signature dictionary copied into a later revision with the byte range of the one it copies.
  std::string file = raw_file({RawSig{.range = standard}});
  const std::size_t first_end = file.find("endobj") + 6;
  // Takes the dictionary from its "<<" up to "endobj" and wraps it as object 9, array text
  // unchanged. The copied numbers therefore still frame the first value, not the copy's own.
  const std::string copy = "\n9 0 obj\n" + file.substr(file.find("<<"), first_end - 6 - file.find("<<")) + "endobj\n";
  // Inserted before the final "%%EOF\n", which is 6 bytes long. Nothing ahead of it moves, so the
  // first dictionary's range still points at its value.
  file.insert(file.size() - 6, copy);
  const auto copied = v::pdf_collect_signatures(file);
  EXPECT_EQ(copied.error, E::None);
  EXPECT_EQ(copied.entries.size(), 1u);
}

// A file that yields no signature and no code: why its signature dictionary with a /ByteRange gave none.
TEST(PdfSignatures, ReasonWhenASignatureDictionaryYieldsNone) {
  const auto before_value = [](std::size_t b, std::size_t c, std::size_t len) {
    return "[0 " + std::to_string(b - 1) + " " + std::to_string(c) + " " + std::to_string(len - c) + "]";
  };
  // The text is captured by copy because the returned function outlives this call's parameter.
  const auto numbers = [](std::string text) { return [text](std::size_t, std::size_t, std::size_t) { return text; }; };
  struct Case {
    const char* what;
    std::string file;
    E reason;
  };
  const std::string plain = "%PDF-1.7\n1 0 obj\n<< /Type /Catalog >>\nendobj\n%%EOF\n";
  // A signature dictionary whose value is a reference, so there is no hexadecimal string to find.
  // Its range, ending at 20 + 5 = 25, lies inside the file and is not itself at fault.
  const std::string sig_dict = "%PDF-1.7\n1 0 obj\n<< /Type /Sig /ByteRange [0 10 20 5] /Contents 2 0 R >>\nendobj\n%%EOF\n";
  // The rows also fix which reason wins: a literal string with a broken range reports the range's
  // fault, and ContentsUnreadable is left for a range that is sound. Dictionaries of another type,
  // or without a closing ">>", give no reason.
  const std::vector<Case> cases = {
      {"no signature dictionary", plain, E::None},
      {"literal string value", raw_file({RawSig{.range = standard, .hex_value = false}}), E::ContentsUnreadable},
      {"gap before the hexadecimal value", raw_file({RawSig{.range = before_value}}), E::GapNotContents},
      {"indirect value", sig_dict, E::ContentsUnreadable},
      {"range past the end, literal value",
       raw_file({RawSig{.range = numbers("[0 10 20 100000]"), .hex_value = false}}), E::ByteRangePastEnd},
      {"range not at start, literal value", raw_file({RawSig{.range = numbers("[4 10 20 5]"), .hex_value = false}}),
       E::ByteRangeNotAtStart},
      {"range not numbers, literal value", raw_file({RawSig{.range = numbers("[a b 1 2]"), .hex_value = false}}),
       E::ByteRangeUnreadable},
      {"no signature type", "%PDF-1.7\n1 0 obj\n<< /Type /Xyz /ByteRange [0 10 20 5] /Contents 2 0 R >>\nendobj\n", E::None},
      {"dictionary never closed", sig_dict.substr(0, sig_dict.find(">>")), E::None},
  };
  for (const Case& c : cases) {
    const auto scan = v::pdf_collect_signatures(c.file);
    // The reason matters when the scan found neither a code nor an entry, so both are required
    // before it is asked for.
    ASSERT_EQ(scan.error, E::None) << c.what;
    ASSERT_TRUE(scan.entries.empty()) << c.what;
    EXPECT_EQ(v::unread_signature_reason(c.file, v::find_contents_hex(c.file)), c.reason) << c.what;
  }
}

// Beside a signature that was read: a second dictionary that yields none gives its reason; the read one and a
// later revision's copy of it (the same numbers) give none.
TEST(PdfSignatures, ReasonBesideASignatureThatWasRead) {
  const auto numbers = [](std::string text) { return [text](std::size_t, std::size_t, std::size_t) { return text; }; };
  const auto before_value = [](std::size_t b, std::size_t c, std::size_t len) {
    return "[0 " + std::to_string(b - 1) + " " + std::to_string(c) + " " + std::to_string(len - c) + "]";
  };
  struct Case {
    const char* what;
    std::vector<RawSig> sigs;
    E reason;
  };
  const RawSig good{.range = standard};
  const std::vector<Case> cases = {
      {"one good", {good}, E::None},
      {"two good", {good, good}, E::None},
      {"gap before the second value", {good, RawSig{.range = before_value}}, E::GapNotContents},
      {"second value a literal string", {good, RawSig{.range = standard, .hex_value = false}}, E::ContentsUnreadable},
      {"second range not numbers, literal value", {good, RawSig{.range = numbers("[a b 1 2]"), .hex_value = false}},
       E::ByteRangeUnreadable},
      {"second range past the end, literal value",
       {good, RawSig{.range = numbers("[0 10 20 100000]"), .hex_value = false}}, E::ByteRangePastEnd},
      {"first broken, second good", {RawSig{.range = before_value}, good}, E::GapNotContents},
  };
  for (const Case& c : cases) {
    const std::string file = raw_file(c.sigs);
    const auto spans = v::find_contents_hex(file);
    // The same spans go to the scan and to the reason, so both work from one list of values. The
    // entries passed on below let the reason leave out dictionaries that were read.
    const auto scan = v::pdf_collect_signatures(file, spans);
    ASSERT_EQ(scan.error, E::None) << c.what;
    // The flawed dictionary must not hide the good one, whichever comes first.
    ASSERT_FALSE(scan.entries.empty()) << c.what;
    EXPECT_EQ(v::unread_signature_reason(file, spans, scan.entries), c.reason) << c.what;
  }

  // A later revision that writes the read signature's dictionary again, with its very numbers, is no unread one.
  std::string file = raw_file({good});
  const std::size_t first_end = file.find("endobj") + 6;
  file.insert(file.size() - 6, "\n9 0 obj\n" + file.substr(file.find("<<"), first_end - 6 - file.find("<<")) + "endobj\n");
  const auto spans = v::find_contents_hex(file);
  const auto scan = v::pdf_collect_signatures(file, spans);
  ASSERT_EQ(scan.entries.size(), 1u);
  EXPECT_EQ(v::unread_signature_reason(file, spans, scan.entries), E::None);
  // Without the read signature the same dictionary is unread.
  EXPECT_EQ(v::unread_signature_reason(file, spans), E::GapNotContents);
}

// Tests both sides of the limit: 257 signatures give the code but keep the first 256 entries, and
// exactly 256 pass without a code. A caller must look at error as well as at the entries.
TEST(PdfSignatures, AtMost256Signatures) {
  std::vector<RawSig> sigs(257, RawSig{.range = standard});
  const auto scan = v::pdf_collect_signatures(raw_file(sigs));
  EXPECT_EQ(scan.error, E::TooManySignatures);
  EXPECT_EQ(scan.entries.size(), 256u);
  sigs.pop_back();
  const auto fits = v::pdf_collect_signatures(raw_file(sigs));
  EXPECT_EQ(fits.error, E::None);
  EXPECT_EQ(fits.entries.size(), 256u);
  // The messages are compared whole, so any change of their wording has to be made here too.
  EXPECT_EQ(v::signature_scan_error_note(E::TooManySignatures),
            "Belge, doğrulanabilecek imza sayısı sınırını aşıyor; belge doğrulanamadı.");
  EXPECT_EQ(v::signature_scan_error_note(E::ContentsUnreadable),
            "Zozo yapısı bozuk, belge doğrulanamadı: zozo değeri (/Contents) okunamıyor.");
  EXPECT_EQ(v::signature_scan_error_en(E::TooManySignatures), "too many signatures to verify");
}

TEST(PdfSignatures, ScanningHelpers) {
  // The results are offsets just past the key: 10 for the first and 34 for the last, which ends
  // the text with no array after it. /ByteRangeX is a different key and is skipped.
  EXPECT_EQ(v::find_byte_range_arrays("/ByteRange[ /ByteRangeX /ByteRange"), (std::vector<std::size_t>{10, 34}));
  // A name may follow the key directly, as in /Type/Sig. /Types is another key, and a /Type whose
  // value is a number yields nothing.
  EXPECT_EQ(v::find_key_names("/Type/Sig /Type /DocTimeStamp /Types /X /Type 5", "/Type"),
            (std::vector<std::string>{"Sig", "DocTimeStamp"}));
  // Nested values become spaces of the same length, so offsets in the blanked text still hold in
  // the original and an inner key such as /D is not taken for one of the outer dictionary. The
  // inner parentheses and the escaped one do not end the string early.
  EXPECT_EQ(v::blank_nested_values("/A (x(y)\\)) /B <41> /C << /D [1] >> /E [<<>>] /F 1 0 R"),
            "/A          /B      /C              /E        /F 1 0 R");
  // Either sign is enough: the type Sig, or a /SubFilter whose value is a name. A numeric
  // /SubFilter does not count.
  EXPECT_TRUE(v::is_signature_dictionary("/Type /Sig"));
  EXPECT_TRUE(v::is_signature_dictionary("/SubFilter /adbe.pkcs7.detached"));
  EXPECT_FALSE(v::is_signature_dictionary("/Type /Annot /SubFilter 5"));
  // Of four keys one qualifies. A dictionary, a literal string and a hexadecimal string without
  // '>' are passed over, and 26 is the position of '<' after two spaces.
  const auto spans = v::find_contents_hex("/Contents <<>> /Contents  <ab> /Contents (x) /Contents<cd");
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].open, 26u);
}

// pdfsig's "Signed Ranges: [0 - 100], [200 - 300]" as byte ranges.
std::vector<std::string> pdfsig_ranges(const std::string& out) {
  std::vector<std::string> ranges;
  // Matches signatures printed with exactly two ranges. Others are left out, which the caller
  // notices as a wrong count.
  const std::regex re(R"(Signed Ranges: \[(\d+) - (\d+)\], \[(\d+) - (\d+)\])");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator(); ++it) {
    ranges.push_back((*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str() + " " + (*it)[4].str());
  }
  return ranges;
}

// Count and ranges equal pdfsig's "Signed Ranges", each value equals the `pdfsig -dump` file and
// `openssl cms -verify` accepts the byte-range slices as the signed content.
void expect_agrees_with_peers(const std::filesystem::path& dir, const std::string& bytes, const std::string& ca_pem,
                              std::size_t count) {
  const auto file = t::put_file(dir, "signed.pdf", bytes);
  const auto scan = v::pdf_collect_signatures(bytes);
  // These fatal checks, like the one on ranges.size(), keep the loop below from indexing past
  // either list. They leave this function but not the calling test.
  ASSERT_EQ(scan.error, E::None);
  ASSERT_EQ(scan.entries.size(), count);

  // The certificate check and the online OCSP query are switched off: the ranges are what is
  // wanted here, and the test certificates need no outside server.
  const auto listed = t::run_with_deadline({"pdfsig", "-nocert", "-no-ocsp", file.string()});
  const auto ranges = pdfsig_ranges(listed.out);
  ASSERT_EQ(ranges.size(), count) << listed.out;
  // pdfsig runs inside dir because the dump goes to the working folder. The path stands in single
  // quotes, so it must not contain one.
  const std::string cmd = "cd '" + dir.string() + "' && pdfsig -nocert -no-ocsp -dump signed.pdf > /dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& r = scan.entries[i].byte_range;
    // pdfsig prints start and end, while /ByteRange holds start and length, so the lengths are
    // added: [0 117 129 17] becomes "0 117 129 146".
    EXPECT_EQ(ranges[i], std::to_string(r[0]) + " " + std::to_string(r[0] + r[1]) + " " + std::to_string(r[2]) + " " +
                             std::to_string(r[2] + r[3]));
    // pdfsig -dump writes each value into the working folder.
    EXPECT_EQ(t::read_file(dir / ("signed.pdf.sig" + std::to_string(i))), scan.entries[i].contents);

    // The signature is detached: the two slices around the gap are the signed content, handed to
    // openssl through -content. -binary keeps it from translating line endings, and -purpose any
    // drops the demand for a particular certificate use.
    const auto content = t::put_file(dir, "content" + std::to_string(i), v::byte_range_slices(scan.entries[i], bytes));
    const auto cms = t::put_file(dir, "cms" + std::to_string(i), scan.entries[i].contents);
    const auto verified = t::run_with_deadline({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in",
                                                cms.string(), "-content", content.string(), "-CAfile", ca_pem,
                                                "-purpose", "any", "-out", "/dev/null"});
    EXPECT_EQ(verified.exit_code, 0) << "signature " << i << ": " << verified.out;
  }
}

TEST(PdfSignatures, AgreesWithPdfsigAndOpenssl) {
  t::TempDir dir;
  t::SignedPdf pdf(dir.path());
  ASSERT_TRUE(pdf.ok());
  ASSERT_TRUE(pdf.sign());
  // Kept before the second sign(), after which last_cms() gives the second signature's value.
  const std::string first_cms = pdf.last_cms();
  ASSERT_TRUE(pdf.sign());
  expect_agrees_with_peers(dir.path(), pdf.bytes(), pdf.path("ca.pem").string(), 2);
  const auto scan = v::pdf_collect_signatures(pdf.bytes());
  ASSERT_EQ(scan.entries.size(), 2u);
  // Compared as a prefix, since the value in the file may be longer than the CMS data put into it.
  // The entries come in the order of signing.
  EXPECT_EQ(scan.entries[0].contents.substr(0, first_cms.size()), first_cms);
  EXPECT_EQ(scan.entries[1].contents.substr(0, pdf.last_cms().size()), pdf.last_cms());
}

using dravik_test::peer_files::PeerSigner;

// One page with an empty signature field, for a signer that fills existing fields.
std::string pdf_with_empty_signature_field() {
  // Object 4 is both the form field and the page's widget, so /Fields and /Annots name the same
  // object. It has no /V, which is what leaves the field empty.
  return t::build_pdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>",
                       "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Annots [4 0 R] >>",
                       "<< /FT /Sig /T (Imza1) /Type /Annot /Subtype /Widget /Rect [10 10 200 60] /F 4 /P 3 0 R >>"});
}

TEST(PdfSignatures, AgreesOnFilesOtherProgramsSigned) {
  t::TempDir dir;
  const PeerSigner signer(dir.path());
  ASSERT_TRUE(signer.ok);
  struct Case {
    std::string name;
    // Runs the signing when the case is reached; nullopt means that a signing step failed and
    // stops the test there.
    std::function<std::optional<std::string>()> make;
    std::size_t count;
  };
  const std::vector<Case> cases = {
      {"pdfsig once", [&] { return signer.pdfsig_sign(t::one_page_pdf(), "Imza1"); }, 1},
      {"pdfsig twice",
       [&]() -> std::optional<std::string> {
         auto first = signer.pdfsig_sign(t::one_page_pdf(), "Imza1");
         // The second signature is added to the output of the first under another field name; if
         // the first step failed, the second is not tried.
         return first ? signer.pdfsig_sign(*first, "Imza2") : std::nullopt;
       },
       2},
      {"mutool", [&] { return signer.mutool_sign(pdf_with_empty_signature_field()); }, 1},
      {"mutool then pdfsig",
       [&]() -> std::optional<std::string> {
         auto first = signer.mutool_sign(pdf_with_empty_signature_field());
         return first ? signer.pdfsig_sign(*first, "Imza2") : std::nullopt;
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = c.make();
    ASSERT_TRUE(bytes.has_value());
    // The folder is named by the case's index in the vector. The helper reuses names such as
    // signed.pdf and signed.pdf.sig0, so in a shared folder a dump left by an earlier case could
    // be mistaken for a new one.
    const std::filesystem::path case_dir = dir / std::to_string(&c - cases.data());
    std::filesystem::create_directories(case_dir);
    expect_agrees_with_peers(case_dir, *bytes, (dir / "ca.pem").string(), c.count);
  }
}

}  // namespace
