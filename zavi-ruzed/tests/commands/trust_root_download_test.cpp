// The fenced download of a candidate root. Made-up host names resolve through libnss-wrapper, so these
// tests run their bodies in a child process of this test program with the wrapper preloaded.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <httplib.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "commands/trust_fixtures.h"
#include "commands/trust_root_download.h"
#include "dispatch/trust_commands.h"
#include "kit/listening_thread.h"
#include "kit/loopback_tls.h"
#include "url/probe_policy.h"
#include "util/base64.h"

namespace {

using namespace trust_test;
namespace cmd = dravik_zozo_derez::commands;
namespace dispatch = dravik_zozo_derez::dispatch;
using dravik_zozo_derez::testsupport::ScratchHome;
using dravik_zozo_derez::testsupport::write_text;

// Set just for the child process. It tells in_wrapped_child to let the test body run instead of
// starting yet another child.
constexpr const char* kChildFlag = "DRAVIK_NSS_CHILD";
constexpr const char* kHostsEnv = "NSS_WRAPPER_HOSTS";

// Runs this test again in a child with libnss-wrapper resolving from `hosts`; true in the child itself.
bool in_wrapped_child(const std::string& hosts) {
  // A test calls this first and returns when it gets false. The parent always gets false, after
  // judging the child's result, so the body runs once, in the child.
  if (std::getenv(kChildFlag)) return true;
  const char* wrapper = "/usr/lib/x86_64-linux-gnu/libnss_wrapper.so";
  if (!fs::exists(wrapper)) {
    ADD_FAILURE() << "libnss-wrapper is missing: run scripts/setup";
    return false;
  }
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The process id keeps test programs running at the same time from overwriting each other's host
  // table.
  const fs::path hosts_file = fs::temp_directory_path() / ("dravik-hosts-" + std::to_string(::getpid()));
  write_text(hosts_file, hosts);
  // The sanitizer runtime must come first among the preloaded libraries.
  const std::string asan = shell("gcc -print-file-name=libasan.so");
  std::string preload = std::string(wrapper);
  // When gcc does not know the library it prints the bare name back, so a relative answer means
  // there is no sanitizer runtime to preload.
  if (fs::exists(asan) && fs::path(asan).is_absolute()) preload = asan + " " + preload;
  const std::string asan_options = std::string(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "");
  // Passes the settings as variables in front of the command and starts this same executable with
  // a filter naming just the current test. Existing sanitizer options are kept, and the link order
  // check is switched off behind them after a ":". Standard error is merged in so that a failure
  // message shows everything the child printed.
  const std::string command = std::string(kChildFlag) + "=1 " + kHostsEnv + "=" + q(hosts_file) + " LD_PRELOAD='" +
                              preload + "' ASAN_OPTIONS='" + asan_options +
                              (asan_options.empty() ? "" : ":") + "verify_asan_link_order=0' " +
                              q(fs::read_symlink("/proc/self/exe")) + " --gtest_filter=" + info->test_suite_name() +
                              "." + info->name() + " 2>&1";
  auto out = dravik_test::command_output_lines(command);
  fs::remove(hosts_file);
  if (!out) {
    ADD_FAILURE() << command;
    return false;
  }
  std::string text;
  for (const auto& l : out->lines) text += l + "\n";
  EXPECT_EQ(out->status, 0) << text;
  // Status 0 alone proves too little, since a filter that matches no test also ends cleanly. The
  // summary line shows that the one test really ran.
  EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
  return false;
}

// A loopback HTTPS server for kok.example that counts the connections it accepts.
class RootServer {
 public:
  // Binds the port before starting the thread, so port() is valid as soon as the constructor
  // returns. The handlers capture this, so the object must stay in place while it serves.
  explicit RootServer(const kit::LoopbackTls& tls) {
    auto cert = kit::parse(tls.server.der);
    server_ = std::make_unique<httplib::SSLServer>(cert.get(), tls.server.key.get());
    server_->Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.status = 301;
      res.set_header("Location", "/kok.crt");
    });
    // Reads root_pem when the request comes in. The test can therefore fill it after construction,
    // but must do so before the first request.
    server_->Get("/kok.pem", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.set_content(root_pem, "application/x-pem-file");
    });
    // Answers with n newlines: a body of an exact size that is never a certificate, for probing
    // the size limit.
    server_->Get("/sized", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests_;
      res.set_content(std::string(std::stoul(req.get_param_value("n")), '\n'), "application/octet-stream");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = dravik_test::listening_thread(*server_);
  }
  // The stop makes the listening call return, so the join can finish. Destroying a thread that is
  // still joinable would end the whole process.
  ~RootServer() {
    server_->stop();
    thread_.join();
  }
  std::uint16_t port() const { return static_cast<std::uint16_t>(port_); }
  std::string root_pem;
  int requests() const { return requests_; }

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  // Atomic because the handlers raise it on server threads while the test reads it on its own.
  std::atomic<int> requests_{0};
};

