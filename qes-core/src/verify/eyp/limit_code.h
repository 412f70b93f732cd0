// The e-Yazışma error records that the package readers give for a package or component they refuse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravik_qes_core::verify::eyp {

struct EypError {
  std::uint8_t code = 0;
  std::string message;               // the code's fixed Turkish message
  std::optional<std::string> detail;  // usually the entry the refusal concerns
};

inline constexpr std::uint8_t kEypNotZip = 0;
inline constexpr std::uint8_t kEypNotEyp = 1;
inline constexpr std::uint8_t kEypTooLarge = 2;
inline constexpr std::uint8_t kEypTooManyEntries = 3;
inline constexpr std::uint8_t kEypEncrypted = 4;
inline constexpr std::uint8_t kEypZipBomb = 5;
inline constexpr std::uint8_t kEypMalformedXml = 6;
inline constexpr std::uint8_t kEypMissingUstveri = 7;
inline constexpr std::uint8_t kEypEntryMissing = 8;
inline constexpr std::uint8_t kEypSifreliPaket = 9;
// The names the XML guard uses.
inline constexpr std::uint8_t kEypLimitExceeded = kEypZipBomb;
inline constexpr std::uint8_t kEypXmlUnreadable = kEypMalformedXml;

// The record of `code` with its Turkish message and the detail, copied when given.
EypError eyp_limit_code(std::uint8_t code, std::optional<std::string> detail = std::nullopt);
// "NOT_ZIP", "ZIP_BOMB", …; "UNKNOWN" outside the table.
std::string_view eyp_error_code_name(std::uint8_t code);

}  // namespace dravik_qes_core::verify::eyp
