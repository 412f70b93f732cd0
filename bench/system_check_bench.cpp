// system-check-bench: the eleven system-check steps over real peers, one whole run per state, with the wall
// time, each row's elapsedMs and the sum of the time limits of what ran (5 s per failed lookup or connection
// attempt of the internet step, 10 s for the two service probes, 5 s for the timestamp probe, 20 s for the
// revocation servers, 5 s for the reader child, 12 s per card-software listing, 5 s for the update probe).
// Each state must end within that sum plus 2 s, and everything silent within 60 s.
//
// It runs itself in a sandbox: a private mount namespace with a tmpfs over /opt (the hanging card software is
// placed there) and a private network namespace with loopback only; names resolve through libnss-wrapper to
// loopback servers. Needs root (unshare), pcscd, vsmartcard-vpcd and SoftHSM2.
//   system-check-bench [--only NAME]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child/child_program_locator.h"
#include "child_run.h"
#include "engine/run_checks.h"
#include "engine/step_bodies.h"
#include "pkcs11/autoload.h"
#include "reader/reader_status.h"
#include "real/host_facts.h"
#include "real/real_env.h"
#include "revocation/known_ca.h"
#include "support/card_rig.h"
#include "support/private_pcscd.h"
#include "support/probe_rig.h"
#include "support/probe_server.h"
#include "support/run_process.h"
#include "support/virtual_card.h"
#include "worker/token_worker.h"

namespace {

namespace fs = std::filesystem;
namespace sk = dravik_sistem_kontrol;
namespace ts = dravik_zozo_derez::testsupport;
using dravik_bench::Clock;
using dravik_bench::ms_since;
using sk::engine::CheckItemId;
using sk::engine::StepStatus;

// run_state puts these four names into both server certificates and maps them to loopback
// addresses, so a new host in targets() has to join its names list too.
constexpr const char* kTsaName = "zd.eshs-ornek.com.tr";
constexpr const char* kBrokenTsaName = "bozuk-zd.eshs-ornek.com.tr";
constexpr const char* kWeb = "dravik.com";
constexpr const char* kApi = "api.dravik.com";

// Ordered by what answers at the PC/SC socket: nothing at all, a daemon with no reader, a daemon
// with two empty readers, the same with a card in the last one, or a socket that accepts and stays
// quiet.
enum class Pcsc { None, NoReader, EmptyReader, Card, Mute };
enum class Module { SoftHsm, TemporaryCopy, Hanging };
// Down gives the names no address, BrokenTsa changes just the timestamp host, FullBacklog stalls
// while connecting, and Silent connects but gets no reply.
enum class Net { Answering, Down, BrokenTsa, FullBacklog, Silent };

struct State {
  const char* name;
  Pcsc pcsc;
  Module module;
  Net net;
  double max_seconds = 0;  // a bound of its own beside the limits (0: none)
};

// Counts the internet step's lookups and connection attempts that failed, each bounded by 5 s.
class CountingNet final : public sk::real::NetEnv {
 public:
  explicit CountingNet(std::unique_ptr<sk::real::NetEnv> inner) : inner_(std::move(inner)) {}
  std::expected<std::vector<sk::real::SocketAddress>, sk::real::NetError> resolve_host(const std::string& host,
                                                                                       std::uint16_t port) const override {
    // The result goes back unchanged; a failure merely raises the count that run_state later
    // multiplies by 5 s.
    auto r = inner_->resolve_host(host, port);
    if (!r) ++failed_;
    return r;
  }
  std::expected<void, sk::real::NetError> connect_addr(const sk::real::SocketAddress& a) const override {
    auto r = inner_->connect_addr(a);
    if (!r) ++failed_;
    return r;
  }
  std::expected<sk::real::HttpReply, sk::real::NetError> http_get(const std::string& url) const override {
    // Requests from here down are passed on without counting, since run_state allows for the other
    // steps with fixed limits.
    return inner_->http_get(url);
  }
  std::expected<sk::real::HttpReply, sk::real::NetError> http_head(const std::string& url) const override {
    return inner_->http_head(url);
  }
  std::expected<sk::real::HttpReply, sk::real::NetError> http_head_within(const std::string& url,
                                                                          std::chrono::nanoseconds b) const override {
    return inner_->http_head_within(url, b);
  }
  std::expected<void, sk::real::NetError> tcp_reach(const std::string& host, std::uint16_t port) const override {
    return inner_->tcp_reach(host, port);
  }
  int failed() const { return failed_; }

