// ASN.1 times as Unix seconds through the civil-date conversion, never the process time zone.
#include "asn1/time.h"

#include <ctime>

#include <openssl/err.h>

#include "util/clock.h"

namespace dravik_qes_core::asn1 {

std::optional<std::int64_t> asn1_time_unix(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  const std::int64_t days = util::days_from_civil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                                                  static_cast<unsigned>(tm.tm_mday));
  return days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

}  // namespace dravik_qes_core::asn1
