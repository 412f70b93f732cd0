// xml-c14n-bench: parses generated XML documents and streams their exclusive canonical form into SHA-256, beside
// `xmllint --exc-c14n FILE | sha256sum` in the same run; prints phases, digests and peak memory of both.
//   xml-c14n-bench [--sizes 1,20,200] [--dir DIR]      (sizes in MB; DIR defaults to the temp folder)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_args.h"
#include "verify/c14n/c14n.h"
#include "verify/tree/accessors.h"
#include "verify/tree/tree_parse.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace tree = dravik_qes_core::verify::tree;
namespace c14n = dravik_qes_core::verify::c14n;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Writes two lowercase digits per byte, high half first, so 0x0a gives "0a". That is the form
// sha256sum prints, and main compares digests as plain strings.
std::string hex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// A signed-document-like file: namespaced records with attributes, Turkish text and references.
std::uint64_t generate(const fs::path& path, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<b:Belge xmlns:b=\"urn:dravik:belge\" xmlns=\"urn:dravik:varsayilan\" "
         "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">\n";
  std::uint64_t written = 0;
  std::uint64_t records = 0;
  std::string rec;
  // The size is checked before each record, so the file passes the target by less than one record.
  // The header and the closing tag are not counted, and a target of 0 gives a document without
  // records.
  while (written < bytes) {
    rec.clear();
    const std::string n = std::to_string(records);
    rec += "  <b:Kayit Id=\"k" + n + "\" tur=\"fatura\"><b:Ad>Kayıt " + n + " &amp; ek</b:Ad>";
    rec += "<Deger>Şirket ğüşiöç ÇĞÜŞİÖ tutar " + n + " TL, açıklama metni burada sürer</Deger></b:Kayit>\n";
    out << rec;
    written += rec.size();
    ++records;
  }
  out << "</b:Belge>\n";
  return records;
}

// Filled twice per run: in the child with what it measured, then in the parent from the line the
// child sends, because memory written after fork is not shared. Times are in milliseconds.
struct OurRun {
  double read_ms = 0, parse_ms = 0, c14n_ms = 0, total_ms = 0;
  std::string digest;
  std::string error;
};

// In a child process so that its peak memory is this document's alone.
OurRun run_ours(const fs::path& path, long& max_rss_kib) {
  int fds[2];
  if (pipe(fds) != 0) return {.error = "pipe"};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    OurRun r;
    const auto t0 = Clock::now();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    fstat(fd, &st);
    const auto size = static_cast<std::size_t>(st.st_size);
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    madvise(map, size, MADV_SEQUENTIAL);
    // Covers opening and mapping only. The mapping is lazy, so pages are brought in as the parser
    // touches them and that cost counts as parse time.
    r.read_ms = ms_since(t0);
    const auto t1 = Clock::now();
    auto parsed = tree::xml_tree_parse(std::span(static_cast<const std::uint8_t*>(map), size), 11000000, 1073741824);
    // The bytes are no longer needed once the tree holds them.
    munmap(map, size);
    r.parse_ms = ms_since(t1);
    if (!parsed) {
      r.error = parsed.error();
    } else {
      const auto t2 = Clock::now();
      c14n::DigestSink sink(c14n::DigestKind::Sha256);
      c14n::c14n_exclusive_document(*parsed->root, nullptr, sink);
      r.digest = hex(sink.finish());
      r.c14n_ms = ms_since(t2);
    }
    // Counted from t0, so it also holds the small gaps between the phases. The tree is still alive
    // here, so freeing it is not part of any time.
    r.total_ms = ms_since(t0);
    // One line of four numbers and a word, split at blanks. The order must match the sscanf in the
    // parent, which tells the fields apart by position alone.
    const std::string line = std::to_string(r.read_ms) + " " + std::to_string(r.parse_ms) + " " +
                             std::to_string(r.c14n_ms) + " " + std::to_string(r.total_ms) + " " +
                             (r.error.empty() ? r.digest : "ERROR:" + r.error);
    (void)!write(fds[1], line.data(), line.size());
    // _exit skips the stdio flush. With exit, report lines still buffered in the parent at the
    // fork would be printed a second time by the child.
    _exit(0);
  }
  // The parent has to drop its own write end, or the read loop would never see the end of the pipe
  // after the child is gone.
  close(fds[1]);
  std::string text;
  char buf[512];
  ssize_t n = 0;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  rusage ru{};
  // wait4 reports the usage of this one child, while getrusage for children would give the largest
  // of all those waited for so far. On Linux ru_maxrss is in KiB.
  wait4(pid, &status, 0, &ru);
  max_rss_kib = ru.ru_maxrss;
  OurRun r;
  char digest[256] = {};
  // The width 255 leaves room for the terminator in the 256 bytes; a SHA-256 digest needs 64. A
  // child that died before writing leaves the text empty, fewer than five fields match, and the
  // run becomes an error.
  if (std::sscanf(text.c_str(), "%lf %lf %lf %lf %255s", &r.read_ms, &r.parse_ms, &r.c14n_ms, &r.total_ms, digest) ==
      5) {
    r.digest = digest;
  } else {
    r.error = "child failed: " + text;
  }
  return r;
}

