// revocation-bench: check_revocation over a CRL of 100,000 entries (RSA-2048), with the certificate listed last
// and not listed, beside `openssl crl -inform DER -CAfile -noout` on the same file (wall time and peak memory of
// both, each in its own process); then 64 OCSP responses of which one answers for the certificate.
//   revocation-bench [--entries 100000] [--runs 3] [--dir DIR]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "child_run.h"
#include "trust/revocation.h"

namespace {

namespace fs = std::filesystem;
namespace tr = dravik_qes_core::trust;
using Bytes = std::vector<std::uint8_t>;
using dravik_bench::Clock;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "revocation-bench: %s\n", what);
  std::exit(2);
}

Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The output pointer starts as null, so the i2d function allocates the buffer itself and returns
// its length. The bytes are copied into the vector and the buffer is released at once, so callers
// own only the vector. A length of zero or less ends the program.
template <typename T, typename F>
Bytes der_of(T* obj, F i2d) {
  unsigned char* out = nullptr;
  const int len = i2d(obj, &out);
  if (len <= 0) die("encode");
  Bytes d(out, out + len);
  OPENSSL_free(out);
  return d;
}

EVP_PKEY* rsa_key() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  if (key == nullptr) die("RSA key");
  return key;
}

// The context names issuer and subject for extension values that refer to them. X509_add_ext
// stores a copy, at the end of the list for -1, which is why the local extension is freed here.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) die("extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A null issuer makes a self-signed certificate: its own name goes in as issuer and, with
// issuer_key null too, its own key signs. The validity runs from 30 days before now to 365 days
// after. The caller owns the result.
X509* make_cert(const char* cn, long serial, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, bool ca,
                std::int64_t now) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_NAME* name = X509_NAME_new();
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_subject_name(cert, name);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509_NAME_free(name);
  ASN1_TIME_set(X509_getm_notBefore(cert), static_cast<time_t>(now - 86400 * 30));
  ASN1_TIME_set(X509_getm_notAfter(cert), static_cast<time_t>(now + 86400 * 365));
  X509_set_pubkey(cert, key);
  add_ext(cert, issuer ? issuer : cert, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  add_ext(cert, issuer ? issuer : cert, NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  // Signing comes last because the signature covers the names, dates, key and extensions set
  // above; a later change would invalidate it.
  if (X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256()) <= 0) die("certificate sign");
  return cert;
}

// 100,000 entries with reason codes; the leaf's serial last when `listed`.
Bytes make_crl(X509* ca, EVP_PKEY* ca_key, long entries, long leaf_serial, bool listed, std::int64_t now) {
  X509_CRL* crl = X509_CRL_new();
  // The version field counts from zero, so 1 means a v2 CRL, the version that allows extensions on
  // entries, such as the reason code added below.
  X509_CRL_set_version(crl, 1);
  X509_CRL_set_issuer_name(crl, X509_get_subject_name(ca));
  ASN1_TIME* t = ASN1_TIME_new();
  ASN1_TIME_set(t, static_cast<time_t>(now - 3600));
  X509_CRL_set1_lastUpdate(crl, t);
  ASN1_TIME_set(t, static_cast<time_t>(now + 86400 * 7));
  X509_CRL_set1_nextUpdate(crl, t);
  ASN1_ENUMERATED* reason = ASN1_ENUMERATED_new();
  ASN1_ENUMERATED_set(reason, 4);
  for (long i = 0; i < entries; ++i) {
    X509_REVOKED* r = X509_REVOKED_new();
    ASN1_INTEGER* serial = ASN1_INTEGER_new();
    // The other serials run 1000000, 1000007, 1000014 and so on, so main's leaf serial, 4242,
    // cannot match one by chance. A listed leaf takes the last place instead of adding one, so
    // both CRLs have the same number of entries: with 3 entries, 1000000, 1000007, 4242.
    ASN1_INTEGER_set(serial, (listed && i == entries - 1) ? leaf_serial : 1000000 + i * 7);
    X509_REVOKED_set_serialNumber(r, serial);
    ASN1_INTEGER_free(serial);
    ASN1_TIME_set(t, static_cast<time_t>(now - 86400 - i));
    X509_REVOKED_set_revocationDate(r, t);
    X509_REVOKED_add1_ext_i2d(r, NID_crl_reason, reason, 0, 0);
    // The CRL takes ownership of r here, so r must not be freed in the loop; X509_CRL_free
    // releases it. Serial, date and reason were copied into it, which lets t and reason serve
    // every entry.
    X509_CRL_add0_revoked(crl, r);
  }
  ASN1_ENUMERATED_free(reason);
  ASN1_TIME_free(t);
  if (X509_CRL_sign(crl, ca_key, EVP_sha256()) <= 0) die("CRL sign");
  Bytes der = der_of(crl, i2d_X509_CRL);
  X509_CRL_free(crl);
  return der;
}

