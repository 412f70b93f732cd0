/*
 * Finds PDF signatures by searching raw bytes instead of parsing objects. The hexadecimal
 * /Contents values become an ascending list of spans; each /ByteRange array is parsed and its gap
 * start looked up in that list by binary search, and a match that passes the range checks becomes
 * an entry with its decoded value. Values left unclaimed are then tested for being signatures
 * without a usable range, and revision states are assigned last. A separate check starts from the
 * /ByteRange keys and explains a signature dictionary that gave no entry. Spans and key positions
 * must come from the same file bytes as the text passed with them.
 */
#include "verify/pdf_signatures.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "pdf/char_class.h"
#include "pdf/lexer.h"
#include "pdf/name_index.h"
#include "verify/revision_state.h"

namespace dravik_qes_core::verify {

namespace {

using pdf::is_pdf_delimiter;
using pdf::is_pdf_space;

// The cast keeps bytes from 0x80 up from turning negative where char is signed.
bool space(char c) { return is_pdf_space(static_cast<std::uint8_t>(c)); }
bool delim(char c) { return is_pdf_delimiter(static_cast<std::uint8_t>(c)); }

// Takes decimal digits alone: "+5", "-1", "5.0" and an empty piece give nothing, and so does a
// value above 2^64-1, which from_chars reports as out of range instead of wrapping. Leading zeros
// pass, so "0010" reads as 10.
std::optional<std::uint64_t> digits_u64(std::string_view s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The end (exclusive) of a literal string starting at `i`: balanced parentheses, a backslash escapes a byte.
std::size_t skip_literal(std::string_view s, std::size_t i) {
  int depth = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\\') {
      // The escaped byte is jumped over unread, so "\)" closes nothing. A backslash as the last
      // byte moves i one past the end, which the loop test stops and the final return hides.
      i += 2;
      continue;
    }
    ++i;
    if (c == '(') ++depth;
    // The caller starts on "(", which raises depth to 1. For "(a(b)c)" depth runs 1, 2, 1, 0 and
    // the result is 7, the position after the last parenthesis.
    if (c == ')' && --depth == 0) return i;
  }
  return s.size();
}

// The end (exclusive) of the nested value opening at `i`; every nesting kind is counted together.
std::size_t skip_nested_value(std::string_view s, std::size_t i) {
  int depth = 0;
  while (i < s.size()) {
    const char c = s[i];
    const bool pair = i + 1 < s.size() && s[i + 1] == c;
    if (c == '(') {
      // Strings are skipped whole, so the bracket in "(a]b)" does not change the depth of the
      // array or dictionary around it.
      i = skip_literal(s, i);
      if (depth == 0) return i;
    } else if (c == '<' && pair) {
      ++depth;
      i += 2;
    } else if (c == '<') {
      const std::size_t gt = s.find('>', i + 1);
      // A hexadecimal string without its ">" takes the rest of the text.
      i = gt == std::string_view::npos ? s.size() : gt + 1;
      if (depth == 0) return i;
    } else if (c == '[') {
      ++depth;
      ++i;
    } else if (c == '>' && pair) {
      i += 2;
      if (--depth <= 0) return i;
    } else if (c == ']') {
      ++i;
      if (--depth <= 0) return i;
    } else {
      ++i;
    }
  }
  // A value that is never closed reaches to the end, so blank_nested_values then erases everything
  // behind its opening.
  return s.size();
}

constexpr std::string_view kContentsKey = "/Contents";
constexpr std::string_view kByteRangeKey = "/ByteRange";

// True when the sum fits in 64 bits. On overflow the builtin still stores the wrapped value in
// `out`, so callers must test the result before they use it.
bool checked_add(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }

struct Texts {
  std::string_view tr;
  std::string_view en;
};
// Indexed by the numeric value of SignatureScanError, so the rows must stay in the order of its
// enumerators 0 to 7.
constexpr std::array<Texts, 8> kTexts = {{
    {"imzanın kapsadığı bayt aralığı (ByteRange) okunamıyor", "ByteRange is not four non-negative integers"},
    {"aynı imza için birden çok bayt aralığı (ByteRange) var", "more than one ByteRange claims the same /Contents"},
    {"imzanın kapsadığı bayt aralığı (ByteRange) dosyanın başından başlamıyor", "ByteRange does not start at byte 0"},
    {"bayt aralığının (ByteRange) dışarıda bıraktığı bölüm yalnız imza değeri değil",
     "ByteRange gap is not exactly the /Contents value"},
    {"imzanın kapsadığı bayt aralığı (ByteRange) dosyanın sonunu aşıyor", "ByteRange runs past the end of the file"},
    {"zozo değeri (/Contents) okunamıyor", "signature /Contents is not a hex string"},
    {"Belge, doğrulanabilecek imza sayısı sınırını aşıyor; belge doğrulanamadı.", "too many signatures to verify"},
    {"imzanın kapsadığı bayt aralığı (ByteRange) yok", "a signature has no ByteRange"},
}};

}  // namespace

