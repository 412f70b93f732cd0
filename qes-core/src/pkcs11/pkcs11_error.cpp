// The failure of opening a PKCS#11 module or of one PKCS#11 call.
#include "pkcs11/pkcs11_error.h"

#include <fmt/format.h>

#include "pkcs11/debug_quote.h"
#include "pkcs11/rv_name.h"

namespace dravik_qes_core::pkcs11 {
namespace {

// Builds Pkcs11Error values through small factories and renders them in three forms: a short kind
// text, a full sentence and a debug form. All three renderers switch on the kind and read detail
// or rv just for the kinds that carry them. The short and debug forms fall back to the
// enumerator's name for the rest, while the full text has a sentence for each kind.
std::string_view kind_name(Pkcs11Error::Kind kind) {
  using K = Pkcs11Error::Kind;
  switch (kind) {
    case K::LibraryLoad: return "LibraryLoad";
    case K::CallFailed: return "CallFailed";
    case K::NotSupported: return "NotSupported";
    case K::IntegerRange: return "IntegerRange";
    case K::ArrayLength: return "ArrayLength";
    case K::NumberText: return "NumberText";
    case K::InvalidUtf8: return "InvalidUtf8";
    case K::EmbeddedNul: return "EmbeddedNul";
    case K::NullFunctionPointer: return "NullFunctionPointer";
    case K::MissingSymbol: return "MissingSymbol";
    case K::InvalidValue: return "InvalidValue";
    case K::PinNotSet: return "PinNotSet";
  }
  // Reached when a Kind holds a number outside its enumerators, which its fixed underlying type
  // permits.
  return "InvalidValue";
}

}  // namespace

// The factories use aggregate initialisation in the field order kind, detail, rv, so reordering
// the fields of Pkcs11Error means changing them too.
Pkcs11Error Pkcs11Error::library_load(std::string loader_error) {
  return Pkcs11Error{Kind::LibraryLoad, std::move(loader_error), 0};
}

// The arguments come in the opposite order to the fields: rv first, then the function name that
// goes into detail.
Pkcs11Error Pkcs11Error::call_failed(std::uint64_t rv, std::string function) {
  return Pkcs11Error{Kind::CallFailed, std::move(function), rv};
}

Pkcs11Error Pkcs11Error::missing_symbol(std::string name) {
  return Pkcs11Error{Kind::MissingSymbol, std::move(name), 0};
}

Pkcs11Error Pkcs11Error::of(Kind kind) { return Pkcs11Error{kind, {}, 0}; }

std::string pkcs11_loader_error_fmt(const Pkcs11Error& e) {
  using K = Pkcs11Error::Kind;
  switch (e.kind) {
    // The one short text that differs from its enumerator name; the loader's message is left out
    // here and appears in the two other forms.
    case K::LibraryLoad: return "LibraryLoading";
    case K::CallFailed: return fmt::format("{} {}", pkcs11::ck_rv_text(e.rv), e.detail);
    case K::MissingSymbol: return fmt::format("MissingSymbol {}", e.detail);
    default: return std::string(kind_name(e.kind));
  }
}

std::string pkcs11_error_text(const Pkcs11Error& e) {
  using K = Pkcs11Error::Kind;
  switch (e.kind) {
    case K::LibraryLoad: return fmt::format("error loading the PKCS#11 library: {}", e.detail);
    // The function comes first here and last in the short form: rv 48 from C_GetSlotList reads
    // "C_GetSlotList returned CKR_DEVICE_ERROR" here and "CKR_DEVICE_ERROR C_GetSlotList" there.
    case K::CallFailed: return fmt::format("{} returned {}", e.detail, pkcs11::ck_rv_text(e.rv));
    case K::NotSupported: return "feature not supported by the PKCS#11 module";
    case K::IntegerRange: return "integer value out of range";
    case K::ArrayLength: return "value does not fit its fixed-size field";
    case K::NumberText: return "number text could not be parsed";
    case K::InvalidUtf8: return "text is not valid UTF-8";
    case K::EmbeddedNul: return "text contains an embedded NUL character";
    case K::NullFunctionPointer: return "the function list lacks a needed function (null function pointer)";
    case K::MissingSymbol: return fmt::format("the module does not export {}", e.detail);
    case K::InvalidValue: return "the module returned an invalid value";
    case K::PinNotSet: return "the PIN is not set";
  }
  return "the module returned an invalid value";
}

std::string pkcs11_error_debug(const Pkcs11Error& e) {
  using K = Pkcs11Error::Kind;
  switch (e.kind) {
    case K::LibraryLoad: return fmt::format("LibraryLoad({})", debug_quote(e.detail));
    case K::CallFailed:
      // Doubled braces are fmt's escape for a literal brace; rv is printed as a plain decimal
      // number, not by name.
      return fmt::format("CallFailed {{ rv: {}, function: {} }}", e.rv, debug_quote(e.detail));
    case K::MissingSymbol: return fmt::format("MissingSymbol({})", debug_quote(e.detail));
    default: return std::string(kind_name(e.kind));
  }
}

}  // namespace dravik_qes_core::pkcs11
