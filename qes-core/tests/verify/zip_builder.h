// Test helper: writes ZIP archives byte by byte, with every field open to a lie, so the reader's refusals can
// be shown on exactly the defect each test names.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dravik_test {

inline std::string raw_deflate(const std::string& data) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Raw DEFLATE of `n` zero bytes, made in pieces so no buffer of that size is ever held.
inline std::string raw_deflate_zeros(std::uint64_t n) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char buf[1 << 16];
  std::uint64_t left = n;
  do {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    left -= take;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    zs.avail_in = static_cast<uInt>(take);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      rc = deflate(&zs, flush);
      out.append(buf, sizeof buf - zs.avail_out);
    } while (zs.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  } while (left > 0);
  deflateEnd(&zs);
  return out;
}

struct ZipMember {
  std::string name;
  std::string data;
  std::uint16_t method = 8;
  std::uint16_t flags = 0;
  std::optional<std::uint32_t> compressed;    // central compressed size as declared
  std::optional<std::uint32_t> uncompressed;  // central uncompressed size as declared
  std::optional<std::uint32_t> crc;
  std::optional<std::string> local_name;
  std::optional<std::string> payload;  // the bytes written as compressed data
  std::optional<std::uint32_t> local_offset;
  std::string descriptor;  // written after the data (flag bit 3)
  std::optional<std::uint16_t> local_flags;   // the local header's own values, when they differ
  std::optional<std::uint16_t> local_method;
  std::optional<std::uint32_t> local_crc;
  std::optional<std::uint32_t> local_size;    // both local sizes
  std::string central_extra;
  std::string local_extra;
  std::string after;  // bytes written after the member (and its descriptor)
};

struct ZipLayout {
  std::optional<std::uint16_t> entries;
  std::optional<std::uint32_t> cd_offset;
  std::string comment;
  std::string central_tail;  // bytes after the last central header, inside the directory
  std::string prefix;        // bytes before the first member (the offsets count them)
};

inline void put16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

inline std::uint32_t crc_of(const std::string& d) {
  return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(d.data()), static_cast<uInt>(d.size())));
}

inline std::string build_zip(const std::vector<ZipMember>& members, const ZipLayout& layout = {}) {
  std::string out = layout.prefix;
  std::string central;
  for (const ZipMember& m : members) {
    const std::string payload = m.payload ? *m.payload : (m.method == 8 ? raw_deflate(m.data) : m.data);
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = m.crc ? *m.crc : crc_of(m.data);
    const std::uint32_t csize = m.compressed ? *m.compressed : static_cast<std::uint32_t>(payload.size());
    const std::uint32_t usize = m.uncompressed ? *m.uncompressed : static_cast<std::uint32_t>(m.data.size());
    const std::string lname = m.local_name ? *m.local_name : m.name;
    out += std::string("PK\x03\x04", 4);
    put16(out, 20);
    put16(out, m.local_flags.value_or(m.flags));
    put16(out, m.local_method.value_or(m.method));
    put32(out, 0);
    const bool descriptor = (m.flags & 8) != 0;
    put32(out, m.local_crc.value_or(descriptor ? 0 : crc));
    put32(out, m.local_size.value_or(descriptor ? 0 : csize));
    put32(out, m.local_size.value_or(descriptor ? 0 : usize));
    put16(out, static_cast<std::uint32_t>(lname.size()));
    put16(out, static_cast<std::uint32_t>(m.local_extra.size()));
    out += lname;
    out += m.local_extra;
    out += payload;
    out += m.descriptor;
    out += m.after;
    central += std::string("PK\x01\x02", 4);
    put16(central, 20);
    put16(central, 20);
    put16(central, m.flags);
    put16(central, m.method);
    put32(central, 0);
    put32(central, crc);
    put32(central, csize);
    put32(central, usize);
    put16(central, static_cast<std::uint32_t>(m.name.size()));
    put16(central, static_cast<std::uint32_t>(m.central_extra.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, m.local_offset ? *m.local_offset : offset);
    central += m.name;
    central += m.central_extra;
  }
  central += layout.central_tail;
  const std::uint32_t cd_offset = layout.cd_offset ? *layout.cd_offset : static_cast<std::uint32_t>(out.size());
  out += central;
  out += std::string("PK\x05\x06", 4);
  put16(out, 0);
  put16(out, 0);
  const std::uint16_t n = layout.entries ? *layout.entries : static_cast<std::uint16_t>(members.size());
  put16(out, n);
  put16(out, n);
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, cd_offset);
  put16(out, static_cast<std::uint32_t>(layout.comment.size()));
  out += layout.comment;
  return out;
}

}  // namespace dravik_test