// None (255) lies outside the table and gives an empty text; the bounds test is what keeps it from
// indexing the array.
std::string_view signature_scan_error_tr(SignatureScanError code) {
  const auto i = static_cast<std::size_t>(code);
  return i < kTexts.size() ? kTexts[i].tr : std::string_view();
}
std::string_view signature_scan_error_en(SignatureScanError code) {
  const auto i = static_cast<std::size_t>(code);
  return i < kTexts.size() ? kTexts[i].en : std::string_view();
}
std::string signature_scan_error_note(SignatureScanError code) {
  // This text is already a full sentence with its own full stop, so it gets neither the prefix nor
  // a second one.
  if (code == SignatureScanError::TooManySignatures) return std::string(signature_scan_error_tr(code));
  return "Zozo yapısı bozuk, belge doğrulanamadı: " + std::string(signature_scan_error_tr(code)) + ".";
}

std::vector<HexSpan> find_contents_hex(std::string_view b) {
  const pdf::NameIndex names(b, {kContentsKey});
  return contents_hex_at(b, names.positions(0));
}

// The result is ascending and the spans never overlap, which the binary searches and the neighbour
// limits below rely on. For "/Contents <3041>" the key takes bytes 0 to 8, the space is skipped,
// and the span is open 10, close 15.
std::vector<HexSpan> contents_hex_at(std::string_view b, std::span<const std::size_t> keys) {
  std::vector<HexSpan> spans;
  std::size_t pos = 0;
  for (auto key = keys.begin(); key != keys.end(); ++key) {
    // The next occurrence at or after pos: one found inside a value just read is passed over.
    if (*key < pos) continue;
    std::size_t i = *key + kContentsKey.size();
    while (i < b.size() && space(b[i])) ++i;
    // "<<" opens a dictionary, not a hexadecimal string. A longer name such as /ContentsX fails
    // here too, because the byte after the key is then neither white space nor "<".
    if (i < b.size() && b[i] == '<' && !(i + 1 < b.size() && b[i + 1] == '<')) {
      const std::size_t close = b.find('>', i + 1);
      // With no ">" left in the file, no later value could be closed either.
      if (close == std::string_view::npos) break;
      spans.push_back(HexSpan{i, close});
      pos = close + 1;
    } else {
      // An indirect reference or a literal string gives no span; the scan goes on behind the white
      // space.
      pos = i;
    }
  }
  return spans;
}

std::vector<std::size_t> find_byte_range_arrays(std::string_view b) {
  const pdf::NameIndex names(b, {kByteRangeKey});
  return byte_range_arrays_at(b, names.positions(0));
}

// Each result is the position just after the key, so subtracting the key length leads back to its
// slash. "/ByteRange[" counts because "[" is a delimiter, "/ByteRangeX" does not.
std::vector<std::size_t> byte_range_arrays_at(std::string_view b, std::span<const std::size_t> keys) {
  std::vector<std::size_t> out;
  for (const std::size_t key : keys) {
    const std::size_t after = key + kByteRangeKey.size();
    if (after == b.size() || space(b[after]) || delim(b[after])) out.push_back(after);
  }
  return out;
}

