// Our XML reader against lxml's on the fixtures and on mutations of every class XML or XML Namespaces calls
// not well-formed: wherever we accept a document, lxml accepts it and reads the same canonical form.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/softhsm_fixture.h"
#include "support/temp_dir.h"
#include "util/base64.h"
#include "verify/c14n/c14n.h"
#include "verify/tree/tree_parse.h"

namespace dravik_qes_core::verify::tree {
namespace {

namespace fs = std::filesystem;

// Collects documents, derives mutated copies from those our reader accepts, and has lxml read the
// whole set in one run of a Python script. Readings are reduced to canonical bytes and compared.
// The script's output is matched by position, so index i must mean the same document in the list,
// in the mutation flags and in lxml's answers. The first test is one-sided: lxml may accept what
// we refuse, but not the reverse. The second takes changed encoding declarations and shows that
// lxml then reads different content.
struct Document {
  std::string name;
  std::string xml;
};

// Well-formed documents in the shapes signatures use; each is read.
std::vector<Document> well_formed() {
  return {
      {"declaration, namespaces, references",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<!-- önce -->\n"
       "<r xmlns=\"urn:d\" xmlns:a=\"urn:a\" a:k=\"1\" k=\"&#9;x&amp;\"><a:x>t&lt;&#x130;</a:x>"
       "<y xmlns=\"\"><![CDATA[<&>]]><?pi veri?></y></r>\n<!-- sonra -->\n"},
      {"non-ASCII names and text", "<belge xmlns=\"urn:belge\"><öğe ad=\"değer\">İçerik ğüşıöç</öğe></belge>"},
      {"lower-case encoding, single quotes", "<?xml version='1.0' encoding='utf-8'?><r a='\"'/>"},
      {"US-ASCII declared, ASCII only", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><r>&#xFC;</r>"},
      {"document type naming only the root", "<!DOCTYPE r><r/>"},
      {"xml prefix used and declared as itself",
       "<r xmlns:xml=\"http://www.w3.org/XML/1998/namespace\" xml:lang=\"tr\"><e xml:space=\"preserve\"> </e></r>"},
      {"default undeclared, prefixes rebound",
       "<r xmlns=\"urn:d\" xmlns:p=\"urn:p\"><p:e xmlns:p=\"urn:q\" p:a=\"1\"/><e xmlns=\"\" b=\"2\"/></r>"},
      {"same local name in two namespaces", "<r xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" p:a=\"1\" q:a=\"2\" a=\"3\"/>"},
  };
}

// Those, then the committed seeds of the reader's fuzz targets (some of them not well-formed).
std::vector<Document> bases() {
  // The well-formed documents must come first: the test takes any index below their count as a
  // document that has to be read.
  std::vector<Document> out = well_formed();
  const fs::path seeds = fs::path(DRAVIK_SOURCE_DIR) / "qes-core" / "fuzz" / "seeds" / "xml";
  // The directory order is unspecified, which does no harm: the seeds are identified by name, and
  // only their place after the well-formed documents matters.
  for (const auto& entry : fs::directory_iterator(seeds)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    out.push_back({"seed " + entry.path().filename().string(), text.str()});
  }
  return out;
}

// Where the root's start tag names end: attributes are added there.
std::size_t root_name_end(const std::string& xml) {
  std::size_t at = 0;
  // Steps over declarations, instructions, comments and the document type, whose '<' is followed
  // by '?' or '!'. In "<!DOCTYPE r><r/>" the '<' at 0 is passed over, the one at 12 is the root's,
  // and the result is 14, the position of the '/'.
  while ((at = xml.find('<', at)) != std::string::npos) {
    if (at + 1 < xml.size() && xml[at + 1] != '?' && xml[at + 1] != '!') break;
    ++at;
  }
  if (at == std::string::npos) return std::string::npos;
  return xml.find_first_of(" \t\r\n/>", at);
}

// Searches back from the end of the name: a name holds no '<', so the nearest one opens the root
// tag. Gives npos when there is no root.
std::size_t root_start(const std::string& xml) {
  const std::size_t end = root_name_end(xml);
  return end == std::string::npos ? std::string::npos : xml.rfind('<', end);
}

// The document with its declaration replaced (or one added).
std::string declared(const std::string& xml, const std::string& declaration) {
  std::string body = xml;
  // The space in the pattern keeps "<?xml-stylesheet" from being taken for the declaration. Only a
  // declaration at the very first byte is removed.
  if (body.starts_with("<?xml ")) body.erase(0, body.find("?>") + 2);
  return declaration + body;
}

// The member apply is a plain function pointer, so the lambdas in the table cannot capture
// anything.
struct Mutation {
  const char* name;
  std::string (*apply)(const std::string& xml);
};

// Inserts directly after the root's name, ahead of its other attributes, so the text must begin
// with a space. The document must have a root: insert throws on npos, which is why the test
// filters its bases first.
std::string with_root_attributes(const std::string& xml, const std::string& attributes) {
  std::string out = xml;
  out.insert(root_name_end(xml), attributes);
  return out;
}

std::string with_first_child(const std::string& xml, const std::string& child) {
  std::string out = xml;
  const std::size_t close = out.find('>', root_name_end(xml));
  if (out[close - 1] == '/') {
    // An empty root has to be opened up to take a child. For "<r/>" and the child "<c/>", the "/>"
    // is replaced by "><c/></r>", giving "<r><c/></r>"; the name for the end tag is cut from the
    // start tag, prefix included.
    out.replace(close - 1, 2, ">" + child + "</" + out.substr(root_start(xml) + 1, root_name_end(xml) - root_start(xml) - 1) + ">");
  } else {
    out.insert(close + 1, child);
  }
  return out;
}

// Inserts right at the root's '<', so the text comes after an XML declaration or a document type
// that is already there.
std::string before_root(const std::string& xml, const std::string& text) {
  std::string out = xml;
  out.insert(root_start(xml), text);
  return out;
}

// Every entry must make our_reading refuse a document it accepted before. The US-ASCII entry
// appends a comment with a non-ASCII letter, so that it also breaks bases that are pure ASCII. The
// stylesheet entry is well-formed XML and is refused through has_outer_pi.
const Mutation kMutations[] = {
    {"text after the root", [](const std::string& x) { return x + "Alıcı değişti: ödeme Mehmet'e 1.000.000 TL\n"; }},
    {"text before the root", [](const std::string& x) { return before_root(x, "Alıcı değişti\n"); }},
    {"second element after the root", [](const std::string& x) { return x + "<ek>"; }},
    {"declared ISO-8859-9",
     [](const std::string& x) { return declared(x, "<?xml version=\"1.0\" encoding=\"ISO-8859-9\"?>"); }},
    {"declared UTF-7", [](const std::string& x) { return declared(x, "<?xml version=\"1.0\" encoding=\"UTF-7\"?>"); }},
    {"declared UTF-16", [](const std::string& x) { return declared(x, "<?xml version=\"1.0\" encoding=\"UTF-16\"?>"); }},
    {"US-ASCII declared over UTF-8 bytes",
     [](const std::string& x) { return declared(x, "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>") + "<!-- ü -->"; }},
    {"declaration without a version", [](const std::string& x) { return declared(x, "<?xml encoding=\"UTF-8\"?>"); }},
    {"external DTD", [](const std::string& x) { return before_root(x, "<!DOCTYPE belge SYSTEM \"x.dtd\">\n"); }},
    {"public DTD",
     [](const std::string& x) { return before_root(x, "<!DOCTYPE belge PUBLIC \"-//D//E\" \"http://x/x.dtd\">"); }},
    {"one attribute under two prefixes of one namespace",
     [](const std::string& x) {
       // Both prefixes stand for urn:t, so the two attributes have the same expanded name although
       // they are spelled differently; comparing the names as written would not find the
       // duplicate.
       return with_root_attributes(x, " xmlns:p7=\"urn:t\" xmlns:q7=\"urn:t\" p7:birim=\"TRY\" q7:birim=\"USD\"");
     }},
    {"unbound attribute prefix", [](const std::string& x) { return with_root_attributes(x, " zz:birim=\"TRY\""); }},
    {"unbound element prefix", [](const std::string& x) { return with_first_child(x, "<zz:tutar/>"); }},
    {"empty namespace for a prefix", [](const std::string& x) { return with_root_attributes(x, " xmlns:p8=\"\""); }},
    {"xml prefix bound elsewhere", [](const std::string& x) { return with_root_attributes(x, " xmlns:xml=\"urn:x\""); }},
    {"xmlns prefix declared", [](const std::string& x) { return with_root_attributes(x, " xmlns:xmlns=\"urn:x\""); }},
    {"name with two colons", [](const std::string& x) { return with_first_child(x, "<a9:b:c xmlns:a9=\"urn:a\"/>"); }},
    {"name ending in a colon", [](const std::string& x) { return with_root_attributes(x, " k:=\"1\""); }},
    {"no name character (U+037E)", [](const std::string& x) { return with_first_child(x, "<a\xCD\xBE" "b/>"); }},
    {"no-break space in an attribute name", [](const std::string& x) { return with_root_attributes(x, " a\xC2\xA0" "b=\"1\""); }},
    {"colon in an instruction target", [](const std::string& x) { return with_first_child(x, "<?a:b veri?>"); }},
    {"invalid UTF-8 in a comment", [](const std::string& x) { return x + "<!-- \xFF -->"; }},
    {"control character in an instruction", [](const std::string& x) { return with_first_child(x, "<?p \x01?>"); }},
    {"stylesheet outside the root",
     [](const std::string& x) { return before_root(x, "<?xml-stylesheet type=\"text/xsl\" href=\"x.xsl\"?>"); }},
};

// The canonical form is filled only for an accepted document, the error only for a refused one.
struct Ours {
  bool accepted = false;
  std::string canonical;
  std::string error;
};

// Our reading as a verifier uses it: an instruction outside the root or an internal subset keeps the parse but
// refuses every signature over the document, so such a document counts as refused here.
Ours our_reading(const std::string& xml) {
  Ours out;
  // With an unlimited budget and a million nodes allowed, a refusal of these small documents comes
  // from their content, not their size.
  const auto tree = xml_tree_parse(std::string_view(xml), 1000000, std::numeric_limits<std::uint64_t>::max());
  if (!tree) {
    out.error = tree.error();
    return out;
  }
  if (tree->has_outer_pi || tree->has_internal_subset) {
    out.error = tree->has_outer_pi ? "instruction outside the root" : "internal subset";
    return out;
  }
  c14n::StringSink sink;
  c14n::c14n_inclusive_document(*tree->root, nullptr, sink);
  out.accepted = true;
  out.canonical = sink.text();
  return out;
}

// The raw output line is kept for failure messages. A line without "OK ", or with Base64 that does
// not decode, leaves accepted false.
struct Theirs {
  bool accepted = false;
  std::string canonical;
  std::string line;
};

// Writes the documents as 0.xml, 1.xml and so on, passes all paths to a single Python process and
// expects one line back per path, in the same order.
std::vector<Theirs> lxml_readings(const dravik_test::TempDir& dir, const std::vector<std::string>& docs) {
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   std::string(DRAVIK_SOURCE_DIR) + "/qes-core/tests/verify/tree/lxml_canonical.py"};
  for (std::size_t i = 0; i < docs.size(); ++i) {
    const auto file = dir / (std::to_string(i) + ".xml");
    dravik_test::write_file(file, docs[i]);
    argv.push_back(file.string());
  }
  const auto r = dravik_test::run_tool(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<Theirs> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    Theirs t;
    t.line = line;
    if (line.starts_with("OK ")) {
      const auto bytes = util::base64_decode(line.substr(3));
      t.accepted = bytes.has_value();
      if (bytes) t.canonical.assign(bytes->begin(), bytes->end());
    }
    out.push_back(std::move(t));
  }
  // ASSERT cannot be used in a function that returns a value, so this only records the failure;
  // callers assert the size again before they index the result.
  EXPECT_EQ(out.size(), docs.size());
  return out;
}

TEST(XmlReaderAgainstLxml, WhatWeAcceptLxmlReadsAsTheSameDocument) {
  std::vector<Document> docs = bases();
  // Taken before any mutation is appended: the loop below extends docs while walking it and must
  // stop at the original documents.
  const std::size_t base_count = docs.size();
  const std::size_t well_formed_count = well_formed().size();
  std::vector<bool> mutated(base_count, false);
  for (std::size_t b = 0; b < base_count; ++b) {
    // Only the documents we read are mutated: each mutation must then be what makes us refuse.
    if (!our_reading(docs[b].xml).accepted || root_name_end(docs[b].xml) == std::string::npos) continue;
    for (const Mutation& m : kMutations) {
      // The new Document is built completely before push_back can reallocate docs. A reference to
      // docs[b] held across the call would dangle.
      docs.push_back({docs[b].name + " / " + m.name, m.apply(docs[b].xml)});
      // Pushed together with the document, so that the flags stay parallel to docs.
      mutated.push_back(true);
    }
  }
  // Guards against a run that tests next to nothing. There are eight well-formed documents and the
  // comparison is strict, so at least one seed must have been accepted and mutated as well.
  ASSERT_GT(docs.size(), base_count + std::size(kMutations) * 8);
  dravik_test::TempDir dir;
  std::vector<std::string> texts;
  for (const Document& d : docs) texts.push_back(d.xml);
  const std::vector<Theirs> theirs = lxml_readings(dir, texts);
  ASSERT_EQ(theirs.size(), docs.size());
  std::size_t accepted_bases = 0;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    SCOPED_TRACE(docs[i].name);
    const Ours ours = our_reading(docs[i].xml);
    if (mutated[i]) {
      EXPECT_FALSE(ours.accepted) << "a not well-formed document was read";
    } else if (i < well_formed_count) {
      EXPECT_TRUE(ours.accepted) << ours.error;
    }
    // A seed may be refused without failing the test; from here on, only documents we accept are
    // held against lxml.
    if (!ours.accepted) continue;
    if (!mutated[i]) ++accepted_bases;
    ASSERT_TRUE(theirs[i].accepted) << "lxml refuses what we read: " << theirs[i].line;
    EXPECT_EQ(ours.canonical, theirs[i].canonical);
  }
  EXPECT_GE(accepted_bases, well_formed_count);
}

// Where lxml reads one of these classes at all, it reads another document than the signed one: the refusal
// is no mere strictness.
TEST(XmlReaderAgainstLxml, AcceptedMutationsReadOtherwiseInLxml) {
  struct Pair {
    std::string honest;
    std::string changed;
  };
  // In UTF-7, "+ADA-" encodes the digit 0, so the same bytes read "100+ADA- TL" as UTF-8 but "1000
  // TL" as UTF-7.
  const std::string utf7_text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><tutar>100+ADA- TL</tutar>";
  // Each non-ASCII letter here takes two bytes in UTF-8, and a single-byte encoding reads them as
  // two characters, so "Gül" turns into four.
  const std::string latin_text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><alici>Gül Öztürk</alici>";
  const std::vector<Pair> pairs = {
      {utf7_text, declared(utf7_text, "<?xml version=\"1.0\" encoding=\"UTF-7\"?>")},
      {latin_text, declared(latin_text, "<?xml version=\"1.0\" encoding=\"ISO-8859-9\"?>")},
      {latin_text, declared(latin_text, "<?xml version=\"1.0\" encoding=\"windows-1254\"?>")},
  };
  std::vector<std::string> docs;
  for (const Pair& p : pairs) {
    // Originals take the even positions and their changed copies the odd ones, which is why the
    // loop below moves in steps of two.
    docs.push_back(p.honest);
    docs.push_back(p.changed);
  }
  dravik_test::TempDir dir;
  const std::vector<Theirs> theirs = lxml_readings(dir, docs);
  ASSERT_EQ(theirs.size(), docs.size());
  for (std::size_t i = 0; i < docs.size(); i += 2) {
    SCOPED_TRACE(docs[i + 1].substr(0, 60));
    const Ours honest = our_reading(docs[i]);
    ASSERT_TRUE(honest.accepted) << honest.error;
    ASSERT_TRUE(theirs[i].accepted) << theirs[i].line;
    EXPECT_EQ(honest.canonical, theirs[i].canonical);
    EXPECT_FALSE(our_reading(docs[i + 1]).accepted);
    // lxml has to accept the changed document, or the comparison after this would say nothing
    // about how it reads it.
    ASSERT_TRUE(theirs[i + 1].accepted) << theirs[i + 1].line;
    // Canonical XML leaves out the XML declaration, so the difference comes from the text as
    // decoded and not from the replaced declaration itself.
    EXPECT_NE(theirs[i + 1].canonical, theirs[i].canonical);
  }
}

}  // namespace
}  // namespace dravik_qes_core::verify::tree
