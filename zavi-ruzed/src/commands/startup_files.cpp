#include "commands/startup_files.h"

#include <algorithm>

#include "util/utf8.h"

namespace dravik_zozo_derez::commands {
namespace {

using dravik_qes_core::json::Value;

std::string display_form(std::string_view path) { return dravik_qes_core::util::utf8_lossy(path); }

// The last component, as the tab and the verification screen name a file.
std::string file_name(const std::string& display) {
  auto slash = display.find_last_of('/');
  return slash == std::string::npos ? display : display.substr(slash + 1);
}

// The signing screen opens PDFs; everything else goes to the verification screen, which names what it cannot read.
bool is_pdf_name(std::string_view name) {
  if (name.size() < 4) return false;
  std::string ext(name.substr(name.size() - 4));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  return ext == ".pdf";
}

}  // namespace

StartupFiles::StartupFiles(std::vector<std::string> paths) : paths_(std::move(paths)) {}

Value StartupFiles::take() {
  std::lock_guard lock(mutex_);
  Value list = Value::array();
  if (taken_) return list;
  taken_ = true;
  for (const std::string& raw : paths_) {
    Value entry = Value::object();
    const std::string display = display_form(raw);
    entry["path"] = display;
    entry["name"] = file_name(display);
    entry["kind"] = is_pdf_name(raw) ? "pdf" : "verify";
    list.push_back(std::move(entry));
  }
  return list;
}

std::optional<std::string> StartupFiles::resolve(std::optional<std::string> path) const {
  if (!path) return path;
  std::lock_guard lock(mutex_);
  if (!taken_) return path;
  // Two names that differ only in bytes that are not UTF-8 look the same: then neither is guessed.
  const std::string* found = nullptr;
  for (const std::string& raw : paths_) {
    if (raw == *path || display_form(raw) != *path) continue;
    if (found && *found != raw) return path;
    found = &raw;
  }
  return found ? std::optional<std::string>(*found) : path;
}

}  // namespace dravik_zozo_derez::commands
