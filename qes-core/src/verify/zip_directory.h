// The strict walk over a ZIP archive's records: one end record, one central directory ending where it
// begins, every local header equal to its central record, members tiling the bytes before the directory, no
// renaming or re-sizing extra field, no two names that extract to one path. Anything that two extractors could
// read in two ways is refused here, before any member is read.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dravik_qes_core::verify {

// One central directory header's fields that the readers use.
struct ZipCentralRecord {
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint32_t compressed = 0;
  std::uint32_t uncompressed = 0;
  std::uint32_t local_offset = 0;
};

struct ZipIndexEntry {
  std::string name;  // UTF-8, bad sequences as U+FFFD
  ZipCentralRecord record;
  std::uint64_t data_start = 0;  // the compressed data, after the local header
  std::uint64_t data_end = 0;
  bool selected = false;
  bool crc_checked = false;  // a stored member whose bytes matched its CRC-32 already
};

// Asked for each member in central-directory order, after its name is decoded and before anything else about it
// is checked: whether the caller reads it (its own refusals of what it reads come back as a failure).
using ZipGate = std::function<std::expected<bool, std::string>(const ZipCentralRecord&, const std::string& name)>;

// Every member, in central-directory order, or the first reason the archive is refused.
std::expected<std::vector<ZipIndexEntry>, std::string> zip_index(std::string_view archive, std::uint64_t max_entries,
                                                                 const ZipGate& gate);

}  // namespace dravik_qes_core::verify
