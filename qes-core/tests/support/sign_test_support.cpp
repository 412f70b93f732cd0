// Test helpers for the signing child.
#include "support/sign_test_support.h"

#include <sstream>
#include <stdexcept>

#include "app_dirs/digest.h"
#include "platform/bounded_wait.h"
#include "platform/pipe_io.h"
#include "support/softhsm_fixture.h"
#include "support/temp_dir.h"

namespace dravik_test {

namespace fs = std::filesystem;

namespace {

// Strips spaces, CR and LF from the end but only spaces from the front; a string of blanks comes
// back empty.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
  std::size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return s.substr(b);
}

// Takes what follows the first occurrence of the key, with inner spaces kept: "  Label:   my token
// " gives "my token". A missing key and a key without a value both give an empty string.
std::string value_after(const std::string& line, const std::string& key) {
  const auto at = line.find(key);
  if (at == std::string::npos) return {};
  return trim(line.substr(at + key.size()));
}

}  // namespace

// Reads the listing as records: a "Slot " line opens one, the lines below fill it, and the next
// slot or the end of the output closes it. A failing tool throws from run_tool_checked.
std::vector<ListedToken> softhsm_tokens() {
  const std::string out = run_tool_checked({"softhsm2-util", "--show-slots"});
  std::vector<ListedToken> tokens;
  std::optional<ListedToken> current;
  bool initialised = false;
  // Keeps the record only if its own Initialized line said yes, then clears both variables so that
  // the flag cannot carry over to the next slot.
  auto flush = [&] {
    if (current && initialised) tokens.push_back(*current);
    current.reset();
    initialised = false;
  };
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // A match at position 0 makes this a prefix test, so an indented line that mentions a slot
    // starts no record.
    if (line.rfind("Slot ", 0) == 0) {
      flush();
      current = ListedToken{std::stoull(line.substr(5)), {}, {}};
    } else if (current && line.find("Serial number:") != std::string::npos) {
      current->serial = value_after(line, "Serial number:");
    } else if (current && line.find("Label:") != std::string::npos) {
      current->label = value_after(line, "Label:");
    } else if (current && line.find("Initialized:") != std::string::npos) {
      initialised = value_after(line, "Initialized:") == "yes";
    }
  }
  // No header follows the last slot, so it has to be closed here or it would be lost.
  flush();
  return tokens;
}

// The label must match exactly; if two tokens share it, the first one listed wins.
ListedToken softhsm_token(const std::string& label) {
  for (const auto& t : softhsm_tokens()) {
    if (t.label == label) return t;
  }
  throw std::runtime_error("no SoftHSM2 token labelled " + label);
}

std::string softhsm_module_canonical() { return fs::canonical(kSoftHsmModule).string(); }

// The hash is of the module's bytes at this moment, so call this after the file has its final
// content. The path goes into the JSON unescaped and must hold no quotes or backslashes.
void approve_module(const fs::path& home, const std::string& module) {
  const std::string sha = dravik_qes_core::app_dirs::sha256_hex(std::string_view(read_file(module)));
  fs::create_directories(home / ".dravik-qes");
  write_file(home / ".dravik-qes" / "config.json",
             "{\"pkcs11_module_path\":\"" + module + "\",\"pkcs11_module_sha256\":\"" + sha + "\"}\n");
}

std::string sealrunner_binary() { return std::string(DRAVIK_BINARY_DIR) + "/sealrunner/sealrunner"; }

ProgramRun run_program(const std::vector<std::string>& argv, const std::string& input,
                       const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
                       std::chrono::milliseconds limit, bool hold_stdin_open) {
  ProgramRun run;
  dravik_platform::ChildCommand command(argv.at(0));
  command.args(std::vector<std::string>(argv.begin() + 1, argv.end()));
  // A name paired with nullopt is removed from the child's environment instead of being set.
  for (const auto& [name, value] : env) {
    if (value) {
      command.env(name, *value);
    } else {
      command.env_remove(name);
    }
  }
  // Taken before the spawn, so `took` covers starting the child and writing its input as well as
  // the wait.
  const auto start = std::chrono::steady_clock::now();
  auto child = dravik_platform::spawn(command);
  if (!child) return run;
  run.started = true;
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  (void)dravik_platform::write_all_until(child->stdin_fd(), bytes, start + limit);
  // Declared outside the `if` so that the write end lives until the function returns, after the
  // wait.
  dravik_platform::UniqueFd held;
  if (hold_stdin_open) held = child->take_stdin();
  dravik_platform::BoundedWaitOptions o;
  o.limit = limit;
  auto r = dravik_platform::wait_bounded(*child, o);
  run.timed_out = r.end != dravik_platform::BoundedWait::End::Exited;
  run.status = r.status;
  run.out = std::move(r.out.bytes);
  run.err = std::move(r.err.bytes);
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return run;
}

// Byte i is i * 7 + salt, cut to eight bits: with salt 0 the bytes start 0, 7, 14, and byte 37 is
// 259 - 256 = 3. The same arguments give the same digest.
std::vector<std::uint8_t> test_digest(std::size_t length, std::uint8_t salt) {
  std::vector<std::uint8_t> d(length);
  for (std::size_t i = 0; i < length; ++i) d[i] = static_cast<std::uint8_t>(i * 7 + salt);
  return d;
}

bool openssl_verifies(const fs::path& cert_der, bool rsa, const std::vector<std::uint8_t>& digest,
                      const std::vector<std::uint8_t>& signature) {
  TempDir dir;
  const fs::path pub = dir / "pub.pem";
  write_file(pub,
             run_tool_checked({"openssl", "x509", "-inform", "DER", "-in", cert_der.string(), "-pubkey", "-noout"}));
  write_file(dir / "digest.bin", std::string(digest.begin(), digest.end()));
  write_file(dir / "sig.bin", std::string(signature.begin(), signature.end()));
  std::vector<std::string> argv = {"openssl",  "pkeyutl",
                                   "-verify",  "-pubin",
                                   "-inkey",   pub.string(),
                                   "-in",      (dir / "digest.bin").string(),
                                   "-sigfile", (dir / "sig.bin").string()};
  // With this option pkeyutl checks the input as a SHA-256 digest inside a DigestInfo, so an RSA
  // digest must be 32 bytes long.
  if (rsa) argv.insert(argv.end(), {"-pkeyopt", "digest:sha256"});
  // Plain run_tool, because a signature that does not verify is an answer (false) here, not an
  // exception.
  const ToolResult r = run_tool(argv);
  return r.exit_code == 0 && r.out.find("Signature Verified Successfully") != std::string::npos;
}

}  // namespace dravik_test
