// wire-read-bench: writes a verification result of about 60 MiB with the records' own writers (a report of
// 5,000 signatures and a UDF view of 50,000 paragraphs with images), then reads it back as the desktop
// program reads a result frame, beside Python's json.loads of the same text in the same run, in five
// interleaved rounds. Prints the load, the text size, the median times, the read's own peak memory and the ratios.
//   wire-read-bench [--dir DIR]      (DIR defaults to the temp folder)
#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_files.h"
#include "child_run.h"
#include "verify/report.h"
#include "verify/udf/model.h"
#include "verify_child/frame.h"
#include "verify_child/wire_verified.h"

namespace {

namespace fs = std::filesystem;
namespace v = dravik_qes_core::verify;
namespace u = dravik_qes_core::verify::udf;
namespace vc = dravik_zozo_derez::verify_child;
using dravik_bench::Clock;
using dravik_bench::ms_since;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "wire-read-bench: %s\n", what.c_str());
  std::exit(1);
}

// Read into a buffer of the file's size, so the file alone costs its size and no more.
v::SignatureReport signature(std::size_t i) {
  v::SignatureReport s;
  s.kind = v::SignatureKind::Approval;
  s.verdict = static_cast<v::VerdictTr>(i % 3);
  s.assurance = static_cast<v::Assurance>(i % 5);
  s.indication = v::Indication::TotalPassed;
  s.level = static_cast<v::SignatureLevel>(i % 6);
  s.signature_class = v::SignatureClass::QualifiedCandidate;
  s.signer_cn = "İmzacı Kişi " + std::to_string(i);
  s.issuer_cn = "Nitelikli Elektronik Sertifika Hizmet Sağlayıcısı";
  s.serial_masked = "7A3F**********" + std::to_string(i % 97);
  s.trusted = true;
  s.anchor = dravik_qes_core::trust::TrustAnchorRef{.sha256 = std::string(64, 'a'), .source = dravik_qes_core::trust::AnchorSource::Bundled};
  s.integrity_evaluated = true;
  s.content = v::ContentCheck{"application/pdf", v::FileKind::Pdf, true};
  v::TimestampInfo t;
  t.gen_time = "20261217120000Z";
  t.policy_oid = "2.16.792.1.2.1.1.5.7.3.1";
  t.imprint_binds_signature = true;
  t.imprint_algorithm_supported = true;
  t.status = v::TimestampStatus::Trusted;
  t.poe_unix = 1'797'000'000 + static_cast<std::int64_t>(i);
  t.anchor = s.anchor;
  s.timestamp = t;
  s.revocation_status = v::RevocationStatus::Good;
  s.revocation_source = v::RevocationSource::Embedded;
  s.revocation_checked_at = 1'797'000'000;
  s.ca_revocation = v::CaRevocation{v::RevocationStatus::Good, "Ara Sertifika"};
  s.note = "İmza geçerli; zaman damgası imzayı kapsıyor.";
  s.warnings = {v::warning::LegacyDigest{"SHA-1"}, v::warning::EmbeddedFiles{false}};
  if (i > 0 && i % 4 == 0) {
    s.parent_index = i - 1;
    s.relation = v::SignatureRelation::Counter;
  }
  return s;
}

vc::WireVerified big_result() {
  vc::WireVerified w;
  for (std::size_t i = 0; i < 5000; ++i) w.report.signatures.push_back(signature(i));
  w.report.signature_count = 5000;
  w.report.note = "Rapor";
  w.report.overall = v::VerdictTr::Gecersiz;
  w.state = v::signature_summaries(w.report);
  u::UdfDocument d;
  d.format_id = "1.8";
  const std::string image(6000, 'Q');  // base64 body of a picture
  for (std::size_t i = 0; i < 50000; ++i) {
    u::UdfParagraph p;
    p.align = static_cast<u::UdfAlign>(i % 4);
    p.left_indent_pt = 12.5F;
    u::UdfText run;
    run.text = "Mahkemenin " + std::to_string(i) + ". paragrafı: davacı vekilinin talebi üzerine dosya incelendi.";
    run.bold = i % 7 == 0;
    p.parts.emplace_back(run);
    if (i % 8 == 0) p.parts.emplace_back(u::UdfImage{u::UdfImageMime::Png, image, 640, 480, 120.0F, 90.0F});
    if (i % 97 == 0) p.parts.emplace_back(u::UdfOmitReason::TooLarge);
    d.body.emplace_back(std::move(p));
  }
  d.properties.push_back(u::UdfProperty{u::UdfPropertyKey::VerificationCode, "ABCD-1234"});
  w.udf = std::move(d);
  return w;
}