// None means the text points at no value: no array, or no first two numbers with a sum that fits.
// Error means the gap start is known but the four numbers are not, so "[0 840 960]" gives Error
// with gap_start 840. "[0 840 960 240]" gives Numbers with the same gap_start.
ByteRangeParse parse_byte_range(std::string_view after_key) {
  ByteRangeParse out;
  // The window limits the work per key; an array whose "]" lies beyond 1024 bytes reads as None.
  const std::string_view w = after_key.substr(0, 1024);
  std::size_t i = 0;
  while (i < w.size() && space(w[i])) ++i;
  if (i >= w.size() || w[i] != '[') return out;
  const std::size_t close = w.find(']', i + 1);
  if (close == std::string_view::npos) return out;
  std::vector<std::string_view> pieces;
  std::size_t p = i + 1;
  while (p < close) {
    while (p < close && space(w[p])) ++p;
    const std::size_t start = p;
    while (p < close && !space(w[p])) ++p;
    if (p > start) pieces.push_back(w.substr(start, p - start));
  }
  if (pieces.size() < 2) return out;
  const auto a = digits_u64(pieces[0]);
  const auto b = digits_u64(pieces[1]);
  std::uint64_t gap = 0;
  if (!a || !b || !checked_add(*a, *b, gap)) return out;
  out.gap_start = gap;
  // Set before the remaining checks, so that each early return below reports the range as
  // unreadable while gap_start still tells which value it meant.
  out.kind = ByteRangeParse::Kind::Error;
  out.code = SignatureScanError::ByteRangeUnreadable;
  if (pieces.size() != 4) return out;
  for (std::size_t k = 0; k < 4; ++k) {
    const auto v = digits_u64(pieces[k]);
    if (!v) return out;
    out.values[k] = *v;
  }
  out.kind = ByteRangeParse::Kind::Numbers;
  out.code = SignatureScanError::None;
  return out;
}

namespace {

// The dictionary around the value [open, close] (its first and last byte), searched between `lower` and
// `upper` only, so that walks from neighbouring values never cross and the scans stay linear.
EnclosingDictionary dictionary_around(std::string_view file, std::size_t open, std::size_t close, std::size_t lower,
                                      std::size_t upper) {
  EnclosingDictionary out;
  bool start_found = false;
  std::size_t start = lower;
  {
    // Going backwards, ">>" enters a nested dictionary and "<<" leaves it; the first "<<" met at
    // nest 0 is the start. In "<</A<</B 1>>/Contents <30>" the walk passes the inner pair and
    // stops at byte 0.
    int nest = 0;
    std::size_t i = open;  // pairs are (i-2, i-1)
    while (i >= lower + 2) {
      const std::string_view pair = file.substr(i - 2, 2);
      if (pair == ">>") {
        ++nest;
        i -= 2;
      } else if (pair == "<<") {
        if (nest == 0) {
          start = i - 2;
          start_found = true;
          break;
        }
        --nest;
        i -= 2;
      } else {
        --i;
      }
    }
    if (!start_found) {
      const std::string_view region = file.substr(lower, open - lower);
      // Without a balanced start the text begins at the nearest "<<", or at `lower` when there is
      // none. `complete` stays false, but the text can still be searched for markers.
      const std::size_t last = region.rfind("<<");
      start = last == std::string_view::npos ? lower : lower + last;
    }
  }
  bool end_found = false;
  std::size_t end = upper;
  {
    // The value already sits inside one dictionary, hence depth 1. Starting behind `close` keeps
    // the value's own ">" from pairing with the first ">" of the closing ">>".
    int depth = 1;
    std::size_t i = close + 1;
    while (i < upper) {
      const bool pair_fits = i + 1 < upper;
      if (pair_fits && file[i] == '<' && file[i + 1] == '<') {
        ++depth;
        i += 2;
      } else if (pair_fits && file[i] == '>' && file[i + 1] == '>') {
        if (depth == 1) {
          end = i + 2;
          end_found = true;
          break;
        }
        --depth;
        i += 2;
      } else {
        ++i;
      }
    }
  }
  if (end > upper) end = upper;
  out.start = start;
  out.before = file.substr(start, open - start);
  out.after = file.substr(close, end - close);
  out.complete = start_found && end_found;
  return out;
}

// Whether the complete dictionary is a signature dictionary, by its own keys (nested values blanked).
bool signature_dictionary_around(const EnclosingDictionary& dict) {
  // The cuts drop the opening "<<" and the value's last byte. With "<<" left in place,
  // blank_nested_values would take the whole text for one nested value and blank every key. A
  // complete dictionary has at least those bytes, so neither substr can throw.
  return dict.complete && (is_signature_dictionary(blank_nested_values(dict.before.substr(2))) ||
                           is_signature_dictionary(blank_nested_values(dict.after.substr(1))));
}

}  // namespace

