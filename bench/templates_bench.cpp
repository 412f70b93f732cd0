// Template work that runs on the window's thread, timed beside Python reading and hashing the same files:
// inspect and import of a 5,242,880-byte bundle, and the template list over 1,000 templates.
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app_dirs/digest.h"
#include "commands/templates/bundle_import.h"
#include "commands/templates/records.h"
#include "json/record_text.h"
#include "templates/bundle.h"
#include "util/base64.h"

namespace fs = std::filesystem;
namespace tpl = dravik_zozo_derez::commands::templates;
namespace core = dravik_qes_core::templates;
using Value = dravik_qes_core::json::Value;
using Clock = std::chrono::steady_clock;

namespace {

// Milliseconds as a double since t, on steady_clock, so a change of the system time cannot distort
// a timing.
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Creates missing parent folders first, so callers can name a path in a tree that does not exist
// yet. The stream is a temporary, so the file is closed when the statement ends.
void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The slots stack down one page without touching: y is 0.05 * i and the height 0.04, so slot 1
// covers 0.05 to 0.09 and slot 2 starts at 0.10.
Value slot(int i) {
  return Value{{"slot_id", "s" + std::to_string(i)},
               {"role_name", "Rol " + std::to_string(i)},
               {"page", 0},
               {"rect_fraction", Value{{"x", 0.1}, {"y", 0.05 * i}, {"w", 0.3}, {"h", 0.04}}},
               {"appearance", Value{{"text_lines", Value::array({Value{{"key", "ad"}, {"source", "from-cert"}, {"enabled", true}}})},
                                    {"layout", "image-left"},
                                    {"image_ratio", 40},
                                    {"border", true}}}};
}

// A bundle of exactly `size` bytes: one large image and a padded tail.
std::string make_bundle(std::size_t size) {
  // The fixed seed gives the same image bytes, and so the same asset key, on every run.
  std::mt19937 rng(7);
  // Base64 turns 3 bytes into 4 characters, so 3,900,000 bytes become 5,200,000. That leaves
  // 42,880 of the 5,242,880 bytes for the JSON around the image.
  std::string image(3'900'000, '\0');
  for (auto& c : image) c = static_cast<char>(rng());
  // The asset is keyed by the hash of the raw image bytes, not of their base64 text.
  std::string key = dravik_qes_core::app_dirs::sha256_hex(image);
  core::Bundle b;
  auto t = core::template_from_json(Value{{"id", "bench"}, {"name", "Bench"},
                                          {"pages", Value::array({Value{{"page", 0}, {"w", 595.0}, {"h", 842.0}}})},
                                          {"slots", Value::array({slot(1), slot(2), slot(3)})}});
  b.template_ = *t;
  b.assets[key] = core::BundleAsset{"image/png",
                                    dravik_qes_core::util::base64_encode(std::span<const std::uint8_t>(
                                        reinterpret_cast<const std::uint8_t*>(image.data()), image.size())),
                                    {}};
  // Taken once the template and the asset are in place, and stored before the bundle is turned
  // into text.
  b.checksum = core::bundle_checksum(b);
  std::string text = core::bundle_to_text(b);
  // Trailing spaces are legal JSON whitespace, so they change the length and not the parsed value.
  // The test also keeps the unsigned subtraction from wrapping when the text is already longer.
  if (text.size() < size) text += std::string(size - text.size(), ' ');
  return text;
}

// Python's json.load and hashlib.sha256 over the same files, best of three, in milliseconds.
double python_ms(const std::vector<fs::path>& files) {
  // The paths go through a list file, which keeps the command short even for a thousand of them.
  // The script splits the list on whitespace, so no path may contain a space.
  fs::path list = fs::temp_directory_path() / ("templates-bench-files-" + std::to_string(::getpid()));
  {
    // The enclosing block closes the stream, so the whole list is on disk before Python opens it.
    std::ofstream out(list);
    for (const auto& f : files) out << f.string() << "\n";
  }
  // The script times itself, which leaves interpreter start and imports out of the figure. It sits
  // in double quotes for the shell and therefore uses only single quotes inside.
  std::string cmd = "/usr/bin/python3 -c \"import json,hashlib,time,sys\n"
                    "fs=open(sys.argv[1]).read().split()\nbest=1e9\n"
                    "for _ in range(3):\n t=time.perf_counter()\n"
                    " for f in fs:\n  b=open(f,'rb').read(); json.loads(b); hashlib.sha256(b).hexdigest()\n"
                    " best=min(best,time.perf_counter()-t)\n"
                    "print(best*1000)\" '" + list.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  // Stays empty when the command cannot start or prints nothing; atof then gives 0, and report()
  // prints a ratio of 0 for it.
  char buf[64] = {};
  if (p) {
    if (!std::fgets(buf, sizeof buf, p)) buf[0] = 0;
    ::pclose(p);
  }
  fs::remove(list);
  return std::atof(buf);
}

// Keeps the shortest of three rounds, since other load on the machine mostly lengthens a round. f
// gets the round number so that it can use fresh folders each time.
template <typename F>
double best_of_three(F f) {
  double best = 1e18;
  for (int i = 0; i < 3; ++i) {
    auto t = Clock::now();
    f(i);
    best = std::min(best, ms_since(t));
  }
  return best;
}

void report(const char* what, double ours, double python) {
  std::printf("%-34s %9.1f ms   python3 %9.1f ms   ratio %5.2f\n", what, ours, python, python > 0 ? ours / python : 0.0);
}

}  // namespace

