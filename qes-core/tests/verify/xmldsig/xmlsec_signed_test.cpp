// Signatures made at test time by xmlsec1: our canonical SignedInfo and reference data equal what xmlsec1 hashed,
// every reference matches, every value verifies, and one changed byte is caught by us and by xmlsec1.
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kit/cert_factory.h"
#include "support/softhsm_fixture.h"
#include "support/temp_dir.h"
#include "util/base64.h"
#include "verify/c14n/c14n.h"
#include "verify/tree/tree_parse.h"
#include "verify/xmldsig/references.h"
#include "verify/xmldsig/signature_check.h"

namespace dravik_qes_core::verify::xmldsig {
namespace {

namespace fs = std::filesystem;
using dravik_test::Bytes;

// One test drives nine combinations of signer, signature method and canonicalization through the
// same path. signed_template writes a document with empty digest and signature values, xmlsec1
// fills them in, and a verifying run of xmlsec1 prints the bytes it hashed, which buffers cuts out
// of its output. The signed file is then parsed by our code, and its canonical forms are compared
// with those buffers byte for byte. check_all runs the reference and signature checks on the
// parsed tree, first on the untouched file and then on two damaged copies. The helpers depend on
// the order of the four references in the template, because references and buffers are picked by
// index.
const std::string kDsigMore = "http://www.w3.org/2001/04/xmldsig-more#";
const std::string kIdAttrSignedProps = "--id-attr:Id";

// Holds a signer in both forms the test needs: PEM files whose paths go on xmlsec1's command line,
// and DER bytes for our own certificate parser.
struct SignerFiles {
  std::string name;
  fs::path key_pem;
  fs::path cert_pem;
  Bytes cert_der;
};

// The name serves as the common name and as the stem of both files, so two signers in one
// directory need different names or the second overwrites the first.
SignerFiles make_signer(const fs::path& dir, const std::string& name, const dravik_test::Key& key) {
  SignerFiles s;
  s.name = name;
  const auto issued = dravik_test::self_sign({.subject = {{"CN", name}},
                                              .not_before = dravik_test::utc(2025, 1, 1),
                                              .not_after = dravik_test::utc(2035, 1, 1),
                                              .extensions = dravik_test::leaf_extensions()},
                                             key);
  s.cert_der = issued.der;
  s.key_pem = dir / (name + ".key.pem");
  s.cert_pem = dir / (name + ".crt.pem");
  dravik_test::write_file(s.key_pem, dravik_test::key_pem(key));
  dravik_test::write_file(s.cert_pem, dravik_test::to_pem(issued.der));
  return s;
}

// The digest is chosen apart from the signature method, since DigestMethod and SignatureMethod are
// separate URIs in the template.
struct Variant {
  std::string method;  // SignatureMethod suffix of xmldsig-more
  std::string digest;  // DigestMethod URI of every reference
  // Also decides whether the SignedProperties reference carries a transform. The Object reference
  // is exclusive in both variants.
  bool exclusive;      // SignedInfo and whole-document canonicalization
};

// Lays out four references in a fixed order: 0 is the whole document without the signature, 1 the
// Object, 2 the SignedProperties, 3 the detached file. Adding or moving one means changing the
// indexes in check_all and in the test.
std::string signed_template(const Variant& v, const std::string& detached_uri) {
  const std::string c14n = v.exclusive ? std::string(kExcC14n) : std::string(kC14n10);
  // Empty in the inclusive variant, which leaves the enveloped-signature transform alone. Its
  // result is a node set, and XMLDSig then applies inclusive C14N 1.0 by default before hashing.
  const std::string doc_transform =
      v.exclusive ? "<ds:Transform Algorithm=\"" + std::string(kExcC14n) + "\"/>" : std::string();
  // DigestValue is left empty here, as SignatureValue and X509Data are below; xmlsec1 fills them
  // while signing.
  const std::string dm = "<ds:DigestMethod Algorithm=\"" + v.digest + "\"/><ds:DigestValue/>";
  const std::string exc = "<ds:Transforms><ds:Transform Algorithm=\"" + std::string(kExcC14n) + "\"/></ds:Transforms>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<doc xmlns=\"urn:belge\" xmlns:x=\"urn:x\"><x:data a=\"1\">İçerik &amp; veri</x:data>\n"
         "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"sig\">\n"
         "<ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"" +
         c14n +
         "\"/>"
         "<ds:SignatureMethod Algorithm=\"" +
         kDsigMore + v.method +
         "\"/>\n"
         "<ds:Reference URI=\"\"><ds:Transforms><ds:Transform Algorithm=\"" +
         std::string(kEnvelopedSignature) + "\"/>" + doc_transform + "</ds:Transforms>" + dm +
         "</ds:Reference>\n"
         "<ds:Reference URI=\"#obj\">" +
         exc + dm +
         "</ds:Reference>\n"
         "<ds:Reference URI=\"#sp\" Type=\"http://uri.etsi.org/01903#SignedProperties\">" +
         (v.exclusive ? exc : std::string()) + dm +
         "</ds:Reference>\n"
         "<ds:Reference URI=\"" +
         detached_uri + "\">" + dm +
         "</ds:Reference>\n"
         "</ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data/></ds:KeyInfo>\n"
         "<ds:Object Id=\"obj\"><x:content>Zarf içeriği</x:content></ds:Object>\n"
         "<ds:Object><xades:QualifyingProperties xmlns:xades=\"http://uri.etsi.org/01903/v1.3.2#\" Target=\"#sig\">"
         "<xades:SignedProperties Id=\"sp\"><xades:SignedSignatureProperties><xades:SigningTime>2026-01-01T00:00:00Z"
         "</xades:SigningTime></xades:SignedSignatureProperties></xades:SignedProperties></xades:QualifyingProperties>"
         "</ds:Object>\n</ds:Signature></doc>\n";
}

// Pairs of an option and its value. They tell xmlsec1 that Id is an ID attribute on
// SignedProperties and Object; the document has no DTD to say so, and "#sp" and "#obj" are looked
// up by ID.
const std::vector<std::string> kIdAttrs = {"--id-attr:Id", "http://uri.etsi.org/01903/v1.3.2#:SignedProperties",
                                           "--id-attr:Id", "http://www.w3.org/2000/09/xmldsig#:Object"};

// Puts the ID options between the command (head) and its further options and input file (tail), so
// signing and verifying resolve references alike.
std::vector<std::string> xmlsec(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), kIdAttrs.begin(), kIdAttrs.end());
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The buffers xmlsec1 prints between "<what> - start buffer:\n" and "\n<what> - end buffer".
std::vector<std::string> buffers(const std::string& out, const std::string& what) {
  std::vector<std::string> found;
  const std::string start = what + " - start buffer:\n";
  // The newline before the end marker belongs to the marker and not to the data. A buffer that
  // itself ends in a newline, such as the detached text, is printed with two, and the first stays
  // in the result.
  const std::string end = "\n" + what + " - end buffer";
  std::size_t at = 0;
  while ((at = out.find(start, at)) != std::string::npos) {
    const std::size_t from = at + start.size();
    const std::size_t to = out.find(end, from);
    // A start without an end is dropped, which shows up as a wrong count in the caller's size
    // assertions.
    if (to == std::string::npos) break;
    found.push_back(out.substr(from, to - from));
    // The search goes on from the end marker, so text inside a buffer cannot be taken for another
    // start.
    at = to;
  }
  return found;
}

// A parse error is recorded with EXPECT, because ASSERT cannot be used in a function that returns
// a value. An empty tree is handed back in that case.
tree::XmlTree parse(const std::string& xml) {
  auto t = tree::xml_tree_parse(std::string_view(xml), 1000000, std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(t.has_value()) << (t ? "" : t.error());
  return t ? std::move(*t) : tree::XmlTree{};
}

// The subtree is rendered with the namespaces declared on its ancestors. For this template the
// inclusive form writes the default namespace, ds and x on SignedInfo, while the exclusive form
// writes just ds, the one prefix used there. sig has to belong to t, since the path is searched
// from t's root.
std::string canonical_signed_info(const tree::XmlTree& t, const tree::XmlElement& sig, bool exclusive) {
  const XmlElement* si = tree::xml_child(sig.children, "SignedInfo");
  const auto path = tree::xml_path_to(*t.root, *si);
  const auto inherited = tree::xml_in_scope_namespaces(*path);
  return exclusive ? c14n::c14n_exclusive_subtree(*si, inherited) : c14n::c14n_inclusive_subtree(*si, inherited);
}

// Gives the direct Reference children of SignedInfo in document order, matched by local name. The
// pointers lead into the parsed tree, so the tree must outlive them.
std::vector<const XmlElement*> references_of(const tree::XmlElement& sig) {
  const XmlElement* si = tree::xml_child(sig.children, "SignedInfo");
  std::vector<const XmlElement*> refs;
  for (const auto& c : si->children) {
    if (const XmlElement* e = tree::as_element(c); e && e->local == "Reference") refs.push_back(e);
  }
  return refs;
}

// White space is stripped because the comparison is on exact strings, and xmlsec1 may lay out
// base64 with line breaks.
std::string digest_value(const XmlElement& ref) {
  return tree::xml_strip_white_space(tree::xml_text(*tree::xml_child(ref.children, "DigestValue")));
}

// The indexes in refs are one lower than in the template: refs[0] here is the Object reference,
// template index 1. The whole-document reference has no entry; the test checks its digest
// directly.
struct Outcome {
  std::vector<ReferenceCheck> refs;  // enveloping, signed properties, detached
  SignatureCheck signature;
};

// Runs the three reference checks and the signature value check on one parsed document. The decoy
// may be null, which leaves the signer as the one usable candidate.
Outcome check_all(const tree::XmlTree& t, const Bytes& detached, const std::string& detached_uri, bool exclusive,
                  const X509* decoy) {
  const XmlElement& sig = *tree::xml_child(t.root->children, "Signature");
  const auto refs = references_of(sig);
  Outcome o;
  o.refs.push_back(check_enveloping_object_reference(t, sig, *refs[1], "obj"));
  o.refs.push_back(check_signed_properties_reference(t, sig, *refs[2], "sp"));
  DetachedDigestCache cache;
  o.refs.push_back(check_detached_reference(*refs[3], detached_uri, detached, cache));
  const auto cert_elements = keyinfo_certificates(sig.children);
  ElementCursor cursor{cert_elements};
  // xmlsec1 wrote this certificate into X509Data, since it was given together with the key. The
  // candidates below borrow the raw pointer, so signer has to stay alive until the check is done.
  auto signer = next_keyinfo_certificate(cursor);
  EXPECT_TRUE(signer.has_value());
  const auto value = element_base64(tree::xml_child(sig.children, "SignatureValue"));
  EXPECT_EQ(value.kind, ElementBase64::Kind::Bytes);
  // The decoy comes first in the list but is not bound: the bound signer is tried first and reported at index 1.
  const SignerCandidate candidates[] = {{decoy, false}, {signer ? signer->get() : nullptr, true}};
  const std::string_view method =
      tree::xml_attr(
          tree::xml_child(tree::xml_child(sig.children, "SignedInfo")->children, "SignatureMethod")->attributes,
          "Algorithm")
          .value_or("");
  // SignedInfo is canonicalized again from the tree passed in. A change in the Object therefore
  // leaves this check alone and shows up in its reference instead.
  o.signature = check_signature_value(method, canonical_signed_info(t, sig, exclusive), value.bytes, candidates);
  return o;
}

TEST(XmlsecSigned, ReferencesAndSignatureValuesAgreeWithXmlsec1) {
  dravik_test::TempDir dir;
  // The detached content must exist on disk, because xmlsec1 opens it through the file URI. Our
  // check gets the same bytes in memory.
  const auto detached_file = dir / "ek.bin";
  const std::string detached_text = "Ayrık içerik\n";
  dravik_test::write_file(detached_file, detached_text);
  const Bytes detached(detached_text.begin(), detached_text.end());
  const std::string detached_uri = "file://" + detached_file.string();
  const SignerFiles rsa = make_signer(dir.path(), "rsa", dravik_test::make_rsa_key(2048));
  const SignerFiles p256 = make_signer(dir.path(), "p256", dravik_test::make_ec_key("P-256"));
  const SignerFiles p384 = make_signer(dir.path(), "p384", dravik_test::make_ec_key("P-384"));
  const auto decoy = dravik_test::parse(make_signer(dir.path(), "decoy", dravik_test::make_rsa_key(2048)).cert_der);
  // Points at the signers declared above, which outlive the list of cases.
  struct Case {
    const SignerFiles* signer;
    Variant v;
  };
  const std::string sha256 = "http://www.w3.org/2001/04/xmlenc#sha256";
  // SHA-384 has its digest URI in the xmldsig-more namespace, while SHA-256 and SHA-512 have
  // theirs in xmlenc.
  const std::string sha384 = "http://www.w3.org/2001/04/xmldsig-more#sha384";
  const std::string sha512 = "http://www.w3.org/2001/04/xmlenc#sha512";
  // Each signer gets both canonicalization variants. The curves are also crossed with the hashes:
  // P-256 with SHA-512 has a 64-byte hash for a 32-byte group order, and P-384 with SHA-256 has a
  // hash shorter than its 48-byte order.
  const std::vector<Case> cases = {
      {&rsa, {"rsa-sha256", sha256, true}},    {&rsa, {"rsa-sha384", sha384, false}},
      {&rsa, {"rsa-sha512", sha512, true}},    {&p256, {"ecdsa-sha256", sha256, false}},
      {&p256, {"ecdsa-sha384", sha384, true}}, {&p256, {"ecdsa-sha512", sha512, false}},
      {&p384, {"ecdsa-sha256", sha256, true}}, {&p384, {"ecdsa-sha384", sha384, false}},
      {&p384, {"ecdsa-sha512", sha512, true}},
  };
  for (const auto& c : cases) {
    const std::string label = c.signer->name + " " + c.v.method + (c.v.exclusive ? " exclusive" : " inclusive");
    const auto tmpl = dir / "template.xml";
    const auto signed_file = dir / "signed.xml";
    dravik_test::write_file(tmpl, signed_template(c.v, detached_uri));
    // Key and certificate go in one argument, split by a comma, so xmlsec1 ties the certificate to
    // the key and can write it into the empty X509Data.
    const auto sign = dravik_test::run_tool(
        xmlsec({"xmlsec1", "--sign"}, {"--privkey-pem", c.signer->key_pem.string() + "," + c.signer->cert_pem.string(),
                                       "--output", signed_file.string(), tmpl.string()}));
    ASSERT_EQ(sign.exit_code, 0) << label << ": " << sign.err;
    // The signer is self-signed and no trust anchor is passed, so --insecure turns off certificate
    // verification. The two store options make xmlsec1 keep and print the hashed bytes.
    const auto verify = dravik_test::run_tool(xmlsec(
        {"xmlsec1", "--verify", "--insecure", "--store-signatures", "--store-references"}, {signed_file.string()}));
    ASSERT_EQ(verify.exit_code, 0) << label << ": " << verify.err;
    const std::string report = verify.out + verify.err;
    const auto pre_digest = buffers(report, "== PreDigest data");
    const auto pre_signed = buffers(report, "== PreSigned data");
    // One buffer for each reference, in template order. This stops the test before the fixed
    // indexes below could run past the end.
    ASSERT_EQ(pre_digest.size(), 4u) << label;
    ASSERT_EQ(pre_signed.size(), 1u) << label;

    const std::string signed_xml = dravik_test::read_file(signed_file);
    const tree::XmlTree t = parse(signed_xml);
    ASSERT_TRUE(t.root) << label;
    const XmlElement& sig = *tree::xml_child(t.root->children, "Signature");
    EXPECT_EQ(canonical_signed_info(t, sig, c.v.exclusive), pre_signed[0]) << label;

    // Reference data: the document without the signature, the Object, the SignedProperties, the file.
    const auto refs = references_of(sig);
    // The same stream is taken twice: first as text, so a difference can be read in the failure
    // message, then through a digest sink to compare with DigestValue.
    c14n::StringSink whole;
    ASSERT_TRUE(digest_reference_data(t, sig, true, reference_in_list({refs[0]}), whole)) << label;
    EXPECT_EQ(whole.text(), pre_digest[0]) << label;
    auto sink = digest_sink(c.v.digest);
    ASSERT_TRUE(sink.has_value());
    ASSERT_TRUE(digest_reference_data(t, sig, true, reference_in_list({refs[0]}), *sink));
    EXPECT_EQ(util::base64_encode(sink->finish()), digest_value(*refs[0])) << label;
    const auto obj_path = tree::xml_path_to(*t.root, *elements_with_id(t, "obj").front());
    // Exclusive in both variants, because the template always gives the Object reference that
    // transform.
    EXPECT_EQ(
        c14n::c14n_exclusive_subtree(*elements_with_id(t, "obj").front(), tree::xml_in_scope_namespaces(*obj_path)),
        pre_digest[1])
        << label;
    // Without a canonicalization transform the SignedProperties reference cannot be streamed (no form read).
    c14n::StringSink props;
    const XmlElement& sp = *elements_with_id(t, "sp").front();
    // Four namespaces are in scope here: the default one, x, ds and xades. The inclusive form
    // writes all four on SignedProperties, the exclusive form just xades.
    const auto sp_scope = tree::xml_in_scope_namespaces(*tree::xml_path_to(*t.root, sp));
    if (c.v.exclusive) {
      ASSERT_TRUE(digest_reference_data(t, sig, true, is_signed_properties_reference, props)) << label;
      EXPECT_EQ(props.text(), pre_digest[2]) << label;
      EXPECT_EQ(c14n::c14n_exclusive_subtree(sp, sp_scope), pre_digest[2]) << label;
    } else {
      EXPECT_FALSE(digest_reference_data(t, sig, true, is_signed_properties_reference, props)) << label;
      EXPECT_EQ(c14n::c14n_inclusive_subtree(sp, sp_scope), pre_digest[2]) << label;
    }
    // The detached reference has no transforms, so xmlsec1 hashes the file's bytes as they are,
    // with the final newline.
    EXPECT_EQ(pre_digest[3], detached_text) << label;

    const Outcome ok = check_all(t, detached, detached_uri, c.v.exclusive, decoy.get());
    ASSERT_TRUE(std::holds_alternative<RefMatched>(ok.refs[0])) << label;
    // Compares pointers: the match must report the very element of this tree, not an equal copy.
    EXPECT_EQ(std::get<RefMatched>(ok.refs[0]).object, elements_with_id(t, "obj").front()) << label;
    EXPECT_TRUE(std::holds_alternative<RefMatched>(ok.refs[1])) << label;
    EXPECT_TRUE(std::holds_alternative<RefMatched>(ok.refs[2])) << label;
    ASSERT_TRUE(std::holds_alternative<SigVerified>(ok.signature)) << label;
    EXPECT_EQ(std::get<SigVerified>(ok.signature).index, 1u) << label;

    // One changed byte in the enveloped content, then one in the signature value.
    std::string content_changed = signed_xml;
    // Z becomes z, so the length and the XML structure stay the same. The Object lies inside the
    // Signature, which the enveloped transform removes, so the whole-document digest still holds
    // and the Object reference is the one that fails.
    content_changed.replace(content_changed.find("Zarf"), 1, "z");
    const auto changed_file = dir / "changed.xml";
    dravik_test::write_file(changed_file, content_changed);
    EXPECT_NE(dravik_test::run_tool(xmlsec({"xmlsec1", "--verify", "--insecure"}, {changed_file.string()})).exit_code,
              0)
        << label;
    const tree::XmlTree t_content = parse(content_changed);
    const Outcome content = check_all(t_content, detached, detached_uri, c.v.exclusive, decoy.get());
    EXPECT_TRUE(std::holds_alternative<RefDigestMismatch>(content.refs[0])) << label;

    std::string value_changed = signed_xml;
    // "SignatureValue>" is 15 characters long, so adding 20 lands on the sixth character after the
    // opening tag, inside the base64 even if a line break comes first.
    const std::size_t at = value_changed.find("SignatureValue>") + 20;
    // The new character is always a different one from the base64 alphabet, so the value still
    // decodes but to other bytes.
    value_changed[at] = value_changed[at] == 'A' ? 'B' : 'A';
    dravik_test::write_file(changed_file, value_changed);
    EXPECT_NE(dravik_test::run_tool(xmlsec({"xmlsec1", "--verify", "--insecure"}, {changed_file.string()})).exit_code,
              0)
        << label;
    const tree::XmlTree t_value = parse(value_changed);
    // Only the signer: the RSA decoy under an ECDSA method would give a refusal text instead of Invalid.
    const Outcome value = check_all(t_value, detached, detached_uri, c.v.exclusive, nullptr);
    EXPECT_TRUE(std::holds_alternative<SigInvalid>(value.signature)) << label;
  }
}

}  // namespace
}  // namespace dravik_qes_core::verify::xmldsig
