// PCRE2 behind the fixed patterns of the redaction and the scrubber.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "report/pattern.h"

#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace dravik_sistem_kontrol::report {

namespace {

// Lets unique_ptr release the match data on every return path, and also when a visitor throws.
struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// Gives the offset after the character at pos, used to step past an empty match without splitting
// a UTF-8 sequence. At or past the end it returns pos + 1, which lies beyond the subject and so
// ends the loop in walk.
std::size_t next_char_end(std::string_view subject, std::size_t pos) {
  if (pos >= subject.size()) return pos + 1;
  auto lead = static_cast<unsigned char>(subject[pos]);
  // The lead byte tells the length: for "ü" (C3 BC), 0xC3 >> 5 is 6, so 2. A stray continuation
  // byte or other invalid lead counts as 1.
  std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  std::size_t end = pos + 1;
  // Stops early at a truncated sequence: E2 followed by "A" advances one byte, not three.
  while (end < pos + len && end < subject.size() &&
         (static_cast<unsigned char>(subject[end]) & 0xC0) == 0x80) {
    ++end;
  }
  return end;
}

}  // namespace

// Owns the compiled code and frees it once. It must not be copied, since two copies would free the
// same pointer.
struct Pattern::Compiled {
  pcre2_code* code = nullptr;
  bool jit = false;
  ~Compiled() {
    if (code) pcre2_code_free(code);
  }
};

// The subject must be the text that was searched, because groups hold only offsets. An index out
// of range, a group that took no part and an empty capture all give an empty view.
std::string_view PatternMatch::group(std::string_view subject, std::size_t index) const {
  if (index >= groups.size() || !groups[index]) return {};
  return subject.substr(groups[index]->begin, groups[index]->end - groups[index]->begin);
}

Pattern::Pattern(std::string source) : source_(std::move(source)) {}
// Defined here, where Compiled is complete, because unique_ptr needs the full type to delete it.
Pattern::~Pattern() = default;

const Pattern::Compiled& Pattern::compiled() const {
  std::call_once(once_, [this] {
    auto c = std::make_unique<Compiled>();
    int error = 0;
    PCRE2_SIZE offset = 0;
    // PCRE2_UCP makes \b, \d and similar classes follow Unicode. PCRE2_MATCH_INVALID_UTF allows
    // subjects with broken UTF-8 to be searched; without it such a text would be an engine error.
    c->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source_.data()), source_.size(),
                            PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset,
                            nullptr);
    if (!c->code) {
      // The patterns are fixed texts of the program; no input can get here.
      std::fprintf(stderr, "report: static regex is valid: %s\n", source_.c_str());
      std::abort();
    }
    // A failed JIT compilation is not fatal, since pcre2_match then uses the interpreter.
    c->jit = pcre2_jit_compile(c->code, PCRE2_JIT_COMPLETE) == 0;
    compiled_ = std::move(c);
  });
  return *compiled_;
}

std::optional<std::size_t> Pattern::group_number(std::string_view name) const {
  // The lookup needs a terminated string, which a string_view does not guarantee.
  std::string n(name);
  int number = pcre2_substring_number_from_name(compiled().code, reinterpret_cast<PCRE2_SPTR>(n.c_str()));
  if (number < 0) return std::nullopt;
  return static_cast<std::size_t>(number);
}

namespace {

// One search from `from`: 1 found, 0 none, -1 engine failure.
int search(const Pattern::Compiled& c, pcre2_match_data* data, std::string_view subject,
           std::size_t from) {
  auto run = [&](uint32_t options) {
    return pcre2_match(c.code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from,
                       options, data, nullptr);
  };
  int rc = run(0);
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) rc = run(PCRE2_NO_JIT);  // the interpreter keeps its frames on the heap
  if (rc == PCRE2_ERROR_NOMATCH) return 0;
  // Other negative codes, such as an exceeded match limit, must stay distinct from "no match",
  // because replace_all has to hide the unscanned rest.
  if (rc < 0) return -1;
  return 1;
}

PatternMatch to_match(pcre2_code* code, pcre2_match_data* data) {
  uint32_t count = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &count);
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
  uint32_t pairs = pcre2_get_ovector_count(data);
  PatternMatch m;
  // One slot more than the capture count, as slot 0 is the whole match. Groups that took no part
  // stay empty.
  m.groups.resize(count + 1);
  for (uint32_t i = 0; i <= count && i < pairs; ++i) {
    if (ov[2 * i] == PCRE2_UNSET) continue;
    m.groups[i] = PatternMatch::Span{ov[2 * i], ov[2 * i + 1]};
  }
  return m;
}

}  // namespace

