// Starts the loopback product server for a test that runs the real program: prints
// "origin=<https origin>" and "ca_file=<path>" (the values of DRAVIK_TEST_SERVER_ORIGIN and
// DRAVIK_TEST_CA_FILE), then serves until its standard input closes. Each line read meanwhile changes the
// mobile-signature model and is answered with "ok" (or "error ...") on standard output:
//   phone approve|user-cancel|msisdn-mismatch|expire|pending|server-error [pending polls]
//       what the phone does with the next signature session (default: approve after one pending poll)
//   notice current|outdated   whether the options name the consent text this program holds
//   options <json>            the options answer as given
//   script <path> <status> [body]   the next answer of an account endpoint, in place of the model's
//   digests                   answered "ok" and the lower-case hex digests of every signature session so far,
//                             comma-separated
#include <openssl/pem.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "mobil/client/endpoints.h"
#include "support/product_server.h"

namespace {

using dravik_zozo_derez::testsupport::MobileApi;
using dravik_zozo_derez::testsupport::MobileSigner;
using dravik_zozo_derez::testsupport::PhoneScript;

std::optional<std::vector<std::uint8_t>> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The signer of "--mobile-signer email:key.pem:cert.der".
std::optional<MobileSigner> load_signer(const std::string& key_path, const std::string& cert_path) {
  FILE* f = std::fopen(key_path.c_str(), "rb");
  if (!f) return std::nullopt;
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  auto cert = read_bytes(cert_path);
  if (!key || !cert) {
    EVP_PKEY_free(key);
    return std::nullopt;
  }
  MobileSigner signer;
  signer.key = std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
  signer.prepared_cert = std::move(*cert);
  return signer;
}

// One control line; the error text, or empty when it was applied. `extra` follows "ok" in the reply.
std::string apply_line(MobileApi& m, const std::string& line, std::string& extra) {
  std::istringstream in(line);
  std::string word, arg;
  in >> word >> arg;
  if (word == "digests") {
    static constexpr char kHex[] = "0123456789abcdef";
    for (const auto& [id, session] : m.sessions()) {
      extra += extra.empty() ? " " : ",";
      for (std::uint8_t b : session.digest) extra += {kHex[b >> 4], kHex[b & 0x0f]};
    }
    return {};
  }
  if (word == "phone") {
    PhoneScript script;
    using End = PhoneScript::End;
    if (arg == "approve") script.end = End::Approve;
    else if (arg == "user-cancel") script.end = End::UserCancel;
    else if (arg == "msisdn-mismatch") script.end = End::MsisdnMismatch;
    else if (arg == "expire") script.end = End::Expire;
    else if (arg == "pending") script.end = End::PendingForever;
    else if (arg == "server-error") script.end = End::ServerError;
    else return "unknown phone action " + arg;
    int polls = 0;
    if (in >> polls) script.pending_polls = polls;
    m.queue_script(script);
    return {};
  }
  if (word == "notice" && (arg == "current" || arg == "outdated")) {
    m.set_notice_hash(arg == "current" ? dravik_zozo_derez::mobil::notice_hash_hex() : std::string(64, '0'));
    return {};
  }
  if (word == "options") {
    const auto at = line.find('{');
    if (at == std::string::npos) return "options without a JSON object";
    m.set_options_body(line.substr(at));
    return {};
  }
  return "unknown control line";
}

}  // namespace

int main(int argc, char** argv) {
  using dravik_zozo_derez::testsupport::ModelAccount;
  using dravik_zozo_derez::testsupport::ProductServer;
  ProductServer server;
  // An account per "--account email:password[:first:last]"; for the account named last before them,
  // "--methods phone_otp,totp" (second factors at login) and "--org name[:role]" (role OWNER by default).
  const char* usage =
      "usage: zavi-ruzed-product-server [--challenge-minutes n] [--account email:password[:first:last] [--methods m,m] "
      "[--org name[:role]]...]... [--mobile-signer email:key.pem:cert.der]...\n";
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
    } else if (flag == "--mobile-signer") {
      auto parts = split(value, ':');
      auto signer = parts.size() == 3 ? load_signer(parts[1], parts[2]) : std::nullopt;
      if (!signer) {
        std::cerr << "zavi-ruzed-product-server: unreadable mobile signer " << value << "\n";
        return 2;
      }
      server.with_mobile([&](MobileApi& m) { m.set_signer(parts[0], std::move(*signer)); });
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
  // The options name this program's consent text unless a control line says otherwise.
  server.with_mobile([](MobileApi& m) { m.set_notice_hash(dravik_zozo_derez::mobil::notice_hash_hex()); });
  std::cout << "origin=" << server.origin() << "\nca_file=" << server.ca_file() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    std::string error, extra;
    if (line.starts_with("script ")) {
      std::istringstream in(line.substr(7));
      std::string path;
      dravik_zozo_derez::testsupport::ScriptedAnswer answer;
      if (in >> path >> answer.status) {
        std::getline(in >> std::ws, answer.body);
        server.script(path, std::move(answer));
      } else {
        error = "script <path> <status> [body]";
      }
      std::cout << (error.empty() ? std::string("ok") : "error " + error) << std::endl;
      continue;
    }
    server.with_mobile([&](MobileApi& m) { error = apply_line(m, line, extra); });
    std::cout << (error.empty() ? "ok" + extra : "error " + error) << std::endl;
  }
  return 0;
}
