// verify-bench: times the verification readers over one file mapped read-only (no copy of its bytes): the
// signature scan with revision states, the security-store read, the whole-file content scan and the macro scan,
// beside `openssl dgst -sha256` and `sha256sum` of the same file in the same run; prints times and peak memory.
// With --root it times the whole verification (verify_file_dispatch, offline, that root the only extra one)
// beside `openssl dgst -sha256`, `pdfsig -no-ocsp -nssdir` (an NSS database holding the root) and `sha256sum`,
// in five interleaved rounds, medians of wall and processor time, each run a child process whose peak memory is
// its own; --report also prints one line per signature, then the report as JSON.
//   verify-bench --in FILE
//   verify-bench --in FILE --root ROOT.der [--report]
//   verify-bench --in FILE --read-ways    (SHA-256 of the file read each way the kernel offers, beside a plain mapping)
//   verify-bench --make MB --out FILE     (writes a signed PDF of about MB megabytes with a store revision)
//   verify-bench --make-input MB --out FILE   (writes the unsigned one-page PDF the signing benchmarks sign)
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
#include <iterator>
#include <span>
#include <random>
#include <string>
#include <string_view>

#include <algorithm>
#include <ctime>
#include <functional>
#include <vector>

#include <openssl/evp.h>

#include "child_run.h"
#include "sized_pdf.h"
#include "pdf/content_scan.h"
#include "verify/dispatch.h"
#include "verify/dss.h"
#include "verify/office_macro_scan.h"
#include "verify/pdf_signatures.h"
#include "verify/report_json.h"

