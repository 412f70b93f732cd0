// The XML tree reader: limits with their exact texts, malformed input (also refused by xmllint), line ends and stored
// nodes.
#include "verify/tree/tree_parse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/softhsm_fixture.h"
#include "support/temp_dir.h"
#include "verify/tree/accessors.h"

namespace dravik_qes_core::verify::tree {
namespace {

constexpr std::uint64_t kNoBudget = std::numeric_limits<std::uint64_t>::max();

std::expected<XmlTree, std::string> parse(const std::string& xml, std::uint64_t limit = 1000000,
                                          std::uint64_t budget = kNoBudget) {
  return xml_tree_parse(std::string_view(xml), limit, budget);
}

std::string nested(int depth, const std::string& inner = "") {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "<e>";
  s += inner;
  for (int i = 0; i < depth; ++i) s += "</e>";
  return s;
}

std::string with_attributes(int count) {
  std::string s = "<r xmlns=\"urn:d\" xmlns:p=\"urn:p\"";
  for (int i = 2; i < count; ++i) s += " a" + std::to_string(i) + "=\"v\"";
  return s + "/>";
}

const std::string kDepthText = "XML çok derin iç içe (en fazla 128 düzey)";

TEST(XmlTreeLimits, NestingAttributesNodesAndBudget) {
  struct Case {
    std::string name;
    std::string xml;
    std::uint64_t limit;
    std::uint64_t budget;
    std::string error;  // empty: parses
  };
  // <r>x<b/><!--c--><?p d?><![CDATA[z]]></r> counts r, "x", b, the instruction and the CDATA section: 5 nodes;
  // one attribute adds one more.
  const std::string five = "<r>x<b/><!--c--><?p d?><![CDATA[z]]></r>";
  const std::string six = "<r k=\"v\">x<b/><!--c--><?p d?><![CDATA[z]]></r>";
  const std::vector<Case> cases = {
      {"128 levels", nested(128), 1000, kNoBudget, ""},
      {"129 levels", nested(129), 1000, kNoBudget, kDepthText},
      {"empty tag inside the 128th", nested(128, "<leaf/>"), 1000, kNoBudget, ""},
      {"256 attributes", with_attributes(256), 1000, kNoBudget, ""},
      {"257 attributes", with_attributes(257), 1000, kNoBudget, "XML_TOO_MANY_NODES"},
      {"N nodes, limit N", five, 5, kNoBudget, ""},
      {"N+1 nodes, limit N", five, 4, kNoBudget, "XML_TOO_MANY_NODES"},
      {"attribute counts", six, 6, kNoBudget, ""},
      {"attribute over the limit", six, 5, kNoBudget, "XML_TOO_MANY_NODES"},
      {"estimate within budget", "<r/>", 10, 168 + 33 + 32, ""},
      {"estimate over budget", "<r/>", 10, 168 + 32, "XML_TOO_MANY_NODES"},
  };
  for (const auto& c : cases) {
    const auto tree = parse(c.xml, c.limit, c.budget);
    if (c.error.empty()) {
      EXPECT_TRUE(tree.has_value()) << c.name << ": " << (tree ? "" : tree.error());
    } else {
      ASSERT_FALSE(tree.has_value()) << c.name;
      EXPECT_EQ(tree.error(), c.error) << c.name;
    }
  }
}

TEST(XmlTreeLimits, FreeWhiteSpaceRunsUpToTwicePerTag) {
  // Three tags, six blank runs; each run sits between tags so none merges.
  const std::string xml = "<r>\n<a/>\n \n<b/>\t\n</r>";
  // Tags: r, a, b. Blank runs: "\n" (after r), "\n \n" (after a), "\t\n" (after b): 3 runs, all free.
  EXPECT_TRUE(parse(xml, 3).has_value());
  // Runs beyond twice the tags seen so far are counted: after one tag, two runs are free, the third counts.
  const std::string crowded = "<r><!--1--> <!--2--> <!--3--> </r>";
  EXPECT_TRUE(parse(crowded, 2).has_value());
  const auto over = parse(crowded, 1);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "XML_TOO_MANY_NODES");
  // Runs are stored as text nodes even when free.
  const auto tree = parse(xml, 3);
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(tree->root->children.size(), 5u);
}

TEST(XmlTreeStructure, RootErrors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<a/><b/>", "multiple root elements"},
      {"<a></a><b>x</b>", "multiple root elements"},
      {"", "no root element"},
      {"<?xml version=\"1.0\"?><!-- only a comment -->", "no root element"},
      {"<r>", "no root element"},
      {"</r>", "unbalanced end tag"},
      {"<r/></r>", "unbalanced end tag"},
  };
  for (const auto& [xml, error] : cases) {
    const auto tree = parse(xml);
    ASSERT_FALSE(tree.has_value()) << xml;
    EXPECT_EQ(tree.error(), error) << xml;
  }
  // An element started after a completed root is content after the root, which XML forbids, even when it is
  // never closed: refused, not discarded.
  const auto tree = parse("<?xml version=\"1.0\"?>\n<!-- c --><r/> <open>");
  ASSERT_FALSE(tree.has_value());
  EXPECT_EQ(tree.error(), "multiple root elements");
  // White space, comments and instructions after the root are allowed.
  const auto tail = parse("<?xml version=\"1.0\"?>\n<!-- c --><r/> \n<!-- d --><?p x?>\r\n");
  ASSERT_TRUE(tail.has_value()) << tail.error();
  EXPECT_EQ(tail->root->local, "r");
}

