// child-bench: what one scan child costs and what the bulk scan costs beside a PDF reader.
//  1. One scan-mode child over a 0-byte document, five times: wall time of the whole run from the parent,
//     and where it goes: the floor of starting any program on the same spawn path (/bin/true with the same
//     limits), the libraries mapped at start-up, the child's page faults and processor time, and the dynamic
//     loader's share (LD_DEBUG=statistics of the same child started by hand).
//  2. bulk_scan_rows over N generated PDFs (1–4 MB each), beside `pdfinfo` run once per file in the same run;
//     the scan's peak memory (a forked process; what it added to the memory it started with) beside the
//     largest file.
//   child-bench [--files N] [--dir DIR] [--program PATH]
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "bench_files.h"
#include "platform/process.h"
#include "child_run.h"
#include "child/child_program_locator.h"
#include "sized_pdf.h"
#include "verify_child/bulk_scan_rows.h"
#include "verify_child/child_run.h"

namespace {

namespace fs = std::filesystem;
namespace vc = dravik_zozo_derez::verify_child;
using dravik_bench::Clock;
using dravik_bench::ms_since;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "child-bench: %s\n", what.c_str());
  std::exit(1);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The loader's statistics of one scan child over an empty document, started by hand with its frames.
std::string loader_line(const std::string& program, const fs::path& dir) {
  const fs::path frames = dir / "empty-scan.frames";
  {
    // Kind 1 (request) and kind 2 (document, 0 bytes), each: kind byte, little-endian 32-bit length, payload.
    const std::string request = R"({"has_original":false,"online":null,"scan":true})";
    std::string bytes;
    auto frame = [&](char kind, const std::string& payload) {
      bytes.push_back(kind);
      const auto n = static_cast<std::uint32_t>(payload.size());
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
      bytes += payload;
    };
    frame(1, request);
    frame(2, "");
    dravik_bench::write_whole_file(frames, bytes);
  }
  const fs::path log = dir / "loader.txt";
  const std::string command = "DRAVIK_VERIFY_CHILD=1 LD_DEBUG=statistics '" + program + "' < '" + frames.string() +
                              "' > /dev/null 2> '" + log.string() + "'";
  (void)std::system(command.c_str());
  std::ifstream in(log);
  std::string line;
  std::smatch m;
  const std::regex total("total startup time in dynamic loader: *([0-9]+) cycles");
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, total)) return m[1].str();
  }
  return "?";
}

// How many shared objects the program maps at start-up (the loader's own listing, nothing run).
std::size_t libraries_mapped(const std::string& program) {
  const std::string command = "LD_TRACE_LOADED_OBJECTS=1 '" + program + "'";
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return 0;
  std::size_t n = 0;
  for (int c = std::fgetc(p); c != EOF; c = std::fgetc(p)) n += c == '\n';
  ::pclose(p);
  return n;
}