// Without a subject_cert, a copy of the CA certificate with another serial is the target. That is
// enough, since a certificate ID is built from the issuer's name, the issuer's key and the serial,
// and the self-signed CA already carries the right issuer name.
Bytes make_ocsp(X509* ca, EVP_PKEY* ca_key, X509* subject_cert, long serial, std::int64_t now) {
  OCSP_BASICRESP* basic = OCSP_BASICRESP_new();
  X509* target = subject_cert;
  std::unique_ptr<X509, decltype(&X509_free)> other(nullptr, X509_free);
  if (target == nullptr) {
    other.reset(X509_dup(ca));
    ASN1_INTEGER_set(X509_get_serialNumber(other.get()), serial);
    target = other.get();
  }
  OCSP_CERTID* id = OCSP_cert_to_id(EVP_sha1(), target, ca);
  ASN1_TIME* this_update = ASN1_TIME_new();
  ASN1_TIME_set(this_update, static_cast<time_t>(now - 60));
  ASN1_TIME* next_update = ASN1_TIME_new();
  ASN1_TIME_set(next_update, static_cast<time_t>(now + 86400));
  OCSP_basic_add1_status(basic, id, V_OCSP_CERTSTATUS_GOOD, 0, nullptr, this_update, next_update);
  // The CA signs directly and OCSP_NOCERTS leaves its certificate out of the response, so a
  // checker has to take the CA from the path it is given.
  OCSP_basic_sign(basic, ca, ca_key, EVP_sha256(), nullptr, OCSP_NOCERTS);
  OCSP_RESPONSE* resp = OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic);
  Bytes der = der_of(resp, i2d_OCSP_RESPONSE);
  OCSP_RESPONSE_free(resp);
  OCSP_BASICRESP_free(basic);
  OCSP_CERTID_free(id);
  ASN1_TIME_free(this_update);
  ASN1_TIME_free(next_update);
  return der;
}

using Measure = dravik_bench::ChildRun;

// Time and memory may come from different runs: 900, 850 and 870 ms with peaks of 60, 64 and 61
// KiB give 850 ms and 64 KiB.
Measure best_of(int runs, const std::vector<std::string>& argv, bool quiet) {
  Measure best;
  for (int i = 0; i < runs; ++i) {
    const Measure m = dravik_bench::run_command(argv, quiet);
    if (i == 0 || m.ms < best.ms) best.ms = m.ms;
    if (m.peak_kib > best.peak_kib) best.peak_kib = m.peak_kib;
    best.exit_code = m.exit_code;
  }
  return best;
}

