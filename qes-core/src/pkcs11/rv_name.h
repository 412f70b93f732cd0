// The names of PKCS#11 return values, for error texts and log lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dravik_qes_core::pkcs11 {

// "CKR_TOKEN_NOT_PRESENT" for 0xE0; empty for a value without a standard name.
std::string_view ck_rv_name(std::uint64_t rv);

// The name when there is one, else "CKR_VENDOR_DEFINED+0x.." for vendor
// values and "CKR_0x.." (lower-case hexadecimal) for any other value.
std::string ck_rv_text(std::uint64_t rv);

}  // namespace dravik_qes_core::pkcs11
