// Entity expansion, external entities and DTDs: nothing is expanded, read or fetched, each parse stays small.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "verify/tree/tree_parse.h"

// Runs the parser on hostile documents in a separate process each, so that peak memory can be read
// per document. The test program spawns itself with one extra environment variable; that copy
// parses the named file during static initialisation, writes its outcome to standard output and
// exits before main. The parent collects the output through a pipe and the peak from wait4, then
// checks both, together with a loopback socket that must have seen no connection. The marker file
// and the listener have to exist before the first hostile parse.
extern char** environ;

namespace dravik_qes_core::verify::tree {
namespace {

// Its mere presence in the environment selects the child role; its value is the path of the file
// to parse.
constexpr const char* kChildVar = "DRAVIK_XML_PARSE_CHILD";

// When started as the parsing child, parse the named file with the limits of a signature file, print the
// outcome and leave before any test runs.
const bool kChildDone = [] {
  const char* path = std::getenv(kChildVar);
  if (path == nullptr) return false;
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The quadratic case would expand to 250,000,000 bytes, which is under this 1 GiB budget, so the
  // parent's memory check is needed to notice such an expansion.
  const auto tree = xml_tree_parse(std::string_view(bytes), 11000000, 1073741824);
  const std::string out =
      tree ? std::string("ok") + (tree->has_internal_subset ? " subset" : "") : "error: " + tree.error();
  (void)!write(1, out.data(), out.size());
  // Returning instead would let start-up go on into main and the tests. The output went out
  // through write, so no stdio buffer is left to flush.
  _exit(0);
}();

struct ChildResult {
  std::string out;
  long max_rss_kib = 0;
};

// Drains the pipe to its end before waiting: a child blocked on a full pipe would otherwise never
// exit. If the spawn fails, the result keeps its empty defaults.
ChildResult parse_in_child(const std::string& file) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string(kChildVar) + "=" + file);
  // Pointers are taken only once env_text is complete, because growing that vector can move its
  // strings and leave earlier pointers dangling.
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  char* argv[] = {self.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent holds its own copy of the write end, read never reports end of file and the
  // loop below would hang.
  close(fds[1]);
  ChildResult result;
  if (rc != 0) {
    close(fds[0]);
    ADD_FAILURE() << "spawn failed";
    return result;
  }
  char buf[4096];
  ssize_t n = 0;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) result.out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  rusage usage{};
  // Gives the usage of this one child; getrusage with RUSAGE_CHILDREN would give the largest of
  // all children so far. Linux reports ru_maxrss in KiB.
  wait4(pid, &status, 0, &usage);
  result.max_rss_kib = usage.ru_maxrss;
  return result;
}

// A listening loopback socket: any connection attempt during a parse would wait in its backlog.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the kernel picks a free one and getsockname reads it back for the
    // URL.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd, 8);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~Listener() { close(fd); }
  bool connection_pending() const {
    pollfd p{fd, POLLIN, 0};
    // A listening socket polls readable once a connection waits to be accepted; the zero timeout
    // makes this a check, not a wait.
    return poll(&p, 1, 0) > 0;
  }
};

TEST(XmlHostileInput, NothingDeclaredIsExpandedReadOrFetched) {
  ASSERT_FALSE(kChildDone);
  dravik_test::TempDir dir;
  const std::string marker = "GIZLI-ISARET-7f3a9c";
  const auto secret = dir / "secret.txt";
  dravik_test::write_file(secret, marker);
  Listener listener;
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.port) + "/x";
  std::string laughs = "<!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  laughs += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">";
  // Each level holds ten references to the one before: lol1 is 10 copies of "lol", lol2 is 100,
  // lol9 is 1,000,000,000, or 3,000,000,000 bytes.
  for (int i = 2; i <= 9; ++i) {
    laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&lol" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><lolz>&lol9;</lolz>";
  const std::string big(50000, 'A');
  // One flat entity without nesting: 50,000 bytes referenced 5,000 times, from roughly 65 KB of
  // input.
  std::string quadratic = "<!DOCTYPE r [<!ENTITY a \"" + big + "\">]><r>";
  for (int i = 0; i < 5000; ++i) quadratic += "&a;";
  quadratic += "</r>";
  struct Case {
    std::string name;
    std::string xml;
    std::string expect;  // "unescape" for the first-reference failure, "dtd" for the refused DTD, else the output
  };
  const std::vector<Case> cases = {
      {"billion laughs", laughs, "unescape"},
      {"quadratic blow-up", quadratic, "unescape"},
      {"external entity to a local file",
       "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secret.string() + "\">]><r>&x;</r>", "unescape"},
      {"external entity in an attribute",
       "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secret.string() + "\">]><r a=\"&x;\"/>", "attr"},
      {"external entity to a loopback URL", "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + url + "\">]><r>&x;</r>", "unescape"},
      {"parameter entities",
       "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + url + "\"> %p; <!ENTITY % q \"<!ENTITY y 'z'>\"> %q;]><r/>",
       "ok subset"},
      // A document naming an external DTD is refused before its root: readers that load the DTD read another one.
      {"external DTD", "<!DOCTYPE r SYSTEM \"" + url + "\"><r/>", "dtd"},
      {"external DTD and a reference", "<!DOCTYPE r SYSTEM \"" + url + "\"><r>&defined_there;</r>", "dtd"},
  };
  // The child's own footprint before any parse (the test program and its libraries); an expansion would add
  // hundreds of megabytes on top of it.
  const auto plain = dir / "plain.xml";
  dravik_test::write_file(plain, "<r/>");
  const long baseline_kib = parse_in_child(plain.string()).max_rss_kib;
  for (const auto& c : cases) {
    const auto file = dir / "input.xml";
    dravik_test::write_file(file, c.xml);
    const auto child = parse_in_child(file.string());
    if (c.expect == "unescape") {
      EXPECT_TRUE(child.out.starts_with("error: text unescape: ")) << c.name << ": " << child.out;
    } else if (c.expect == "dtd") {
      EXPECT_EQ(child.out, "error: XML parse: document type declaration naming an external DTD") << c.name;
    } else if (c.expect == "attr") {
      EXPECT_TRUE(child.out.starts_with("error: attr value: ")) << c.name << ": " << child.out;
    } else {
      // The parameter-entity case ends here: its body holds no reference, so it parses and only
      // reports the subset.
      EXPECT_EQ(child.out, c.expect) << c.name;
    }
    EXPECT_EQ(child.out.find(marker), std::string::npos) << c.name;
    // The allowance is 64 MiB over the baseline, about a quarter of what expanding the quadratic
    // case would take.
    EXPECT_LT(child.max_rss_kib - baseline_kib, 64 * 1024) << c.name << " (baseline " << baseline_kib << " KiB)";
    EXPECT_FALSE(listener.connection_pending()) << c.name;
  }
}

}  // namespace
}  // namespace dravik_qes_core::verify::tree
