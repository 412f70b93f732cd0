// bulk-bench: the bulk run in process. The lists are scanned as the scan command does (a scan child per file),
// then bulk_run_files signs them through one protocol-3 session on a throw-away SoftHSM2 RSA-2048 key, and the
// raw protocol-3 rate of the same token is measured in the same run (token-bench's route):
//   - 200 small documents (1 to 3 pages, under 100 KB, visible stamp) at B-B: the mean work per file outside
//     the card, (run time - 200 / R) / 200, on a tmpfs and on the build disk;
//   - the same list through a token that signs as slowly as a fast card (the fault module signing with a real
//     key and a 50 ms delay in C_Sign, approved from a private /opt): the run's rate beside the token's R';
//   - 20 large documents (about 20 MB) beside sha256sum of the files plus 20 / R, and the peak memory of runs
//     over 5 and over 20 of them;
//   - 20 small documents at B-T on the kit authority paced at 500 ms, beside the same run unpaced.
// It prints the step times per file (preparation off-thread, card, finish, write) and every target with its
// figure. On a machine with fewer than 4 logical processors the targets are printed but not judged.
//   bulk-bench [--small 200] [--large 20] [--large-mb 20] [--disk DIR]
#include <malloc.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <openssl/pem.h>

#include "app_dirs/data_dir.h"
#include "app_dirs/digest.h"
#include "appearance/policy.h"
#include "bulk/orchestrator/run.h"
#include "bulk/pacing.h"
#include "bulk/run_services.h"
#include "bulk/scan_job.h"
#include "bulk/scan_registry.h"
#include "bulk/signing_context.h"
#include "child/child_program_locator.h"
#include "bench_coro.h"
#include "child_run.h"
#include "kit/cert_factory.h"
#include "kit/classic_pdf.h"
#include "kit/crl_server.h"
#include "kit/tsa_server.h"
#include "proto3_rate.h"
#include "runtime/runtime.h"
#include "sized_pdf.h"
#include "trust_store/approved_list.h"
#include "verify_child/bulk_scan_rows.h"
#include "worker/proto3_client.h"
#include "worker/token_worker.h"

namespace {

namespace fs = std::filesystem;
namespace kit = dravik_test;
namespace wk = dravik_qes_core::worker;
using namespace dravik_zozo_derez;
using namespace dravik_zozo_derez::bulk;
using dravik_bench::Clock;
using Der = std::vector<std::uint8_t>;

// The build tree, fixed at compile time. Both child programs, the fault module and, without
// --disk, the disk folder are found under it, so the benchmark runs the programs of its own build
// and not installed ones.
const std::string kBin = DRAVIK_BINARY_DIR;
const std::string kSealrunner = kBin + "/sealrunner/sealrunner";
const std::string kDesktop = kBin + "/zavi-ruzed/dravik-zavi-ruzed";

// Yields an empty string for a file that cannot be opened: the iterator is then at its end from
// the start.
std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The folder must already exist. The temporary stream closes at the end of the statement, so a
// child started by the next one reads the whole file.
void write_all(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Turns a command's exit status into a bool, so that main can chain set-up steps with || and stop
// at the first that fails.
bool must(const std::vector<std::string>& argv) {
  auto r = dravik_bench::run_command(argv, true);
  if (r.exit_code != 0) std::fprintf(stderr, "bulk-bench: %s failed\n", argv[0].c_str());
  return r.exit_code == 0;
}


// Gives freed heap back and resets the peak resident size, so each run's peak is its own.
void reset_peak_rss() {
  ::malloc_trim(0);
  // Writing 5 sets VmHWM back to the current resident size. The trim has to come first, or heap
  // pages freed by the last run would be the floor of the new peak.
  std::ofstream("/proc/self/clear_refs") << "5";
}

// A document of `pages` pages, each with a text content stream of about `page_bytes` bytes.
std::string small_pdf(int pages, std::size_t page_bytes, std::mt19937_64& rng) {
  // Object n sits at index n - 1. Object 2, the page tree, stays empty until the loop has
  // collected the page numbers for /Kids.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (int p = 0; p < pages; ++p) {
    // The next free number goes to the page and the one after it to its content stream: the first
    // page is object 3 with contents in 4, the second 5 with 6.
    const std::size_t page_obj = objects.size() + 1;
    kids += std::to_string(page_obj) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " + std::to_string(page_obj + 1) +
                      " 0 R /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>");
    std::string content;
    int y = 800;
    // Whole lines are added until the size is reached, so a stream overshoots by less than one
    // line. y steps 800, 788 and so on down to 44 and 32, then returns to 800, which keeps the
    // text of a long stream on the page.
    while (content.size() < page_bytes) {
      content += "BT /F1 10 Tf 40 " + std::to_string(y) + " Td (Satir " + std::to_string(rng()) + ") Tj ET\n";
      y = y <= 40 ? 800 : y - 12;
    }
    // /Length counts the content alone; the newline put before endstream is not part of it.
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  return dravik_test::classic_pdf(objects);
}

// `count` small documents in `dir`, named d0001.pdf and on.
std::vector<std::string> make_small(const fs::path& dir, int count) {
  fs::create_directories(dir);
  // The fixed seed gives the same documents on each call, so the tmpfs list and the disk list hold
  // the same bytes and differ only in where they lie.
  std::mt19937_64 rng(39);
  std::vector<std::string> out;
  for (int i = 1; i <= count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "d%04d.pdf", i);
    // Page counts cycle 2, 3, 1. A page gets 8000 to 23999 bytes of text, so three pages stay near
    // 72 KB at most, under the 100 KB of a small document.
    const int pages = 1 + (i % 3);
    write_all(dir / name, small_pdf(pages, 8000 + static_cast<std::size_t>(rng() % 16000), rng));
    out.push_back((dir / name).string());
  }
  return out;
}