// The limits are the byte after the previous value and the start of the next one. A dictionary
// that directly holds two hexadecimal /Contents values therefore comes out complete from neither.
EnclosingDictionary enclosing_dictionary(std::string_view file, const std::vector<HexSpan>& spans, std::size_t index) {
  const std::size_t lower = index == 0 ? 0 : spans[index - 1].close + 1;
  const std::size_t upper = index + 1 < spans.size() ? spans[index + 1].open : file.size();
  return dictionary_around(file, spans[index].open, spans[index].close, lower, upper);
}

// Overwrites nested values with spaces and keeps the length, so positions still fit the original
// text. In "/Type /Sig /Reference [<</Type /X>>]" only the first /Type remains, and an inner
// dictionary cannot pass its type off as the outer one's.
std::string blank_nested_values(std::string_view t) {
  std::string out(t);
  std::size_t i = 0;
  while (i < out.size()) {
    const char c = out[i];
    if (c != '(' && c != '<' && c != '[') {
      ++i;
      continue;
    }
    const std::size_t to = skip_nested_value(out, i);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(i), out.begin() + static_cast<std::ptrdiff_t>(to), ' ');
    i = to;
  }
  return out;
}

// Collects the names that directly follow `key`: "/Type/Sig" and "/Type /Sig" both give "Sig",
// while "/Type 5" and "/TypeX /Sig" give nothing. The search resumes right after the key, not
// after its value, so a value that equals the key is itself examined as a key.
std::vector<std::string> find_key_names(std::string_view b, std::string_view key) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while ((pos = b.find(key, pos)) != std::string_view::npos) {
    std::size_t i = pos + key.size();
    pos = i;
    if (i < b.size() && !space(b[i]) && !delim(b[i])) continue;
    while (i < b.size() && space(b[i])) ++i;
    if (i >= b.size() || b[i] != '/') continue;
    const std::size_t start = ++i;
    while (i < b.size() && !space(b[i]) && !delim(b[i])) ++i;
    out.emplace_back(b.substr(start, i - start));
  }
  return out;
}

// /Type is optional in a signature dictionary, so a /SubFilter with a name as its value is enough.
// The caller must have blanked nested values first.
bool is_signature_dictionary(std::string_view blanked) {
  for (const std::string& t : find_key_names(blanked, "/Type")) {
    if (t == "Sig" || t == "DocTimeStamp") return true;
  }
  return !find_key_names(blanked, "/SubFilter").empty();
}

SignatureScan pdf_collect_signatures(std::string_view file) {
  const pdf::NameIndex names(file, {kContentsKey, kByteRangeKey});
  return pdf_collect_signatures(file, contents_hex_at(file, names.positions(0)),
                                byte_range_arrays_at(file, names.positions(1)));
}

SignatureScan pdf_collect_signatures(std::string_view file, const std::vector<HexSpan>& spans) {
  return pdf_collect_signatures(file, spans, find_byte_range_arrays(file));
}

