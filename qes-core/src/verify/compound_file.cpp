/*
 * Decides whether a compound file carries macros by reading its sector tables directly from the
 * bytes. The scan checks the header, gathers the list of FAT sectors, then walks the directory,
 * where a VBA name ends it with Found. Only after that are the workbook and presentation streams
 * noted on the way read, through ordinary or mini sectors, and searched for macro records. Trouble
 * with one stream sets incomplete_ and the scan goes on, so a later stream can still give Found;
 * Clean is left for a scan that finished with nothing skipped. All stream reads draw on one byte
 * budget.
 */
#include "verify/compound_file.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dravik_qes_core::verify {

namespace {

// Sector numbers from this value up are markers and not positions in the file, so every chain walk
// stops or fails on reaching one.
constexpr std::uint32_t kFirstSpecial = 0xFFFFFFFBu;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr std::uint32_t kFree = 0xFFFFFFFFu;

// No bounds check: the caller must have made sure that at + 2 bytes exist. The cast to uint8_t
// keeps a byte such as 0xFF from being sign-extended and spoiling the high bits.
std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint8_t>(b[at + 1]) << 8));
}
std::uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(le16(b, at)) | (static_cast<std::uint32_t>(le16(b, at + 2)) << 16);
}
std::uint64_t le64(std::string_view b, std::size_t at) {
  return static_cast<std::uint64_t>(le32(b, at)) | (static_cast<std::uint64_t>(le32(b, at + 4)) << 32);
}

// Folds only the ASCII letters. The byte is widened as unsigned, so one above 0x7F compares as 128
// to 255 and not as a negative number.
bool ascii_iequal(std::u16string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char16_t>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != static_cast<unsigned char>(y)) return false;
  }
  return true;
}

bool exact(std::u16string_view a, std::u16string_view b) { return a == b; }

// A stream worth searching, noted during the directory walk and read only after it; presentation
// picks which of the two searches runs.
struct Candidate {
  std::uint32_t start = 0;
  std::uint64_t size = 0;
  bool presentation = false;
};

class CompoundScan {
 public:
  explicit CompoundScan(std::string_view b) : b_(b) {}

  ScanVerdict run() {
    // 72 bytes cover the fixed header fields read without a further check, the last being the four
    // bytes at 68. The FAT list from 76 on checks its own bounds.
    if (b_.size() < 72) return ScanVerdict::Unknown;
    const std::uint16_t shift = le16(b_, 30);
    // Only 512-byte (shift 9) and 4096-byte (shift 12) sectors are accepted, which also keeps the
    // shift below and the divisions by the sector size well defined.
    if (shift != 9 && shift != 12) return ScanVerdict::Unknown;
    ss_ = std::size_t{1} << shift;
    // Serves as a ceiling for declared table sizes and for chain lengths: a chain with more steps
    // than the file has sectors must be repeating one.
    nsectors_ = b_.size() / ss_;
    const std::uint32_t num_fat = le32(b_, 44);
    if (num_fat > nsectors_) return ScanVerdict::Unknown;
    if (!fat_list(num_fat)) return ScanVerdict::Unknown;
    const auto dir = directory();
    if (dir) return *dir;
    // Tested after the directory walk, so a VBA name is reported as Found even in a file that also
    // has an encryption entry.
    if (encrypted_) return ScanVerdict::Unknown;
    if (candidates_.size() > kCompoundMaxCandidates) incomplete_ = true;
    const std::size_t n = std::min(candidates_.size(), kCompoundMaxCandidates);
    for (std::size_t i = 0; i < n; ++i) {
      const Candidate& c = candidates_[i];
      // A stream over the remaining budget is skipped without ending the loop, as a later one may
      // fit. After a 60000000-byte stream 7108864 bytes remain: a 10000000-byte stream is skipped,
      // a 5000000-byte one is still read.
      if (c.size > budget_) {
        incomplete_ = true;
        continue;
      }
      // Charged before the read, so a stream that turns out to be damaged uses up budget too.
      budget_ -= c.size;
      // The header's cutoff at 56 tells where a stream lives. With a cutoff of 4096, a 4096-byte
      // stream is in ordinary sectors and a 4095-byte one in the mini stream.
      const auto data = c.size >= le32(b_, 56) ? read_big(c.start, c.size) : read_small(c.start, c.size);
      if (!data) {
        incomplete_ = true;
        continue;
      }
      const bool found = c.presentation ? presentation_macro(*data) : workbook_macro(*data);
      if (found) return ScanVerdict::Found;
    }
    return incomplete_ ? ScanVerdict::Unknown : ScanVerdict::Clean;
  }