constexpr int kRounds = 5;

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = fs::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
  }
  const fs::path file = dir / "wire-read-bench.json";
  std::size_t size = 0;
  {
    const auto t0 = Clock::now();
    const std::string text = vc::serialize_wire_verified(big_result());
    const double write_ms = ms_since(t0);
    if (text.size() > vc::kParentVerifiedLimit) die("the result is over the frame limit");
    std::ofstream(file, std::ios::binary) << text;
    size = text.size();
    std::printf("text: %.1f MiB, written by the records' writers in %.0f ms\n", static_cast<double>(size) / 1048576.0, write_ms);
  }
  // The writing above left its freed memory resident in this process, and children would start with it:
  // hand it back first, so that each child's figures are its own.
  malloc_trim(0);
  // Each measured body runs in a child of its own, so its peak memory is its own: the file alone, then the
  // file and the read. Rounds interleave the read and Python's, so that a change of machine load falls on both;
  // the times are measured inside the children, around the parse alone, and the medians compared.
  // What the read child reports: its parse time, and the peak of its resident memory above what it held with
  // the text read (the peak mark reset just before, so pages shared with this process do not count).
  struct Measured {
    double ms = -1;
    long own_peak_kib = -1;
  };
  auto* measured = static_cast<Measured*>(
      mmap(nullptr, sizeof(Measured), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (measured == MAP_FAILED) die("mmap failed");
  const fs::path py_out = dir / "wire-read-bench.python-ms";
  const std::string script =
      "import json,sys,time\nd=open(sys.argv[1],'rb').read()\nt=time.perf_counter()\njson.loads(d)\n"
      "open(sys.argv[2],'w').write('%.3f' % ((time.perf_counter()-t)*1000))";
  std::printf("load average before: %s\n", load_average().c_str());
  const auto base = dravik_bench::run_body([&] { return dravik_bench::read_whole_file(file).size() == size ? 0 : 1; });
  const auto py_base = dravik_bench::run_command({"python3", "-c", "import sys; open(sys.argv[1],'rb').read()", file.string()});
  std::vector<double> ours_ms, python_ms;
  long read_peak_kib = 0;
  long own_peak_kib = 0;
  long py_peak_kib = 0;
  for (int round = 0; round < kRounds; ++round) {
    *measured = Measured{};
    const auto read = dravik_bench::run_body([&] {
      const std::string text = dravik_bench::read_whole_file(file);
      std::ofstream("/proc/self/clear_refs") << "5";
      const long before = dravik_bench::self_status_kib("VmRSS");
      const auto t0 = Clock::now();
      auto result = vc::read_wire_verified(static_cast<std::uint8_t>(vc::FrameKind::Verified), text);
      measured->ms = ms_since(t0);
      measured->own_peak_kib = dravik_bench::self_status_kib("VmHWM") - before;
      if (!result || result->report.signatures.size() != 5000 || !result->udf || result->udf->body.size() != 50000) return 2;
      return 0;
    });
    if (base.exit_code != 0 || read.exit_code != 0) die("the read failed");
    ours_ms.push_back(measured->ms);
    read_peak_kib = std::max(read_peak_kib, read.peak_kib);
    own_peak_kib = std::max(own_peak_kib, measured->own_peak_kib);
    const auto py = dravik_bench::run_command({"python3", "-c", script, file.string(), py_out.string()});
    if (py.exit_code != 0) die("python3 failed");
    python_ms.push_back(std::stod(dravik_bench::read_whole_file(py_out)));
    py_peak_kib = std::max(py_peak_kib, py.peak_kib);
  }
  std::printf("load average after: %s\n", load_average().c_str());
  const double ours = median(ours_ms);
  const double python = median(python_ms);
  const double text_kib = static_cast<double>(size) / 1024.0;
  const long read_peak = own_peak_kib;
  std::printf("read_wire_verified: %.0f ms (median of %d) vs python json.loads %.0f ms (median of %d): %.2fx "
              "(target at most 1x)\n",
              ours, kRounds, python, kRounds, ours / python);
  std::printf("read child: peak %ld KiB (the file alone %ld KiB); the read's own peak above the text held %ld KiB = "
              "%.2fx the text (target under 2x)\n",
              read_peak_kib, base.peak_kib, read_peak, static_cast<double>(read_peak) / text_kib);
  std::printf("python child: peak %ld KiB, of it json.loads %ld KiB\n", py_peak_kib, py_peak_kib - py_base.peak_kib);
  munmap(measured, sizeof(Measured));
  fs::remove(py_out);
  fs::remove(file);
  return 0;
}
