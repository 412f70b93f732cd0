// Starts the loopback product server for a test that runs the real program: prints
// "origin=<https origin>" and "ca_file=<path>" (the values of DRAVIK_TEST_SERVER_ORIGIN and
// DRAVIK_TEST_CA_FILE), then serves until its standard input closes.
#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "support/product_server.h"

int main(int argc, char** argv) {
  using dravik_zozo_derez::testsupport::ModelAccount;
  using dravik_zozo_derez::testsupport::ProductServer;
  ProductServer server;
  // An account per "--account email:password[:first:last]"; for the account named last before them,
  // "--methods phone_otp,totp" (second factors at login) and "--org name[:role]" (role OWNER by default).
  const char* usage =
      "usage: zavi-ruzed-product-server [--challenge-minutes n] [--account email:password[:first:last] [--methods m,m] "
      "[--org name[:role]]...]...\n";
  if (argc % 2 == 0) {
    std::cerr << usage;
    return 2;
  }
  std::vector<ModelAccount> accounts;
  auto split = [](const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (auto next = text.find(sep); next != std::string::npos; next = text.find(sep, at)) {
      parts.push_back(text.substr(at, next - at));
      at = next + 1;
    }
    parts.push_back(text.substr(at));
    return parts;
  };
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--account") {
      auto parts = split(value, ':');
      if (parts.size() != 2 && parts.size() != 4) {
        std::cerr << usage;
        return 2;
      }
      ModelAccount account;
      account.email = parts[0];
      account.password = parts[1];
      if (parts.size() == 4) {
        account.first_name = parts[2];
        account.last_name = parts[3];
      }
      accounts.push_back(std::move(account));
    } else if (flag == "--challenge-minutes") {
      // Challenges that expire this many minutes from now (the model's fixed time is in the past for page flows).
      const std::time_t at = std::time(nullptr) + 60 * std::stol(value);
      char text[32];
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&at));
      server.set_challenge_expiry(text);
    } else if (flag == "--methods" && !accounts.empty()) {
      accounts.back().methods = split(value, ',');
    } else if (flag == "--org" && !accounts.empty()) {
      auto parts = split(value, ':');
      accounts.back().organizations.push_back(parts[0]);
      if (parts.size() > 1) accounts.back().org_roles[parts[0]] = parts[1];
    } else {
      std::cerr << usage;
      return 2;
    }
  }
  for (auto& account : accounts) server.add_account(std::move(account));
  std::cout << "origin=" << server.origin() << "\nca_file=" << server.ca_file() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
