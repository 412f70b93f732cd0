// The signature list that long-term validation starts from: kinds, windows, and the 256-signature limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "pades/ltv_signatures.h"

namespace {

using namespace dravik_qes_core;

// `count` signature dictionaries, each with a ByteRange whose gap is exactly its own one-byte /Contents;
// every third one is a document timestamp.
std::string signed_bytes(int count) {
  std::string out = "%PDF-1.7\n";
  for (int i = 0; i < count; ++i) {
    const bool ts = i % 3 == 2;
    const std::string head = std::string("<</Type/") + (ts ? "DocTimeStamp/SubFilter/ETSI.RFC3161" : "Sig/SubFilter/ETSI.CAdES.detached") +
                             "/ByteRange [0 ";
    // Fixed-width numbers: the offset of '<' is known before the numbers are written.
    const std::size_t open = out.size() + head.size() + 10 + 1 + 10 + 1 + 10 + 11;
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%010zu %010zu %010zu", open, open + 4, std::size_t{0});
    out += head + numbers + "]/Contents <" + (i % 2 == 0 ? "ab" : "0c") + ">>>\n";
  }
  return out;
}

TEST(LtvSignatures, ListsEverySignatureWithItsKind) {
  const std::string pdf = signed_bytes(3);
  auto list = pades::ltv_signatures(pdf);
  ASSERT_TRUE(list.has_value()) << list.error().display();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_FALSE((*list)[0].is_document_timestamp);
  EXPECT_TRUE((*list)[2].is_document_timestamp);
  EXPECT_EQ((*list)[0].contents, std::string("\xab"));
  EXPECT_EQ((*list)[1].contents, std::string("\x0c"));
  EXPECT_EQ((*list)[0].byte_range[0], 0u);
  EXPECT_EQ(pdf[(*list)[1].byte_range[1]], '<');
  EXPECT_EQ(pdf[(*list)[1].byte_range[2] - 1], '>');
}

TEST(LtvSignatures, MoreThan256SignaturesIsAnError) {
  ASSERT_TRUE(pades::ltv_signatures(signed_bytes(256)).has_value());
  auto list = pades::ltv_signatures(signed_bytes(257));
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().display(), "pades: could not parse input PDF: cannot add LTV material: too many signatures to verify");
}

}  // namespace
