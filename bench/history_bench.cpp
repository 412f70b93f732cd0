// history-bench: verification of signature histories and of odd documents, beside pdfsig of the same files.
// It builds its files itself: the 1 MB document signed one after another at B-B, and at B-LTA (signature with a
// timestamp, then long-term data and a document timestamp after each, against `kit-tsa --ltv-pki`), kept at
// each listed length; a one-page document holding 32,768 annotations; one with 100,000 small objects; one whose
// page lists one large annotation 100,000 times. Each file is verified in process (verify_file_dispatch, offline,
// the kit's root the only extra one, in a forked child so that its peak memory is its own) and by
// `pdfsig -no-ocsp -nssdir` (an NSS database holding the root), in interleaved rounds; it prints the medians, the
// ratio, the cost per signature and the peaks. The odd documents are also signed (`pades-bench`, B-B) in a child each round, with the time and peak of that child.
// Loopback only; it prints figures and asserts nothing about time.
//   history-bench --kit-tsa PATH --pades-bench PATH [--dir DIR] [--counts 1,4,8,16,25] [--rounds 5]
//                 [--annots 32768] [--objects 100000] [--repeats 100000] [--no-odd] [--no-history]
//   history-bench --profile FILE --root ROOT.der [--times N]   (N verifications in this process, for perf/callgrind)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bench_args.h"
#include "bench_files.h"
#include "child_run.h"
#include "kit/classic_pdf.h"
#include "sized_pdf.h"
#include "verify/dispatch.h"

namespace {

namespace fs = std::filesystem;
namespace v = dravik_qes_core::verify;
using dravik_bench::ChildRun;

#ifndef DRAVIK_BENCH_BINARY_DIR
#define DRAVIK_BENCH_BINARY_DIR ""
#endif

// A file mapped read-only for the whole run; the children inherit the mapping, not a copy.
struct Mapped {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  explicit Mapped(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size == 0) {
      if (fd >= 0) ::close(fd);
      return;
    }
    void* map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return;
    data = static_cast<const std::uint8_t*>(map);
    size = static_cast<std::size_t>(st.st_size);
  }
  ~Mapped() {
    if (data != nullptr) ::munmap(const_cast<std::uint8_t*>(data), size);
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  std::span<const std::uint8_t> bytes() const { return {data, size}; }
};

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  const std::string s = dravik_bench::read_whole_file(path);
  return {s.begin(), s.end()};
}

// The kit's authority and CRL server as a child whose standard input we hold: it serves until we close it.
struct KitTsa {
  pid_t pid = -1;
  int to_child = -1;
  unsigned port = 0;
  bool start(const std::string& program, const fs::path& dir) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return false;
    std::fflush(nullptr);
    pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::execl(program.c_str(), program.c_str(), "--ltv-pki", dir.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_child = in[1];
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    return std::sscanf(line.c_str(), "port %u", &port) == 1;
  }
  ~KitTsa() {
    if (to_child >= 0) ::close(to_child);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }
};

// One verification in a forked child, which writes "<signatures> <passed>" into a pipe for the first round's check.
struct VerifyRun {
  ChildRun run;
  unsigned signatures = 0;
  unsigned passed = 0;
};

VerifyRun verify_in_child(const Mapped& file, const std::vector<std::uint8_t>& root, std::int64_t now) {
  int fds[2];
  VerifyRun out;
  if (::pipe(fds) != 0) return out;
  out.run = dravik_bench::run_body([&] {
    ::close(fds[0]);
    const v::VerifyReport r = v::verify_file_dispatch(file.bytes(), std::nullopt, {root}, now);
    unsigned passed = 0;
    for (const auto& s : r.signatures) passed += s.indication == v::Indication::TotalPassed ? 1u : 0u;
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%zu %u\n", r.signatures.size(), passed);
    return ::write(fds[1], line, static_cast<std::size_t>(n)) == n ? 0 : 1;
  });
  ::close(fds[1]);
  char buf[64] = {};
  const ssize_t got = ::read(fds[0], buf, sizeof buf - 1);
  ::close(fds[0]);
  if (got > 0) std::sscanf(buf, "%u %u", &out.signatures, &out.passed);
  return out;
}

struct Median {
  double ms = 0;
  double cpu_ms = 0;
  long peak_kib = 0;  // the highest of the runs
  int exit_code = 0;  // the first non-zero one
};

Median median_of(const std::vector<ChildRun>& runs) {
  std::vector<double> ms, cpu;
  Median m;
  for (const auto& r : runs) {
    ms.push_back(r.ms);
    cpu.push_back(r.cpu_ms);
    m.peak_kib = std::max(m.peak_kib, r.peak_kib);
    if (m.exit_code == 0) m.exit_code = r.exit_code;
  }
  m.ms = dravik_bench::median(ms);
  m.cpu_ms = dravik_bench::median(cpu);
  return m;
}

