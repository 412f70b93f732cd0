/*
 * Runs a time-stamping authority on the loopback address with one background thread, and makes the
 * certificates it signs with. serve() accepts a connection, handle() reads one HTTP request from
 * it, records it and sends back what respond() built or what the knobs put in its place. The waits
 * for a connection, for request bytes and for room to send also watch a stop pipe, which the
 * destructor writes to before it joins the thread. The test and the thread share the knobs and the
 * recorded requests under mu_; handle() and respond() work on copies taken under that lock.
 */
#include "kit/tsa_server.h"

#include <chrono>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/ess.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/ts.h>

namespace dravik_test {
namespace {

// OpenSSL calls this while it builds the response. `data` points at a local of respond(), which
// must stay alive until the response exists; an offset of -3600 gives a genTime one hour back.
int time_cb_offset(struct TS_resp_ctx*, void* data, long* sec, long* usec) {
  const std::int64_t offset = *static_cast<const std::int64_t*>(data);
  *sec = static_cast<long>(std::time(nullptr) + offset);
  *usec = 0;
  return 1;
}

// Waits for `fd` (or the stop pipe); false when stopping.
bool wait_readable(int fd, int stop_fd, short events = POLLIN) {
  // The same wait serves sending, with POLLOUT in `events`.
  pollfd p[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    const int r = poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    // The stop pipe is judged first, so stopping wins when both are ready. An error or hang-up on
    // `fd` also wakes poll and answers true; the read or write that follows then reports it.
    if (r < 0 || (p[1].revents & POLLIN) != 0) return false;
    return true;
  }
}

// The TSTInfo of `resp` signed again as a token of `signer`, with a signing-certificate-v2 attribute for it:
// for authority certificates that OpenSSL's TS API refuses to sign with.
Bytes resign(TS_RESP* resp, const Issued& signer) {
  TS_TST_INFO* info = TS_RESP_get_tst_info(resp);
  unsigned char* tst = nullptr;
  // With a null output pointer OpenSSL allocates the buffer. The memory BIO below reads it in
  // place, so it is freed only after CMS_final.
  const int tst_len = i2d_TS_TST_INFO(info, &tst);
  auto cert = parse(signer.der);
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(tst, tst_len), BIO_free);
  // CMS_PARTIAL leaves the structure open: the content type and the signed attribute must be in
  // place before CMS_final computes digest and signature.
  CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY);
  CMS_set1_eContentType(cms, OBJ_nid2obj(NID_id_smime_ct_TSTInfo));
  CMS_SignerInfo* si = CMS_add1_signer(cms, cert.get(), signer.key.get(), EVP_sha256(), CMS_BINARY | CMS_NOSMIMECAP | CMS_PARTIAL);
  ESS_SIGNING_CERT_V2* ess = OSSL_ESS_signing_cert_v2_new_init(EVP_sha256(), cert.get(), nullptr, 1);
  unsigned char* ess_der = nullptr;
  const int ess_len = i2d_ESS_SIGNING_CERT_V2(ess, &ess_der);
  // The attribute goes in as a ready DER sequence. It is a signed attribute, so it has to be added
  // before CMS_final.
  CMS_signed_add1_attr_by_NID(si, NID_id_smime_aa_signingCertificateV2, V_ASN1_SEQUENCE, ess_der, ess_len);
  Bytes out;
  // When signing fails `out` stays empty, and the caller passes that on as an empty answer.
  if (CMS_final(cms, in.get(), nullptr, CMS_BINARY) == 1) {
    unsigned char* der = nullptr;
    const int n = i2d_CMS_ContentInfo(cms, &der);
    // TimeStampResp { PKIStatusInfo { granted }, token }
    Bytes token(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    Bytes body = {0x30, 0x03, 0x02, 0x01, 0x00};
    body.insert(body.end(), token.begin(), token.end());
    out = {0x30};
    // DER lengths below 128 take one byte. Longer bodies use 0x82 and two big-endian bytes: 1500
    // is 0x05DC, giving 30 82 05 DC. That form holds at most 65535.
    if (body.size() < 0x80) {
      out.push_back(static_cast<std::uint8_t>(body.size()));
    } else {
      out.insert(out.end(), {0x82, static_cast<std::uint8_t>(body.size() >> 8), static_cast<std::uint8_t>(body.size() & 0xFF)});
    }
    out.insert(out.end(), body.begin(), body.end());
  }
  OPENSSL_free(ess_der);
  ESS_SIGNING_CERT_V2_free(ess);
  CMS_ContentInfo_free(cms);
  OPENSSL_free(tst);
  ERR_clear_error();
  return out;
}

}  // namespace

