// A fixed regular expression compiled once on first use (PCRE2, UTF-8 with
// Unicode-aware classes), with match iteration and literal or group-template
// replacement.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravik_sistem_kontrol::report {

// One match: the whole match and every capture group as byte ranges into the
// subject; a group that did not take part is none.
struct PatternMatch {
  struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  std::vector<std::optional<Span>> groups;  // groups[0] is the whole match

  std::string_view group(std::string_view subject, std::size_t index) const;
};

class Pattern {
 public:
  // `source` uses the Perl-like syntax with (?P<name>...) groups and inline flags.
  // The pattern is compiled lazily, exactly once, even under concurrent first use.
  explicit Pattern(std::string source);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  const std::string& source() const { return source_; }

  // Number of the named group, or none.
  std::optional<std::size_t> group_number(std::string_view name) const;

  // Calls `visit` for every non-overlapping match from left to right. Returns
  // false when the engine failed part-way (a resource limit); matches before
  // the failure were visited.
  bool for_each_match(std::string_view subject,
                      const std::function<void(const PatternMatch&)>& visit) const;

  // First match at or after `from`, or none.
  std::optional<PatternMatch> find(std::string_view subject, std::size_t from = 0) const;

  // Replaces every match by what `replacement` returns for it. When the engine
  // fails part-way, the text from the failing position on is replaced by
  // `on_failure` so that nothing unmatched slips through a redaction.
  std::string replace_all(std::string_view subject,
                          const std::function<std::string(const PatternMatch&)>& replacement,
                          std::string_view on_failure) const;
  // The same, but the text between matches is copied from `original`, a text
  // of the same length of which `subject` is a rewritten copy.
  std::string replace_all(std::string_view subject, std::string_view original,
                          const std::function<std::string(const PatternMatch&)>& replacement,
                          std::string_view on_failure) const;

  // Replaces every match by `templ`, where "${1}" or "${name}" stand for the
  // text of that group; everything else is literal.
  std::string replace_all_template(std::string_view subject, std::string_view templ,
                                   std::string_view on_failure) const;

  struct Compiled;  // the engine's compiled form (opaque)

 private:
  const Compiled& compiled() const;

  std::string source_;
  mutable std::once_flag once_;
  mutable std::unique_ptr<Compiled> compiled_;
};

}  // namespace dravik_sistem_kontrol::report
