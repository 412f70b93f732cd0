// Our ZIP reader for hostile input: an archive that two extractors could read in two ways is refused whole
// (zip_directory.h says how), then only the selected members are read, sizes bounded before inflating, CRC-32
// checked; it works on bytes in memory only.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravik_qes_core::verify {

struct ZipLimits {
  bool ratio_check = false;
  std::uint64_t max_ratio = 0;
  std::uint64_t max_entries = 0;
  std::uint64_t max_entry_size = 0;
  std::uint64_t max_total_size = 0;
};

struct ZipEntry {
  std::string name;  // UTF-8, bad sequences as U+FFFD
  std::string data;
  bool stored = false;
};

struct ZipPrefixEntry {
  std::string name;
  std::string data;
  std::uint32_t declared_size = 0;
};

struct ZipEocd {
  std::uint64_t entries = 0;
  std::uint64_t cd_size = 0;
  std::uint64_t cd_offset = 0;
};

using ZipSink = std::function<std::expected<void, std::string>(ZipEntry&&)>;

// The end record nearest the end; every read below refuses the archive unless it is the only one.
std::expected<ZipEocd, std::string> zip_find_eocd(std::string_view archive);
// Every read walks the whole archive first (every member, selected or not), then reads what it was asked for.
std::expected<std::vector<std::string>, std::string> zip_list_names(std::string_view archive,
                                                                     std::uint64_t max_entries);
// Reads the selected members (all without a filter) in central-directory order into the sink.
std::expected<void, std::string> zip_read_entries(std::string_view archive, const ZipLimits& limits,
                                                  const std::optional<std::vector<std::string>>& filter,
                                                  const ZipSink& sink);
std::expected<std::vector<ZipEntry>, std::string> zip_open(std::string_view archive, const ZipLimits& limits,
                                                           const std::optional<std::vector<std::string>>& filter =
                                                               std::nullopt);
// The member of exactly this name (none when absent), read with 4096 entries and `max_size` per member and in all.
std::expected<std::optional<std::string>, std::string> zip_read_single_entry(std::string_view archive,
                                                                             std::string_view name,
                                                                             std::uint64_t max_size);
std::expected<std::vector<ZipPrefixEntry>, std::string> zip_read_prefixes(std::string_view archive,
                                                                          std::size_t prefix_limit);
// [start, end) of a member's compressed data, after its local header has been checked against the central name.
std::expected<std::pair<std::uint64_t, std::uint64_t>, std::string> zip_local_data_range(
    std::string_view archive, std::uint64_t local_offset, std::string_view central_name,
    std::uint64_t compressed_size);
bool zip_entry_not_dir(std::string_view name);

// The refusal of a member name that cannot be extracted where it claims to be, and the name such a refusal
// names (nothing for any other failure text), so that a caller can report the member by its name.
std::string zip_unsafe_name_failure(std::string_view name, std::string_view why);
std::optional<std::string> zip_unsafe_name_of(std::string_view failure);

}  // namespace dravik_qes_core::verify