// Swaps the server certificate of the loopback set for one that names kok.example. A client
// checking the host name would refuse a certificate made out to another name. The CA stays the
// same, so ca_pem still vouches for the new certificate.
kit::LoopbackTls tls_for_kok() {
  kit::LoopbackTls tls = kit::make_loopback_tls();
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  kit::CertSpec spec;
  spec.subject = {{"CN", "kok.example"}};
  spec.not_before = now - 3600;
  spec.not_after = now + 86400;
  spec.extensions = {{"basicConstraints", "critical,CA:FALSE"},
                     {"keyUsage", "critical,digitalSignature"},
                     {"extendedKeyUsage", "serverAuth"},
                     {"subjectAltName", "DNS:kok.example"}};
  tls.server = kit::issue(tls.ca, spec);
  // Has to follow the new certificate, or the PEM text and the DER would describe different ones.
  tls.cert_pem = kit::to_pem(tls.server.der);
  return tls;
}

// The loopback fence of these tests: loopback allowed, everything else judged as for real.
cmd::DownloadFence loopback_fence(std::uint16_t port, const fs::path& ca) {
  // The rule receives the resolved addresses of the host and returns a reason to refuse, or
  // nothing to let the download go on.
  return cmd::DownloadFence{.address_rule =
                                [](std::span<const sockaddr_storage> a) -> std::optional<std::string> {
                                  // One unsuitable address refuses the whole host, because the
                                  // connection could pick any of them.
                                  for (const auto& s : a) {
                                    if (s.ss_family != AF_INET) return "not loopback";
                                    const auto* in = reinterpret_cast<const sockaddr_in*>(&s);
                                    if (ntohl(in->sin_addr.s_addr) != 0x7f000001) return "not loopback";
                                  }
                                  return std::nullopt;
                                },
                            .port = port,
                            .ca_file = ca.string()};
}

// Skips the command road so that a test can hand in its own fence. It runs the coroutine on a
// runtime of its own, blocks until the answer is there and shapes it like the answers of call().
// An exception leaving the coroutine would be thrown again by get().
Value preview(const std::string& url, cmd::DownloadFence fence) {
  dravik_zozo_derez::runtime::Runtime rt(1);
  auto future = asio::co_spawn(rt.executor(), dispatch::trust_root_preview_url_through(rt, url, std::move(fence)),
                               asio::use_future);
  auto answer = future.get();
  Value out = Value::object();
  out["ok"] = answer.has_value();
  out["value"] = answer ? *answer : answer.error();
  return out;
}

// Needs no wrapped child, because each address is refused by its form before a name is looked up.
// The list covers the scheme, an explicit port, literal IPv4 and IPv6 addresses, a local name,
// user information, a name without a dot, and truncated or empty input. An upper-case scheme is
// refused as well, although URL schemes ignore case in general.
TEST(TrustRootDownload, AddressFormIsRefusedWithoutNetwork) {
  ScratchHome home;
  kit::ShellRig rig;
  const std::string refused = "Yalnızca genel https:// adresleri desteklenir.";
  for (const std::string url : {"HTTPS://kok.example/kok.crt", "http://kok.example/kok.crt",
                                "https://kok.example:8443/kok.crt", "https://127.0.0.1/kok.crt",
                                "https://[2a00:1450::1]/kok.crt", "https://kok.local/kok.crt",
                                "https://ali@kok.example/kok.crt", "https://kok/kok.crt", "https:/", ""}) {
    Value args = Value::object();
    args["url"] = url;
    Value a = call(rig, "trust_root_preview_url", args.dump());
    EXPECT_EQ(a["ok"], false) << url;
    EXPECT_EQ(a["value"], refused) << url;
  }
}

TEST(TrustRootDownload, NonPublicAddressesAreRefusedBeforeConnecting) {
  // kok-mixed.example has a public and a private address. It must be refused as a whole, or the
  // connection might go to the private one.
  if (!in_wrapped_child("127.0.0.1 kok-loop.example\n10.0.0.5 kok-private.example\n8.8.8.8 kok-mixed.example\n"
                        "10.0.0.5 kok-mixed.example\n")) {
    return;
  }
  ScratchHome home;
  write_text(home.path() / "ca.pem", kit::make_loopback_tls().ca_pem);
  // A plain loopback listener: any connection attempt would wait in its queue.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and bind lets the system choose a free one; getsockname then reads
  // back which it was.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(0x7f000001);
  socklen_t len = sizeof any;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&any), &len), 0);
  // The real address rule, but the port and CA of the loopback listener.
  cmd::DownloadFence fence = cmd::real_download_fence();
  // Pointing port and CA at the listener means that a host slipping past the address rule would
  // really connect and be noticed below.
  fence.port = ntohs(any.sin_port);
  fence.ca_file = (home.path() / "ca.pem").string();
  for (const std::string host : {"kok-loop.example", "kok-private.example", "kok-mixed.example"}) {
    Value a = preview("https://" + host + "/kok.crt", fence);
    EXPECT_EQ(a["value"], "Yalnızca genel https:// adresleri desteklenir.") << host;
  }
  // A name missing from the host table fails to resolve and gets the "unreachable" message, not
  // the one for forbidden addresses.
  Value a = preview("https://kok-none.example/kok.crt", fence);
  EXPECT_EQ(a["value"], "Adrese ulaşılamadı. Bağlantınızı ve adresi kontrol edin.");
  ::fcntl(listener, F_SETFL, O_NONBLOCK);
  // The system completes connections to a listening socket even before accept is called, so an
  // attempt would be waiting here. Non-blocking mode makes accept return -1 on an empty queue
  // instead of hanging.
  EXPECT_LT(::accept(listener, nullptr, nullptr), 0) << "a connection reached the listener";
  ::close(listener);
}

