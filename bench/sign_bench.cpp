// sign-bench: the sign_pdf command in process, end to end (gate with a CRL on 127.0.0.1, the token worker and
// sealrunner on a SoftHSM2 token, a direct time-stamping authority for B-T, the save), on generated files of
// 1, 20 and 200 MB, beside pades-bench on the same file and token and sha256sum of the file, in one run; and the
// sign_pdf_mobil command on the same files (the loopback product server relaying the digest to a scripted phone
// that signs with its own key, the approval wait on a virtual clock, the same gate, authority and save).
//   sign-bench [--sizes 1,20,200] [--dir DIR]
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/pem.h>

#include "app_dirs/data_dir.h"
#include "app_dirs/digest.h"
#include "appearance/policy.h"
#include "auth/client/http_auth_client.h"
#include "auth/keyring_store.h"
#include "auth/session_manager.h"
#include "child/child_program_locator.h"
#include "bench_coro.h"
#include "child_run.h"
#include "sized_pdf.h"
#include "kit/cert_factory.h"
#include "kit/crl_server.h"
#include "kit/tsa_server.h"
#include "mobil/client/api.h"
#include "mobil/client/client.h"
#include "mobil/client/endpoints.h"
#include "mobil/account_guard.h"
#include "mobil/sign_mobil.h"
#include "mobil/virtual_clock.h"
#include "support/product_server.h"
#include "runtime/runtime.h"
#include "sign/sign_flow.h"
#include "trust_store/approved_list.h"
#include "worker/token_worker.h"

namespace {

namespace fs = std::filesystem;
namespace kit = dravik_test;
namespace wk = dravik_qes_core::worker;
using namespace dravik_zozo_derez;
using dravik_bench::Clock;
using dravik_bench::ms_since;
using dravik_bench::self_status_kib;

const std::string kBin = DRAVIK_BINARY_DIR;

std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Runs a set-up command and reports a failure by the program's name. The token set-up in main
// stops on false, while the calls for sync and sha256sum go on regardless.
bool must(const std::vector<std::string>& argv) {
  auto r = dravik_bench::run_command(argv, true);
  if (r.exit_code != 0) std::fprintf(stderr, "sign-bench: %s failed\n", argv[0].c_str());
  return r.exit_code == 0;
}



// Turns a task without a result into one that yields true, so that run_on has a value to hand back
// when it waits for set_signed_in.
asio::awaitable<bool> finished(asio::awaitable<void> task) {
  co_await std::move(task);
  co_return true;
}

// Gives freed heap back and resets the process's peak resident size, so each mode's rows show its own peak.
void reset_peak_rss() {
  ::malloc_trim(0);
  // On Linux, writing 5 here sets VmHWM back to the current resident size. The heap is trimmed
  // first, so that pages already freed do not count in that new starting point.
  std::ofstream("/proc/self/clear_refs") << "5";
}

// One command run: the time from its start to each progress step and to its answer.
struct Phases {
  std::map<std::string, double> at;  // step name -> ms from the start
  double total = 0;
  bool ok = false;
  long rss_anon_peak = 0;
};

}  // namespace

