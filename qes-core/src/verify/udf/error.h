// The refusals of the UDF reader, each with its fixed Turkish text.
#pragma once

#include <cstdint>
#include <string>

namespace dravik_qes_core::verify::udf {

enum class UdfErrorKind : std::uint8_t {
  NotUdf = 0,
  TooLarge = 1,
  ExpandsTooMuch = 2,
  Corrupt = 3,
  LayoutInconsistent = 4,
  TooManyElements = 5,
};

struct UdfError {
  std::string message;  // always the text of `kind`
  UdfErrorKind kind = UdfErrorKind::NotUdf;
  bool operator==(const UdfError&) const = default;
};

UdfError udf_error_message(UdfErrorKind kind);

}  // namespace dravik_qes_core::verify::udf
