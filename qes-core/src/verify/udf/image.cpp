/*
 * Checks an image given as Base64 text and yields either a UdfImage with its decoded byte count or
 * the reason to leave it out. read_udf_image drops white space, decodes, and has image_header
 * recognise PNG, GIF or JPEG by the leading bytes and take the pixel size from the header; the
 * pixels themselves are not decoded here. Limits on text, bytes and pixels are tested in that
 * order, so oversized input stops early.
 */
#include "verify/udf/image.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "util/base64.h"
#include "util/png_header.h"
#include "verify/udf/number.h"

namespace dravik_qes_core::verify::udf {
namespace {

constexpr std::uint32_t kMaxSide = 16384;
// Needed besides kMaxSide: 16384 x 16384 would be 268435456 pixels, while 16384 x 3051 = 49987584
// still passes.
constexpr std::uint64_t kMaxPixels = 50000000;
constexpr std::size_t kMaxJpegMarkers = 4096;

struct Header {
  UdfImageMime mime;
  std::uint32_t width;
  std::uint32_t height;
};

// No bounds check: callers make sure that at + 1 lies inside b.
std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) { return (std::uint32_t{b[at]} << 8) | b[at + 1]; }
std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) { return (std::uint32_t{b[at + 1]} << 8) | b[at]; }

bool starts_with(std::span<const std::uint8_t> b, std::string_view magic) {
  if (b.size() < magic.size()) return false;
  for (std::size_t i = 0; i < magic.size(); ++i) {
    if (b[i] != static_cast<std::uint8_t>(magic[i])) return false;
  }
  return true;
}

// Walks the segments after the two-byte start marker until a frame header gives the size. Each
// turn moves pos forward, and the turn limit bounds the work on long runs of tiny segments or fill
// bytes.
std::variant<Header, UdfOmitReason> jpeg_size(std::span<const std::uint8_t> b) {
  std::size_t pos = 2;
  for (std::size_t markers = 0; markers < kMaxJpegMarkers; ++markers) {
    if (pos + 2 > b.size() || b[pos] != 0xFF) return UdfOmitReason::Unreadable;
    const std::uint8_t m = b[pos + 1];
    if (m == 0x01) {
      pos += 2;
    } else if (m == 0xFF) {
      pos += 1;
    } else if (m == 0xD9 || m == 0xDA) {
      return UdfOmitReason::Unreadable;
    } else if (m >= 0xD0 && m <= 0xD8) {
      pos += 2;
    } else {
      if (pos + 4 > b.size()) return UdfOmitReason::Unreadable;
      const std::uint32_t length = be16(b, pos + 2);
      if (length < 2) return UdfOmitReason::Unreadable;
      // C4, C8 and CC lie in the range of the frame headers but are none. Height comes before
      // width, after a precision byte: hence pos + 5 and pos + 7.
      if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
        if (pos + 9 > b.size()) return UdfOmitReason::Unreadable;
        return Header{UdfImageMime::Jpeg, be16(b, pos + 7), be16(b, pos + 5)};
      }
      // The length counts its own two bytes but not the marker: from pos 2 with length 16, the
      // next marker is at 20.
      pos += 2 + length;
    }
  }
  return UdfOmitReason::Unreadable;
}

std::variant<Header, UdfOmitReason> image_header(std::span<const std::uint8_t> b) {
  if (util::has_png_signature(b)) {
    const auto size = util::png_pixel_size(b);
    if (!size) return UdfOmitReason::Unreadable;
    return Header{UdfImageMime::Png, size->width, size->height};
  }
  if (starts_with(b, "GIF87a") || starts_with(b, "GIF89a")) {
    if (b.size() < 10) return UdfOmitReason::Unreadable;
    return Header{UdfImageMime::Gif, le16(b, 6), le16(b, 8)};
  }
  if (starts_with(b, "\xFF\xD8\xFF")) return jpeg_size(b);
  return UdfOmitReason::UnsupportedType;
}

// None when udf_number gives none or the value is not finite or below 1; 3000 becomes 2000.
std::optional<float> display_size(std::optional<std::string_view> value) {
  const auto n = udf_number(value);
  if (!n) return std::nullopt;
  const auto f = static_cast<float>(*n);
  if (!std::isfinite(f) || f < 1.0F) return std::nullopt;
  return std::min(f, 2000.0F);
}

}  // namespace

UdfImageRead read_udf_image(std::optional<std::string_view> image_data, std::optional<std::string_view> width,
                            std::optional<std::string_view> height, std::uint64_t budget_left,
                            std::uint64_t pixels_left) {
  const std::string_view data = image_data.value_or(std::string_view());
  const auto space = [](char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; };
  // Data without white space (what writers put out) is read in place; only other data is compacted first.
  const bool spaced = std::ranges::any_of(data, space);
  std::string text;
  if (spaced) {
    // One over the limit, because the loop may store one character too many; the size test after
    // it refuses that.
    text.reserve(std::min(data.size(), kUdfMaxImageBase64 + 1));
    for (char c : data) {
      if (space(c)) continue;
      // Past the limit the answer is known; the rest is not copied.
      if (text.size() > kUdfMaxImageBase64) return UdfOmitReason::TooLarge;
      text.push_back(c);
    }
  }
  const std::string_view compact = spaced ? std::string_view(text) : data;
  if (compact.empty()) return UdfOmitReason::Unreadable;
  if (compact.size() > kUdfMaxImageBase64) return UdfOmitReason::TooLarge;
  auto bytes = util::base64_decode(compact);
  if (!bytes) return UdfOmitReason::Unreadable;
  const std::uint64_t size = bytes->size();
  if (size > kUdfMaxImageBytes || size > budget_left) return UdfOmitReason::TooLarge;
  const auto header = image_header(*bytes);
  if (const auto* reason = std::get_if<UdfOmitReason>(&header)) return *reason;
  const Header& h = std::get<Header>(header);
  if (h.width == 0 || h.height == 0) return UdfOmitReason::Unreadable;
  // Widened before multiplying, so the product cannot wrap in 32 bits and slip under the limits.
  const std::uint64_t pixels = std::uint64_t{h.width} * h.height;
  if (h.width > kMaxSide || h.height > kMaxSide || pixels > kMaxPixels || pixels > pixels_left) {
    return UdfOmitReason::TooLarge;
  }
  // The strict decoder takes only canonical, padded Base64, so the compact text is exactly what encoding
  // the bytes would give: it is kept, and the decoded bytes are dropped before it is copied.
  UdfImage image{h.mime, std::string(), h.width, h.height, display_size(width), display_size(height)};
  // The swap frees the buffer, which clear() would keep; size had to be taken before this.
  std::vector<std::uint8_t>().swap(*bytes);
  image.data_base64 = spaced ? std::move(text) : std::string(data);
  return std::pair{std::move(image), size};
}

}  // namespace dravik_qes_core::verify::udf
