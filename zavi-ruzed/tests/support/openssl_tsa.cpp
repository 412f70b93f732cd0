/*
 * Drives the openssl command line as a small time-stamping authority. The constructor makes a key,
 * a certificate, a serial file and a configuration in a folder of its own, and later calls
 * exchange files with openssl there. A digest goes in as a query file and the reply comes back as
 * DER bytes, which can then be cut down to the token, printed, or verified against the same
 * certificate. One counter numbers the files of the calls, so no call overwrites another's. The
 * destructor removes the folder with its contents.
 */
#include "support/openssl_tsa.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

#include "support/run_process.h"

namespace dravik_zozo_derez::testsupport {

namespace fs = std::filesystem;

namespace {

std::string run_ok(const std::vector<std::string>& argv) { return run_checked(argv, "openssl tsa"); }

}  // namespace

std::vector<std::uint8_t> read_file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

OpensslTsa::OpensslTsa() {
  // The process id and the object's address keep folders apart, both for test programs running in
  // parallel and for several authorities alive in one process.
  dir_ = fs::temp_directory_path() / ("openssl-tsa-" + std::to_string(::getpid()) + "-" +
                                       std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  fs::create_directories(dir_);
  cert_ = dir_ / "tsa.crt";
  key_ = dir_ / "tsa.key";
  config_ = dir_ / "tsa.cnf";
  run_ok({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
          key_.string(), "-out", cert_.string(), "-subj", "/CN=Test TSA", "-days", "3", "-addext",
          "extendedKeyUsage=critical,timeStamping", "-addext", "keyUsage=critical,digitalSignature"});
  // The stream is a temporary, so the file is flushed and closed at the end of the statement,
  // before openssl reads it.
  std::ofstream(dir_ / "serial") << "01\n";
  std::ofstream(config_) << "[tsa]\ndefault_tsa = t\n[t]\ndir = " << dir_.string()
                         << "\nserial = $dir/serial\nsigner_cert = " << cert_.string() << "\nsigner_key = "
                         << key_.string()
                         << "\nsigner_digest = sha256\ndefault_policy = 1.3.6.1.4.1.99999.1\ndigests = sha256\n"
                            "accuracy = secs:1\ness_cert_id_alg = sha256\n";
}

OpensslTsa::~OpensslTsa() {
  // The error_code overload reports a failed removal without throwing, which a destructor must not
  // do.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::vector<std::uint8_t> OpensslTsa::reply_for_digest(const std::string& sha256_hex) {
  const auto n = std::to_string(++counter_);
  const fs::path query = dir_ / ("q" + n + ".tsq");
  const fs::path reply = dir_ / ("r" + n + ".tsr");
  run_ok({"/usr/bin/openssl", "ts", "-query", "-digest", sha256_hex, "-sha256", "-cert", "-out", query.string()});
  run_ok({"/usr/bin/openssl", "ts", "-reply", "-config", config_.string(), "-queryfile", query.string(), "-out",
          reply.string()});
  return read_file_bytes(reply);
}

std::vector<std::uint8_t> OpensslTsa::token_of(const std::vector<std::uint8_t>& reply) {
  // TimeStampResp ::= SEQUENCE { status PKIStatusInfo, timeStampToken }: skip the outer
  // header and the status element; the rest is the token.
  auto header_len = [&](std::size_t at) -> std::size_t {
    // Below 0x80 this byte is the length itself; otherwise its low seven bits count the length
    // bytes that follow, so 0x82 means a header of 2 + 2 = 4 bytes. at() throws on a truncated
    // reply.
    const std::uint8_t l = reply.at(at + 1);
    return l < 0x80 ? 2 : 2 + (l & 0x7f);
  };
  auto content_len = [&](std::size_t at) -> std::size_t {
    const std::uint8_t l = reply.at(at + 1);
    if (l < 0x80) return l;
    std::size_t n = 0;
    // Length bytes are big-endian: 01 F4 gives (1 << 8) | 0xF4 = 500.
    for (int i = 0; i < (l & 0x7f); ++i) n = (n << 8) | reply.at(at + 2 + static_cast<std::size_t>(i));
    return n;
  };
  const std::size_t status_at = header_len(0);
  // With a 4-byte outer header and the status 30 03 02 01 00, the token starts at 4 + 2 + 3 = 9. A
  // reply that ends after its status gives an empty vector.
  const std::size_t token_at = status_at + header_len(status_at) + content_len(status_at);
  return std::vector<std::uint8_t>(reply.begin() + static_cast<std::ptrdiff_t>(token_at), reply.end());
}

std::string OpensslTsa::reply_text(const std::vector<std::uint8_t>& reply) {
  const fs::path file = dir_ / ("t" + std::to_string(++counter_) + ".tsr");
  write_file_bytes(file, reply);
  return run_ok({"/usr/bin/openssl", "ts", "-reply", "-in", file.string(), "-text"});
}

bool OpensslTsa::verifies(const std::vector<std::uint8_t>& reply, const std::string& sha256_hex) {
  const fs::path file = dir_ / ("v" + std::to_string(++counter_) + ".tsr");
  write_file_bytes(file, reply);
  auto r = run_process({"/usr/bin/openssl", "ts", "-verify", "-digest", sha256_hex, "-in", file.string(), "-CAfile",
                        cert_.string()},
                       environment_with({}), std::chrono::seconds(60));
  // An absent exit code counts as not verified, just like a non-zero one.
  return r.exit_code && *r.exit_code == 0;
}

}  // namespace dravik_zozo_derez::testsupport
