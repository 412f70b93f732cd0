// Fuzz target: signed-content inspection (kind, macros, embedded files) and the content-type comparison.
#include <cstdint>
#include <string_view>

#include "verify/signed_content.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace v = dravik_qes_core::verify;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const v::ContentInspection inspection = v::content_inspect(bytes);
  v::SignatureReport report;
  v::mime_check(report, inspection, v::declared::Declared{std::string(bytes.substr(0, 64))});
  for (const auto& w : report.warnings) (void)v::verify_warning_text(w);
  return 0;
}
