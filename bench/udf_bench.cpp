// udf-bench: verifies a generated, signed UDF package near the reader's limits (as many paragraphs and runs as
// the content reader allows, inline images near the 32 MiB image budget), beside the peers doing the same
// parts in the same run: `unzip -p` of content.xml, `xmllint --noout` of it and `openssl cms -verify -binary
// -content` of sign.sgn over it, in five interleaved rounds. Prints the load, phases, median wall times, the
// highest peak memory and the ratios.
//   udf-bench [--dir DIR]      (DIR defaults to the temp folder)
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench_files.h"
#include "child_run.h"
#include "util/base64.h"
#include "verify/tree/tree_parse.h"
#include "verify/udf/content.h"
#include "verify/udf/document_json.h"
#include "verify/udf/package.h"
#include "verify/udf/signature.h"

namespace {

namespace fs = std::filesystem;
namespace udf = dravik_qes_core::verify::udf;
namespace tree = dravik_qes_core::verify::tree;
using dravik_bench::Clock;
using dravik_bench::ms_since;

// noreturn tells the compiler that code after a call is not reached, so callers need no return of
// their own.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "udf-bench: %s\n", what.c_str());
  std::exit(1);
}

// For setup commands, whose time is not reported. The message reads argv[1], so callers must pass
// at least one argument.
void run_checked(const std::vector<std::string>& argv) {
  if (dravik_bench::run_command(argv).exit_code != 0) die("command failed: " + argv[0] + " " + argv[1]);
}

// Big-endian bytes, as PNG stores its integers: each cast keeps the low eight bits, so 13 becomes
// 00 00 00 0D.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// An image whose header says PNG and whose body compresses about fourfold, like photographed scans.
std::string image_base64(std::mt19937& rng, std::size_t bytes) {
  // The explicit lengths matter: the second literal contains zero bytes, at which a plain string
  // constructor would stop. The 13 is the size of the header data: four bytes of width, four of
  // height and the five that follow.
  std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + be32(13) + "IHDR" + be32(2480) + be32(3508) +
                    std::string("\x08\x06\x00\x00\x00", 5) + be32(0);
  // Each body byte below keeps only two random bits (& 3), a quarter of its eight, which is where
  // the fourfold compression comes from.
  png.reserve(bytes);
  while (png.size() < bytes) png.push_back(static_cast<char>(rng() & 3));
  return dravik_qes_core::util::base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
}

