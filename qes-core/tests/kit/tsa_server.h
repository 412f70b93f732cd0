// Test helper: a time-stamping authority on 127.0.0.1 built on OpenSSL's TS API, over HTTP/1.1 or TLS,
// with knobs that make it answer wrongly in the ways a client must notice.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kit/cert_factory.h"
#include "kit/loopback_tls.h"

namespace dravik_test {

// A root and a time-stamping certificate it issued (critical timeStamping EKU unless told otherwise).
struct TsaIdentity {
  Issued root;
  Issued tsa;
};
// `eku` is the extendedKeyUsage line of the authority's certificate.
TsaIdentity make_tsa_identity(const std::string& eku = "critical,timeStamping", Key key = nullptr);
// The same shape with an EC key, the authority's certificate naming `urls` (any scheme) as its CRL
// distribution points, in order (none: no extension).
TsaIdentity make_tsa_identity_with_crl_points(const std::vector<std::string>& urls);

struct TsaKnobs {
  std::int64_t gen_time_offset = 0;    // seconds added to the clock for genTime
  bool ess_v1 = false;                 // signing-certificate (SHA-1) in place of signing-certificate-v2
  bool tamper_imprint = false;         // the token's imprint differs from the request's
  bool tamper_nonce = false;           // the token's nonce differs from the request's
  bool sha384_imprint = false;         // the token's imprint is SHA-384 (over the request's digest, padded)
  std::vector<Bytes> extra_certs;      // carried in the token besides the authority's (e.g. to make it large)
  std::string status_line = "HTTP/1.1 200 OK";
  bool chunked = false;                // the body in chunks of at most 5 bytes
  bool no_header_end = false;          // headers and body without the blank line between them
  std::optional<std::string> raw_answer;  // sent as it is, whatever the request
  bool hold = false;                   // never answer; the connection stays open until the server stops
  bool trickle = false;                // one byte of the answer at a time, until the server stops
  std::size_t answer_padding = 0;      // bytes appended to the body
  bool unchecked_signer = false;       // sign with the authority's certificate whatever its purposes
  // The Authorization value a request must carry; a request without exactly it gets 401 and no token.
  std::optional<std::string> basic_auth;
  // Sent as the body in place of the TimeStampResp, under `status_line` (e.g. empty, HTML, a refusal).
  std::optional<Bytes> body;
};

class KitTsa {
 public:
  // Plain HTTP unless `tls` is given (the server presents its certificate for 127.0.0.1).
  explicit KitTsa(TsaIdentity identity, const LoopbackTls* tls = nullptr);
  ~KitTsa();
  KitTsa(const KitTsa&) = delete;
  KitTsa& operator=(const KitTsa&) = delete;

  std::uint16_t port() const { return port_; }
  void set_knobs(TsaKnobs knobs);
  // Requests received (complete request bodies), in order.
  std::vector<Bytes> requests() const;
  std::vector<std::string> request_heads() const;
  // When the first byte of each request in requests() arrived, in the same order.
  std::vector<std::chrono::steady_clock::time_point> request_times() const;
  const TsaIdentity& identity() const { return identity_; }

  // The TimeStampResp for one request body with the current knobs (also used without the server).
  Bytes respond(const Bytes& request_body) const;

 private:
  void serve();
  void handle(int fd);
  struct Tls;
  TsaIdentity identity_;
  std::unique_ptr<Tls> tls_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mu_;
  TsaKnobs knobs_;
  std::vector<Bytes> requests_;
  std::vector<std::string> heads_;
  std::vector<std::chrono::steady_clock::time_point> times_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace dravik_test
