// Test helper: writes compound files (512-byte sectors) with storages and streams, small streams in the
// mini stream, so the macro scan can be shown Word, Excel and PowerPoint layouts and their damage.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "verify/zip_builder.h"

namespace dravik_test {

// Builds a compound file image in memory, and the Excel and PowerPoint stream bytes to put in it.
// build_cfb first sorts streams by size into the shared mini stream or sectors of their own, then
// assigns sector numbers in the FAT, then appends the bytes. Numbers are fixed before anything is
// written, so the parts must be appended in the order their chains were made: FAT, directory,
// large streams, mini stream, mini FAT. Entries form one flat list under the root, so a storage
// gets no children.
struct CfbEntry {
  std::u16string name;
  std::uint8_t type = 2;  // 1 storage, 2 stream
  std::string data;
};

inline std::string cfb_name(const std::u16string& name) {
  std::string out;
  for (char16_t c : name) put16(out, c);
  return out;
}

inline std::string build_cfb(const std::vector<CfbEntry>& entries, std::uint32_t cutoff = 4096) {
  constexpr std::size_t ss = 512;
  constexpr std::uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSect = 0xFFFFFFFD;
  auto sectors_for = [&](std::size_t n) { return (n + ss - 1) / ss; };
  std::string mini;
  std::vector<std::uint32_t> minifat;
  std::vector<std::uint32_t> starts(entries.size(), kEnd);
  std::vector<std::size_t> big;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const CfbEntry& e = entries[i];
    if (e.type != 2 || e.data.empty()) continue;
    // The same cutoff is written into the header, so a reader looks for each stream where it was
    // put: with 4096, a stream of 4095 bytes goes to the mini stream and one of 4096 gets its own
    // sectors.
    if (e.data.size() >= cutoff) {
      big.push_back(i);
      continue;
    }
    const std::uint32_t first = static_cast<std::uint32_t>(mini.size() / 64);
    const std::size_t count = (e.data.size() + 63) / 64;
    // A 130-byte stream takes three mini sectors; if it comes first, its mini FAT entries are 1, 2
    // and kEnd.
    for (std::size_t k = 0; k < count; ++k) minifat.push_back(k + 1 < count ? first + static_cast<std::uint32_t>(k) + 1 : kEnd);
    starts[i] = first;
    std::string padded = e.data;
    padded.resize(count * 64, '\0');
    mini += padded;
  }
  const std::size_t dir_sectors = sectors_for((entries.size() + 1) * 128);
  std::size_t big_sectors = 0;
  for (std::size_t i : big) big_sectors += sectors_for(entries[i].data.size());
  const std::size_t mini_sectors = sectors_for(mini.size());
  const std::size_t minifat_sectors = sectors_for(minifat.size() * 4);
  const std::size_t others = dir_sectors + big_sectors + mini_sectors + minifat_sectors;
  // The FAT also has entries for its own sectors, so it grows until everything fits: 127 other
  // sectors need one FAT sector of 128 entries, 128 others need two.
  std::size_t fat_sectors = 1;
  while (fat_sectors * (ss / 4) < fat_sectors + others) ++fat_sectors;
  std::vector<std::uint32_t> fat(fat_sectors * (ss / 4), kFree);
  std::uint32_t next = 0;
  for (std::size_t k = 0; k < fat_sectors; ++k) fat[next++] = kFatSect;
  // Takes consecutive sectors. A count of 0 takes none and returns kEnd, which matches sector_of
  // leaving empty data empty.
  auto chain = [&](std::size_t count) {
    const std::uint32_t first = next;
    for (std::size_t k = 0; k < count; ++k, ++next) fat[next] = k + 1 < count ? next + 1 : kEnd;
    return count ? first : kEnd;
  };
  const std::uint32_t dir_start = chain(dir_sectors);
  for (std::size_t i : big) starts[i] = chain(sectors_for(entries[i].data.size()));
  const std::uint32_t mini_start = chain(mini_sectors);
  const std::uint32_t minifat_start = chain(minifat_sectors);