 private:
  // Collects the sector numbers of the FAT itself: up to 109 from the header, the rest from the
  // chain of list sectors starting at the number at 68. False means a looping or out-of-range
  // chain. A list that ends short of the declared count still passes; next() then has no answer
  // for sectors beyond it.
  bool fat_list(std::uint32_t declared) {
    for (std::size_t i = 0; i < 109 && fat_.size() < declared; ++i) {
      const std::size_t at = 76 + 4 * i;
      if (at + 4 > b_.size()) break;
      fat_.push_back(le32(b_, at));
    }
    std::uint32_t s = le32(b_, 68);
    std::uint64_t chain = 0;
    // The last four bytes of a list sector link to the next one, so a 512-byte sector holds 127
    // entries and not 128.
    const std::size_t per = ss_ / 4 - 1;
    while (fat_.size() < declared && s < kFirstSpecial) {
      if (++chain > nsectors_) return false;
      // The header takes up the first sector's space, so sector 0 starts at ss_, or byte 512 with
      // 512-byte sectors. The sum is made in 64 bits because s can be close to 2^32.
      const std::uint64_t start = (std::uint64_t{s} + 1) * ss_;
      if (start + ss_ > b_.size()) return false;
      for (std::size_t k = 0; k < per && fat_.size() < declared; ++k) fat_.push_back(le32(b_, start + 4 * k));
      s = le32(b_, start + 4 * per);
    }
    return true;
  }

  // Looks up the successor of a sector in the FAT. With 512-byte sectors a FAT sector has 128
  // entries, so sector 300 is entry 44 of the third FAT sector (index 2). No value means the entry
  // cannot be read, which differs from a marker that ends the chain.
  std::optional<std::uint32_t> next(std::uint32_t s) const {
    const std::size_t per = ss_ / 4;
    const std::size_t idx = s / per;
    if (idx >= fat_.size()) return std::nullopt;
    const std::uint64_t at = (std::uint64_t{fat_[idx]} + 1) * ss_ + 4 * (s % per);
    if (fat_[idx] >= kFirstSpecial || at + 4 > b_.size()) return std::nullopt;
    return le32(b_, at);
  }

  // A verdict when the directory decides, nothing to go on with the streams.
  std::optional<ScanVerdict> directory() {
    std::uint32_t s = le32(b_, 48);
    const std::uint64_t limit = std::min<std::uint64_t>(nsectors_, kCompoundMaxDirSectors);
    std::uint64_t count = 0;
    while (s < kFirstSpecial) {
      if (++count > limit) return ScanVerdict::Unknown;
      const std::uint64_t start = (std::uint64_t{s} + 1) * ss_;
      // Only the start has to lie inside the file: a last sector cut short still yields its
      // complete 128-byte entries.
      if (start >= b_.size()) return ScanVerdict::Unknown;
      const std::string_view sector = b_.substr(start, ss_);
      for (std::size_t off = 0; off + 128 <= sector.size(); off += 128) {
        if (entry(sector.substr(off, 128))) return ScanVerdict::Found;
      }
      const auto n = next(s);
      if (!n) return ScanVerdict::Unknown;
      s = *n;
    }
    // The free marker is taken as an end of the chain as well; the other special values give
    // Unknown.
    if (s != kEndOfChain && s != kFree) return ScanVerdict::Unknown;
    return std::nullopt;
  }