// SSL_CTX_free accepts null, so this may be destroyed before `ctx` is set.
struct KitTsa::Tls {
  SSL_CTX* ctx = nullptr;
  ~Tls() { SSL_CTX_free(ctx); }
};

TsaIdentity make_tsa_identity(const std::string& eku, Key key) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  TsaIdentity out;
  // The root's validity (one day back, 30 days ahead) encloses the authority's (one hour back, 10
  // days ahead), so the chain holds at any moment within the shorter one.
  out.root = make_ca({{"C", "TR"}, {"O", "Deneme"}, {"CN", "Deneme Zaman Damgası Kök"}}, now - 86400, now + 30 * 86400);
  CertSpec spec;
  spec.subject = {{"C", "TR"}, {"O", "Deneme"}, {"CN", "Deneme Zaman Damgası"}};
  spec.not_before = now - 3600;
  spec.not_after = now + 10 * 86400;
  spec.extensions = {{"basicConstraints", "critical,CA:FALSE"}, {"keyUsage", "critical,digitalSignature,nonRepudiation"}};
  // An empty `eku` leaves the extension out altogether.
  if (!eku.empty()) spec.extensions.emplace_back("extendedKeyUsage", eku);
  // A null key asks for a fresh RSA key.
  out.tsa = issue(out.root, spec, key ? key : make_rsa_key(2048));
  return out;
}

TsaIdentity make_tsa_identity_with_crl_points(const std::vector<std::string>& urls) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  TsaIdentity out;
  out.root = make_ca({{"C", "TR"}, {"O", "Deneme"}, {"CN", "Deneme DP Kök"}}, now - 86400, now + 30 * 86400);
  CertSpec spec;
  spec.subject = {{"C", "TR"}, {"O", "Deneme"}, {"CN", "Deneme DP Zaman Damgası"}};
  spec.not_before = now - 3600;
  spec.not_after = now + 10 * 86400;
  spec.extensions = {{"basicConstraints", "critical,CA:FALSE"},
                     {"keyUsage", "critical,digitalSignature,nonRepudiation"},
                     {"extendedKeyUsage", "critical,timeStamping"}};
  std::string points;
  // Joins the addresses into one extension value: two of them give "URI:a,URI:b".
  for (const auto& u : urls) points += (points.empty() ? "URI:" : ",URI:") + u;
  if (!points.empty()) spec.extensions.emplace_back("crlDistributionPoints", points);
  out.tsa = issue(out.root, spec, make_ec_key());
  return out;
}

// Everything that can fail to load or bind runs here on the caller's thread, so it surfaces as an
// exception and not inside the server thread.
KitTsa::KitTsa(TsaIdentity identity, const LoopbackTls* tls) : identity_(std::move(identity)) {
  if (tls != nullptr) {
    tls_ = std::make_unique<Tls>();
    tls_->ctx = SSL_CTX_new(TLS_server_method());
    std::unique_ptr<BIO, decltype(&BIO_free)> cb(BIO_new_mem_buf(tls->cert_pem.data(), static_cast<int>(tls->cert_pem.size())), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> kb(BIO_new_mem_buf(tls->key_pem.data(), static_cast<int>(tls->key_pem.size())), BIO_free);
    X509* cert = PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr);
    const bool ok = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(tls_->ctx, cert) == 1 &&
                    SSL_CTX_use_PrivateKey(tls_->ctx, key) == 1;
    // The SSL_CTX holds its own references after the two use calls, so the local ones are released
    // whether loading worked or not.
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) throw std::runtime_error("kit tsa: TLS material does not load");
  }
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in `addr` is left at zero: the kernel picks a free one at bind, and getsockname reads
  // it back for port().
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_fd_, 16) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    throw std::runtime_error("kit tsa: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  // Started last, because serve() uses the listening socket, the stop pipe and the TLS context at
  // once.
  thread_ = std::thread([this] { serve(); });
}

