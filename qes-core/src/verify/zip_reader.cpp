#include "verify/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "util/utf8.h"

namespace dravik_qes_core::verify {

namespace {

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint32_t kNoSize = 0xFFFFFFFFu;
// DEFLATE's best case: a 258-byte match in about two bits.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint8_t>(b[at + 1]) << 8));
}
std::uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(le16(b, at)) | (static_cast<std::uint32_t>(le16(b, at + 2)) << 16);
}

// One central directory header, read after its 46 fixed bytes were found in bounds.
struct CentralHeader {
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint32_t compressed = 0;
  std::uint32_t uncompressed = 0;
  std::uint16_t name_len = 0;
  std::uint16_t extra_len = 0;
  std::uint16_t comment_len = 0;
  std::uint32_t local_offset = 0;
};

CentralHeader read_central(std::string_view b, std::size_t at) {
  return CentralHeader{.flags = le16(b, at + 8),
                       .method = le16(b, at + 10),
                       .crc = le32(b, at + 16),
                       .compressed = le32(b, at + 20),
                       .uncompressed = le32(b, at + 24),
                       .name_len = le16(b, at + 28),
                       .extra_len = le16(b, at + 30),
                       .comment_len = le16(b, at + 32),
                       .local_offset = le32(b, at + 42)};
}

bool is_central_sig(std::string_view b, std::size_t at) { return b.substr(at, 4) == std::string_view("PK\x01\x02", 4); }

bool zip64_sizes(const CentralHeader& h) {
  return h.compressed == kNoSize || h.uncompressed == kNoSize || h.local_offset == kNoSize;
}

// Raw DEFLATE into at most `max_out` bytes: the decoder never delivers more, so a member lying about its
// size costs at most what it declared plus one byte. It inflates straight into the result's own storage.
std::expected<std::string, std::string> inflate_raw(std::string_view in, std::uint64_t max_out,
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
    if (rc == Z_STREAM_END) break;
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
  return out;
}

bool overlaps(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges, std::uint64_t start,
              std::uint64_t end) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [&](const auto& r) { return r.second > start && r.first < end; });
}

}  // namespace

bool zip_entry_not_dir(std::string_view name) { return name.empty() || name.back() != '/'; }

std::expected<ZipEocd, std::string> zip_find_eocd(std::string_view b) {
  if (b.size() < 22) return std::unexpected(std::string("ZIP dosyası çok kısa"));
  const std::size_t last = b.size() - 22;
  const std::size_t lowest = last >= 65535 ? last - 65535 : 0;
  for (std::size_t pos = last + 1; pos-- > lowest;) {
    if (b.substr(pos, 4) != std::string_view("PK\x05\x06", 4)) continue;
    const std::uint16_t entries = le16(b, pos + 10);
    const std::uint32_t cd_offset = le32(b, pos + 16);
    if (entries == 0xFFFF || cd_offset == kNoSize) return std::unexpected(std::string("ZIP64 arşivi desteklenmiyor"));
    return ZipEocd{entries, le32(b, pos + 12), cd_offset};
  }
  return std::unexpected(std::string("ZIP central directory (EOCD) bulunamadı"));
}

std::expected<std::pair<std::uint64_t, std::uint64_t>, std::string> zip_local_data_range(
    std::string_view b, std::uint64_t offset, std::string_view central_name, std::uint64_t compressed_size) {
  if (offset > b.size() || b.size() - offset < 30 || b.substr(offset, 4) != std::string_view("PK\x03\x04", 4)) {
    return std::unexpected(std::string("geçersiz local file header"));
  }
  const std::uint64_t name_len = le16(b, offset + 26);
  const std::uint64_t extra_len = le16(b, offset + 28);
  const std::uint64_t name_start = offset + 30;
  if (name_start + name_len > b.size() || name_len != central_name.size() ||
      b.substr(name_start, name_len) != central_name) {
    return std::unexpected(std::string("yerel başlık adı merkezi dizinle uyuşmuyor"));
  }
  const std::uint64_t start = name_start + name_len + extra_len;
  const std::uint64_t end = start + compressed_size;
  if (end > b.size()) return std::unexpected(std::string("girdi verisi dosya sınırının dışında"));
  return std::pair{start, end};
}

