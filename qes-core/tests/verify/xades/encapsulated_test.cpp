// Encapsulated XAdES values: encoding and size refusals, first-child readers, and the digest state as a canonical sink.
#include "verify/xades/encapsulated.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "util/base64.h"
#include "verify/c14n/c14n.h"
#include "verify/tree/tree_parse.h"

namespace dravik_qes_core::verify::xades {
namespace {

// The tests pass temporary strings and go on using the tree after those are gone, so the returned
// tree must own its text and not point into `xml`.
tree::XmlTree parse(const std::string& xml) {
  auto t = tree::xml_tree_parse(std::string_view(xml), 100000, std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(t.has_value()) << (t ? "" : t.error());
  return std::move(*t);
}

// The fill lets a caller recognise its own bytes after decoding: b64(3, 7) has to come back as
// three sevens in FirstChildReaders.
std::string b64(std::size_t n, std::uint8_t fill = 0x30) {
  return util::base64_encode(std::vector<std::uint8_t>(n, fill));
}

TEST(XadesEncapsulated, EncodingAndSizeRefusals) {
  struct Case {
    std::string name;
    std::string xml;
    std::optional<std::size_t> decoded;  // none: refused
  };
  const std::string der = "http://uri.etsi.org/01903/v1.2.2#DER";
  // 33554432 and 33554433 bytes both encode to 44739244 characters, so only a check on the decoded
  // size can tell those two rows apart. The blank-padded rows reach a separate bound on the raw
  // text: 44739248 characters are refused and 44739247 pass, although AAAAAAA= decodes to just 5
  // bytes (6 for its 8 characters, less one for the padding).
  const std::vector<Case> cases = {
      {"no Encoding", "<v>" + b64(10) + "</v>", 10},
      {"DER Encoding", "<v Encoding=\"" + der + "\">\n" + b64(10) + "\n</v>", 10},
      {"Encoding with a trailing blank", "<v Encoding=\"" + der + " \">" + b64(10) + "</v>", std::nullopt},
      {"another Encoding", "<v Encoding=\"http://uri.etsi.org/01903/v1.2.2#BER\">" + b64(10) + "</v>", std::nullopt},
      {"prefixed Encoding counts", "<v xmlns:p=\"urn:p\" p:Encoding=\"x\">" + b64(10) + "</v>", std::nullopt},
      {"white space only", "<v> \n\t </v>", std::nullopt},
      {"text of a child is not read", "<v><c>" + b64(10) + "</c></v>", std::nullopt},
      {"32 MiB", "<v>" + b64(33554432) + "</v>", 33554432},
      {"32 MiB and one byte", "<v>" + b64(33554433) + "</v>", std::nullopt},
      {"text at the bound", "<v>" + std::string(44739248 - 8, ' ') + "AAAAAAA=</v>", std::nullopt},
      {"text below the bound", "<v>" + std::string(44739247 - 8, ' ') + "AAAAAAA=</v>", 5},
  };
  for (const auto& c : cases) {
    const auto t = parse(c.xml);
    const auto value = decode_encapsulated_value(*t.root);
    if (c.decoded) {
      ASSERT_TRUE(value.has_value()) << c.name;
      EXPECT_EQ(value->size(), *c.decoded) << c.name;
    } else {
      EXPECT_FALSE(value.has_value()) << c.name;
    }
  }
}

TEST(XadesEncapsulated, FirstChildReaders) {
  // The first child of each name is unusable (not base64, no Algorithm) and the second is good. An
  // empty result shows that a reader stops at the first and does not fall back to a later one.
  const auto t =
      parse("<ts><EncapsulatedTimeStamp>!!</EncapsulatedTimeStamp><EncapsulatedTimeStamp>" + b64(3) +
            "</EncapsulatedTimeStamp><CanonicalizationMethod/><CanonicalizationMethod Algorithm=\"a\"/></ts>");
  EXPECT_FALSE(read_encapsulated_timestamp(t.root->children).has_value());
  EXPECT_FALSE(read_property_c14n_method(t.root->children).has_value());
  // Both elements sit in foreign namespaces and are still read, so the readers match on the local
  // name.
  const auto t2 = parse(
      "<ts><p:CanonicalizationMethod xmlns:p=\"urn:p\" Algorithm=\"urn:c14n\"/><x:EncapsulatedTimeStamp "
      "xmlns:x=\"urn:x\">" +
      b64(3, 7) + "</x:EncapsulatedTimeStamp></ts>");
  EXPECT_EQ(read_encapsulated_timestamp(t2.root->children), std::vector<std::uint8_t>(3, 7));
  EXPECT_EQ(read_property_c14n_method(t2.root->children), "urn:c14n");
}

TEST(XadesEncapsulated, DigestStateTakesBytesAndCanonicalText) {
  const auto t = parse("<r xmlns:a=\"urn:a\"><a:x b=\"1\">ğ</a:x></r>");
  for (std::uint8_t id = 0; id < 3; ++id) {
    DigestState state = digest_state_new(id);
    const std::vector<std::uint8_t> head = {1, 2, 3};
    digest_update(state, head);
    c14n::c14n_exclusive_document(*t.root, nullptr, state);
    const auto got = digest_finish(state);
    // Ids 0, 1 and 2 give 32, 48 and 64 bytes.
    EXPECT_EQ(got.size(), 32u + 16u * id);
    c14n::StringSink text;
    c14n::c14n_exclusive_document(*t.root, nullptr, text);
    std::vector<std::uint8_t> all = head;
    all.insert(all.end(), text.text().begin(), text.text().end());
    // Hashing the head and the collected text in one call must equal the streamed digest. The cast
    // also ties the DigestKind values to the ids that digest_state_new takes.
    EXPECT_EQ(got, c14n::digest_of(static_cast<c14n::DigestKind>(id), all));
  }
}

}  // namespace
}  // namespace dravik_qes_core::verify::xades