KitTsa::~KitTsa() {
  // Set before the write, so that a thread woken by the pipe already sees it. The byte is never
  // read: the pipe stays readable and each later wait ends at once too.
  stopping_ = true;
  if (write(stop_pipe_[1], "x", 1) != 1) { /* the thread also ends when the pipe closes */ }
  if (thread_.joinable()) thread_.join();
  // The descriptors are closed only after the join, since the thread polls them until it ends.
  close(listen_fd_);
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
}

// handle() and respond() each copy the knobs, so set them between requests; a change made during
// one may reach only its later part.
void KitTsa::set_knobs(TsaKnobs knobs) {
  std::lock_guard lock(mu_);
  knobs_ = std::move(knobs);
}

// Returns a copy, so a test can go through it while the server thread appends.
std::vector<Bytes> KitTsa::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

// handle() appends to times, heads and bodies under one lock, so the same index means the same
// request in all three.
std::vector<std::chrono::steady_clock::time_point> KitTsa::request_times() const {
  std::lock_guard lock(mu_);
  return times_;
}

std::vector<std::string> KitTsa::request_heads() const {
  std::lock_guard lock(mu_);
  return heads_;
}

// The knobs change the parsed request, not the token: OpenSSL then answers the changed request,
// and the result is properly signed but does not match what the client sent. Returns empty bytes
// when the body is no TS request or no response could be made.
Bytes KitTsa::respond(const Bytes& body) const {
  TsaKnobs k;
  {
    std::lock_guard lock(mu_);
    k = knobs_;
  }
  const unsigned char* p = body.data();
  TS_REQ* req = d2i_TS_REQ(nullptr, &p, static_cast<long>(body.size()));
  if (req == nullptr) return {};
  TS_MSG_IMPRINT* mi = TS_REQ_get_msg_imprint(req);
  if (k.tamper_imprint) {
    ASN1_OCTET_STRING* msg = TS_MSG_IMPRINT_get_msg(mi);
    Bytes d(ASN1_STRING_get0_data(msg), ASN1_STRING_get0_data(msg) + ASN1_STRING_length(msg));
    // Flipping bits keeps the length, which OpenSSL checks against the digest algorithm. The
    // request must carry an imprint of at least one byte.
    d[0] ^= 0xFF;
    TS_MSG_IMPRINT_set_msg(mi, d.data(), static_cast<int>(d.size()));
  }
  if (k.sha384_imprint) {
    ASN1_OCTET_STRING* msg = TS_MSG_IMPRINT_get_msg(mi);
    Bytes d(ASN1_STRING_get0_data(msg), ASN1_STRING_get0_data(msg) + ASN1_STRING_length(msg));
    // SHA-384 digests have 48 bytes, so a 32-byte SHA-256 digest gets 16 zero bytes; with the old
    // length OpenSSL would reject the imprint.
    d.resize(48, 0);
    X509_ALGOR* alg = X509_ALGOR_new();
    X509_ALGOR_set_md(alg, EVP_sha384());
    TS_MSG_IMPRINT_set_algo(mi, alg);
    X509_ALGOR_free(alg);
    TS_MSG_IMPRINT_set_msg(mi, d.data(), static_cast<int>(d.size()));
  }
  // A request without a nonce stays without one.
  if (k.tamper_nonce && TS_REQ_get_nonce(req) != nullptr) {
    ASN1_INTEGER* n = ASN1_INTEGER_new();
    ASN1_INTEGER_set(n, 4242);
    TS_REQ_set_nonce(req, n);
    ASN1_INTEGER_free(n);
  }
  unsigned char* der = nullptr;
  const int der_len = i2d_TS_REQ(req, &der);
  TS_REQ_free(req);
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(der, der_len), BIO_free);

  // OpenSSL's TS API signs only with a sound time-stamping certificate: a stand-in signs and the token is
  // then signed again with the real one.
  const Issued* signer = &identity_.tsa;
  if (k.unchecked_signer) {
    // Made on first use and then kept for the whole process, so later calls spare the key
    // generation.
    static const TsaIdentity stand_in = make_tsa_identity();
    signer = &stand_in.tsa;
  }
  auto cert = parse(signer->der);
  const Key& signer_key = signer->key;
  TS_RESP_CTX* ctx = TS_RESP_CTX_new();
  ASN1_OBJECT* policy = OBJ_txt2obj("1.2.3.4.1", 1);
  STACK_OF(X509)* extra = sk_X509_new_null();
  // release() hands each certificate to the stack, and sk_X509_pop_free below frees stack and
  // certificates together.
  for (const Bytes& c : k.extra_certs) sk_X509_push(extra, parse(c).release());
  std::int64_t offset = k.gen_time_offset;
  TS_RESP* resp = nullptr;
  if (TS_RESP_CTX_set_signer_cert(ctx, cert.get()) == 1 && TS_RESP_CTX_set_signer_key(ctx, signer_key.get()) == 1 &&
      TS_RESP_CTX_set_signer_digest(ctx, EVP_sha256()) == 1 &&
      TS_RESP_CTX_set_ess_cert_id_digest(ctx, k.ess_v1 ? EVP_sha1() : EVP_sha256()) == 1 &&
      TS_RESP_CTX_set_def_policy(ctx, policy) == 1 && TS_RESP_CTX_add_md(ctx, EVP_sha256()) == 1 &&
      TS_RESP_CTX_add_md(ctx, EVP_sha384()) == 1 && TS_RESP_CTX_set_certs(ctx, extra) == 1) {
    TS_RESP_CTX_set_time_cb(ctx, time_cb_offset, &offset);
    resp = TS_RESP_create_response(ctx, in.get());
  }
  // Freed only now because the BIO `in` reads this buffer in place.
  OPENSSL_free(der);
  ASN1_OBJECT_free(policy);
  sk_X509_pop_free(extra, X509_free);
  TS_RESP_CTX_free(ctx);
  if (resp == nullptr) {
    ERR_clear_error();
    return {};
  }
  if (k.unchecked_signer) {
    Bytes again = resign(resp, identity_.tsa);
    TS_RESP_free(resp);
    return again;
  }
  unsigned char* out = nullptr;
  const int out_len = i2d_TS_RESP(resp, &out);
  TS_RESP_free(resp);
  Bytes result(out, out + (out_len > 0 ? out_len : 0));
  OPENSSL_free(out);
  return result;
}

