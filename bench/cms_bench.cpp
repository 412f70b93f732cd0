// cms-bench: verifies detached CAdES signatures over large files and evaluates many certificate chains,
// beside the openssl command doing the same in the same run; prints wall times, peak memory and ratios.
//   cms-bench [--sizes 1,100,1024] [--leaves 1000] [--decoys 200] [--dir DIR]   (sizes in MB)
// (a) per size and per chain (RSA-2048 and P-384, root, intermediate, signer): our parse, content digest
//     over a memory map, ess_binding_cades and chain::evaluate against every built-in anchor plus the chain's
//     root, in a child process, against `openssl cms -verify -binary -content`;
// (b) chain::evaluate over P-256 leaves against `openssl verify -CAfile -untrusted` given all the leaves,
//     and one evaluation whose pool holds only decoys that carry the issuer's name.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "child_run.h"
#include "cms/signed_data.h"
#include "cms/signer_attrs_read.h"
#include "cms/signer_check.h"
#include "trust/anchors.h"
#include "trust/chain.h"

namespace {

namespace fs = std::filesystem;
namespace cms = dravik_qes_core::cms;
namespace trust = dravik_qes_core::trust;
using dravik_bench::Clock;
using dravik_bench::ms_since;
using Bytes = std::vector<std::uint8_t>;

// Exits at once, so the remove_all at the end of main does not run and the working folder stays on
// disk.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "cms-bench: %s\n", what.c_str());
  std::exit(1);
}

using Run = dravik_bench::ChildRun;

Run run(const std::vector<std::string>& argv) { return dravik_bench::run_command(argv); }

// For set-up steps whose output later steps need. A command that cannot be started counts as
// failed too: the child then exits with 127, and a failed fork gives -1. The command's own
// messages are discarded, so the text printed here is the only trace.
void run_checked(const std::vector<std::string>& argv) {
  if (run(argv).exit_code != 0) {
    std::string text;
    for (const auto& a : argv) text += a + " ";
    die("failed: " + text);
  }
}

// A file that cannot be opened gives an empty vector, not an error; callers notice only when they
// use the bytes.
Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