namespace {

// The signatures as found, their revisions not yet judged.
SignatureScan collect_unjudged(std::string_view file, const std::vector<HexSpan>& spans,
                               const std::vector<std::size_t>& byte_range_keys) {
  SignatureScan scan;
  const std::uint64_t L = file.size();
  std::vector<bool> claimed(spans.size(), false);
  std::vector<std::optional<std::array<std::uint64_t, 4>>> claimed_by(spans.size());
  // The first defect wins; later ones leave the code as it is while the loop goes on collecting
  // entries.
  auto record = [&](SignatureScanError code) {
    if (scan.error == SignatureScanError::None) scan.error = code;
  };
  bool stop = false;
  for (const std::size_t key_end : byte_range_keys) {
    if (stop) break;
    const ByteRangeParse parse = parse_byte_range(file.substr(key_end));
    if (parse.kind == ByteRangeParse::Kind::None) continue;
    const auto it = std::lower_bound(spans.begin(), spans.end(), parse.gap_start,
                                     [](const HexSpan& s, std::uint64_t v) { return s.open < v; });
    // The gap has to start exactly on the "<" of a value. A range that starts elsewhere claims
    // nothing and is left to the later checks.
    if (it == spans.end() || it->open != parse.gap_start) continue;
    const std::size_t idx = static_cast<std::size_t>(it - spans.begin());
    const HexSpan& span = *it;
    if (claimed[idx]) {
      // A signature dictionary written again in a later revision repeats the very same numbers: that copy
      // names the same bytes and is no second claim. Different numbers for one value are.
      const bool same = parse.kind == ByteRangeParse::Kind::Numbers && claimed_by[idx] &&
                        std::equal(parse.values, parse.values + 4, claimed_by[idx]->data());
      if (!same) record(SignatureScanError::ByteRangeDuplicate);
      continue;
    }
    claimed[idx] = true;
    if (parse.kind == ByteRangeParse::Kind::Numbers) {
      claimed_by[idx] = std::array<std::uint64_t, 4>{parse.values[0], parse.values[1], parse.values[2], parse.values[3]};
    }
    if (parse.kind == ByteRangeParse::Kind::Error) {
      record(parse.code);
      continue;
    }
    const std::uint64_t a = parse.values[0], b = parse.values[1], c = parse.values[2], d = parse.values[3];
    if (a != 0) {
      record(SignatureScanError::ByteRangeNotAtStart);
      continue;
    }
    // With a = 0 the lookup has already matched b to the "<", so c decides: with "<" at 840 and
    // ">" at 959 the range must read [0 840 960 d]. A wider gap would leave bytes beside the value
    // unsigned.
    if (b != span.open || c != span.close + 1) {
      record(SignatureScanError::GapNotContents);
      continue;
    }
    std::uint64_t end = 0;
    // The end may lie before the end of the file, as it does once a later revision was appended.
    // The sum is checked for overflow first, or a huge d could wrap to a small end.
    if (!checked_add(c, d, end) || end > L) {
      record(SignatureScanError::ByteRangePastEnd);
      continue;
    }
    // Only ranges that passed the checks above count towards the limit, and a repeated copy never
    // gets here. The 257th signature ends the scan before its value is decoded.
    if (scan.entries.size() >= kMaxPdfSignatures) {
      record(SignatureScanError::TooManySignatures);
      stop = true;
      break;
    }
    auto value = pdf::decode_hex_string(file.substr(span.open, span.close - span.open + 1));
    if (!value) {
      record(SignatureScanError::ContentsUnreadable);
      continue;
    }
    const EnclosingDictionary dict = enclosing_dictionary(file, spans, idx);
    PdfSignatureEntry entry;
    entry.contents = std::move(*value);
    entry.byte_range[0] = a;
    entry.byte_range[1] = b;
    entry.byte_range[2] = c;
    entry.byte_range[3] = d;
    // Both sides are searched because the marker may stand before or after /Contents.
    auto has = [&](std::string_view s) {
      return dict.before.find(s) != std::string_view::npos || dict.after.find(s) != std::string_view::npos;
    };
    entry.is_document_timestamp = has("ETSI.RFC3161") || has("DocTimeStamp");
    entry.dict_start = dict.start;
    scan.entries.push_back(std::move(entry));
  }
  if (scan.error == SignatureScanError::None) {
    for (std::size_t i = 0; i < spans.size(); ++i) {
      if (claimed[i]) continue;
      const EnclosingDictionary dict = enclosing_dictionary(file, spans, i);
      // Other dictionaries, such as annotations, may hold a hexadecimal /Contents too; they need
      // no range.
      if (!signature_dictionary_around(dict)) continue;
      bool any_key = false;
      bool copy = false;
      for (const std::string_view text : {dict.before, dict.after}) {
        for (const std::size_t k : find_byte_range_arrays(text)) {
          any_key = true;
          const ByteRangeParse p = parse_byte_range(text.substr(k));
          // A dictionary written again in a later revision keeps its old numbers, which point at
          // the first copy's value and not at this one. A range whose gap starts inside the file
          // is therefore not reported here.
          if (p.kind != ByteRangeParse::Kind::None && p.gap_start < L) copy = true;
        }
      }
      if (copy) continue;
      record(any_key ? SignatureScanError::ByteRangeUnreadable : SignatureScanError::ByteRangeMissing);
      break;
    }
  }
  return scan;
}

}  // namespace

SignatureScan pdf_collect_signatures(std::string_view file, const std::vector<HexSpan>& spans,
                                     const std::vector<std::size_t>& byte_range_keys) {
  // Comes after the whole collection, because a signature's state depends on the signatures that
  // follow it.
  SignatureScan scan = collect_unjudged(file, spans, byte_range_keys);
  assign_revision_states(scan.entries, file);
  return scan;
}