// 19,999 paragraphs of five runs each (the most the view shows whole, and the reader's 100,000 runs and
// images), four images of 8 MiB less a little (the 32 MiB image budget), Turkish text in every run.
std::string content_xml(std::size_t& paragraphs_out) {
  // The fixed seed makes the document identical on every run. The generator is shared with the
  // images, so the four of them differ.
  std::mt19937 rng(29);
  const std::string words[] = {"Mahkeme ", "kararı ", "gereğince ", "davacının ", "talebinin ", "kabulüne, ",
                               "ĞÜŞİÖÇ ", "yargılama ", "giderlerinin ", "davalıya ", "yükletilmesine "};
  std::string text;
  std::string elements;
  std::size_t offset = 0;
  // Appends a piece to the text and an element that points at it by offset and length. As offset
  // advances by the same length, the elements cover the text with no gap or overlap. attrs is
  // inserted as it stands and needs its own leading space.
  const auto run = [&](const std::string& piece, const std::string& attrs, const char* element) {
    std::size_t units = 0;
    // Skips UTF-8 continuation bytes and so counts characters: "kararı " is 8 bytes but 7 units.
    // The characters used here all fit one UTF-16 unit, so the count is the same in both measures.
    for (unsigned char c : piece) units += (c & 0xC0) != 0x80 ? 1 : 0;
    elements += std::string("<") + element + " startOffset=\"" + std::to_string(offset) + "\" length=\"" +
                std::to_string(units) + "\"" + attrs + "/>";
    text += piece;
    offset += units;
  };
  // 19,999 paragraphs of five runs make 99,995 runs; with the four images that is 99,999, one
  // below 100,000.
  const std::size_t paragraphs = 19999;
  for (std::size_t p = 0; p < paragraphs; ++p) {
    // Every tenth paragraph, from 0 to 19990, is a numbered list item, 2,000 in all, so both kinds
    // of paragraph are exercised.
    elements += p % 10 == 0 ? "<paragraph Numbered=\"true\" ListId=\"l\" Alignment=\"3\">" : "<paragraph>";
    for (int r = 0; r < 5; ++r) {
      std::string piece;
      for (int w = 0; w < 4; ++w) piece += words[rng() % std::size(words)];
      // Only the fifth run ends with the line break that closes the paragraph's text; runs 1 and 3
      // are bold.
      run(r == 4 ? piece + "\n" : piece, r % 2 ? " bold=\"true\" family=\"Arial\"" : "", "content");
    }
    // True for p = 6, 5006, 10006 and 15006, hence four images. Each stands in the text as U+FFFC,
    // the object replacement character, one unit long. Four times 8 MiB less 4,096 bytes stays
    // 16,384 bytes under 32 MiB.
    if (p % 5000 == 6) run("\xEF\xBF\xBC", " imageData=\"" + image_base64(rng, 8 * 1024 * 1024 - 4096) + "\"", "image");
    elements += "</paragraph>";
  }
  paragraphs_out = paragraphs;
  // The text goes into CDATA unescaped, which works because none of the words can form "]]>".
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<template format_id=\"1.8\"><content><![CDATA[" + text +
         "]]></content><properties><pageFormat leftMargin=\"70.9\"/></properties><styles><style name=\"hvl-default\" "
         "family=\"Times New Roman\" size=\"12\"/></styles><elements resolver=\"hvl-default\">" +
         elements + "</elements></template>";
}

void print_run(const char* name, const dravik_bench::ChildRun& r) {
  std::printf("  %-44s %9.1f ms  peak %8.1f MiB  exit %d\n", name, r.ms, r.peak_kib / 1024.0, r.exit_code);
}

// An odd number, so the median is a real middle value: index 2 of five sorted runs.
constexpr int kRounds = 5;

// What the measured child reports of its phases.
struct Phases {
  // These are filled in by a child process and read by the parent through shared memory, so the
  // struct must hold plain values only. A string or vector would leave a pointer into the child's
  // own heap.
  double read_ms = 0, open_ms = 0, verify_ms = 0, json_ms = 0, parse_ms = 0, model_ms = 0, json_mib = 0;
  // Resident after each phase (the parse and model figures from the separate run), and the peak by then.
  double rss_open_mib = 0, rss_parse_mib = 0, rss_model_mib = 0, rss_verify_mib = 0, hwm_verify_mib = 0,
         rss_json_mib = 0;
  // Set when the overall verdict is Gecerli; while it is false the measured child returns a
  // failure code.
  bool gecerli = false;
  std::size_t notes = 0, render_notes = 0;
};