// `count` large documents of about `mb` MB each, each one distinct.
std::vector<std::string> make_large(const fs::path& dir, int count, unsigned mb) {
  fs::create_directories(dir);
  std::vector<std::string> out;
  for (int i = 1; i <= count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "b%03d.pdf", i);
    dravik_bench::make_pdf(mb, dir / name);
    // A PDF comment line after the end carries i, so two files differ even where make_pdf writes
    // the same bytes for the same size.
    std::ofstream(dir / name, std::ios::binary | std::ios::app) << "% " << i << "\n";
    out.push_back((dir / name).string());
  }
  return out;
}

// Keeps the JSON of the latest failure, whether of one file or of the whole batch; a later one
// replaces an earlier one. run_list reads it once the run has ended.
class Counter final : public BulkProgressSink {
 public:
  void emit(BulkProgressEvent event) override {
    if (std::holds_alternative<progress::FileSucceeded>(event)) ++succeeded;
    if (std::holds_alternative<progress::FileFailed>(event)) last_failure = bulk_progress_json(event);
    if (std::holds_alternative<progress::BatchAborted>(event)) last_failure = bulk_progress_json(event);
  }
  std::size_t succeeded = 0;
  std::string last_failure;
};

// `info` is filled only when use_module returns true. run_list and the raw rate borrow the worker
// by reference, so a Token must outlive them.
struct Token {
  std::unique_ptr<wk::TokenWorker> worker;
  dravik_qes_core::pkcs11::CertInfo info;
};