TEST(XmlTreeStructure, MalformedClassesGiveTheirPrefixAndXmllintRefusesThem) {
  struct Case {
    std::string name;
    std::string xml;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"mismatched end tag", "<a><b></a></b>", "XML parse: "},
      {"unclosed comment", "<a><!-- x </a>", "XML parse: "},
      {"unclosed CDATA", "<a><![CDATA[ x </a>", "XML parse: "},
      {"unclosed instruction", "<a><?pi x </a>", "XML parse: "},
      {"duplicate attribute", "<a x=\"1\" x=\"2\"/>", "attribute: "},
      {"unquoted attribute", "<a x=1/>", "attribute: "},
      {"attribute without value", "<a x/>", "attribute: "},
      {"invalid UTF-8 in text", "<a>\xC3\x28</a>", "text unescape: "},
      {"invalid UTF-8 in a value", "<a x=\"\xFF\"/>", "attr value: "},
      {"reference to NUL", "<a>&#0;</a>", "text unescape: "},
      {"reference to a surrogate", "<a>&#xD800;</a>", "text unescape: "},
      {"undeclared entity", "<a>&nbsp;</a>", "text unescape: "},
      {"undeclared entity in a value", "<a x=\"&foo;\"/>", "attr value: "},
      {"'<' in a value", "<a x=\"<\"/>", "attr value: "},
      {"bad name", "<1a/>", "XML parse: "},
  };
  dravik_test::TempDir dir;
  for (const auto& c : cases) {
    const auto tree = parse(c.xml);
    ASSERT_FALSE(tree.has_value()) << c.name;
    EXPECT_TRUE(tree.error().starts_with(c.prefix)) << c.name << ": " << tree.error();
    const auto file = dir / "case.xml";
    dravik_test::write_file(file, c.xml);
    const auto lint = dravik_test::run_tool({"xmllint", "--noout", "--nonet", file.string()});
    EXPECT_NE(lint.exit_code, 0) << c.name << ": xmllint accepted it";
  }
}

