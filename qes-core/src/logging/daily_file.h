// The daily log file output: naming, the start index, day and size rotation, and one write per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace dravik_qes_core::logging {

// Gives today's UTC date as YYYY-MM-DD; the process uses util::utc_date_today.
using DateSource = std::function<std::string()>;

inline constexpr std::string_view kLogFilePrefix = "dravik-masaustu";
// A file is left for the next index once its byte count exceeds this (from 2 MiB on).
inline constexpr std::uint64_t kLogFileLimit = 2'097'151;
inline constexpr std::size_t kLogFilesKept = 7;
// The failure of every file write after a write failed while holding the file's lock.
inline constexpr std::string_view kPoisonedText = "günlük kilidi zehirlendi";

// "dravik-masaustu." + date + "." + index zero-padded to at least three digits + ".log".
std::string daily_log_file_name(std::string_view date, std::uint32_t index);

// An unsigned 32-bit decimal number with an optional leading "+"; nothing else.
std::optional<std::uint32_t> parse_log_index(std::string_view text);

// The largest index among the folder's entries named for that date; 0 when
// none matches or the folder cannot be listed.
std::uint32_t newest_log_index(const std::filesystem::path& folder, std::string_view date);

class DailyLogFile {
 public:
  // Creates the folder with its parents, opens today's file with the newest
  // index for appending (creating it when missing) and prunes the folder to
  // the newest seven log files. The error text says why there is no file output.
  static std::expected<std::unique_ptr<DailyLogFile>, std::string> open(std::filesystem::path folder,
                                                                        DateSource today);

  DailyLogFile(const DailyLogFile&) = delete;
  DailyLogFile& operator=(const DailyLogFile&) = delete;
  ~DailyLogFile();

  // Writes one formatted line: moves to today's first file after a change of
  // date, or to the next index once the current file is past the limit, then
  // writes the whole line with one write(2) (more only after a partial write).
  // Lines of different threads never mix. A failure here that escapes as an
  // exception spoils the output: every later call fails with kPoisonedText.
  std::expected<void, std::string> write_line(std::string_view line) noexcept;

  struct State {
    std::string date;
    std::uint32_t index = 0;
    std::uint64_t byte_count = 0;
    std::filesystem::path path;  // the file that receives the next line unless it moves
  };
  State state() const;

 private:
  DailyLogFile(std::filesystem::path folder, DateSource today, std::string date, std::uint32_t index, int fd,
               std::uint64_t byte_count);
  std::expected<void, std::string> write_locked(std::string_view line);
  // Opens the file of the stored date and index; on success it replaces the
  // current one and the folder is pruned, on failure the current one stays.
  std::expected<void, std::string> move_to_stored_file();

  const std::filesystem::path folder_;
  const DateSource today_;
  mutable std::mutex mu_;
  bool poisoned_ = false;
  std::string date_;
  std::uint32_t index_ = 0;
  int fd_ = -1;
  std::uint64_t byte_count_ = 0;
  std::filesystem::path path_;
};

}  // namespace dravik_qes_core::logging
