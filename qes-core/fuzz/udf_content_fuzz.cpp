// Fuzz target: a UDF document's content.xml read into the display model. The tree read in place and handed
// over gives the same model as the copied tree; a model that reads is written as JSON and reads back equal.
#include <cstdint>
#include <string_view>

#include "verify/tree/tree_parse.h"
#include "verify/udf/content.h"
#include "verify/udf/document_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace tree = dravik_qes_core::verify::tree;
  namespace u = dravik_qes_core::verify::udf;
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  auto copied = tree::xml_tree_parse(xml, 20000, 64u << 20);
  auto in_place = tree::xml_tree_parse_in_place(xml, 20000, 64u << 20);
  if (copied.has_value() != in_place.has_value()) __builtin_trap();
  if (!copied) return 0;
  const auto kept = u::read_udf_content(*copied);
  const auto consumed = u::read_udf_content(std::move(*in_place));
  if (kept != consumed) __builtin_trap();
  if (!kept) return 0;
  const auto back = u::read_udf_document_json(u::udf_document_json(&*kept));
  if (!back || !*back || **back != *kept) __builtin_trap();
  return 0;
}