  std::string out;
  out += std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  out += std::string(16, '\0');
  put16(out, 0x3E);
  put16(out, 3);
  put16(out, 0xFFFE);
  put16(out, 9);
  put16(out, 6);
  out += std::string(10, '\0');
  put32(out, static_cast<std::uint32_t>(fat_sectors));
  put32(out, dir_start);
  put32(out, 0);
  put32(out, cutoff);
  put32(out, minifat_start);
  put32(out, static_cast<std::uint32_t>(minifat_sectors));
  put32(out, kEnd);
  put32(out, 0);
  // The FAT starts at sector 0, so slot k names sector k. No further list of FAT sectors is
  // written, so the file must need at most 109 of them.
  for (std::size_t k = 0; k < 109; ++k) put32(out, k < fat_sectors ? static_cast<std::uint32_t>(k) : kFree);

  auto sector_of = [](std::string data) {
    data.resize(((data.size() + 511) / 512) * 512, '\0');
    return data;
  };
  std::string fat_bytes;
  for (std::uint32_t f : fat) put32(fat_bytes, f);
  out += fat_bytes;
  std::string dir;
  // The fields add up to 128 bytes, four entries to a sector. The name length is in bytes with the
  // ending zero, so "Root Entry" gives 22.
  auto entry = [&](const std::u16string& name, std::uint8_t type, std::uint32_t child, std::uint32_t right,
                   std::uint32_t start, std::uint64_t size) {
    std::string e = cfb_name(name);
    e.resize(64, '\0');
    put16(e, static_cast<std::uint32_t>((name.size() + 1) * 2));
    e.push_back(static_cast<char>(type));
    e.push_back(1);
    put32(e, kFree);
    put32(e, right);
    put32(e, child);
    e += std::string(36, '\0');
    put32(e, start);
    put32(e, static_cast<std::uint32_t>(size));
    put32(e, 0);
    dir += e;
  };
  entry(u"Root Entry", 5, entries.empty() ? kFree : 1, kFree, mini.empty() ? kEnd : mini_start, mini.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Entry i has directory index i + 1, so i + 2 is its right sibling: three entries link 1 to 2
    // to 3, then kFree.
    entry(entries[i].name, entries[i].type, kFree, i + 1 < entries.size() ? static_cast<std::uint32_t>(i + 2) : kFree,
          starts[i], entries[i].data.size());
  }
  out += sector_of(dir);
  for (std::size_t i : big) out += sector_of(entries[i].data);
  out += sector_of(mini);
  std::string mf;
  for (std::uint32_t m : minifat) put32(mf, m);
  out += sector_of(mf);
  return out;
}

// BIFF8 records: BOF, one BOUNDSHEET of `sheet_type`, optionally FILEPASS, filler to `min_size`, EOF.
inline std::string workbook_stream(std::uint8_t sheet_type, bool filepass = false, std::size_t min_size = 0,
                                   bool eof = true) {
  std::string w;
  auto record = [&](std::uint16_t type, const std::string& data) {
    put16(w, type);
    put16(w, static_cast<std::uint32_t>(data.size()));
    w += data;
  };
  record(0x0809, std::string(16, '\0'));
  if (filepass) record(0x002F, std::string(6, '\0'));
  std::string sheet(8, '\0');
  sheet[5] = static_cast<char>(sheet_type);
  record(0x0085, sheet);
  while (w.size() + 4 < min_size) record(0x00FC, std::string(std::min<std::size_t>(1000, min_size - w.size()), 'x'));
  // The filler loop leaves room for this 4-byte record, so with it the stream reaches at least
  // min_size; 4096 gives 4104 bytes, enough for build_cfb to use ordinary sectors.
  if (eof) record(0x000A, "");
  return w;
}

// A PowerPoint stream holding a VBA information container with its atom, or an encryption container.
inline std::string presentation_stream(std::uint32_t project_ref, std::uint32_t has_macros, bool encrypted = false) {
  std::string p(40, '\0');
  put16(p, 0x000F);
  put16(p, 0x03FF);
  // 20 is the atom's 8-byte header plus its 12-byte body of three 32-bit values.
  put32(p, 20);
  put16(p, 0x0000);
  put16(p, 0x0400);
  put32(p, 12);
  put32(p, project_ref);
  put32(p, has_macros);
  put32(p, 2);
  // The encryption container follows the VBA container and does not replace it.
  if (encrypted) {
    put16(p, 0x000F);
    put16(p, 0x2F14);
    put32(p, 0);
  }
  p += std::string(16, '\0');
  return p;
}

}  // namespace dravik_test
