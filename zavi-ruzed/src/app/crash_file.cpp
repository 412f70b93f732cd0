// Crash file naming, text and writing.
#include "app/crash_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/os_words.h"
#include "logging/log.h"

namespace dravik_zozo_derez::app {

std::string crash_file_name(std::string_view timestamp) {
  std::string name = "crash-";
  for (char c : timestamp) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_';
    // A time part such as "10:20:30Z" becomes "10-20-30Z"; replacing '/' also keeps the name a
    // single path component inside the log folder.
    name.push_back(keep ? c : '-');
  }
  name += ".log";
  return name;
}

std::string crash_file_content(const CrashFacts& f) {
  std::string out = "Dravik Vozavavu çökme raporu\nBu dosya yalnızca bu bilgisayarda tutulur, hiçbir yere gönderilmez.\n\n";
  out += "Zaman   : " + f.timestamp + "\n";
  out += "Sürüm   : " + f.version + "\n";
  out += "Platform: " + std::string(dravik_platform::kOsWord) + "/" + std::string(dravik_platform::kArchWord) +
         "\n";
  out += "Konum   : " + f.location + "\n";
  out += "Mesaj   : " + f.message + "\n\n";
  out += "--- Çağrı yığını (backtrace) ---\n";
  out += f.backtrace + "\n";
  return out;
}

bool write_crash_file(const std::filesystem::path& log_folder, const std::string& name,
                      const std::string& content) {
  std::error_code ec;
  std::filesystem::create_directories(log_folder, ec);
  if (ec) return false;
  // Private to the user: the file holds the unscrubbed message.
  int fd = ::open((log_folder / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  // O_NOFOLLOW makes the open fail when the name is already a symbolic link, so nothing is written
  // through it.
  if (fd < 0) return false;
  std::string_view rest = content;
  bool ok = true;
  // write may take fewer bytes than offered: with 100 left and 60 taken, the next round offers the
  // last 40.
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      // Interrupted by a signal before any byte was written, so the same bytes are offered again.
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a delayed write error only at close.
  if (::close(fd) != 0) ok = false;
  if (!ok) return false;
  // Reached only after a complete write, so a failed one removes no older crash file.
  dravik_qes_core::logging::prune_files(log_folder, "crash-", kCrashFilesKept);
  return true;
}

}  // namespace dravik_zozo_derez::app