 private:
  std::unique_ptr<sk::real::NetEnv> inner_;
  // Mutable because the NetEnv methods that raise it are const.
  mutable int failed_ = 0;
};

// A listener whose accept queue is full: further connections never complete.
class FullBacklog {
 public:
  FullBacklog() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port stays zero in addr, so the kernel picks a free one and getsockname below reads it
    // back.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // If either call fails, port_ stays 0 and no fillers are opened.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 0) != 0) return;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Connect until one connection stays in progress: from then on the queue is full.
    for (int i = 0; i < 64; ++i) {
      // Non-blocking, so that connect returns at once and the poll below decides whether the
      // connection was completed.
      const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      // Kept open for the lifetime of the object and closed in the destructor.
      fillers_.push_back(c);
      pollfd p{c, POLLOUT, 0};
      // Zero means 200 ms passed with no event, so this connection is still pending. Any other
      // result moves on to the next filler, up to 64.
      if (::poll(&p, 1, 200) == 0) break;
    }
  }
  ~FullBacklog() {
    for (int c : fillers_) ::close(c);
    if (fd_ >= 0) ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
};

// A PC/SC socket that takes connections and never answers.
class MuteSocket {
 public:
  // Nothing calls accept: the kernel completes connections from the listen queue, so a client gets
  // through connect and then waits for a reply that does not come.
  explicit MuteSocket(const fs::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path has to fit in sun_path with its terminating zero, because snprintf cuts off a
    // longer one.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::perror("mute socket");
    ::listen(fd_, 64);
  }
  ~MuteSocket() { ::close(fd_); }