  // True for a VBA storage.
  bool entry(std::string_view e) {
    const std::uint8_t type = static_cast<std::uint8_t>(e[66]);
    if (type != 1 && type != 2 && type != 5) return false;
    const std::uint16_t len = le16(e, 64);
    // The length counts bytes and includes the two-byte terminator: "VBA" is stored as 8, of which
    // 6 are read. The limit of 64 keeps the loop below inside the name field, which ends where the
    // length begins.
    if (len % 2 != 0 || len < 2 || len > 64) return false;
    std::u16string name;
    for (std::size_t i = 0; i < static_cast<std::size_t>(len - 2); i += 2) {
      name.push_back(static_cast<char16_t>(le16(e, i)));
    }
    // Unpaired surrogates read as U+FFFD.
    for (std::size_t i = 0; i < name.size(); ++i) {
      const char16_t c = name[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
        ++i;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        name[i] = 0xFFFD;
      }
    }
    // Storage, stream and root entries are all compared, so the name alone decides.
    for (const char* vba : {"Macros", "_VBA_PROJECT_CUR", "VBA", "_VBA_PROJECT"}) {
      if (ascii_iequal(name, vba)) return true;
    }
    if (exact(name, u"EncryptedPackage") || exact(name, u"\u0006DataSpaces")) encrypted_ = true;
    // With 512-byte sectors only the low half of the size counts, since the format lets the high
    // half hold leftover data.
    const std::uint64_t size = ss_ == 512 ? le32(e, 120) : le64(e, 120);
    // Only the first root entry sets where the mini stream starts and how long it is; later ones
    // are ignored.
    if (type == 5 && !root_seen_) {
      root_seen_ = true;
      mini_start_ = le32(e, 116);
      mini_size_ = size;
    }
    if (type == 2) {
      const bool book = ascii_iequal(name, "Workbook") || ascii_iequal(name, "Book");
      const bool ppt = ascii_iequal(name, "PowerPoint Document");
      if (book || ppt) candidates_.push_back(Candidate{le32(e, 116), size, ppt});
    }
    return false;
  }