int main() {
  char templ[] = "/tmp/templates-bench-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so the template must be a writable
  // array.
  if (!::mkdtemp(templ)) return 1;
  fs::path root = templ;
  ::setenv("HOME", root.c_str(), 1);
  // template_list() takes no folder, so the thousand templates go under the new HOME; the printed
  // count shows how many it found.
  fs::path data = root / ".dravik-qes";

  std::string text = make_bundle(core::kBundleMaxBytes);
  write(root / "bundle.json", text);
  std::printf("bundle: %zu bytes\n", text.size());
  // A failed round is printed but still timed, so the figure means something only when no failure
  // line appears.
  double inspect = best_of_three([&](int) {
    auto r = tpl::template_import_inspect(text, data / "templates");
    if (!r) std::printf("inspect failed: %s\n", r.error().c_str());
  });
  // Each round imports into its own folders, import-0 to import-2, so that none meets the files of
  // an earlier round.
  double import = best_of_three([&](int i) {
    fs::path d = root / ("import-" + std::to_string(i));
    auto r = tpl::template_import_bundle(text, tpl::ImportResolution::Overwrite, false,
                                         tpl::StoreFolders{d / "templates", d / "persons", d / "assets"});
    if (!r) std::printf("import failed: %s\n", r.error().c_str());
  });
  double py_bundle = python_ms({root / "bundle.json"});
  report("inspect, 5,242,880-byte bundle", inspect, py_bundle);
  report("import, 5,242,880-byte bundle", import, py_bundle);

  std::vector<fs::path> files;
  for (int i = 0; i < 1000; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "t%04d", i);
    Value t{{"id", id}, {"name", std::string("Şablon ") + id}, {"pages", Value::array({Value{{"page", 0}, {"w", 595.0}, {"h", 842.0}}})},
            {"slots", Value::array({slot(1), slot(2), slot(3), slot(4)})}, {"created_at", "2026-01-01T00:00:00+03:00"},
            {"updated_at", "2026-01-01T00:00:00+03:00"}};
    fs::path p = data / "templates" / (std::string(id) + ".json");
    write(p, *dravik_qes_core::json::dump_record_pretty(t));
    files.push_back(p);
  }
  std::size_t count = 0;
  double list = best_of_three([&](int) {
    auto r = tpl::template_list();
    count = r ? r->size() : 0;
  });
  double py_list = python_ms(files);
  std::printf("listed %zu templates\n", count);
  report("template_list, 1,000 templates", list, py_list);

  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  // Linux gives ru_maxrss in KiB. It covers this process from its start, with the building of the
  // bundle, but not the Python children.
  std::printf("peak RSS: %.1f MiB\n", static_cast<double>(ru.ru_maxrss) / 1024.0);
  fs::remove_all(root);
  return 0;
}
