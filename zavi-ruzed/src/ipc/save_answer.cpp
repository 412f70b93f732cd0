/*
 * Turns the answer of a file dialog into a local path, by passing on an absolute path or decoding
 * a file URL, and finds the folder of such a path.
 */
#include "ipc/save_answer.h"

#include "json/text_chars.h"

namespace dravik_zozo_derez::ipc {
namespace {

using dravik_qes_core::json::hex_value;

std::unexpected<std::string> not_a_path() { return std::unexpected(std::string("dialog: the answer is not a local path")); }

}  // namespace

std::expected<std::string, std::string> local_path_of_answer(std::string_view answer) {
  // Taken literally: a % in a plain path is part of the name, not an escape.
  if (answer.starts_with("/")) return std::string(answer);
  if (!answer.starts_with("file:")) return not_a_path();
  std::string_view rest = answer.substr(5);
  if (!rest.starts_with("//")) return not_a_path();
  rest.remove_prefix(2);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return not_a_path();
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return not_a_path();
  const std::string_view encoded = rest.substr(slash);
  std::string decoded;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    // A bare ? or # ends the path part of a URL; %3F and %23 are decoded into the name.
    if (c == '?' || c == '#') break;
    if (c != '%') {
      decoded.push_back(c);
      continue;
    }
    const int hi = i + 1 < encoded.size() ? hex_value(encoded[i + 1]) : -1;
    const int lo = i + 2 < encoded.size() ? hex_value(encoded[i + 2]) : -1;
    if (hi < 0 || lo < 0) return not_a_path();
    const char v = static_cast<char>(hi * 16 + lo);
    // A decoded slash would add a folder level, and a NUL would end the path early in C calls.
    if (v == '\0' || v == '/') return not_a_path();
    decoded.push_back(v);
    i += 2;
  }
  return decoded;
}

std::string document_folder(std::string_view path) {
  if (!path.starts_with("/")) return {};
  const std::size_t slash = path.rfind('/');
  // For /a.pdf the last slash is the first character, and cutting there would leave an empty text
  // instead of the root.
  return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

}  // namespace dravik_zozo_derez::ipc
