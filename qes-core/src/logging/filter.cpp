/*
 * Turns directive text into a list of target rules plus one optional level for all targets, then
 * decides for each event whether it passes. Parsing sorts the rules by falling target length and
 * works out the most detailed level among them. The check relies on both: it first refuses
 * whatever lies beyond that ceiling, then lets the first matching rule decide. Text from the
 * environment goes through the same parser, and a refusal there leads to the default filter.
 */
#include "logging/filter.h"

#include <algorithm>

#include "util/utf8.h"

namespace dravik_qes_core::logging {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignore_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool is_ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A module path: identifiers joined by "::".
bool valid_module_path(std::string_view path) {
  if (path.empty()) return false;
  std::size_t pos = 0;
  while (true) {
    // A trailing "::" leaves pos at the end of the path, where the segment is empty, so "a::" is
    // refused. "a:b" fails too, since a lone colon is no identifier character.
    std::size_t end = path.find("::", pos);
    std::string_view segment = path.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (segment.empty() || !std::all_of(segment.begin(), segment.end(), is_ident_char)) return false;
    if (end == std::string_view::npos) return true;
    pos = end + 2;
  }
}

// The target equals the prefix or continues it after a "::" boundary.
bool target_matches(std::string_view target, std::string_view prefix) {
  if (!target.starts_with(prefix)) return false;
  // For the prefix "app::db", "app::db::pool" matches but "app::dbx" does not.
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

bool admits(std::optional<Level> most_detailed, Level level) {
  // Level numbers grow with detail: Info (3) admits Warn (2) but not Debug (4). An empty level
  // means "off" and admits nothing.
  return most_detailed.has_value() && static_cast<int>(level) <= static_cast<int>(*most_detailed);
}

std::optional<Level> more_detailed(std::optional<Level> a, std::optional<Level> b) {
  // An empty level is "off", so the other side wins; two empty ones stay empty.
  if (!a) return b;
  if (!b) return a;
  return static_cast<int>(*a) >= static_cast<int>(*b) ? a : b;
}

}  // namespace

std::optional<std::optional<Level>> parse_level_word(std::string_view word) {
  if (equals_ignore_case(word, "off")) return std::optional<Level>{};
  if (equals_ignore_case(word, "error")) return std::optional<Level>{Level::Error};
  if (equals_ignore_case(word, "warn")) return std::optional<Level>{Level::Warn};
  if (equals_ignore_case(word, "info")) return std::optional<Level>{Level::Info};
  if (equals_ignore_case(word, "debug")) return std::optional<Level>{Level::Debug};
  if (equals_ignore_case(word, "trace")) return std::optional<Level>{Level::Trace};
  return std::nullopt;
}

std::expected<Filter, std::string> Filter::parse(std::string_view text) {
  Filter filter;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t comma = text.find(',', pos);
    std::string_view item =
        trim(text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    // After the last item pos goes one past the end, which stops the loop. A trailing comma leaves
    // pos equal to the size instead, giving one more, empty item that is skipped.
    pos = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
    if (item.empty()) continue;

    std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      auto level = parse_level_word(item);
      if (!level) return std::unexpected("logging: unknown level in filter directive '" + std::string(item) + "'");
      filter.everything_ = *level;
      continue;
    }
    std::string_view target = trim(item.substr(0, eq));
    std::string_view word = trim(item.substr(eq + 1));
    if (!valid_module_path(target)) {
      return std::unexpected("logging: invalid target in filter directive '" + std::string(item) + "'");
    }
    auto level = parse_level_word(word);
    if (!level) return std::unexpected("logging: unknown level in filter directive '" + std::string(item) + "'");
    // A later directive for the same target replaces the earlier one.
    auto same = std::find_if(filter.directives_.begin(), filter.directives_.end(),
                             [&](const Directive& d) { return d.target == target; });
    if (same != filter.directives_.end()) {
      same->level = *level;
    } else {
      filter.directives_.push_back(Directive{std::string(target), *level});
    }
  }

  std::stable_sort(filter.directives_.begin(), filter.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  // For "info,app::db=trace" the ceiling is Trace, because one target may admit more than the
  // general level does.
  std::optional<Level> max;
  if (filter.everything_) max = *filter.everything_;
  for (const auto& d : filter.directives_) max = more_detailed(max, d.level);
  filter.max_level_ = max;
  return filter;
}

// The dereference is unchecked, so kDefaultFilter must stay a text that parse accepts.
Filter Filter::default_filter() { return *parse(kDefaultFilter); }

Filter Filter::from_env_value(const char* value) {
  if (value == nullptr) return default_filter();
  std::string_view text(value);
  if (!util::utf8_valid(text)) return default_filter();
  auto parsed = parse(text);
  if (!parsed) return default_filter();
  return std::move(*parsed);
}

bool Filter::enabled(Level level, std::string_view target) const {
  if (!admits(max_level_, level)) return false;
  for (const auto& d : directives_) {
    // The first match is final even when it refuses: with "app=debug,app::db=off", nothing from
    // app::db passes.
    if (target_matches(target, d.target)) return admits(d.level, level);
  }
  return everything_.has_value() && admits(*everything_, level);
}

}  // namespace dravik_qes_core::logging
