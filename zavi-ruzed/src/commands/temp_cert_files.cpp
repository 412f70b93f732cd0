/*
 * Gives certificate files a private place, an unpredictable name and a limited life. A caller gets
 * the folder, joins a fresh name to it and writes the bytes through the new-file function; the
 * sweep later removes files that match the name pattern and are old enough. No state is kept
 * between calls, so the name prefix and suffix are what link creation to the sweep.
 */
#include "commands/temp_cert_files.h"

#include "util/utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/secure_random.h"

namespace dravik_zozo_derez::commands {
namespace {

constexpr std::string_view kPrefix = "dravik-sertifika-";
constexpr std::string_view kSuffix = ".cer";

std::string errno_text(int err) { return std::strerror(err); }

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

std::expected<std::filesystem::path, std::string> private_temp_folder() {
  std::filesystem::path folder;
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  // An unset, empty or relative value is passed over in favour of the temporary folder.
  if (runtime_dir != nullptr && runtime_dir[0] == '/') {
    folder = std::filesystem::path(runtime_dir) / "dravik-zozo";
  } else {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec || base.empty()) base = "/tmp";
    // The temporary folder is shared between users, so the user id keeps their folders apart.
    folder = base / ("dravik-zozo-" + std::to_string(::getuid()));
  }
  // An existing entry is accepted at this point only; the checks below decide whether it may be
  // used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("cannot create " + folder.string() + ": " + errno_text(errno));
  }
  struct stat st{};
  // lstat describes a link itself and not its target, so a link to a folder fails the folder test
  // that follows.
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(folder.string() + ": " + errno_text(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(folder.string() + " is not a private folder");
  if (st.st_uid != ::getuid()) return std::unexpected(folder.string() + " belongs to another user");
  // The mask covers the group and other bits: 0700 leaves 0 and passes, while 0750 leaves 050 and
  // is refused.
  if ((st.st_mode & 077) != 0) return std::unexpected(folder.string() + " is open to other users");
  return folder;
}

std::expected<std::string, std::string> temp_cert_file_name() {
  std::array<std::uint8_t, 16> b{};
  if (!dravik_platform::secure_random(b)) return std::unexpected(std::string("random source failed"));
  // Sets the version and variant bits of the UUID: 0xab becomes 0x4b here, and 0xff becomes 0xbf
  // in byte 8.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name(kPrefix);
  for (auto v : b) {
    name.push_back(kHex[v >> 4]);
    name.push_back(kHex[v & 0x0f]);
  }
  name += kSuffix;
  return name;
}

bool is_temp_cert_file_name(std::string_view name) {
  // The strict comparison asks for at least one character between prefix and suffix: 17 + 4 = 21
  // characters are refused, 22 can match.
  return name.size() > kPrefix.size() + kSuffix.size() && name.starts_with(kPrefix) && name.ends_with(kSuffix);
}

std::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than asked. If 4096 of 10000 go out, the next turn starts at
    // offset 4096 with 5904 left.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before the cleanup calls, which may overwrite errno.
      int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return std::unexpected(errno_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on close, so an error here also removes the file.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return std::unexpected(errno_text(err));
  }
  return {};
}

void sweep_temp_cert_files(const std::filesystem::path& folder) { sweep_temp_cert_files(folder, std::time(nullptr)); }

void sweep_temp_cert_files(const std::filesystem::path& folder, std::time_t now) {
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return;
  // On success the directory stream owns the descriptor and closes it; on failure it is still ours
  // to close.
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(dfd));
  if (!dir) {
    ::close(dfd);
    return;
  }
  while (dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    // A name that is not UTF-8 is nobody's certificate file: left alone.
    if (!dravik_qes_core::util::utf8_valid(name) || !is_temp_cert_file_name(name)) continue;
    struct stat st{};
    if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    if (st.st_mtime > now) continue;  // a time in the future is kept
    // A file exactly 600 seconds old is kept; at 601 it goes.
    if (now - st.st_mtime <= kTempCertMaxAge.count()) continue;
    ::unlinkat(dfd, entry->d_name, 0);
  }
}

}  // namespace dravik_zozo_derez::commands
