// Starts the loopback product server for a test that runs the real program: prints
// "origin=<https origin>" and "ca_file=<path>" (the values of DRAVIK_TEST_SERVER_ORIGIN and
// DRAVIK_TEST_CA_FILE), then serves until its standard input closes.
#include <cstdio>
#include <iostream>
#include <string>

#include "support/product_server.h"

int main(int argc, char** argv) {
  using dravik_zozo_derez::testsupport::ModelAccount;
  using dravik_zozo_derez::testsupport::ProductServer;
  ProductServer server;
  // An account per "--account email:password" argument.
  if (argc % 2 == 0) {
    std::cerr << "usage: zavi-ruzed-product-server [--account email:password]...\n";
    return 2;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    auto colon = value.find(':');
    if (flag != "--account" || colon == std::string::npos) {
      std::cerr << "usage: zavi-ruzed-product-server [--account email:password]...\n";
      return 2;
    }
    ModelAccount account;
    account.email = value.substr(0, colon);
    account.password = value.substr(colon + 1);
    server.add_account(std::move(account));
  }
  std::cout << "origin=" << server.origin() << "\nca_file=" << server.ca_file() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