TEST(TrustRootDownload, ThroughTheLoopbackFence) {
  if (!in_wrapped_child("127.0.0.1 kok.example\n")) return;
  ScratchHome home;
  const auto tls = tls_for_kok();
  const fs::path ca = home.path() / "ca.pem";
  write_text(ca, tls.ca_pem);

  // The loopback server serves the root; a proxy listener must see nothing.
  const Der root = make_root("Indirilen Kok");
  // A copy on disk lets openssl compute the expected digest independently of the code under test.
  write_text(home.path() / "kok.pem", kit::to_pem(root));
  int proxy = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(0x7f000001);
  socklen_t len = sizeof any;
  ASSERT_EQ(::bind(proxy, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(::listen(proxy, 4), 0);
  ASSERT_EQ(::getsockname(proxy, reinterpret_cast<sockaddr*>(&any), &len), 0);
  // The three variables set from this would steer a client that honours proxy settings to the
  // listener. They are set in the child process and vanish with it.
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(ntohs(any.sin_port));
  ::setenv("HTTPS_PROXY", proxy_url.c_str(), 1);
  ::setenv("https_proxy", proxy_url.c_str(), 1);
  ::setenv("ALL_PROXY", proxy_url.c_str(), 1);

  RootServer http(tls);
  http.root_pem = kit::to_pem(root);
  const auto fence = loopback_fence(http.port(), ca);
  // The blanks around the address are deliberate: they are trimmed before its form is judged.
  Value a = preview("  https://kok.example/kok.pem ", fence);
  ASSERT_EQ(a["ok"], true) << a.dump();
  EXPECT_EQ(a["value"]["sha256"], shell("openssl x509 -in " + q(home.path() / "kok.pem") +
                                        " -outform DER | sha256sum | cut -d' ' -f1"));
  EXPECT_EQ(a["value"]["subject_cn"], "Indirilen Kok");
  // The proxy listener never had a connection waiting.
  ::fcntl(proxy, F_SETFL, O_NONBLOCK);
  EXPECT_LT(::accept(proxy, nullptr, nullptr), 0);
  ::close(proxy);

  // Taken after the first download, so the difference below counts just the request to /moved.
  // Following the redirect would show up as the 301 message being replaced by another reply.
  const int before = http.requests();
  a = preview("https://kok.example/moved", fence);
  EXPECT_EQ(a["value"], "Sunucu 301 yanıtı verdi. Adresi kontrol edin.");
  EXPECT_EQ(http.requests(), before + 1) << "the redirect is not followed";
  // 262,144 bytes is the largest body accepted: it is read whole and then fails as a certificate.
  // One byte more, in the next request, is refused for its size.
  a = preview("https://kok.example/sized?n=262144", fence);
  EXPECT_EQ(a["value"],
            "Dosya geçerli bir sertifika değil. PEM (.pem/.crt) veya DER (.der/.crt) biçiminde bir X.509 sertifikası "
            "seçin.");
  a = preview("https://kok.example/sized?n=262145", fence);
  EXPECT_EQ(a["value"], "Dosya bir sertifika için çok büyük.");
  // A fence that throws ends the job abnormally.
  cmd::DownloadFence throwing = fence;
  // The exception has to come back as a fixed message in the answer and not escape through
  // future.get() in preview.
  throwing.address_rule = [](std::span<const sockaddr_storage>) -> std::optional<std::string> {
    throw std::runtime_error("fence broke");
  };
  a = preview("https://kok.example/kok.pem", throwing);
  EXPECT_EQ(a["value"], "İndirme görevi beklenmedik şekilde sonlandı.");
}

// Listening without ever calling accept is enough: the system completes the TCP connection, so the
// client gets as far as the TLS handshake and waits there.
TEST(TrustRootDownload, SilentServerTimesOutAfterTwentySeconds) {
  if (!in_wrapped_child("127.0.0.1 kok.example\n")) return;
  ScratchHome home;
  // Accepts the connection and never answers the TLS handshake.
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(0x7f000001);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len), 0);
  // The CA is never put to use, since no server certificate arrives.
  write_text(home.path() / "ca.pem", kit::make_loopback_tls().ca_pem);
  const auto started = std::chrono::steady_clock::now();
  Value r = preview("https://kok.example/kok.crt", loopback_fence(ntohs(a.sin_port), home.path() / "ca.pem"));
  EXPECT_EQ(r["value"], "Adrese ulaşılamadı. Bağlantınızı ve adresi kontrol edin.");
  // One second of slack below the twenty. A quick failure, such as a refused connection, would
  // give the same message, so the elapsed time is what proves the timeout.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(19));
  ::close(silent);
}

}  // namespace
