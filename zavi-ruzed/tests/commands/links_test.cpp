/*
 * Tests which links the two opening commands let through and what they answer otherwise. The
 * external command accepts https links to the maker's domain and its subdomains, while the help
 * command also requires the bare domain, the default port, no query or fragment, and a help path.
 * A fake opener records what would reach the browser, so each refusal is checked twice, by its
 * text and by an empty record. The last test compares the shared host check with Node's URL
 * parser, to catch links that the two would read differently.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/links.h"
#include "json/strict.h"
#include "services/build_settings.h"

namespace {

using namespace dravik_zozo_derez::commands;
using dravik_zozo_derez::app::kMakerWebDomain;

// The expected links and messages are built from this constant, so they follow a change of the
// domain in the build settings.
const std::string D(kMakerWebDomain);

// Records what would have been handed to the browser.
struct RecordingOpener {
  std::vector<std::string> opened;
  // The returned function keeps a pointer to this recorder, so the recorder must outlive its use.
  LinkOpener fn() {
    return [this](std::string_view link) -> std::expected<void, std::string> {
      opened.emplace_back(link);
      return {};
    };
  }
};

// Runs one table through both commands. An empty expectation means opened, any other text is the
// exact refusal.
TEST(Links, ExamplesOfBothCommands) {
  struct Case {
    std::string link;
    std::string external;  // "" = opened
    std::string help;
  };
  const std::string refused_external = "blocked: only https " + D + " links are allowed";
  const std::string refused_help = "blocked: yalnız https " + D + " bağlantısı açılabilir";
  const std::string path_refused = "blocked: yalnız /yardim/surucu/ ve /yardim/sistem-kontrolu/";
  // The rows show where the commands part: the app subdomain, port 8443, a query and a bare ? or #
  // pass the external command but are refused as help. An explicit :443 is the default port and
  // passes both. A plain space or a tab fails the common check, so both refuse, while a no-break
  // space or a backslash in the path is caught only by the help command.
  const std::vector<Case> cases = {
      {"https://" + D + "/yardim/surucu/akis-kart", "", ""},
      {"https://app." + D + "/account", "", "blocked: yalnız apex " + D},
      {"https://" + D + "/yardim/sistem-kontrolu", "", ""},
      {"https://" + D + "/yardim/sistem-kontrolu/", "", path_refused},
      {"https://" + D + "/yardim/sistem-kontrolu/adim-2", "", ""},
      {"https://" + D + "/yardim/surucu/Akis", "", path_refused},
      {"https://" + D + "/yardim/surucu/a.b", "", path_refused},
      {"https://" + D + "/yardim/surucu/a%20b", "", path_refused},
      {"https://" + D + "/yardim/surucu/a/b", "", path_refused},
      {"https://" + D + ":8443/yardim/surucu/x", "", "blocked: port"},
      {"https://" + D + ":443/yardim/surucu/x", "", ""},
      {"https://" + D + "/yardim/surucu/x?y=1", "", "blocked: query/fragment"},
      {"https://" + D + "/yardim/surucu/x?", "", "blocked: query/fragment"},
      {"https://" + D + "/yardim/surucu/x#", "", "blocked: query/fragment"},
      {"https://" + D + "/yardim/x/../surucu/x", "", ""},  // dot segments resolved by the parser
      {"http://" + D + "/yardim/surucu/x", refused_external, refused_help},
      {"https://other" + D + "/", refused_external, refused_help},
      {"https://" + D + ".evil.example/", refused_external, refused_help},
      {"HTTPS://" + D + "/", refused_external, refused_help},
      {"https://" + std::string("DRAVIK.COM") + "/", refused_external, refused_help},
      {"https://" + D + "/a b", refused_external, refused_help},
      {"https://" + D + "/a\tb", refused_external, refused_help},
      {"https://" + D + "/a\xc2\xa0" "b", "", "blocked: kontrol karakteri ya da ters bölü"},
      {"https://" + D + "/a\\b", "", "blocked: kontrol karakteri ya da ters bölü"},
      // Authority tricks: the written host must be the host a browser visits.
      {"https://evil.example\\@" + D + "/x", refused_external, refused_help},
      {"https://" + D + "\\@evil.example/x", refused_external, refused_help},
      {"https://evil.example\\." + D + "/x", refused_external, refused_help},
      {"https://user@app." + D + "/x", refused_external, refused_help},
      {"https://" + D + "@evil.example/", refused_external, refused_help},
      {"https://:@" + D + "/", refused_external, refused_help},
      {"https://" + D + ":abc/", refused_external, refused_help},
      {"https://x%2e" + D + "/", refused_external, refused_help},
      {"https://" + D + "%2f@evil.example/", refused_external, refused_help},
  };
  for (const Case& c : cases) {
    // Separate recorders, so a link opened by one command cannot hide a refusal by the other.
    RecordingOpener ext, help;
    auto e = open_external(c.link, ext.fn());
    auto h = open_help_url(c.link, help.fn());
    if (c.external.empty()) {
      EXPECT_TRUE(e) << c.link << " -> " << (e ? "" : e.error());
      // The opener gets the text as written, even where the check itself worked on a parsed form,
      // as with dot segments or :443.
      EXPECT_EQ(ext.opened, std::vector<std::string>{c.link}) << c.link;  // unchanged text
    } else {
      // Calling error() on a success is not allowed, so a link that got through is shown as
      // "opened" and the comparison fails with a readable text.
      EXPECT_EQ(e ? std::string("opened") : e.error(), c.external) << c.link;
      EXPECT_TRUE(ext.opened.empty()) << c.link;
    }
    if (c.help.empty()) {
      EXPECT_TRUE(h) << c.link << " -> " << (h ? "" : h.error());
      EXPECT_EQ(help.opened, std::vector<std::string>{c.link}) << c.link;
    } else {
      EXPECT_EQ(h ? std::string("opened") : h.error(), c.help) << c.link;
      EXPECT_TRUE(help.opened.empty()) << c.link;
    }
  }
}

// The opener's error comes back word for word, without the "blocked:" prefix that marks a refusal.
TEST(Links, OpenerFailureIsTheAnswer) {
  LinkOpener failing = [](std::string_view) -> std::expected<void, std::string> {
    return std::unexpected(std::string("xdg-open: No such file or directory"));
  };
  EXPECT_EQ(open_external("https://" + D + "/", failing).error(), "xdg-open: No such file or directory");
  EXPECT_EQ(open_help_url("https://" + D + "/yardim/surucu/x", failing).error(), "xdg-open: No such file or directory");
}

// The rule works on the path alone. It wants something after the prefix, and a slash after that
// something is refused as well.
TEST(Links, HelpPathRule) {
  EXPECT_TRUE(help_path_allowed("/yardim/surucu/akis-2", kHelpPrefixes));
  EXPECT_TRUE(help_path_allowed("/yardim/sistem-kontrolu/x", kHelpPrefixes));
  EXPECT_FALSE(help_path_allowed("/yardim/surucu/", kHelpPrefixes));
  EXPECT_FALSE(help_path_allowed("/yardim/surucu/x/", kHelpPrefixes));
  EXPECT_FALSE(help_path_allowed("/yardim/surucu/X", kHelpPrefixes));
  EXPECT_FALSE(help_path_allowed("/yardim/surucu/x.y", kHelpPrefixes));
  EXPECT_FALSE(help_path_allowed("/yardim/surucu/%41", kHelpPrefixes));
  EXPECT_FALSE(help_path_allowed("/yardim/suruc", kHelpPrefixes));
}

// Every link the check accepts must lead a browser to the maker's domain:
// Node's WHATWG URL parser is the judge of where it leads.
TEST(Links, AcceptedLinksLeadToTheDomainByNodesParser) {
  // Mostly links in which the host a quick reader sees may differ from the host a browser visits:
  // user info, backslashes, percent escapes, trailing dots and number-like hosts.
  const std::vector<std::string> links = {
      "https://" + D + "/",
      "https://app." + D + "/x",
      "https://evil.example\\@" + D + "/x",
      "https://evil.example\\." + D + "/x",
      "https://" + D + "\\@evil.example/",
      "https://a@b@" + D + "/",
      "https://" + D + "%2F@evil.example/",
      "https://" + D + "#@evil.example/",
      "https://" + D + "?@evil.example/",
      "https://" + D + ":443@evil.example/",
      "https://" + D + ":@evil.example/",
      "https://app." + D + ":8443/x",
      "https://x." + D + "./",
      "https://" + D + "./",
      "https://%61pp." + D + "/",
      "https://APP." + D + "/",
      "https://" + D + "%00.evil/",
      "https://" + D + "\t.evil/",
      "https://[::1]." + D + "/",
      "https://127.0.0.1." + D + "/",
      "https://0x7f.1/" + D,
  };
  namespace fs = std::filesystem;
  // Named after the process id, so parallel runs do not share files.
  fs::path dir = fs::temp_directory_path() / ("dravik-links-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  dravik_qes_core::json::Value in = dravik_qes_core::json::Value::array();
  for (const auto& l : links) in.push_back(l);
  // Written and closed within this one statement, before Node is started.
  std::ofstream(dir / "in.json") << in.dump();
  // Node writes one entry per link in the same order: the host name, or null where its parser
  // throws. Catching the error inside the map keeps one bad link from ending the whole run.
  std::string cmd =
      "timeout 60 /usr/bin/node -e \"const fs=require('fs');const a=JSON.parse(fs.readFileSync(process.argv[1]));"
      "fs.writeFileSync(process.argv[2],JSON.stringify(a.map(s=>{try{return new URL(s).hostname}catch(e){return null}})))\" '" +
      (dir / "in.json").string() + "' '" + (dir / "out.json").string() + "'";
  // Anything but zero stops the test here, be it a missing Node, a script error or the 60-second
  // limit.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::stringstream ss;
  ss << std::ifstream(dir / "out.json").rdbuf();
  auto hosts = dravik_qes_core::json::parse_strict(ss.str());
  fs::remove_all(dir);
  ASSERT_TRUE(hosts);
  // The loop below pairs links and hosts by index, so the counts must match first.
  ASSERT_EQ(hosts->size(), links.size());
  std::vector<std::string> accepted;
  for (std::size_t i = 0; i < links.size(); ++i) {
    // Refused links are not compared, as refusing too much is harmless to this rule. The exact
    // list at the end guards against it instead.
    if (!is_maker_https_link(links[i])) continue;
    accepted.push_back(links[i]);
    // An accepted link that Node cannot parse would be null here.
    ASSERT_TRUE((*hosts)[i].is_string()) << links[i];
    std::string host = (*hosts)[i];
    // The dot is part of the comparison. Without it a longer name that merely ends in the same
    // letters, such as "other" directly before the domain, would pass.
    EXPECT_TRUE(host == D || (host.size() > D.size() && host.ends_with("." + D))) << links[i] << " -> " << host;
  }
  EXPECT_EQ(accepted, (std::vector<std::string>{"https://" + D + "/", "https://app." + D + "/x",
                                                "https://" + D + "#@evil.example/", "https://" + D + "?@evil.example/",
                                                "https://app." + D + ":8443/x", "https://127.0.0.1." + D + "/"}));
}

}  // namespace
