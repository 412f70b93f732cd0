// pades-bench: signs one PDF end to end and prints the time of each phase and the peak memory.
//   pades-bench --module <pkcs11.so> --in in.pdf --out out.pdf [--visible]     (PIN on standard input)
//   pades-bench --key key.pem --cert cert.der --in in.pdf --out out.pdf [--visible]
//   either form with --tsa <host:port[/path]> [--tsa-root root.der]: B-T, finished through timestamp_finish
//     and with --ltv [--ltv-out FILE]: the B-T file, mapped, made long-term in place (chain: the certificate and the
//     --tsa-root), written to FILE when given, from the file alone and again with the source's digest state handed
//     over as the signing road's prepare leaves it, beside sha256sum of the signed file and one verification of it
//     alone, each in a child process
//   pades-bench (--module <pkcs11.so> | --key key.pem --cert cert.der) --sizes 1,20,200 --dir DIR [--visible]
//     signs generated files of those sizes (MB) through the mapped road, beside SHA-256 + cp + sync
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>

#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "child_run.h"
#include "app_dirs/atomic_write.h"
#include "card_signer.h"
#include "pades_sizes.h"
#include "pades/cms_build.h"
#include "pades/finish.h"
#include "pades/input_digests.h"
#include "pades/tsa_client.h"
#include "pades/prepare.h"
#include "app_dirs/mapped_input.h"
#include "app_dirs/spliced_view.h"
#include "lta/growing_document.h"
#include "lta/lta_augment.h"
#include "net/http_client.h"
#include "trust/anchors.h"
#include "verify/pdf_verify.h"
#include "x509/sig_alg.h"

namespace {

using dravik_bench::Clock;
using dravik_bench::ms_since;


long peak_rss_kib() { return dravik_bench::self_status_kib("VmHWM"); }

// Reads the whole file into a buffer with room for the revision, so the engine appends in place.
// Large buffers ask for huge pages: page faults of fresh memory otherwise cost more than the hashing.
bool read_with_room(const std::string& path, std::string& out, std::size_t room) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  out.reserve(size + room);
  const std::uintptr_t page = 2u << 20;
  std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(out.data()) + page - 1) & ~(page - 1);
  std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(out.data()) + out.capacity()) & ~(page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  bool ok = true;
  out.resize_and_overwrite(size, [&](char* p, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      ssize_t r = ::read(fd, p + got, n - got);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    ok = got == n;
    return got;
  });
  ::close(fd);
  return ok;
}

int usage() {
  std::fprintf(stderr,
               "usage: pades-bench --module <pkcs11.so> --in in.pdf --out out.pdf [--visible]   (PIN on stdin)\n"
               "       pades-bench --key key.pem --cert cert.der --in in.pdf --out out.pdf [--visible]\n"
               "       either with --tsa <host:port[/path]> [--tsa-root root.der] [--ltv [--ltv-out FILE]]\n"
               "       pades-bench (--module M | --key K --cert C) --sizes 1,20,200 --dir DIR [--visible]\n");
  return 2;
}

// What one long-term run in a child reports.
struct LongTermRun {
  bool ok = false;
  double total = 0, wait = 0;
  unsigned level = 0;
  int skipped = 0;
  std::size_t size = 0;
  long peak_kib = 0;
};

