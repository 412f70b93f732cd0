// Fuzz target: the raw PDF signature finder with revision states, the covered bytes of what it accepts, and
// the reason a file that yields no signature gives for its signature dictionaries.
#include <cstdint>
#include <string_view>
#include <vector>

#include "verify/pdf_signatures.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace v = dravik_qes_core::verify;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<v::HexSpan> spans = v::find_contents_hex(bytes);
  const v::SignatureScan scan = v::pdf_collect_signatures(bytes, spans);
  for (const auto& e : scan.entries) (void)v::byte_range_slices(e, bytes);
  if (scan.entries.empty() && scan.error == v::SignatureScanError::None) (void)v::unread_signature_reason(bytes, spans);
  return 0;
}
