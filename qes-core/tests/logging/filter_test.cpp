/*
 * Checks how comma-separated filter text decides which log events pass, by level and by target. A
 * table drives one parameterised test: each row gives a variable value and the verdicts wanted
 * from the filter that Filter::from_env_value builds for it. The plain tests after it call the
 * parser directly, because the environment route replaces a rejected value with the info default
 * and so hides the rejection.
 */
#include "logging/filter.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dravik_qes_core::logging {
namespace {

struct Expectation {
  Level level;
  const char* target;
  bool passes;
};

struct FilterCase {
  // Becomes the test's suffix, so GoogleTest needs it unique within the table and made of letters,
  // digits or underscores.
  const char* name;
  const char* value;  // nullptr: the variable is absent
  std::vector<Expectation> expectations;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FilterCase.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class FilterFromEnv : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterFromEnv, AdmitsExactlyTheExpectedEvents) {
  const FilterCase& c = GetParam();
  Filter filter = Filter::from_env_value(c.value);
  for (const auto& e : c.expectations) {
    EXPECT_EQ(filter.enabled(e.level, e.target), e.passes)
        << "value=" << (c.value ? c.value : "<unset>") << " level=" << static_cast<int>(e.level)
        << " target=" << e.target;
  }
}

constexpr const char* kCore = "dravik_qes_core";
constexpr const char* kCoreChain = "dravik_qes_core::verify::chain";
constexpr const char* kDesk = "dravik_zozo_derez::commands::diagnostics";
constexpr const char* kCheck = "dravik_sistem_kontrol";

// The longest matching target decides, not the most permissive one. In MostSpecificTargetWins both
// core directives match kCoreChain and verify=debug wins, so Debug passes and Trace doesn't; pades
// matches only core=error, so Warn is refused. A match must end at a :: boundary, which keeps
// verifyx out of verify. One malformed item discards the whole value: "trace,=debug" gives info,
// not trace. An absent variable means info, an empty one admits nothing.
INSTANTIATE_TEST_SUITE_P(
    Values, FilterFromEnv,
    ::testing::Values(
        FilterCase{"Unset",
                   nullptr,
                   {{Level::Error, kDesk, true},
                    {Level::Warn, kDesk, true},
                    {Level::Info, kDesk, true},
                    {Level::Debug, kDesk, false},
                    {Level::Trace, kCore, false}}},
        FilterCase{"EmptyAdmitsNothing", "", {{Level::Error, kDesk, false}, {Level::Error, kCore, false}}},
        FilterCase{"OnlyCommasAdmitNothing", ",,", {{Level::Error, kDesk, false}}},
        FilterCase{"Debug",
                   "debug",
                   {{Level::Debug, kDesk, true}, {Level::Info, kCheck, true}, {Level::Trace, kCore, false}}},
        FilterCase{"InfoPlusCoreDebug",
                   "info,dravik_qes_core=debug",
                   {{Level::Debug, kCore, true},
                    {Level::Debug, kCoreChain, true},
                    {Level::Trace, kCoreChain, false},
                    {Level::Debug, kDesk, false},
                    {Level::Info, kDesk, true}}},
        FilterCase{"CoreDebugAlone",
                   "dravik_qes_core=debug",
                   {{Level::Debug, kCoreChain, true},
                    {Level::Error, kDesk, false},
                    {Level::Error, kCheck, false}}},
        FilterCase{"RejectedValueFallsBackToInfo",
                   "info,x=louder",
                   {{Level::Info, "x", true}, {Level::Debug, "x", false}, {Level::Debug, kCore, false}}},
        FilterCase{"RejectedTraceValueFallsBackToInfo",
                   "trace,=debug",
                   {{Level::Info, kCore, true}, {Level::Debug, kCore, false}}},
        FilterCase{"NotUtf8FallsBackToInfo",
                   "debug\xff",
                   {{Level::Info, kCore, true}, {Level::Debug, kCore, false}}},
        FilterCase{"MostSpecificTargetWins",
                   "trace,dravik_qes_core=error,dravik_qes_core::verify=debug",
                   {{Level::Debug, kCoreChain, true},
                    {Level::Trace, kCoreChain, false},
                    {Level::Warn, "dravik_qes_core::pades", false},
                    {Level::Error, "dravik_qes_core::pades", true},
                    {Level::Trace, kDesk, true}}},
        FilterCase{"PrefixStopsAtModuleBoundary",
                   "dravik_qes_core::verify=debug",
                   {{Level::Debug, "dravik_qes_core::verify", true},
                    {Level::Debug, "dravik_qes_core::verify::chain", true},
                    {Level::Debug, "dravik_qes_core::verifyx", false},
                    {Level::Debug, "dravik_qes_core", false}}},
        FilterCase{"OffSilencesTarget",
                   "info,dravik_qes_core=off",
                   {{Level::Error, kCoreChain, false}, {Level::Info, kDesk, true}}},
        FilterCase{"OffAlone", "off", {{Level::Error, kDesk, false}}},
        FilterCase{"BlanksAndEmptyItemsIgnored",
                   " warn , , dravik_zozo_derez = trace ,",
                   {{Level::Trace, kDesk, true}, {Level::Info, kCore, false}, {Level::Warn, kCore, true}}},
        FilterCase{"LaterSameTargetReplacesEarlier",
                   "dravik_qes_core=trace,dravik_qes_core=warn",
                   {{Level::Info, kCore, false}, {Level::Warn, kCore, true}}},
        FilterCase{"LevelWordsIgnoreCase", "DEBUG", {{Level::Debug, kCore, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A lone word must be a level, so "louder" isn't read as a target. Targets need non-empty segments
// joined by ::, without blanks or hyphens, and "info,x=" shows that a valid first item doesn't
// rescue a broken second one.
TEST(FilterParse, RejectsMalformedDirectives) {
  for (const char* bad : {"louder", "x=louder", "=debug", "a==debug", "a::=debug", "::a=debug", "a b=debug",
                          "a:b=debug", "info,x=", "dravik-qes=info"}) {
    EXPECT_FALSE(Filter::parse(bad).has_value()) << bad;
  }
}

TEST(FilterParse, AcceptsEachLevelWord) {
  // There are two layers of absence: an unknown word gives an empty result, while "off" gives a
  // present result that holds no level.
  const std::vector<std::pair<const char*, std::optional<Level>>> words = {
      {"off", std::nullopt},       {"error", Level::Error}, {"warn", Level::Warn},
      {"info", Level::Info},       {"debug", Level::Debug}, {"trace", Level::Trace},
  };
  for (const auto& [word, level] : words) {
    auto parsed = parse_level_word(word);
    ASSERT_TRUE(parsed.has_value()) << word;
    EXPECT_EQ(*parsed, level) << word;
  }
  EXPECT_FALSE(parse_level_word("warning").has_value());
  EXPECT_FALSE(parse_level_word("").has_value());
}

// The maximum covers the bare level and the target directives together, so it bounds the whole
// filter and is no verdict for one target: "warn,dravik_qes_core=trace" gives Trace although other
// targets stop at Warn.
TEST(FilterParse, MaxLevelIsTheMostDetailedAdmitted) {
  EXPECT_EQ(Filter::default_filter().max_level(), Level::Info);
  EXPECT_EQ(Filter::parse("warn,dravik_qes_core=trace")->max_level(), Level::Trace);
  EXPECT_EQ(Filter::parse("debug,dravik_qes_core=error")->max_level(), Level::Debug);
  EXPECT_EQ(Filter::parse("")->max_level(), std::nullopt);
  EXPECT_EQ(Filter::parse("off,dravik_qes_core=off")->max_level(), std::nullopt);
  // A default-constructed filter refuses even errors; default_filter() is the one that admits
  // info.
  EXPECT_FALSE(Filter().enabled(Level::Error, kCore));
}

}  // namespace
}  // namespace dravik_qes_core::logging