// The signed file mapped, the revisions appended behind it in memory, as the signing road does it, in a child of
// its own so its peak memory is its own. `source_state`, when given, is the SHA-256 state over the source that
// the signed file starts with, as the road's prepare leaves it. Written to `ltv_out` when that is not empty.
LongTermRun long_term_once(const std::string& path, const std::vector<std::vector<std::uint8_t>>& chain,
                           dravik_qes_core::pades::HttpTsaRequester requester, const std::string& ltv_out,
                           const dravik_qes_core::pades::InputDigests* source_state) {
  using namespace dravik_qes_core;
  LongTermRun out;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return out;
  const auto augmented = dravik_bench::run_body([&] {
    ::close(pipe_fds[0]);
    net::ClientSettings settings;
    settings.user_agent = "pades-bench";
    settings.protocols = "http,https";
    settings.timeout = std::chrono::milliseconds(30000);
    auto fetcher = net::HttpClient::create(std::move(settings));
    if (!fetcher) return 1;
    const auto t0 = Clock::now();
    auto mapped = app_dirs::MappedInput::open(path);
    if (!mapped) return 1;
    auto view = app_dirs::SplicedView::over(*mapped, std::size_t{512} << 20);
    if (!view) return 1;
    lta::SplicedDocument document(*view);
    auto result = lta::lta_augment_in_place(document, chain, *fetcher, &requester, lta::DocumentHosts::AnyForTests,
                                            source_state);
    const double total = ms_since(t0);
    if (result) result->pdf.clear();
    // Kept for the verification benchmarks; written after the timing.
    if (result && !ltv_out.empty() && !app_dirs::write_atomic(ltv_out, view->bytes())) return 1;
    char line[256];
    int n = 0;
    if (result) {
      n = std::snprintf(line, sizeof line, "ok %.3f %.3f %u %d %zu\n", total,
                        std::chrono::duration<double, std::milli>(result->network_wait).count(),
                        static_cast<unsigned>(result->level), result->document_timestamp_skipped ? 1 : 0,
                        static_cast<std::size_t>(view->size()));
    } else {
      n = std::snprintf(line, sizeof line, "error %s\n", result.error().display().c_str());
    }
    if (::write(pipe_fds[1], line, static_cast<std::size_t>(n)) != n) return 1;
    return result ? 0 : 1;
  });
  ::close(pipe_fds[1]);
  char buf[256] = {};
  const ssize_t got = ::read(pipe_fds[0], buf, sizeof buf - 1);
  ::close(pipe_fds[0]);
  const std::string answer(buf, got > 0 ? static_cast<std::size_t>(got) : 0);
  if (std::sscanf(answer.c_str(), "ok %lf %lf %u %d %zu", &out.total, &out.wait, &out.level, &out.skipped,
                  &out.size) != 5) {
    std::fprintf(stderr, "pades-bench: lta_augment: %s", answer.c_str());
    return out;
  }
  out.ok = true;
  out.peak_kib = augmented.peak_kib;
  return out;
}

