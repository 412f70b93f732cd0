// The HTTP date of RFC 9110 in its fixed form only (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT"): the
// obsolete RFC 850 and asctime forms, which general date readers also take, are refused here.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace dravik_sistem_kontrol::engine {

// The instant, or none unless the whole text is one IMF-fixdate: a short English day name, ", ", a
// two-digit day, a short English month name, a four-digit year, hh:mm:ss and "GMT", single blanks between,
// with a day that exists in that month and a time of day from 00:00:00 to 23:59:60. Nothing is trimmed.
std::optional<std::chrono::sys_seconds> parse_imf_fixdate(std::string_view text);

}  // namespace dravik_sistem_kontrol::engine