// What XML 1.0 and XML Namespaces call not well-formed beyond markup errors: content outside the root, names and
// prefixes, characters where nothing is shown, the declaration. xmllint reports each as an error (for the
// namespace rules it still exits 0, so its report is read).
TEST(XmlTreeStructure, NotWellFormedOrNotNamespaceWellFormedIsRefused) {
  struct Case {
    std::string name;
    std::string xml;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"text after the root", "<a/>Alıcı değişti", "XML parse: "},
      {"text before the root", "x<a/>", "XML parse: "},
      {"element after the root left open", "<a/><b>", "multiple root elements"},
      {"one attribute under two prefixes", "<a xmlns:p=\"urn:t\" xmlns:q=\"urn:t\" p:b=\"1\" q:b=\"2\"/>", "attribute: "},
      {"unbound element prefix", "<p:a/>", "XML parse: "},
      {"unbound attribute prefix", "<a p:b=\"1\"/>", "XML parse: "},
      {"empty namespace for a prefix", "<a xmlns:p=\"\"/>", "XML parse: "},
      {"xml prefix bound elsewhere", "<a xmlns:xml=\"urn:x\"/>", "XML parse: "},
      {"xmlns prefix declared", "<a xmlns:xmlns=\"urn:x\"/>", "XML parse: "},
      {"XML namespace as the default", "<a xmlns=\"http://www.w3.org/XML/1998/namespace\"/>", "XML parse: "},
      {"name with two colons", "<a:b:c xmlns:a=\"urn:a\"/>", "XML parse: "},
      {"attribute name with two colons", "<a xmlns:p=\"urn:p\" p:b:c=\"1\"/>", "attribute: "},
      {"xmlns with an empty prefix", "<a xmlns:=\"urn:x\"/>", "attribute: "},
      {"name character outside the classes", "<a\xCD\xBE" "b/>", "XML parse: "},
      {"no-break space in a name", "<a\xC2\xA0" "b/>", "XML parse: "},
      {"colon in an instruction target", "<a><?p:q x?></a>", "XML parse: "},
      {"invalid UTF-8 in a comment", "<a/><!-- \xFF -->", "XML parse: "},
      {"invalid UTF-8 in a CDATA section", "<a><![CDATA[\xFF]]></a>", "XML parse: "},
      {"control character in an instruction", "<a><?p \x01?></a>", "XML parse: "},
      {"declaration without a version", "<?xml encoding=\"UTF-8\"?><a/>", "XML parse: "},
      {"declaration in the wrong order", "<?xml encoding=\"UTF-8\" version=\"1.0\"?><a/>", "XML parse: "},
      {"version 2.0", "<?xml version=\"2.0\"?><a/>", "XML parse: "},
      {"standalone neither yes nor no", "<?xml version=\"1.0\" standalone=\"belki\"?><a/>", "XML parse: "},
      {"US-ASCII declared over UTF-8", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a>\xC3\xBC</a>", "XML parse: "},
  };
  dravik_test::TempDir dir;
  for (const auto& c : cases) {
    const auto tree = parse(c.xml);
    ASSERT_FALSE(tree.has_value()) << c.name;
    EXPECT_TRUE(tree.error().starts_with(c.prefix)) << c.name << ": " << tree.error();
    const auto file = dir / "case.xml";
    dravik_test::write_file(file, c.xml);
    const auto lint = dravik_test::run_tool({"xmllint", "--noout", "--nonet", file.string()});
    EXPECT_TRUE(lint.exit_code != 0 || lint.err.find("error") != std::string::npos)
        << c.name << ": xmllint reported nothing";
  }
}