// The run of median time; its peak is the highest of the runs, and a failed run's exit code is kept.
dravik_bench::ChildRun median(std::vector<dravik_bench::ChildRun> runs) {
  // runs is a copy, so sorting leaves the caller's round order alone. It must not be empty, as the
  // middle element is read next.
  std::ranges::sort(runs, {}, &dravik_bench::ChildRun::ms);
  dravik_bench::ChildRun m = runs[runs.size() / 2];
  for (const auto& r : runs) {
    m.peak_kib = std::max(m.peak_kib, r.peak_kib);
    // With several failures the code of the slowest failed run remains, because the runs are now
    // sorted by time.
    if (r.exit_code != 0) m.exit_code = r.exit_code;
  }
  return m;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path base = fs::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    // A --dir with no value after it fails the second test and ends in the usage message.
    if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
      base = argv[++i];
    } else {
      die("usage: udf-bench [--dir DIR]");
    }
  }
  // The process id keeps runs started side by side in separate folders.
  const fs::path dir = base / ("udf-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  // A root and a signer made by the openssl command.
  run_checked({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days",
               "30", "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
               "-keyout", (dir / "root.key").string(), "-subj", "/CN=Bench Kok", "-out", (dir / "root.pem").string()});
  // The signer is issued by the root made just before, so the order is fixed. It is no CA, and its
  // key usage is limited to signatures.
  run_checked({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days",
               "10", "-addext", "basicConstraints=critical,CA:FALSE", "-addext",
               "keyUsage=critical,digitalSignature,nonRepudiation", "-CA", (dir / "root.pem").string(), "-CAkey",
               (dir / "root.key").string(), "-keyout", (dir / "leaf.key").string(), "-subj", "/CN=Bench Imzaci",
               "-out", (dir / "leaf.pem").string()});
  // The same root is needed in two forms: DER for verify_udf and PEM for the -CAfile option of
  // openssl.
  run_checked({"openssl", "x509", "-in", (dir / "root.pem").string(), "-outform", "DER", "-out",
               (dir / "root.der").string()});

  const auto g0 = Clock::now();
  std::size_t paragraphs = 0;
  dravik_bench::write_whole_file(dir / "content.xml", content_xml(paragraphs));
  // Without -nodetach the signature leaves the content out, so sign.sgn stays small and a verifier
  // must be given content.xml. -binary keeps openssl from changing line endings before hashing.
  run_checked({"openssl", "cms", "-sign", "-binary", "-cades", "-in", (dir / "content.xml").string(), "-signer",
               (dir / "leaf.pem").string(), "-inkey", (dir / "leaf.key").string(), "-outform", "DER", "-out",
               (dir / "sign.sgn").string()});
  dravik_bench::write_whole_file(dir / "documentproperties.xml",
             "<?xml version=\"1.0\"?><properties><entry key=\"uyapsicil\">2026/29</entry></properties>");
  // The script stores each file under the last part of its path, so the members sit at the top of
  // the package and not under the temp folder's name.
  dravik_bench::write_whole_file(dir / "zip.py",
             "import sys, zipfile\n"
             "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
             "    for name in sys.argv[2:]:\n"
             "        z.write(name, arcname=name.rsplit('/', 1)[-1])\n");
  run_checked({"python3", (dir / "zip.py").string(), (dir / "belge.udf").string(), (dir / "content.xml").string(),
               (dir / "documentproperties.xml").string(), (dir / "sign.sgn").string()});
  // The sum of the three unpacked members, the base for the memory ratio printed at the end.
  const std::uint64_t unpacked = fs::file_size(dir / "content.xml") + fs::file_size(dir / "sign.sgn") +
                                 fs::file_size(dir / "documentproperties.xml");
  std::printf("udf-bench: package %.1f MiB, unpacked %.1f MiB, %zu paragraphs, %zu runs, 4 images (generated in %.0f ms)\n",
              fs::file_size(dir / "belge.udf") / 1048576.0, unpacked / 1048576.0, paragraphs, paragraphs * 5,
              ms_since(g0));

  const std::string package_path = (dir / "belge.udf").string();
  // Read ahead of the measured children, so loading the root is not part of any phase.
  const std::string root_der = dravik_bench::read_whole_file(dir / "root.der");
  const std::string extracted = (dir / "extracted.xml").string();
  // The measured children write their phase times here (shared across the fork).
  auto* phase = static_cast<Phases*>(
      mmap(nullptr, sizeof(Phases), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (phase == MAP_FAILED) die("mmap failed");

  // Ours as the program runs it: the package is opened and verified, then only the result is kept (the
  // package's bytes are freed, as the verification entry frees them) while the summary and JSON are written.
  const auto ours_once = [&]() {
    // Each failure has its own return value: 2 when the package cannot be read, 3 when
    // verification gives no result, 4 when the verdict is not Gecerli.
    return dravik_bench::run_body([&]() {
      const auto t0 = Clock::now();
      const std::string input = dravik_bench::read_whole_file(package_path);
      phase->read_ms = ms_since(t0);
      // Declared outside the block so that the result survives it, while the package is destroyed
      // at the block's end.
      std::optional<udf::UdfVerification> verified;
      {
        auto t = Clock::now();
        auto package = udf::read_udf_package(input);
        if (!package) {
          std::fprintf(stderr, "udf-bench: %s\n", package.error().message.c_str());
          return 2;
        }
        phase->open_ms = ms_since(t);
        t = Clock::now();
        auto result = udf::verify_udf(*package, {std::vector<std::uint8_t>(root_der.begin(), root_der.end())},
                                      std::nullopt, static_cast<std::int64_t>(std::time(nullptr)));
        if (!result) {
          std::fprintf(stderr, "udf-bench: %s\n", result.error().message.c_str());
          return 3;
        }
        phase->verify_ms = ms_since(t);
        // Sampled before the block closes, so the package still counts here; the figure taken
        // after the JSON comes when it is gone. VmRSS is the current size and VmHWM the highest so
        // far.
        phase->rss_verify_mib = dravik_bench::self_status_kib("VmRSS") / 1024.0;
        phase->hwm_verify_mib = dravik_bench::self_status_kib("VmHWM") / 1024.0;
        verified = std::move(*result);
      }
      const auto t = Clock::now();
      const auto summary = udf::udf_summary(*verified);
      // Gets a pointer into verified, which therefore has to stay alive through this call.
      const std::string json = udf::udf_document_json(&verified->document);
      phase->json_ms = ms_since(t);
      phase->json_mib = json.size() / 1048576.0;
      phase->rss_json_mib = dravik_bench::self_status_kib("VmRSS") / 1024.0;
      phase->gecerli = summary.overall == dravik_qes_core::verify::VerdictTr::Gecerli;
      phase->notes = verified->notes.size();
      phase->render_notes = verified->document.warnings.size();
      return phase->gecerli ? 0 : 4;
    });
  };
  // Runs parse and model in a child of their own, so that each step's time and memory can be read
  // apart from the signature work. Its return values are 2 for the package, 5 for the parse and 6
  // for the model.
  const auto phases_once = [&]() {
    return dravik_bench::run_body([&]() {
      const std::string input = dravik_bench::read_whole_file(package_path);
      auto package = udf::read_udf_package(input);
      if (!package) return 2;
      phase->rss_open_mib = dravik_bench::self_status_kib("VmRSS") / 1024.0;
      auto t = Clock::now();
      // A view into the package and not a copy, so the package has to outlive the parsing that
      // works on it.
      std::string_view xml = package->content;
      auto parsed = tree::xml_tree_parse_in_place(xml, 500000, UINT64_MAX);
      if (!parsed) return 5;
      phase->parse_ms = ms_since(t);
      phase->rss_parse_mib = dravik_bench::self_status_kib("VmRSS") / 1024.0;
      t = Clock::now();
      // The tree is moved into the reader, so parsed must not be used afterwards.
      auto model = udf::read_udf_content(std::move(*parsed));
      if (!model) return 6;
      phase->model_ms = ms_since(t);
      phase->rss_model_mib = dravik_bench::self_status_kib("VmRSS") / 1024.0;
      return 0;
    });
  };
  // unzip -p writes to stdout, so stdout is first pointed at the extracted file. execlp returns
  // only on failure, and 127 is the code a shell uses for a command it cannot find.
  const auto unzip_once = [&]() {
    return dravik_bench::run_body([&]() {
      std::fflush(nullptr);
      if (std::freopen(extracted.c_str(), "w", stdout) == nullptr) return 1;
      execlp("unzip", "unzip", "-p", package_path.c_str(), "content.xml", static_cast<char*>(nullptr));
      return 127;
    });
  };
  // Reads the file unzip wrote, so it has to run after it. --huge is needed because one image
  // attribute holds about 11.2 million base64 characters, over libxml2's default limit for a
  // single text.
  const auto xmllint_once = [&]() { return dravik_bench::run_command({"xmllint", "--noout", "--huge", extracted}); };
  const auto openssl_once = [&]() {
    // -content supplies the text missing from the detached signature, and -purpose any drops the
    // S/MIME purpose check on the signer.
    return dravik_bench::run_command({"openssl", "cms", "-verify", "-binary", "-purpose", "any", "-CAfile",
                                      (dir / "root.pem").string(), "-in", (dir / "sign.sgn").string(), "-inform",
                                      "DER", "-content", extracted, "-out", "/dev/null"});
  };

  // Rounds interleave ours and the peers, so that a change of machine load falls on both.
  std::printf("udf-bench: load average before %s\n", load_average().c_str());
  std::vector<dravik_bench::ChildRun> ours, phases, unzip, xmllint, openssl;
  std::vector<Phases> seen;
  // The shared phases are cleared at the start of each round. The two children of ours fill
  // different fields of the same struct, so it is copied only after both have run. unzip comes
  // before the two peers that read its output.
  for (int round = 0; round < kRounds; ++round) {
    *phase = Phases{};
    ours.push_back(ours_once());
    phases.push_back(phases_once());
    seen.push_back(*phase);
    unzip.push_back(unzip_once());
    xmllint.push_back(xmllint_once());
    openssl.push_back(openssl_once());
  }
  std::printf("udf-bench: load average after %s\n", load_average().c_str());
  // The verdict, note counts, JSON size and memory figures come from the first round; only the
  // times below are medians.
  const Phases& p = seen.front();
  std::printf("  ours: verdict %s; notes %zu; render notes %zu; JSON %.1f MiB\n", p.gecerli ? "GECERLI" : "not GECERLI",
              p.notes, p.render_notes, p.json_mib);
  // The pointer to member selects one field, so each phase gets its own median and the medians may
  // come from different rounds.
  const auto phase_median = [&](double Phases::*field) {
    std::vector<double> v;
    for (const Phases& q : seen) v.push_back(q.*field);
    std::ranges::sort(v);
    return v[v.size() / 2];
  };
  std::printf("  ours, phases (medians): read %.1f ms, open %.1f ms, verify (parse, model, signature) %.1f ms, "
              "summary and JSON %.1f ms; alone: parse %.1f ms, content model %.1f ms\n",
              phase_median(&Phases::read_ms), phase_median(&Phases::open_ms), phase_median(&Phases::verify_ms),
              phase_median(&Phases::json_ms), phase_median(&Phases::parse_ms), phase_median(&Phases::model_ms));
  std::printf("  ours, resident memory: %.1f MiB opened, %.1f MiB parsed, %.1f MiB with the model; %.1f MiB verified "
              "(peak so far %.1f MiB), %.1f MiB with the JSON\n",
              p.rss_open_mib, p.rss_parse_mib, p.rss_model_mib, p.rss_verify_mib, p.hwm_verify_mib, p.rss_json_mib);
  const auto o = median(ours);
  const auto u = median(unzip);
  const auto x = median(xmllint);
  const auto c = median(openssl);
  print_run("ours: read, open, parse, model, verify, JSON", o);
  print_run("ours, parse and model alone", median(phases));
  print_run("unzip -p belge.udf content.xml", u);
  print_run("xmllint --noout --huge content.xml", x);
  print_run("openssl cms -verify -binary -content", c);
  // The peers' medians are added up because each of them does one part of what ours does in a
  // single run.
  const double peers = u.ms + x.ms + c.ms;
  // Peak memory is turned from KiB into bytes to divide by the unpacked bytes: a peak of 200 MiB
  // over 100 MiB unpacked prints 2.00x.
  std::printf("udf-bench: medians of %d: ours %.1f ms vs peers %.1f ms summed: %.2fx (target at most 1.5x); peak "
              "%.1f MiB = %.2fx the unpacked package (target at most 3x)\n",
              kRounds, o.ms, peers, o.ms / peers, o.peak_kib / 1024.0, o.peak_kib * 1024.0 / unpacked);
  munmap(phase, sizeof(Phases));
  fs::remove_all(dir);
  // Only failed runs change the exit code; the 1.5x and 3x targets are printed for the reader and
  // not enforced.
  return o.exit_code == 0 && u.exit_code == 0 && x.exit_code == 0 && c.exit_code == 0 ? 0 : 1;
}
