// folder-bench: a 64-file folder (PAdES of 1 to 20 MB from the engine, attached CAdES, enveloped XAdES)
// verified by the folder run with 1, 2 and 4 children at once, beside pdfsig, openssl cms -verify and
// xmlsec1 --verify run once per file. Each width runs in a fresh process, which prints its own peak memory
// and the largest child's.
//   folder-bench [--dir DIR] [--widths 1,2,4] [--rounds 5]   (medians of the rounds)
//   folder-bench --measure DIR WIDTH          (one timed run; used by the above)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child/child_program_locator.h"
#include "child_run.h"
#include "commands/verify/folder_run.h"
#include "sized_pdf.h"

namespace {

namespace fs = std::filesystem;
namespace cv = dravik_zozo_derez::commands::verify;
using dravik_bench::Clock;

fs::path self_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// Pure arithmetic in processes of their own, one and then four at once (the best of three each): the most that
// any work can gain on this machine from four processors, with no memory, files or system calls in the way.
double arithmetic_gain() {
  const auto run = [](int n) {
    const auto t = Clock::now();
    std::vector<pid_t> pids;
    for (int k = 0; k < n; ++k) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        volatile std::uint64_t x = 0;
        for (std::uint64_t i = 0; i < 400'000'000; ++i) x = x + i * i;
        ::_exit(0);
      }
      if (pid > 0) pids.push_back(pid);
    }
    for (const pid_t pid : pids) ::waitpid(pid, nullptr, 0);
    return pids.size() == static_cast<std::size_t>(n) ? dravik_bench::ms_since(t) : 0.0;
  };
  double one = 0, four = 0;
  for (int round = 0; round < 3; ++round) {
    const double a = run(1), b = run(4);
    if (a > 0 && (one == 0 || a < one)) one = a;
    if (b > 0 && (four == 0 || b < four)) four = b;
  }
  return one > 0 && four > 0 ? 4 * one / four : 0;
}

// A child started with limits shares the parent's memory until its exec, so the kernel's record of the largest
// child (RUSAGE_CHILDREN) starts from the parent's own peak. The children's own peaks are sampled instead from
// their /proc status while they run; the figure can fall short of a peak reached in a child's last moments.
class ChildPeakSampler {
 public:
  ChildPeakSampler() : thread_([this] { run(); }) {}
  ~ChildPeakSampler() { stop(); }
  long stop() {
    if (thread_.joinable()) {
      done_ = true;
      thread_.join();
    }
    return peak_kib_;
  }

