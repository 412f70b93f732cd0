/*
 * Drives the openssl command line as a certificate authority whose state lives in files in one
 * directory. The constructor writes the issuer, its key, a configuration and an empty database;
 * revoke() and add_valid() add certificates to that database, and crl() and ocsp_response()
 * produce signed answers from it. Status must therefore be recorded before the answer that should
 * show it is requested. The directory has to exist already, as nothing here creates it.
 */
#include "support/openssl_ca.h"

#include <openssl/pem.h>

#include <ctime>
#include <fstream>

#include "support/openssl_tsa.h"
#include "support/run_process.h"

namespace dravik_zozo_derez::testsupport {

namespace fs = std::filesystem;

namespace {

std::string run_ok(const std::vector<std::string>& argv) { return run_checked(argv, "openssl ca"); }

// openssl's own time form for -crl_lastupdate: YYYYMMDDHHMMSSZ.
std::string generalized_time(std::int64_t t) {
  const std::time_t at = static_cast<std::time_t>(t);
  std::tm tm{};
  ::gmtime_r(&at, &tm);
  char text[32];
  // Time 0 becomes 19700101000000Z.
  std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &tm);
  return text;
}

}  // namespace

OpensslCa::OpensslCa(fs::path dir, const dravik_test::Issued& issuer)
    : dir_(std::move(dir)), config_(dir_ / "ca.cnf"), issuer_pem_(dir_ / "issuer.pem"), issuer_key_(dir_ / "issuer.key") {
  // Each stream is a temporary that closes at the end of its statement, so the contents are on
  // file before openssl reads them.
  std::ofstream(issuer_pem_) << dravik_test::to_pem(issuer.der);
  std::ofstream(issuer_key_) << dravik_test::key_pem(issuer.key);
  std::ofstream(dir_ / "index.txt");
  // Lets the database hold several valid certificates with the same subject.
  std::ofstream(dir_ / "index.txt.attr") << "unique_subject = no\n";
  std::ofstream(dir_ / "crlnumber") << "01\n";
  std::ofstream(config_) << "[ca]\ndefault_ca = d\n[d]\ndir = " << dir_.string()
                         << "\ndatabase = $dir/index.txt\ncrlnumber = $dir/crlnumber\ncertificate = "
                         << issuer_pem_.string() << "\nprivate_key = " << issuer_key_.string()
                         << "\ndefault_md = sha256\ndefault_crl_days = 1\n";
}

fs::path OpensslCa::cert_file(const std::vector<std::uint8_t>& cert) {
  // The running number gives each call its own file: cert-0.pem, cert-1.pem and so on.
  const fs::path path = dir_ / ("cert-" + std::to_string(files_++) + ".pem");
  std::ofstream(path) << dravik_test::to_pem(cert);
  return path;
}

void OpensslCa::revoke(const std::vector<std::uint8_t>& cert, Reason reason) {
  std::vector<std::string> argv = {"/usr/bin/openssl", "ca", "-config", config_.string(), "-revoke",
                                   cert_file(cert).string()};
  if (reason == Reason::Hold) {
    // A hold is the revocation reason that can later be lifted, unlike the key compromise below.
    argv.insert(argv.end(), {"-crl_hold", "holdInstructionReject"});
  } else {
    argv.insert(argv.end(), {"-crl_reason", "keyCompromise"});
  }
  run_ok(argv);
}

void OpensslCa::add_valid(const std::vector<std::uint8_t>& cert) {
  // Enters an existing certificate as valid without issuing it. The OCSP responder reports a
  // certificate that is absent from the index as unknown, not good.
  run_ok({"/usr/bin/openssl", "ca", "-config", config_.string(), "-valid", cert_file(cert).string()});
}

std::vector<std::uint8_t> OpensslCa::crl(std::optional<std::int64_t> last_update) {
  const fs::path pem = dir_ / "crl.pem";
  const fs::path der = dir_ / "crl.der";
  std::vector<std::string> argv = {"/usr/bin/openssl", "ca", "-config", config_.string(), "-gencrl", "-out",
                                   pem.string()};
  if (last_update) argv.insert(argv.end(), {"-crl_lastupdate", generalized_time(*last_update)});
  run_ok(argv);
  // -gencrl writes PEM, so a second command converts the list to DER.
  run_ok({"/usr/bin/openssl", "crl", "-in", pem.string(), "-outform", "DER", "-out", der.string()});
  return read_file_bytes(der);
}

std::vector<std::uint8_t> OpensslCa::ocsp_response(const std::vector<std::uint8_t>& cert) {
  const fs::path request = dir_ / "ocsp-request.der";
  const fs::path response = dir_ / "ocsp-response.der";
  // Works through files, with no server: this command only writes the request, and the next
  // answers it from the index. The issuer signs the response itself, and -ndays 1 sets its next
  // update one day ahead.
  run_ok({"/usr/bin/openssl", "ocsp", "-issuer", issuer_pem_.string(), "-cert", cert_file(cert).string(), "-no_nonce",
          "-reqout", request.string()});
  run_ok({"/usr/bin/openssl", "ocsp", "-index", (dir_ / "index.txt").string(), "-rsigner", issuer_pem_.string(),
          "-rkey", issuer_key_.string(), "-CA", issuer_pem_.string(), "-reqin", request.string(), "-respout",
          response.string(), "-ndays", "1"});
  return read_file_bytes(response);
}

}  // namespace dravik_zozo_derez::testsupport
