// The ZIP reader's reads: names, whole members under limits, and prefixes, over the strict walk of the archive.
#include "verify/zip_reader.h"

#include <zlib.h>

#include <algorithm>

#include <fmt/format.h>

#include "verify/zip_directory.h"

namespace dravik_qes_core::verify {

namespace {

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint32_t kNoSize = 0xFFFFFFFFu;
// DEFLATE's best case: a 258-byte match in about two bits.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

struct Inflated {
  std::string data;
  bool ended = false;         // the DEFLATE stream's last block was reached
  std::size_t consumed = 0;  // compressed bytes it took
};

// Raw DEFLATE into at most `max_out` bytes: the decoder never delivers more, so a member lying about its
// size costs at most what it declared plus one byte. It inflates straight into the result's own storage.
std::expected<Inflated, std::string> inflate_raw(std::string_view in, std::uint64_t max_out,
                                                 std::uint64_t initial_capacity) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return std::unexpected(std::string("inflate: init failed"));
  std::string out;
  out.reserve(static_cast<std::size_t>(initial_capacity));
  std::size_t consumed = 0;
  int rc = Z_OK;
  while (true) {
    const std::size_t in_chunk = std::min<std::size_t>(in.size() - consumed, 1u << 30);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + consumed));
    zs.avail_in = static_cast<uInt>(in_chunk);
    const std::size_t had = out.size();
    // The room already reserved, else as much again as was written (at least 64 KiB), within `max_out`.
    const std::size_t spare = out.capacity() - had;
    const std::uint64_t room = max_out - had;
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>({spare > 0 ? spare : std::max<std::size_t>(had, 65536), room, 1u << 30}));
    out.resize_and_overwrite(had + want, [&](char* buf, std::size_t) noexcept {
      zs.next_out = reinterpret_cast<Bytef*>(buf + had);
      zs.avail_out = static_cast<uInt>(want);
      rc = inflate(&zs, Z_NO_FLUSH);
      return had + (want - zs.avail_out);
    });
    consumed += in_chunk - zs.avail_in;
    if (rc == Z_STREAM_END) {
      inflateEnd(&zs);
      return Inflated{std::move(out), true, consumed};
    }
    if (rc == Z_BUF_ERROR && out.size() < max_out && consumed == in.size()) {
      // The input ended before the stream did.
      inflateEnd(&zs);
      return std::unexpected(std::string("inflate: unexpected end of data"));
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      std::string msg = zs.msg ? zs.msg : fmt::format("error {}", rc);
      inflateEnd(&zs);
      return std::unexpected("inflate: " + msg);
    }
    if (out.size() >= max_out) break;
  }
  inflateEnd(&zs);
  return Inflated{std::move(out), false, consumed};
}

constexpr std::string_view kUnsafeNameLead = "güvenli olmayan ZIP girdi adı (";

const ZipGate kEveryMember = [](const ZipCentralRecord&, const std::string&) -> std::expected<bool, std::string> {
  return true;
};

// What every read refuses of a member whose bytes it reads.
std::expected<void, std::string> check_readable(const ZipCentralRecord& h) {
  if (h.flags & 1u) return std::unexpected(std::string("şifreli ZIP girdisi desteklenmiyor"));
  if (h.compressed == kNoSize || h.uncompressed == kNoSize || h.local_offset == kNoSize) {
    return std::unexpected(std::string("ZIP64 girdisi desteklenmiyor"));
  }
  return {};
}

}  // namespace

std::string zip_unsafe_name_failure(std::string_view name, std::string_view why) {
  return fmt::format("{}{}): {}", kUnsafeNameLead, why, name);
}

std::optional<std::string> zip_unsafe_name_of(std::string_view failure) {
  if (!failure.starts_with(kUnsafeNameLead)) return std::nullopt;
  const std::size_t close = failure.find("): ", kUnsafeNameLead.size());
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(failure.substr(close + 3));
}

std::expected<std::vector<std::string>, std::string> zip_list_names(std::string_view b, std::uint64_t max_entries) {
  auto index = zip_index(b, max_entries, kEveryMember);
  if (!index) return std::unexpected(index.error());
  std::vector<std::string> names;
  names.reserve(index->size());
  for (ZipIndexEntry& e : *index) names.push_back(std::move(e.name));
  return names;
}