// The module the settings approve, by path and digest, and a worker over it with the card's certificate.
bool use_module(Token& token, const fs::path& data_dir, const std::string& module, const Der& cert) {
  // Each call replaces the whole config, so the approval of the fault module later takes the place
  // of SoftHSM2's. The path goes into the JSON as it stands and must hold no quote or backslash.
  write_all(data_dir / "config.json", "{\"pkcs11_module_path\":\"" + module + "\",\"pkcs11_module_sha256\":\"" +
                                          dravik_qes_core::app_dirs::sha256_hex(std::string_view(read_all(module))) +
                                          "\"}\n");
  // Destroys an earlier worker before the next is built; the assignment alone would build the new
  // one while the old still existed.
  token.worker.reset();
  // The lambda holds its own copy of the path, because the worker outlives this call and its
  // arguments.
  token.worker = std::make_unique<wk::TokenWorker>(wk::TokenWorkerConfig{
      [module] { return std::vector<dravik_qes_core::pkcs11::ModuleCandidate>{{module, std::nullopt}}; },
      dravik_qes_core::child::fixed_program(kDesktop), dravik_qes_core::child::fixed_program(kSealrunner)});
  // Blocks until the certificates are listed, so a module that cannot be used is reported here and
  // not in the middle of a timed run.
  auto listed = wk::token_worker_request(wk::token_worker_sender(*token.worker)).wait();
  if (!listed) {
    std::fprintf(stderr, "bulk-bench: listing failed: %s\n", dravik_qes_core::pkcs11::token_worker_error_text(listed.error()).c_str());
    return false;
  }
  for (const auto& c : *listed) {
    // Compares the whole DER, so another certificate on the token is passed over even if its label
    // or id is the same. The entry found also supplies the thumbprint that run_list puts in its
    // input.
    if (c.der == cert) {
      token.info = c;
      return true;
    }
  }
  std::fprintf(stderr, "bulk-bench: the card's certificate is not listed\n");
  return false;
}

// What the runs have in common: the root that goes into the signing context, the signer's
// certificate as DER, and the report folder that clear_outputs removes after each run.
struct Rig {
  kit::Issued root;
  Der cert;
  fs::path reports;
};

// `seconds` is wall time for the bulk run alone, and `ok` is the run's own count of signed files.
// `failure` stays empty when no file failed and the batch was not aborted.
struct RunFigures {
  double seconds = 0;
  std::uint64_t ok = 0;
  long vm_hwm_kib = 0;
  std::vector<BulkFileTimes> times;
  std::string failure;
};

// Makes one bulk run over `files` and measures it. Level 0 goes with null services for B-B, level
// 1 with a timestamp service for B-T. Each call builds its own client and session, so no run
// continues the session of another, and that set-up is done before the clock starts.
RunFigures run_list(runtime::Runtime& rt, Token& token, const Rig& rig, const std::vector<std::string>& files,
                    std::uint8_t level, std::shared_ptr<TimestampServices> services) {
  BulkRunInput in;
  in.files = files;
  in.role_name = "Onaylayan";
  in.cert_thumbprint = token.info.thumbprint;
  // The default appearance is used twice, parsed into a policy here and as wire in the slots
  // below, so that both describe the same stamp.
  in.prepare.context = bulk_signing_context(
      dravik_qes_core::appearance::policy_from_wire(dravik_qes_core::appearance::default_appearance_wire()), level,
      {rig.root.der}, "Bench Imzaci", "Bench Kok", rig.cert, false);
  in.prepare.slots.appearance = dravik_qes_core::appearance::default_appearance_wire();
  in.prepare.slots.rect = {0.1, 0.1, 0.3, 0.08};
  in.prepare.role_name = "Onaylayan";
  in.report_dir = rig.reports;
  in.settings.level = level;
  in.settings.services = std::move(services);
  RunFigures figures;
  // The callback moves into the run together with `in`, so the vector is shared: the run appends
  // to it, and this function empties it after the run is over.
  auto times = std::make_shared<std::vector<BulkFileTimes>>();
  in.on_file_times = [times](const BulkFileTimes& t) { times->push_back(t); };

  Counter events;
  auto client = std::make_shared<wk::Proto3Client>(*token.worker, token.info, false, wk::Proto3Timeouts{},
                                                   dravik_qes_core::child::fixed_program(kSealrunner));
  SigningSession session(client);
  const std::string pin = "1234";
  // Comes after the set-up and right before the clock: the peak is then the run's own, and the
  // cost of the trim is not in its time.
  reset_peak_rss();
  const auto start = Clock::now();
  // run_on blocks this thread until the coroutine ends, which lets the event sink be a local that
  // the run reports to.
  auto outcome = dravik_bench::run_on(rt, bulk_run_files(rt, std::move(in), wk::SecretBytes(std::vector<std::uint8_t>(pin.begin(), pin.end())),
                                           session, std::make_shared<std::atomic<bool>>(false), events, nullptr));
  // The clock is read first, so reading /proc is not timed. The peak has to be read before the
  // next run_list call, which resets it.
  figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  figures.vm_hwm_kib = dravik_bench::self_status_kib("VmHWM");
  figures.ok = outcome.ok;
  figures.times = std::move(*times);
  figures.failure = events.last_failure;
  return figures;
}

