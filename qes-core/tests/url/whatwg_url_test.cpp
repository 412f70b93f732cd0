#include "url/whatwg_url.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json/strict.h"

namespace {

using dravik_qes_core::url::parse_url;
using dravik_qes_core::url::Url;

// Links chosen to trip host and authority parsing: backslashes, user
// information, ports, IP forms, percent-encoding, dot segments, white space.
const std::vector<std::string> kLinks = {
    "https://dravik.com/yardim/surucu/akis-kart",
    "https://evil.example\\@dravik.com/x",
    "https://dravik.com\\@evil.example/x",
    "https://evil.example\\.dravik.com/",
    "https://user:pw@dravik.com/x",
    "https://user@evil.example@dravik.com/x",
    "https://dravik.com@evil.example/",
    "https://dravik.com:443/yardim/surucu/x",
    "https://dravik.com:0443/x",
    "https://dravik.com:8443/x",
    "https://dravik.com:65536/x",
    "https://dravik.com:/x",
    "https://dravik.com:abc/x",
    "https://DRAVIK.COM/X",
    "https://drav%69k.com/",
    "https://dravik.com%2F@evil.example/",
    "https://dravik.com%2e/",
    "https://dravik.com./",
    "https://.dravik.com/",
    "https:dravik.com/x",
    "https:/dravik.com/x",
    "https:\\\\dravik.com\\x",
    "https:///dravik.com/x",
    "  https://dravik.com/x  ",
    "https://dra\tvik.com/x",
    "https://dra\nvik.com/x",
    "https://dravik.com/a/../b/./c/%2e%2E/d",
    "https://dravik.com/yardim/surucu/x?y=1",
    "https://dravik.com/yardim/surucu/x#",
    "https://dravik.com/yardim/surucu/x?",
    "https://dravik.com/a b<c>\"d`{}",
    "https://dravik.com/?q='a b'&c=\"<d>\"",
    "https://dravik.com/#f a`<b>",
    "https://0x7f.1/",
    "https://127.0.0.1./",
    "https://0177.0.0.1/",
    "https://4294967295/",
    "https://4294967296/",
    "https://1.2.3.4.5/",
    "https://1.2.3.256/",
    "https://foo.0x/",
    "https://foo.09/",
    "https://[::1]/",
    "https://[0:0:0:0:0:0:0:1]:443/",
    "https://[2001:db8::1:0:0:1]/",
    "https://[::ffff:192.168.0.1]/",
    "https://[::1/",
    "https://[1:2:3:4:5:6:7:8:9]/",
    "https://a<b.com/",
    "https://a^b.com/",
    "https://a%00b.com/",
    "https://a%25b.com/",
    "https://@dravik.com/",
    "https://:@dravik.com/",
    "https://u%40x:p%3Ay@dravik.com/",
    "https://u^`{}|:p@dravik.com/",
    "https:",
    "https://",
    "https://:443/",
    "dravik.com/x",
    "//dravik.com/x",
    "HTTPS://dravik.com/x",
    "http://dravik.com:80/",
    "ws://dravik.com:80/",
    "ftp://dravik.com:21/x",
    "mailto:ali@dravik.com",
    "javascript:alert(1)//https://dravik.com/",
    "foo://user@host:99/a/../b?c#d",
    "foo://",
    "foo:/a/./b",
    "foo://[::1]:5/",
    "foo://a b/",
    "data:text/html,<script>",
    "https://dravık.com/",
    "https://xn--drav-k-3ya.com/",
    "https://d\xc3\xa7.com/",
    "https://DRAV\xc4\xb0K.com.tr/x",
    "https://fa\xc3\x9f.de/",
    "https://\xef\xbc\xa4\xef\xbc\xb2.example/",
    "https://xn--a.com/",
    "https://a\xe2\x80\x8d" "b.com/",
    "https://\xd7\x90" "a.com/",
    "https://%C3%A7.com/",
    "https://-a-.com/",
    "https://\xe2\x91\xa0.com/",
};

struct NodeResult {
  bool ok = false;
  std::string href, protocol, username, password, hostname, port, pathname, search, hash;
};

std::vector<NodeResult> node_parse(const std::vector<std::string>& links) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("dravik-url-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  dravik_qes_core::json::Value input = dravik_qes_core::json::Value::array();
  for (const auto& l : links) input.push_back(l);
  {
    std::ofstream(dir / "in.json") << input.dump();
  }
  const char* script =
      "const fs=require('fs');const a=JSON.parse(fs.readFileSync(process.argv[1],'utf8'));"
      "const out=a.map(s=>{try{const u=new URL(s);return {ok:true,href:u.href,protocol:u.protocol,"
      "username:u.username,password:u.password,hostname:u.hostname,port:u.port,pathname:u.pathname,"
      "search:u.search,hash:u.hash}}catch(e){return {ok:false}}});"
      "fs.writeFileSync(process.argv[2],JSON.stringify(out));";
  std::string cmd = "timeout 60 /usr/bin/node -e \"" + std::string(script) + "\" '" + (dir / "in.json").string() +
                    "' '" + (dir / "out.json").string() + "'";
  int rc = std::system(cmd.c_str());
  std::vector<NodeResult> results;
  if (rc == 0) {
    std::ifstream in(dir / "out.json");
    std::stringstream ss;
    ss << in.rdbuf();
    auto v = dravik_qes_core::json::parse_strict(ss.str());
    if (v) {
      for (const auto& r : *v) {
        NodeResult n;
        n.ok = r.at("ok").get<bool>();
        if (n.ok) {
          n.href = r.at("href");
          n.protocol = r.at("protocol");
          n.username = r.at("username");
          n.password = r.at("password");
          n.hostname = r.at("hostname");
          n.port = r.at("port");
          n.pathname = r.at("pathname");
          n.search = r.at("search");
          n.hash = r.at("hash");
        }
        results.push_back(n);
      }
    }
  }
  fs::remove_all(dir);
  return results;
}

TEST(WhatwgUrl, AgreesWithNodeOnHostileLinks) {
  auto node = node_parse(kLinks);
  ASSERT_EQ(node.size(), kLinks.size()) << "node did not answer";
  for (std::size_t i = 0; i < kLinks.size(); ++i) {
    const std::string& link = kLinks[i];
    auto ours = parse_url(link);
    ASSERT_EQ(ours.has_value(), node[i].ok) << link << (ours ? "" : " ours: " + ours.error().message);
    if (!ours) continue;
    const Url& u = *ours;
    EXPECT_EQ(u.href(), node[i].href) << link;
    EXPECT_EQ(u.scheme + ":", node[i].protocol) << link;
    EXPECT_EQ(u.username, node[i].username) << link;
    EXPECT_EQ(u.password, node[i].password) << link;
    EXPECT_EQ(u.host.value_or(""), node[i].hostname) << link;
    EXPECT_EQ(u.port ? std::to_string(*u.port) : "", node[i].port) << link;
    EXPECT_EQ(u.pathname(), node[i].pathname) << link;
    EXPECT_EQ(u.search(), node[i].search) << link;
    EXPECT_EQ(u.hash(), node[i].hash) << link;
  }
}

TEST(WhatwgUrl, BackslashIsAPathSeparatorInSpecialSchemes) {
  auto u = parse_url("https://evil.example\\@dravik.com/x");
  ASSERT_TRUE(u);
  EXPECT_EQ(*u->host, "evil.example");
  EXPECT_EQ(u->pathname(), "/@dravik.com/x");
  EXPECT_TRUE(u->username.empty());
}

TEST(WhatwgUrl, ErrorTexts) {
  EXPECT_EQ(parse_url("dravik.com").error().message, "relative URL without a base");
  EXPECT_EQ(parse_url("https://a:99999/").error().message, "invalid port number");
  EXPECT_EQ(parse_url("https:///").error().message, "empty host");
  EXPECT_EQ(parse_url("https://[::1/").error().message, "invalid IPv6 address");
  EXPECT_EQ(parse_url("https://1.2.3.256/").error().message, "invalid IPv4 address");
  EXPECT_EQ(parse_url("https://a b/").error().message, "invalid domain character");
  EXPECT_EQ(parse_url("file:///etc/passwd").error().message, "file URLs are not supported");
}

}  // namespace