TEST(XmlTreeStructure, StoredNodesLineEndsAndNames) {
  const std::string xml =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<?outer pi?>"
      "<p:r xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" a=\"x\ty\r\nz\" b=\"&#9;&#10;&#13;\" q:s=\"1\">line\r\nnext\rlast"
      "<![CDATA[<m>&amp;</m>]]><?target  some data ?><x xmlns=\"\"/><a:b xmlns:a=\"urn:a\"/></p:r>";
  const auto tree = parse(xml);
  ASSERT_TRUE(tree.has_value()) << tree.error();
  EXPECT_TRUE(tree->has_outer_pi);
  EXPECT_FALSE(tree->has_internal_subset);
  const XmlElement& r = *tree->root;
  EXPECT_EQ(r.prefix, "p");
  EXPECT_EQ(r.local, "r");
  ASSERT_EQ(r.namespaces.size(), 2u);
  EXPECT_EQ(r.namespaces[0].prefix, "p");
  EXPECT_EQ(r.namespaces[0].uri, "urn:p");
  ASSERT_EQ(r.attributes.size(), 3u);
  EXPECT_EQ(r.attributes[0].value, "x y z");   // CR LF became one LF, then a space; the TAB a space
  EXPECT_EQ(r.attributes[1].value, "\t\n\r");  // references keep their characters
  EXPECT_EQ(r.attributes[2].prefix, "q");
  EXPECT_EQ(r.attributes[2].local, "s");
  ASSERT_EQ(r.children.size(), 5u);
  EXPECT_EQ(std::get<XmlText>(r.children[0]).text, "line\nnext\nlast");
  EXPECT_EQ(std::get<XmlText>(r.children[1]).text, "<m>&amp;</m>");
  EXPECT_EQ(std::get<XmlProcessingInstruction>(r.children[2]).content, "target  some data ");
  // An undeclared default namespace is no namespace, in the accessor and in what the parse resolved.
  const XmlElement* no_namespace = as_element(r.children[3]);
  ASSERT_NE(no_namespace, nullptr);
  EXPECT_EQ(xml_namespace_uri(r, *no_namespace), "");
  EXPECT_EQ(no_namespace->uri, "");
  const XmlElement* prefixed = as_element(r.children[4]);
  EXPECT_EQ(prefixed->prefix, "a");
  EXPECT_EQ(prefixed->local, "b");
  EXPECT_EQ(prefixed->uri, "urn:a");
  EXPECT_EQ(xml_namespace_uri(r, r), "urn:p");
  EXPECT_EQ(r.uri, "urn:p");
}

TEST(XmlTreeStructure, CarriageReturnAtAChunkEndPairsWithTheNextLineFeed) {
  // The CR is the last byte of the first 64 KiB chunk, its LF the first of the next.
  std::string xml = "<r>";
  xml += std::string(65536 - xml.size() - 1, 'a');
  xml += "\r\nb</r>";
  const auto tree = parse(xml);
  ASSERT_TRUE(tree.has_value()) << tree.error();
  const auto text = xml_text(*tree->root);
  EXPECT_EQ(text.size(), 65536u - 4 + 2);
  EXPECT_TRUE(text.ends_with("a\nb"));
}

TEST(XmlTreeStructure, DocumentTypeIsSkippedAndFlagged) {
  const auto tree = parse("<!DOCTYPE r [ <!ENTITY e \"]>\"> <!-- ] > --> ]><r/>");
  ASSERT_TRUE(tree.has_value()) << tree.error();
  EXPECT_TRUE(tree->has_internal_subset);
  // A document type naming an external DTD is refused: readers that load it add defaults we never see.
  const auto external = parse("<!DOCTYPE r SYSTEM \"r.dtd\"><r/>");
  ASSERT_FALSE(external.has_value());
  EXPECT_EQ(external.error(), "XML parse: document type declaration naming an external DTD");
  const auto plain = parse("<!DOCTYPE r><r/>");
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_FALSE(plain->has_internal_subset);
  const auto declared_only = parse("<!DOCTYPE r [<!ENTITY e \"v\">]><r>&e;</r>");
  ASSERT_FALSE(declared_only.has_value());
  EXPECT_TRUE(declared_only.error().starts_with("text unescape: ")) << declared_only.error();
}

