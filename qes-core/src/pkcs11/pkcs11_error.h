// The failure of opening a PKCS#11 module or of one PKCS#11 call.
#pragma once

#include <cstdint>
#include <string>

namespace dravik_qes_core::pkcs11 {

struct Pkcs11Error {
  enum class Kind : std::uint8_t {
    LibraryLoad = 0,
    CallFailed = 1,
    NotSupported = 2,
    IntegerRange = 3,
    ArrayLength = 4,
    NumberText = 5,
    InvalidUtf8 = 6,
    EmbeddedNul = 7,
    NullFunctionPointer = 8,
    MissingSymbol = 9,
    InvalidValue = 10,
    PinNotSet = 11,
  };

  Kind kind = Kind::InvalidValue;
  // LibraryLoad: the loader's error text; CallFailed: the PKCS#11 function's
  // name ("C_GetSlotList"); MissingSymbol: the export's name. Empty otherwise.
  std::string detail;
  std::uint64_t rv = 0;  // CallFailed only

  static Pkcs11Error library_load(std::string loader_error);
  static Pkcs11Error call_failed(std::uint64_t rv, std::string function);
  static Pkcs11Error missing_symbol(std::string name);
  static Pkcs11Error of(Kind kind);  // the kinds without a payload

  bool operator==(const Pkcs11Error&) const = default;
};

// The short kind text: "LibraryLoading", "CKR_DEVICE_ERROR C_GetSlotList",
// "NullFunctionPointer", "MissingSymbol C_GetFunctionList", ...
std::string pkcs11_loader_error_fmt(const Pkcs11Error& error);

// The full text for log lines and the texts of the errors that carry it: the
// kind with its payload.
std::string pkcs11_error_text(const Pkcs11Error& error);

// Debug form: LibraryLoad("..."), CallFailed { rv: 48, function: "C_GetSlotList" }, ...
std::string pkcs11_error_debug(const Pkcs11Error& error);

}  // namespace dravik_qes_core::pkcs11