// The signed outputs of a nested run and its report go, so the next run starts from the same folders.
void clear_outputs(const std::vector<std::string>& files, const Rig& rig) {
  // With an error code a missing folder is no failure. Files of one list share a folder, so the
  // first pass removes its imzali and the later ones find nothing.
  std::error_code ec;
  for (const auto& f : files) fs::remove_all(fs::path(f).parent_path() / "imzali", ec);
  fs::remove_all(rig.reports, ec);
}

// Prints the mean of each step. Preparation goes on off-thread and can overlap the other steps, so
// the four means need not add up to the run time per file.
void print_times(const char* what, const RunFigures& r) {
  if (r.times.empty()) return;
  double prep = 0, card = 0, fin = 0, write = 0;
  for (const auto& t : r.times) {
    prep += static_cast<double>(t.prepare_us);
    card += static_cast<double>(t.card_us);
    fin += static_cast<double>(t.finish_us);
    write += static_cast<double>(t.write_us);
  }
  // Divides by the file count and turns microseconds into milliseconds at once: a sum of 900000 us
  // over 200 files is 900000 / 200000 = 4.5 ms.
  const double n = static_cast<double>(r.times.size()) * 1000.0;
  std::printf("  %-34s per file, ms: preparation (off-thread) %.2f, card %.2f, finish %.2f, write %.2f\n", what,
              prep / n, card / n, fin / n, write / n);
}

// Prints each target as it is judged and counts the misses; main turns that count into the exit
// status at the end.
struct Verdicts {
  int missed = 0;
  void check(bool ok, const char* what) {
    std::printf("  target %-58s %s\n", what, ok ? "met" : "MISSED");
    if (!ok) ++missed;
  }
};

// Starts one sha256sum per file, one after another, so the baseline contains a process start for
// each file as well as the hashing.
double file_seconds_sha256sum(const std::vector<std::string>& files) {
  double ms = 0;
  for (const auto& f : files) ms += dravik_bench::run_command({"sha256sum", f}, true).ms;
  return ms / 1000.0;
}

// The peak-memory bound grows with this size. An empty list gives 0.
std::uint64_t largest_of(const std::vector<std::string>& files) {
  std::uint64_t big = 0;
  for (const auto& f : files) big = std::max<std::uint64_t>(big, fs::file_size(f));
  return big;
}

}  // namespace