std::expected<void, std::string> zip_read_entries(std::string_view b, const ZipLimits& limits,
                                                  const std::optional<std::vector<std::string>>& filter,
                                                  const ZipSink& sink) {
  // The limits are weighed on the declared sizes before anything is inflated; the read below holds every
  // member to its declared size.
  std::uint64_t total = 0;
  const ZipGate gate = [&](const ZipCentralRecord& h, const std::string& name) -> std::expected<bool, std::string> {
    if (filter && std::find(filter->begin(), filter->end(), name) == filter->end()) return false;
    if (auto readable = check_readable(h); !readable) return std::unexpected(readable.error());
    if (h.uncompressed > limits.max_entry_size) {
      return std::unexpected(fmt::format("ZIP girdisi çok büyük ({} bayt)", h.uncompressed));
    }
    const std::uint64_t left = limits.max_total_size > total ? limits.max_total_size - total : 0;
    if (h.uncompressed > left) return std::unexpected(std::string("ZIP toplam boyut sınırı aşıldı"));
    if (limits.ratio_check && h.uncompressed > kMiB && h.compressed != 0 &&
        h.uncompressed / h.compressed >= limits.max_ratio) {
      return std::unexpected(std::string("ZIP sıkıştırma oranı sınırı aşıldı"));
    }
    total += h.uncompressed;
    return true;
  };
  auto index = zip_index(b, limits.max_entries, gate);
  if (!index) return std::unexpected(index.error());
  for (ZipIndexEntry& e : *index) {
    if (!e.selected) continue;
    const ZipCentralRecord& h = e.record;
    const std::string_view packed = b.substr(e.data_start, e.data_end - e.data_start);
    std::string data;
    if (h.method == 8) {
      // Room for the declared size at once (no regrowth copies, no spare half), but never more than the
      // packed bytes could expand to, so a member lying about its size cannot make us reserve much.
      const std::uint64_t capacity = std::min<std::uint64_t>(h.uncompressed, packed.size() * kMaxDeflateRatio + 64);
      auto inflated = inflate_raw(packed, std::uint64_t{h.uncompressed} + 1, capacity);
      if (!inflated) return std::unexpected(inflated.error());
      if (inflated->data.size() != h.uncompressed) {
        return std::unexpected(
            fmt::format("inflate boyutu beyanla uyuşmuyor ({} ≠ {})", inflated->data.size(), h.uncompressed));
      }
      // A reader that finds the member's end by the end of its stream (as streaming readers do) would take these
      // bytes for what follows the member.
      if (inflated->consumed != packed.size()) {
        return std::unexpected(fmt::format("inflate: sıkıştırılmış verinin sonunda fazladan bayt var: {}", e.name));
      }
      data = std::move(inflated->data);
    } else if (h.method == 0) {
      data.assign(packed);  // its sizes and CRC-32 were checked by the walk
    } else {
      return std::unexpected(fmt::format("desteklenmeyen sıkıştırma yöntemi ({})", h.method));
    }
    if (!e.crc_checked) {
      const uLong crc = crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), data.size());
      if (crc != h.crc) return std::unexpected(fmt::format("ZIP girdisi CRC denetiminden geçmedi: {}", e.name));
    }
    if (auto r = sink(ZipEntry{std::move(e.name), std::move(data), h.method == 0}); !r) return r;
  }
  return {};
}

std::expected<std::vector<ZipEntry>, std::string> zip_open(std::string_view archive, const ZipLimits& limits,
                                                           const std::optional<std::vector<std::string>>& filter) {
  std::vector<ZipEntry> entries;
  auto r = zip_read_entries(archive, limits, filter, [&](ZipEntry&& e) -> std::expected<void, std::string> {
    entries.push_back(std::move(e));
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return entries;
}

std::expected<std::optional<std::string>, std::string> zip_read_single_entry(std::string_view archive,
                                                                             std::string_view name,
                                                                             std::uint64_t max_size) {
  const ZipLimits limits{.ratio_check = false, .max_ratio = 0, .max_entries = 4096, .max_entry_size = max_size,
                         .max_total_size = max_size};
  auto entries = zip_open(archive, limits, std::vector<std::string>{std::string(name)});
  if (!entries) return std::unexpected(entries.error());
  if (entries->empty()) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(entries->front().data)};
}

std::expected<std::vector<ZipPrefixEntry>, std::string> zip_read_prefixes(std::string_view b,
                                                                          std::size_t prefix_limit) {
  const ZipGate gate = [](const ZipCentralRecord& h, const std::string&) -> std::expected<bool, std::string> {
    if (auto readable = check_readable(h); !readable) return std::unexpected(readable.error());
    return true;
  };
  auto index = zip_index(b, 4096, gate);
  if (!index) return std::unexpected(index.error());
  std::vector<ZipPrefixEntry> out;
  out.reserve(index->size());
  for (ZipIndexEntry& e : *index) {
    const std::string_view packed = b.substr(e.data_start, e.data_end - e.data_start);
    std::string data;
    if (e.record.method == 8) {
      if (prefix_limit > 0) {
        auto inflated = inflate_raw(packed, prefix_limit, std::min<std::uint64_t>(prefix_limit, kMiB));
        if (!inflated) return std::unexpected(inflated.error());
        data = std::move(inflated->data);
      }
    } else if (e.record.method == 0) {
      data.assign(packed.substr(0, std::min<std::size_t>(prefix_limit, packed.size())));
    } else {
      return std::unexpected(fmt::format("desteklenmeyen sıkıştırma yöntemi ({})", e.record.method));
    }
    out.push_back(ZipPrefixEntry{std::move(e.name), std::move(data), e.record.uncompressed});
  }
  return out;
}

}  // namespace dravik_qes_core::verify
