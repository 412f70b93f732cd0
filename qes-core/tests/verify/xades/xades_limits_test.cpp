// The bounds of the XML signature entry: input size, node count, the number of signatures, reader errors,
// documents without signatures, external reference counts, and the ASiC signatures file whose many empty
// Signature children are judged with facts computed once for the whole tree.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "verify/asic.h"
#include "verify/tree/tree_parse.h"
#include "verify/xades/verifier.h"
#include "verify/xades/xades_fixture.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace xv = dravik_qes_core::verify::xades;
namespace x = dravik_test::xades;
using Bytes = std::vector<std::uint8_t>;

// Shared by the verifier calls in this file. Its outer members stay empty, since the tests expect
// size notes, reader errors and refusals, none of which needs a trusted certificate.
const xv::XadesTrust kTrust{{}, 1767225600, {}};

// Runs text through the standalone entry. The second argument stays empty, so external references
// such as f0.txt have no content to be checked against.
v::VerifyReport verify_text(const std::string& text) {
  return xv::verify_xml_signature_file(x::as_bytes(text), {}, kTrust);
}

// Reserving the exact final length keeps the largest use, 11,000,000 copies of a four-byte
// element, to one allocation. A count of zero gives an empty string.
std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Declares its own prefix, so copies can be repeated under a root that declares nothing. With no
// SignedInfo inside, it counts as a signature but is judged a structural failure.
const std::string kSig = "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"/>";
// An element named Signature in another vocabulary: a signature all the same, for the count and for its report.
const std::string kForeign = "<p:Signature xmlns:p=\"urn:ornek:politika\" Rol=\"onaylayan\"/>";

// Pins the bound from both sides: four signatures are judged one by one, five turn the whole
// document away with no report at all. Nested elements count too, so a root Signature with four
// children makes five.
TEST(XadesLimits, DocumentLevelNotes) {
  struct Case {
    const char* name;
    std::string text;
    // An empty note means the row does not check it. The reader error row needs this because its
    // text ends with the reader's own message; the prefix is tested after the loop.
    std::string note;
    std::size_t signatures;
  };
  const std::vector<Case> cases = {
      {"no signature", "<a><b/></a>", "Bu XML belgesinde XAdES/XMLDSig imzası bulunamadı.", 0},
      {"four signatures are each judged", "<a>" + repeat(kSig, 4) + "</a>", "", 4},
      {"five signatures", "<a>" + repeat(kSig, 5) + "</a>", "XML belgesi bu araçla doğrulanamayacak kadar büyük.", 0},
      {"a signature inside a root signature counts too", "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">" +
                                                             repeat(kSig, 4) + "</ds:Signature>",
       "XML belgesi bu araçla doğrulanamayacak kadar büyük.", 0},
      {"reader error", "<a><b></a>", "", 0},
      {"five of another namespace", "<a>" + repeat(kForeign, 5) + "</a>",
       "XML belgesi bu araçla doğrulanamayacak kadar büyük.", 0},
      {"four signatures and one of another namespace", "<a>" + repeat(kSig, 4) + kForeign + "</a>",
       "XML belgesi bu araçla doğrulanamayacak kadar büyük.", 0},
      {"four of another namespace are each judged", "<a>" + repeat(kForeign, 4) + "</a>", "", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const v::VerifyReport r = verify_text(c.text);
    EXPECT_EQ(r.signatures.size(), c.signatures);
    EXPECT_EQ(r.signature_count, c.signatures);
    if (!c.note.empty()) {
      EXPECT_EQ(r.note, c.note);
    }
  }
  const v::VerifyReport broken = verify_text("<a><b></a>");
  ASSERT_TRUE(broken.note.has_value());
  EXPECT_TRUE(broken.note->starts_with("XML okunamadı: ")) << *broken.note;
  // The node-limit code turns into the size note, while ordinary reader text is carried unchanged
  // behind the fixed prefix.
  EXPECT_EQ(xv::xml_too_big_result("XML_TOO_MANY_NODES"), "XML belgesi bu araçla doğrulanamayacak kadar büyük.");
  EXPECT_EQ(xv::xml_too_big_result("unbalanced end tag"), "XML okunamadı: unbalanced end tag");
  // Each of the four empty signatures, in either namespace, is a structural failure of its own, and the file is
  // not one without signatures.
  for (const std::string& body : {repeat(kSig, 4), repeat(kForeign, 4), repeat(kSig + kForeign, 2)}) {
    const v::VerifyReport four = verify_text("<a>" + body + "</a>");
    EXPECT_EQ(four.signatures.size(), 4u) << body;
    EXPECT_NE(four.note, std::optional<std::string>("Bu XML belgesinde XAdES/XMLDSig imzası bulunamadı."));
    for (const auto& s : four.signatures) {
      EXPECT_EQ(s.verdict, v::VerdictTr::Dogrulanamadi);
      EXPECT_EQ(s.note, "Zozo yapısı çözümlenemedi (SignedInfo yok).");
    }
  }
}

TEST(XadesLimits, SizeAndNodeBounds) {
  // One byte over 256 MiB is refused before any byte is read: the pages are mapped but never touched.
  const std::size_t size = 268435457;
  // An anonymous mapping gives a span of readable addresses without filling 256 MiB. MAP_NORESERVE
  // asks the kernel to set no swap aside for it.
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  const v::VerifyReport big =
      xv::verify_xml_signature_file(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(map), size), {}, kTrust);
  munmap(map, size);
  EXPECT_TRUE(big.signatures.empty());
  EXPECT_EQ(big.note, "XML belgesi bu araçla doğrulanamayacak kadar büyük.");

  // 11,000,001 nodes: the root and 11,000,000 empty children.
  const std::string nodes = "<r>" + repeat("<a/>", 11000000) + "</r>";
  // The text is 44,000,007 bytes, far below the size bound, so the refusal has to come from the
  // node count.
  const v::VerifyReport many = verify_text(nodes);
  EXPECT_TRUE(many.signatures.empty());
  EXPECT_EQ(many.note, "XML belgesi bu araçla doğrulanamayacak kadar büyük.");
}

