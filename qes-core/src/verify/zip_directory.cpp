// The ZIP reader's walk over the end record, the central directory and the local headers.
#include "verify/zip_directory.h"

#include <zlib.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "util/utf8.h"
#include "verify/zip_names.h"
#include "verify/zip_reader.h"

namespace dravik_qes_core::verify {

namespace {

constexpr std::uint32_t kNoSize = 0xFFFFFFFFu;
constexpr std::string_view kEndSig("PK\x05\x06", 4);
constexpr std::string_view kZip64EndSig("PK\x06\x06", 4);
constexpr std::string_view kZip64LocatorSig("PK\x06\x07", 4);
constexpr std::string_view kDescriptorSig("PK\x07\x08", 4);
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint16_t kUnicodePathExtra = 0x7075;

std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint8_t>(b[at + 1]) << 8));
}
std::uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(le16(b, at)) | (static_cast<std::uint32_t>(le16(b, at + 2)) << 16);
}

std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// The end record as found by zip_find_eocd, with where it lies.
struct EndRecord {
  std::size_t at = 0;
  ZipEocd eocd;
};

std::expected<EndRecord, std::string> find_end(std::string_view b) {
  if (b.size() < 22) return std::unexpected(std::string("ZIP dosyası çok kısa"));
  const std::size_t last = b.size() - 22;
  const std::size_t lowest = last >= 65535 ? last - 65535 : 0;
  for (std::size_t pos = last + 1; pos-- > lowest;) {
    if (b.substr(pos, 4) != kEndSig) continue;
    const std::uint16_t entries = le16(b, pos + 10);
    const std::uint32_t cd_offset = le32(b, pos + 16);
    if (entries == 0xFFFF || cd_offset == kNoSize) return std::unexpected(std::string("ZIP64 arşivi desteklenmiyor"));
    return EndRecord{pos, ZipEocd{entries, le32(b, pos + 12), cd_offset}};
  }
  return std::unexpected(std::string("ZIP central directory (EOCD) bulunamadı"));
}

// The bytes from the directory to the end hold our end record and nothing another reader could take for an end
// record of its own: no second end record (a reader searching from the end, or checking the comment length, would
// stop at another one), no ZIP64 record or locator (ZIP64 readers follow those), one disk, and the comment ending
// the file.
std::expected<void, std::string> check_end_region(std::string_view b, const EndRecord& end) {
  const std::string_view region = b.substr(static_cast<std::size_t>(end.eocd.cd_offset));
  const std::size_t own = end.at - static_cast<std::size_t>(end.eocd.cd_offset);
  for (std::size_t at = region.find(kEndSig); at != std::string_view::npos; at = region.find(kEndSig, at + 1)) {
    if (at != own) return std::unexpected(std::string("ZIP arşivinde birden çok bitiş kaydı (EOCD) var"));
  }
  if (region.find(kZip64EndSig) != std::string_view::npos || region.find(kZip64LocatorSig) != std::string_view::npos) {
    return std::unexpected(std::string("ZIP64 arşivi desteklenmiyor (ZIP64 bitiş kaydı ya da konum kaydı var)"));
  }
  if (le16(b, end.at + 4) != 0 || le16(b, end.at + 6) != 0 || le16(b, end.at + 8) != le16(b, end.at + 10)) {
    return std::unexpected(std::string("çok parçalı ZIP arşivi desteklenmiyor"));
  }
  if (end.at + 22 + le16(b, end.at + 20) != b.size()) {
    return std::unexpected(std::string("ZIP bitiş kaydının açıklama uzunluğu dosyanın sonuyla uyuşmuyor"));
  }
  if (end.eocd.cd_offset + end.eocd.cd_size != end.at) {
    return std::unexpected(std::string("central directory bitiş kaydının hemen önünde bitmiyor"));
  }
  return {};
}

// An extra field: records of (id, length, data) filling it exactly. A ZIP64 record re-sizes the member for the
// readers that follow it; a Unicode Path record renames it for the readers that honour it, unless it holds the
// very name the header stores.
std::expected<void, std::string> check_extra(std::string_view extra, std::string_view raw_name, const std::string& name) {
  std::size_t at = 0;
  while (at < extra.size()) {
    if (extra.size() - at < 4) return std::unexpected(fmt::format("ZIP ek alanı okunamadı: {}", name));
    const std::uint16_t id = le16(extra, at);
    const std::size_t len = le16(extra, at + 2);
    if (extra.size() - at - 4 < len) return std::unexpected(fmt::format("ZIP ek alanı okunamadı: {}", name));
    const std::string_view data = extra.substr(at + 4, len);
    if (id == kZip64Extra) return std::unexpected(fmt::format("ZIP64 ek alanı desteklenmiyor: {}", name));
    if (id == kUnicodePathExtra &&
        (data.size() < 5 || data[0] != 1 || le32(data, 1) != crc_of(raw_name) || data.substr(5) != raw_name)) {
      return std::unexpected(fmt::format("Unicode Path ek alanı girdinin adını değiştiriyor: {}", name));
    }
    at += 4 + len;
  }
  return {};
}

