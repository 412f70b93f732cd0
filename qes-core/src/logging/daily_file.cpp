#include "logging/daily_file.h"

#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "logging/fd_write.h"
#include "logging/log.h"
#include "util/utf8.h"

namespace dravik_qes_core::logging {
namespace {

constexpr std::string_view kLogSuffix = ".log";

std::string errno_text(int err) { return std::system_category().message(err); }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

struct OpenedFile {
  int fd;
  std::uint64_t length;
};

// Opens for appending, creating the file when missing; the length is 0 when it cannot be read.
std::expected<OpenedFile, std::string> open_for_append(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(fmt::format("logging: cannot open {}: {}", path.string(), errno_text(errno)));
  struct stat st {};
  std::uint64_t length = 0;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) length = static_cast<std::uint64_t>(st.st_size);
  return OpenedFile{fd, length};
}

}  // namespace

std::string daily_log_file_name(std::string_view date, std::uint32_t index) {
  return fmt::format("{}.{}.{:03}{}", kLogFilePrefix, date, index, kLogSuffix);
}

std::optional<std::uint32_t> parse_log_index(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::uint32_t newest_log_index(const std::filesystem::path& folder, std::string_view date) {
  const std::string prefix = fmt::format("{}.{}.", kLogFilePrefix, date);
  std::uint32_t newest = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    if (!util::utf8_valid(name)) continue;
    if (name.size() < prefix.size() + kLogSuffix.size()) continue;
    if (!name.starts_with(prefix) || !name.ends_with(kLogSuffix)) continue;
    std::string_view middle(name);
    middle = middle.substr(prefix.size(), name.size() - prefix.size() - kLogSuffix.size());
    if (auto index = parse_log_index(middle); index && *index > newest) newest = *index;
  }
  return newest;
}

std::expected<std::unique_ptr<DailyLogFile>, std::string> DailyLogFile::open(std::filesystem::path folder,
                                                                             DateSource today) {
  try {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(fmt::format("logging: cannot create {}: {}", folder.string(), ec.message()));
    std::string date = today();
    std::uint32_t index = newest_log_index(folder, date);
    std::filesystem::path path = folder / daily_log_file_name(date, index);
    auto opened = open_for_append(path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    std::unique_ptr<DailyLogFile> file(
        new DailyLogFile(folder, std::move(today), std::move(date), index, opened->fd, opened->length));
    prune_files(folder, kLogFilePrefix, kLogFilesKept);
    return file;
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("logging: cannot open the log file: {}", e.what()));
  }
}

DailyLogFile::DailyLogFile(std::filesystem::path folder, DateSource today, std::string date, std::uint32_t index,
                           int fd, std::uint64_t byte_count)
    : folder_(std::move(folder)),
      today_(std::move(today)),
      date_(std::move(date)),
      index_(index),
      fd_(fd),
      byte_count_(byte_count) {
  path_ = folder_ / daily_log_file_name(date_, index_);
}

DailyLogFile::~DailyLogFile() {
  if (fd_ >= 0) ::close(fd_);
}

DailyLogFile::State DailyLogFile::state() const {
  std::lock_guard lock(mu_);
  return State{date_, index_, byte_count_, path_};
}

std::expected<void, std::string> DailyLogFile::write_line(std::string_view line) noexcept {
  std::lock_guard lock(mu_);
  if (poisoned_) return std::unexpected(std::string(kPoisonedText));
  try {
    return write_locked(line);
  } catch (const std::exception& e) {
    poisoned_ = true;
    try {
      return std::unexpected(fmt::format("logging: log file write failed: {}", e.what()));
    } catch (...) {
      return std::unexpected(std::string());
    }
  } catch (...) {
    poisoned_ = true;
    return std::unexpected(std::string());
  }
}

std::expected<void, std::string> DailyLogFile::move_to_stored_file() {
  std::filesystem::path path = folder_ / daily_log_file_name(date_, index_);
  auto opened = open_for_append(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (fd_ >= 0) ::close(fd_);
  fd_ = opened->fd;
  byte_count_ = opened->length;
  path_ = std::move(path);
  prune_files(folder_, kLogFilePrefix, kLogFilesKept);
  return {};
}

std::expected<void, std::string> DailyLogFile::write_locked(std::string_view line) {
  // The checks come before the write, so a file ends with the line that took
  // it past the limit. The whole line goes to one file under one lock hold.
  std::string today = today_();
  if (today != date_) {
    date_ = std::move(today);
    index_ = 0;
    if (auto moved = move_to_stored_file(); !moved) return moved;
  } else if (byte_count_ > kLogFileLimit) {
    if (index_ != std::numeric_limits<std::uint32_t>::max()) ++index_;
    if (auto moved = move_to_stored_file(); !moved) return moved;
  }
  WriteOutcome out = write_all(fd_, line);
  byte_count_ = saturating_add(byte_count_, out.written);
  if (out.error != 0) {
    return std::unexpected(fmt::format("logging: cannot write to {}: {}", path_.string(), errno_text(out.error)));
  }
  return {};
}

}  // namespace dravik_qes_core::logging
