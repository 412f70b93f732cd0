// Runs a fuzz target without libFuzzer: replays seed files, or mutates them for a given number of seconds
// (byte flips, insertions, deletions and XML tokens spliced in). Any crash or leak is reported by the
// sanitizers of the build. An input that takes longer than a second, twice in a row, is written to
// slow-input-N in the working folder and makes the run fail; the slowest input's time is printed.
//   <target> --replay DIR...
//   <target> --mutate SECONDS DIR...
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<std::string> load(const std::vector<std::string>& dirs) {
  std::vector<std::string> seeds;
  for (const auto& d : dirs) {
    for (const auto& entry : fs::directory_iterator(d)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return seeds;
}

void run(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

double timed_run(const std::string& input) {
  const auto t0 = std::chrono::steady_clock::now();
  run(input);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

const char* const kTokens[] = {"<",
                               ">",
                               "/>",
                               "</",
                               "<a>",
                               "</a>",
                               "&amp;",
                               "&#0;",
                               "&#x10FFFF;",
                               "&#xD800;",
                               "&e;",
                               "xmlns=\"\"",
                               "xmlns:a=\"u\"",
                               " a:b=\"v\"",
                               "xml:lang=\"tr\"",
                               "<![CDATA[",
                               "]]>",
                               "<!--",
                               "-->",
                               "<?p d?>",
                               "<!DOCTYPE r [",
                               "]>",
                               "\r\n",
                               "\r",
                               "\xEF\xBB\xBF",
                               "\xC3",
                               "\xF0\x9D\x84\x9E",
                               "'",
                               "\""};

std::string mutate(std::string s, std::mt19937_64& rng) {
  const int steps = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < steps; ++i) {
    const std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 5) {
      case 0:
        if (!s.empty() && at < s.size()) s[at] = static_cast<char>(s[at] ^ (1 << (rng() % 8)));
        break;
      case 1:
        s.insert(at, 1, static_cast<char>(rng() % 256));
        break;
      case 2:
        if (at < s.size()) s.erase(at, 1 + rng() % std::min<std::size_t>(16, s.size() - at));
        break;
      default:
        s.insert(at, kTokens[rng() % std::size(kTokens)]);
        break;
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s --replay DIR... | --mutate SECONDS DIR...\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "--replay") {
    const auto seeds = load(std::vector<std::string>(argv + 2, argv + argc));
    for (const auto& s : seeds) run(s);
    std::printf("replayed %zu seeds\n", seeds.size());
    return seeds.empty() ? 1 : 0;
  }
  if (mode == "--mutate" && argc >= 4) {
    const long seconds = std::atol(argv[2]);
    auto corpus = load(std::vector<std::string>(argv + 3, argv + argc));
    if (corpus.empty()) return 1;
    std::mt19937_64 rng(static_cast<std::uint64_t>(std::time(nullptr)));
    const std::time_t end = std::time(nullptr) + seconds;
    std::uint64_t runs = 0;
    std::uint64_t slow = 0;
    double slowest_ms = 0;
    while (std::time(nullptr) < end) {
      for (int k = 0; k < 256; ++k, ++runs) {
        std::string input = mutate(corpus[rng() % corpus.size()], rng);
        double ms = timed_run(input);
        // A stall of a loaded machine is no slow input: one over a second counts only if it is again.
        if (ms > 1000.0) ms = std::min(ms, timed_run(input));
        if (ms > slowest_ms) slowest_ms = ms;
        if (ms > 1000.0) {
          const std::string name = "slow-input-" + std::to_string(slow++);
          std::ofstream(name, std::ios::binary) << input;
          std::fprintf(stderr, "input of %zu bytes took %.0f ms: written to %s\n", input.size(), ms, name.c_str());
        }
        if (corpus.size() < 4096 && rng() % 64 == 0) corpus.push_back(std::move(input));
      }
    }
    std::printf("ran %llu inputs, slowest %.1f ms, %llu over a second\n", static_cast<unsigned long long>(runs),
                slowest_ms, static_cast<unsigned long long>(slow));
    return slow == 0 ? 0 : 1;
  }
  return 2;
}