// The local header's flags, method, CRC-32 and sizes are the central record's; with a data descriptor (flag bit
// 3) the local CRC-32 and sizes may each be zero instead.
std::optional<std::string_view> local_disagreement(std::string_view b, std::uint64_t at, const ZipCentralRecord& h) {
  if (le16(b, at + 6) != h.flags) return "bayraklar";
  if (le16(b, at + 8) != h.method) return "sıkıştırma yöntemi";
  const bool described = (h.flags & 8u) != 0;
  const auto same = [&](std::uint32_t local, std::uint32_t central) {
    return local == central || (described && local == 0);
  };
  if (!same(le32(b, at + 14), h.crc)) return "CRC-32";
  if (!same(le32(b, at + 18), h.compressed) || !same(le32(b, at + 22), h.uncompressed)) return "boyutlar";
  return std::nullopt;
}

// The data descriptor after a member's data (flag bit 3): its CRC-32 and sizes, with or without its signature,
// must be the central record's. Its length, or the refusal.
std::expected<std::uint64_t, std::string> descriptor_length(std::string_view b, std::uint64_t end,
                                                            const ZipCentralRecord& h, const std::string& name) {
  const auto matches = [&](std::uint64_t at) {
    return at + 12 <= b.size() && le32(b, static_cast<std::size_t>(at)) == h.crc &&
           le32(b, static_cast<std::size_t>(at + 4)) == h.compressed &&
           le32(b, static_cast<std::size_t>(at + 8)) == h.uncompressed;
  };
  if (end + 4 <= b.size() && b.substr(static_cast<std::size_t>(end), 4) == kDescriptorSig && matches(end + 4)) return 16;
  if (matches(end)) return 12;
  return std::unexpected(fmt::format("veri tanımlayıcısı (data descriptor) merkezi dizinle uyuşmuyor: {}", name));
}

// Names that extract to one path, or a file that another member needs as its folder.
std::expected<void, std::string> check_paths(const std::vector<ZipIndexEntry>& entries) {
  std::map<std::string, const ZipIndexEntry*> files;
  std::map<std::string, const ZipIndexEntry*> folders;  // every folder a member lies in, with the first such member
  for (const ZipIndexEntry& e : entries) {
    const std::string key = zip_name_key(e.name);
    if (zip_entry_not_dir(e.name)) {
      files.emplace(key, &e);
    } else {
      folders.emplace(key, &e);
    }
    for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
      folders.emplace(key.substr(0, slash), &e);
    }
  }
  for (const auto& [key, file] : files) {
    if (auto it = folders.find(key); it != folders.end()) {
      return std::unexpected(
          fmt::format("ZIP girdi adları açıldığında aynı yola düşüyor: {} ve {}", file->name, it->second->name));
    }
  }
  return {};
}

// The members and the directory fill the bytes before the end record without a gap or an overlap.
std::expected<void, std::string> check_tiling(const std::vector<ZipIndexEntry>& entries,
                                              std::vector<std::pair<std::uint64_t, std::uint64_t>> extents,
                                              std::uint64_t cd_offset) {
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t c) { return extents[a] < extents[c]; });
  std::uint64_t expected = 0;
  for (std::size_t i : order) {
    if (extents[i].first < expected) return std::unexpected(fmt::format("ZIP girdileri çakışıyor: {}", entries[i].name));
    if (extents[i].first > expected) {
      return std::unexpected(expected == 0 ? std::string("ZIP arşivinin başında hiçbir girdiye ait olmayan bayt var")
                                           : fmt::format("ZIP girdisinden önce hiçbir girdiye ait olmayan bayt var: {}",
                                                         entries[i].name));
    }
    expected = extents[i].second;
  }
  if (expected > cd_offset) return std::unexpected(std::string("ZIP girdileri central directory ile çakışıyor"));
  if (expected < cd_offset) {
    return std::unexpected(std::string(entries.empty() ? "ZIP arşivinin başında hiçbir girdiye ait olmayan bayt var"
                                                       : "son ZIP girdisiyle central directory arasında fazladan bayt var"));
  }
  return {};
}

}  // namespace

bool zip_entry_not_dir(std::string_view name) { return name.empty() || name.back() != '/'; }