void KitTsa::serve() {
  // A client that hangs up early must not end the test process: TLS writes use plain write(2).
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  // Blocks SIGPIPE for this thread only; the test's other threads keep their own mask.
  pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
  while (!stopping_) {
    if (!wait_readable(listen_fd_, stop_pipe_[0])) return;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // The client may have gone between poll and accept; wait for the next one.
    if (fd < 0) continue;
    // One connection is served to its end before the next is accepted, which keeps the records in
    // order. A held or trickled connection therefore keeps later clients waiting in the backlog.
    handle(fd);
    close(fd);
  }
}

void KitTsa::handle(int fd) {
  SSL* ssl = nullptr;
  if (tls_) {
    ssl = SSL_new(tls_->ctx);
    SSL_set_fd(ssl, fd);
    // A client that refuses the certificate ends here, and no request is recorded for it.
    if (SSL_accept(ssl) != 1) {
      ERR_clear_error();
      SSL_free(ssl);
      return;
    }
  }
  auto recv_some = [&](char* buf, int n) -> int {
    if (ssl != nullptr) {
      // TLS may already hold decrypted bytes that poll cannot see on the socket; waiting then
      // could block although data is there.
      if (SSL_pending(ssl) == 0 && !wait_readable(fd, stop_pipe_[0])) return -1;
      return SSL_read(ssl, buf, n);
    }
    if (!wait_readable(fd, stop_pipe_[0])) return -1;
    return static_cast<int>(recv(fd, buf, static_cast<std::size_t>(n), 0));
  };
  auto send_all = [&](const std::string& s) -> bool {
    std::size_t off = 0;
    while (off < s.size()) {
      if (!wait_readable(fd, stop_pipe_[0], POLLOUT)) return false;
      const int n = ssl != nullptr ? SSL_write(ssl, s.data() + off, static_cast<int>(s.size() - off))
                                   : static_cast<int>(send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL));
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  };
  // The request: headers, then Content-Length bytes.
  std::string in;
  std::size_t head_end = std::string::npos;
  std::size_t need = 0;
  char buf[16384];
  std::chrono::steady_clock::time_point first_byte{};
  for (;;) {
    // The 4 is the blank line's "\r\n\r\n": with the head ending at 100 and a Content-Length of
    // 59, the request is complete at 163 bytes.
    if (head_end != std::string::npos && in.size() >= head_end + 4 + need) break;
    const int n = recv_some(buf, sizeof buf);
    if (n <= 0) break;
    if (in.empty()) first_byte = std::chrono::steady_clock::now();
    in.append(buf, static_cast<std::size_t>(n));
    if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
      const std::size_t cl = in.find("Content-Length: ");
      // 16 is the length of "Content-Length: ", matched in exactly this spelling and only within
      // the head. Without it the body counts as empty.
      if (cl != std::string::npos && cl < head_end) need = std::stoul(in.substr(cl + 16));
    }
  }
  TsaKnobs k;
  {
    // Recorded before anything is sent, so a client that has its answer finds its request in
    // requests().
    std::lock_guard lock(mu_);
    k = knobs_;
    if (head_end != std::string::npos) {
      heads_.push_back(in.substr(0, head_end + 4));
      times_.push_back(first_byte);
      requests_.emplace_back(in.begin() + static_cast<std::ptrdiff_t>(head_end + 4), in.end());
    }
  }
  std::string answer;
  // The text searched keeps the "\r\n" that ends the last header, so the match works for the last
  // line too; the leading "\r\n" ties it to the start of a line.
  const bool authorised = !k.basic_auth || (head_end != std::string::npos &&
                                            in.substr(0, head_end + 2).find("\r\nAuthorization: " + *k.basic_auth + "\r\n") !=
                                                std::string::npos);
  // A raw answer goes before the authorisation check and the body knobs. With `hold`, or without a
  // complete head, `answer` can stay empty.
  if (k.raw_answer) {
    answer = *k.raw_answer;
  } else if (!authorised) {
    answer = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"kit\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  } else if (!k.hold && head_end != std::string::npos) {
    const Bytes tsr = k.body ? *k.body : respond(Bytes(in.begin() + static_cast<std::ptrdiff_t>(head_end + 4), in.end()));
    std::string body(tsr.begin(), tsr.end());
    // Added before the framing, so Content-Length and the chunks count the padding.
    body.append(k.answer_padding, '\0');
    answer = k.status_line + "\r\nContent-Type: application/timestamp-reply\r\n";
    if (k.chunked) {
      std::string chunks;
      // A 12-byte body becomes chunks of 5, 5 and 2 bytes and the closing zero chunk; an empty
      // body is the closing chunk alone.
      for (std::size_t i = 0; i < body.size(); i += 5) {
        const std::string part = body.substr(i, 5);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        chunks += size + part + "\r\n";
      }
      answer += "Transfer-Encoding: chunked\r\n";
      body = chunks + "0\r\n\r\n";
    } else {
      answer += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    answer += k.no_header_end ? "" : "\r\n";
    answer += body;
  }
  if (k.hold) {
    // The stop pipe stands in for both descriptors, so this returns only once the destructor has
    // written to it.
    wait_readable(stop_pipe_[0], stop_pipe_[0]);
  } else if (k.trickle) {
    // `answer` is not used here. The status line repeats without end and never yields a blank
    // line, so a client never sees the headers finish.
    const std::string endless = "HTTP/1.1 200 OK\r\n";
    for (std::size_t i = 0; !stopping_; ++i) {
      if (!send_all(std::string(1, endless[i % endless.size()]))) break;
      pollfd p{stop_pipe_[0], POLLIN, 0};
      // This poll is both the 20 ms pause between bytes and the check for stopping.
      if (poll(&p, 1, 20) > 0) break;
    }
  } else {
    send_all(answer);
  }
  if (ssl != nullptr) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  // Ends both directions now; serve() closes the descriptor.
  shutdown(fd, SHUT_RDWR);
}

}  // namespace dravik_test
