/*
 * Turns a TsaClientError into text by visiting its variant: display gives a sentence for people,
 * debug a compact form that shows the alternative and its value. Both work through one lambda for
 * each alternative.
 */
#include "pades/tsa_client_error.h"

#include <fmt/format.h>

namespace dravik_qes_core::pades {
namespace {

// Merges the lambdas into one object whose call operator is chosen by argument type. An
// alternative left without a matching lambda stops std::visit from compiling.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// Only quotes and backslashes are escaped, so a"b becomes "a\"b"; line breaks pass through
// unchanged.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

std::string TsaClientError::display() const {
  return std::visit(
      Overloaded{
          [](const Rejected& e) { return fmt::format("tsa: request not granted (PKIStatus {})", e.status); },
          [](const NoToken&) { return std::string("tsa: response granted but no timeStampToken present"); },
          [](const Malformed& e) { return fmt::format("tsa: malformed response: {}", e.text); },
          [](const Transport& e) { return fmt::format("tsa: transport failure: {}", e.text); },
          [](const NotAuthenticated&) { return std::string("tsa: not authenticated (backend proxy requires login)"); },
      },
      v);
}

std::string TsaClientError::debug() const {
  return std::visit(Overloaded{
                        [](const Rejected& e) { return fmt::format("Rejected({})", e.status); },
                        [](const NoToken&) { return std::string("NoToken"); },
                        [](const Malformed& e) { return "Malformed(" + quoted(e.text) + ")"; },
                        [](const Transport& e) { return "Transport(" + quoted(e.text) + ")"; },
                        [](const NotAuthenticated&) { return std::string("NotAuthenticated"); },
                    },
                    v);
}

}  // namespace dravik_qes_core::pades
