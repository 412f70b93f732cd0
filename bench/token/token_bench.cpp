// Signing rates on one SoftHSM2 token: 200 digests through one protocol-3 session (the route bulk-bench also
// measures), through 200 protocol-2 processes, and pkcs11-tool signing in a loop. Usage: token-bench [count]
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app_dirs/digest.h"
#include "proto3_rate.h"
#include "platform/bounded_wait.h"
#include "platform/process.h"
#include "sign_proto/key_kind.h"
#include "worker/sign_child.h"
#include "worker/signature_check.h"
#include "worker/token_worker.h"

namespace {

namespace fs = std::filesystem;
using namespace dravik_qes_core::pkcs11;
using namespace dravik_qes_core::child;
using namespace dravik_qes_core::worker;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

const std::string kBin = DRAVIK_BINARY_DIR;

// The default value stands for a program that never started: ok is false and both texts are empty.
struct Run {
  bool ok = false;
  std::string out, err;
};

// argv[0] is the program and the rest its arguments; an empty argv throws from at(0). With no
// stdin, a tool that prompts reads end of file instead of waiting. The wait is bounded at 60
// seconds, and ok needs both a normal exit and a success status.
Run run(const std::vector<std::string>& argv) {
  dravik_platform::ChildCommand command(argv.at(0));
  command.args(std::vector<std::string>(argv.begin() + 1, argv.end()));
  command.stdin_mode(dravik_platform::Stdio::Null);
  auto child = dravik_platform::spawn(command);
  if (!child) return {};
  auto done = dravik_platform::wait_bounded(*child, dravik_platform::BoundedWaitOptions{std::chrono::seconds(60)});
  return Run{done.end == dravik_platform::BoundedWait::End::Exited && done.status.success(), done.out.bytes,
             done.err.bytes};
}

// For setup steps that build on each other: the first failure ends the process with the tool's own
// error text, so later steps can rely on the earlier ones.
void must(const std::vector<std::string>& argv) {
  auto r = run(argv);
  if (!r.ok) {
    std::fprintf(stderr, "token-bench: %s failed: %s\n", argv[0].c_str(), r.err.c_str());
    std::exit(1);
  }
}

// A file that cannot be opened reads as an empty string, with no error.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}


// Converts to seconds as a double before dividing, so 200 signatures in 2.5 s give 80 per second.
double rate(int n, Clock::duration took) { return n / std::chrono::duration<double>(took).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 200;
  char tmpl[] = "/tmp/dravik-token-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const fs::path dir = tmpl;
  fs::create_directories(dir / "tokens");
  fs::create_directories(dir / "home" / ".dravik-qes");
  {
    // The stream is a temporary that closes at the end of the statement, so the configuration is
    // complete before softhsm2-util runs.
    std::ofstream(dir / "softhsm2.conf") << "directories.tokendir = " << (dir / "tokens").string()
                                         << "\nobjectstore.backend = file\nlog.level = ERROR\n";
  }
  ::setenv("SOFTHSM2_CONF", (dir / "softhsm2.conf").c_str(), 1);
  ::setenv("HOME", (dir / "home").c_str(), 1);
  // canonical() resolves symbolic links and throws when the library is absent. The resolved path
  // then goes into config.json, the worker and each pkcs11-tool call, so all of them name the same
  // file.
  const std::string module = fs::canonical("/usr/lib/softhsm/libsofthsm2.so").string();
  {
    // The hash is computed from the library as installed, so the configured pair of path and
    // SHA-256 matches on any machine.
    std::ofstream(dir / "home" / ".dravik-qes" / "config.json")
        << "{\"pkcs11_module_path\":\"" << module << "\",\"pkcs11_module_sha256\":\""
        << dravik_qes_core::app_dirs::sha256_hex(std::string_view(read_all(module))) << "\"}\n";
  }

  // One RSA-2048 key with its certificate on the token "Kart".
  must({"/usr/bin/softhsm2-util", "--init-token", "--free", "--label", "Kart", "--so-pin", "5678", "--pin", "1234"});
  // -nodes leaves the key file unencrypted, so the conversion below runs without a passphrase
  // prompt.
  must({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", (dir / "k.pem").string(),
        "-outform", "DER", "-out", (dir / "c.der").string(), "-subj", "/C=TR/CN=Bench", "-days", "30"});
  // Rewrites the PEM key as unencrypted PKCS#8 in DER, the file that pkcs11-tool loads in the next
  // step.
  must({"/usr/bin/openssl", "pkcs8", "-topk8", "-nocrypt", "-in", (dir / "k.pem").string(), "-outform", "DER", "-out",
        (dir / "k.der").string()});
  // Key and certificate get the same id, b1, which is how PKCS#11 objects are paired; the signing
  // loop at the end selects the key by it.
  for (const auto& [file, type] : {std::pair{"k.der", "privkey"}, std::pair{"c.der", "cert"}}) {
    must({"/usr/bin/pkcs11-tool", "--module", module, "--login", "--pin", "1234", "--write-object",
          (dir / file).string(), "--type", type, "--id", "b1", "--label", "bench"});
  }
  const std::string cert_der = read_all(dir / "c.der");
  const Bytes cert(cert_der.begin(), cert_der.end());

  // The worker is offered just one module candidate. The lambda holds its own copy of the path, so
  // it does not depend on the local variable.
  TokenWorker worker(TokenWorkerConfig{
      [module] { return std::vector<dravik_qes_core::pkcs11::ModuleCandidate>{{module, std::nullopt}}; },
      fixed_program(kBin + "/zavi-ruzed/dravik-zavi-ruzed"), fixed_program(kBin + "/sealrunner/sealrunner")});
  // The token was filled with a single certificate above, so the front entry is the one whose key
  // the three measurements use.
  auto certs = token_worker_request(token_worker_sender(worker)).wait();
  if (!certs || certs->empty()) {
    std::fprintf(stderr, "token-bench: listing failed: %s\n",
                 certs ? "no certificate" : token_worker_error_text(certs.error()).c_str());
    return 1;
  }
  const auto info = certs->front();
  std::vector<Bytes> digests;
  // proto3_sign_rate builds its digests with the same function, so both protocols sign the same
  // values.
  for (int i = 0; i < count; ++i) digests.push_back(dravik_bench::bench_digest(i));
  const Bytes pin = {'1', '2', '3', '4'};

  // One protocol-3 session: start, one login, `count` signatures, end.
  const auto p3 = dravik_bench::proto3_sign_rate(worker, info, cert, KeyKind::Rsa, kBin + "/sealrunner/sealrunner", count, pin);
  // The error is set only for a failed login; single failed signatures show up as a lower verified
  // count instead.
  if (!p3.error.empty()) {
    std::fprintf(stderr, "token-bench: %s\n", p3.error.c_str());
    return 1;
  }
  const int p3_ok = p3.verified;
  // Turns the seconds back into a clock duration so that rate() and the report treat the three
  // measurements alike.
  const auto p3_took = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(p3.seconds));

