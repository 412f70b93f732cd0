// Macros in Office Open XML packages and in compound files (Word, Excel, PowerPoint), with damage and limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "verify/cfb_builder.h"
#include "verify/office_macro_scan.h"
#include "verify/zip_builder.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
using SV = v::ScanVerdict;

// Checks the macro scan's verdict on zip packages, where content types, relationships or part
// names give macros away, and on compound files, where storages and stream records do. Two tests
// are tables of named inputs with the expected verdict: Found, Clean, or Unknown for input that is
// damaged, encrypted or over a limit. Files written by Python's zipfile and a second reading of
// the compound files with olefile keep the in-memory builders from being the only measure of the
// formats.
const std::string kPlainTypes =
    "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";
// The part name is an ordinary one, so a Found verdict can rest only on the content type.
const std::string kMacroTypes =
    "<Types><Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.ms-excel.sheet.macroEnabled.main+xml\"/></Types>";

// Right for ASCII only: each character becomes the low byte of a unit with a zero high byte, so
// 'T' turns into 54 00. Without the mark, the scan has to recognise the encoding from the text
// itself.
std::string utf16le(const std::string& ascii, bool bom) {
  std::string out = bom ? std::string("\xFF\xFE") : std::string();
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// Puts the types part first in the zip, ahead of the other members; the list is a copy, so the
// caller's stays as it was.
std::string package(const std::string& types, std::vector<t::ZipMember> more = {}) {
  more.insert(more.begin(), t::ZipMember{.name = "[Content_Types].xml", .data = types});
  return t::build_zip(more);
}

TEST(OfficeMacroScan, Packages) {
  // Character references spell "macroEnabled" with "&#x61;" and "&#99;".
  const std::string referenced =
      "<Types><Default Extension=\"bin\" ContentType=\"application/vnd.ms-excel.sheet.m&#x61;&#99;roEnabled.main+xml\"/></Types>";
  const std::string rels =
      "<Relationships><Relationship Id=\"r1\" Type=\"http://schemas.microsoft.com/office/2006/relationships/vbaProject\" "
      "Target=\"x.bin\"/></Relationships>";
  std::vector<t::ZipMember> many_rels;
  // Every part is harmless, so the Unknown expected for this package comes from their number
  // alone.
  for (int i = 0; i < 300; ++i) many_rels.push_back(t::ZipMember{.name = "p" + std::to_string(i) + ".rels", .data = "<r/>"});
  struct Case {
    const char* what;
    std::string bytes;
    SV verdict;
  };
  // Several rows mark edges. The oversized types part is valid text followed by 1048576 spaces, so
  // its length alone pushes it over 1 MiB. The zip without package parts holds a telling attribute
  // in a.txt, which must not count. Three bytes are too short for the four-byte zip signature and
  // are Clean, while the full signature followed by junk is Unknown.
  const std::vector<Case> cases = {
      {"plain package", package(kPlainTypes), SV::Clean},
      {"macro-enabled type", package(kMacroTypes), SV::Found},
      {"macro-enabled type in UTF-16", package(utf16le(kMacroTypes, true)), SV::Found},
      {"macro-enabled type in UTF-16 without a mark", package(utf16le(kMacroTypes, false)), SV::Found},
      {"character references", package(referenced), SV::Found},
      {"VBA project relationship", package(kPlainTypes, {t::ZipMember{.name = "word/_rels/document.xml.rels", .data = rels}}),
       SV::Found},
      {"attribute at the very start does not count", package("contenttype=\"x.macroenabled\""), SV::Clean},
      {"vbaProject.bin by name", package(kPlainTypes, {t::ZipMember{.name = "Word/VBAPROJECT.BIN", .data = "x"}}), SV::Found},
      {"macro sheet folder", package(kPlainTypes, {t::ZipMember{.name = "xl/macrosheets/sheet1.xml", .data = "<x/>"}}),
       SV::Found},
      {"types part over 1 MiB", package(kPlainTypes + std::string(1048576, ' ')), SV::Unknown},
      {"300 relationship parts", package(kPlainTypes, many_rels), SV::Unknown},
      {"zip without package parts", t::build_zip({t::ZipMember{.name = "a.txt", .data = "type=\"vbaproject\""}}), SV::Clean},
      {"damaged part", package(kPlainTypes, {t::ZipMember{.name = "_rels/.rels", .data = "<r/>", .crc = 7}}), SV::Unknown},
      {"truncated zip", std::string("PK\x03\x04", 4) + "kesik", SV::Unknown},
      {"jpeg", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(100, 'j'), SV::Clean},
      {"three bytes", "PK\x03", SV::Clean},
  };
  for (const Case& c : cases) EXPECT_EQ(v::office_macro_scan(c.bytes), c.verdict) << c.what;
}

TEST(OfficeMacroScan, PackagesFromPythonZipfile) {
  t::TempDir dir;
  // The two files differ only in the content type of the workbook, and their parts are deflated,
  // so the scan has to unpack them first. The quotes pass through C++, the shell and Python: the
  // escaped backslash and quote here reach the shell as a backslash and a quote, and Python as a
  // plain quote.
  const std::string script =
      "/usr/bin/python3 -c \"import zipfile\n"
      "for name, ct in (('macro.xlsm', 'application/vnd.ms-excel.sheet.macroEnabled.main+xml'),"
      " ('plain.xlsx', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml')):\n"
      "  z = zipfile.ZipFile('" + dir.path().string() + "/' + name, 'w', zipfile.ZIP_DEFLATED)\n"
      "  z.writestr('[Content_Types].xml', '<Types><Override PartName=\\\"/xl/workbook.xml\\\" ContentType=\\\"' + ct + '\\\"/></Types>')\n"
      "  z.writestr('_rels/.rels', '<Relationships/>')\n"
      "  z.writestr('xl/workbook.xml', '<workbook/>')\n"
      "  z.close()\"";
  ASSERT_EQ(std::system(script.c_str()), 0);
  EXPECT_EQ(v::office_macro_scan(t::read_file(dir / "macro.xlsm")), SV::Found);
  EXPECT_EQ(v::office_macro_scan(t::read_file(dir / "plain.xlsx")), SV::Clean);
}

TEST(OfficeMacroScan, CompoundFiles) {
  using E = t::CfbEntry;
  // Longer than the 4096-byte cutoff of compound files, so the stream lies in ordinary sectors and
  // not in the mini stream.
  const std::string word(5000, 'w');
  std::vector<E> seventeen;
  // The second value is the directory entry type, 2 for a stream and 1 for a storage.
  for (int i = 0; i < 17; ++i) seventeen.push_back(E{u"Book", 2, t::workbook_stream(0)});
  // One fewer than above, to pin the limit: 16 harmless streams are read and Clean, 17 are Unknown
  // although none holds a macro sheet.
  std::vector<E> sixteen(seventeen.begin(), seventeen.end() - 1);
  struct Case {
    const char* what;
    std::string bytes;
    SV verdict;
  };
  // Order matters: the row of 71 bytes, an 8-byte signature and 63 zeros, must stay last, because
  // the olefile loop leaves out the final three cases.
  std::vector<Case> cases = {
      {"Word with a Macros storage", t::build_cfb({E{u"WordDocument", 2, word}, E{u"Macros", 1, ""}}), SV::Found},
      {"Word without macros", t::build_cfb({E{u"WordDocument", 2, word}, E{u"1Table", 2, "t"}}), SV::Clean},
      {"VBA storage in any letter case", t::build_cfb({E{u"_vba_project_cur", 1, ""}}), SV::Found},
      {"encrypted package", t::build_cfb({E{u"EncryptedPackage", 2, word}, E{u"\u0006DataSpaces", 1, ""}}),
       SV::Unknown},
      {"Excel macro sheet (large stream)", t::build_cfb({E{u"Workbook", 2, t::workbook_stream(1, false, 6000)}}),
       SV::Found},
      {"Excel VBA module sheet (mini stream)", t::build_cfb({E{u"Book", 2, t::workbook_stream(6)}}), SV::Found},
      {"Excel without macros", t::build_cfb({E{u"Workbook", 2, t::workbook_stream(0, false, 6000)}}), SV::Clean},
      {"Excel with FILEPASS", t::build_cfb({E{u"Workbook", 2, t::workbook_stream(1, true)}}), SV::Unknown},
      {"Excel ending without EOF", t::build_cfb({E{u"Workbook", 2, t::workbook_stream(1, false, 0, false)}}),
       SV::Unknown},
      {"17 Book streams", t::build_cfb(seventeen), SV::Unknown},
      {"16 Book streams", t::build_cfb(sixteen), SV::Clean},
      {"PowerPoint VBA atom without a project", t::build_cfb({E{u"PowerPoint Document", 2, t::presentation_stream(0, 0)}}),
       SV::Clean},
      {"PowerPoint VBA atom with macros", t::build_cfb({E{u"PowerPoint Document", 2, t::presentation_stream(0, 1)}}),
       SV::Found},
      {"PowerPoint with a project reference", t::build_cfb({E{u"PowerPoint Document", 2, t::presentation_stream(3, 0)}}),
       SV::Found},
      {"encrypted PowerPoint", t::build_cfb({E{u"PowerPoint Document", 2, t::presentation_stream(0, 0, true)}}),
       SV::Unknown},
      {"71 bytes", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(63, '\0'), SV::Unknown},
  };
  std::string shift10 = t::build_cfb({E{u"WordDocument", 2, word}});
  // Low byte of the sector shift in the header. The format knows 9 and 12, for sectors of 512 and
  // 4096 bytes.
  shift10[30] = 10;
  cases.push_back({"sector shift 10", shift10, SV::Unknown});
  std::string broken_dir = t::build_cfb({E{u"WordDocument", 2, word}});
  // With 512-byte sectors, sector 127 would begin at offset 65536, while the file holds little
  // more than a 5000-byte stream.
  broken_dir[48] = '\x7F';  // first directory sector far past the end
  cases.push_back({"directory outside the file", broken_dir, SV::Unknown});
  for (const Case& c : cases) EXPECT_EQ(v::office_macro_scan(c.bytes), c.verdict) << c.what;

  // The well-formed ones are compound files another reader opens too.
  t::TempDir dir;
  // Leaves out the three malformed cases at the end: the 71 bytes and the two pushed after the
  // table. A further malformed case needs this number raised.
  for (std::size_t i = 0; i + 3 < cases.size(); ++i) {
    const auto path = dir / ("f" + std::to_string(i) + ".cfb");
    t::write_file(path, cases[i].bytes);
    // olefile raises an exception on a file it cannot read and the assertion fails on an empty
    // listing; both end Python with a nonzero status.
    const std::string check = "/usr/bin/python3 -c \"import olefile,sys\n"
                              "o = olefile.OleFileIO(sys.argv[1]); assert o.listdir(streams=True, storages=True)\" '" +
                              path.string() + "'";
    EXPECT_EQ(std::system(check.c_str()), 0) << cases[i].what;
  }
}

}  // namespace