 private:
  static long status_kib(const std::string& pid, const std::string& key) {
    std::ifstream in("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    }
    return 0;
  }
  void run() {
    while (!done_) {
      std::error_code ec;
      for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream children(task.path() / "children");
        std::string pid;
        while (children >> pid) {
          // Before its exec a child still runs in this process's memory and shows this process's figures.
          std::error_code link_ec;
          if (fs::read_symlink("/proc/" + pid + "/exe", link_ec) == self_exe_) continue;
          peak_kib_ = std::max(peak_kib_, status_kib(pid, "VmHWM"));
        }
      }
      // The high-water mark only grows, so a late look at a child still finds its peak; looking seldom keeps
      // the sampling from competing with the runs it measures.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  const fs::path self_exe_ = fs::read_symlink("/proc/self/exe");
  std::atomic<bool> done_{false};
  long peak_kib_ = 0;
  std::thread thread_;
};

int measure(const fs::path& docs, unsigned width) {
  cv::FolderRunOptions options;
  options.program = dravik_qes_core::child::fixed_program((self_dir().parent_path().parent_path() / "zavi-ruzed" /
                                                           "dravik-zavi-ruzed").string());
  options.width = width;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  ChildPeakSampler sampler;
  const double cpu0 = dravik_bench::children_cpu_ms();
  const auto t0 = Clock::now();
  auto result = cv::verify_folder_run(docs, nullptr, cancel, std::nullopt, options);
  const double ms = dravik_bench::ms_since(t0);
  const double children_cpu = dravik_bench::children_cpu_ms() - cpu0;
  const long child_peak_kib = sampler.stop();
  if (!result) {
    std::fprintf(stderr, "folder-bench: %s\n", result.error().c_str());
    return 1;
  }
  std::size_t valid = 0;
  for (const auto& e : result->entries) valid += e.verdict == "GECERLI";
  std::printf("W=%u  %8.0f ms  children's processor time %8.0f ms  rows %zu (GECERLI %zu)  parent peak %ld KiB  "
              "largest child peak (sampled) %ld KiB\n",
              width, ms, children_cpu, result->entries.size(), valid, dravik_bench::self_status_kib("VmHWM"),
              child_peak_kib);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--measure") {
    return measure(argv[2], static_cast<unsigned>(std::stoul(argv[3])));
  }
  fs::path dir;
  std::string widths = "1,2,4";
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--dir" && i + 1 < argc) dir = argv[++i];
    else if (a == "--widths" && i + 1 < argc) widths = argv[++i];
    else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else {
      std::fprintf(stderr, "usage: folder-bench [--dir DIR] [--widths 1,2,4] [--rounds 5]\n");
      return 2;
    }
  }
  const bool own_dir = dir.empty();
  if (own_dir) dir = fs::temp_directory_path() / ("folder-bench-" + std::to_string(::getpid()));
  const fs::path work = dir / "work";
  const fs::path docs = dir / "docs";
  fs::create_directories(work);
  fs::create_directories(docs);
  // The children read the approved root from this data folder, never the user's.
  ::setenv("HOME", dir.c_str(), 1);
  for (unsigned mb = 1; mb <= 20; ++mb) dravik_bench::make_pdf(mb, work / ("in-" + std::to_string(mb) + ".pdf"));
  const fs::path script = fs::path(DRAVIK_SOURCE_DIR) / "bench" / "verify" / "folder_corpus.sh";
  const std::string bench = (self_dir().parent_path() / "pades-bench").string();
  std::printf("making the corpus in %s ...\n", docs.c_str());
  if (dravik_bench::run_command({"/bin/sh", script.string(), work.string(), docs.string(), bench}).exit_code != 0) {
    std::fprintf(stderr, "folder-bench: the corpus could not be made\n");
    return 1;
  }
  std::vector<fs::path> files;
  std::uint64_t bytes = 0;
  for (const auto& e : fs::directory_iterator(docs)) {
    files.push_back(e.path());
    bytes += fs::file_size(e.path());
  }
  std::ranges::sort(files);
  std::printf("corpus: %zu files, %.1f MiB; %u online processors\n", files.size(), bytes / 1048576.0,
              static_cast<unsigned>(::sysconf(_SC_NPROCESSORS_ONLN)));