  // One protocol-2 process per signature (each loads the module and logs in).
  int p2_ok = 0;
  // The digests already exist here, so their hashing stays out of the time.
  const auto p2_start = Clock::now();
  for (const auto& d : digests) {
    // A fresh argument set per signature, naming the key by its id, slot and the token's serial
    // and label, with the certificate alongside.
    SignChildArgs a;
    a.program = kBin + "/sealrunner/sealrunner";
    a.module_path = module;
    a.digest = d;
    a.ckaid = info.ckaid;
    a.key_kind = KeyKind::Rsa;
    a.slot_id = info.slot_id;
    a.expected = {info.token.serial, info.token.label};
    a.pin = pin;
    a.cert_der = cert;
    if (run_sign_child(a)) ++p2_ok;
  }
  const auto p2_took = Clock::now() - p2_start;

  // pkcs11-tool signing in a loop on the same token and key.
  std::ofstream(dir / "data.bin", std::ios::binary) << "belge";
  int tool_ok = 0;
  const auto tool_start = Clock::now();
  for (int i = 0; i < count; ++i) {
    // Unlike the two routes above, the tool gets the data and hashes it itself, but for five bytes
    // that costs next to nothing. Each pass overwrites sig.bin and no signature is checked, hence
    // "done" and not "verified" in the report.
    auto r = run({"/usr/bin/pkcs11-tool", "--module", module, "--login", "--pin", "1234", "--sign", "--mechanism",
                  "SHA256-RSA-PKCS", "--id", "b1", "-i", (dir / "data.bin").string(), "-o", (dir / "sig.bin").string()});
    if (r.ok) ++tool_ok;
  }
  const auto tool_took = Clock::now() - tool_start;

  std::printf("token-bench: %d RSA-2048 signatures on SoftHSM2 each way\n", count);
  std::printf("  protocol 3, one session (login included): %8.1f signatures/s  (%d/%d verified, %.2f s)\n",
              rate(count, p3_took), p3_ok, count, std::chrono::duration<double>(p3_took).count());
  std::printf("  protocol 2, one process per signature:    %8.1f signatures/s  (%d/%d verified, %.2f s)\n",
              rate(count, p2_took), p2_ok, count, std::chrono::duration<double>(p2_took).count());
  std::printf("  pkcs11-tool --sign in a loop:             %8.1f signatures/s  (%d/%d done, %.2f s)\n",
              rate(count, tool_took), tool_ok, count, std::chrono::duration<double>(tool_took).count());
  std::error_code ec;
  // The overload with an error code does not throw, so a leftover file cannot replace the exit
  // code below.
  fs::remove_all(dir, ec);
  // Success needs all three routes to reach the full count; speed does not affect the exit code.
  return p3_ok == count && p2_ok == count && tool_ok == count ? 0 : 1;
}
