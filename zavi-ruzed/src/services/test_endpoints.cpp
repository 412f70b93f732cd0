#include "services/test_endpoints.h"

#include <fstream>
#include <sstream>

namespace dravik_zozo_derez::app {

bool loopback_test_origin(std::string_view origin) {
  constexpr std::string_view prefix = "https://127.0.0.1:";
  if (!origin.starts_with(prefix)) return false;
  std::string_view port = origin.substr(prefix.size());
  // Five digits at most keep the sum below 100000, so it cannot overflow; "0" and "0443" fail
  // here.
  if (port.empty() || port.size() > 5 || port[0] == '0') return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // Five digits can still exceed the port range: "65536" passes the loop and is refused here.
  return value >= 1 && value <= 65535;
}

std::expected<std::optional<TestEndpoint>, std::string> test_endpoint_from(const char* origin, const char* ca_file) {
  if (!origin && !ca_file) return std::optional<TestEndpoint>();
  // An empty CA path counts as missing, while an empty origin passes this test and fails the
  // loopback check below.
  if (!origin || !ca_file || !*ca_file) {
    return std::unexpected(std::string("context: DRAVIK_TEST_SERVER_ORIGIN and DRAVIK_TEST_CA_FILE go together"));
  }
  if (!loopback_test_origin(origin)) {
    return std::unexpected(std::string("context: DRAVIK_TEST_SERVER_ORIGIN must be https://127.0.0.1:<port>"));
  }
  return std::optional<TestEndpoint>(TestEndpoint{origin, ca_file});
}

dravik_qes_core::lta::DocumentHosts fetch_hosts_for([[maybe_unused]] std::string_view api_origin) {
#ifdef DRAVIK_TEST_ENDPOINTS
  if (loopback_test_origin(api_origin)) return dravik_qes_core::lta::DocumentHosts::AnyForTests;
#endif
  return dravik_qes_core::lta::DocumentHosts::PublicOnly;
}

std::expected<std::string, std::string> test_page_script_from(const char* path) {
  if (!path || !*path) return std::string();
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (!in || !(text << in.rdbuf())) {
    return std::unexpected("context: DRAVIK_TEST_PAGE_SCRIPT names no readable file: " + std::string(path));
  }
  // The newline keeps the script apart from text it is appended to.
  return "\n" + text.str();
}

}  // namespace dravik_zozo_derez::app