 private:
  int fd_ = -1;
};

// Gives the addresses for one run; tsa is the host name of the timestamp server. The path part of
// update_url is also what run_state scripts on the test server, so it is taken from here and not
// written twice.
sk::engine::CheckTargets targets(const char* tsa) {
  sk::engine::CheckTargets t;
  t.version = "1.0.0";
  t.web_domain = kWeb;
  t.web_root = std::string("https://") + kWeb + "/";
  t.health_url = std::string("https://") + kApi + "/health";
  t.update_url = std::string("https://") + kWeb + "/indir/updates/dravik-masaustu-eimza-uygulamasi/linux/x86_64/1.0.0";
  t.port = 443;
  t.tsa = sk::engine::TsaDirect{std::string("https://") + tsa + "/"};
  return t;
}

std::unique_ptr<sk::reader::ChildPcscEnv> pcsc_env(const ts::CardRig& card) {
  return std::make_unique<sk::reader::ChildPcscEnv>(
      dravik_qes_core::child::fixed_program(ts::desktop_binary()),
      (card.home().path() / "sockets.target.wants" / "pcscd.socket").string());
}

// Asks the reader child until it sees what `want` says (the daemon loads its driver after a while).
bool wait_readers(const ts::CardRig& card, std::size_t readers, bool with_card) {
  // Tries again every 200 ms for up to 60 s. A false result makes run_state report the state as
  // skipped.
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < end) {
    const auto s = pcsc_env(card)->reader_status();
    // The reader count must match exactly, and the card flag is compared for the last reader
    // alone. With zero readers expected the test stops before back(), which must not be called on
    // an empty list.
    if (s.state == sk::real::PcscContext::Ok && s.readers.size() == readers &&
        (readers == 0 || s.readers.back().card_present == with_card)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

// Sets up the card software, the readers and the network for one state, times a single run of all
// check items and compares the wall time with the limits. Returns false when the run exceeds its
// bound and also when the readers never appeared. The peers are locals of this function, so they
// live until the run has ended.
bool run_state(const State& st) {
  ts::CardRig card;
  card.add_cert("imza", "/C=TR/O=Deneme ESHS/CN=Deneme ESHS", "/C=TR/CN=Deneme Kisi",
                "keyUsage=critical,nonRepudiation", "a1");
  std::optional<fs::path> temporary_copy;
  switch (st.module) {
    case Module::SoftHsm: card.approve(card.softhsm()); break;
    case Module::TemporaryCopy: {
      // The process id in the name keeps benches running at the same time out of each other's
      // directory.
      temporary_copy = fs::temp_directory_path() / ("dravik-bench-" + std::to_string(::getpid()));
      fs::create_directories(*temporary_copy);
      const fs::path lib = *temporary_copy / "libsofthsm2.so";
      fs::copy_file(card.softhsm(), lib, fs::copy_options::overwrite_existing);
      card.approve(lib.string());
      break;
    }
    case Module::Hanging: {
      // Inside the sandbox /opt is a tmpfs, so this leaves the machine's own /opt untouched.
      fs::create_directories("/opt/dravik-fault");
      const fs::path lib = "/opt/dravik-fault/libfault-hangs.so";
      fs::copy_file(std::string(DRAVIK_BINARY_DIR) + "/test-modules/libdravik_fault_pkcs11.so", lib,
                    fs::copy_options::overwrite_existing);
      const fs::path conf = card.home().path() / "fault.conf";
      // The temporary stream is closed at the end of this statement, so the setting is in the file
      // before the module can read it.
      std::ofstream(conf) << "hang=initialize\n";
      card.set_env("FAULT_P11_CONFIG", conf.string());
      card.approve(lib.string());
      break;
    }
  }

  // The readers.
  const fs::path pcsc_dir = card.home().path() / "pcsc";
  fs::create_directories(pcsc_dir);
  std::unique_ptr<ts::VpcdPorts> vpcd_ports;  // held while the daemon runs, so declared before it
  std::unique_ptr<ts::PrivatePcscd> pcscd;
  std::unique_ptr<ts::VirtualCard> virtual_card;
  std::unique_ptr<MuteSocket> mute;
  bool ready = true;
  if (st.pcsc == Pcsc::None) {
    // Names a socket in the state's own directory that nothing has created.
    card.set_env("PCSCLITE_CSOCK_NAME", (pcsc_dir / "no-daemon.comm").string());
  } else if (st.pcsc == Pcsc::Mute) {
    mute = std::make_unique<MuteSocket>(pcsc_dir / "mute.comm");
    card.set_env("PCSCLITE_CSOCK_NAME", (pcsc_dir / "mute.comm").string());
  } else {
    if (st.pcsc != Pcsc::NoReader) vpcd_ports = std::make_unique<ts::VpcdPorts>();
    // Port 0 stands for a daemon without readers here: it is passed to PrivatePcscd and also makes
    // the wait below expect zero readers.
    const int port = vpcd_ports ? vpcd_ports->first() : 0;
    pcscd = std::make_unique<ts::PrivatePcscd>(pcsc_dir, port);
    card.set_env("PCSCLITE_CSOCK_NAME", pcscd->socket_path().string());
    // The card goes to the second of two ports, which matches wait_readers looking at the last of
    // two readers.
    if (st.pcsc == Pcsc::Card) virtual_card = std::make_unique<ts::VirtualCard>(port + 1);
    // The wait of up to 60 s is not entered if the daemon failed to start.
    ready = pcscd->started() && wait_readers(card, port == 0 ? 0 : 2, st.pcsc == Pcsc::Card);
  }
  if (!ready) {
    std::printf("%s: the private pcscd did not show its readers; state skipped\n", st.name);
    return false;
  }

  // The network.
  auto& hosts = probe_test::HostsFile::instance();
  const probe_test::ProbeCa ca = probe_test::make_probe_ca();
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  const std::vector<std::string> names = {kWeb, kApi, kTsaName, kBrokenTsaName};
  // The certificates are valid from an hour ago until a day from now, which leaves room for the
  // whole run.
  auto https = std::make_unique<probe_test::ProbeServer>("127.0.0.1", 0,
                                                         probe_test::issue_server(ca, names, now - 3600, now + 86400));
  // Has to use the same port as https, because the fence below ties 443 to a single port; the two
  // servers differ by address alone. It is therefore created after https has its port.
  auto broken = std::make_unique<probe_test::ProbeServer>(
      "127.0.0.2", https->port(), probe_test::issue_server(ca, names, now - 3600, now + 86400));
  auto http = std::make_unique<probe_test::ProbeServer>("127.0.0.1", 0);
  std::unique_ptr<FullBacklog> backlog;
  using probe_test::ScriptedReply;
  const auto t = targets(st.net == Net::BrokenTsa ? kBrokenTsaName : kTsaName);
  const std::string update_path = t.update_url.substr(std::string("https://").size() + std::string(kWeb).size());
  if (st.net == Net::Silent) {
    for (const std::string& p : {std::string("/"), std::string("/health"), update_path}) {
      https->script(p, ScriptedReply{ScriptedReply::Mode::Silence});
    }
    http->script("/", ScriptedReply{ScriptedReply::Mode::Silence});
  } else {
    https->script("/", ScriptedReply{ScriptedReply::Mode::Answer, 200, {{"Content-Type", "text/html"}}, "web"});
    https->script("/health", ScriptedReply{ScriptedReply::Mode::Answer, 200, {{"Content-Type", "application/json"}}, "{}"});
    https->script(update_path, ScriptedReply{ScriptedReply::Mode::Answer, 204, {}, ""});
    http->script("/", ScriptedReply{ScriptedReply::Mode::Answer, 200, {}, ""});
  }
  // Scripted in every state, but the timestamp target names this server in the BrokenTsa state
  // alone.
  broken->script("/", ScriptedReply{ScriptedReply::Mode::Garbage});
  std::vector<std::string> all_names = names;
  for (auto h : sk::revocation::kFallbackRevocationHosts) all_names.emplace_back(h);
  // An empty address list is what makes the network look down; the servers keep running but no
  // name leads to them.
  for (const auto& n : all_names) hosts.map(n, st.net == Net::Down ? std::vector<std::string>{} : std::vector<std::string>{"127.0.0.1"});
  if (st.net != Net::Down) hosts.map(kBrokenTsaName, {"127.0.0.2"});
  std::uint16_t tls_port = https->port();
  std::uint16_t plain_port = http->port();
  if (st.net == Net::FullBacklog) {
    backlog = std::make_unique<FullBacklog>();
    // One full listener takes the place of both servers, so HTTPS and plain HTTP stall alike.
    tls_port = plain_port = backlog->port();
  }
  // Ties the standard ports to the ones the test servers received, and hands over the CA that
  // issued their certificates.
  const auto fence = probe_test::loopback_fence({{443, tls_port}, {80, plain_port}}, ca.ca_pem);

  // The run.
  dravik_qes_core::worker::TokenWorker worker(dravik_qes_core::worker::TokenWorkerConfig{
      [] { return dravik_qes_core::pkcs11::module_autoload_candidates(); },
      dravik_qes_core::child::fixed_program(ts::desktop_binary()), dravik_qes_core::child::sealrunner_locator()});
  auto counting = std::make_unique<CountingNet>(probe_test::make_net(fence));
  // Ownership moves into env on the next line; this plain pointer is kept to read the failure
  // count after the run and is valid as long as env exists.
  const CountingNet* net = counting.get();
  sk::real::RealCheckEnv env(std::move(counting), pcsc_env(card), sk::real::RealWorkerEnv(worker.sender()),
                             sk::real::current_host_facts());
  // Listed before the clock starts, so this call adds nothing to the measured time.
  const std::size_t modules = env.worker().installed_modules().size();
  const auto& all = sk::engine::all_check_items();
  const auto start = Clock::now();
  const sk::engine::CheckRun run = sk::engine::run_checks(t, env, std::vector<CheckItemId>(all.begin(), all.end()),
                                                          std::nullopt, {}, sk::engine::real_step_bodies());
  const double wall = ms_since(start);

  // A step with no row or a skipped one earns no allowance, so skipping a step also tightens the
  // bound.
  auto ran = [&](CheckItemId id) {
    const auto* row = sk::engine::find_row(run, id);
    return row != nullptr && row->status != StepStatus::Skipped;
  };
  // Seconds. With all steps run, one module and no failed internet attempts this gives 10 + 25 + 5
  // + 12 + 5 = 57, so the bound is 59. Two failed attempts raise it to 67 and the bound to 69, or
  // to 60 in a state whose max_seconds is 60.
  double limits = 0;
  if (ran(CheckItemId::Internet)) limits += 5.0 * net->failed();
  if (ran(CheckItemId::DravikApi)) limits += 10;
  if (ran(CheckItemId::TimestampRevocation)) limits += 5 + 20;
  limits += 5;  // the reader child, shared by the two reader steps
  if (ran(CheckItemId::DriverLoads)) limits += 12.0 * static_cast<double>(modules);
  if (ran(CheckItemId::Update)) limits += 5;
  // A state's own maximum can lower the bound but not raise it.
  const double bound = st.max_seconds > 0 ? std::min(limits + 2, st.max_seconds) : limits + 2;
  // The wall time is in milliseconds and the bound in seconds.
  const bool within = wall <= bound * 1000;
  std::printf("%-40s wall %8.0f ms   limits %3.0f s   bound %3.0f s   %s\n", st.name, wall, limits, bound,
              within ? "within" : "OVER");
  // Raw details are cut to 90 bytes to keep a row short; rows without them print nothing there.
  for (const auto& row : run.rows) {
    std::printf("    %-22s %-8s %8llu ms%s%s\n", std::string(sk::engine::check_item_json_name(row.id)).c_str(),
                std::string(sk::engine::step_status_json(row.status)).c_str(),
                static_cast<unsigned long long>(row.elapsed_ms), row.raw ? "   " : "",
                row.raw ? row.raw->substr(0, 90).c_str() : "");
  }
  // Shows the finished state at once even when the output goes to a pipe, where it would otherwise
  // sit in the buffer while the next state runs.
  std::fflush(stdout);
  if (st.module == Module::Hanging) fs::remove_all("/opt/dravik-fault");
  if (temporary_copy) fs::remove_all(*temporary_copy);
  return within;
}

// Runs this program again in a private mount and network namespace, /opt a tmpfs, loopback up, and
// libnss-wrapper preloaded.
[[noreturn]] void enter_sandbox(int argc, char** argv) {
  // The steps are chained with &&, so the program does not start if the mount or the loopback
  // setup fails. The two variables are set for the exec'd program and not for the mount and ip
  // commands.
  const std::string script = std::string("mount -t tmpfs -o mode=0755 dravik-bench-opt /opt && ip link set lo up && "
                                         "DRAVIK_BENCH_SANDBOX=1 LD_PRELOAD='") +
                             DRAVIK_BENCH_PRELOAD + "' exec \"$@\"";
  // The second "sh" becomes $0 of the script, so "$@" begins with the program path. That path is
  // resolved here because /proc/self/exe would name a different binary once unshare runs. Private
  // propagation keeps the /opt mount from spreading outside the namespace.
  std::vector<std::string> args = {"unshare", "--mount", "--net", "--propagation", "private", "sh", "-c", script, "sh",
                                   fs::canonical("/proc/self/exe").string()};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // Points into the strings of args, which must not change from here to execv; the null pointer
  // ends the list as execv requires.
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  ::execv("/usr/bin/unshare", cargs.data());
  // Reached only if execv failed, since on success it does not return.
  std::perror("system-check-bench: unshare");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  // The marker set by enter_sandbox tells the second start from the first. Without it the call
  // below does not return, so the rest of main runs with the marker present, and the program does
  // not re-enter the sandbox endlessly.
  const char* inside = std::getenv("DRAVIK_BENCH_SANDBOX");
  if (inside == nullptr || std::string(inside) != "1") enter_sandbox(argc, argv);
  // Exit code 2 means the setup failed, as in enter_sandbox, while 1 is kept for the verdict on
  // the states.
  const std::string problem = probe_test::HostsFile::preload_problem();
  if (!problem.empty()) {
    std::fprintf(stderr, "system-check-bench: %s\n", problem.c_str());
    return 2;
  }
  // Loaded here; the tools and children this program starts get no preloaded libraries.
  ::unsetenv("LD_PRELOAD");
  std::optional<std::string> only;
  // The bound i + 1 < argc means an --only with no name after it is ignored; if it is given twice,
  // the last one counts.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--only") only = argv[i + 1];
  }
  // The names double as the values for --only and must match exactly, for example --only "network
  // down".
  const std::vector<State> states = {
      {"no pcscd", Pcsc::None, Module::SoftHsm, Net::Answering},
      {"pcscd without readers", Pcsc::NoReader, Module::SoftHsm, Net::Answering},
      {"reader without card", Pcsc::EmptyReader, Module::SoftHsm, Net::Answering},
      {"virtual card, SoftHSM2, peers answering", Pcsc::Card, Module::SoftHsm, Net::Answering},
      {"unapproved module (temporary copy)", Pcsc::Card, Module::TemporaryCopy, Net::Answering},
      {"network down", Pcsc::Card, Module::SoftHsm, Net::Down},
      {"TSA answering garbage", Pcsc::Card, Module::SoftHsm, Net::BrokenTsa},
      {"connections never complete", Pcsc::Card, Module::SoftHsm, Net::FullBacklog},
      {"everything silent, one hanging module", Pcsc::Mute, Module::Hanging, Net::Silent, 60},
  };
  bool all_within = true;
  for (const State& st : states) {
    if (only && *only != st.name) continue;
    // run_state stands on the left so that it is still called after an earlier state has failed;
    // the other way round, && would skip the remaining states.
    all_within = run_state(st) && all_within;
  }
  probe_test::lookups_settled();
  std::printf("%s\n", all_within ? "every state ended within its bound" : "SOME STATE WENT OVER ITS BOUND");
  // A state skipped because its readers did not appear also leads to 1.
  return all_within ? 0 : 1;
}