// None can also mean that the engine failed or that from lies past the end, so it does not prove
// that the text has no match.
std::optional<PatternMatch> Pattern::find(std::string_view subject, std::size_t from) const {
  const Compiled& c = compiled();
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
      pcre2_match_data_create_from_pattern(c.code, nullptr));
  if (!data || from > subject.size()) return std::nullopt;
  if (search(c, data.get(), subject, from) != 1) return std::nullopt;
  return to_match(c.code, data.get());
}

namespace {

// Walks the matches; returns the offset where the engine failed, or npos.
std::size_t walk(const Pattern::Compiled& c, std::string_view subject,
                 const std::function<void(const PatternMatch&)>& visit) {
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
      pcre2_match_data_create_from_pattern(c.code, nullptr));
  // Without match data nothing was scanned, so failure is reported at offset 0 and replace_all
  // returns only on_failure.
  if (!data) return 0;
  std::size_t from = 0;
  // The end offset itself is searched too, since a pattern may match the empty text there.
  while (from <= subject.size()) {
    int rc = search(c, data.get(), subject, from);
    if (rc == 0) break;
    if (rc < 0) return from;
    PatternMatch m = to_match(c.code, data.get());
    visit(m);
    std::size_t end = m.groups[0]->end;
    // An empty match must still move forward or the loop would never end. For x* on "ab" the
    // searches start at 0, 1 and 2, then from becomes 3 and the loop stops.
    from = end > m.groups[0]->begin ? end : next_char_end(subject, end);
  }
  return std::string_view::npos;
}

}  // namespace

bool Pattern::for_each_match(std::string_view subject,
                             const std::function<void(const PatternMatch&)>& visit) const {
  return walk(compiled(), subject, visit) == std::string_view::npos;
}

std::string Pattern::replace_all(std::string_view subject,
                                 const std::function<std::string(const PatternMatch&)>& replacement,
                                 std::string_view on_failure) const {
  return replace_all(subject, subject, replacement, on_failure);
}

std::string Pattern::replace_all(std::string_view subject, std::string_view original,
                                 const std::function<std::string(const PatternMatch&)>& replacement,
                                 std::string_view on_failure) const {
  // Match offsets come from subject and are applied to original, which works only when the lengths
  // agree. Otherwise original is ignored.
  if (original.size() != subject.size()) original = subject;
  std::string out;
  out.reserve(subject.size());
  std::size_t copied = 0;
  std::size_t failed_at = walk(compiled(), subject, [&](const PatternMatch& m) {
    out.append(original.substr(copied, m.groups[0]->begin - copied));
    out += replacement(m);
    copied = m.groups[0]->end;
  });
  if (failed_at != std::string_view::npos) {
    // After an empty match the failure offset lies one character past copied, and that character
    // is kept. After a non-empty match both are equal: in "abcdef" with a match at 1 to 3 and
    // failure at 3, the result is "a", the replacement, then on_failure.
    std::size_t keep_to = std::max(copied, failed_at);
    out.append(original.substr(copied, keep_to - copied));
    out.append(on_failure);
    return out;
  }
  out.append(original.substr(copied));
  return out;
}

std::string Pattern::replace_all_template(std::string_view subject, std::string_view templ,
                                          std::string_view on_failure) const {
  // Resolve the template once: literal pieces and group numbers.
  struct Piece {
    std::string literal;
    std::optional<std::size_t> group;
  };
  // "${1}<gizli>@" becomes two pieces, group 1 and the literal "<gizli>@". A "$" without "{", or a
  // "${" that is never closed, stays literal.
  std::vector<Piece> pieces;
  std::string literal;
  for (std::size_t i = 0; i < templ.size();) {
    if (templ[i] == '$' && i + 1 < templ.size() && templ[i + 1] == '{') {
      std::size_t close = templ.find('}', i + 2);
      if (close != std::string_view::npos) {
        std::string_view name = templ.substr(i + 2, close - i - 2);
        std::optional<std::size_t> number;
        // All digits means a group number; anything else is looked up as a name.
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos) {
          number = static_cast<std::size_t>(std::strtoul(std::string(name).c_str(), nullptr, 10));
        } else {
          number = group_number(name);
        }
        if (!literal.empty()) pieces.push_back({std::move(literal), std::nullopt});
        // A moved-from string has an unspecified value, so it is cleared before collecting the
        // next literal.
        literal.clear();
        // An unknown group stands for the empty text.
        pieces.push_back({std::string(), number ? number : std::optional<std::size_t>(SIZE_MAX)});
        i = close + 1;
        continue;
      }
    }
    literal.push_back(templ[i]);
    ++i;
  }
  if (!literal.empty()) pieces.push_back({std::move(literal), std::nullopt});

  return replace_all(
      subject,
      [&](const PatternMatch& m) {
        std::string r;
        for (const Piece& p : pieces) {
          if (p.group) {
            r.append(m.group(subject, *p.group));
          } else {
            r.append(p.literal);
          }
        }
        return r;
      },
      on_failure);
}

}  // namespace dravik_sistem_kontrol::report
