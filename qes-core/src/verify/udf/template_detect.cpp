/*
 * Finds the name of an XML text's first element by a plain scan, and uses it to recognise a ZIP by
 * the root of its content.xml. Only the start of the XML is examined, so a match says nothing
 * about whether the rest is well formed.
 */
#include "verify/udf/template_detect.h"

#include "verify/zip_reader.h"

namespace dravik_qes_core::verify::udf {
namespace {

constexpr std::size_t kMaxSkips = 63;

bool xml_blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace

std::optional<std::string_view> udf_root_local_name(std::string_view xml) {
  if (xml.starts_with("\xEF\xBB\xBF")) xml.remove_prefix(3);
  std::size_t at = 0;
  for (std::size_t skips = 0;; ++skips) {
    while (at < xml.size() && xml_blank(xml[at])) ++at;
    if (at == xml.size()) return std::nullopt;
    const std::string_view rest = xml.substr(at);
    std::string_view close;
    if (rest.starts_with("<?")) {
      close = "?>";
    } else if (rest.starts_with("<!--")) {
      close = "-->";
    } else {
      break;
    }
    if (skips == kMaxSkips) return std::nullopt;
    // The search starts behind the opening marker, so that in "<!-->" the marker's own dashes do
    // not count as the close.
    const auto end = xml.find(close, at + (close.size() == 2 ? 2 : 4));
    if (end == std::string_view::npos) return std::nullopt;
    at = end + close.size();
  }
  if (xml[at] != '<' || at + 1 >= xml.size()) return std::nullopt;
  const std::string_view rest = xml.substr(at + 1);
  // The length 8 takes in the literal's terminating zero byte, so a NUL ends a name as well.
  const auto stop = rest.find_first_of(std::string_view("\t\n\f\r />", 8));
  if (stop == std::string_view::npos) return std::nullopt;
  std::string_view name = rest.substr(0, stop);
  if (const auto colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return name;
}

bool udf_content_is_template(std::string_view zip) {
  auto content = zip_read_single_entry(zip, "content.xml", 67108864);
  if (!content || !*content) return false;
  return udf_root_local_name(**content) == "template";
}

}  // namespace dravik_qes_core::verify::udf