// xmllint's output is hashed here as it arrives, which is what `| sha256sum` does.
std::string run_xmllint(const fs::path& path, double& ms, long& max_rss_kib) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe";
  // Taken before the fork, so the time of xmllint includes starting the process, hashing its
  // output here and waiting for its exit.
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // After this the child holds the pipe only as its standard output. The two original
    // descriptors are closed so that the pipe ends when xmllint exits.
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execlp("xmllint", "xmllint", "--nonet", "--exc-c14n", path.c_str(), static_cast<char*>(nullptr));
    // Reached only when xmllint could not be started, for example because it is not in PATH. The
    // parent sees a non-zero status and returns a text that equals no digest.
    _exit(127);
  }
  close(fds[1]);
  c14n::DigestSink sink(c14n::DigestKind::Sha256);
  std::vector<char> buf(1 << 16);
  ssize_t n = 0;
  // The output is read to its end before the wait. Waiting first would hang on a large document:
  // xmllint would block on the full pipe and never exit.
  while ((n = read(fds[0], buf.data(), buf.size())) > 0)
    sink.append(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  close(fds[0]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  ms = ms_since(t0);
  max_rss_kib = ru.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "xmllint failed";
  return hex(sink.finish());
}

// Namespace of every one of many siblings: from the parent's path (linear) against the search from the root.
void siblings(std::size_t count) {
  // The prefix is declared on the root alone, two levels above the siblings, so resolving it has
  // to reach the root.
  std::string xml = "<r xmlns:a=\"urn:a\"><list>";
  for (std::size_t i = 0; i < count; ++i) xml += "<a:c/>";
  xml += "</list></r>";
  auto t = tree::xml_tree_parse(std::string_view(xml), 11000000, UINT64_MAX);
  if (!t) return;
  const tree::XmlElement* list = tree::xml_child(t->root->children, "list");
  // Ancestors from the outermost to the direct parent; the sibling itself is passed separately.
  const tree::XmlElement* const path[] = {t->root.get(), list};
  auto t0 = Clock::now();
  // Counts matches of both passes: when all resolve, 200000 siblings give 200000 + 2000 = 202000.
  std::size_t ok = 0;
  for (const auto& child : list->children) ok += tree::xml_namespace_uri(path, *tree::as_element(child)) == "urn:a";
  const double with_path = ms_since(t0);
  // Every 100th sibling, so the sample spans the list; the search from the root visits the earlier siblings.
  const std::size_t step = 100;
  t0 = Clock::now();
  std::size_t k = 0;
  for (const auto& child : list->children) {
    if (k++ % step == 0) ok += tree::xml_namespace_uri(*t->root, *tree::as_element(child)) == "urn:a";
  }
  const double from_root = ms_since(t0);
  // Rounds up because the sample starts at index 0: 201 siblings are sampled at 0, 100 and 200,
  // and (201 + 99) / 100 = 3.
  const std::size_t sample = (count + step - 1) / step;
  std::printf(
      "siblings %zu: namespace from the parent path %.1f ms for all; from the root %.1f ms for every 100th (%zu) "
      "(about %.0f ms for all); %zu resolved\n",
      count, with_path, from_root, sample, from_root * static_cast<double>(step), ok);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::uint64_t> sizes = {1, 20, 200};
  fs::path dir = fs::temp_directory_path();
  // Arguments are taken in pairs. An unknown option is skipped with its value, and a last option
  // without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--sizes") {
      sizes = dravik_bench::size_list(argv[i + 1]);
    } else if (a == "--dir") {
      dir = argv[i + 1];
    }
  }
  int status = 0;
  for (const auto mb : sizes) {
    const fs::path file = dir / ("xml-c14n-bench-" + std::to_string(mb) + "mb.xml");
    const auto records = generate(file, mb * 1000000);
    const auto bytes = fs::file_size(file);
    long our_rss = 0, lint_rss = 0;
    const OurRun ours = run_ours(file, our_rss);
    double lint_ms = 0;
    const std::string lint = run_xmllint(file, lint_ms, lint_rss);
    std::printf("%llu MB (%llu bytes, %llu records, about %llu nodes)\n", static_cast<unsigned long long>(mb),
                static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(records),
                static_cast<unsigned long long>(records * 7));
    if (!ours.error.empty()) {
      std::printf("  ours: %s\n", ours.error.c_str());
      status = 1;
    } else {
      std::printf("  ours:    map %.1f ms, parse %.1f ms, exc-c14n+SHA-256 %.1f ms, total %.1f ms, peak RSS %ld KiB\n",
                  ours.read_ms, ours.parse_ms, ours.c14n_ms, ours.total_ms, our_rss);
    }
    std::printf("  xmllint: total %.1f ms, peak RSS %ld KiB\n", lint_ms, lint_rss);
    std::printf("  time ratio %.2f, memory ratio %.2f, digests %s\n  %s\n", ours.total_ms / lint_ms,
                static_cast<double>(our_rss) / static_cast<double>(lint_rss), ours.digest == lint ? "equal" : "DIFFER",
                ours.digest.c_str());
    // A failed xmllint also lands here, since its error text stands in place of the digest. The
    // remaining sizes still run.
    if (ours.digest != lint) status = 1;
    // Removed before the next size, so only one generated document takes up disk space at a time.
    fs::remove(file);
  }
  siblings(200000);
  return status;
}
