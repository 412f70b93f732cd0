// Test builds only: the loopback product server named by DRAVIK_TEST_SERVER_ORIGIN and
// DRAVIK_TEST_CA_FILE, and the page script of DRAVIK_TEST_PAGE_SCRIPT. The shipped program is built
// without it and never reads them.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lta/document_fetch.h"

namespace dravik_zozo_derez::app {

struct TestEndpoint {
  std::string origin;   // "https://127.0.0.1:<port>"
  std::string ca_file;  // the CA that replaces the system trust store
};

// True for exactly "https://127.0.0.1:" and a port from 1 to 65535 without leading zeros.
bool loopback_test_origin(std::string_view origin);

// None when neither variable is set; an English error when only one is set or the origin is not a
// loopback https origin, so a test build never talks to a real server by mistake.
std::expected<std::optional<TestEndpoint>, std::string> test_endpoint_from(const char* origin, const char* ca_file);

// Where revocation fetches of the long-term stage may go: public hosts only, except in a test build running
// against a loopback product server (its revocation peers are on 127.0.0.1 too).
dravik_qes_core::lta::DocumentHosts fetch_hosts_for(std::string_view api_origin);

// The text of the file named by DRAVIK_TEST_PAGE_SCRIPT, which a test build adds to the scripts of its pages
// so that a test can walk the real window's screens; empty when unset, an English error when unreadable.
std::expected<std::string, std::string> test_page_script_from(const char* path);

}  // namespace dravik_zozo_derez::app
