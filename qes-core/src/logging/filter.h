// The log filter: parsing of the directive text and the decision which events pass.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.h"

namespace dravik_qes_core::logging {

// The filter used when the variable is absent, not UTF-8 or rejected.
inline constexpr std::string_view kDefaultFilter = "info";

// Parses a level word: "off" gives an engaged outer optional holding nullopt.
// Level words are matched without regard to ASCII case.
std::optional<std::optional<Level>> parse_level_word(std::string_view word);

class Filter {
 public:
  // One directive: a target prefix (empty for "every target") and the most
  // detailed level admitted there (nullopt for "off").
  struct Directive {
    std::string target;
    std::optional<Level> level;
  };

  // A filter with no directives: nothing passes.
  Filter() = default;

  // Parses comma-separated directives: a level word alone sets the level for
  // every target; "module::path=level" sets it for targets that equal the
  // path or continue it after "::". Empty items are ignored; blanks around a
  // item are trimmed. Any bad item rejects the whole text.
  static std::expected<Filter, std::string> parse(std::string_view text);

  // The filter for the variable's value: nullptr (absent), text that is not
  // UTF-8 or a rejected text give "info"; "" gives no directives.
  static Filter from_env_value(const char* value);

  // The default "info" filter.
  static Filter default_filter();

  // True when an event of this level and target passes. The most specific
  // (longest) matching target directive wins over shorter ones and over the
  // level alone; without any matching directive nothing passes.
  bool enabled(Level level, std::string_view target) const;

  // The most detailed level any directive admits; nullopt when nothing can pass.
  std::optional<Level> max_level() const { return max_level_; }

  const std::vector<Directive>& directives() const { return directives_; }

 private:
  // Target directives, longest target first; the level-alone directive is kept apart.
  std::vector<Directive> directives_;
  std::optional<std::optional<Level>> everything_;
  std::optional<Level> max_level_;
};

}  // namespace dravik_qes_core::logging
