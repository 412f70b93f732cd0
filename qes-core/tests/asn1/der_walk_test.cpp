// The tolerant DER walkers: length forms, overflow, tiling and the 256-children cap.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "asn1/der_walk.h"

namespace {

namespace walk = dravik_qes_core::asn1::walk;
using Bytes = std::vector<std::uint8_t>;

// The two results are kept apart because the header alone can give a total that the input does not
// hold: 04 03 01 yields 2 + 3 = 5, yet taking the element refuses.
struct LenCase {
  const char* name;
  Bytes input;
  std::optional<std::uint64_t> total;      // der_element_len
  std::optional<std::size_t> content_len;  // der_take_tlv
};

TEST(DerWalk, LengthFormsAndRefusals) {
  const std::vector<LenCase> cases = {
      {"short form", {0x04, 0x02, 0xAA, 0xBB}, 4, 2},
      {"empty content", {0x30, 0x00}, 2, 0},
      {"single byte", {0x30}, std::nullopt, std::nullopt},
      {"indefinite", {0x30, 0x80, 0x00, 0x00}, std::nullopt, std::nullopt},
      {"five length bytes", {0x04, 0x85, 0, 0, 0, 0, 1, 0xAA}, std::nullopt, std::nullopt},
      {"leading zero long form", {0x04, 0x82, 0x00, 0x05, 1, 2, 3, 4, 5}, 9, 5},
      {"long form under 128", {0x04, 0x81, 0x01, 0x07}, 4, 1},
      {"four length bytes", {0x04, 0x84, 0, 0, 0, 1, 0x42}, 7, 1},
      {"length bytes missing", {0x04, 0x83, 0x01}, std::nullopt, std::nullopt},
      // A content length near 2^32 on a short buffer: the 64-bit sum is compared, never wrapped.
      {"huge length", {0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, 0xFFFFFFFFull + 6, std::nullopt},
      {"content longer than input", {0x04, 0x03, 0x01}, 5, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(walk::der_element_len(c.input), c.total);
    auto taken = walk::der_take_tlv(c.input);
    // Stops the test on a mismatch, as the block below dereferences both.
    ASSERT_EQ(taken.has_value(), c.content_len.has_value());
    if (taken) {
      EXPECT_EQ(taken->first.content.size(), *c.content_len);
      // The second part of the result is what follows the element, so encoding and rest together
      // make up the whole input.
      EXPECT_EQ(taken->first.encoding.size(), c.input.size() - taken->second.size());
      EXPECT_EQ(taken->first.tag, c.input[0]);
    }
  }
}

// Builds n NULL elements of two bytes each, the smallest complete elements, so the count is tested
// apart from the size.
Bytes nulls(std::size_t n) {
  Bytes out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(0x05);
    out.push_back(0x00);
  }
  return out;
}

TEST(DerWalk, ElementsTileTheInputUpTo256) {
  EXPECT_EQ(walk::der_elements(Bytes{})->size(), 0u);
  EXPECT_EQ(walk::der_elements(nulls(256))->size(), 256u);
  // One element above the cap refuses the whole input instead of returning the first 256.
  EXPECT_FALSE(walk::der_elements(nulls(257)));
  Bytes trailing = nulls(3);
  trailing.push_back(0x05);  // a lone byte is read as a further element and refuses
  EXPECT_FALSE(walk::der_elements(trailing));
  const Bytes two = {0x02, 0x01, 0x07, 0x04, 0x00};
  auto els = walk::der_elements(two);
  ASSERT_TRUE(els);
  ASSERT_EQ(els->size(), 2u);
  EXPECT_EQ((*els)[0].tag, 0x02);
  EXPECT_EQ((*els)[0].content[0], 0x07);
  EXPECT_EQ((*els)[1].encoding.size(), 2u);
}

TEST(DerWalk, SequenceChildrenHaveNoCap) {
  Bytes content = nulls(300);
  // 300 elements are 600 bytes, or 0x0258, so the header is 30 82 02 58. The count is past the cap
  // of der_elements.
  Bytes seq = {0x30, 0x82, static_cast<std::uint8_t>(content.size() >> 8), static_cast<std::uint8_t>(content.size())};
  seq.insert(seq.end(), content.begin(), content.end());
  auto children = walk::der_sequence_children(seq);
  ASSERT_TRUE(children);
  EXPECT_EQ(children->size(), 300u);
  // Same contents under the SET tag: the outer tag alone makes the difference.
  seq[0] = 0x31;
  EXPECT_FALSE(walk::der_sequence_children(seq));
}

// 127 is the last length in one byte; 128 needs the prefix 81, and 0x1000000 needs four length
// bytes after 84.
TEST(DerWalk, EncodeLengthShortestForm) {
  const std::vector<std::pair<std::uint64_t, Bytes>> cases = {
      {0, {0x00}}, {127, {0x7F}}, {128, {0x81, 0x80}}, {256, {0x82, 0x01, 0x00}}, {0x1000000, {0x84, 1, 0, 0, 0}}};
  for (const auto& [n, want] : cases) {
    Bytes out;
    walk::der_encode_length(n, out);
    EXPECT_EQ(out, want) << n;
  }
}

}  // namespace
