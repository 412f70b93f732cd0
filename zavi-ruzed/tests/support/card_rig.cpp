/*
 * Sets up a SoftHSM2 token in a scratch home, fills it by running the openssl and pkcs11-tool
 * commands, and runs the card checks against it. The constructor must finish first, since it
 * writes the token configuration and sets the variables that later commands and the worker's
 * children depend on. Tests then add certificates, approve a module and call run_card_steps(),
 * which starts its own token worker. Network and reader access are replaced by stubs that fail, so
 * results depend on the token, the settings and the host facts.
 */
#include "support/card_rig.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>

#include "child/child_program_locator.h"
#include "engine/run_checks.h"
#include "engine/step_bodies.h"
#include "kit/digest.h"
#include "pkcs11/autoload.h"
#include "real/host_facts.h"
#include "real/real_env.h"
#include "worker/token_worker.h"

namespace dravik_zozo_derez::testsupport {
namespace fs = std::filesystem;
namespace sk = dravik_sistem_kontrol;

namespace {

// Every call fails at once with the same DNS error, so a check that tries the network gets a
// definite answer without any traffic or waiting.
class NoNet final : public sk::real::NetEnv {
 public:
  using R = std::expected<sk::real::HttpReply, sk::real::NetError>;
  static sk::real::NetError down() { return {sk::real::NetError::Kind::Dns, "test: no network"}; }
  std::expected<std::vector<sk::real::SocketAddress>, sk::real::NetError> resolve_host(const std::string&,
                                                                                       std::uint16_t) const override {
    return std::unexpected(down());
  }
  std::expected<void, sk::real::NetError> connect_addr(const sk::real::SocketAddress&) const override {
    return std::unexpected(down());
  }
  R http_get(const std::string&) const override { return std::unexpected(down()); }
  R http_head(const std::string&) const override { return std::unexpected(down()); }
  R http_head_within(const std::string&, std::chrono::nanoseconds) const override { return std::unexpected(down()); }
  std::expected<void, sk::real::NetError> tcp_reach(const std::string&, std::uint16_t) const override {
    return std::unexpected(down());
  }
};

// Reports no readers and a failed context, whatever is plugged into the machine running the tests.
class NoPcsc final : public sk::real::PcscEnv {
 public:
  sk::real::ReaderStatus reader_status() const override { return {{}, "test", sk::real::PcscContext::Error}; }
};

}  // namespace

// Parses the UTC time, adds three hours and prints the date, so the day, month and year can all
// roll over: "notAfter=Dec 31 22:30:00 2026 GMT" becomes 01:30 the next day and gives
// "01.01.2027". A line that does not match gives "?".
std::string plus3_date(const std::string& line) {
  static const std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::smatch m;
  // The \s+ before the day is needed because openssl pads single digits with a second space, as in
  // "Jan  6".
  if (!std::regex_search(line, m, std::regex(R"(notAfter=(\w{3})\s+(\d+) (\d\d):(\d\d):(\d\d) (\d{4}) GMT)"))) {
    return "?";
  }
  // Counts from zero, hence the mon + 1 below: "Jan" stops at 0 and becomes month 1.
  unsigned mon = 0;
  while (mon < 12 && m[1] != months[mon]) ++mon;
  using namespace std::chrono;
  const sys_seconds t =
      sys_days{year{std::stoi(m[6])} / month{mon + 1} / day{static_cast<unsigned>(std::stoi(m[2]))}} +
      hours{std::stoi(m[3]) + 3} + minutes{std::stoi(m[4])} + seconds{std::stoi(m[5])};
  // Rounds down to midnight after the shift, so the date is the one at +03:00.
  const year_month_day ymd{floor<days>(t)};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u.%02u.%04d", static_cast<unsigned>(ymd.day()),
                static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()));
  return buf;
}