std::expected<std::vector<std::string>, std::string> zip_list_names(std::string_view b, std::uint64_t max_entries) {
  auto eocd = zip_find_eocd(b);
  if (!eocd) return std::unexpected(eocd.error());
  if (eocd->entries > max_entries) return std::unexpected(fmt::format("çok fazla ZIP girdisi ({})", eocd->entries));
  if (eocd->cd_offset + eocd->cd_size > b.size()) {
    return std::unexpected(std::string("central directory dosya sınırının dışında"));
  }
  const std::uint64_t cd_end = eocd->cd_offset + eocd->cd_size;
  std::vector<std::string> names;
  std::uint64_t pos = eocd->cd_offset;
  for (std::uint64_t i = 0; i < eocd->entries; ++i) {
    if (pos + 46 > cd_end || !is_central_sig(b, pos)) {
      return std::unexpected(std::string("geçersiz central directory imzası"));
    }
    const CentralHeader h = read_central(b, pos);
    if (pos + 46 + h.name_len > cd_end) return std::unexpected(std::string("dosya adı dosya sınırının dışında"));
    names.push_back(util::utf8_lossy(b.substr(pos + 46, h.name_len)));
    pos += 46ull + h.name_len + h.extra_len + h.comment_len;
  }
  return names;
}

std::expected<void, std::string> zip_read_entries(std::string_view b, const ZipLimits& limits,
                                                  const std::optional<std::vector<std::string>>& filter,
                                                  const ZipSink& sink) {
  auto eocd = zip_find_eocd(b);
  if (!eocd) return std::unexpected(eocd.error());
  if (eocd->entries > limits.max_entries) {
    return std::unexpected(fmt::format("çok fazla ZIP girdisi ({})", eocd->entries));
  }
  if (eocd->cd_offset + eocd->cd_size > b.size()) {
    return std::unexpected(std::string("central directory dosya sınırının dışında"));
  }
  std::set<std::string> seen;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  std::uint64_t total = 0;
  std::uint64_t pos = eocd->cd_offset;
  for (std::uint64_t i = 0; i < eocd->entries; ++i) {
    if (pos > b.size() || b.size() - pos < 46) return std::unexpected(std::string("central directory header kesik"));
    if (!is_central_sig(b, pos)) return std::unexpected(std::string("geçersiz central directory imzası"));
    const CentralHeader h = read_central(b, pos);
    const std::uint64_t next = pos + 46ull + h.name_len + h.extra_len + h.comment_len;
    if (pos + 46 + h.name_len > b.size()) return std::unexpected(std::string("dosya adı dosya sınırının dışında"));
    const std::string_view raw_name = b.substr(pos + 46, h.name_len);
    std::string name = util::utf8_lossy(raw_name);
    if (filter && std::find(filter->begin(), filter->end(), name) == filter->end()) {
      pos = next;
      continue;
    }
    if (h.flags & 1u) return std::unexpected(std::string("şifreli ZIP girdisi desteklenmiyor"));
    if (zip64_sizes(h)) return std::unexpected(std::string("ZIP64 girdisi desteklenmiyor"));
    if (h.uncompressed > limits.max_entry_size) {
      return std::unexpected(fmt::format("ZIP girdisi çok büyük ({} bayt)", h.uncompressed));
    }
    const std::uint64_t left = limits.max_total_size > total ? limits.max_total_size - total : 0;
    if (h.uncompressed > left) return std::unexpected(std::string("ZIP toplam boyut sınırı aşıldı"));
    if (limits.ratio_check && h.uncompressed > kMiB && h.compressed != 0 &&
        h.uncompressed / h.compressed >= limits.max_ratio) {
      return std::unexpected(std::string("ZIP sıkıştırma oranı sınırı aşıldı"));
    }
    if (seen.contains(name)) return std::unexpected(fmt::format("yinelenen ZIP girdi adı: {}", name));
    auto range = zip_local_data_range(b, h.local_offset, raw_name, h.compressed);
    if (!range) return std::unexpected(range.error());
    const std::string_view packed = b.substr(range->first, range->second - range->first);
    std::string data;
    if (h.method == 8) {
      // Room for the declared size at once (no regrowth copies, no spare half), but never more than the
      // packed bytes could expand to, so a member lying about its size cannot make us reserve much.
      const std::uint64_t capacity = std::min<std::uint64_t>(h.uncompressed, packed.size() * kMaxDeflateRatio + 64);
      auto inflated = inflate_raw(packed, std::uint64_t{h.uncompressed} + 1, capacity);
      if (!inflated) return std::unexpected(inflated.error());
      if (inflated->size() != h.uncompressed) {
        return std::unexpected(fmt::format("inflate boyutu beyanla uyuşmuyor ({} ≠ {})", inflated->size(), h.uncompressed));
      }
      data = std::move(*inflated);
    } else if (h.method == 0) {
      if (h.compressed != h.uncompressed) return std::unexpected(std::string("STORED girdide boyut tutarsızlığı"));
      data.assign(packed);
    } else {
      return std::unexpected(fmt::format("desteklenmeyen sıkıştırma yöntemi ({})", h.method));
    }
    if (overlaps(ranges, h.local_offset, range->second)) {
      return std::unexpected(fmt::format("ZIP girdileri çakışıyor: {}", name));
    }
    ranges.emplace_back(h.local_offset, range->second);
    const uLong crc = crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), data.size());
    if (crc != h.crc) return std::unexpected(fmt::format("ZIP girdisi CRC denetiminden geçmedi: {}", name));
    seen.insert(name);
    const bool stored = h.method == 0;
    if (auto r = sink(ZipEntry{std::move(name), std::move(data), stored}); !r) return r;
    total += h.uncompressed;
    pos = next;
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
  auto eocd = zip_find_eocd(b);
  if (!eocd) return std::unexpected(eocd.error());
  if (eocd->entries > 4096) return std::unexpected(fmt::format("çok fazla ZIP girdisi ({})", eocd->entries));
  if (eocd->cd_offset + eocd->cd_size > b.size()) {
    return std::unexpected(std::string("central directory dosya sınırının dışında"));
  }
  const std::uint64_t cd_end = eocd->cd_offset + eocd->cd_size;
  std::vector<ZipPrefixEntry> out;
  std::set<std::string> seen;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  std::uint64_t pos = eocd->cd_offset;
  for (std::uint64_t i = 0; i < eocd->entries; ++i) {
    if (pos + 46 > cd_end || !is_central_sig(b, pos)) {
      return std::unexpected(std::string("geçersiz central directory imzası"));
    }
    const CentralHeader h = read_central(b, pos);
    if (pos + 46 + h.name_len > cd_end) return std::unexpected(std::string("dosya adı dosya sınırının dışında"));
    if (h.flags & 1u) return std::unexpected(std::string("şifreli ZIP girdisi desteklenmiyor"));
    if (zip64_sizes(h)) return std::unexpected(std::string("ZIP64 girdisi desteklenmiyor"));
    const std::string_view raw_name = b.substr(pos + 46, h.name_len);
    std::string name = util::utf8_lossy(raw_name);
    if (seen.contains(name)) return std::unexpected(fmt::format("yinelenen ZIP girdi adı: {}", name));
    auto range = zip_local_data_range(b, h.local_offset, raw_name, h.compressed);
    if (!range) return std::unexpected(range.error());
    if (overlaps(ranges, h.local_offset, range->second)) {
      return std::unexpected(fmt::format("ZIP girdileri çakışıyor: {}", name));
    }
    ranges.emplace_back(h.local_offset, range->second);
    const std::string_view packed = b.substr(range->first, range->second - range->first);
    std::string data;
    if (h.method == 8) {
      if (prefix_limit > 0) {
        auto inflated = inflate_raw(packed, prefix_limit, std::min<std::uint64_t>(prefix_limit, kMiB));
        if (!inflated) return std::unexpected(inflated.error());
        data = std::move(*inflated);
      }
    } else if (h.method == 0) {
      data.assign(packed.substr(0, std::min<std::size_t>(prefix_limit, packed.size())));
    } else {
      return std::unexpected(fmt::format("desteklenmeyen sıkıştırma yöntemi ({})", h.method));
    }
    seen.insert(name);
    out.push_back(ZipPrefixEntry{std::move(name), std::move(data), h.uncompressed});
    pos += 46ull + h.name_len + h.extra_len + h.comment_len;
  }
  return out;
}

}  // namespace dravik_qes_core::verify
