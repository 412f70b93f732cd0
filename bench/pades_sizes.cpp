#include "pades_sizes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include <openssl/sha.h>

#include "child_run.h"
#include "sized_pdf.h"
#include "pades/mapped_sign.h"
#include "pades/prepare.h"
#include "x509/sig_alg.h"

namespace dravik_bench {

namespace {

namespace fs = std::filesystem;
using namespace dravik_qes_core;


int run(const std::vector<std::string>& argv) { return run_command(argv, false).exit_code; }

// One timed run: its wall time and the processor time it took, every thread and child of it included.
struct Timed {
  double ms = 0;
  double cpu_ms = 0;
};

// The reference: SHA-256 of the file in this process, then cp --reflink=auto and sync.
Timed reference_run(const fs::path& in, const fs::path& copy) {
  fs::remove(copy);
  const double cpu0 = self_cpu_ms();
  const auto t0 = Clock::now();
  int fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
  const std::size_t size = fs::file_size(in);
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  unsigned char digest[32];
  SHA256(static_cast<const unsigned char*>(p), size, digest);
  ::munmap(p, size);
  ::close(fd);
  const ChildRun cp = run_command({"cp", "--reflink=auto", in.string(), copy.string()});
  const ChildRun sync = run_command({"sync", copy.string()});
  return {ms_since(t0), self_cpu_ms() - cpu0 + cp.cpu_ms + sync.cpu_ms};
}

struct Figures {
  double prepare = 0, card = 0, finish = 0;
  double cpu = 0;  // the processor time of prepare and finish, their threads included
  // The finish's parts, from its publish phases: up to the copy (CMS, embed, temporary file), the kernel copy,
  // then the tail, the post-sign check during the write-out and fdatasync, then the rename.
  double before_copy = 0, copy = 0, check_and_flush = 0, rename = 0;
  long rss_anon_peak = 0;
};

// The engine's own road for a file: pades_prepare_mapped (map, both digests, the revision), the card, then
// pades_finish_mapped (CMS, embed, kernel copy + revision, the post-sign check while the data goes to the
// disk, fdatasync, the revision read back, rename).
bool sign_once(CardSigner& signer, const fs::path& in, const fs::path& out, bool visible, Figures& f) {
  auto sample = [&] { f.rss_anon_peak = std::max(f.rss_anon_peak, self_status_kib("RssAnon")); };
  pades::PlacementInput placement;
  placement.rect = {0.55, 0.8, 0.4, 0.12};
  placement.geom = {0, 0, 0, 595, 842};
  appearance::ResolvedAppearance app;
  if (visible) {
    app.heading = "BENCH SIGNER";
    app.lines = {"Dravik Bench CA", "Tarih: 05.03.2026 14:07:09 +03:00"};
    app.initials = "BS";
    app.border = true;
  }
  const double cpu_before_prepare = self_cpu_ms();
  auto t1 = Clock::now();
  auto prepared = pades::pades_prepare_mapped(in, placement, app, signer.certificate(), {},
                                              {2026, 3, 5, 14, 7, 9, 3, 0, 0}, false);
  if (!prepared) {
    std::fprintf(stderr, "%s\n", prepared.error().display().c_str());
    return false;
  }
  f.prepare = ms_since(t1);
  const double cpu_prepare = self_cpu_ms() - cpu_before_prepare;
  sample();
  auto t2 = Clock::now();
  auto sig = signer.sign(x509::digest_for_key_kind(prepared->prepared.key_kind, prepared->prepared.signed_attrs));
  if (!sig) return false;
  f.card = ms_since(t2);
  const double cpu_before_finish = self_cpu_ms();
  auto t3 = Clock::now();
  Clock::time_point at_copy = t3, after_copy = t3, at_rename = t3;
  pades::MappedFinishOptions options;
  options.publish.on_phase = [&](pades::PublishPhase p) {
    switch (p) {
      case pades::PublishPhase::BeforeCopy: at_copy = Clock::now(); break;
      case pades::PublishPhase::AfterCopy: after_copy = Clock::now(); break;
      case pades::PublishPhase::BeforeRename: at_rename = Clock::now(); break;
    }
  };
  auto finished = pades::pades_finish_mapped(*prepared, *sig, out, options);
  if (!finished) {
    std::fprintf(stderr, "%s\n", finished.error().display().c_str());
    return false;
  }
  f.finish = ms_since(t3);
  f.cpu = cpu_prepare + self_cpu_ms() - cpu_before_finish;
  const auto span_ms = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  f.before_copy = span_ms(t3, at_copy);
  f.copy = span_ms(at_copy, after_copy);
  f.check_and_flush = span_ms(after_copy, at_rename);
  f.rename = f.finish - f.before_copy - f.copy - f.check_and_flush;
  sample();
  return true;
}

}  // namespace

int run_sizes(CardSigner& signer, const std::vector<unsigned>& megabytes, const std::string& dir, bool visible) {
  constexpr int kRounds = 5;
  fs::create_directories(dir);
  std::printf("load average before %s\n", load_average().c_str());
  std::printf("%6s %8s %8s %9s %9s %6s %9s %9s %6s %10s %10s %7s %7s %11s %7s\n", "MB", "prepare", "finish", "engine",
              "sha+cp", "ratio", "cpu eng", "cpu ref", "cpu r", "VmHWM KiB", "RssAnon KiB", "f:cms", "f:copy",
              "f:check+sync", "f:rename");
  for (unsigned mb : megabytes) {
    const fs::path in = fs::path(dir) / ("in-" + std::to_string(mb) + ".pdf");
    const fs::path out = fs::path(dir) / ("out-" + std::to_string(mb) + ".pdf");
    const fs::path copy = fs::path(dir) / ("copy-" + std::to_string(mb) + ".pdf");
    if (!make_pdf(mb, in)) {
      std::fprintf(stderr, "pades-bench: cannot write %s\n", in.c_str());
      return 1;
    }
    run({"sync"});
    // Warm the page cache once for both roads, then rounds of one reference run and one engine run each, so
    // that a change of the machine's load falls on both; every column is the median of its rounds.
    reference_run(in, copy);
    std::vector<double> ref_ms, ref_cpu, engine_ms, engine_cpu, prepare, finish, before_copy, copy_ms, flush, rename;
    long rss_anon_peak = 0;
    for (int i = 0; i < kRounds; ++i) {
      const Timed ref = reference_run(in, copy);
      ref_ms.push_back(ref.ms);
      ref_cpu.push_back(ref.cpu_ms);
      // The reference writes a new file (its copy is removed before its clock starts); so does the engine, so
      // that neither pays for freeing the blocks of the file it replaces.
      fs::remove(out);
      Figures f;
      if (!sign_once(signer, in, out, visible, f)) {
        std::fprintf(stderr, "pades-bench: signing %s failed\n", in.c_str());
        return 1;
      }
      engine_ms.push_back(f.prepare + f.finish);
      engine_cpu.push_back(f.cpu);
      prepare.push_back(f.prepare);
      finish.push_back(f.finish);
      before_copy.push_back(f.before_copy);
      copy_ms.push_back(f.copy);
      flush.push_back(f.check_and_flush);
      rename.push_back(f.rename);
      rss_anon_peak = std::max(rss_anon_peak, f.rss_anon_peak);
    }
    const double engine = median(engine_ms), ref = median(ref_ms);
    std::printf("%6u %8.1f %8.1f %9.1f %9.1f %6.2f %9.1f %9.1f %6.2f %10ld %10ld %7.1f %7.1f %11.1f %7.1f\n", mb,
                median(prepare), median(finish), engine, ref, engine / ref, median(engine_cpu), median(ref_cpu),
                median(engine_cpu) / median(ref_cpu), self_status_kib("VmHWM"), rss_anon_peak, median(before_copy),
                median(copy_ms), median(flush), median(rename));
    std::fflush(stdout);
    fs::remove(in);
    fs::remove(out);
    fs::remove(copy);
  }
  std::printf("load average after %s\n", load_average().c_str());
  std::printf("medians of %d rounds, each a reference run then an engine run; ms\n"
              "engine = prepare (map, both digests, revision) + finish (cms, embed, copy, tail, post-sign check "
              "beside the copy and the write-out, fdatasync, tail read back, rename); card excluded\n"
              "ratio = engine / sha+cp (SHA-256 in process + cp --reflink=auto + sync); cpu = processor time of the "
              "same (all threads and children), cpu r = their ratio\n"
              "finish = f:cms (CMS, embed, temporary file) + f:copy (kernel copy) + f:check+sync (tail, post-sign "
              "check from the prepare's digest states, fdatasync, tail read back) + f:rename\n",
              kRounds);
  return 0;
}

}  // namespace dravik_bench