TEST(XmlTreeAccessors, LookupsFindByIdAndNamespaces) {
  const auto tree = parse(
      "<r xmlns=\"urn:d\" xmlns:a=\"urn:a\"><a:x Id=\"one\" a:k=\"1\" k=\"2\"><y ID=\"two\"/></a:x>"
      "<z xmlns=\"\" id=\"one\"><y/></z><w xmlns:a=\"urn:b\"><a:v/></w></r>");
  ASSERT_TRUE(tree.has_value()) << tree.error();
  const XmlElement& r = *tree->root;
  const XmlElement* x = xml_child(r.children, "x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(xml_attr(x->attributes, "k"), "1");
  EXPECT_EQ(xml_attr_unprefixed(x->attributes, "k"), "2");
  EXPECT_EQ(xml_descendants(r, "y").size(), 2u);
  std::vector<const XmlElement*> found;
  xml_find_by_id(r, "one", found);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], x);
  EXPECT_EQ(found[1]->local, "z");
  const XmlElement* z = found[1];
  EXPECT_EQ(xml_namespace_uri(r, *z), "");
  EXPECT_EQ(xml_own_namespace(*z), "");
  EXPECT_EQ(xml_own_namespace(*x), std::nullopt);
  const XmlElement* w = xml_child(r.children, "w");
  const XmlElement* v = xml_child(w->children, "v");
  EXPECT_EQ(xml_namespace_uri(r, *v), "urn:b");
  const auto path = xml_path_to(r, *v);
  ASSERT_TRUE(path.has_value());
  ASSERT_EQ(path->size(), 2u);
  EXPECT_EQ((*path)[1], w);
  const auto scope = xml_in_scope_namespaces(*path);
  EXPECT_EQ(scope.at("a"), "urn:b");
  EXPECT_EQ(scope.at(""), "urn:d");
  XmlElement stranger;
  EXPECT_FALSE(xml_path_to(r, stranger).has_value());
  EXPECT_EQ(xml_namespace_uri(r, stranger), "");
}

TEST(XmlTreeAccessors, NamespaceOfManySiblingsFromTheParentPathEqualsTheRootSearch) {
  // 200,000 children with alternating prefixes, some redeclaring their own: the path overload resolves each
  // without a search from the root; the search form is compared on a sample (it is linear per call).
  std::string xml = "<r xmlns=\"urn:d\" xmlns:a=\"urn:a\"><list>";
  for (int i = 0; i < 200000; ++i) {
    if (i % 3 == 0)
      xml += "<a:c/>";
    else if (i % 3 == 1)
      xml += "<c xmlns=\"\"/>";
    else
      xml += "<a:c xmlns:a=\"urn:own\"/>";
  }
  xml += "</list></r>";
  const auto tree = parse(xml, 11000000);
  ASSERT_TRUE(tree.has_value()) << tree.error();
  const XmlElement& r = *tree->root;
  const XmlElement* list = xml_child(r.children, "list");
  const XmlElement* const path[] = {&r, list};
  std::size_t i = 0;
  for (const auto& child : list->children) {
    const XmlElement* c = as_element(child);
    const std::string expected = i % 3 == 0 ? "urn:a" : i % 3 == 1 ? "" : "urn:own";
    ASSERT_EQ(xml_namespace_uri(path, *c), expected) << i;
    if (i % 20000 == 0 || i + 1 == 200000 || i < 3) { EXPECT_EQ(xml_namespace_uri(r, *c), expected) << i; }
    ++i;
  }
  EXPECT_EQ(i, 200000u);
}

TEST(XmlTreeAccessors, Base64TextDecoding) {
  EXPECT_EQ(xml_base64_decode(" \n\t\r "), std::vector<std::uint8_t>{});
  // Only XML white space is skipped: a no-break space or a line separator is no part of a Base64 value.
  EXPECT_EQ(xml_base64_decode(" \n\t\xC2\xA0\xE2\x80\xA8 "), std::nullopt);
  EXPECT_EQ(xml_base64_decode("QU\nJD\r\n RA = =\t"), (std::vector<std::uint8_t>{'A', 'B', 'C', 'D'}));
  EXPECT_EQ(xml_base64_decode("QUJDRA"), std::nullopt);    // padding left out
  EXPECT_EQ(xml_base64_decode("QUJDRB=="), std::nullopt);  // non-zero bits after the last byte
  EXPECT_EQ(xml_base64_decode("QU\xE3\x80\x80JD"), std::nullopt);
  EXPECT_EQ(xml_base64_decode("QU\r\nJD"), (std::vector<std::uint8_t>{'A', 'B', 'C'}));
}

}  // namespace
}  // namespace dravik_qes_core::verify::tree