// The objects of a document in order, numbered from 1.
struct PdfWriter {
  std::vector<std::string> objects;
  void obj(std::string text) { objects.push_back(std::move(text)); }
  bool write(const fs::path& path) const {
    const std::string body = dravik_test::classic_pdf(objects);
    dravik_bench::write_whole_file(path, body);
    return fs::file_size(path) == body.size();
  }
};

// A one-page document whose page holds `count` square annotations, each an object of its own.
bool make_annotations_pdf(unsigned count, const fs::path& path) {
  PdfWriter w;
  w.obj("<< /Type /Catalog /Pages 2 0 R >>");
  w.obj("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  std::string annots = "[";
  for (unsigned i = 0; i < count; ++i) annots += std::to_string(5 + i) + " 0 R ";
  annots += "]";
  w.obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Annots " + annots + " >>");
  const std::string content = "BT /F1 12 Tf 72 700 Td (annotations) Tj ET\n";
  w.obj("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  for (unsigned i = 0; i < count; ++i) {
    const unsigned x = 10 + (i % 128) * 4, y = 10 + (i / 128) % 256 * 3;
    w.obj("<< /Type /Annot /Subtype /Square /Rect [" + std::to_string(x) + " " + std::to_string(y) + " " +
          std::to_string(x + 3) + " " + std::to_string(y + 2) + "] /P 3 0 R /F 4 /C [1 0 0] >>");
  }
  return w.write(path);
}

// A one-page document whose page lists one large annotation (a 256 KiB text of its own) `count` times.
bool make_repeated_annotation_pdf(unsigned count, const fs::path& path) {
  PdfWriter w;
  w.obj("<< /Type /Catalog /Pages 2 0 R >>");
  w.obj("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  std::string annots = "[";
  for (unsigned i = 0; i < count; ++i) annots += "5 0 R ";
  annots += "]";
  w.obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Annots " + annots + " >>");
  const std::string content = "BT /F1 12 Tf 72 700 Td (one annotation) Tj ET\n";
  w.obj("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  std::string text;
  for (int i = 0; text.size() < 256 * 1024; ++i) text += "Satir " + std::to_string(i) + " ";
  w.obj("<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /P 3 0 R /Contents (" + text + ") >>");
  return w.write(path);
}

// A one-page document whose page's property list names `count` small dictionaries, each an object of its own.
bool make_many_objects_pdf(unsigned count, const fs::path& path) {
  PdfWriter w;
  w.obj("<< /Type /Catalog /Pages 2 0 R >>");
  w.obj("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  w.obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Properties 5 0 R >> >>");
  const std::string content = "BT /F1 12 Tf 72 700 Td (objects) Tj ET\n";
  w.obj("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  std::string names = "<<";
  for (unsigned i = 0; i < count; ++i) names += " /P" + std::to_string(i) + " " + std::to_string(6 + i) + " 0 R";
  names += " >>";
  w.obj(names);
  for (unsigned i = 0; i < count; ++i) w.obj("<< /Type /OCG /Name (k" + std::to_string(i) + ") >>");
  return w.write(path);
}

struct Setup {
  std::string pades_bench;
  fs::path dir;
  unsigned port = 0;
  std::string nss;  // "sql:<folder>"
  std::vector<std::uint8_t> root;
  int rounds = 5;
  std::int64_t now = 0;
};

std::vector<std::string> sign_argv(const Setup& s, const fs::path& in, const fs::path& out, bool lta,
                                   const fs::path& lta_out) {
  std::vector<std::string> argv = {s.pades_bench, "--key", (s.dir / "signer.key").string(), "--cert",
                                   (s.dir / "signer.der").string(), "--in", in.string(), "--out", out.string()};
  if (lta) {
    argv.insert(argv.end(), {"--tsa", "127.0.0.1:" + std::to_string(s.port), "--tsa-root",
                             (s.dir / "root.der").string(), "--ltv", "--ltv-out", lta_out.string()});
  }
  return argv;
}

// Signs `in` `max` times one after another; returns the file after each signing whose count is listed.
std::vector<std::pair<unsigned, fs::path>> build_history(const Setup& s, const fs::path& in, unsigned max,
                                                         const std::vector<std::uint64_t>& keep, bool lta) {
  std::vector<std::pair<unsigned, fs::path>> kept;
  fs::path current = in;
  const std::string stem = lta ? "lta-" : "bb-";
  const auto t = dravik_bench::Clock::now();
  for (unsigned i = 1; i <= max; ++i) {
    const fs::path signed_path = s.dir / (stem + "step.pdf");
    const fs::path next = s.dir / (stem + std::to_string(i) + ".pdf");
    const ChildRun r = dravik_bench::run_command(sign_argv(s, current, lta ? signed_path : next, lta, next));
    if (r.exit_code != 0 || !fs::exists(next)) {
      std::fprintf(stderr, "history-bench: signing %s number %u failed (exit %d)\n", stem.c_str(), i, r.exit_code);
      return kept;
    }
    if (current != in && std::find(keep.begin(), keep.end(), i - 1) == keep.end()) fs::remove(current);
    current = next;
    if (std::find(keep.begin(), keep.end(), i) != keep.end()) kept.emplace_back(i, next);
  }
  std::printf("built %u %s signatures one after another in %.1f s\n", max, lta ? "B-LTA" : "B-B",
              dravik_bench::ms_since(t) / 1000.0);
  return kept;
}

struct Row {
  Median ours, pdfsig;
  unsigned signatures = 0, passed = 0;
  double mb = 0;
};

Row measure(const Setup& s, const fs::path& path) {
  Row row;
  const Mapped file(path);
  row.mb = static_cast<double>(file.size) / 1048576.0;
  std::vector<ChildRun> ours, peer;
  for (int round = 0; round < s.rounds; ++round) {
    const VerifyRun r = verify_in_child(file, s.root, s.now);
    if (round == 0) {
      row.signatures = r.signatures;
      row.passed = r.passed;
    }
    ours.push_back(r.run);
    peer.push_back(dravik_bench::run_command({"pdfsig", "-no-ocsp", "-nssdir", s.nss, path.string()}));
  }
  row.ours = median_of(ours);
  row.pdfsig = median_of(peer);
  return row;
}

void print_header() {
  std::printf("%-26s %6s %5s %9s %9s %9s %7s %9s %9s %9s %9s\n", "file", "MB", "sigs", "passed", "ours ms",
              "cpu ms", "pdfsig", "ratio", "ms/sig", "peak KiB", "pdfsig KiB");
}

void print_row(const std::string& name, const Row& r, unsigned signings) {
  const double per = signings > 0 ? r.ours.ms / signings : 0.0;
  std::printf("%-26s %6.2f %5u %9u %9.1f %9.1f %7.1f %8.2fx %9.1f %9ld %9ld%s\n", name.c_str(), r.mb, r.signatures,
              r.passed, r.ours.ms, r.ours.cpu_ms, r.pdfsig.ms, r.pdfsig.ms > 0 ? r.ours.ms / r.pdfsig.ms : 0.0, per,
              r.ours.peak_kib, r.pdfsig.peak_kib, r.ours.exit_code != 0 ? "  (our child failed)" : "");
}

void history(const Setup& s, const fs::path& input, const std::vector<std::uint64_t>& counts, bool lta) {
  const unsigned max = static_cast<unsigned>(*std::max_element(counts.begin(), counts.end()));
  const auto files = build_history(s, input, max, counts, lta);
  std::printf("\n%s history on the 1 MB document (ms/sig: our time over the signings; sigs: report entries%s)\n",
              lta ? "B-LTA" : "B-B", lta ? ", document timestamps included" : "");
  print_header();
  double first = 0;
  for (const auto& [n, path] : files) {
    const Row r = measure(s, path);
    print_row((lta ? "B-LTA x" : "B-B x") + std::to_string(n), r, n);
    if (first == 0) first = r.ours.ms / n;
    else std::printf("%-26s per-signature cost %.2fx the first row's\n", "", r.ours.ms / n / first);
  }
}

void odd(const Setup& s, const std::string& name, const fs::path& path) {
  std::vector<ChildRun> signs;
  const fs::path out = s.dir / (path.stem().string() + "-signed.pdf");
  for (int round = 0; round < s.rounds; ++round) {
    signs.push_back(dravik_bench::run_command(sign_argv(s, path, out, false, {})));
  }
  const Median sign = median_of(signs);
  const double mb = static_cast<double>(fs::file_size(path)) / 1048576.0;
  std::printf("%-26s signing (pades-bench, B-B) %9.1f ms   peak %9ld KiB (%.0fx the file; %s)\n", name.c_str(),
              sign.ms, sign.peak_kib, static_cast<double>(sign.peak_kib) / 1024.0 / mb,
              sign.exit_code == 0 ? "signed" : "FAILED");
  print_row(name + " unsigned", measure(s, path), 1);
  if (sign.exit_code == 0) print_row(name + " signed", measure(s, out), 1);
}

int profile(const fs::path& path, const fs::path& root_path, int times) {
  const Mapped file(path);
  const std::vector<std::uint8_t> root = read_bytes(root_path);
  if (file.data == nullptr || root.empty()) return 1;
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  const auto t = dravik_bench::Clock::now();
  std::size_t signatures = 0;
  for (int i = 0; i < times; ++i) signatures = v::verify_file_dispatch(file.bytes(), std::nullopt, {root}, now).signatures.size();
  std::printf("%d verifications of %zu signatures: %.1f ms each, peak %ld KiB\n", times, signatures,
              dravik_bench::ms_since(t) / times, dravik_bench::self_status_kib("VmHWM"));
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: history-bench --kit-tsa PATH --pades-bench PATH [--dir DIR] [--counts 1,4,8,16,25] "
               "[--rounds 5] [--annots 32768] [--objects 100000] [--repeats 100000] [--no-odd] [--no-history]\n"
               "       history-bench --profile FILE --root ROOT.der [--times N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Setup s;
  std::string kit_tsa, counts_text = "1,4,8,16,25", profile_file, root_file, dir;
  s.pades_bench = std::string(DRAVIK_BENCH_BINARY_DIR) + "/pades-bench";
  unsigned annots = 32768, objects = 100000, repeats = 100000;
  int times = 3;
  bool with_odd = true, with_history = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--kit-tsa") kit_tsa = next();
    else if (a == "--pades-bench") s.pades_bench = next();
    else if (a == "--dir") dir = next();
    else if (a == "--counts") counts_text = next();
    else if (a == "--rounds") s.rounds = std::max(1, std::atoi(next().c_str()));
    else if (a == "--annots") annots = static_cast<unsigned>(std::strtoul(next().c_str(), nullptr, 10));
    else if (a == "--objects") objects = static_cast<unsigned>(std::strtoul(next().c_str(), nullptr, 10));
    else if (a == "--repeats") repeats = static_cast<unsigned>(std::strtoul(next().c_str(), nullptr, 10));
    else if (a == "--no-odd") with_odd = false;
    else if (a == "--no-history") with_history = false;
    else if (a == "--profile") profile_file = next();
    else if (a == "--root") root_file = next();
    else if (a == "--times") times = std::max(1, std::atoi(next().c_str()));
    else return usage();
  }
  if (!profile_file.empty()) return root_file.empty() ? usage() : profile(profile_file, root_file, times);
  if (kit_tsa.empty()) return usage();
  if (dir.empty()) {
    char tmpl[] = "/tmp/history-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    dir = tmpl;
  }
  s.dir = dir;
  fs::create_directories(s.dir);
  KitTsa tsa;
  if (!tsa.start(kit_tsa, s.dir)) {
    std::fprintf(stderr, "history-bench: %s did not start\n", kit_tsa.c_str());
    return 1;
  }
  s.port = tsa.port;
  s.root = read_bytes(s.dir / "root.der");
  s.now = static_cast<std::int64_t>(std::time(nullptr));
  const fs::path nss = s.dir / "nss";
  fs::create_directories(nss);
  s.nss = "sql:" + nss.string();
  dravik_bench::run_command({"certutil", "-N", "-d", s.nss, "--empty-password"});
  dravik_bench::run_command({"certutil", "-A", "-d", s.nss, "-n", "root", "-t", "C,,", "-i",
                             (s.dir / "root.der").string()});
  std::printf("files in %s, authority on 127.0.0.1:%u, %d rounds, medians\n", s.dir.c_str(), s.port, s.rounds);
  std::printf("load average before  %s\n", dravik_bench::load_average().c_str());
  // A forked child's peak starts from what it shares with this process.
  std::printf("bench process        %ld KiB resident (a verifying child's peak counts it)\n",
              dravik_bench::self_status_kib("VmRSS"));
  if (with_history) {
    const fs::path input = s.dir / "input-1mb.pdf";
    if (!dravik_bench::make_pdf(1, input)) return 1;
    const auto counts = dravik_bench::size_list(counts_text);
    history(s, input, counts, false);
    history(s, input, counts, true);
  }
  if (with_odd) {
    const fs::path a = s.dir / "annotations.pdf", o = s.dir / "objects.pdf", r = s.dir / "repeated-annotation.pdf";
    if (!make_annotations_pdf(annots, a) || !make_many_objects_pdf(objects, o) ||
        !make_repeated_annotation_pdf(repeats, r)) {
      return 1;
    }
    std::printf("\nodd documents, unsigned and signed once at B-B\n");
    print_header();
    odd(s, std::to_string(annots) + " annotations", a);
    odd(s, std::to_string(objects) + " objects", o);
    odd(s, "one annotation x" + std::to_string(repeats), r);
  }
  std::printf("load average after   %s\n", dravik_bench::load_average().c_str());
  return 0;
}
