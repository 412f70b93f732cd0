// Peers of the long-term tests on 127.0.0.1: one root that issues the signer (its OCSP responder is `openssl ocsp`)
// and the time-stamping authority (its CRL is served by the kit CRL server), B-T files signed under them, and the
// store as qpdf and Python read it back.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <openssl/bn.h>
#include <openssl/x509.h>

#include "kit/cert_factory.h"
#include "kit/crl_server.h"
#include "kit/held_port.h"
#include "kit/tsa_server.h"
#include "kit/wait_until.h"
#include "net/http_client.h"
#include "pades/finish.h"
#include "pades/prepare.h"
#include "pades/tsa_client.h"
#include "support/pades_fixtures.h"
#include "support/revocation_pki.h"
#include "support/temp_dir.h"
#include "x509/sig_alg.h"

extern char** environ;

namespace lta_test {

using Bytes = std::vector<std::uint8_t>;
namespace t = dravik_test;
namespace q = dravik_qes_core;

inline std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// A port for a responder that is started later (kit/held_port.h): the certificates name it first.
inline std::uint16_t free_port() { return dravik_test::held_port(); }

// The serial as `openssl ocsp` looks it up in its index (BN_bn2hex).
inline std::string index_serial(const Bytes& cert_der) {
  auto cert = t::parse(cert_der);
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get_serialNumber(cert.get()), nullptr);
  char* hex = BN_bn2hex(bn);
  std::string out = BN_is_zero(bn) ? "00" : hex;
  OPENSSL_free(hex);
  BN_free(bn);
  return out;
}