SignatureScan pdf_list_signatures(std::string_view file) {
  const pdf::NameIndex names(file, {kContentsKey, kByteRangeKey});
  return collect_unjudged(file, contents_hex_at(file, names.positions(0)), byte_range_arrays_at(file, names.positions(1)));
}

SignatureScanError unread_signature_reason(std::string_view file, const std::vector<HexSpan>& spans,
                                           const std::vector<PdfSignatureEntry>& read) {
  return unread_signature_reason(file, spans, read, find_byte_range_arrays(file));
}

SignatureScanError unread_signature_reason(std::string_view file, const std::vector<HexSpan>& spans,
                                           const std::vector<PdfSignatureEntry>& read,
                                           const std::vector<std::size_t>& keys) {
  constexpr std::size_t kKeyLen = kByteRangeKey.size();
  const auto ranges_of = [](const std::uint64_t (&v)[4]) { return std::array<std::uint64_t, 4>{v[0], v[1], v[2], v[3]}; };
  std::vector<std::array<std::uint64_t, 4>> read_ranges;
  read_ranges.reserve(read.size());
  for (const PdfSignatureEntry& e : read) read_ranges.push_back(ranges_of(e.byte_range));
  // Sorted for the binary_search below, which compares the four numbers in order.
  std::sort(read_ranges.begin(), read_ranges.end());
  for (std::size_t k = 0; k < keys.size(); ++k) {
    // `keys` holds key ends, so this dictionary is searched from the end of the previous key to
    // the slash of the next one. The key itself plays the part of the value: its slash is `open`,
    // its last letter `close`.
    const std::size_t lower = k == 0 ? 0 : keys[k - 1];
    const std::size_t upper = k + 1 < keys.size() ? keys[k + 1] - kKeyLen : file.size();
    const EnclosingDictionary dict = dictionary_around(file, keys[k] - kKeyLen, keys[k] - 1, lower, upper);
    if (!signature_dictionary_around(dict)) continue;
    const ByteRangeParse parse = parse_byte_range(file.substr(keys[k]));
    // The dictionary of a signature that was read, or a later revision's copy of it with the same numbers.
    if (parse.kind == ByteRangeParse::Kind::Numbers &&
        std::binary_search(read_ranges.begin(), read_ranges.end(), ranges_of(parse.values))) {
      continue;
    }
    if (parse.kind != ByteRangeParse::Kind::Numbers) return SignatureScanError::ByteRangeUnreadable;
    if (parse.values[0] != 0) return SignatureScanError::ByteRangeNotAtStart;
    std::uint64_t end = 0;
    if (!checked_add(parse.values[2], parse.values[3], end) || end > file.size()) {
      return SignatureScanError::ByteRangePastEnd;
    }
    // The gap starts at no value: it misses the dictionary's hexadecimal /Contents, or that value is missing,
    // indirect or a literal string.
    const auto in_dict = std::lower_bound(spans.begin(), spans.end(), dict.start,
                                          [](const HexSpan& s, std::size_t v) { return s.open < v; });
    // `after` is a view into `file`, so the pointer difference is the file offset of the
    // dictionary's end. A span that opens at or after the start and closes before this offset
    // belongs to the dictionary.
    const auto dict_end = static_cast<std::size_t>(dict.after.data() + dict.after.size() - file.data());
    const bool hex_value = in_dict != spans.end() && in_dict->close < dict_end;
    return hex_value ? SignatureScanError::GapNotContents : SignatureScanError::ContentsUnreadable;
  }
  return SignatureScanError::None;
}

// The second range follows the first with no trace of the gap: [0 840 960 240] gives 1080 bytes.
// substr throws for a start past the end of the file and cuts a length that runs past it.
std::string byte_range_slices(const PdfSignatureEntry& e, std::string_view file) {
  std::string out;
  out.reserve(static_cast<std::size_t>(e.byte_range[1] + e.byte_range[3]));
  out.append(file.substr(e.byte_range[0], e.byte_range[1]));
  out.append(file.substr(e.byte_range[2], e.byte_range[3]));
  return out;
}

}  // namespace dravik_qes_core::verify
