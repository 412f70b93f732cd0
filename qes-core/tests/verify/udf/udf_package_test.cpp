// Opening UDF packages: the size, magic, ZIP and name rules with their fixed texts, the template sniff, and
// the registry properties of documentproperties.xml.
#include <gtest/gtest.h>

#include <string>

#include "udf_fixture.h"
#include "verify/udf/content_notes.h"
#include "verify/udf/package.h"
#include "verify/udf/template_detect.h"

namespace {

namespace u = dravik_qes_core::verify::udf;
namespace t = dravik_test;
using t::udf::Members;
using t::udf::zip_with_python;

// The smallest content that passes the template sniff. Tests compare the part read from the
// package with it byte for byte, so it also shows that unpacking changes nothing.
const std::string kContent = "<?xml version=\"1.0\"?><template format_id=\"1.8\"><content>abc</content></template>";

// Sets the "encrypted" flag of every local and central header.
std::string mark_encrypted(std::string zip) {
  // The flag word lies at offset 6 in a local header and at offset 8 in a central one, and bit 0
  // means encrypted. Only the flags change; the member data stays plain. The search goes by
  // signature bytes alone, so member data that happened to contain them would be altered too. The
  // caller uses a stored archive with plain XML, which does not.
  for (std::size_t at = 0; (at = zip.find("PK\x03\x04", at)) != std::string::npos; at += 4) zip[at + 6] |= 1;
  for (std::size_t at = 0; (at = zip.find("PK\x01\x02", at)) != std::string::npos; at += 4) zip[at + 8] |= 1;
  return zip;
}

TEST(UdfPackage, Refusals) {
  t::TempDir dir;
  Members many = {{"content.xml", kContent}};
  // With content.xml this makes 65 entries.
  for (int i = 0; i < 64; ++i) many.emplace_back("extra-" + std::to_string(i), "x");
  // Ten mebibytes of zeros deflate to roughly a thousandth of their size, so the archive itself
  // stays small and it is the expansion that is refused.
  const std::string bomb = zip_with_python(dir.path(), {{"content.xml", kContent}, {"sign.sgn", std::string(10 << 20, '\0')}});
  const std::string encrypted = mark_encrypted(zip_with_python(dir.path(), {{"content.xml", kContent}}, true));
  const std::string in_folder = zip_with_python(dir.path(), {{"udf/content.xml", kContent}});
  const std::string upper = zip_with_python(dir.path(), {{"Content.xml", kContent}});
  const std::string many_zip = zip_with_python(dir.path(), many);
  struct Case {
    const char* name;
    std::string input;
    u::UdfErrorKind kind;
    const char* message;
  };
  // The oversized input is 2 + (limit - 1) bytes, one more than the limit. It starts with PK but
  // is no ZIP, and the answer is still TooLarge, so the size is judged before the archive is
  // opened. "PK" alone passes the magic and fails as a ZIP, with the same text as a file without
  // the magic. The two renamed members show that content.xml is matched by its full path and exact
  // letter case.
  const Case cases[] = {
      {"PK alone", "PK", u::UdfErrorKind::NotUdf, "Bu dosya bir UDF belgesi değil ya da okunamıyor."},
      {"no magic", "%PDF-1.7", u::UdfErrorKind::NotUdf, "Bu dosya bir UDF belgesi değil ya da okunamıyor."},
      {"one byte over 20 MiB", "PK" + std::string(u::kUdfMaxInput - 1, '\0'), u::UdfErrorKind::TooLarge,
       "UDF dosyası açılamayacak kadar büyük."},
      {"65 entries", many_zip, u::UdfErrorKind::ExpandsTooMuch,
       "UDF dosyası açıldığında beklenenden çok büyüyor; güvenlik nedeniyle açılmadı."},
      {"compression bomb", bomb, u::UdfErrorKind::ExpandsTooMuch,
       "UDF dosyası açıldığında beklenenden çok büyüyor; güvenlik nedeniyle açılmadı."},
      {"encrypted entry", encrypted, u::UdfErrorKind::NotUdf, "Bu dosya bir UDF belgesi değil ya da okunamıyor."},
      {"content.xml in a folder", in_folder, u::UdfErrorKind::NotUdf,
       "Bu dosya bir UDF belgesi değil ya da okunamıyor."},
      {"Content.xml", upper, u::UdfErrorKind::NotUdf, "Bu dosya bir UDF belgesi değil ya da okunamıyor."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Refusing an empty input would say nothing about the rule a case is meant to test.
    ASSERT_FALSE(c.input.empty());
    const auto got = u::read_udf_package(c.input);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, c.kind);
    EXPECT_EQ(got.error().message, c.message);
  }
  // The sniff has to agree with the package reader on the member name, or a file could be taken
  // for a UDF and then fail to open as one.
  EXPECT_FALSE(u::udf_content_is_template(in_folder));
  EXPECT_FALSE(u::udf_content_is_template(upper));
}

TEST(UdfPackage, ExactlyTwentyMebibytesOpens) {
  t::TempDir dir;
  // A stored member whose padding brings the archive to exactly the limit.
  const std::string probe = zip_with_python(dir.path(), {{"content.xml", kContent}, {"pad", ""}}, true);
  ASSERT_FALSE(probe.empty());
  // The probe has an empty pad, so its size is the pure overhead of the archive. Stored data adds
  // one byte per byte, so an overhead of 300 bytes would need a pad of limit - 300. Compression
  // would break this sum, and the assertion below confirms the result.
  const std::string exact = zip_with_python(
      dir.path(), {{"content.xml", kContent}, {"pad", std::string(u::kUdfMaxInput - probe.size(), 'p')}}, true);
  ASSERT_EQ(exact.size(), u::kUdfMaxInput);
  const auto got = u::read_udf_package(exact);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->content, kContent);
  EXPECT_FALSE(got->signature);
  EXPECT_FALSE(got->properties_xml);
}

