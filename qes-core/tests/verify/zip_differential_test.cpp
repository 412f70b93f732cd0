// What the ZIP reader accepts is what Python's zipfile and `unzip -p` extract, over generated mutations of
// containers written by zip(1) and zipfile; and the crafted forms of signed ASiC-S, ASiC-E, e-Yazışma and UDF
// containers are never GECERLI while their harmless variations stay as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cms/openssl_cms.h"
#include "eyp/eyp_fixture.h"
#include "support/pades_fixtures.h"
#include "support/temp_dir.h"
#include "udf/udf_fixture.h"
#include "verify/dispatch.h"
#include "verify/zip_command.h"
#include "verify/zip_reader.h"
#include "xades/xades_fixture.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
namespace x = dravik_test::xades;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using View = std::vector<std::pair<std::string, std::string>>;  // (stored name, bytes), sorted

// Takes archives from different writers, has a Python script derive many altered copies, and
// checks what our code makes of each. The script labels every copy as one to accept or to refuse,
// and that label is the expected result. Archives are compared as sorted lists of name and bytes,
// read once by our reader, once by zipfile and once by unzip. The first test calls the reader
// alone on unsigned content. The second sends signed containers through the whole verification and
// compares each copy with the report on the untouched container.
const std::string kScript = std::string(DRAVIK_SOURCE_DIR) + "/qes-core/tests/verify/zip_mutations.py";
// The ratio check is off and the size limits are 512 MiB, so the small archives here are refused
// for their structure and not for their size or compression.
const v::ZipLimits kLimits{.ratio_check = false, .max_ratio = 0, .max_entries = 4096, .max_entry_size = 536870912,
                           .max_total_size = 536870912};

// One generated archive with the script's expectation. The label names the kind of change; it
// appears in failure traces and is collected in refused_labels.
struct Mutation {
  fs::path file;
  bool accept = false;
  std::string label;
};

