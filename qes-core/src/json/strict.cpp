#include "json/strict.h"

#include "json/library_reader.h"
#include "json/quick_reader.h"

namespace dravik_qes_core::json {

// Well-formed input takes the fast reader; anything it leaves open is read
// again by the library reader, so every refusal keeps its one wording.
std::expected<Value, ParseError> parse_strict(std::string_view text) {
  if (auto v = quick_parse(text)) return std::move(*v);
  return parse_with_library(text);
}

}  // namespace dravik_qes_core::json
