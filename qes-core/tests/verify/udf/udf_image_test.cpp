// Inline images of UDF documents: type and pixel size from the header alone, with `file` as the oracle for the
// headers written here byte by byte, and every refusal of the Base64 text, the size and the budget.
#include <gtest/gtest.h>

#include <string>

#include "udf_fixture.h"
#include "util/base64.h"
#include "verify/udf/image.h"

namespace {

namespace u = dravik_qes_core::verify::udf;
namespace t = dravik_test;
using dravik_test::udf::gif87a;
using dravik_test::udf::jpeg;
using dravik_test::udf::png_header;

std::string b64(const std::string& bytes) {
  return dravik_qes_core::util::base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The default budget is 32 MiB, far more than the small headers need, so a test that leaves it out
// is not decided by the budget. The budget comes second here but last in read_udf_image.
u::UdfImageRead read(const std::string& bytes, std::uint64_t budget = 33554432,
                     std::optional<std::string_view> width = std::nullopt,
                     std::optional<std::string_view> height = std::nullopt) {
  const std::string text = b64(bytes);
  return u::read_udf_image(text, width, height, budget);
}

// The -b option leaves the file name out of the output, so a match can only come from the
// description. The exit code is not checked; a failed command shows up in the caller as a
// description without the expected text.
std::string file_says(const t::TempDir& dir, const std::string& bytes) {
  t::write_file(dir / "image.bin", bytes);
  const auto result = t::run_command({"file", "-b", (dir / "image.bin").string()});
  return result.out;
}

// Each header is judged twice, by the file command and by the reader. A mistake in the
// hand-written bytes therefore cannot pass just because the reader expects the same mistake.
TEST(UdfImage, HeadersAgreeWithFile) {
  t::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    u::UdfImageMime mime;
    std::uint32_t width, height;
    const char* file_type;
  };
  // JPEG stores the height before the width, so unequal sides reveal a swap. In the last case a C4
  // segment precedes the frame: its marker lies in the same range as the frame markers, and taking
  // it for one would give a wrong size.
  const Case cases[] = {
      {"PNG 1x1", png_header(1, 1), u::UdfImageMime::Png, 1, 1, "PNG image data"},
      {"GIF87a", gif87a(300, 20), u::UdfImageMime::Gif, 300, 20, "GIF image data, version 87a"},
      {"baseline JPEG", jpeg(0xC0, 640, 480, false), u::UdfImageMime::Jpeg, 640, 480, "JPEG image data"},
      {"progressive JPEG after a table segment", jpeg(0xC2, 17, 9000, true), u::UdfImageMime::Jpeg, 17, 9000,
       "JPEG image data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string described = file_says(dir, c.bytes);
    EXPECT_NE(described.find(c.file_type), std::string::npos) << described;
    // The file command prints a JPEG size as 640x480 but a PNG or GIF size as 300 x 20.
    const std::string size = std::to_string(c.width) + (c.mime == u::UdfImageMime::Jpeg ? "x" : " x ") +
                             std::to_string(c.height);
    EXPECT_NE(described.find(size), std::string::npos) << described;
    const auto got = read(c.bytes);
    // The result holds either an omit reason or a pair of the image and its decoded byte count;
    // get_if gives null for the former.
    const auto* image = std::get_if<std::pair<u::UdfImage, std::uint64_t>>(&got);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->first.mime, c.mime);
    EXPECT_EQ(image->first.width_px, c.width);
    EXPECT_EQ(image->first.height_px, c.height);
    EXPECT_EQ(image->first.data_base64, b64(c.bytes));
    EXPECT_EQ(image->second, c.bytes.size());
  }
}

// The reasons are kept apart: a format that is not recognised is UnsupportedType, a recognised one
// without a usable size is Unreadable, and one over a limit is TooLarge.
TEST(UdfImage, Refusals) {
  // A start marker followed at once by a scan, so no frame header ever gives a size.
  const std::string jpeg_scan_first = std::string("\xFF\xD8\xFF\xDA\x00\x02", 6);
  struct Case {
    const char* name;
    std::string bytes;
    u::UdfOmitReason reason;
  };
  // 20000 x 10 is only 200,000 pixels, so the side length refuses it. 8000 x 8000 has shorter
  // sides than the accepted 17 x 9000 image, so its 64 million pixels do. The PNG cut at 20 bytes
  // ends after the width, and the GIF of 9 bytes ends inside the height.
  const Case cases[] = {
      {"20000 x 10", png_header(20000, 10), u::UdfOmitReason::TooLarge},
      {"8000 x 8000", png_header(8000, 8000), u::UdfOmitReason::TooLarge},
      {"width 0", png_header(0, 10), u::UdfOmitReason::Unreadable},
      {"PNG without IHDR room", png_header(1, 1).substr(0, 20), u::UdfOmitReason::Unreadable},
      {"GIF of 9 bytes", gif87a(1, 1).substr(0, 9), u::UdfOmitReason::Unreadable},
      {"scan before frame", jpeg_scan_first, u::UdfOmitReason::Unreadable},
      {"BMP", std::string("BM\x3A\x00\x00\x00\x00\x00\x00\x00\x36\x00", 12), u::UdfOmitReason::UnsupportedType},
      {"TIFF", std::string("II*\x00\x08\x00\x00\x00", 8), u::UdfOmitReason::UnsupportedType},
      {"two bytes", "ab", u::UdfOmitReason::UnsupportedType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = read(c.bytes);
    ASSERT_TRUE(std::holds_alternative<u::UdfOmitReason>(got));
    EXPECT_EQ(std::get<u::UdfOmitReason>(got), c.reason);
  }
  // Missing image data is Unreadable, the same as text outside the Base64 alphabet.
  EXPECT_EQ(std::get<u::UdfOmitReason>(u::read_udf_image(std::nullopt, std::nullopt, std::nullopt, 100)),
            u::UdfOmitReason::Unreadable);
  EXPECT_EQ(std::get<u::UdfOmitReason>(u::read_udf_image("!!!!", std::nullopt, std::nullopt, 100)),
            u::UdfOmitReason::Unreadable);
  // Not canonical padding: the strict decoder refuses it.
  EXPECT_EQ(std::get<u::UdfOmitReason>(u::read_udf_image("QR==", std::nullopt, std::nullopt, 100)),
            u::UdfOmitReason::Unreadable);
}

TEST(UdfImage, BudgetAndSizeLimits) {
  // 6 MiB with 4 MiB left: too large, and the caller's budget is never touched by the reader.
  std::string big = png_header(10, 10);
  big.resize(6 * 1024 * 1024, '\0');
  EXPECT_EQ(std::get<u::UdfOmitReason>(read(big, 4 * 1024 * 1024)), u::UdfOmitReason::TooLarge);
  // A budget equal to the image size is enough; the limit is inclusive.
  const auto fits = read(big, 6 * 1024 * 1024);
  ASSERT_TRUE((std::holds_alternative<std::pair<u::UdfImage, std::uint64_t>>(fits)));
  EXPECT_EQ((std::get<std::pair<u::UdfImage, std::uint64_t>>(fits).second), big.size());
  std::string over = png_header(10, 10);
  over.resize(u::kUdfMaxImageBytes + 1, '\0');
  EXPECT_EQ(std::get<u::UdfOmitReason>(read(over)), u::UdfOmitReason::TooLarge);
  // Four more characters are one more Base64 group. The budget is set to its maximum so that only
  // the length of the text can cause the refusal.
  EXPECT_EQ(std::get<u::UdfOmitReason>(u::read_udf_image(std::string(u::kUdfMaxImageBase64 + 4, 'A'), std::nullopt,
                                                         std::nullopt, UINT64_MAX)),
            u::UdfOmitReason::TooLarge);
}

TEST(UdfImage, LinesAndDisplaySize) {
  const std::string bytes = gif87a(4, 4);
  // The later position is filled first, so that the insertion at 4 does not shift the one at 8.
  // Both fall between groups of four characters, and data_base64 must come back without the white
  // space.
  std::string text = b64(bytes);
  text.insert(8, "\r\n  \t");
  text.insert(4, "\n");
  struct Case {
    const char* width;
    std::optional<float> expected;
  };
  // Values below 1 or unreadable give no display size, while 5000 is lowered to 2000. 1e40 is too
  // large for a float and counts as unreadable instead of being lowered. Surrounding spaces and a
  // plus sign are accepted, hexadecimal is not.
  const Case cases[] = {{"0.5", std::nullopt}, {"5000", 2000.0F}, {" 120.5 ", 120.5F}, {"abc", std::nullopt},
                        {"1e40", std::nullopt}, {"0x10", std::nullopt}, {"+12", 12.0F}, {"1", 1.0F}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const auto got = u::read_udf_image(text, c.width, "30", 100);
    const auto* image = std::get_if<std::pair<u::UdfImage, std::uint64_t>>(&got);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->first.data_base64, b64(bytes));
    EXPECT_EQ(image->first.width_pt, c.expected);
    // The height is read on its own, so an unusable width does not discard it.
    EXPECT_EQ(image->first.height_pt, 30.0F);
  }
}

}  // namespace
