// Reading the decimal numbers of UDF attributes: our own grammar, so neither the locale nor hexadecimal
// forms change what a value means.
#pragma once

#include <optional>
#include <string_view>

namespace dravik_qes_core::verify::udf {

// The text with Unicode white space removed at both ends.
std::string_view udf_trim(std::string_view text);

// An optional sign ("+" or "-"), digits with an optional fraction and exponent, or the words for infinity
// and not-a-number (any letter case); white space around is ignored. None when the text is no such number;
// the value may be infinite or not a number.
std::optional<double> udf_parse_number(std::string_view text);

// A number attribute: absent, unreadable and not finite values are all none.
std::optional<double> udf_number(std::optional<std::string_view> value);

}  // namespace dravik_qes_core::verify::udf