// Builds the token, the authority and the documents, scans them, measures R, makes the runs, and
// only then prints and judges. The order matters: the environment is set before anything reads it,
// the scan comes before the signing, and R before the figures that use it. Failed set-up returns
// 1, as does a missed target on a machine with enough processors.
int main(int argc, char** argv) {
  int small = 200, large = 20;
  unsigned large_mb = 20;
  std::string disk_arg;
  // Options are read as name and value pairs. An unknown name is skipped with its value, and a
  // last argument without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    // atoi gives 0 for text that is no number, and the lower limits catch that: "--small x" runs 1
    // document. The limit of 5 for --large is needed because large_five takes the first five
    // files.
    if (a == "--small") small = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--large") large = std::max(5, std::atoi(argv[i + 1]));
    else if (a == "--large-mb") large_mb = static_cast<unsigned>(std::max(1, std::atoi(argv[i + 1])));
    else if (a == "--disk") disk_arg = argv[i + 1];
  }
  // The slow token's module is approved only from a system folder: a private /opt, made while this process has
  // one thread (a new mount namespace needs that), as the test launcher does.
  const bool private_opt = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                           ::mount("dravik-bench-opt", "/opt", "tmpfs", 0, "mode=0755") == 0;

  // May be 0 where the count is unknown; that also falls under 4, so the targets are then not
  // judged.
  const unsigned cores = std::thread::hardware_concurrency();
  char tmpl[] = "/dev/shm/dravik-bulk-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    std::fprintf(stderr, "bulk-bench: no tmpfs folder under /dev/shm\n");
    return 1;
  }
  const fs::path dir = tmpl;
  std::string disk_tmpl = (disk_arg.empty() ? kBin : disk_arg) + "/bulk-bench-disk-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so the string itself is the folder's
  // path afterwards.
  if (::mkdtemp(disk_tmpl.data()) == nullptr) {
    std::fprintf(stderr, "bulk-bench: cannot make a folder on the build disk\n");
    return 1;
  }
  const fs::path disk = disk_tmpl;
  // The token folder has to exist before softhsm2-util creates a token in it.
  fs::create_directories(dir / "tokens");
  fs::create_directories(dir / "home");
  // One statement, so the stream is closed before the first tool reads the file. SOFTHSM2_CONF,
  // set next, is inherited by the tools and by the children started later.
  std::ofstream(dir / "softhsm2.conf") << "directories.tokendir = " << (dir / "tokens").string()
                                       << "\nobjectstore.backend = file\nlog.level = ERROR\n";
  ::setenv("SOFTHSM2_CONF", (dir / "softhsm2.conf").c_str(), 1);
  ::setenv("HOME", (dir / "home").c_str(), 1);
  // canonical throws when the library is not there, which ends the benchmark before any token
  // work. It also resolves links, so the path approved is that of the real file.
  const std::string softhsm = fs::canonical("/usr/lib/softhsm/libsofthsm2.so").string();
  // Asked for only after HOME was changed, so a data folder derived from HOME lies in the
  // temporary folder and not among the user's own settings.
  auto data_dir = dravik_qes_core::app_dirs::data_dir();
  if (!data_dir) return 1;
  fs::create_directories(*data_dir);

  // The signer under its own root, its key and certificate on the SoftHSM2 token "Kart".
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  Rig rig;
  rig.root = kit::make_root("Bench Kok", now - 86400, now + 86400 * 365);
  rig.reports = dir / "reports";
  kit::Key key = kit::make_rsa_key(2048);
  // Taken now because the key is moved into kit::issue below and can no longer be read from here
  // afterwards.
  const std::string key_pem = dravik_bench::pkcs8_pem(key.get());
  {
    kit::CertSpec spec;
    spec.subject = {{"C", "TR"}, {"CN", "Bench Imzaci"}};
    // An hour back to 30 days ahead lies inside the root's span of a day back to 365 days ahead,
    // so the certificate is never valid while its root is not.
    spec.not_before = now - 3600;
    spec.not_after = now + 86400 * 30;
    spec.extensions = {{"keyUsage", "critical,nonRepudiation"}};
    rig.cert = kit::issue(rig.root, spec, std::move(key)).der;
  }
  // These two files feed both tokens: SoftHSM2 imports them here and the fault module's config
  // names them later, so both sign with the same key and certificate.
  write_all(dir / "signer.der", std::string(rig.cert.begin(), rig.cert.end()));
  write_all(dir / "signer.pem", key_pem);
  // The token must exist before the key and the certificate go in. The same id, b1, on both is
  // what ties the certificate to its private key.
  if (!must({"softhsm2-util", "--init-token", "--free", "--label", "Kart", "--so-pin", "5678", "--pin", "1234"}) ||
      !must({"softhsm2-util", "--import", (dir / "signer.pem").string(), "--token", "Kart", "--label", "Bench",
             "--id", "b1", "--pin", "1234"}) ||
      !must({"pkcs11-tool", "--module", softhsm, "--login", "--pin", "1234", "--write-object",
             (dir / "signer.der").string(), "--type", "cert", "--id", "b1", "--label", "Bench"})) {
    return 1;
  }

  // The kit authority with its root approved and its CRL on 127.0.0.1.
  kit::CrlServer crls;
  // The server comes first because its URL is written into the certificate; the CRL comes after,
  // since it is signed with the key made here. It is valid for an hour from the start, which the
  // B-T runs have to fit in.
  const kit::TsaIdentity tsa_id = kit::make_tsa_identity_with_crl_points({crls.url("/tsa.crl")});
  crls.serve("/tsa.crl", kit::make_crl(tsa_id.root.subject, tsa_id.root.key, now - 60, now + 3600), kit::CrlServe::Der);
  {
    const auto roots = dravik_qes_core::app_dirs::trusted_roots_dir();
    if (!roots) return 1;
    fs::create_directories(*roots);
    // The digest of the root serves both as its file name and as the id to approve. The file is
    // written before the approval that refers to it.
    const std::string hex_id = dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(tsa_id.root.der));
    write_all(*roots / (hex_id + ".pem"), kit::to_pem(tsa_id.root.der));
    if (!trust_store::approve_extra_root(*roots, hex_id, hex_id + ".pem")) return 1;
  }
  kit::KitTsa tsa(tsa_id);

  const auto small_files = make_small(dir / "small", small);
  const auto disk_files = make_small(disk / "small", small);
  const auto large_files = make_large(dir / "large", large, large_mb);
  // Needs at least five large files, which the limit on --large ensures.
  const std::vector<std::string> large_five(large_files.begin(), large_files.begin() + 5);
  // With --small under 20 the B-T list is shorter, and the pacing target below is then left out.
  const auto bt_files = std::vector<std::string>(small_files.begin(), small_files.begin() + std::min(small, 20));

  // The scan, as bulk_scan runs it: one scan child per document, each recorded for the run.
  const auto scan_start = Clock::now();
  // One job covers the three folders the runs sign from; the B-T list and the five large files are
  // parts of them. It has to end before the first run_list call, since the rows go into the global
  // registry of this same process.
  auto scanned = bulk_scan_job(
      {(dir / "small").string(), (disk / "small").string(), (dir / "large").string()},
      std::make_shared<std::atomic<bool>>(false), [](const std::vector<std::string>& paths, const ScanCancelFlag& cancel) {
        return verify_child::bulk_scan_rows(paths, cancel, BulkScanRegistry::global(),
                                            dravik_qes_core::child::fixed_program(kDesktop));
      });
  const double scan_s = std::chrono::duration<double>(Clock::now() - scan_start).count();
  const auto readable = std::count_if(scanned.begin(), scanned.end(), [](const BulkScanEntry& e) { return e.readable; });

  Token token;
  if (!use_module(token, *data_dir, softhsm, rig.cert)) return 1;
  const std::vector<std::uint8_t> pin = {'1', '2', '3', '4'};
  // Makes as many signatures as there are small files, on the same worker and certificate as the
  // runs, so R and the runs are measured on one token.
  const auto raw = dravik_bench::proto3_sign_rate(*token.worker, token.info, rig.cert, dravik_qes_core::sign_proto::KeyKind::Rsa,
                                                  kSealrunner, small, pin);
  // A single unverified signature stops the benchmark too, because the overhead and large-file
  // targets are computed from R.
  if (!raw.error.empty() || raw.verified != small) {
    std::fprintf(stderr, "bulk-bench: the raw rate failed: %s\n", raw.error.c_str());
    return 1;
  }
  const double R = raw.per_second();

  // One runtime serves all the runs and is built before the first, so its start is in none of
  // their times.
  runtime::Runtime rt(0);
  const auto small_run = run_list(rt, token, rig, small_files, 0, nullptr);
  // Outputs are removed after each run because the lists overlap: the B-T runs sign small files
  // again, and the run over all large files includes the five signed before it.
  clear_outputs(small_files, rig);
  const auto disk_run = run_list(rt, token, rig, disk_files, 0, nullptr);
  clear_outputs(disk_files, rig);
  const auto five_run = run_list(rt, token, rig, large_five, 0, nullptr);
  clear_outputs(large_five, rig);
  const auto large_run = run_list(rt, token, rig, large_files, 0, nullptr);
  clear_outputs(large_files, rig);
  // The large files lie on a tmpfs, so the run and this baseline both read from memory and no disk
  // speed enters the comparison.
  const double sha_s = file_seconds_sha256sum(large_files);
  const std::uint64_t largest = largest_of(large_files);

  // B-T on the kit authority: the real pacing, then none.
  auto services = [&](std::chrono::milliseconds interval) {
    // Each call makes its own inner service, so the unpaced run starts with none of the paced
    // run's state. The target is plain HTTP on the loopback port of the kit authority.
    auto inner = std::make_shared<BulkRunServices>(
        rt, tsa::BulkTimestampChoice{tsa::DirectTarget{"http://127.0.0.1:" + std::to_string(tsa.port()) + "/", std::nullopt,
                                                       std::nullopt}});
    return std::make_shared<PacedServices>(interval, inner, false);
  };
  const auto paced_run = run_list(rt, token, rig, bt_files, 1, services(std::chrono::milliseconds(500)));
  clear_outputs(bt_files, rig);
  const auto unpaced_run = run_list(rt, token, rig, bt_files, 1, services(std::chrono::milliseconds(0)));
  clear_outputs(bt_files, rig);

  // The slow token: the fault module signing with the same key, 50 ms a signature.
  std::optional<dravik_bench::SignRate> slow_raw;
  // Both optionals stay empty without a private /opt or when the module cannot be listed; the
  // slow-token figures and target are then skipped.
  std::optional<RunFigures> slow_run;
  if (private_opt) {
    const fs::path module = "/opt/dravik-bench/libfault-slow.so";
    fs::create_directories(module.parent_path());
    fs::copy_file(kBin + "/test-modules/libdravik_fault_pkcs11.so", module, fs::copy_options::overwrite_existing);
    write_all(dir / "fault.conf", "slot 1 label=Kart serial=K1\ncert 1 der=" + (dir / "signer.der").string() +
                                      " id=b1\nkey 1 id=b1 sign=pem:" + (dir / "signer.pem").string() +
                                      " sign_delay_ms=50\n");
    ::setenv("FAULT_P11_CONFIG", (dir / "fault.conf").c_str(), 1);
    // FAULT_P11_CONFIG is set before this worker exists, so that children it starts inherit it. A
    // separate Token leaves the SoftHSM2 worker as it is.
    Token slow;
    if (use_module(slow, *data_dir, module.string(), rig.cert)) {
      // Forty signatures at 50 ms apiece are about 2 s, enough for a steady R' without repeating
      // the full list.
      slow_raw = dravik_bench::proto3_sign_rate(*slow.worker, slow.info, rig.cert, dravik_qes_core::sign_proto::KeyKind::Rsa,
                                                kSealrunner, 40, pin);
      slow_run = run_list(rt, slow, rig, small_files, 0, nullptr);
      clear_outputs(small_files, rig);
    }
  }

  // The figures.
  std::printf("bulk-bench: %u logical processors; files on a tmpfs unless said\n", cores);
  std::printf("  scan of %zu documents (%ld readable): %.2f s\n", scanned.size(), static_cast<long>(readable), scan_s);
  std::printf("  raw protocol-3 rate R on SoftHSM2 RSA-2048: %.1f signatures/s (%d/%d verified, %.2f s)\n", R,
              raw.verified, raw.count, raw.seconds);
  // Takes the card's share, n / R, out of the run and spreads the rest over the files. 200 files
  // in 3 s at R = 100 give (3 - 2) / 200, or 5 ms. The result is negative when a run beats the raw
  // rate.
  const auto per_file_overhead = [&](const RunFigures& r, int n) {
    return (r.seconds - n / R) / n * 1000.0;
  };
  std::printf("  %d small at B-B:        %6.2f s, %zu signed, overhead per file %.2f ms\n", small, small_run.seconds,
              static_cast<std::size_t>(small_run.ok), per_file_overhead(small_run, small));
  print_times("small at B-B:", small_run);
  std::printf("  %d small at B-B (disk): %6.2f s, %zu signed, overhead per file %.2f ms\n", small, disk_run.seconds,
              static_cast<std::size_t>(disk_run.ok), per_file_overhead(disk_run, small));
  print_times("small at B-B (build disk):", disk_run);
  std::printf("  %d large (%.1f MB) at B-B: %6.2f s, %zu signed; sha256sum of the files %.2f s + %d / R = %.2f s\n", large,
              static_cast<double>(largest) / 1e6, large_run.seconds, static_cast<std::size_t>(large_run.ok), sha_s, large,
              sha_s + large / R);
  print_times("large at B-B:", large_run);
  std::printf("  peak memory (VmHWM): 5 large %ld KiB, %d large %ld KiB; bound 4 x largest + 128 MiB = %llu KiB\n",
              five_run.vm_hwm_kib, large, large_run.vm_hwm_kib,
              static_cast<unsigned long long>((4 * largest + (128ull << 20)) / 1024));
  std::printf("  %zu small at B-T paced 500 ms: %.2f s; unpaced: %.2f s\n", bt_files.size(), paced_run.seconds,
              unpaced_run.seconds);
  print_times("small at B-T (paced):", paced_run);
  if (slow_raw && slow_run) {
    std::printf("  slow token (50 ms in C_Sign): R' %.1f signatures/s (%d/%d verified); %d small at B-B %.2f s = %.1f files/s, %zu signed\n",
                slow_raw->per_second(), slow_raw->verified, slow_raw->count, small, slow_run->seconds,
                small / slow_run->seconds, static_cast<std::size_t>(slow_run->ok));
    print_times("small at B-B (slow token):", *slow_run);
  } else {
    std::printf("  slow token: not measured (a private /opt needs root)\n");
  }
  for (const auto* r : {&small_run, &disk_run, &five_run, &large_run, &paced_run, &unpaced_run}) {
    if (!r->failure.empty()) std::printf("  a run reported: %s\n", r->failure.c_str());
  }

  Verdicts v;
  // Counts are compared with the length of each list, so a run that failed early cannot pass for a
  // fast one.
  v.check(small_run.ok == static_cast<std::uint64_t>(small) && disk_run.ok == static_cast<std::uint64_t>(small) &&
              large_run.ok == static_cast<std::uint64_t>(large) && five_run.ok == 5 && paced_run.ok == bt_files.size() &&
              unpaced_run.ok == bt_files.size(),
          "every file of every run signed");
  v.check(per_file_overhead(small_run, small) <= 10.0, "small: overhead per file <= 10 ms");
  // With 1.0 s of sha256sum, 20 files and R = 100, the limit is 1.3 x (1.0 + 0.2) = 1.56 s.
  v.check(large_run.seconds <= 1.3 * (sha_s + large / R), "large: run <= 1.3 x (sha256sum + n / R)");
  // For a largest file of 20000000 bytes this is (80000000 + 134217728) / 1024 = 209197 KiB. It
  // depends on the largest file and not on the number of files.
  const long bound_kib = static_cast<long>((4 * largest + (128ull << 20)) / 1024);
  v.check(large_run.vm_hwm_kib <= bound_kib && five_run.vm_hwm_kib <= bound_kib, "large: peak <= 4 x largest + 128 MiB");
  // Checks that memory does not grow with the list. The difference counts both ways: a peak of
  // 200000 KiB over five files allows 20000 KiB above or below.
  v.check(std::abs(large_run.vm_hwm_kib - five_run.vm_hwm_kib) <= five_run.vm_hwm_kib / 10,
          "large: peak of 20 within 10% of the peak of 5");
  // The 9.5 s hold for 20 files only: the first need not wait, and the other 19 wait 0.5 s each.
  // Ten files would give 4.5 s.
  if (bt_files.size() == 20) {
    v.check(paced_run.seconds >= 9.5 && paced_run.seconds <= 9.5 + unpaced_run.seconds + 1.0,
            "B-T paced: 9.5 s <= run <= 9.5 s + unpaced + 1 s");
  }
  if (slow_raw && slow_run) {
    // At R' = 18 the run must reach 16.2 files/s, so 200 files may take about 12.3 s.
    v.check(slow_run->ok == static_cast<std::uint64_t>(small) && small / slow_run->seconds >= 0.9 * slow_raw->per_second(),
            "slow token: rate >= 0.9 x R'");
  }

  std::error_code ec;
  // The error code keeps a folder that cannot be removed from changing the exit status. The
  // private /opt goes away with this process's mount namespace.
  fs::remove_all(dir, ec);
  fs::remove_all(disk, ec);
  // Returns 0 whatever was missed, so a small machine does not fail on its speed.
  if (cores < 4) {
    std::printf("bulk-bench: this machine has %u logical processors (fewer than 4): the targets are shown, not judged\n",
                cores);
    return 0;
  }
  return v.missed == 0 ? 0 : 1;
}