// The signed file made long-term from the file alone, and again with the source's state the prepare left (the
// signing road's case); beside sha256sum of the file and one offline verification of it alone (same anchors),
// each in a child.
int long_term(const std::string& signed_pdf, const std::string& path, const std::vector<std::uint8_t>& cert,
              dravik_qes_core::pades::HttpTsaRequester requester, const std::string& ltv_out,
              const dravik_qes_core::pades::InputDigests& source_state) {
  using namespace dravik_qes_core;
  std::vector<std::vector<std::uint8_t>> chain = {cert};
  for (const auto& root : requester.anchors) chain.push_back(root);
  const auto sha = dravik_bench::run_command({"sha256sum", path});
  const auto verify_alone = dravik_bench::run_body([&] {
    verify::VerifyContext context;
    context.anchors = trust::embedded_anchor_set();
    context.anchors.insert(context.anchors.end(), requester.anchors.begin(), requester.anchors.end());
    context.now = static_cast<std::int64_t>(std::time(nullptr));
    verify::VerifyReport report;
    verify::verify_pdf_document(report, signed_pdf, context);
    return report.signatures.empty() ? 1 : 0;
  });
  const LongTermRun alone = long_term_once(path, chain, requester, ltv_out, nullptr);
  if (!alone.ok) return 1;
  const LongTermRun road = long_term_once(path, chain, requester, {}, source_state.sha256 ? &source_state : nullptr);
  if (!road.ok) return 1;
  const double own = alone.total - alone.wait;
  const double road_own = road.total - road.wait;
  const double mb = static_cast<double>(signed_pdf.size()) / 1048576.0;
  std::printf("lta_augment     %9.1f ms (level %u%s, %zu bytes)\n", alone.total, alone.level,
              alone.skipped ? ", document timestamp skipped" : "", alone.size);
  std::printf("  network wait  %9.1f ms (revocation fetches and the authority's answer)\n", alone.wait);
  std::printf("  own work      %9.1f ms (%.2f x sha256sum)\n", own, sha.ms > 0 ? own / sha.ms : 0.0);
  std::printf("  as the road   %9.1f ms (%.2f x sha256sum; the source's state from the prepare handed over, level %u)\n",
              road_own, sha.ms > 0 ? road_own / sha.ms : 0.0, road.level);
  std::printf("sha256sum       %9.1f ms\n", sha.ms);
  std::printf("lta peak        %9ld KiB (%.2f x file)\n", alone.peak_kib,
              mb > 0 ? static_cast<double>(alone.peak_kib) / 1024.0 / mb : 0.0);
  std::printf("verify alone    %9.1f ms, peak %ld KiB\n", verify_alone.ms, verify_alone.peak_kib);
  std::printf("lta peak less verify peak: %.2f x file (bound: 3)\n",
              mb > 0 ? static_cast<double>(alone.peak_kib - verify_alone.peak_kib) / 1024.0 / mb : 0.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace dravik_qes_core;
  std::string module, in, out, key, cert;
  bool visible = false;
  std::string tsa, tsa_root;
  bool ltv = false;
  std::string ltv_out;
  std::string sizes, dir;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--module") module = next();
    else if (a == "--in") in = next();
    else if (a == "--out") out = next();
    else if (a == "--key") key = next();
    else if (a == "--cert") cert = next();
    else if (a == "--visible") visible = true;
    else if (a == "--tsa") tsa = next();
    else if (a == "--tsa-root") tsa_root = next();
    else if (a == "--ltv") ltv = true;
    else if (a == "--ltv-out") ltv_out = next();
    else if (a == "--sizes") sizes = next();
    else if (a == "--dir") dir = next();
    else return usage();
  }
  if (module.empty() == key.empty()) return usage();
  if (sizes.empty() && (in.empty() || out.empty())) return usage();
  if (!sizes.empty() && dir.empty()) return usage();
  if (ltv && tsa.empty()) return usage();

  auto t0 = Clock::now();
  std::expected<std::unique_ptr<dravik_bench::CardSigner>, std::string> signer;
  if (!module.empty()) {
    std::string pin;
    std::getline(std::cin, pin);
    signer = dravik_bench::open_card_signer(module, std::move(pin));
  } else {
    signer = dravik_bench::open_soft_signer(key, cert);
  }
  if (!signer) {
    std::fprintf(stderr, "%s\n", signer.error().c_str());
    return 1;
  }
  double t_open = ms_since(t0);
  if (!sizes.empty()) {
    std::vector<unsigned> mbs;
    for (std::size_t at = 0; at < sizes.size();) {
      std::size_t comma = sizes.find(',', at);
      if (comma == std::string::npos) comma = sizes.size();
      mbs.push_back(static_cast<unsigned>(std::stoul(sizes.substr(at, comma - at))));
      at = comma + 1;
    }
    return dravik_bench::run_sizes(**signer, mbs, dir, visible);
  }

  auto t1 = Clock::now();
  std::string input;
  if (!read_with_room(in, input, 16u << 20)) {
    std::fprintf(stderr, "pades-bench: cannot read %s\n", in.c_str());
    return 1;
  }
  double t_read = ms_since(t1);
  const std::size_t file_size = input.size();

  // The reference hash of the same bytes, in process.
  auto th = Clock::now();
  unsigned char ref[32];
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), ref);
  double t_hash = ms_since(th);
  // The state the signing road's prepare leaves over the source, for the long-term step as the road runs it
  // (taken apart from every timed phase).
  pades::InputDigests source_state;
  if (ltv) {
    pades::MdCtxPtr ctx(EVP_MD_CTX_new());
    if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1 &&
        EVP_DigestUpdate(ctx.get(), input.data(), input.size()) == 1) {
      source_state.len = input.size();
      source_state.sha256 = pades::keep_digest_state(ctx.get());
    }
  }

  pades::PlacementInput placement;
  placement.rect = {0.55, 0.8, 0.4, 0.12};
  placement.geom = {0, 0, 0, 595, 842};
  appearance::ResolvedAppearance app;
  if (visible) {
    app.heading = "BENCH SIGNER";
    app.lines = {"Dravik Bench CA", "Tarih: 05.03.2026 14:07:09 +03:00"};
    app.initials = "BS";
    app.legal_note = "Bu belge, 5070 sayılı Elektronik Zozo Kanunu'na göre güvenli elektronik imza ile imzalanmıştır.";
    app.border = true;
    app.image_ratio = 30;
  }
  auto t2 = Clock::now();
  auto prepared = pades::pades_prepare(std::move(input), placement, app, (*signer)->certificate(), {},
                                       {2026, 3, 5, 14, 7, 9, 3, 0, 0}, !tsa.empty());
  if (!prepared) {
    std::fprintf(stderr, "%s\n", prepared.error().display().c_str());
    return 1;
  }
  double t_prepare = ms_since(t2);

  auto t3 = Clock::now();
  auto digest = x509::digest_for_key_kind(prepared->key_kind, prepared->signed_attrs);
  auto sig = (*signer)->sign(digest);
  if (!sig) {
    std::fprintf(stderr, "%s\n", sig.error().c_str());
    return 1;
  }
  double t_sign = ms_since(t3);

  // The TSA round trip, timed inside the finish.
  struct TimedRequester final : pades::TsaRequester {
    pades::HttpTsaRequester inner;
    double ms = 0;
    std::expected<Blob, pades::TsaClientError> request(std::span<const std::uint8_t> tsq) override {
      auto t = Clock::now();
      auto r = inner.request(tsq);
      ms += ms_since(t);
      return r;
    }
    bool use_nonce() const override { return inner.use_nonce(); }
    std::optional<std::vector<Blob>> trust_anchors() override { return inner.trust_anchors(); }
    std::optional<std::vector<Blob>> tsa_crls() override { return inner.tsa_crls(); }
  };
  TimedRequester timed;
  if (!tsa.empty()) {
    const std::size_t slash = tsa.find('/');
    const std::string authority = tsa.substr(0, slash);
    const std::size_t colon = authority.rfind(':');
    timed.inner.host = authority.substr(0, colon);
    timed.inner.port = colon == std::string::npos ? 80 : static_cast<std::uint16_t>(std::stoul(authority.substr(colon + 1)));
    timed.inner.path = slash == std::string::npos ? "/" : tsa.substr(slash);
    if (!tsa_root.empty()) {
      std::ifstream f(tsa_root, std::ios::binary);
      timed.inner.anchors.push_back(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {}));
    }
  }
  auto t4 = Clock::now();
  std::expected<std::string, pades::PadesError> signed_pdf = std::unexpected(pades::PadesError::cms("not finished"));
  bool stamped = false;
  if (tsa.empty()) {
    signed_pdf = pades::pades_finish(std::move(*prepared), *sig);
  } else {
    auto finished = pades::timestamp_finish(std::move(*prepared), *sig, true, pades::TsaRequesterSet{&timed, nullptr, true});
    if (finished) {
      stamped = finished->timestamp_embedded;
      if (finished->degradation) {
        std::fprintf(stderr, "pades-bench: finished without a timestamp: %s\n",
                     std::string(pades::timestamp_degradation_name(*finished->degradation)).c_str());
      }
      signed_pdf = std::move(finished->pdf);
    } else {
      signed_pdf = std::unexpected(finished.error());
    }
  }
  if (!signed_pdf) {
    std::fprintf(stderr, "%s\n", signed_pdf.error().display().c_str());
    return 1;
  }
  double t_finish = ms_since(t4);
  double t_assemble = t_finish - timed.ms;

  auto t5 = Clock::now();
  if (!app_dirs::write_atomic(out, *signed_pdf, 0644)) {
    std::fprintf(stderr, "pades-bench: cannot write %s\n", out.c_str());
    return 1;
  }
  double t_write = ms_since(t5);

  double engine = t_prepare + t_assemble;
  double end_to_end = t_read + t_prepare + t_assemble + t_write;
  std::printf("file            %zu bytes\n", file_size);
  std::printf("open signer     %9.1f ms\n", t_open);
  std::printf("read            %9.1f ms\n", t_read);
  std::printf("sha256 (ref)    %9.1f ms\n", t_hash);
  std::printf("prepare         %9.1f ms\n", t_prepare);
  std::printf("sign (card)     %9.1f ms\n", t_sign);
  if (!tsa.empty()) std::printf("tsa round trip  %9.1f ms (%s)\n", timed.ms, stamped ? "token embedded" : "no token");
  std::printf("finish          %9.1f ms (cms%s + embed + self-check, round trip excluded)\n", t_assemble,
              tsa.empty() ? "" : " + token check + attribute");
  std::printf("write (fsync)   %9.1f ms\n", t_write);
  std::printf("engine/hash     %9.2f x   (prepare + finish over the in-process SHA-256)\n",
              t_hash > 0 ? engine / t_hash : 0.0);
  std::printf("end to end      %9.1f ms (read + prepare + finish + write, card and TSA excluded)\n", end_to_end);
  long peak = peak_rss_kib();
  std::printf("peak rss        %ld KiB (%.2f x file)\n", peak,
              file_size > 0 ? static_cast<double>(peak) * 1024.0 / static_cast<double>(file_size) : 0.0);
  if (ltv) return long_term(*signed_pdf, out, (*signer)->certificate(), timed.inner, ltv_out, source_state);
  return 0;
}
