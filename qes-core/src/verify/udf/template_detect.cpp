#include "verify/udf/template_detect.h"

#include "verify/zip_reader.h"

namespace dravik_qes_core::verify::udf {
namespace {

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

std::string_view udf_root_local_name(std::string_view xml) {
  std::size_t at = 0;
  while ((at = xml.find('<', at)) != std::string_view::npos) {
    const std::string_view rest = xml.substr(at + 1);
    if (rest.starts_with("?")) {
      const auto end = xml.find("?>", at);
      if (end == std::string_view::npos) return {};
      at = end + 2;
      continue;
    }
    if (rest.starts_with("!--")) {
      const auto end = xml.find("-->", at);
      if (end == std::string_view::npos) return {};
      at = end + 3;
      continue;
    }
    if (rest.starts_with("!")) {
      const auto end = xml.find('>', at);
      if (end == std::string_view::npos) return {};
      at = end + 1;
      continue;
    }
    std::size_t n = 0;
    while (n < rest.size() && name_char(rest[n])) ++n;
    std::string_view name = rest.substr(0, n);
    if (const auto colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
    return name;
  }
  return {};
}

bool udf_content_is_template(std::string_view zip) {
  auto content = zip_read_single_entry(zip, "content.xml", 67108864);
  if (!content || !*content) return false;
  return udf_root_local_name(**content) == "template";
}

}  // namespace dravik_qes_core::verify::udf