// The measured child: reads the files and runs one check, as a verification would from bytes in memory.
int check_child(const fs::path& leaf, const fs::path& ca, const fs::path& crl, std::int64_t poe) {
  const std::vector<Bytes> path = {read_file(leaf), read_file(ca)};
  const std::vector<Bytes> crls = {read_file(crl)};
  const auto r = tr::check_revocation(path, crls, {}, poe, false);
  std::printf("%s\n", std::string(tr::revocation_outcome_name(r.outcome)).c_str());
  // The exit status depends on crl_uncounted alone, not on the outcome, so a leaf reported as
  // revoked does not by itself mark the row as a failed run.
  return r.crl_uncounted == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The measured runs start this same program in this form: leaf, CA and CRL files, then the check
  // time in seconds. The branch comes before all setup, so the child spends no time or memory on
  // making keys and CRLs.
  if (argc == 6 && std::string(argv[1]) == "--check") {
    return check_child(argv[2], argv[3], argv[4], std::atoll(argv[5]));
  }
  long entries = 100000;
  int runs = 3;
  fs::path dir = fs::temp_directory_path() / ("revocation-bench-" + std::to_string(::getpid()));
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--entries") entries = std::atol(argv[i + 1]);
    if (flag == "--runs") runs = std::atoi(argv[i + 1]);
    if (flag == "--dir") dir = argv[i + 1];
  }
  fs::create_directories(dir);
  // Read once and passed to the certificates, CRLs, responses and checks, so that their dates fit
  // together however long the setup takes.
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  EVP_PKEY* ca_key = rsa_key();
  EVP_PKEY* leaf_key = rsa_key();
  X509* ca = make_cert("Bench Kok", 1, ca_key, nullptr, nullptr, true, now);
  const long leaf_serial = 4242;
  X509* leaf = make_cert("Bench Yaprak", leaf_serial, leaf_key, ca, ca_key, false, now);
  write_file(dir / "ca.der", der_of(ca, i2d_X509));
  write_file(dir / "leaf.der", der_of(leaf, i2d_X509));
  {
    FILE* f = std::fopen((dir / "ca.pem").c_str(), "w");
    PEM_write_X509(f, ca);
    std::fclose(f);
  }
  // The link gives the running binary's own path, whatever argv[0] or the working directory was,
  // so the child is the same build as the parent.
  const std::string self = fs::read_symlink("/proc/self/exe");
  std::printf("revocation-bench: %ld CRL entries, RSA-2048, best of %d runs (peak memory: largest run)\n", entries, runs);
  for (bool listed : {true, false}) {
    const Bytes crl = make_crl(ca, ca_key, entries, leaf_serial, listed, now);
    const fs::path crl_path = dir / (listed ? "listed.crl" : "unlisted.crl");
    write_file(crl_path, crl);
    const Measure ours = best_of(runs, {self, "--check", (dir / "leaf.der").string(), (dir / "ca.der").string(),
                                        crl_path.string(), std::to_string(now)}, true);
    const Measure peer = best_of(runs, {"openssl", "crl", "-inform", "DER", "-in", crl_path.string(), "-CAfile",
                                        (dir / "ca.pem").string(), "-noout"}, true);
    std::printf("  leaf %-10s CRL %.1f MB: check_revocation %.1f ms, %ld KB peak | openssl crl -CAfile %.1f ms, %ld KB "
                "peak | time x%.2f, memory x%.2f%s\n",
                listed ? "listed" : "unlisted", static_cast<double>(crl.size()) / 1e6, ours.ms, ours.peak_kib,
                peer.ms, peer.peak_kib, ours.ms / peer.ms,
                static_cast<double>(ours.peak_kib) / static_cast<double>(peer.peak_kib),
                (ours.exit_code == 0 && peer.exit_code == 0) ? "" : "  (a run failed)");
  }
  // 64 OCSP responses; the last answers for the leaf.
  std::vector<Bytes> responses;
  // Serials 9000 to 9062 differ from the leaf's 4242. The matching response is added after them,
  // as the 64th, so a search from the front passes 63 others first.
  for (int i = 0; i < 63; ++i) responses.push_back(make_ocsp(ca, ca_key, nullptr, 9000 + i, now));
  responses.push_back(make_ocsp(ca, ca_key, leaf, leaf_serial, now));
  const std::vector<Bytes> path = {der_of(leaf, i2d_X509), der_of(ca, i2d_X509)};
  double best = 0;
  tr::RevocationOutcome outcome = tr::RevocationOutcome::NotChecked;
  for (int i = 0; i < runs; ++i) {
    // This part runs in the process itself with path and responses already in memory, so the clock
    // covers the check alone, without process start or file reading.
    const auto start = Clock::now();
    const auto r = tr::check_revocation(path, {}, responses, now, false);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (i == 0 || ms < best) best = ms;
    outcome = r.outcome;
  }
  std::printf("  64 OCSP responses, one matching: check_revocation %.2f ms -> %s\n", best,
              std::string(tr::revocation_outcome_name(outcome)).c_str());
  X509_free(leaf);
  X509_free(ca);
  EVP_PKEY_free(leaf_key);
  EVP_PKEY_free(ca_key);
  fs::remove_all(dir);
  return 0;
}
