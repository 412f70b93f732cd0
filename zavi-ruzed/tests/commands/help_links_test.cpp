// The help-path rule over its edge cases, and the remedies' help links as the
// help-link command and a browser's URL parser see them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "commands/links.h"
#include "engine/outcome.h"
#include "json/strict.h"
#include "remedy/row_view.h"
#include "services/build_settings.h"

namespace {

using namespace dravik_zozo_derez::commands;
using dravik_zozo_derez::app::kMakerWebDomain;

// Both prefixes need a non-empty last part of lowercase ASCII letters, digits or hyphens. A
// capital, underscore, dot, further slash, percent escape, trailing space or non-ASCII letter
// refuses the path.
TEST(HelpPath, EdgeCases) {
  struct Case {
    std::string path;
    bool allowed;
  };
  const Case cases[] = {
      {"/yardim/surucu/kamusm", true},
      {"/yardim/sistem-kontrolu/internet-yok", true},
      {"/yardim/sistem-kontrolu/surucu-32bit", true},
      {"/yardim/surucu/", false},
      {"/yardim/sistem-kontrolu/", false},
      {"/yardim/surucu", false},
      {"/yardim/sistem-kontrolu", false},  // accepted by the command itself, not by the rule
      {"/yardim/surucu/Kamusm", false},
      {"/yardim/surucu/kamu_sm", false},
      {"/yardim/surucu/kamu.sm", false},
      {"/yardim/surucu/kamu/sm", false},
      {"/yardim/surucu/%6Bamusm", false},
      {"/yardim/surucu/tübitak", false},
      {"/yardim/surucu/ı", false},
      {"/yardim/surucu/kamusm ", false},
      {"/yardim/baska/kamusm", false},
      {"/yardim/sistem-kontrolux/kamusm", false},
      {"/Yardim/surucu/kamusm", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(help_path_allowed(c.path, kHelpPrefixes), c.allowed) << c.path;
    // An empty prefix list allows nothing.
    EXPECT_FALSE(help_path_allowed(c.path, std::span<const std::string_view>{})) << c.path;
  }
}

// Takes the link of each remedy through two judges: the help-link command, which must open it, and
// Node's URL parser, which must find the expected host and path in it.
TEST(HelpPath, RemedyLinksAreOpenedAndLeadToTheirHelpPage) {
  // Only the maker's domain matters for the help links. The other places are fillers.
  dravik_sistem_kontrol::remedy::ProductPlaces places{std::string(kMakerWebDomain), "api.x", "durum.x", "app.x",
                                                      "destek@x"};
  std::vector<std::string> links;
  std::vector<std::string> slugs;
  // Covers the codes by casting 0 to kRemedyCount - 1, which needs the enum to run from zero
  // without gaps. A newly added remedy is then tested without touching this loop.
  for (std::size_t i = 0; i < dravik_sistem_kontrol::engine::kRemedyCount; ++i) {
    const auto code = static_cast<dravik_sistem_kontrol::engine::RemedyCode>(i);
    const auto row = dravik_sistem_kontrol::remedy::check_row_view(
        dravik_sistem_kontrol::engine::outcome_warn(dravik_sistem_kontrol::engine::CheckItemId::Update, code, "x"),
        places);
    // Reads the remedy without a check, so each code must give its row one.
    links.push_back(row.remedy->link);
  }

  std::vector<std::string> opened;
  for (const std::string& link : links) {
    auto r = open_help_url(link, [&](std::string_view l) -> std::expected<void, std::string> {
      opened.emplace_back(l);
      return {};
    });
    EXPECT_TRUE(r) << link << ": " << r.error();
  }
  // Same links, same order, same text: the command passes on what it was given and not a rewritten
  // form.
  EXPECT_EQ(opened, links);

  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("dravik-help-links-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  dravik_qes_core::json::Value in = dravik_qes_core::json::Value::array();
  for (const auto& l : links) in.push_back(l);
  // The temporary stream is closed at the end of this statement, so Node finds a complete file.
  std::ofstream(dir / "in.json") << in.dump();
  // With -e, the first argument after the script is argv[1], here the input file, and argv[2] is
  // the output. Each link becomes an array of seven parts, read by index below. The time limit
  // turns a hanging Node into a non-zero exit.
  const std::string cmd =
      "timeout 60 /usr/bin/node -e \"const fs=require('fs');const a=JSON.parse(fs.readFileSync(process.argv[1]));"
      "fs.writeFileSync(process.argv[2],JSON.stringify(a.map(s=>{const u=new URL(s);"
      "return [u.protocol,u.hostname,u.port,u.username,u.pathname,u.search,u.hash]})))\" '" +
      (dir / "in.json").string() + "' '" + (dir / "out.json").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::stringstream ss;
  ss << std::ifstream(dir / "out.json").rdbuf();
  // Removed before the result is checked, so a failed assertion below leaves nothing behind.
  fs::remove_all(dir);
  auto parsed = dravik_qes_core::json::parse_strict(ss.str());
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), links.size());
  for (std::size_t i = 0; i < links.size(); ++i) {
    const auto& p = (*parsed)[i];
    EXPECT_EQ(p[0], "https:");
    EXPECT_EQ(p[1], std::string(kMakerWebDomain));
    EXPECT_EQ(p[2], "");
    EXPECT_EQ(p[3], "");
    const std::string pathname = p[4];
    EXPECT_TRUE(pathname.starts_with("/yardim/sistem-kontrolu/")) << pathname;
    EXPECT_TRUE(help_path_allowed(pathname, kHelpPrefixes)) << pathname;
    // Putting the link together again from the parsed path must give the original, which shows
    // that the parser had nothing to normalise.
    EXPECT_EQ("https://" + std::string(kMakerWebDomain) + pathname, links[i]);
    // Query and fragment must be empty, as the help-link command refuses both.
    EXPECT_EQ(p[5], "");
    EXPECT_EQ(p[6], "");
  }
}

}  // namespace
