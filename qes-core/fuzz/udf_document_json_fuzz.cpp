// Fuzz target: the reader of the UDF display model's JSON. A document that reads is written and read again
// to the same document, and writing that gives the same text.
#include <cstdint>
#include <string>
#include <string_view>

#include "verify/udf/document_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace u = dravik_qes_core::verify::udf;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto document = u::read_udf_document_json(text);
  if (!document || !*document) return 0;
  const std::string written = u::udf_document_json(&**document);
  const auto again = u::read_udf_document_json(written);
  if (!again || !*again || **again != **document) __builtin_trap();
  if (u::udf_document_json(&**again) != written) __builtin_trap();
  return 0;
}
