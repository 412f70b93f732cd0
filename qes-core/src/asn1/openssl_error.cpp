/*
 * Turns the oldest queued OpenSSL error into text and discards the rest, so none surfaces in later
 * calls.
 */
#include "asn1/openssl_error.h"

#include <openssl/err.h>

namespace dravik_qes_core::asn1 {

std::string openssl_error_text(std::string_view fallback) {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

}  // namespace dravik_qes_core::asn1