// One environment serves all rows: a token, a CRL server, a time-stamping authority, a worker and
// two signed-in sessions. It is built before the first clock starts, so its cost is in no row. The
// two lambdas below each time one command run, and the loop at the end picks the best of three and
// prints it.
int main(int argc, char** argv) {
  std::vector<unsigned> sizes = {1, 20, 200};
  std::string dir_arg;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--sizes") {
      // A given list replaces the defaults instead of adding to them: "1,5" leaves exactly 1 and
      // 5.
      sizes.clear();
      std::stringstream in(argv[i + 1]);
      for (std::string part; std::getline(in, part, ',');) sizes.push_back(static_cast<unsigned>(std::stoul(part)));
    } else if (a == "--dir") {
      dir_arg = argv[i + 1];
    }
  }
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char tmpl[] = "/tmp/dravik-sign-bench-XXXXXX";
  const fs::path dir = dir_arg.empty() ? fs::path(::mkdtemp(tmpl)) : fs::path(dir_arg);
  fs::create_directories(dir / "tokens");
  fs::create_directories(dir / "home");
  // The stream is a temporary, so the file is closed and complete at the end of this statement.
  // The variables below are set before any child starts, which lets the token tools and the
  // worker's programs inherit the same token directory and home.
  std::ofstream(dir / "softhsm2.conf") << "directories.tokendir = " << (dir / "tokens").string()
                                       << "\nobjectstore.backend = file\nlog.level = ERROR\n";
  ::setenv("SOFTHSM2_CONF", (dir / "softhsm2.conf").c_str(), 1);
  ::setenv("HOME", (dir / "home").c_str(), 1);
  // canonical resolves symbolic links and throws when the library is not there, so the run ends
  // here on a machine without SoftHSM2 at this path.
  const std::string module = fs::canonical("/usr/lib/softhsm/libsofthsm2.so").string();
  auto data_dir = dravik_qes_core::app_dirs::data_dir();
  if (!data_dir) return 1;
  fs::create_directories(*data_dir);
  // The module is pinned by its resolved path and by the SHA-256 of the file found on this
  // machine, so the entry fits whichever SoftHSM2 build is installed. It is written before the
  // worker and the commands exist.
  std::ofstream(*data_dir / "config.json") << "{\"pkcs11_module_path\":\"" << module << "\",\"pkcs11_module_sha256\":\""
                                            << dravik_qes_core::app_dirs::sha256_hex(std::string_view(read_all(module)))
                                            << "\",\"mobil_zozo_enabled\":true}\n";

  // A qualified RSA-2048 signer under a root the user approved, its CRL and a time-stamping authority under
  // the same root on 127.0.0.1.
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  kit::CrlServer crls;
  kit::Issued root = kit::make_root("Bench Nitelikli Kök", now - 86400, now + 86400 * 365);
  // The CRL is dated from a minute ago to a day ahead, so it is current for the whole run. The
  // signer, phone and authority certificates all carry this URL, so crls has to live as long as
  // any command runs.
  crls.serve("/root.crl", kit::make_crl(root.subject, root.key, now - 60, now + 86400), kit::CrlServe::Der);
  auto folder = dravik_qes_core::app_dirs::trusted_roots_dir();
  if (!folder) return 1;
  fs::create_directories(*folder);
  std::ofstream(*folder / "bench.der", std::ios::binary).write(reinterpret_cast<const char*>(root.der.data()),
                                                                static_cast<std::streamsize>(root.der.size()));
  // The root file is written first and then approved by the SHA-256 of its DER bytes together with
  // its file name; both must describe the file just written.
  if (!trust_store::approve_extra_root(*folder, dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(root.der)),
                                       "bench.der")) {
    return 1;
  }
  const kit::Key key = kit::make_rsa_key(2048);
  kit::CertSpec spec;
  spec.subject = {{"C", "TR"}, {"serialNumber", "TCKTR12345678901"}, {"CN", "Bench Imzaci"}};
  spec.not_before = now - 3600;
  spec.not_after = now + 86400 * 30;
  // The dotted name 1.3.6.1.5.5.7.1.3 is the qcStatements extension, given as ready-made DER. The
  // phone's certificate below starts from a copy of this spec, so a change here alters both
  // signers.
  spec.extensions = {{"keyUsage", "critical,nonRepudiation"},
                     {"certificatePolicies", "2.16.792.1.2.1.1.5.7.1.1"},
                     {"1.3.6.1.5.5.7.1.3", "DER:30143008060604008E4601013008060604008E460104"},
                     {"crlDistributionPoints", "URI:" + crls.url("/root.crl")}};
  const std::vector<std::uint8_t> cert = kit::issue(root, spec, key).der;
  std::ofstream(dir / "c.der", std::ios::binary).write(reinterpret_cast<const char*>(cert.data()),
                                                       static_cast<std::streamsize>(cert.size()));
  std::ofstream(dir / "k.pem") << dravik_bench::pkcs8_pem(key.get());
  // The order matters: the token must exist before the key can go in. Key and certificate share
  // the id b1, which is how PKCS#11 users pair them. The chain stops at the first command that
  // fails.
  if (!must({"/usr/bin/softhsm2-util", "--init-token", "--free", "--label", "Kart", "--so-pin", "5678", "--pin", "1234"}) ||
      !must({"/usr/bin/softhsm2-util", "--import", (dir / "k.pem").string(), "--token", "Kart", "--label", "bench",
             "--id", "b1", "--pin", "1234"}) ||
      !must({"/usr/bin/pkcs11-tool", "--module", module, "--login", "--pin", "1234", "--write-object",
             (dir / "c.der").string(), "--type", "cert", "--id", "b1", "--label", "bench"})) {
    return 1;
  }
  kit::CertSpec tsa_spec;
  tsa_spec.subject = {{"C", "TR"}, {"CN", "Bench Zaman Damgası"}};
  tsa_spec.not_before = now - 3600;
  tsa_spec.not_after = now + 86400 * 30;
  // RFC 3161 asks for a time-stamping certificate whose extended key usage is critical and holds
  // timeStamping alone. With its own CRL address, the authority's certificate can be checked for
  // revocation like the signer's.
  tsa_spec.extensions = {{"extendedKeyUsage", "critical,timeStamping"},
                         {"keyUsage", "critical,digitalSignature"},
                         {"crlDistributionPoints", "URI:" + crls.url("/root.crl")}};
  kit::KitTsa tsa(kit::TsaIdentity{root, kit::issue(root, tsa_spec)});

  runtime::Runtime rt(4);
  auto client = auth::client::HttpAuthClient::create(rt, auth::client::ServerEndpoint{"https://127.0.0.1:9", std::nullopt});
  if (!client) return 1;
  auth::SessionManager session(rt.executor(), std::move(*client), std::make_shared<auth::KeyringStore>());
  // The session is put into the signed-in state directly, so the card command needs no login
  // exchange. The mobile session further down is set up likewise, but with a token issued by its
  // test server.
  dravik_bench::run_on(rt, finished(session.set_signed_in(auth::AuthStatus{true, "bench@x.com", "Bench", false, "none"}, "bench")));
  // One worker serves all card runs, and its candidate list holds the SoftHSM2 module alone.
  // sign_command passes its address on, so it must outlive them.
  wk::TokenWorker worker(wk::TokenWorkerConfig{
      [module] { return std::vector<dravik_qes_core::pkcs11::ModuleCandidate>{{module, std::nullopt}}; },
      dravik_qes_core::child::fixed_program(kBin + "/zavi-ruzed/dravik-zavi-ruzed"),
      dravik_qes_core::child::fixed_program(kBin + "/sealrunner/sealrunner")});
  const std::string thumbprint = dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(cert));

  // Runs the card command once and returns its times. The clock starts before the request is
  // built, and run_on blocks until the answer is there, so references to the local ph and m stay
  // valid for the callbacks during the run.
  auto sign_command = [&](const fs::path& in, const fs::path& out, bool timestamped) {
    Phases ph;
    std::mutex m;
    const auto t0 = Clock::now();
    sign::SignPdfRequest r;
    r.pdf_path = in.string();
    r.field.page = 0;
    r.field.rect = {0.55, 0.8, 0.4, 0.12};
    r.field.geom = {0, 0, 0, 595, 842};
    r.appearance = dravik_qes_core::appearance::policy_from_wire(dravik_qes_core::appearance::default_appearance_wire());
    r.cert_thumbprint = thumbprint;
    r.level = timestamped ? "B-T" : "B-B";
    if (timestamped) {
      // The authority is addressed directly on loopback, at the port the test server reports.
      // Without this block timestamp_source stays unset, which goes with level B-B.
      r.timestamp_source = sign::TimestampSource{
          sign::TimestampSource::Direct{"http://127.0.0.1:" + std::to_string(tsa.port()) + "/ts", false}};
    }
    r.pin = wk::SecretBytes(std::vector<std::uint8_t>{'1', '2', '3', '4'});
    sign::SignServices s;
    s.rt = &rt;
    s.session = &session;
    s.worker = &worker;
    s.api_origin = "https://127.0.0.1:9";
    s.progress = [&](std::string_view event) {
      // Keeps two progress events from changing ph at the same time, whichever thread reports
      // them.
      std::lock_guard lock(m);
      const std::string e(event);
      const auto at = e.find("\"step\":\"");
      // Cuts the step name out of the event text; 8 is the length of "step":" with its quotes. In
      // {"step":"saving"} the match is at 1, the name starts at 9 and the closing quote is at 15,
      // so 15 - 1 - 8 = 6 characters are taken. A repeated step overwrites its earlier time.
      if (at != std::string::npos) ph.at[e.substr(at + 8, e.find('"', at + 8) - at - 8)] = ms_since(t0);
      ph.rss_anon_peak = std::max(ph.rss_anon_peak, self_status_kib("RssAnon"));
      return true;
    };
    // Answers at once with the fixed output path, so the save column holds no waiting for a
    // person. The path is captured by value and does not depend on the caller's variable.
    s.save_dialog = [out](std::string, std::string) -> asio::awaitable<sign::SaveAnswer> {
      co_return sign::SaveAnswer{std::optional<std::string>(out.string())};
    };
    auto result = dravik_bench::run_on(rt, sign::sign_pdf_flow(s, std::move(r)));
    ph.total = ms_since(t0);
    ph.rss_anon_peak = std::max(ph.rss_anon_peak, self_status_kib("RssAnon"));
    // Success needs both an answer and the Signed alternative in it. Any other answer is printed
    // as JSON, and a missing one by its error text, before the caller ends the bench.
    ph.ok = result && std::holds_alternative<sign::SignPdfResult::Signed>(result->value);
    if (!ph.ok) {
      std::fprintf(stderr, "sign-bench: %s\n",
                   result ? sign::sign_pdf_result_json(*result).dump().c_str() : result.error().c_str());
    }
    return ph;
  };

  // The mobile signer: the product server's phone signs with this key and hands back a qualified certificate
  // under the same root, named as the account's display name.
  const kit::Key phone_key = kit::make_rsa_key(2048);
  kit::CertSpec phone_spec = spec;
  phone_spec.subject = {{"C", "TR"}, {"serialNumber", "TCKTR12345678901"}, {"CN", "ALİ VELİ"}};
  const std::vector<std::uint8_t> phone_cert = kit::issue(root, phone_spec, phone_key).der;
  testsupport::ProductServer server;
  // The notice hash comes from the application's own function, so server and client hold the same
  // value. The signer is registered under the address of the account added next, for which the
  // session's token is then issued.
  server.with_mobile([&](testsupport::MobileApi& m) {
    m.set_notice_hash(mobil::notice_hash_hex());
    m.set_signer("ali@x.com", testsupport::MobileSigner{phone_key, phone_cert, std::nullopt, {}, false});
  });
  server.add_account(testsupport::ModelAccount{.email = "ali@x.com", .password = "pw", .first_name = "Ali"});
  auto mobile_client = auth::client::HttpAuthClient::create(rt, auth::client::ServerEndpoint{server.origin(), server.ca_file()});
  if (!mobile_client) return 1;
  auth::SessionManager mobile_session(rt.executor(), std::move(*mobile_client), std::make_shared<auth::KeyringStore>());
  dravik_bench::run_on(rt, finished(mobile_session.set_signed_in(auth::AuthStatus{true, "ali@x.com", "Ali Veli", false, "none"},
                                                   server.issue_access_token("ali@x.com"))));
  auto control = std::make_shared<mobil::MobilSignControl>();

  // The mobile counterpart of sign_command, with the same field, appearance, levels and authority,
  // so that its rows compare with the card rows. Server, session and control are shared by all
  // runs, while the services and the virtual clock are made anew each time.
  auto mobile_command = [&](const fs::path& in, const fs::path& out, bool timestamped) {
    Phases ph;
    std::mutex m;
    // Each run queues one approval for the scripted phone, before the clock starts, so every sign
    // request finds an answer waiting.
    server.with_mobile([](testsupport::MobileApi& api) { api.queue_script({testsupport::PhoneScript::End::Approve, 1}); });
    const auto t0 = Clock::now();
    sign::SignPdfMobilRequest r;
    r.pdf_path = in.string();
    r.field.page = 0;
    r.field.rect = {0.55, 0.8, 0.4, 0.12};
    r.field.geom = {0, 0, 0, 595, 842};
    r.appearance = dravik_qes_core::appearance::policy_from_wire(dravik_qes_core::appearance::default_appearance_wire());
    r.level = timestamped ? "B-T" : "B-B";
    if (timestamped) {
      r.timestamp_source = sign::TimestampSource{
          sign::TimestampSource::Direct{"http://127.0.0.1:" + std::to_string(tsa.port()) + "/ts", false}};
    }
    r.operator_name = "TURKCELL";
    r.notice_accepted = true;
    mobil::MobilSignServices s;
    s.finish.rt = &rt;
    s.finish.session = &mobile_session;
    s.finish.api_origin = server.origin();
    s.finish.api_ca_file = server.ca_file();
    s.finish.save_dialog = [out](std::string, std::string) -> asio::awaitable<sign::SaveAnswer> {
      co_return sign::SaveAnswer{std::optional<std::string>(out.string())};
    };
    s.progress = [&](std::string_view event) {
      std::lock_guard lock(m);
      auto v = dravik_qes_core::json::parse_strict(event);
      if (v && v->contains("type")) {
        std::string name = (*v)["type"].get<std::string>();
        // The step name wins over the type: an event with both is filed under its step, one with a
        // type alone under that type. Unlike in the card command, the first time seen for a name
        // is kept, so repeated events do not move it.
        if (v->contains("step")) name = (*v)["step"].get<std::string>();
        if (!ph.at.count(name)) ph.at[name] = ms_since(t0);
      }
      ph.rss_anon_peak = std::max(ph.rss_anon_peak, self_status_kib("RssAnon"));
      return true;
    };
    s.control = control;
    s.enabled = [] { return mobil::mobile_signing_enabled(); };
    // The factory lambda below captures these pointers and a copy of the settings by value.
    // Runtime and session belong to main and outlive the run. A client that cannot be created is
    // passed on as an error, not thrown.
    runtime::Runtime* rtp = &rt;
    auth::SessionManager* sp = &mobile_session;
    mobil::MobilClientSettings settings{server.origin(), server.ca_file()};
    s.make_api = [rtp, sp, settings]() -> std::expected<std::shared_ptr<mobil::MobilZozoApi>, mobil::MobilZozoError> {
      auto c = mobil::mobile_client_new(*rtp, mobil::session_token_source(*sp), settings);
      if (!c) return std::unexpected(c.error());
      return std::make_shared<mobil::MobilClientApi>(*c);
    };
    s.keys = mobil::session_key_source(mobile_session);
    // Waits between polls pass on this clock, while the reported times come from the real one, so
    // only the work and the round trips count.
    s.clock = std::make_shared<mobil_test::VirtualClock>();
    auto result = dravik_bench::run_on(rt, mobil::sign_pdf_mobil(s, std::move(r)));
    ph.total = ms_since(t0);
    ph.rss_anon_peak = std::max(ph.rss_anon_peak, self_status_kib("RssAnon"));
    ph.ok = result && std::holds_alternative<sign::SignPdfResult::Signed>(result->value);
    if (!ph.ok) {
      std::fprintf(stderr, "sign-bench: mobile: %s\n",
                   result ? sign::sign_pdf_result_json(*result).dump().c_str() : result.error().c_str());
    }
    return ph;
  };

  std::printf("%5s %4s %9s %9s %9s %9s %9s %9s | %11s %9s %9s %6s | %10s %11s\n", "MB", "lvl", "list", "gate+prep",
              "card", "tsa", "save", "total", "pades-bench", "sha256sum", "target", "ratio", "VmHWM KiB",
              "RssAnon KiB");
  // All card rows first, then the mobile rows on the same files: each mode's memory is then its own.
  std::map<unsigned, std::pair<double, double>> peers;  // pades-bench and sha256sum per size
  // The first pass creates the files and measures the peers, and the second reads both again, so
  // the input must survive until the second pass has finished with it. Peer times are kept in the
  // map by size.
  for (int pass = 0; pass < 2; ++pass) {
    for (unsigned mb : sizes) {
      const fs::path in = dir / ("in-" + std::to_string(mb) + ".pdf");
      const fs::path out = dir / ("out-" + std::to_string(mb) + ".pdf");
      if (pass == 0) {
        if (!dravik_bench::make_pdf(mb, in)) return 1;
        // Writes the new file out now, so that its pending disk writes do not fall into the timed
        // runs that follow.
        must({"sync"});
        // The peer on the same file and token: pades-bench (the engine with the card through sealrunner, read +
        // prepare + finish with fsync) and sha256sum of the file.
        auto peer_t = Clock::now();
        // The shell is there for the pipe that feeds the PIN to the program's standard input. Its
        // own start-up is part of the measured time.
        auto peer = dravik_bench::run_command({"/bin/sh", "-c",
                                               "echo 1234 | '" + kBin + "/bench/pades-bench' --module '" + module +
                                                   "' --in '" + in.string() + "' --out '" + (dir / "peer.pdf").string() +
                                                   "' >/dev/null"},
                                              true);
        const double peer_ms = ms_since(peer_t);
        auto sum_t = Clock::now();
        must({"/usr/bin/sha256sum", in.string()});
        const double sum_ms = ms_since(sum_t);
        if (peer.exit_code != 0) std::fprintf(stderr, "sign-bench: pades-bench failed on %s\n", in.c_str());
        peers[mb] = {peer_ms, sum_ms};
      }
      const double peer_ms = peers[mb].first;
      const double sum_ms = peers[mb].second;
      for (bool timestamped : {false, true}) {
        if (pass != 0) break;
        Phases best;
        // Larger than any real run, so the first one replaces it. The fastest run is then kept
        // whole: its step times belong together, and so does its RssAnon peak, whereas VmHWM
        // covers all three runs since the reset.
        best.total = 1e18;
        reset_peak_rss();
        for (int i = 0; i < 3; ++i) {
          Phases ph = sign_command(in, out, timestamped);
          if (!ph.ok) return 1;
          if (ph.total < best.total) best = ph;
        }
        auto step = [&](const char* name) { return best.at.count(name) ? best.at[name] : 0.0; };
        // The steps are start times, so each column is the gap to the next one. With the check at
        // 120, the PIN at 200, the timestamp at 380, saving at 450 and a total of 600 ms, a B-T
        // row shows 120, 80, 180, 70 and 150, which add up to 600. In a B-B row the card column
        // runs on to saving and tsa is 0.
        const double listed = step("cert_revocation_check");
        const double card = step("pin_and_sign");
        const double save = step("saving");
        const double card_end = timestamped ? step("timestamp") : save;
        // An allowance of 20 percent over both peers plus one second: 400 and 100 ms give 1.2 x
        // 500 + 1000 = 1600 ms. It is only printed; no run fails for missing it.
        const double target = 1.2 * (peer_ms + sum_ms) + 1000.0;
        std::printf("%5u %4s %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f | %11.1f %9.1f %9.1f %6.2f | %10ld %11ld\n", mb,
                    timestamped ? "B-T" : "B-B", listed, card - listed, card_end - card,
                    timestamped ? save - card_end : 0.0, best.total - save, best.total, peer_ms, sum_ms, target,
                    best.total / (peer_ms + sum_ms), self_status_kib("VmHWM"), best.rss_anon_peak);
        std::fflush(stdout);
      }
      // The mobile command on the same file: prep = document check, operator list, prepare and the sign request
      // (to the digest sent); phone = the approval wait (virtual clock: the polls' round trips only); check =
      // the returned certificate's checks and gate; the rest as in the card mode.
      for (bool timestamped : {false, true}) {
        if (pass != 1) break;
        Phases best;
        best.total = 1e18;
        reset_peak_rss();
        for (int i = 0; i < 3; ++i) {
          Phases ph = mobile_command(in, out, timestamped);
          if (!ph.ok) return 1;
          if (ph.total < best.total) best = ph;
        }
        auto step = [&](const char* name) { return best.at.count(name) ? best.at[name] : 0.0; };
        // The same columns are filled from other steps: the time to digest_ready goes under list,
        // the wait up to cert_check under gate+prep, and the span from there to the timestamp or
        // saving under card.
        const double digest = step("digest_ready");
        const double checked = step("cert_check");
        const double save = step("saving");
        const double check_end = timestamped ? step("timestamp") : save;
        const double target = 1.2 * (peer_ms + sum_ms) + 1000.0;
        const long hwm = self_status_kib("VmHWM");
        std::printf("%5u %4s %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f | %11.1f %9.1f %9.1f %6.2f | %10ld %11ld | %s\n", mb,
                    timestamped ? "B-T" : "B-B", digest, checked - digest, check_end - checked,
                    timestamped ? save - check_end : 0.0, best.total - save, best.total, peer_ms, sum_ms, target,
                    best.total / (peer_ms + sum_ms), hwm, best.rss_anon_peak, "mobile");
        std::fflush(stdout);
      }
      // Only the second pass removes the files, one size at a time, since the mobile runs read the
      // input that the card pass created.
      if (pass == 1) {
        fs::remove(in);
        fs::remove(out);
        fs::remove(dir / "peer.pdf");
      }
    }
  }
  std::printf("list = session, map, hash, preflight and the card list; gate+prep = certificate gate (CRL), PIN "
              "flags, appearance and prepare; card = PIN and signature through sealrunner; tsa = timestamp with its "
              "CRL; save = CMS, dialog, kernel copy, revision, fdatasync, read-back, rename; ratio = total / "
              "(pades-bench + sha256sum); target = 1.2 x (pades-bench + sha256sum) + 1 s\n"
              "mobile rows: list = document check, operator list, prepare and the sign request; gate+prep = the "
              "approval wait (virtual clock); card = the returned certificate's checks and gate; tsa and save as "
              "above\n");
  // Only a directory made by this run is deleted. One named with --dir stays, with its token,
  // configuration and certificates.
  if (dir_arg.empty()) fs::remove_all(dir);
  return 0;
}
