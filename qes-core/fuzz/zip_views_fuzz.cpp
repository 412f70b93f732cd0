// Fuzz target: an archive the ZIP reader accepts reads alike in every way the reader and other readers read it.
// The name listing and the prefix read agree with the whole read; no two accepted names extract to one path; and
// a streaming reader's view (local headers walked from the file's start, as readers without the central directory
// read) holds exactly the members and bytes of the central directory's view. A disagreement stops the run.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/utf8.h"
#include "verify/zip_names.h"
#include "verify/zip_reader.h"

namespace {

namespace v = dravik_qes_core::verify;

std::uint32_t le(std::string_view b, std::size_t at, int width) {
  std::uint32_t out = 0;
  for (int i = width - 1; i >= 0; --i) out = (out << 8) | static_cast<std::uint8_t>(b[at + i]);
  return out;
}

// Raw DEFLATE from `in` up to the end of its stream: the bytes and how much input the stream took.
std::optional<std::pair<std::string, std::size_t>> inflate_stream(std::string_view in, std::size_t max_out) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return std::nullopt;
  std::string out(max_out + 1, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&zs, Z_FINISH);
  const std::size_t produced = out.size() - zs.avail_out;
  const std::size_t taken = in.size() - zs.avail_in;
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;
  out.resize(produced);
  return std::pair{std::move(out), taken};
}

// The members as a streaming reader meets them: local header after local header from offset 0 until the
// central directory's signature. A member with a data descriptor ends where its DEFLATE stream ends; a stored
// one with a descriptor is sized by the central directory (no streaming reader can size it otherwise).
std::optional<std::vector<std::pair<std::string, std::string>>> streamed(
    std::string_view b, const std::vector<std::pair<std::string, std::uint64_t>>& central_sizes) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t at = 0;
  while (at + 4 <= b.size() && b.substr(at, 4) == std::string_view("PK\x03\x04", 4)) {
    if (b.size() - at < 30) return std::nullopt;
    const std::uint32_t flags = le(b, at + 6, 2);
    const std::uint32_t method = le(b, at + 8, 2);
    const std::size_t name_len = le(b, at + 26, 2);
    const std::size_t extra_len = le(b, at + 28, 2);
    if (b.size() - at - 30 < name_len + extra_len) return std::nullopt;
    std::string name = dravik_qes_core::util::utf8_lossy(b.substr(at + 30, name_len));
    std::size_t data = at + 30 + name_len + extra_len;
    std::string bytes;
    std::size_t packed = le(b, at + 18, 4);
    if (method == 8 && (flags & 8u)) {
      auto inflated = inflate_stream(b.substr(data), 1 << 20);
      if (!inflated) return std::nullopt;
      bytes = std::move(inflated->first);
      packed = inflated->second;
    } else {
      if ((flags & 8u) && method == 0) {
        packed = 0;
        for (const auto& [n, size] : central_sizes) {
          if (n == name) packed = static_cast<std::size_t>(size);
        }
      }
      if (b.size() - data < packed) return std::nullopt;
      if (method == 8) {
        auto inflated = inflate_stream(b.substr(data, packed), 1 << 20);
        if (!inflated) return std::nullopt;
        bytes = std::move(inflated->first);
      } else {
        bytes.assign(b.substr(data, packed));
      }
    }
    at = data + packed;
    if (flags & 8u) at += (b.size() - at >= 4 && b.substr(at, 4) == std::string_view("PK\x07\x08", 4)) ? 16 : 12;
    out.emplace_back(std::move(name), std::move(bytes));
  }
  return out;
}

void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const v::ZipLimits limits{.ratio_check = true, .max_ratio = 100, .max_entries = 64, .max_entry_size = 1 << 20,
                            .max_total_size = 4 << 20};
  auto entries = v::zip_open(bytes, limits);
  auto names = v::zip_list_names(bytes, 64);
  if (!entries) return 0;
  // What the whole read accepts, the listing and the prefix read accept, with the same members in the same order.
  require(names && names->size() == entries->size());
  auto prefixes = v::zip_read_prefixes(bytes, 64);
  require(prefixes && prefixes->size() == entries->size());
  std::set<std::string> keys;
  std::vector<std::pair<std::string, std::uint64_t>> sizes;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const v::ZipEntry& e = (*entries)[i];
    require((*names)[i] == e.name && (*prefixes)[i].name == e.name);
    require(e.data.starts_with((*prefixes)[i].data) && (*prefixes)[i].declared_size == e.data.size());
    require(keys.insert(v::zip_name_key(e.name) + (v::zip_entry_not_dir(e.name) ? "" : "/")).second);
    require(!v::zip_name_fault(e.name));
    sizes.emplace_back(e.name, e.data.size());
  }
  // The streaming view: the same members and bytes, in any order.
  auto stream = streamed(bytes, sizes);
  require(stream.has_value() && stream->size() == entries->size());
  std::multiset<std::pair<std::string, std::string>> central_view, stream_view(stream->begin(), stream->end());
  for (const v::ZipEntry& e : *entries) central_view.emplace(e.name, e.data);
  require(central_view == stream_view);
  return 0;
}