  // Returns exactly size bytes or nothing. 1200 bytes in 512-byte sectors are read as 512, 512 and
  // 176, and the chain is not followed past the last piece. The seen set stops a chain that
  // returns to an earlier sector. Size 0 gives an empty string without looking at s.
  std::optional<std::string> read_big(std::uint32_t s, std::uint64_t size) const {
    std::string out;
    std::set<std::uint32_t> seen;
    while (out.size() < size) {
      if (s >= kFirstSpecial || !seen.insert(s).second) return std::nullopt;
      const std::uint64_t start = (std::uint64_t{s} + 1) * ss_;
      if (start >= b_.size()) return std::nullopt;
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(ss_, size - out.size()));
      const std::string_view part = b_.substr(start, take);
      if (part.size() < take) return std::nullopt;
      out.append(part);
      if (out.size() >= size) break;
      const auto n = next(s);
      if (!n) return std::nullopt;
      s = *n;
    }
    return out;
  }

  // Runs once, before the first small stream. mini_tried_ is set first, so a failure is remembered
  // and neither retried nor charged again. Both reads use the ordinary chains and the same budget
  // as the candidates.
  bool load_mini() {
    mini_tried_ = true;
    const std::uint16_t mshift = le16(b_, 32);
    // The upper bound has to come before the shift, which is undefined for 64 or more.
    if (mshift <= 3 || mshift >= 64 || (std::uint64_t{1} << mshift) > ss_) return false;
    mini_ss_ = std::size_t{1} << mshift;
    const std::uint32_t nmini = le32(b_, 64);
    if (nmini > nsectors_) return false;
    const std::uint64_t fat_bytes = std::uint64_t{nmini} * ss_;
    if (fat_bytes > budget_) return false;
    budget_ -= fat_bytes;
    auto minifat = read_big(le32(b_, 60), fat_bytes);
    if (!minifat) return false;
    if (mini_size_ > budget_) return false;
    budget_ -= mini_size_;
    auto stream = read_big(mini_start_, mini_size_);
    if (!stream) return false;
    mini_fat_ = std::move(*minifat);
    mini_stream_ = std::move(*stream);
    mini_ok_ = true;
    return true;
  }

  std::optional<std::string> read_small(std::uint32_t s, std::uint64_t size) {
    if (!mini_tried_) load_mini();
    if (!mini_ok_) return std::nullopt;
    std::string out;
    std::set<std::uint32_t> seen;
    while (out.size() < size) {
      if (s >= kFirstSpecial || !seen.insert(s).second) return std::nullopt;
      // Mini sectors count from the start of the mini stream with no header before them: with
      // 64-byte mini sectors, number 3 starts at byte 192.
      const std::uint64_t start = std::uint64_t{s} * mini_ss_;
      if (start >= mini_stream_.size()) return std::nullopt;
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(mini_ss_, size - out.size()));
      const std::string_view part = std::string_view(mini_stream_).substr(start, take);
      if (part.size() < take) return std::nullopt;
      out.append(part);
      if (out.size() >= size) break;
      if (std::uint64_t{s} * 4 + 4 > mini_fat_.size()) return std::nullopt;
      s = le32(mini_fat_, std::size_t{s} * 4);
    }
    return out;
  }

  // Walks records of a four-byte header (type, length) plus content; a first record with length 16
  // puts the next at 20. Only reaching a 0x000A record gives an answer. Every other way out of the
  // loop sets incomplete_, even when a sheet was already noted.
  bool workbook_macro(std::string_view w) {
    std::size_t pos = 0;
    bool noted = false;
    bool first = true;
    while (true) {
      if (pos + 4 > w.size()) break;
      const std::uint16_t type = le16(w, pos);
      const std::uint16_t len = le16(w, pos + 2);
      if (pos + 4 + len > w.size()) break;
      if (first && type != 0x0809) break;
      first = false;
      if (type == 0x002F) break;
      if (type == 0x0085) {
        if (len < 6) break;
        const std::uint8_t sheet = static_cast<std::uint8_t>(w[pos + 4 + 5]);
        if (sheet == 1 || sheet == 6) noted = true;
      }
      if (type == 0x000A) return noted;
      pos += 4 + len;
    }
    incomplete_ = true;
    return false;
  }

  // Tries every byte offset instead of following record lengths, so nesting does not matter.
  bool presentation_macro(std::string_view p) {
    if (p.size() <= 7) return false;
    bool encrypted = false;
    for (std::size_t i = 0; i + 7 < p.size(); ++i) {
      const std::uint16_t head = le16(p, i);
      const std::uint16_t type = le16(p, i + 2);
      if (head == 0x000F && type == 0x2F14) encrypted = true;
      // The inner header starts 8 bytes after the outer one, with its type at i + 10, length at i
      // + 12 and content from i + 16. The i + 24 test must stay ahead of these reads, as it covers
      // the last of them.
      if ((head & 0xF) == 0xF && type == 0x03FF && i + 24 <= p.size() && le16(p, i + 10) == 0x0400 &&
          le32(p, i + 12) >= 12) {
        if (le32(p, i + 16) != 0 || le32(p, i + 20) == 1) return true;
      }
    }
    // Matters only when no match was found, because a match has already returned.
    if (encrypted) incomplete_ = true;
    return false;
  }

  std::string_view b_;
  std::size_t ss_ = 512;
  std::uint64_t nsectors_ = 0;
  std::vector<std::uint32_t> fat_;
  std::vector<Candidate> candidates_;
  bool encrypted_ = false;
  bool incomplete_ = false;
  // Bytes that may still be read, shared by the candidate streams, the mini FAT and the mini
  // stream.
  std::uint64_t budget_ = kCompoundReadBudget;
  bool root_seen_ = false;
  std::uint32_t mini_start_ = kEndOfChain;
  std::uint64_t mini_size_ = 0;
  bool mini_tried_ = false;
  bool mini_ok_ = false;
  std::size_t mini_ss_ = 64;
  std::string mini_fat_;
  std::string mini_stream_;
};

}  // namespace

ScanVerdict compound_file_macro_scan(std::string_view bytes) { return CompoundScan(bytes).run(); }

}  // namespace dravik_qes_core::verify