  // The tools, once per file: one after another in every round, then once (as a measure of what this machine
  // gains from four at once on the same files) four at a time.
  const auto tool_run = [&](const fs::path& f) {
    const std::string ext = f.extension().string();
    std::vector<std::string> argv;
    if (ext == ".pdf") argv = {"pdfsig", f.string()};
    else if (ext == ".p7m") argv = {"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", f.string(),
                                    "-CAfile", (work / "root.pem").string(), "-purpose", "any", "-out", "/dev/null"};
    else argv = {"xmlsec1", "--verify", "--id-attr:Id", "http://uri.etsi.org/01903/v1.3.2#:SignedProperties",
                 "--trusted-pem", (work / "root.pem").string(), f.string()};
    return dravik_bench::run_command(argv).exit_code != 0 ? 1 : 0;
  };
  std::vector<unsigned> width_list;
  for (std::size_t at = 0; at < widths.size();) {
    const std::size_t comma = std::min(widths.find(',', at), widths.size());
    width_list.push_back(static_cast<unsigned>(std::stoul(widths.substr(at, comma - at))));
    at = comma + 1;
  }
  // Each round runs the tools once over the folder and then each width, so that the tools and the children
  // share whatever load the machine carries in that round; the figures are the medians of the rounds.
  std::vector<double> tools_ms;
  std::vector<std::vector<double>> width_ms(width_list.size());
  int tool_failures = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto t0 = Clock::now();
    tool_failures = 0;
    for (const auto& f : files) tool_failures += tool_run(f);
    tools_ms.push_back(dravik_bench::ms_since(t0));
    for (std::size_t k = 0; k < width_list.size(); ++k) {
      auto run = dravik_bench::run_command(
          {"/proc/self/exe", "--measure", docs.string(), std::to_string(width_list[k])}, false);
      if (run.exit_code != 0) return 1;
      width_ms[k].push_back(run.ms);
    }
  }
  const double tools = dravik_bench::median(tools_ms);
  std::printf("median of %d rounds (load average now %s):\n", rounds, dravik_bench::load_average().c_str());
  std::printf("tools   %8.0f ms  (pdfsig, openssl cms -verify, xmlsec1 --verify once per file; %d refused)\n", tools,
              tool_failures);
  const auto find = [&](unsigned w) {
    for (std::size_t k = 0; k < width_list.size(); ++k) {
      if (width_list[k] == w) return dravik_bench::median(width_ms[k]);
    }
    return 0.0;
  };
  for (const unsigned w : width_list) std::printf("W=%u     %8.0f ms\n", w, find(w));
  if (const double w1 = find(1); w1 > 0) {
    std::printf("W=1 / tools: %.2f (target at most 1)\n", w1 / tools);
    if (const double w4 = find(4); w4 > 0) {
      const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
      std::printf("W=1 / W=4: %.2f (target at least 3 with 4 or more cores%s)\n", w1 / w4,
                  cores < 4 ? "; this machine has fewer, so the target does not apply" : "");
    }
  }
  if (::sysconf(_SC_NPROCESSORS_ONLN) >= 4) {
    std::atomic<std::size_t> next{0};
    const auto t4 = Clock::now();
    {
      std::vector<std::jthread> four;
      for (int k = 0; k < 4; ++k) {
        four.emplace_back([&] {
          for (std::size_t i = next++; i < files.size(); i = next++) (void)tool_run(files[i]);
        });
      }
    }
    const double four_ms = dravik_bench::ms_since(t4);
    std::printf("tools, 4 at once %8.0f ms  (%.2f x faster than one after another: what this machine gains from "
                "four)\n",
                four_ms, tools / four_ms);
    std::printf("arithmetic, 4 at once: %.2f x the work of one in the same time (the most four processes gain "
                "here)\n",
                arithmetic_gain());
  }

  // A child's fixed cost (start-up, set-up, exit) alone: one small signed XML file 64 times over. It is the part
  // of a folder run that this machine shares out worst among four at once.
  const auto xml = std::ranges::find_if(files, [](const fs::path& f) { return f.extension() == ".xml"; });
  if (::sysconf(_SC_NPROCESSORS_ONLN) >= 4 && xml != files.end()) {
    const fs::path same = dir / "same";
    fs::create_directories(same);
    for (int i = 0; i < 64; ++i) {
      fs::copy_file(*xml, same / ("x" + std::to_string(100 + i) + ".xml"), fs::copy_options::overwrite_existing);
    }
    std::printf("one small XML file 64 times over:\n");
    std::vector<double> one_ms, four_ms;
    for (int round = 0; round < rounds; ++round) {
      auto one = dravik_bench::run_command({"/proc/self/exe", "--measure", same.string(), "1"}, false);
      auto four = dravik_bench::run_command({"/proc/self/exe", "--measure", same.string(), "4"}, false);
      if (one.exit_code != 0 || four.exit_code != 0) return 1;
      one_ms.push_back(one.ms);
      four_ms.push_back(four.ms);
    }
    const double one = dravik_bench::median(one_ms), four = dravik_bench::median(four_ms);
    std::printf("  median of %d: W=1 %.0f ms (%.1f ms a file), W=4 %.0f ms; W=1 / W=4: %.2f (children that do "
                "little beyond starting)\n",
                rounds, one, one / 64, four, one / four);
    fs::remove_all(same);
  }
  if (own_dir) fs::remove_all(dir);
  return 0;
}