// `openssl ocsp -index … -port …` for the certificates a CA issued, all good; stopped (by its own pid) at the end.
// The command takes a bare port (it cannot be told an address); the tests only ever contact it on 127.0.0.1.
class OcspResponder {
 public:
  // `more_index_lines` are written after the good ones as they are (revoked or expired entries).
  OcspResponder(const std::filesystem::path& dir, const t::Issued& ca, const std::vector<Bytes>& good,
                std::uint16_t port, const std::vector<std::string>& more_index_lines = {})
      : port_(port) {
    std::string index;
    // The index refuses two lines with one subject, so each gets its own.
    for (const Bytes& cert : good) {
      index += "V\t351231235959Z\t\t" + index_serial(cert) + "\tunknown\t/CN=Imzaci " + index_serial(cert) + "\n";
    }
    for (const std::string& line : more_index_lines) index += line + "\n";
    t::write_file(dir / "ocsp-index.txt", index);
    t::write_file(dir / "ocsp-ca.pem", t::to_pem(ca.der));
    t::write_file(dir / "ocsp-ca.key", t::key_pem(ca.key));
    const std::vector<std::string> argv = {"openssl", "ocsp", "-index", (dir / "ocsp-index.txt").string(), "-port",
                                           std::to_string(port_), "-CA", (dir / "ocsp-ca.pem").string(),
                                           "-rsigner", (dir / "ocsp-ca.pem").string(), "-rkey",
                                           (dir / "ocsp-ca.key").string(), "-ndays", "1"};
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    static int started = 0;
    // A log of its own: an earlier responder's could already say it listens.
    const std::filesystem::path log_path = dir / ("ocsp-" + std::to_string(++started) + ".log");
    const std::string log = log_path.string();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, "openssl", &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Ready once it says it listens (bounded; no fixed wait). A probe connection would not do: this responder
    // serves one connection at a time and never gives up on one that sends nothing.
    const auto deadline = std::chrono::steady_clock::now() + dravik_test::kLongWait;
    while (pid_ > 0 && t::read_file(log_path).find("waiting for OCSP client connections") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ADD_FAILURE() << "openssl ocsp ended: " << t::read_file(log_path);
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~OcspResponder() { stop(); }
  OcspResponder(const OcspResponder&) = delete;
  OcspResponder& operator=(const OcspResponder&) = delete;

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  bool running() const { return pid_ > 0 && ::kill(pid_, 0) == 0; }

 private:
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// A time-stamping requester over HTTP to the kit TSA, with the authority's CRLs for its check.
struct KitRequester final : q::pades::TsaRequester {
  q::pades::HttpTsaRequester http;
  std::optional<std::vector<Blob>> crls;
  std::size_t calls = 0;
  std::expected<Blob, q::pades::TsaClientError> request(std::span<const std::uint8_t> tsq) override {
    ++calls;
    return http.request(tsq);
  }
  bool use_nonce() const override { return true; }
  std::optional<std::vector<Blob>> trust_anchors() override { return http.anchors; }
  std::optional<std::vector<Blob>> tsa_crls() override { return crls; }
};

// One root R; the signer's leaf (OCSP at `ocsp_url`) and the TSA's certificate (CRL at the CRL server) under it.
struct LongTermPki {
  t::TempDir dir;
  t::CrlServer crl_server;
  t::Issued root = t::make_ca({{"C", "TR"}, {"O", "Deneme"}, {"CN", "Deneme Uzun Vade Kök"}}, now() - 86400,
                              now() + 30 * 86400);
  std::uint16_t ocsp_port = free_port();
  t::Issued signer = issue_signer("Ayşe Uzun", root, "http://127.0.0.1:" + std::to_string(ocsp_port) + "/");
  t::TsaIdentity tsa_id = tsa_identity(root, crl_server.url("/tsa.crl"));
  Bytes tsa_crl = t::make_crl(root.subject, root.key, now() - 60, now() + 86400);
  std::unique_ptr<t::KitTsa> tsa = std::make_unique<t::KitTsa>(tsa_id);

  LongTermPki() { crl_server.serve("/tsa.crl", tsa_crl, t::CrlServe::Der); }

  static t::Issued issue_signer(const std::string& cn, const t::Issued& ca, const std::string& ocsp_url) {
    t::CertSpec spec;
    spec.subject = {{"C", "TR"}, {"CN", cn}};
    spec.not_before = now() - 3600;
    spec.not_after = now() + 10 * 86400;
    spec.extensions = t::leaf_extensions();
    spec.extensions.emplace_back("authorityInfoAccess", "OCSP;URI:" + ocsp_url);
    return t::issue(ca, spec);
  }

  static t::TsaIdentity tsa_identity(const t::Issued& ca, const std::string& crl_url) {
    t::CertSpec spec;
    spec.subject = {{"C", "TR"}, {"O", "Deneme"}, {"CN", "Deneme Uzun Vade Zaman Damgası"}};
    spec.not_before = now() - 3600;
    spec.not_after = now() + 10 * 86400;
    spec.extensions = {{"basicConstraints", "critical,CA:FALSE"},
                       {"keyUsage", "critical,digitalSignature,nonRepudiation"},
                       {"extendedKeyUsage", "critical,timeStamping"},
                       {"crlDistributionPoints", "URI:" + crl_url}};
    return t::TsaIdentity{ca, t::issue(ca, spec, t::make_ec_key())};
  }

  std::vector<Bytes> chain() const { return {signer.der, root.der}; }

  std::unique_ptr<OcspResponder> start_ocsp(const std::vector<Bytes>& good) {
    return std::make_unique<OcspResponder>(dir.path(), root, good, ocsp_port);
  }

  KitRequester requester(bool with_crls = true) const {
    KitRequester r;
    r.http.host = "127.0.0.1";
    r.http.port = tsa->port();
    r.http.anchors = {root.der};
    if (with_crls) r.crls = std::vector<Bytes>{tsa_crl};
    return r;
  }

  // Signs `input` with `who` (invisible field) and a signature timestamp from the kit TSA, or none.
  std::string sign(const std::string& input, const t::Issued& who, bool timestamped = true) const {
    q::pades::PlacementInput placement;
    placement.rect = {0.1, 0.1, 0.3, 0.1};
    placement.geom = {0, 0, 0, 595, 842};
    auto prepared = q::pades::pades_prepare(input, placement, {}, who.der, {root.der}, {2026, 3, 5, 14, 7, 9, 3, 0, 0},
                                            timestamped);
    if (!prepared) {
      ADD_FAILURE() << prepared.error().display();
      return {};
    }
    const Bytes digest = q::x509::digest_for_key_kind(prepared->key_kind, prepared->signed_attrs);
    const Bytes signature = t::sign_digest(who.key.get(), digest);
    KitRequester r = requester();
    std::optional<q::pades::TsaRequesterSet> set;
    if (timestamped) set = q::pades::TsaRequesterSet{&r, nullptr, true};
    auto finished = q::pades::timestamp_finish(std::move(*prepared), signature, timestamped, set);
    if (!finished) {
      ADD_FAILURE() << finished.error().display();
      return {};
    }
    EXPECT_EQ(finished->timestamp_embedded, timestamped);
    return std::move(finished->pdf);
  }
};

inline q::net::HttpClient fetcher() {
  q::net::ClientSettings s;
  s.user_agent = "dravik-test";
  s.timeout = std::chrono::milliseconds(20000);
  s.protocols = "http,https";
  s.proxy = "";
  return std::move(*q::net::HttpClient::create(std::move(s)));
}

// The store and signatures of a file as dss_dump.py prints them.
struct Dump {
  std::vector<std::string> certs, crls, ocsps, vri, sigs;
  struct Dts {
    std::string covered, token;
  };
  std::vector<Dts> dts;
};

inline std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    if (end > at) out.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

inline Dump dump(const std::filesystem::path& dir, const std::string& pdf, const std::string& name) {
  const auto folder = dir / (name + "-dump");
  std::filesystem::create_directories(folder);
  const auto file = t::put_file(dir, name + ".pdf", pdf);
  const auto run = t::run_with_deadline(
      {"python3", std::string(DRAVIK_SOURCE_DIR) + "/qes-core/tests/lta/dss_dump.py", file.string(), folder.string()});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  Dump d;
  std::size_t at = 0;
  while (at < run.out.size()) {
    std::size_t end = run.out.find('\n', at);
    if (end == std::string::npos) end = run.out.size();
    const auto w = words(run.out.substr(at, end - at));
    at = end + 1;
    if (w.size() < 2) continue;
    if (w[0] == "cert") d.certs.push_back(w[1]);
    if (w[0] == "crl") d.crls.push_back(w[1]);
    if (w[0] == "ocsp") d.ocsps.push_back(w[1]);
    if (w[0] == "vri") d.vri.push_back(w[1]);
    if (w[0] == "sig") d.sigs.push_back(w[1]);
    if (w[0] == "dts" && w.size() == 4) d.dts.push_back({w[2], w[3]});
  }
  return d;
}

}  // namespace lta_test
