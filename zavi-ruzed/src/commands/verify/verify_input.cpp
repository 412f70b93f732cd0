#include "commands/verify/verify_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/bounded_read.h"
#include "platform/unique_fd.h"
#include "services/not_a_file.h"

namespace dravik_zozo_derez::commands::verify {

namespace {

// The text after the last dot of the last component; none when it has no dot or its only dot leads.
std::optional<std::string> extension_of(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

std::string read_error_text(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return std::string(kFileNotFound);
    case EACCES:
    case EPERM: return std::string(kFileAccessDenied);
    default: return std::string(kFileUnreadable);
  }
}

// What follows the name of an entry that is no file: another try cannot read a folder or a pipe.
constexpr std::string_view kOnlyFilesTail = "yalnızca diskteki dosyalar doğrulanabilir.";

}  // namespace

InputLimit verify_input_limit_for(const std::filesystem::path& path) {
  // A name that is not valid UTF-8 cannot equal any of the ASCII extensions below, so it meets the last rule.
  const auto ext = extension_of(path);
  if (ext == "eyps" || ext == "eyp") return {kPackageLimit, kPackageTooLarge};
  if (ext == "udf") return {kUdfLimit, kUdfTooLarge};
  if (ext == "xml") return {kXmlLimit, kXmlTooLarge};
  return {};
}

std::optional<std::string> verify_input_limits(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const InputLimit limit = verify_input_limit_for(path);
  if (static_cast<std::uint64_t>(st.st_size) > limit.bytes) return std::string(limit.text);
  return std::nullopt;
}

namespace {

std::expected<std::string, std::string> read_within(const std::filesystem::path& path, const InputLimit& limit,
                                                    std::string buffer) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > limit.bytes) {
    return std::unexpected(std::string(limit.text));
  }
  // Non-blocking, so that opening a FIFO without a writer returns at once; the descriptor is then checked
  // to be a regular file before one byte is read.
  dravik_platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    const int err = errno;
    // A socket refuses the open (ENXIO): it is named like the other entries that are no file.
    if (err == ENXIO) {
      if (auto named = services::not_a_file_text(path, kOnlyFilesTail)) return std::unexpected(std::move(*named));
    }
    return std::unexpected(read_error_text(err));
  }
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(std::string(kFileUnreadable));
  if (!S_ISREG(st.st_mode)) {
    auto named = services::not_a_file_text(path, st.st_mode, kOnlyFilesTail);
    return std::unexpected(named ? std::move(*named) : std::string(kFileUnreadable));
  }
  auto content =
      dravik_platform::read_bounded(fd.get(), static_cast<std::uint64_t>(st.st_size), limit.bytes, std::move(buffer));
  if (!content) return std::unexpected(read_error_text(content.error()));
  if (content->size() > limit.bytes) return std::unexpected(std::string(limit.text));
  return std::move(*content);
}

}  // namespace

std::expected<std::string, std::string> read_verify_input(const std::filesystem::path& path, std::string buffer) {
  return read_within(path, verify_input_limit_for(path), std::move(buffer));
}

std::expected<std::string, std::string> read_signed_content(const std::filesystem::path& path) {
  return read_within(path, InputLimit{}, {});
}

}  // namespace dravik_zozo_derez::commands::verify