namespace {

using dravik_bench::ChildRun;
using dravik_bench::Clock;
using dravik_bench::ms_since;
namespace v = dravik_qes_core::verify;

long peak_rss_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// A one-page document with a large content stream, one signature over all of it and a store revision.
bool make(std::uint64_t megabytes, const std::string& path) {
  std::string body = "%PDF-1.7\n";
  std::mt19937_64 rng(24);
  std::string content;
  content.reserve(megabytes << 20);
  while (content.size() < (megabytes << 20)) {
    const std::uint64_t r = rng();
    content += "BT /F1 12 Tf 72 700 Td (" + std::to_string(r) + ") Tj ET\n";
  }
  std::string offsets;
  auto obj = [&](int n, const std::string& text) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", body.size());
    offsets += line;
    body += std::to_string(n) + " 0 obj\n" + text + "\nendobj\n";
  };
  const std::string hex(16384, '0');
  obj(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R] /SigFlags 3 >> >>");
  obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Annots [6 0 R] >>");
  obj(4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  obj(5, "<< /Type /Sig /SubFilter /ETSI.CAdES.detached /ByteRange [0 0000000000 0000000000 0000000000] "
         "/Contents <" + hex + "> >>");
  obj(6, "<< /FT /Sig /V 5 0 R /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R >>");
  const std::size_t xref = body.size();
  body += "xref\n0 7\n0000000000 65535 f \n" + offsets + "trailer\n<< /Size 7 /Root 1 0 R >>\nstartxref\n" +
          std::to_string(xref) + "\n%%EOF\n";
  const std::size_t open = body.find("/Contents <" + hex) + 10;
  const std::size_t c = open + hex.size() + 2;
  char range[40];
  std::snprintf(range, sizeof range, "[0 %010zu %010zu %010zu]", open, c, body.size() - c);
  body.replace(body.find("[0 0000000000 0000000000 0000000000]"), std::strlen(range), range);
  // The store revision: a catalog with /DSS and one certificate-sized item.
  std::string rev;
  std::string rev_offsets;
  auto robj = [&](int n, const std::string& text) {
    char line[40];
    std::snprintf(line, sizeof line, "%d 1\n%010zu 00000 n \n", n, body.size() + rev.size());
    rev_offsets += line;
    rev += std::to_string(n) + " 0 obj\n" + text + "\nendobj\n";
  };
  robj(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R] /SigFlags 3 >> /DSS 7 0 R >>");
  robj(7, "<< /Certs [8 0 R] >>");
  robj(8, "<< /Length 4 >>\nstream\n0\x02\x05\x00\nendstream");
  const std::size_t rxref = body.size() + rev.size();
  rev += "xref\n" + rev_offsets + "trailer\n<< /Size 9 /Root 1 0 R /Prev " + std::to_string(xref) +
         " >>\nstartxref\n" + std::to_string(rxref) + "\n%%EOF\n";
  std::ofstream out(path, std::ios::binary);
  out << body << rev;
  return static_cast<bool>(out);
}

void peer_runs(const char* path) {
  const ChildRun d = dravik_bench::run_command({"openssl", "dgst", "-sha256", path});
  std::printf("openssl dgst -sha256 %10.1f ms   peak %8ld KiB (exit %d)\n", d.ms, d.peak_kib, d.exit_code);
  const ChildRun r = dravik_bench::run_command({"sha256sum", path});
  std::printf("sha256sum            %10.1f ms   peak %8ld KiB (exit %d)\n", r.ms, r.peak_kib, r.exit_code);
}

// The median time and the median processor time of the runs; the peak is the highest of them.
ChildRun median_of_5(const std::vector<ChildRun>& runs) {
  std::vector<double> ms, cpu;
  ChildRun m = runs.front();
  for (const auto& r : runs) {
    ms.push_back(r.ms);
    cpu.push_back(r.cpu_ms);
    m.peak_kib = std::max(m.peak_kib, r.peak_kib);
  }
  m.ms = dravik_bench::median(ms);
  m.cpu_ms = dravik_bench::median(cpu);
  return m;
}

const char* indication_name(v::Indication i) {
  switch (i) {
    case v::Indication::TotalPassed: return "TOTAL_PASSED";
    case v::Indication::Indeterminate: return "INDETERMINATE";
    case v::Indication::TotalFailed: return "TOTAL_FAILED";
  }
  return "?";
}

const char* sub_indication_name(v::SubIndication s) {
  static const char* const kNames[] = {"NONE", "NO_CERTIFICATE_CHAIN_FOUND", "NO_POE", "OUT_OF_BOUNDS_NO_POE",
                                       "CRYPTO_CONSTRAINTS_FAILURE_NO_POE", "HASH_FAILURE", "SIG_CRYPTO_FAILURE",
                                       "FORMAT_FAILURE", "REVOKED", "REVOKED_CA_NO_POE", "REVOKED_NO_POE",
                                       "UDF_DIGEST_SCOPE_UNCERTAIN", "NO_SIGNING_CERTIFICATE_FOUND",
                                       "SIG_CONSTRAINTS_FAILURE"};
  return kNames[static_cast<std::size_t>(s)];
}

// The whole verification beside pdfsig and sha256sum; with `report`, the verdict of each signature.
int whole_verification(std::string_view bytes, const std::string& path, const std::string& root_path, bool report) {
  std::ifstream root_in(root_path, std::ios::binary);
  const std::vector<std::uint8_t> root((std::istreambuf_iterator<char>(root_in)), std::istreambuf_iterator<char>());
  if (root.empty()) {
    std::fprintf(stderr, "verify-bench: cannot read %s\n", root_path.c_str());
    return 1;
  }
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  if (report) {
    const v::VerifyReport r = v::verify_file_dispatch(data, std::nullopt, {root}, now);
    const auto scan = v::pdf_collect_signatures(bytes);
    for (std::size_t i = 0; i < r.signatures.size(); ++i) {
      const auto& s = r.signatures[i];
      bool whole = false;
      if (i < scan.entries.size()) whole = scan.entries[i].byte_range[2] + scan.entries[i].byte_range[3] == bytes.size();
      std::printf("%zu %s %s %s %s\n", i, indication_name(s.indication), sub_indication_name(s.sub_indication),
                  s.modified_after_signing ? "true" : "false", whole ? "true" : "false");
    }
    if (r.note) std::printf("note: %s\n", r.note->c_str());
    // Then the whole report as the program writes it, on one line.
    std::printf("%s\n", v::verify_report_text(r).c_str());
  }
  char db_template[] = "/tmp/verify-bench-nss-XXXXXX";
  const char* db = mkdtemp(db_template);
  if (db == nullptr) return 1;
  const std::string sql = std::string("sql:") + db;
  dravik_bench::run_command({"certutil", "-N", "-d", sql, "--empty-password"});
  dravik_bench::run_command({"certutil", "-A", "-d", sql, "-n", "root", "-t", "C,,", "-i", root_path});
  std::printf("load average before  %s\n", dravik_bench::load_average().c_str());
  // Rounds interleave ours and the peers, so that a change of machine load falls on all of them.
  std::vector<ChildRun> ours_runs, pdfsig_runs, sha_runs, dgst_runs;
  for (int round = 0; round < 5; ++round) {
    ours_runs.push_back(dravik_bench::run_body([&] {
      (void)v::verify_file_dispatch(data, std::nullopt, {root}, now);
      return 0;
    }));
    dgst_runs.push_back(dravik_bench::run_command({"openssl", "dgst", "-sha256", path}));
    pdfsig_runs.push_back(dravik_bench::run_command({"pdfsig", "-no-ocsp", "-nssdir", sql, path}));
    sha_runs.push_back(dravik_bench::run_command({"sha256sum", path}));
  }
  const ChildRun ours = median_of_5(ours_runs);
  const ChildRun dgst = median_of_5(dgst_runs);
  const ChildRun pdfsig = median_of_5(pdfsig_runs);
  const ChildRun sha = median_of_5(sha_runs);
  std::printf("load average after   %s\n", dravik_bench::load_average().c_str());
  std::printf("verify_file_dispatch %10.1f ms   cpu %8.1f ms   peak %8ld KiB (median of 5)\n", ours.ms, ours.cpu_ms,
              ours.peak_kib);
  std::printf("openssl dgst -sha256 %10.1f ms   cpu %8.1f ms   peak %8ld KiB (median of 5, exit %d)\n", dgst.ms,
              dgst.cpu_ms, dgst.peak_kib, dgst.exit_code);
  std::printf("pdfsig -no-ocsp      %10.1f ms   cpu %8.1f ms   peak %8ld KiB (median of 5, exit %d)\n", pdfsig.ms,
              pdfsig.cpu_ms, pdfsig.peak_kib, pdfsig.exit_code);
  std::printf("sha256sum            %10.1f ms   cpu %8.1f ms   peak %8ld KiB (median of 5)\n", sha.ms, sha.cpu_ms,
              sha.peak_kib);
  std::printf("ratios: %.2fx openssl dgst -sha256 (processor time %.2fx; target at most 1.3x for a 200 MB B-T file), "
              "%.2fx sha256sum, %.2fx pdfsig (target under 1x)\n",
              ours.ms / dgst.ms, ours.cpu_ms / dgst.cpu_ms, ours.ms / sha.ms, ours.ms / pdfsig.ms);
  std::filesystem::remove_all(db);
  return 0;
}


// SHA-256 of the whole file, page cache warm, read each way the kernel offers for one sequential pass: a plain
// read-only mapping, the mapping with each advice or populated at once, and pread() into one reused 1 MiB
// buffer. Seven interleaved rounds; the median time and page faults of each, and its ratio to the plain mapping.
int read_ways(int fd, std::size_t size) {
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  enum Way { Plain, Sequential, WillNeed, Populate, SequentialWillNeed, Read, kWays };
  const char* const names[kWays] = {"mapping",  "MADV_SEQUENTIAL", "MADV_WILLNEED", "MAP_POPULATE",
                                    "SEQUENTIAL + WILLNEED", "pread, 1 MiB buffer"};
  std::vector<double> ms[kWays], faults[kWays];
  std::vector<char> buffer(kChunk);
  for (int round = 0; round < 7; ++round) {
    for (int way = 0; way < kWays; ++way) {
      rusage before{};
      getrusage(RUSAGE_SELF, &before);
      const auto t = Clock::now();
      EVP_MD_CTX* ctx = EVP_MD_CTX_new();
      EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
      if (way == Read) {
        off_t at = 0;
        for (ssize_t n; (n = pread(fd, buffer.data(), buffer.size(), at)) > 0; at += n) {
          EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(n));
        }
      } else {
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | (way == Populate ? MAP_POPULATE : 0), fd, 0);
        if (map == MAP_FAILED) return 1;
        if (way == Sequential || way == SequentialWillNeed) madvise(map, size, MADV_SEQUENTIAL);
        if (way == WillNeed || way == SequentialWillNeed) madvise(map, size, MADV_WILLNEED);
        const char* bytes = static_cast<const char*>(map);
        for (std::size_t at = 0; at < size; at += kChunk) EVP_DigestUpdate(ctx, bytes + at, std::min(kChunk, size - at));
        munmap(map, size);
      }
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned len = 0;
      EVP_DigestFinal_ex(ctx, digest, &len);
      EVP_MD_CTX_free(ctx);
      ms[way].push_back(ms_since(t));
      rusage after{};
      getrusage(RUSAGE_SELF, &after);
      faults[way].push_back(static_cast<double>(after.ru_minflt - before.ru_minflt + after.ru_majflt - before.ru_majflt));
    }
  }
  std::printf("load average         %s\n", dravik_bench::load_average().c_str());
  const double plain = dravik_bench::median(ms[Plain]);
  for (int way = 0; way < kWays; ++way) {
    const double m = dravik_bench::median(ms[way]);
    std::printf("%-22s %8.1f ms   page faults %8.0f   %.3fx the mapping (median of 7)\n", names[way], m,
                dravik_bench::median(faults[way]), m / plain);
  }
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  std::string in;
  std::string out;
  std::string root;
  bool report = false;
  bool ways = false;
  std::uint64_t make_mb = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--report") == 0) report = true;
    if (std::strcmp(argv[i], "--read-ways") == 0) ways = true;
  }
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--root") == 0) root = argv[i + 1];
    if (std::strcmp(argv[i], "--in") == 0) in = argv[i + 1];
    if (std::strcmp(argv[i], "--out") == 0) out = argv[i + 1];
    if (std::strcmp(argv[i], "--make") == 0) make_mb = std::strtoull(argv[i + 1], nullptr, 10);
  }
  std::uint64_t input_mb = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--make-input") == 0) input_mb = std::strtoull(argv[i + 1], nullptr, 10);
  }
  if (input_mb > 0 && !out.empty()) return dravik_bench::make_pdf(static_cast<unsigned>(input_mb), out) ? 0 : 1;
  if (make_mb > 0 && !out.empty()) return make(make_mb, out) ? 0 : 1;
  if (in.empty()) {
    std::fprintf(stderr,
                 "usage: verify-bench --in FILE [--root ROOT.der [--report] | --read-ways] | --make MB --out FILE | --make-input MB "
                 "--out FILE\n");
    return 2;
  }
  const int fd = open(in.c_str(), O_RDONLY);
  struct stat st{};
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0) {
    std::fprintf(stderr, "verify-bench: cannot read %s\n", in.c_str());
    return 1;
  }
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  if (ways) {
    const int rc = read_ways(fd, size);
    close(fd);
    return rc;
  }
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return 1;
  const std::string_view bytes(static_cast<const char*>(map), size);
  std::printf("file                 %10.1f MB\n", static_cast<double>(size) / 1048576.0);
  if (!root.empty()) {
    const int rc = whole_verification(bytes, in, root, report);
    munmap(map, size);
    close(fd);
    return rc;
  }
  const long base = peak_rss_kib();
  auto t = Clock::now();
  const auto scan = v::pdf_collect_signatures(bytes);
  const double t_scan = ms_since(t);
  t = Clock::now();
  const auto dss = v::dss_read(bytes);
  const double t_dss = ms_since(t);
  t = Clock::now();
  const auto active = dravik_qes_core::pdf::pdf_active_content_scan(bytes);
  const double t_active = ms_since(t);
  t = Clock::now();
  const auto macro = v::office_macro_scan(bytes);
  const double t_macro = ms_since(t);
  std::printf("signature scan       %10.1f ms   (%zu signatures, first state %d)\n", t_scan, scan.entries.size(),
              scan.entries.empty() ? -1 : static_cast<int>(scan.entries[0].revision_state));
  std::printf("store read           %10.1f ms   (%zu certificates)\n", t_dss, dss.certs.size());
  std::printf("content scan         %10.1f ms   (verdict %d)\n", t_active, static_cast<int>(active.embedded));
  std::printf("macro scan           %10.1f ms   (verdict %d)\n", t_macro, static_cast<int>(macro));
  std::printf("readers together     %10.1f ms   peak %8ld KiB (%ld KiB above start; the mapped file counts as read)\n",
              t_scan + t_dss + t_active + t_macro, peak_rss_kib(), peak_rss_kib() - base);
  peer_runs(in.c_str());
  munmap(map, size);
  close(fd);
  return 0;
}