TEST(UdfPackage, TakesTheThreeParts) {
  t::TempDir dir;
  // The signature stands before the content, so the parts are found by name and not by position.
  // The second sign.sgn, inside a folder, must not replace the one at the top level.
  const std::string zip = zip_with_python(dir.path(), {{"mimetype", "x"},
                                                       {"sign.sgn", "S"},
                                                       {"content.xml", kContent},
                                                       {"documentproperties.xml", "<properties/>"},
                                                       {"folder/sign.sgn", "other"}});
  const auto got = u::read_udf_package(zip);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->content, kContent);
  EXPECT_EQ(got->signature, "S");
  EXPECT_EQ(got->properties_xml, "<properties/>");
  EXPECT_TRUE(u::udf_content_is_template(zip));
  // The members besides the three are kept by name: the signature covers none of them.
  EXPECT_EQ(got->other_members, (std::vector<std::string>{"mimetype", "folder/sign.sgn"}));
}

TEST(UdfPackage, RootSniff) {
  // The XML declaration and the 62 alternating instructions and comments make 63 skipped items.
  // That is the most the sniff passes over: with one more comment it gives up and returns nothing,
  // although a template element follows.
  std::string many_comments = "<?xml version=\"1.0\"?>";
  for (int i = 0; i < 62; ++i) many_comments += i % 2 ? "<!-- c -->" : "<?pi x?>\n";
  struct Case {
    const char* name;
    std::string xml;
    std::optional<std::string_view> root;
  };
  // The result is the local name, so a namespace prefix is dropped. A document type is not skipped
  // but returned as the name "!DOCTYPE", which can never equal "template". A name counts only when
  // something ends it, so a text cut off right after "<template" gives nothing.
  const Case cases[] = {
      {"plain", "<template/>", "template"},
      {"byte-order mark and blanks", "\xEF\xBB\xBF \r\n\t<template a=\"1\">", "template"},
      {"prefix", "<u:template xmlns:u=\"x\">", "template"},
      {"document type first", "<?xml version=\"1.0\"?><!DOCTYPE template><template/>", "!DOCTYPE"},
      {"63 skips", many_comments + "<template>", "template"},
      {"64 skips", many_comments + "<!-- one more --><template>", std::nullopt},
      {"unclosed comment", "<!-- <template>", std::nullopt},
      {"name without end", "<template", std::nullopt},
      {"text first", "x<template/>", std::nullopt},
      {"empty", " \n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(u::udf_root_local_name(c.xml), c.root);
  }
  t::TempDir dir;
  // The same rule seen through a whole package: a document type before the root is enough for the
  // content not to count as a template.
  EXPECT_FALSE(u::udf_content_is_template(
      zip_with_python(dir.path(), {{"content.xml", "<?xml version=\"1.0\"?><!DOCTYPE x><template/>"}})));
}

TEST(UdfPackage, RegistryProperties) {
  const std::string hundred(100, 'k');
  struct Case {
    const char* name;
    std::string xml;
    std::vector<u::UdfProperty> properties;
    bool unreadable;
  };
  // An empty entry does not use up its key: the first uyapsicil is blank, "2024/15" is taken and
  // "later" is ignored. The zero-width space inside the code is dropped, giving AbCdE, and a value
  // of 100 characters is cut to 64. In the last case the two tags take 12 + 13 = 25 bytes, so the
  // padding brings the text to 65537 bytes, one more than 64 KiB.
  const Case cases[] = {
      {"both keys, first non-empty wins",
       "<?xml version=\"1.0\"?><properties><entry key=\"uyapsicil\"></entry><entry key=\"uyapsicil\">2024/15</entry>"
       "<entry key=\"uyapsicil\">later</entry><entry key=\"other\">x</entry><entry>y</entry>"
       "<entry key=\"uyapdogrulamakodu\">AbC\u200bdE</entry></properties>",
       {{u::UdfPropertyKey::RegistryNumber, "2024/15"}, {u::UdfPropertyKey::VerificationCode, "AbCdE"}},
       false},
      {"cut to 64", "<properties><entry key=\"uyapdogrulamakodu\">" + hundred + "</entry></properties>",
       {{u::UdfPropertyKey::VerificationCode, std::string(64, 'k')}}, false},
      // A document type naming an external DTD is refused by the XML reader: a reader loading it may add
      // default attributes (a key) that we would never see.
      {"document type naming an external DTD", "<!DOCTYPE properties SYSTEM \"p.dtd\"><properties/>", {}, true},
      {"document type without subset", "<!DOCTYPE properties><properties/>", {}, false},
      {"internal subset", "<!DOCTYPE properties [ <!ATTLIST a b CDATA #IMPLIED> ]><properties/>", {}, true},
      {"entity", "<!doctype p><!entity x \"y\"><properties/>", {}, true},
      {"unclosed document type", "<!DOCTYPE properties", {}, true},
      {"other root", "<props/>", {}, true},
      {"not XML", "<properties>", {}, true},
      {"65537 bytes", "<properties>" + std::string(65537 - 25, ' ') + "</properties>", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    u::UdfDocument document;
    u::UdfPackage package{"", c.xml, std::nullopt};
    u::read_udf_properties(document, package);
    EXPECT_EQ(document.properties, c.properties);
    // An unreadable file costs exactly one warning and leaves the property list empty. The
    // document is not marked incomplete, because that flag is not used for the properties.
    EXPECT_EQ(document.warnings.size(), c.unreadable ? 1u : 0u);
    if (c.unreadable) EXPECT_EQ(document.warnings[0], u::UdfRenderNote::PropertiesUnreadable);
    EXPECT_FALSE(document.incomplete);
  }
  // No file: nothing changes.
  u::UdfDocument document;
  // The property set beforehand shows that a package without the file leaves the list alone and
  // does not clear it.
  document.properties = {{u::UdfPropertyKey::RegistryNumber, "kept"}};
  u::read_udf_properties(document, u::UdfPackage{"", std::nullopt, std::nullopt});
  EXPECT_EQ(document.properties.size(), 1u);
}

}  // namespace
