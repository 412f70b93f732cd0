// The e-Yazışma error records that the package readers give for a package or component they refuse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravik_qes_core::verify::eyp {

struct EypError {
  std::uint8_t code = 0;
  std::string message;
  std::optional<std::string> component;
};

inline constexpr std::uint8_t kEypLimitExceeded = 5;
inline constexpr std::uint8_t kEypXmlUnreadable = 6;

// The record of `code` with its Turkish message and the component's name.
EypError eyp_limit_code(std::uint8_t code, std::optional<std::string> component);

}  // namespace dravik_qes_core::verify::eyp