double cpu_mhz() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("cpu MHz")) return std::atof(line.substr(line.find(':') + 1).c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t files = 200;
  fs::path dir = fs::temp_directory_path() / "dravik-child-bench";
  std::string program;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--files" && i + 1 < argc) files = std::stoul(argv[++i]);
    else if (a == "--dir" && i + 1 < argc) dir = argv[++i];
    else if (a == "--program" && i + 1 < argc) program = argv[++i];
    else die("unknown argument " + a);
  }
  if (program.empty()) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    program = (exe.parent_path().parent_path().parent_path() / "zavi-ruzed" / "dravik-zavi-ruzed").string();
  }
  if (!fs::is_regular_file(program)) die("no desktop program at " + program + " (use --program)");
  fs::create_directories(dir);
  const auto locator = dravik_qes_core::child::fixed_program(program);

  double load[3] = {0, 0, 0};
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
    std::fclose(f);
  }
  std::printf("child-bench: program %s, load %.2f %.2f %.2f, %u processors\n", program.c_str(), load[0], load[1],
              load[2], std::thread::hardware_concurrency());

  // 1. The fixed cost.
  std::vector<double> empty_ms;
  for (int round = 0; round < 5; ++round) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    const auto t = Clock::now();
    auto facts = vc::verify_child_scan_run("", cancel, locator);
    empty_ms.push_back(ms_since(t));
    if (!facts) die("the scan child failed on an empty document");
  }
  // The same five runs again, counting what the children cost the system.
  rusage before{};
  ::getrusage(RUSAGE_CHILDREN, &before);
  for (int round = 0; round < 5; ++round) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    (void)vc::verify_child_scan_run("", cancel, locator);
  }
  rusage after{};
  ::getrusage(RUSAGE_CHILDREN, &after);
  auto cpu_ms = [](const rusage& u) {
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
  };
  // The floor: any program started on the same spawn path with the same limits, and reaped.
  std::vector<double> floor_ms;
  for (int round = 0; round < 5; ++round) {
    dravik_platform::ChildCommand c("/bin/true");
    dravik_platform::ChildLimits limits;
    limits.address_space = 1ull << 30;
    limits.no_core_dump = true;
    limits.die_with_parent = true;
    c.limits(limits).stdin_mode(dravik_platform::Stdio::Null).stdout_mode(dravik_platform::Stdio::Null)
        .stderr_mode(dravik_platform::Stdio::Null);
    const auto t0 = Clock::now();
    auto child = dravik_platform::spawn(c);
    if (!child) die("cannot start /bin/true");
    (void)child->reap_within(std::chrono::minutes(1));
    floor_ms.push_back(ms_since(t0));
  }
  std::printf("empty scan child, per run: %.1f ms of processor time, %.0f page faults; %zu libraries mapped at start-up; "
              "/bin/true on the same spawn path %.1f ms\n",
              (cpu_ms(after) - cpu_ms(before)) / 5.0, (after.ru_minflt - before.ru_minflt) / 5.0,
              libraries_mapped(program), median(floor_ms));
  const std::string cycles = loader_line(program, dir);
  const double mhz = cpu_mhz();
  std::printf("one scan child, 0-byte document: median %.1f ms of 5 (min %.1f); dynamic loader %s cycles",
              median(empty_ms), *std::min_element(empty_ms.begin(), empty_ms.end()), cycles.c_str());
  if (mhz > 0 && cycles != "?") std::printf(" (about %.1f ms at %.0f MHz)", std::stod(cycles) / (mhz * 1000.0), mhz);
  std::printf("\n");

  // 2. The bulk scan beside pdfinfo.
  std::vector<std::string> paths;
  std::uintmax_t largest = 0;
  for (std::size_t i = 0; i < files; ++i) {
    const fs::path p = dir / ("belge-" + std::to_string(i) + ".pdf");
    const unsigned mb = 1 + static_cast<unsigned>(i % 4);
    if (!fs::exists(p) && !dravik_bench::make_pdf(mb, p)) die("cannot write " + p.string());
    largest = std::max(largest, fs::file_size(p));
    paths.push_back(p.string());
  }
  // Warm the page cache for both sides alike.
  for (const auto& p : paths) (void)dravik_bench::read_whole_file(p);

  // The scan's growth: its peak resident memory minus what the process held when it started.
  const fs::path growth_file = dir / "scan-growth.txt";
  const auto scan = dravik_bench::run_body([&] {
    const long at_start = dravik_bench::self_status_kib("VmRSS");
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    dravik_zozo_derez::bulk::BulkScanRegistry registry;
    auto rows = vc::bulk_scan_rows(paths, cancel, registry, locator);
    std::size_t counted = 0;
    for (const auto& row : rows) counted += row.page_count && *row.page_count == 1 ? 1 : 0;
    dravik_bench::write_whole_file(growth_file,
                                   std::to_string(dravik_bench::self_status_kib("VmHWM") - at_start));
    return counted == paths.size() ? 0 : 1;
  });
  if (scan.exit_code != 0) die("the bulk scan did not count one page in every file");

  const auto t = Clock::now();
  for (const auto& p : paths) {
    if (dravik_bench::run_command({"pdfinfo", p}).exit_code != 0) die("pdfinfo failed on " + p);
  }
  const double pdfinfo_ms = ms_since(t);

  std::printf("bulk scan of %zu PDFs (1-4 MB): %.1f ms; pdfinfo once per file: %.1f ms; ratio %.2fx (target 2x)\n",
              files, scan.ms, pdfinfo_ms, scan.ms / pdfinfo_ms);
  const double growth_kib = std::atof(dravik_bench::read_whole_file(growth_file).c_str());
  std::printf("scan process peak %.1f MiB, of which the scan added %.1f MiB; largest file %.1f MiB; "
              "added/largest %.2fx (target under 2x)\n",
              scan.peak_kib / 1024.0, growth_kib / 1024.0, largest / 1048576.0,
              growth_kib * 1024.0 / static_cast<double>(largest));
  return 0;
}