CardRig::CardRig() {
  // canonical() resolves links to the real file and throws if SoftHSM2 is not installed there,
  // which ends the setup early.
  softhsm_ = fs::canonical("/usr/lib/softhsm/libsofthsm2.so").string();
  const fs::path dir = hsm_dir();
  fs::create_directories(dir / "tokens");
  write_text(dir / "softhsm2.conf", "directories.tokendir = " + (dir / "tokens").string() +
                                        "\nobjectstore.backend = file\nlog.level = ERROR\n");
  // Both variables must be set before the first tool runs, or softhsm2-util would not use the
  // scratch token folder.
  set_env("HOME", home_.path().string());
  set_env("SOFTHSM2_CONF", (dir / "softhsm2.conf").string());
  // The user PIN set here is the one add_cert logs in with, so the two must change together.
  tool({"/usr/bin/softhsm2-util", "--init-token", "--free", "--label", "Kart", "--so-pin", "5678", "--pin", "1234"});
}

CardRig::~CardRig() {
  // Unsets whatever went through set_env, including names added by a test; earlier values are not
  // put back.
  for (const auto& [k, v] : env_) ::unsetenv(k.c_str());
}

// Stored twice on purpose: env_ is what tool() passes to its commands, and the process environment
// is what other children started from here see.
void CardRig::set_env(const std::string& name, const std::string& value) {
  env_[name] = value;
  ::setenv(name.c_str(), value.c_str(), 1);
}

// Makes a new CA for each certificate, then a key and request for the subject, signs it and writes
// only the certificate to the token. The private key stays in a file. All files are named after
// `name`, so reusing a name overwrites the earlier ones.
void CardRig::add_cert(const std::string& name, const std::string& issuer, const std::string& subj,
                       const std::string& ext, const std::string& id, int days) {
  const fs::path dir = hsm_dir();
  const std::string p = (dir / name).string();
  tool({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p + "-ca.key", "-out",
        p + "-ca.pem", "-subj", issuer, "-days", "800"});
  tool({"/usr/bin/openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", p + ".key", "-out", p + ".csr",
        "-subj", subj});
  write_text(p + ".ext", "basicConstraints=CA:FALSE\n" + ext + "\n");
  tool({"/usr/bin/openssl", "x509", "-req", "-in", p + ".csr", "-CA", p + "-ca.pem", "-CAkey", p + "-ca.key",
        "-CAcreateserial", "-days", std::to_string(days), "-extfile", p + ".ext", "-outform", "DER", "-out", p + ".der"});
  tool({"/usr/bin/pkcs11-tool", "--module", softhsm_, "--login", "--pin", "1234", "--write-object", p + ".der",
        "--type", "cert", "--id", id, "--label", name});
}

// Replaces the whole config.json. The digest is of the file as it is now, so call this after the
// module has its final content.
void CardRig::approve(const std::string& path) {
  write_text(home_.data_dir() / "config.json", "{\"pkcs11_module_path\":\"" + path + "\",\"pkcs11_module_sha256\":\"" +
                                                   dravik_test::sha256_hex(read_text(path)) + "\"}\n");
}

ProcessResult CardRig::tool(const std::vector<std::string>& argv) {
  auto r = run_process(argv, environment_with(env_), std::chrono::seconds(60));
  // EXPECT records the failure with the command's error output but lets the caller go on, so later
  // steps may fail as a result.
  EXPECT_EQ(r.exit_code, std::optional<int>(0)) << argv[0] << ": " << r.err;
  return r;
}

sk::engine::CheckRun CardRig::run_card_steps() {
  using sk::engine::CheckItemId;
  dravik_qes_core::worker::TokenWorkerConfig config{
      [] { return dravik_qes_core::pkcs11::module_autoload_candidates(); },
      dravik_qes_core::child::fixed_program(desktop_binary()), dravik_qes_core::child::sealrunner_locator()};
  // Declared before `env`, which holds its sender, so the worker is destroyed last and outlives
  // the checks.
  dravik_qes_core::worker::TokenWorker worker(config);
  sk::real::RealCheckEnv env(std::make_unique<NoNet>(), std::make_unique<NoPcsc>(),
                             sk::real::RealWorkerEnv(worker.sender()), sk::real::current_host_facts());
  const sk::engine::CheckTargets targets;
  return sk::engine::run_checks(targets, env,
                                {CheckItemId::DriverInstalled, CheckItemId::DriverArch, CheckItemId::DriverLoads,
                                 CheckItemId::CertReadable, CheckItemId::CertValidity},
                                std::nullopt, {}, sk::engine::real_step_bodies());
}

}  // namespace dravik_zozo_derez::testsupport
