// Images stored inline in content.xml: only the header is read (type and pixel size); the bytes go to the page
// as Base64, never decoded to pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "verify/udf/model.h"

namespace dravik_qes_core::verify::udf {

inline constexpr std::size_t kUdfMaxImageBase64 = 11184815;
inline constexpr std::size_t kUdfMaxImageBytes = 8388608;

// The image with the number of decoded bytes it holds (for the caller's budget), or why it is not shown.
using UdfImageRead = std::variant<std::pair<UdfImage, std::uint64_t>, UdfOmitReason>;

// `budget_left` counts the document's image bytes still allowed, `pixels_left` its decoded pixels (width × height,
// what the page holds once it draws the image): an image past either is TOO_LARGE.
UdfImageRead read_udf_image(std::optional<std::string_view> image_data, std::optional<std::string_view> width,
                            std::optional<std::string_view> height, std::uint64_t budget_left,
                            std::uint64_t pixels_left = UINT64_MAX);

}  // namespace dravik_qes_core::verify::udf