// Root, intermediate and signer made by the openssl command; `key` holds the -newkey arguments.
void make_chain(const fs::path& dir, const std::vector<std::string>& key, const std::string& label) {
  fs::create_directories(dir);
  // The two sections are chosen by name through -extensions below: "ca" for the intermediate,
  // "leaf" for the signer. The root gets its extensions on the command line instead.
  write_text(dir / "ext.cnf",
             "[ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
             "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n"
             "[leaf]\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n"
             "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n");
  const std::string d = dir.string() + "/";
  auto with_key = [&](std::vector<std::string> argv) {
    // The key arguments go in after the first three words, so each argv passed here must start
    // with three words that belong together: "openssl req -x509 -nodes" becomes "openssl req -x509
    // -newkey rsa:2048 -nodes".
    argv.insert(argv.begin() + 3, key.begin(), key.end());
    return argv;
  };
  run_checked(with_key({"openssl", "req", "-x509", "-nodes", "-keyout", d + "root.key", "-out", d + "root.pem",
                        "-subj", "/C=TR/CN=Bench Kok " + label, "-days", "3650", "-addext",
                        "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}));
  // The order matters: the intermediate's certificate and key must be on disk before the second
  // round signs the leaf with them.
  for (const auto& [name, issuer, section] :
       {std::tuple{"inter", "root", "ca"}, std::tuple{"leaf", "inter", "leaf"}}) {
    const std::string n = name;
    run_checked(with_key({"openssl", "req", "-new", "-nodes", "-keyout", d + n + ".key", "-out", d + n + ".csr",
                          "-subj", "/C=TR/CN=Bench " + n + " " + label}));
    run_checked({"openssl", "x509", "-req", "-in", d + n + ".csr", "-CA", d + issuer + ".pem", "-CAkey",
                 d + issuer + ".key", "-CAcreateserial", "-days", "3000", "-extfile", d + "ext.cnf", "-extensions",
                 section, "-out", d + n + ".pem"});
  }
}

// Returns the DER form that the chain evaluation takes for its anchors, and ends the run if the
// PEM cannot be decoded.
Bytes pem_file_der(const fs::path& p) {
  const Bytes pem = read_file(p);
  auto der = trust::pem_to_der(pem);
  if (!der) die("unreadable " + p.string());
  return *der;
}

// Writes `mb` MiB of varied bytes.
void make_content(const fs::path& p, std::uint64_t mb) {
  // The size is the seed, so a given size has the same bytes on each run.
  std::mt19937_64 rng(mb);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  std::ofstream out(p, std::ios::binary);
  for (std::uint64_t i = 0; i < mb; ++i) {
    // The block is refilled for each MiB, so the content does not repeat. One block is 131072
    // words of 8 bytes, 1048576 bytes in all.
    for (auto& w : block) w = rng();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
}

// Our verification of one detached signature, as the verification child does it; 0 when verified and trusted.
int verify_ours(const fs::path& sig_path, const fs::path& content_path, const fs::path& root_pem) {
  // Each stage has its own exit code: 2 for a signature that does not parse or has other than one
  // signer, 3 for content that cannot be opened or mapped, 4 for a failed signature or certificate
  // binding, 5 for an untrusted chain.
  const Bytes sig = read_file(sig_path);
  auto sd = cms::cms_parse_signed_data(sig);
  if (!sd || sd->signer_infos.size() != 1) return 2;
  const int fd = open(content_path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return 3;
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file keeps a null pointer and becomes an empty
  // span.
  void* map = size == 0 ? nullptr : mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping outlives the descriptor, which can be closed right away, also on the failure path
  // below.
  close(fd);
  if (size != 0 && map == MAP_FAILED) return 3;
  // A hint that the pages are read once from front to back, which lets the kernel read ahead more.
  if (map != nullptr) madvise(map, size, MADV_SEQUENTIAL);
  const std::span<const std::uint8_t> content(static_cast<const std::uint8_t*>(map), size);

  const cms::SignerInfo& si = sd->signer_infos.front();
  // This is the only pass over the content. The span must not be used after the munmap below; the
  // later steps work from the digest.
  const Bytes digest = cms::digest_for_signer(si, content);
  if (map != nullptr) munmap(map, size);
  const auto holder = cms::ess_matcher_for(si);
  const auto matcher = holder.matcher();
  // Hands the check the digest computed above in place of the content.
  const cms::CheckContext ctx{digest, sd->econtent_type, false};
  const cms::SignerCheckResult result = cms::ess_binding_cades(*sd, si, matcher ? &*matcher : nullptr, ctx);
  // Both conditions are needed: the chain evaluation below dereferences the signer's certificate.
  if (result.outcome.kind != dravik_qes_core::x509::SignerInfoOutcome::Kind::Verified || !result.signer) return 4;

  // The pool is whatever certificates the signature itself carries. For the signatures made in
  // part_a these are the signer, and the intermediate added through -certfile.
  std::vector<Bytes> pool;
  if (sd->certificates) {
    for (const auto& c : *sd->certificates) pool.push_back(c.der);
  }
  std::vector<Bytes> anchors = trust::embedded_anchor_set();
  // The generated root has a new key and so is in no built-in list; without this line the chain
  // would have no anchor to end at.
  anchors.push_back(pem_file_der(root_pem));
  const auto outcome = trust::chain::evaluate(result.signer->first.get(), pool, anchors,
                                              static_cast<std::int64_t>(std::time(nullptr)), false);
  return outcome.trusted ? 0 : 5;
}

// The peak reported for this child includes the pages of the mapped content it touched, since
// resident memory counts file-backed pages too. It can therefore grow with the content, although
// the file is never copied to the heap.
Run run_ours_in_child(const fs::path& sig, const fs::path& content, const fs::path& root) {
  return dravik_bench::run_body([&] { return verify_ours(sig, content, root); });
}

// Makes each chain once, then one content file per size, which both chains sign. A signature is
// removed after its row is printed and the content after its last row, so the disk holds only one
// content file at a time.
void part_a(const fs::path& dir, const std::vector<std::uint64_t>& sizes) {
  std::printf("(a) detached CAdES, verify + chain; wall ms and peak RSS MiB (ours / openssl cms -verify)\n");
  std::printf("%-6s %8s %12s %12s %7s %10s %10s %s\n", "chain", "MiB", "ours ms", "openssl ms", "ratio", "ours RSS",
              "ossl RSS", "results");
  struct Chain {
    std::string label;
    std::vector<std::string> key;
    std::string md;
  };
  // The label names the chain's folder, its signature files and its table row; key goes to
  // make_chain and md is the digest openssl signs with.
  const std::vector<Chain> chains = {
      {"rsa", {"-newkey", "rsa:2048"}, "sha256"},
      {"p384", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384"}, "sha384"},
  };
  for (const Chain& c : chains) make_chain(dir / c.label, c.key, c.label);
  for (const std::uint64_t mb : sizes) {
    const fs::path content = dir / ("content-" + std::to_string(mb) + ".bin");
    make_content(content, mb);
    for (const Chain& c : chains) {
      const std::string& label = c.label;
      const std::string& md = c.md;
      const fs::path cdir = dir / label;
      const fs::path sig = dir / (label + "-" + std::to_string(mb) + ".p7s");
      // Without -nodetach the output holds no content, so both verifiers must be given the file
      // separately. -binary keeps the bytes free of line-end conversion, and -cades adds the
      // signing-certificate attribute that ess_binding_cades checks.
      run_checked({"openssl", "cms", "-sign", "-binary", "-cades", "-md", md, "-in", content.string(), "-signer",
                   (cdir / "leaf.pem").string(), "-inkey", (cdir / "leaf.key").string(), "-certfile",
                   (cdir / "inter.pem").string(), "-outform", "DER", "-out", sig.string()});
      // Both read the content from the page cache: one untimed pass of each first.
      (void)run_ours_in_child(sig, content, cdir / "root.pem");
      // Only the root is given as trusted; openssl takes the intermediate from the signature, as
      // our side does. -purpose any lifts the S/MIME purpose check that cms -verify applies by
      // default.
      const std::vector<std::string> ossl = {"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in",
                                             sig.string(), "-content", content.string(), "-CAfile",
                                             (cdir / "root.pem").string(), "-purpose", "any", "-out", "/dev/null"};
      (void)run(ossl);
      // The timed pair. Ours covers a fork and the verification, theirs also the start of the
      // openssl program, which weighs more the smaller the content is.
      const Run ours = run_ours_in_child(sig, content, cdir / "root.pem");
      const Run theirs = run(ossl);
      // The ratio is ours over openssl, so 400 ms against 800 ms prints 0.50 and lower is better
      // for us. Read it together with the results column: a side that failed may have stopped
      // early, and the run goes on regardless.
      std::printf("%-6s %8llu %12.1f %12.1f %7.2f %10.1f %10.1f ours=%s openssl=%s\n", label.c_str(),
                  static_cast<unsigned long long>(mb), ours.ms, theirs.ms, ours.ms / theirs.ms,
                  ours.peak_kib / 1024.0, theirs.peak_kib / 1024.0, ours.exit_code == 0 ? "ok" : "FAILED",
                  theirs.exit_code == 0 ? "ok" : "FAILED");
      // Shows each row at once even when stdout is a pipe or a file, where it would otherwise wait
      // in the buffer.
      std::fflush(stdout);
      fs::remove(sig);
    }
    fs::remove(content);
  }
}

// Certificates made in memory for part (b).
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// Never returns null: a failed generation ends the run, so callers use the key unchecked.
Key p256_key() {
  Key k(EVP_EC_gen("P-256"));
  if (!k) die("key generation");
  return k;
}

// Builds one certificate and returns its DER; both keys stay the caller's. The issuer is only a
// name and a signing key, and nothing here checks that they belong together. part_b relies on
// this: the root passes its own name and key twice, and a decoy pairs another issuer's name with
// its own key.
Bytes make_cert(const std::string& cn, const std::string& issuer_cn, EVP_PKEY* key, EVP_PKEY* issuer_key, bool ca,
                long serial) {
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  // The version field counts from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  auto name = [](const std::string& text) {
    X509_NAME* n = X509_NAME_new();
    X509_NAME_add_entry_by_txt(n, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("TR"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(text.c_str()), -1, -1, 0);
    return n;
  };
  X509_NAME* subject = name(cn);
  X509_NAME* issuer = name(issuer_cn);
  // Both setters copy the name, so the originals are still ours and are freed below.
  X509_set_subject_name(cert.get(), subject);
  X509_set_issuer_name(cert.get(), issuer);
  X509_NAME_free(subject);
  X509_NAME_free(issuer);
  // Valid from an hour ago for 365 days ahead, so the evaluation time taken in part_b falls
  // inside.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 365);
  X509_set_pubkey(cert.get(), key);
  X509V3_CTX ctx;
  // The context is not initialised by its declaration: this call clears the configuration pointer
  // and the next one sets the rest. The certificate stands in as its own issuer, which is enough
  // because neither extension below takes anything from the issuer.
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  const std::vector<std::pair<const char*, const char*>> exts =
      ca ? std::vector<std::pair<const char*, const char*>>{{"basicConstraints", "critical,CA:TRUE"},
                                                            {"keyUsage", "critical,keyCertSign,cRLSign"}}
         : std::vector<std::pair<const char*, const char*>>{{"basicConstraints", "critical,CA:FALSE"},
                                                            {"keyUsage", "critical,digitalSignature,nonRepudiation"}};
  for (const auto& [n, v] : exts) {
    X509_EXTENSION* e = X509V3_EXT_conf(nullptr, &ctx, n, v);
    // The certificate gets a copy, at the end of its list because of -1, so the extension is freed
    // here.
    X509_add_ext(cert.get(), e, -1);
    X509_EXTENSION_free(e);
  }
  // Signing comes last, because the signature covers the names, dates, key and extensions set
  // above.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) <= 0) die("sign");
  // With a null pointer i2d_X509 allocates the buffer itself; it is copied and then released with
  // OPENSSL_free.
  unsigned char* out = nullptr;
  const int len = i2d_X509(cert.get(), &out);
  Bytes der(out, out + len);
  OPENSSL_free(out);
  return der;
}

void write_pem(const fs::path& p, const Bytes& der) {
  // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a separate variable.
  const unsigned char* q = der.data();
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &q, static_cast<long>(der.size())), X509_free);
  FILE* f = std::fopen(p.c_str(), "w");
  PEM_write_X509(f, cert.get());
  std::fclose(f);
}

// Builds one root, one intermediate and the leaves, times both sides over the same leaves, then
// times one evaluation with a pool of decoys. Needs at least one leaf, since the warm-up and the
// decoy run use the first.
void part_b(const fs::path& dir, int leaves, int decoys) {
  const fs::path bdir = dir / "leaves";
  fs::create_directories(bdir);
  Key root_key = p256_key();
  Key inter_key = p256_key();
  const Bytes root = make_cert("Bench Kok P-256", "Bench Kok P-256", root_key.get(), root_key.get(), true, 1);
  const Bytes inter = make_cert("Bench Ara P-256", "Bench Kok P-256", inter_key.get(), root_key.get(), true, 2);
  write_pem(bdir / "root.pem", root);
  write_pem(bdir / "inter.pem", inter);
  std::vector<Bytes> leaf_ders;
  // The leaf files are appended below, so a single openssl process verifies them all and its
  // start-up cost is paid once.
  std::vector<std::string> argv = {"openssl", "verify", "-CAfile", (bdir / "root.pem").string(), "-untrusted",
                                   (bdir / "inter.pem").string()};
  for (int i = 0; i < leaves; ++i) {
    Key k = p256_key();
    leaf_ders.push_back(make_cert("Bench Yaprak " + std::to_string(i), "Bench Ara P-256", k.get(), inter_key.get(),
                                  false, 100 + i));
    const fs::path p = bdir / ("leaf" + std::to_string(i) + ".pem");
    write_pem(p, leaf_ders.back());
    argv.push_back(p.string());
  }

  std::vector<Bytes> anchors = trust::embedded_anchor_set();
  anchors.push_back(root);
  std::vector<std::unique_ptr<X509, decltype(&X509_free)>> parsed;
  // The leaves are parsed ahead of the clock, so the timed loop measures only evaluation.
  for (const Bytes& d : leaf_ders) {
    const unsigned char* q = d.data();
    parsed.emplace_back(d2i_X509(nullptr, &q, static_cast<long>(d.size())), X509_free);
  }
  const std::int64_t now = std::time(nullptr);
  (void)trust::chain::evaluate(parsed.front().get(), {inter}, anchors, now, false);  // builds the once-per-process lists
  int trusted = 0;
  const auto t0 = Clock::now();
  // An untrusted leaf does not stop the loop; it shows up as a printed count below the number of
  // leaves.
  for (const auto& c : parsed) trusted += trust::chain::evaluate(c.get(), {inter}, anchors, now, false).trusted ? 1 : 0;
  const double ours_ms = ms_since(t0);
  // This time includes starting the process and reading and parsing the PEM files, which ours_ms
  // leaves out.
  const Run theirs = run(argv);
  // Leaves per second: 1000 leaves in 250 ms give 4000.
  const double ours_rate = leaves / (ours_ms / 1000.0);
  const double theirs_rate = leaves / (theirs.ms / 1000.0);
  std::printf("\n(b) %d P-256 leaves, chain::evaluate against %zu anchors\n", leaves, anchors.size());
  std::printf("  ours     %9.1f ms  %9.0f chains/s  (%d trusted)\n", ours_ms, ours_rate, trusted);
  std::printf("  openssl  %9.1f ms  %9.0f chains/s  (exit %d; one openssl verify given every leaf)\n", theirs.ms,
              theirs_rate, theirs.exit_code);
  // A ratio of rates, so above 1 means ours is faster, the reverse of the time ratio in part (a).
  std::printf("  ratio ours/openssl rate %.2f\n", ours_rate / theirs_rate);

  // Decoys: certificates that carry the intermediate's name under other keys; none verifies the leaf.
  std::vector<Bytes> pool;
  // Each decoy names the root as issuer but is signed with its own new key. The names fit in both
  // directions, yet neither the leaf's signature verifies under a decoy nor a decoy's under the
  // root. A count of zero or less leaves the pool empty.
  for (int i = 0; i < decoys; ++i) {
    Key k = p256_key();
    pool.push_back(make_cert("Bench Ara P-256", "Bench Kok P-256", k.get(), k.get(), true, 10000 + i));
  }
  const auto t1 = Clock::now();
  // The real intermediate is not in this pool, so the line printed below normally shows a failure
  // code, not "trusted".
  const auto out = trust::chain::evaluate(parsed.front().get(), pool, anchors, now, false);
  const double decoy_ms = ms_since(t1);
  std::printf("  %d decoys: %.1f ms, %s\n", decoys, decoy_ms,
              out.code ? std::string(trust::chain_code_name(*out.code)).c_str() : "trusted");
  fs::remove_all(bdir);
}

// "1,100" gives 1 and 100. Empty text gives an empty list, and part_a then prints only its
// headings. An item that does not begin with a number makes stoull throw.
std::vector<std::uint64_t> parse_sizes(const std::string& text) {
  std::vector<std::uint64_t> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::stoull(item));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::uint64_t> sizes = {1, 100, 1024};
  int leaves = 1000;
  int decoys = 200;
  fs::path base = fs::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--sizes") sizes = parse_sizes(argv[i + 1]);
    else if (opt == "--leaves") leaves = std::atoi(argv[i + 1]);
    else if (opt == "--decoys") decoys = std::atoi(argv[i + 1]);
    else if (opt == "--dir") base = argv[i + 1];
    else die("unknown option " + opt);
  }
  // atoi gives 0 for text that is not a number, so such a value ends here too.
  if (leaves < 1) die("--leaves must be at least 1");
  // The process id keeps the folders of runs going on at the same time apart.
  const fs::path dir = base / ("cms-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  part_a(dir, sizes);
  part_b(dir, leaves, decoys);
  fs::remove_all(dir);
  return 0;
}
