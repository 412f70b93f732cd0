// Parsing in place: the tree equals the copying parse node for node, refusals are the same, and long values the
// parse leaves unchanged refer to the input instead of being copied (never when line ends were normalised).
#include "verify/tree/tree_parse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "verify/tree/shared_string.h"

namespace dravik_qes_core::verify::tree {
namespace {

// Sends the same input through xml_tree_parse and xml_tree_parse_in_place and compares content and
// storage. Content is compared by a recursive walk over both trees, storage by asking whether a
// value's bytes lie within the input buffer. An in-place tree may point into its input, so each
// input is a named string that outlives the tree and is not changed meanwhile. The budget is set
// to its largest value except in the last test, where it is what tells the two parses apart.
constexpr std::uint64_t kNoBudget = std::numeric_limits<std::uint64_t>::max();

// Node for node: names, declarations, attributes, texts and instructions.
void expect_same(const XmlElement& a, const XmlElement& b, const std::string& where) {
  EXPECT_EQ(a.prefix, b.prefix) << where;
  EXPECT_EQ(a.local, b.local) << where;
  // The counts are asserted before the loops index both lists. A failed ASSERT leaves only this
  // call, so the walk goes on with the caller's next child.
  ASSERT_EQ(a.namespaces.size(), b.namespaces.size()) << where;
  for (std::size_t i = 0; i < a.namespaces.size(); ++i) {
    EXPECT_EQ(a.namespaces[i].prefix, b.namespaces[i].prefix) << where;
    EXPECT_EQ(a.namespaces[i].uri, b.namespaces[i].uri) << where;
  }
  ASSERT_EQ(a.attributes.size(), b.attributes.size()) << where;
  for (std::size_t i = 0; i < a.attributes.size(); ++i) {
    EXPECT_EQ(a.attributes[i].prefix, b.attributes[i].prefix) << where;
    EXPECT_EQ(a.attributes[i].local, b.attributes[i].local) << where;
    EXPECT_EQ(a.attributes[i].value, b.attributes[i].value) << where;
  }
  ASSERT_EQ(a.children.size(), b.children.size()) << where;
  for (std::size_t i = 0; i < a.children.size(); ++i) {
    // Both children must hold the same kind of node before the branches below: otherwise std::get
    // would throw and the element pointer from b could be null.
    ASSERT_EQ(a.children[i].index(), b.children[i].index()) << where << " child " << i;
    if (const auto* ea = as_element(a.children[i])) {
      // The location grows into a path, such as "r/e" for the child e of the root.
      expect_same(*ea, *as_element(b.children[i]), where + "/" + std::string(ea->local.view()));
    } else if (const auto* ta = std::get_if<XmlText>(&a.children[i])) {
      EXPECT_EQ(ta->text, std::get<XmlText>(b.children[i]).text) << where << " child " << i;
    } else {
      EXPECT_EQ(std::get<XmlProcessingInstruction>(a.children[i]).content,
                std::get<XmlProcessingInstruction>(b.children[i]).content)
          << where << " child " << i;
    }
  }
}

// True when the whole of part lies in whole, including a part that ends exactly at its end. An
// empty part is refused, since its address says nothing about where a value is stored.
bool inside(std::string_view part, std::string_view whole) {
  return !part.empty() && part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

TEST(SharedStringBorrowed, RefersToTheBytesAndCopiesShareTheBlock) {
  const std::string bytes(300, 'q');
  const SharedString borrowed = SharedString::borrowed(bytes);
  EXPECT_EQ(borrowed.view().data(), bytes.data());
  EXPECT_EQ(borrowed.size(), 300u);
  EXPECT_EQ(borrowed, bytes);
  // The copy is the point of this check: copying a borrowed string must share its block and still
  // point at the original bytes.
  const SharedString copy = borrowed;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_TRUE(copy.same_block(borrowed));
  EXPECT_EQ(copy.view().data(), bytes.data());
  const SharedString owned(bytes);
  EXPECT_NE(owned.view().data(), bytes.data());
  // Equality compares the content: the two strings are equal although their bytes are at different
  // addresses.
  EXPECT_EQ(owned, borrowed);
  EXPECT_TRUE(SharedString::borrowed("").empty());
}

TEST(XmlTreeInPlace, SameTreesAndRefusalsAsTheCopyingParse) {
  // 70,000 bytes are more than one 65,536-byte chunk, so such a run crosses a chunk boundary
  // wherever it starts.
  const std::string long_value(70000, 'A');
  const std::vector<std::string> documents = {
      "<r/>",
      "<?xml version=\"1.0\"?><p:r xmlns:p=\"urn:p\" a=\"x\ty\" b=\"&#9;&amp;\">text &lt; more<![CDATA[<c>]]>"
      "<?pi data?><e k='1>2'/></p:r>",
      // A quoted value longer than the parser's 64 KiB chunks, holding '>', then more markup.
      "<r v=\"" + long_value + ">" + long_value + "\" w='" + long_value + "'><s>" + long_value + "</s></r>",
      "<r>" + long_value + "<![CDATA[" + long_value + "]]></r>",
      // Refusals.
      "<a><b></a></b>",
      "<a x=\"1\" x=\"2\"/>",
      "<a x=\"" + long_value + "/>",
      "<a x=\"<\"/>",
      "<a>\xC3\x28</a>",
      "<a x=\"" + long_value + "\xFF\"/>",
      "<a>&nbsp;</a>",
      "<a><![CDATA[ x </a>",
      "<a>]]></a>",
      "",
  };
  for (std::size_t i = 0; i < documents.size(); ++i) {
    // As given (no CR: read in place), and after a CR LF that forces the copying, normalising reader.
    for (const std::string& xml : {documents[i], "\r\n" + documents[i]}) {
      SCOPED_TRACE("document " + std::to_string(i) + (xml.starts_with('\r') ? " after CR LF" : ""));
      const auto copied = xml_tree_parse(std::string_view(xml), 1000000, kNoBudget);
      // The in-place tree may point into xml, an element of the loop's own list, which lives until
      // both trees are gone.
      const auto in_place = xml_tree_parse_in_place(xml, 1000000, kNoBudget);
      // Agreement is required, not success: a document may be refused, for instance when the CR LF
      // pushes its XML declaration off the first byte, as long as both parses refuse it with the
      // same text.
      ASSERT_EQ(copied.has_value(), in_place.has_value()) << (copied ? in_place.error() : copied.error());
      if (!copied) {
        EXPECT_EQ(copied.error(), in_place.error());
        continue;
      }
      expect_same(*copied->root, *in_place->root, "r");
      // This flag concerns instructions outside the root, which the walk from the root cannot see.
      EXPECT_EQ(copied->has_outer_pi, in_place->has_outer_pi);
    }
  }
}

TEST(XmlTreeInPlace, LongUnchangedValuesReferToTheInput) {
  const std::string long_run(100, 'z');
  // Each value gives one reason to copy or not: "plain" is unchanged, "escaped" ends in a
  // reference that must be replaced, "spaced" holds a tab that becomes a space, and "short" is a
  // single byte.
  const std::string xml = "<r plain=\"" + long_run + "\" escaped=\"" + long_run + "&amp;\" spaced=\"" + long_run +
                          "\tz\" short=\"v\">" + long_run + "<a/>" + long_run + "&lt;<![CDATA[" + long_run + "]]></r>";
  const auto tree = xml_tree_parse_in_place(xml, 1000, kNoBudget);
  ASSERT_TRUE(tree.has_value()) << tree.error();
  const XmlElement& r = *tree->root;
  ASSERT_EQ(r.attributes.size(), 4u);
  EXPECT_TRUE(inside(r.attributes[0].value, xml));
  EXPECT_EQ(r.attributes[1].value, long_run + "&");
  EXPECT_FALSE(inside(r.attributes[1].value, xml));
  EXPECT_EQ(r.attributes[2].value, long_run + " z");
  EXPECT_FALSE(inside(r.attributes[2].value, xml));
  EXPECT_FALSE(inside(r.attributes[3].value, xml));  // short values are shared copies
  // Text, the empty element, text, CDATA section. The section is a node of its own, so it can
  // refer to the input although the text right before it had to be copied for its reference.
  ASSERT_EQ(r.children.size(), 4u);
  EXPECT_TRUE(inside(std::get<XmlText>(r.children[0]).text, xml));
  EXPECT_EQ(std::get<XmlText>(r.children[2]).text, long_run + "<");
  EXPECT_FALSE(inside(std::get<XmlText>(r.children[2]).text, xml));
  EXPECT_TRUE(inside(std::get<XmlText>(r.children[3]).text, xml));

  // The copying parse never refers to its input, nor does the in-place one once line ends were normalised.
  const auto copied = xml_tree_parse(std::string_view(xml), 1000, kNoBudget);
  ASSERT_TRUE(copied.has_value());
  EXPECT_FALSE(inside(copied->root->attributes[0].value, xml));
  // The CR LF stands after the root and in no value, yet it is enough to stop every checked value
  // from referring to the input.
  const std::string with_cr = xml + "\r\n";
  const auto normalised = xml_tree_parse_in_place(with_cr, 1000, kNoBudget);
  ASSERT_TRUE(normalised.has_value());
  EXPECT_FALSE(inside(normalised->root->attributes[0].value, with_cr));
  EXPECT_FALSE(inside(std::get<XmlText>(normalised->root->children[3]).text, with_cr));
}

TEST(XmlTreeInPlace, BorrowedValuesCountLittleAgainstTheBudget) {
  // Three 4 KiB values: copied they cost their bytes against the budget, referred to only their blocks.
  const std::string value(4096, 'v');
  const std::string xml = "<r a=\"" + value + "\" b=\"" + value + "\" c=\"" + value + "\"/>";
  // The copied values come to 12,288 bytes, three times this budget.
  const std::uint64_t budget = 4096;
  const auto copied = xml_tree_parse(std::string_view(xml), 1000, budget);
  ASSERT_FALSE(copied.has_value());
  // The same error also reports too many nodes, but one element and three attributes are far below
  // the limit of 1000, so here it comes from the budget.
  EXPECT_EQ(copied.error(), kXmlTooManyNodes);
  EXPECT_TRUE(xml_tree_parse_in_place(xml, 1000, budget).has_value());
}

}  // namespace
}  // namespace dravik_qes_core::verify::tree