// Builds a signature with n external references, numbered from f0.txt, and no Object. The digests
// and the signature value are fillers, so callers compare only the note that tells why judging
// stopped.
std::string external_refs_signature(std::size_t n) {
  std::string refs;
  for (std::size_t i = 0; i < n; ++i) {
    refs += "<ds:Reference URI=\"f" + std::to_string(i) + ".txt\"><ds:DigestMethod Algorithm=\"" + x::kSha256 +
            "\"/><ds:DigestValue>AAAA</ds:DigestValue></ds:Reference>";
  }
  return "<ds:Signature xmlns:ds=\"" + x::kDs + "\"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm=\"" + x::kExc +
         "\"/><ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>" + refs +
         "</ds:SignedInfo><ds:SignatureValue>AAAA</ds:SignatureValue></ds:Signature>";
}

// Standalone input may hold eight references, not nine. Eight get past the count and stop at the
// absent content of f0.txt, so the not_given note is the sign that the count was accepted.
TEST(XadesLimits, ExternalReferenceCount) {
  const std::string refused = "Bu XAdES imzası bu sürümde tam doğrulanamıyor (belge içi referans sayısı desteklenen sınırı aşıyor).";
  const std::string not_given = "Bu XAdES imzası bu sürümde tam doğrulanamıyor (harici referans içeriği sağlanmadı (URI=f0.txt)).";
  struct Case {
    const char* name;
    std::string text;
    std::string note;
  };
  const std::vector<Case> cases = {
      {"eight standalone", "<a>" + external_refs_signature(8) + "</a>", not_given},
      {"nine standalone", "<a>" + external_refs_signature(9) + "</a>", refused},
      {"nine in a signatures root given on its own",
       "<asic:XAdESSignatures xmlns:asic=\"" + x::kAsicNs + "\">" + external_refs_signature(9) + "</asic:XAdESSignatures>",
       refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const v::VerifyReport r = verify_text(c.text);
    ASSERT_EQ(r.signatures.size(), 1u);
    EXPECT_EQ(r.signatures[0].note, c.note);
  }
  // Read from a container, the signatures file may name nine entries; not when its root holds anything but
  // signatures.
  const std::vector<std::pair<std::string, std::string>> in_container = {
      {"<asic:XAdESSignatures xmlns:asic=\"" + x::kAsicNs + "\">" + external_refs_signature(9) + "</asic:XAdESSignatures>",
       not_given},
      {"<asic:XAdESSignatures xmlns:asic=\"" + x::kAsicNs + "\">" + external_refs_signature(9) + "<x/></asic:XAdESSignatures>",
       refused},
      {"<asic:XAdESSignatures xmlns:asic=\"urn:other\">" + external_refs_signature(9) + "</asic:XAdESSignatures>", refused},
  };
  for (const auto& [text, note] : in_container) {
    SCOPED_TRACE(text.substr(0, 60));
    const Bytes bytes = x::as_bytes(text);
    // The steps are taken one by one because verify_text cannot say that the file came from a
    // container; the true passed to xades_document does. The largest 64-bit value keeps the third
    // argument from acting as a bound.
    auto tree = v::tree::xml_tree_parse(bytes, v::kAsicXadesNodeLimit, std::numeric_limits<std::uint64_t>::max());
    ASSERT_TRUE(tree.has_value());
    const auto found = xv::find_signatures(*tree);
    ASSERT_EQ(found.size(), 1u);
    // The first row has the same text as the last standalone case yet expects not_given, so the
    // container flag lifts the count. A stray child or another namespace on the root brings the
    // refusal back.
    EXPECT_EQ(xv::verify_xades(xv::xades_document(*tree, bytes, true), found[0], {}, kTrust).report.note, note);
  }
}

// No time is asserted: work repeated over the whole tree for each of the 50,000 signatures would
// show as a very slow run, not as a failed expectation.
TEST(XadesLimits, ManyEmptySignaturesInOneSignaturesFile) {
  const std::size_t n = 50000;
  const std::string text = "<asic:XAdESSignatures xmlns:asic=\"" + x::kAsicNs + "\">" +
                           repeat("<ds:Signature xmlns:ds=\"" + x::kDs + "\"/>", n) + "</asic:XAdESSignatures>";
  const Bytes bytes = x::as_bytes(text);
  auto tree = v::tree::xml_tree_parse(bytes, v::kAsicXadesNodeLimit, std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(tree.has_value());
  const auto found = xv::find_signatures(*tree);
  ASSERT_EQ(found.size(), n);
  // Built once, outside the loop, and shared by the calls below; building it per signature would
  // work out the facts about the tree 50,000 times.
  const xv::XadesDocument doc = xv::xades_document(*tree, bytes, true);
  EXPECT_TRUE(doc.asic_signatures_root);
  // Counted rather than expected inside the loop, so a general failure prints one message instead
  // of 50,000.
  std::size_t judged = 0;
  for (const auto& f : found) {
    const xv::XadesResult r = xv::verify_xades(doc, f, {}, kTrust);
    if (r.report.note == "Zozo yapısı çözümlenemedi (SignedInfo yok)." && r.covered.empty()) ++judged;
  }
  EXPECT_EQ(judged, n);
}

}  // namespace
