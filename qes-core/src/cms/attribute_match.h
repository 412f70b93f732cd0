// Recognising one distinguished-name attribute by its object identifier: the 11-digit serialNumber of a person.
#pragma once

#include <openssl/x509.h>

namespace dravik_qes_core::cms {

// True for a serialNumber attribute (2.5.4.5) whose value is valid UTF-8 of exactly 11 ASCII digits.
bool is_eleven_digit_serial(const X509_NAME_ENTRY* attribute);

}  // namespace dravik_qes_core::cms