std::expected<ZipEocd, std::string> zip_find_eocd(std::string_view b) {
  auto end = find_end(b);
  if (!end) return std::unexpected(end.error());
  return end->eocd;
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

std::expected<std::vector<ZipIndexEntry>, std::string> zip_index(std::string_view b, std::uint64_t max_entries,
                                                                 const ZipGate& gate) {
  auto end = find_end(b);
  if (!end) return std::unexpected(end.error());
  const ZipEocd& eocd = end->eocd;
  if (eocd.entries > max_entries) return std::unexpected(fmt::format("çok fazla ZIP girdisi ({})", eocd.entries));
  if (eocd.cd_offset + eocd.cd_size > b.size()) {
    return std::unexpected(std::string("central directory dosya sınırının dışında"));
  }
  if (auto region = check_end_region(b, *end); !region) return std::unexpected(region.error());
  const std::uint64_t cd_end = eocd.cd_offset + eocd.cd_size;

  std::vector<ZipIndexEntry> out;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
  std::set<std::string> seen;
  std::map<std::string, std::string> keys;  // collision key -> the first name holding it
  std::uint64_t pos = eocd.cd_offset;
  for (std::uint64_t i = 0; i < eocd.entries; ++i) {
    if (pos > b.size() || b.size() - pos < 46) return std::unexpected(std::string("central directory header kesik"));
    if (b.substr(pos, 4) != std::string_view("PK\x01\x02", 4)) {
      return std::unexpected(std::string("geçersiz central directory imzası"));
    }
    const ZipCentralRecord h{.flags = le16(b, pos + 8),
                             .method = le16(b, pos + 10),
                             .crc = le32(b, pos + 16),
                             .compressed = le32(b, pos + 20),
                             .uncompressed = le32(b, pos + 24),
                             .local_offset = le32(b, pos + 42)};
    const std::uint64_t name_len = le16(b, pos + 28);
    const std::uint64_t extra_len = le16(b, pos + 30);
    const std::uint64_t next = pos + 46 + name_len + extra_len + le16(b, pos + 32);
    if (pos + 46 + name_len > b.size()) return std::unexpected(std::string("dosya adı dosya sınırının dışında"));
    if (next > cd_end) return std::unexpected(std::string("central directory kaydı dizinin dışına taşıyor"));
    const std::string_view raw_name = b.substr(pos + 46, name_len);
    ZipIndexEntry entry{.name = util::utf8_lossy(raw_name), .record = h};
    const std::string& name = entry.name;
    auto selected = gate(h, name);
    if (!selected) return std::unexpected(selected.error());
    entry.selected = *selected;
    if (le16(b, pos + 34) != 0) return std::unexpected(std::string("çok parçalı ZIP arşivi desteklenmiyor"));
    if (auto fault = zip_name_fault(raw_name)) {
      return std::unexpected(zip_unsafe_name_failure(name, *fault));
    }
    if (seen.contains(name)) return std::unexpected(fmt::format("yinelenen ZIP girdi adı: {}", name));
    const std::string trailing = zip_entry_not_dir(name) ? "" : "/";
    if (auto [it, fresh] = keys.emplace(zip_name_key(name) + trailing, name); !fresh) {
      return std::unexpected(fmt::format("ZIP girdi adları açıldığında aynı yola düşüyor: {} ve {}", it->second, name));
    }
    if (auto extra = check_extra(b.substr(pos + 46 + name_len, extra_len), raw_name, name); !extra) {
      return std::unexpected(extra.error());
    }

    auto range = zip_local_data_range(b, h.local_offset, raw_name, h.compressed);
    if (!range) return std::unexpected(range.error());
    if (auto field = local_disagreement(b, h.local_offset, h)) {
      return std::unexpected(fmt::format("yerel başlık merkezi dizinle uyuşmuyor ({}): {}", *field, name));
    }
    const std::uint64_t local_extra_at = h.local_offset + 30 + name_len;
    if (auto extra = check_extra(b.substr(local_extra_at, range->first - local_extra_at), raw_name, name); !extra) {
      return std::unexpected(extra.error());
    }
    entry.data_start = range->first;
    entry.data_end = range->second;
    if (h.method == 0) {
      if (h.compressed != h.uncompressed) return std::unexpected(std::string("STORED girdide boyut tutarsızlığı"));
      // Encrypted bytes are no plain text to check; an encrypted member is refused when it is read.
      if ((h.flags & 1u) == 0) {
        if (crc_of(b.substr(range->first, range->second - range->first)) != h.crc) {
          return std::unexpected(fmt::format("ZIP girdisi CRC denetiminden geçmedi: {}", name));
        }
        entry.crc_checked = true;
      }
    }
    std::uint64_t extent_end = range->second;
    if (h.flags & 8u) {
      auto descriptor = descriptor_length(b, range->second, h, name);
      if (!descriptor) return std::unexpected(descriptor.error());
      extent_end += *descriptor;
    }
    seen.insert(name);
    extents.emplace_back(h.local_offset, extent_end);
    out.push_back(std::move(entry));
    pos = next;
  }
  if (pos != cd_end) return std::unexpected(std::string("central directory kayıt sayısı beyanla uyuşmuyor"));
  if (auto tiled = check_tiling(out, std::move(extents), eocd.cd_offset); !tiled) return std::unexpected(tiled.error());
  if (auto paths = check_paths(out); !paths) return std::unexpected(paths.error());
  return out;
}

}  // namespace dravik_qes_core::verify
