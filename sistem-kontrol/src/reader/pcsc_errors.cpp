// The PC/SC error and warning texts by code value (the standard smart-card
// return-value descriptions, without a final full stop).
#include "reader/pcsc_errors.h"

#include <array>
#include <utility>

namespace dravik_sistem_kontrol::reader {

namespace {

// The two ranges bound both the tables' sizes and the codes accepted below. The codes between
// them, 0x80100032 to 0x80100064, have no text here.
constexpr std::uint32_t kErrorFirst = 0x80100001;   // SCARD_F_INTERNAL_ERROR
constexpr std::uint32_t kErrorLast = 0x80100031;    // SCARD_E_SERVER_TOO_BUSY
constexpr std::uint32_t kWarningFirst = 0x80100065; // SCARD_W_UNSUPPORTED_CARD
constexpr std::uint32_t kWarningLast = 0x80100072;  // SCARD_W_CACHE_ITEM_TOO_BIG

// Indexed by distance from kErrorFirst, so the order of the texts is the mapping: entry 0 belongs
// to 0x80100001 and entry 48 to 0x80100031. The size comes from the range, 0x31 - 1 + 1 = 49. One
// text too many does not compile, but one too few does: the later texts shift down by one code and
// the last entry becomes empty. Insert or remove a text only together with the bounds.
constexpr std::array<std::string_view, kErrorLast - kErrorFirst + 1> kErrors = {
    "An internal consistency check failed",
    "The action was cancelled by an SCardCancel request",
    "The supplied handle was invalid",
    "One or more of the supplied parameters could not be properly interpreted",
    "Registry startup information is missing or invalid",
    "Not enough memory available to complete this command",
    "An internal consistency timer has expired",
    "The data buffer to receive returned data is too small for the returned data",
    "The specified reader name is not recognized",
    "The user-specified timeout value has expired",
    "The smart card cannot be accessed because of other connections outstanding",
    "The operation requires a Smart Card, but no Smart Card is currently in the device",
    "The specified smart card name is not recognized",
    "The system could not dispose of the media in the requested manner",
    "The requested protocols are incompatible with the protocol currently in use with the smart card",
    "The reader or smart card is not ready to accept commands",
    "One or more of the supplied parameters values could not be properly interpreted",
    "The action was cancelled by the system, presumably to log off or shut down",
    "An internal communications error has been detected",
    "An internal error has been detected, but the source is unknown",
    "An ATR obtained from the registry is not a valid ATR string",
    "An attempt was made to end a non-existent transaction",
    "The specified reader is not currently available for use",
    "The operation has been aborted to allow the server application to exit",
    "The PCI Receive buffer was too small",
    "The reader driver does not meet minimal requirements for support",
    "The reader driver did not produce a unique reader name",
    "The smart card does not meet minimal requirements for support",
    "The Smart card resource manager is not running",
    "The Smart card resource manager has shut down",
    "An unexpected card error has occurred",
    "No Primary Provider can be found for the smart card",
    "The requested order of object creation is not supported",
    "This smart card does not support the requested feature",
    "The identified directory does not exist in the smart card",
    "The identified file does not exist in the smart card",
    "The supplied path does not represent a smart card directory",
    "The supplied path does not represent a smart card file",
    "Access is denied to this file",
    "The smartcard does not have enough memory to store the information",
    "There was an error trying to set the smart card file object pointer",
    "The supplied PIN is incorrect",
    "An unrecognized error code was returned from a layered component",
    "The requested certificate does not exist",
    "The requested certificate could not be obtained",
    "Cannot find a smart card reader",
    "A communications error with the smart card has been detected. Retry the operation",
    "The requested key container does not exist on the smart card",
    "The Smart Card Resource Manager is too busy to complete this operation",
};

// Built like the error table, with entry 0 for 0x80100065 and 0x72 - 0x65 + 1 = 14 entries. A code
// here must keep its distance from kWarningFirst, so a new text goes at the end with kWarningLast
// raised to match.
constexpr std::array<std::string_view, kWarningLast - kWarningFirst + 1> kWarnings = {
    "The reader cannot communicate with the card, due to ATR string configuration conflicts",
    "The smart card is not responding to a reset",
    "Power has been removed from the smart card, so that further communication is not possible",
    "The smart card has been reset, so any shared state information is invalid",
    "The smart card has been removed, so further communication is not possible",
    "Access was denied because of a security violation",
    "The card cannot be accessed because the wrong PIN was presented",
    "The card cannot be accessed because the maximum number of PIN entry attempts has been reached",
    "The end of the smart card file has been reached",
    "The user pressed \"Cancel\" on a Smart Card Selection Dialog",
    "No PIN was presented to the smart card",
    "The requested item could not be found in the cache",
    "The requested cache item is too old and was deleted from the cache",
    "The new cache item exceeds the maximum per-item size defined for the cache",
};

}  // namespace

// Maps a code from outside both ranges to one fixed code, so callers compare and look up known
// values only. Both bounds of each range are included. Success, 0, lies outside as well and would
// turn into the unknown error, so callers test for success first. Applying it twice gives the same
// result as once, provided the fallback lies in one of the ranges.
std::uint32_t normalize_pcsc_code(std::uint32_t code) {
  if ((code >= kErrorFirst && code <= kErrorLast) || (code >= kWarningFirst && code <= kWarningLast)) {
    return code;
  }
  return kScardFUnknownError;
}

// Normalizes the code itself, so raw codes may be passed in; this is also what keeps both table
// indexes within bounds. For that, kScardFUnknownError has to lie in one of the two ranges.
std::string_view pcsc_error_text(std::uint32_t code) {
  code = normalize_pcsc_code(code);
  // After normalizing, one comparison picks the table, because the warnings lie wholly above the
  // errors. 0x80100069 gives warning 4, the removed card; 0x8010001d falls through to error 28,
  // the resource manager that is not running. The returned view points at a string literal, so it
  // stays valid for the whole run.
  if (code >= kWarningFirst) return kWarnings[code - kWarningFirst];
  return kErrors[code - kErrorFirst];
}

}  // namespace dravik_sistem_kontrol::reader
