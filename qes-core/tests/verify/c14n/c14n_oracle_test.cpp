// Canonical XML byte for byte against libxml2 (xmllint, lxml) on generated documents, and the digest sink.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "support/softhsm_fixture.h"
#include "support/temp_dir.h"
#include "verify/c14n/c14n.h"
#include "verify/tree/tree_parse.h"

namespace dravik_qes_core::verify::c14n {
namespace {

using tree::XmlTree;

constexpr const char* kPython = "/usr/bin/python3";

// lxml's canonical form (never with comments) of the document or of the element whose Id is given.
constexpr const char* kLxmlOracle = R"PY(
import sys
from lxml import etree
path, target, form = sys.argv[1], sys.argv[2], sys.argv[3]
parser = etree.XMLParser(resolve_entities=False, no_network=True, load_dtd=False)
doc = etree.parse(path, parser)
node = doc if target == "-" else doc.xpath("//*[@Id=$v]", v=target)[0]
sys.stdout.buffer.write(etree.tostring(node, method="c14n", exclusive=(form == "exc"), with_comments=False))
)PY";

// The one XML string is both parsed here and written to disk for the outside tools. Each Id in
// apexes must occur exactly once, since by_id gives null for none or several and the test then
// stops. The root needs a written-out end tag, because xmlsec_reference_data puts its signature
// before the last "</".
struct Fixture {
  std::string name;
  std::string xml;
  std::vector<std::string> apexes;  // Id values of subtree apexes
};

// In the first document urn:unused is declared but not used, so the inclusive form of the root
// writes it and the exclusive form drops it. Keep comments out of these documents: xmllint's
// canonical output retains them, while the code under test leaves them out.
std::vector<Fixture> fixtures() {
  // The second document is about attribute order. Canonical XML sorts by namespace URI and then
  // local name, unqualified names first, so e comes out as Id, a, z, xml:lang, xml:space, q:a,
  // q:c, p:b: urn:aa sorts before urn:zz although the prefix p sorts before q.
  return {
      {"namespace rebinding and default undeclaration",
       "<r xmlns=\"urn:d\" xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" xmlns:u=\"urn:unused\">\n"
       "  <a:x xmlns:a=\"urn:a\" Id=\"x\"><a:y xmlns:a=\"urn:a2\" b:k=\"1\"/><a:w/></a:x>\n"
       "  <n xmlns=\"\" Id=\"n\"><m xmlns=\"urn:d2\"><k/></m><o/><p xmlns=\"urn:d\"/></n><b:z Id=\"z\"><q/></b:z>\n"
       "</r>",
       {"x", "n", "z"}},
      {"attributes in several namespaces with xml:lang",
       "<r xmlns:p=\"urn:zz\" xmlns:q=\"urn:aa\" xmlns:xml=\"http://www.w3.org/XML/1998/namespace\">"
       "<e Id=\"e\" z=\"1\" p:b=\"2\" q:c=\"3\" xml:lang=\"tr\" a=\"4\" q:a=\"5\" xml:space=\"preserve\"><f "
       "p:x=\"y\"/></e></r>",
       {"e"}},
      {"text, references, CDATA, instructions, empty elements, non-ASCII",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<r xmlns=\"urn:t\"><s Id=\"s\" a=\"&#13;&#9;&#10; x&quot;'&lt;&gt;&amp;\" b=\"tab\there\">t&#13;&#9;&#10;"
       "<![CDATA[<&>\"]]>&gt;&quot;&apos;<?pi  some data ?><?bare?><empty/><e2></e2>"
       "Türkçe ğüşıöç İ \xF0\x9D\x84\x9E\r\nline</s></r>",
       {"s"}},
      // The white space after an instruction's target is no part of its value, whatever its kind: one space
      // before a value, none before an empty one, line ends read as LF inside the value.
      {"instructions with tabs and line ends after the target",
       "<r xmlns=\"urn:t\"><s Id=\"s\"><?pi\t\n data  \there\r\n ?><?pi2\r\n?><?pi3 \t?><?t x?></s></r>", {"s"}},
      {"default namespace over prefixed apex",
       "<root xmlns=\"urn:d\" xmlns:a=\"urn:a\" xmlns:b=\"urn:b\"><mid xmlns:c=\"urn:c\">"
       "<a:target Id=\"t1\" b:attr=\"v\"><inner xmlns:a=\"urn:a\"><c:leaf/></inner><x xmlns=\"\"/></a:target>"
       "</mid></root>",
       {"t1"}},
  };
}

std::string run_ok(const std::vector<std::string>& argv) {
  // A non-zero exit is recorded without ending the test, and whatever the tool printed is still
  // returned. The failure message reads argv[1], so a command needs at least one argument.
  const auto r = dravik_test::run_tool(argv);
  EXPECT_EQ(r.exit_code, 0) << argv[0] << " " << argv[1] << ": " << r.err;
  return r.out;
}

XmlTree parse(const std::string& xml) {
  auto tree = tree::xml_tree_parse(std::string_view(xml), 1000000, std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(tree.has_value()) << (tree ? "" : tree.error());
  // A failed parse comes back as a default XmlTree, so callers assert on t.root before they
  // dereference it.
  return tree ? std::move(*tree) : XmlTree{};
}

// leave_out must point into t itself; with the default null nothing is omitted and the whole
// document is written.
std::string document_form(const XmlTree& t, bool inclusive, const tree::XmlElement* leave_out = nullptr) {
  StringSink sink;
  if (inclusive) {
    c14n_inclusive_document(*t.root, leave_out, sink);
  } else {
    c14n_exclusive_document(*t.root, leave_out, sink);
  }
  return sink.text();
}

// The reference data xmlsec1 hashes for same-document references to `ids`: inclusive then exclusive for each.
// A signature naming them is added as the last child of the root, which leaves their subtrees unchanged.
std::vector<std::string> xmlsec_reference_data(const dravik_test::TempDir& dir, const std::string& xml,
                                               const XmlTree& t, const std::vector<std::string>& ids) {
  const auto key = dir / "key.pem";
  // The test passes the same directory for every fixture, so the slow RSA key is made once and
  // reused. Its value does not matter, as only the bytes going into the digests are compared.
  if (!std::filesystem::exists(key)) {
    run_ok({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key.string()});
  }
  const std::string dm = "<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue/>";
  std::string sig =
      "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
      "<CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
      "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>";
  // With --store-references xmlsec1 keeps the bytes it hashed for each reference and prints them,
  // which is what the loop at the end picks out of the output.
  std::vector<std::string> argv = {"xmlsec1", "--sign", "--privkey-pem", key.string(), "--store-references"};
  for (const auto& id : ids) {
    // The inclusive reference must come first for each id: the caller finds the inclusive data of
    // apex k at index 2k and the exclusive data at 2k + 1.
    for (const char* form :
         {"http://www.w3.org/TR/2001/REC-xml-c14n-20010315", "http://www.w3.org/2001/10/xml-exc-c14n#"}) {
      sig += "<Reference URI=\"#" + id + "\"><Transforms><Transform Algorithm=\"" + form + "\"/></Transforms>" + dm +
             "</Reference>";
    }
    std::vector<const tree::XmlElement*> found;
    tree::xml_find_by_id(*t.root, id, found);
    // Without a DTD xmlsec1 does not know that Id is an ID attribute, so it is told per element
    // name, as URI:local. In the first fixture x gives "urn:a:x", while n, which undeclares the
    // default namespace, gives just "n". An id that is not found makes at(0) throw.
    const std::string ns = tree::xml_namespace_uri(*t.root, *found.at(0));
    argv.push_back("--id-attr:Id");
    argv.push_back(ns.empty() ? std::string(found[0]->local.view()) : ns + ":" + std::string(found[0]->local.view()));
  }
  sig += "</SignedInfo><SignatureValue/></Signature>";
  std::string with_sig = xml;
  // The last "</" has to belong to the root's end tag, so nothing containing "</" may follow the
  // root.
  with_sig.insert(with_sig.rfind("</"), sig);
  const auto file = dir / "with-signature.xml";
  dravik_test::write_file(file, with_sig);
  // The signed document goes to a file to keep it out of the output that is searched below.
  argv.insert(argv.end(), {"--output", (dir / "signed.xml").string(), file.string()});
  const std::string out = run_ok(argv);
  std::vector<std::string> data;
  // The markers take in the line breaks that xmlsec1 puts around the data, so "start
  // buffer:\n<a/>\n== PreDigest" yields exactly "<a/>". Line breaks belonging to the data itself
  // stay, as a byte for byte comparison requires.
  const std::string start = "== PreDigest data - start buffer:\n";
  const std::string end = "\n== PreDigest data - end buffer";
  for (std::size_t at = out.find(start); at != std::string::npos; at = out.find(start, at)) {
    const std::size_t from = at + start.size();
    const std::size_t to = out.find(end, from);
    data.push_back(out.substr(from, to - from));
    at = to;
  }
  return data;
}

const tree::XmlElement* by_id(const XmlTree& t, const std::string& id) {
  std::vector<const tree::XmlElement*> found;
  tree::xml_find_by_id(*t.root, id, found);
  // The returned element belongs to t, which must outlive it.
  return found.size() == 1 ? found[0] : nullptr;
}

TEST(C14nOracle, DocumentAndSubtreeFormsEqualLibxml2) {
  dravik_test::TempDir dir;
  const auto script = dir / "oracle.py";
  dravik_test::write_file(script, kLxmlOracle);
  for (const auto& f : fixtures()) {
    const auto file = dir / "in.xml";
    dravik_test::write_file(file, f.xml);
    const XmlTree t = parse(f.xml);
    ASSERT_TRUE(t.root) << f.name;
    const std::string inclusive = document_form(t, true);
    const std::string exclusive = document_form(t, false);
    EXPECT_EQ(inclusive, run_ok({"xmllint", "--nonet", "--c14n", file.string()})) << f.name;
    // Canonical XML 1.1 departs from 1.0 in how xml: attributes carry over into document subsets,
    // so for a whole document both must give the same bytes.
    EXPECT_EQ(inclusive, run_ok({"xmllint", "--nonet", "--c14n11", file.string()})) << f.name;
    EXPECT_EQ(exclusive, run_ok({"xmllint", "--nonet", "--exc-c14n", file.string()})) << f.name;
    const auto signed_data = xmlsec_reference_data(dir, f.xml, t, f.apexes);
    // This has to be fatal, because the loop indexes signed_data by position: two apexes need four
    // entries, the second using 2 and 3.
    ASSERT_EQ(signed_data.size(), 2 * f.apexes.size()) << f.name;
    for (std::size_t k = 0; k < f.apexes.size(); ++k) {
      const std::string& id = f.apexes[k];
      const tree::XmlElement* apex = by_id(t, id);
      ASSERT_NE(apex, nullptr) << f.name << " #" << id;
      const auto path = tree::xml_path_to(*t.root, *apex);
      ASSERT_TRUE(path.has_value());
      // A subtree's apex must itself write namespaces declared above it. For t1 in the last
      // fixture the inclusive form writes the default urn:d and a, b and c on the apex, while the
      // exclusive form writes just a and b there and leaves urn:d to inner and c to leaf.
      const auto inherited = tree::xml_in_scope_namespaces(*path);
      // lxml's inclusive form of an element below a prefixed apex wrongly undeclares the inherited default
      // namespace (xmlsec1, which verifies signatures, does not), so its inclusive subtree form is compared
      // only where the apex is unprefixed.
      const std::string inclusive_subtree = c14n_inclusive_subtree(*apex, inherited);
      EXPECT_EQ(inclusive_subtree, signed_data[2 * k]) << f.name << " #" << id;
      if (apex->prefix.empty()) {
        EXPECT_EQ(inclusive_subtree, run_ok({kPython, script.string(), file.string(), id, "inc"}))
            << f.name << " #" << id;
      }
      const std::string exclusive_subtree = c14n_exclusive_subtree(*apex, inherited);
      EXPECT_EQ(exclusive_subtree, signed_data[2 * k + 1]) << f.name << " #" << id;
      EXPECT_EQ(exclusive_subtree, run_ok({kPython, script.string(), file.string(), id, "exc"}))
          << f.name << " #" << id;
    }
  }
}

TEST(C14nOracle, CommentsLeaveNoTrace) {
  dravik_test::TempDir dir;
  const auto script = dir / "oracle.py";
  dravik_test::write_file(script, kLxmlOracle);
  const std::string xml =
      "<!-- before --><r xmlns:a=\"urn:a\"><!-- inside -->\n<a:x Id=\"x\">t<!-- deep -->u</a:x><!----></r><!-- after "
      "-->";
  const auto file = dir / "in.xml";
  dravik_test::write_file(file, xml);
  const XmlTree t = parse(xml);
  ASSERT_TRUE(t.root);
  // lxml is the oracle here, not xmllint, whose canonical output would keep the comments. The
  // target "-" selects the whole document, which brings in the comments before and after the root.
  EXPECT_EQ(document_form(t, true), run_ok({kPython, script.string(), file.string(), "-", "inc"}));
  EXPECT_EQ(document_form(t, false), run_ok({kPython, script.string(), file.string(), "-", "exc"}));
  EXPECT_EQ(document_form(t, true).find("<!--"), std::string::npos);
}

TEST(C14nOracle, EnvelopedSignatureLeftOutEqualsTheDocumentWithItCut) {
  dravik_test::TempDir dir;
  const std::string signature =
      "<ds:Signature "
      "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo/><ds:SignatureValue>AA==</ds:SignatureValue></"
      "ds:Signature>";
  // The white space on both sides of the signature belongs to the document and must survive its
  // removal, so head and tail are joined unchanged for the cut file.
  const std::string head = "<r xmlns=\"urn:d\" xmlns:a=\"urn:a\">\n  <a:data>x</a:data>\n  ";
  const std::string tail = "\n  <after/>\n</r>";
  const XmlTree t = parse(head + signature + tail);
  ASSERT_TRUE(t.root);
  // The lookup is by local name, so it finds the element despite its ds: prefix.
  const tree::XmlElement* sig = tree::xml_child(t.root->children, "Signature");
  ASSERT_NE(sig, nullptr);
  const auto cut = dir / "cut.xml";
  dravik_test::write_file(cut, head + tail);
  EXPECT_EQ(document_form(t, true, sig), run_ok({"xmllint", "--nonet", "--c14n", cut.string()}));
  EXPECT_EQ(document_form(t, false, sig), run_ok({"xmllint", "--nonet", "--exc-c14n", cut.string()}));
}

TEST(C14nSink, DigestSinkEqualsTheDigestOfTheString) {
  const auto f = fixtures();
  for (const auto& fx : f) {
    const XmlTree t = parse(fx.xml);
    ASSERT_TRUE(t.root);
    for (const DigestKind kind : {DigestKind::Sha256, DigestKind::Sha384, DigestKind::Sha512}) {
      // Each digest kind needs its own sink, since finish closes the running hash that the
      // document and the two characters are fed into.
      DigestSink sink(kind);
      c14n_exclusive_document(*t.root, nullptr, sink);
      // The two characters cover UTF-8 encoding in the sink: ğ takes two bytes and U+1D11E, beyond
      // the 16-bit range, takes four. The expected text gets the same six bytes appended.
      sink.append_char(U'ğ');
      sink.append_char(U'\U0001D11E');
      std::string text = document_form(t, false);
      text += "ğ\xF0\x9D\x84\x9E";
      EXPECT_EQ(sink.finish(), digest_of(kind, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}))
          << fx.name;
    }
  }
}

}  // namespace
}  // namespace dravik_qes_core::verify::c14n