// A final newline adds no empty entry, while an empty line in the middle is kept: "a\nb\n" gives a
// and b, "a\n\nb" gives a, an empty string and b.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    // Without a newline, nl is npos and the length is still larger than what remains, so substr
    // stops at the end of the text.
    out.push_back(text.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

// The generator's cases over `base`, written under `out`; `target` names the member whose content they replace.
std::vector<Mutation> mutations(const fs::path& base, const fs::path& out, const std::string& target) {
  const auto r = t::run_command({"/usr/bin/python3", kScript, "make", base.string(), out.string(), target});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::vector<Mutation> found;
  for (const std::string& line : lines_of(r.out)) {
    // A line holds file name, expectation and label, split by tabs. In "c1.zip\taccept\tx" the
    // tabs are at 6 and 13, so the middle field is the 6 characters from 7. Anything but the exact
    // word accept means the archive is to be refused.
    const std::size_t a = line.find('\t');
    const std::size_t b = line.find('\t', a + 1);
    found.push_back(Mutation{out / line.substr(0, a), line.substr(a + 1, b - a - 1) == "accept", line.substr(b + 1)});
  }
  // Without a lower bound, a script that ran but printed little would let the loops over its cases
  // pass with nothing tested.
  EXPECT_GE(found.size(), 30u);
  return found;
}

// Turns each pair of digits into a byte, so "3041" gives "0A". The bound i + 1 also holds for
// empty input and leaves out an odd last digit.
std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Names and contents arrive as hex, so a tab, newline or NUL in them cannot break the line format.
std::optional<View> zipfile_view(const fs::path& file) {
  const auto r = t::run_command({"/usr/bin/python3", kScript, "view", file.string()});
  if (r.exit_code != 0) return std::nullopt;
  View view;
  for (const std::string& line : lines_of(r.out)) {
    // Cannot be mistaken for a member, since R and O are not hex digits.
    if (line.starts_with("ERROR")) return std::nullopt;
    const std::size_t tab = line.find('\t');
    view.emplace_back(unhex(line.substr(0, tab)), unhex(line.substr(tab + 1)));
  }
  // Sorting removes the order of the directory from the comparison. Two members with the same name
  // both stay in the list, which a map would hide.
  std::sort(view.begin(), view.end());
  return view;
}

// unzip's wildcards matched literally.
std::string literal_pattern(const std::string& name) {
  std::string out;
  for (char c : name) {
    // A bracket pair around one character matches that character itself: "a*b[1]" becomes
    // "a[*]b[[]1]". A closing bracket on its own needs no such treatment.
    if (c == '[' || c == '*' || c == '?') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

// What zipinfo lists and `unzip -p` writes, member by member; nothing when either complains at all.
std::optional<View> unzip_view(const fs::path& file) {
  const auto listed = t::run_command({"env", "LC_ALL=C.UTF-8", "zipinfo", "-1", file.string()});
  if (listed.exit_code != 0) return std::nullopt;
  View view;
  for (const std::string& name : lines_of(listed.out)) {
    // A directory has no content to extract, so it is entered with empty bytes and still takes
    // part in the comparison of names.
    if (name.ends_with("/")) {
      view.emplace_back(name, "");
      continue;
    }
    const auto data = t::run_command({"env", "LC_ALL=C.UTF-8", "unzip", "-p", file.string(), literal_pattern(name)});
    if (data.exit_code != 0) return std::nullopt;
    view.emplace_back(name, data.out);
  }
  std::sort(view.begin(), view.end());
  return view;
}

// Nothing is returned when zip_open refuses the archive, which the tests compare with the script's
// expectation.
std::optional<View> our_view(const std::string& bytes) {
  auto entries = v::zip_open(bytes, kLimits);
  if (!entries) return std::nullopt;
  View view;
  for (v::ZipEntry& e : *entries) view.emplace_back(std::move(e.name), std::move(e.data));
  std::sort(view.begin(), view.end());
  return view;
}

// An archive we accept: both extractors read exactly the members and bytes we verify.
void expect_extractors_agree(const fs::path& file, const View& ours) {
  const std::optional<View> python = zipfile_view(file);
  const std::optional<View> unzip = unzip_view(file);
  // A failed ASSERT leaves this helper and not the calling test, so the remaining mutations are
  // still tried.
  ASSERT_TRUE(python);
  ASSERT_TRUE(unzip);
  EXPECT_EQ(*python, ours);
  EXPECT_EQ(*unzip, ours);
}

// The bases differ in how they were written: stored members from zip -0, a mix of stored and
// deflated members with a directory entry from zipfile, and a recursive zip of a directory tree.
TEST(ZipDifferential, WhatWeAcceptIsWhatZipfileAndUnzipExtract) {
  t::TempDir dir;
  // Need not be a real signature, because this test opens archives and verifies nothing.
  const std::string p7s(300, '\x30');
  struct Base {
    const char* name;
    Bytes zip;
    // Has to be the stored name of a member in zip, as the script replaces that member's content.
    std::string target;
  };
  std::vector<Base> bases;
  bases.push_back({"asic-s by zip -0", t::zip_of(dir.path(), {{"mimetype", "application/vnd.etsi.asic-s+zip"},
                                                              {"data.txt", "konteyner verisi: 100 TL"},
                                                              {"META-INF/signature.p7s", p7s}}),
                   "data.txt"});
  {
    const auto script = dir / "python_base.py";
    t::write_file(script,
                  "import sys, zipfile\n"
                  "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                  "    z.writestr('mimetype', 'application/vnd.etsi.asic-e+zip', zipfile.ZIP_STORED)\n"
                  "    z.writestr('Belgeler/', '')\n"
                  "    z.writestr('Belgeler/Fatura.xml', '<fatura><tutar>100 TL</tutar></fatura>' * 20)\n"
                  "    z.writestr('Belgeler/ek.txt', 'ek dosya', zipfile.ZIP_STORED)\n"
                  "    z.writestr('META-INF/signatures.xml', '<imza/>' * 30)\n");
    ASSERT_EQ(t::run_command({"/usr/bin/python3", script.string(), (dir / "py.zip").string()}).exit_code, 0);
    bases.push_back({"asic-e by zipfile", t::read_bytes(dir / "py.zip"), "Belgeler/Fatura.xml"});
  }
  {
    const fs::path src = dir / "tree";
    fs::create_directories(src / "Ustveri");
    fs::create_directories(src / "UstYazi");
    t::write_file(src / "Ustveri" / "Ustveri.xml", std::string(2000, 'u'));
    t::write_file(src / "UstYazi" / "yazi.pdf", "%PDF-1.7\n% ust yazi\n");
    // Run through a shell for the cd, so that names are stored relative to the tree. The archive
    // is written beside the directory, not into it. Without -X, zip also adds its usual extra
    // fields, which the other two bases lack.
    ASSERT_EQ(std::system(("cd '" + src.string() + "' && zip -q -r ../tree.zip .").c_str()), 0);
    bases.push_back({"package by zip -r", t::read_bytes(dir / "tree.zip"), "UstYazi/yazi.pdf"});
  }
  // Collected over all bases, since a form need not arise from each of them.
  std::set<std::string> refused_labels;
  for (std::size_t b = 0; b < bases.size(); ++b) {
    SCOPED_TRACE(bases[b].name);
    // zip_of returns an empty vector when the zip command fails.
    ASSERT_FALSE(bases[b].zip.empty());
    const fs::path base = dir / ("base-" + std::to_string(b) + ".zip");
    t::write_bytes(base, bases[b].zip);
    for (const Mutation& m : mutations(base, dir / ("cases-" + std::to_string(b)), bases[b].target)) {
      SCOPED_TRACE(m.label);
      const std::optional<View> ours = our_view(t::read_file(m.file));
      // Checks both directions: a harmless variation that we refuse fails here just like a crafted
      // one that we accept.
      EXPECT_EQ(ours.has_value(), m.accept);
      if (!ours) {
        refused_labels.insert(m.label);
        continue;
      }
      expect_extractors_agree(m.file, *ours);
    }
  }
  // Every refused form was generated (and refused) over at least one base.
  for (const char* label : {"two directories", "count below the records", "local sizes", "local crc", "local flags",
                            "local method", "unicode path renames", "zip64 locator", "zip64 extra", "dot slash twin",
                            "case twin", "trailing dot twin", "double slash twin", "backslash twin",
                            "nfc and nfd twins", "duplicate name", "file and folder", "climbing name",
                            "absolute name", "drive letter", "nul in name", "bytes before",
                            "bytes before, offsets unshifted", "bytes between", "bytes after the end",
                            "end record in the comment", "overlapping members", "unreadable extra",
                            "lying descriptor", "stored crc mismatch", "bytes after the deflate stream"}) {
    // The labels must match the script's text exactly; renaming one there makes this fail even
    // though the form is still refused.
    EXPECT_TRUE(refused_labels.contains(label)) << label;
  }
}

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// False for a report with no signatures, so a container refused before any signature was read also
// counts as not valid.
bool any_valid(const v::VerifyReport& r) {
  return std::any_of(r.signatures.begin(), r.signatures.end(),
                     [](const v::SignatureReport& s) { return s.verdict == v::VerdictTr::Gecerli; });
}

// Each signed container and every generated form of it through the whole verification: the refused forms are
// unverifiable and never GECERLI; the harmless ones (the untouched container among them) read as the untouched
// container does, and zipfile and unzip extract from them exactly what we read.
void check_container(const t::TempDir& dir, const std::string& kind, const Bytes& zip, const std::string& target,
                     const Bytes& root) {
  SCOPED_TRACE(kind);
  ASSERT_FALSE(zip.empty());
  // The baseline must be valid first. Otherwise the refused forms below would pass for an
  // unrelated reason, such as a broken fixture.
  const v::VerifyReport untouched = v::verify_file_dispatch(zip, std::nullopt, {root}, now());
  ASSERT_TRUE(any_valid(untouched)) << untouched.note.value_or("");
  // The kind names the archive and its case directory, so callers that share a directory need
  // different kinds.
  const fs::path base = dir / (kind + ".zip");
  t::write_bytes(base, zip);
  for (const Mutation& m : mutations(base, dir / (kind + "-cases"), target)) {
    SCOPED_TRACE(m.label);
    const Bytes bytes = t::read_bytes(m.file);
    const v::VerifyReport r = v::verify_file_dispatch(bytes, std::nullopt, {root}, now());
    if (m.accept) {
      // What was verified is what a user extracts from the container.
      const std::optional<View> ours = our_view(t::read_file(m.file));
      ASSERT_TRUE(ours);
      expect_extractors_agree(m.file, *ours);
      // A harmless variation must keep the overall verdict and the number of signatures, not
      // merely contain one valid signature.
      EXPECT_EQ(r.overall, untouched.overall);
      EXPECT_EQ(r.signatures.size(), untouched.signatures.size());
      EXPECT_TRUE(any_valid(r)) << r.note.value_or("");
      continue;
    }
    EXPECT_FALSE(any_valid(r)) << r.note.value_or("");
    EXPECT_NE(r.overall, v::VerdictTr::Gecerli);
    // The size is checked first because the comparison reads four bytes. They are the mark of a
    // local file header, with which an archive begins when nothing stands before its first member.
    if (bytes.size() >= 4 && std::equal(bytes.begin(), bytes.begin() + 4, "PK\x03\x04")) {
      EXPECT_TRUE(r.unverifiable) << r.note.value_or("");
    } else {
      // Bytes before the first member: the file is not taken for a container at all, so nothing in it is judged.
      EXPECT_TRUE(r.signatures.empty()) << r.note.value_or("");
    }
  }
}

// Each block signs content with a PKI made for it and hands that PKI's root to check_container.
// The target is the content member whose replacement must not go unnoticed.
TEST(ZipDifferential, CraftedFormsOfSignedContainersAreNeverValid) {
  t::TempDir dir;
  const std::string data = "konteyner verisi: ödeme 100 TL";
  {
    const t::OpensslPki pki = t::openssl_pki(dir.path(), "s", "ec:P-256");
    // The same string is written to the signed file and to the archive member; if the two
    // differed, the untouched container would already fail.
    t::write_file(dir / "data.txt", data);
    const Bytes sig = t::openssl_cms_sign(dir.path(), pki, dir / "data.txt", {});
    ASSERT_FALSE(sig.empty());
    check_container(dir, "asic-s",
                    t::zip_of(dir.path(), {{"mimetype", "application/vnd.etsi.asic-s+zip"},
                                           {"data.txt", data},
                                           {"META-INF/signature.p7s", t::to_string(sig)}}),
                    "data.txt", pki.root_der);
  }
  {
    // A directory of its own keeps this PKI and data.txt apart from the ASiC-S ones, while
    // check_container goes on writing into dir.
    t::TempDir xdir;
    const t::OpensslPki pki = t::openssl_pki(xdir.path(), "x", "ec:P-256");
    t::write_file(xdir / "data.txt", data);
    const std::string xml = x::xmlsec_sign(
        xdir.path(), pki, x::xades_template({.shape = x::Shape::AsicDetached, .method = "ecdsa-sha256"}, pki.leaf_der));
    ASSERT_FALSE(xml.empty());
    check_container(dir, "asic-e",
                    t::zip_of(dir.path(), {{"mimetype", "application/vnd.etsi.asic-e+zip"},
                                           {"data.txt", data},
                                           {"META-INF/signatures.xml", xml}}),
                    "data.txt", pki.root_der);
  }
  {
    t::eyp::Fixture f;
    // The fixture brings its own PKI and directory, so the root passed below comes from f.
    const std::string zip = f.build().zip(f.dir.path(), true);
    check_container(dir, "eyp", Bytes(zip.begin(), zip.end()), "UstYazi/yazi.pdf", f.pki.root_der);
  }
  {
    const t::OpensslPki pki = t::openssl_pki(dir.path(), "u", "ec:P-256");
    t::udf::ContentBuilder b;
    const std::string content =
        b.xml("<paragraph>" + b.run("Davanın KABULÜNE karar verildi.", "") + "</paragraph>", "", "format_id=\"1.8\"");
    t::write_file(dir / "content.xml", content);
    // The CMS signature covers the bytes of content.xml and goes into the archive as sign.sgn,
    // next to the same content string.
    const Bytes sig = t::openssl_cms_sign(dir.path(), pki, dir / "content.xml", {});
    ASSERT_FALSE(sig.empty());
    const std::string zip = t::udf::zip_with_python(dir.path(), {{"content.xml", content}, {"sign.sgn", t::to_string(sig)}}, true);
    check_container(dir, "udf", Bytes(zip.begin(), zip.end()), "content.xml", pki.root_der);
  }
}

}  // namespace
