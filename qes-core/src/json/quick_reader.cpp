/*
 * Parses JSON text by recursive descent in one forward pass, building the Value as it goes. A
 * Reader serves one text: document reads a single value with optional white space around it, value
 * chooses by the first byte, and object and array call value again for their contents. The parsing
 * methods share the position p_ and on success leave it just past what they consumed. A false
 * passes straight up and becomes nullopt, so a half-built value never reaches the caller.
 */
#include "json/quick_reader.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "json/plain_run.h"
#include "json/text_chars.h"
#include "json/utf8_scan.h"

namespace dravik_qes_core::json {
namespace {

// Deeper documents go to the library reader, which has the binding bound.
constexpr std::size_t kQuickMaxDepth = 256;
// Writes one code point as one to four bytes, six bits in each continuation byte: 0x20AC becomes
// E2 82 AC. It does not check for surrogates or an upper limit; escape has to rule those out
// first.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Every member returns false where the library reader must take over; the
// position is then of no further use.
class Reader {
 public:
  // The text is not copied, so it must outlive the reader. The resulting Value owns its strings
  // and does not depend on it.
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<Value> document() {
    Value v;
    skip_space();
    if (!value(v, 0)) return std::nullopt;
    skip_space();
    // Anything left after the value, such as the second number in "1 2", rejects the whole text.
    if (p_ != end_) return std::nullopt;
    return v;
  }

 private:
  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Callers skip white space first. `depth` counts the containers already open, so the outermost
  // object or array gets 1, the 256th level is still read and the 257th is refused.
  bool value(Value& out, std::size_t depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = Value(std::move(s));
        return true;
      }
      case 't':
        out = true;
        return word("true");
      case 'f':
        out = false;
        return word("false");
      case 'n':
        out = nullptr;
        return word("null");
      default:
        return number(out);
    }
  }

  bool word(std::string_view w) {
    // What follows the word is not looked at here. In "truex" the word matches, and the caller
    // then refuses the "x" because it needs a comma, a closing bracket or the end.
    if (static_cast<std::size_t>(end_ - p_) < w.size() || std::memcmp(p_, w.data(), w.size()) != 0) return false;
    p_ += w.size();
    return true;
  }

  // Members are gathered first and moved in once: the object's own storage
  // holds constant names, so growing it would copy every value, image data
  // included.
  bool object(Value& out, std::size_t depth) {
    if (depth > kQuickMaxDepth) return false;
    ++p_;
    std::vector<std::pair<std::string, Value>> members;
    std::unordered_set<std::string> names;
    skip_space();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      out = Value::object();
      return true;
    }
    for (;;) {
      // Also reached after a comma, so a trailing comma as in {"a":1,} fails here on the '}'.
      if (p_ == end_ || *p_ != '"') return false;
      std::string name;
      if (!string(name) || repeated(members, names, name)) return false;
      skip_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skip_space();
      Value v;
      if (!value(v, depth)) return false;
      members.emplace_back(std::move(name), std::move(v));
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == '}') break;
      if (*p_ != ',') return false;
      ++p_;
      skip_space();
    }
    ++p_;
    out = Value::object();
    // Appending to the underlying container avoids a search through the earlier members for each
    // name. That is only right because repeated has already ruled out duplicates.
    auto& stored = static_cast<Value::object_t::Container&>(out.get_ref<Value::object_t&>());
    stored.reserve(members.size());
    for (auto& [name, v] : members) stored.emplace_back(std::move(name), std::move(v));
    return true;
  }

  // Small objects are compared name by name; from kLinearNameScan members on, a hash set takes
  // over. Call it once per name, before the member is added: in the set phase it also records the
  // name, so a second call would report a repeat.
  static bool repeated(const std::vector<std::pair<std::string, Value>>& members, std::unordered_set<std::string>& names,
                       const std::string& name) {
    if (members.size() < kLinearNameScan) {
      for (const auto& m : members) {
        if (m.first == name) return true;
      }
      return false;
    }
    // An empty set means it has not been filled yet, so the members gathered during the linear
    // phase are copied in once.
    if (names.empty()) {
      for (const auto& m : members) names.insert(m.first);
    }
    return !names.insert(name).second;
  }

  bool array(Value& out, std::size_t depth) {
    if (depth > kQuickMaxDepth) return false;
    ++p_;
    out = Value::array();
    auto& items = out.get_ref<Value::array_t&>();
    skip_space();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      Value v;
      // A comma followed by ']' fails here, since no value starts with that byte.
      if (!value(v, depth)) return false;
      items.push_back(std::move(v));
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ']') break;
      if (*p_ != ',') return false;
      ++p_;
      skip_space();
    }
    ++p_;
    return true;
  }

  // Plain runs are found eight bytes at a time and copied whole; UTF-8 is
  // checked only where a byte above 0x7F stops the run.
  bool string(std::string& out) {
    ++p_;
    // `run` marks the first byte not yet copied to `out`. Valid UTF-8 sequences stay within the
    // run; only an escape or the closing quote flushes it. For "a\nb" that means appending a, then
    // the line feed, then b.
    const char* run = p_;
    for (;;) {
      p_ = plain_run_end(p_, end_, true);
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out.append(run, p_);
        ++p_;
        return true;
      }
      if (c >= 0x80) {
        const std::size_t n = utf8_length(reinterpret_cast<const unsigned char*>(p_),
                                          reinterpret_cast<const unsigned char*>(end_));
        if (n == 0) return false;
        p_ += n;
        continue;
      }
      if (c != '\\') return false;  // a control character
      out.append(run, p_);
      if (!escape(out)) return false;
      run = p_;
    }
  }

  bool escape(std::string& out) {
    ++p_;
    if (p_ == end_) return false;
    const char e = *p_++;
    switch (e) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    int cp = hex4();
    if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      const int low = hex4();
      if (low < 0xDC00 || low > 0xDFFF) return false;
      // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, static_cast<std::uint32_t>(cp));
    return true;
  }

  // Returns 0 to 0xFFFF, or -1 when fewer than four bytes remain or one is not a hex digit; p_
  // moves only on success.
  int hex4() {
    if (end_ - p_ < 4) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex_value(p_[i]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    p_ += 4;
    return v;
  }

  // JSON's number grammar; integers that do not fit 64 bits and floats out
  // of range are left to the library reader, which refuses or rounds them
  // its own way.
  bool number(Value& out) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_) return false;
    // A leading zero stands alone: in "01" the 1 is left unread and the caller refuses it.
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && is_digit(*p_)) ++p_;
    } else {
      return false;
    }
    bool fractional = false;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
      fractional = true;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
      fractional = true;
    }
    // The spelling decides the kind, not the value: 1.0 and 1e2 become doubles, while 100 stays an
    // integer.
    if (fractional) {
      double d = 0;
      auto [ptr, ec] = std::from_chars(start, p_, d);
      if (ec != std::errc() || ptr != p_ || !std::isfinite(d)) return false;
      out = d;
      return true;
    }
    // The minus sign alone selects the signed type, so "-0" gives a signed zero.
    if (negative) {
      std::int64_t n = 0;
      auto [ptr, ec] = std::from_chars(start, p_, n);
      if (ec != std::errc() || ptr != p_) return false;
      out = n;
      return true;
    }
    // Reads up to 18446744073709551615; one more makes from_chars report out of range.
    std::uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(start, p_, n);
    if (ec != std::errc() || ptr != p_) return false;
    out = n;
    return true;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

std::optional<Value> quick_parse(std::string_view text) { return Reader(text).document(); }

}  // namespace dravik_qes_core::json
