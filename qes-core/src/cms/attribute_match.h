// Recognising one attribute by its object identifier: the 11-digit serialNumber of a person in a name, and the
// content-timestamp tokens of a SignerInfo.
#pragma once

#include <vector>

#include <openssl/x509.h>

#include "cms/signed_data.h"

namespace dravik_qes_core::cms {

// True for a serialNumber attribute (2.5.4.5) whose value is valid UTF-8 of exactly 11 ASCII digits.
bool is_eleven_digit_serial(const X509_NAME_ENTRY* attribute);

// For an id-aa-ets-contentTimestamp attribute (1.2.840.113549.1.9.16.2.20): each value that reads as a
// SignedData ContentInfo, in order, as stored; values that do not are passed over. Nothing for other attributes.
std::vector<Bytes> content_timestamp_token(const Attribute& attribute);

}  // namespace dravik_qes_core::cms
