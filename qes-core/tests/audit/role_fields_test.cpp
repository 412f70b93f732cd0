// Tests of the keyed role members and the role key file.
#include "audit/role_fields.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <regex>
#include <set>

#include "audit/audit_log.h"
#include "audit_test_support.h"
#include "json/strict.h"
#include "kit/log_capture.h"
#include "kit/wait_until.h"
#include "util/hex.h"

namespace dravik_qes_core::audit {
namespace {

using namespace audit_test;

// Reads the log afresh on each call and parses its last line, so a test can look at a record right
// after writing it.
json::Value last_record(const TempHome& home) {
  auto lines = lines_of(read_all(home.log()));
  EXPECT_FALSE(lines.empty());
  return json::parse_strict(lines.back()).value();
}

// Keeps the order of the members as parsed. The expected lists start with ts, action, success,
// which is not alphabetical, so they check the written order as well as the set of names.
std::vector<std::string> keys_of(const json::Value& v) {
  std::vector<std::string> out;
  for (auto it = v.begin(); it != v.end(); ++it) out.push_back(it.key());
  return out;
}

// Passes the optional through unchanged, because an empty text and no role at all behave
// differently: the empty text still leads to a key file.
void record_with_role(std::optional<std::string> role) {
  audit_record({.action = AuditAction::SignPdf, .success = true, .role = std::move(role)});
}

// HMAC-SHA256 as the openssl command computes it over a file of the same bytes.
std::string openssl_hmac(const fs::path& scratch, const std::string& key_hex,
                         const std::string& bytes) {
  // The message goes through a file, so bytes outside ASCII and an empty message reach the command
  // unchanged.
  const auto input = scratch / "hmac-input";
  write_all(input, bytes);
  auto r = run_command({"openssl", "dgst", "-sha256", "-mac", "HMAC", "-macopt",
                        "hexkey:" + key_hex, input.string()});
  EXPECT_EQ(r.status, 0) << r.out;
  // The digest follows the last "= " of the output; searching from the end keeps an earlier match,
  // such as one in the path, from being taken. The trailing line break is cut off below.
  auto eq = r.out.rfind("= ");
  if (eq == std::string::npos) return {};
  auto hex = r.out.substr(eq + 2);
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  return hex;
}

TEST(RoleFieldsTest, RecordRoleMacMatchesOpensslOverTheSameBytes) {
  TempHome home;
  record_with_role("  Müdür  ");
  // The key can be read only after the record, because writing the first role creates it.
  auto key_bytes = read_all(home.data() / "audit-role.key");
  ASSERT_EQ(key_bytes.size(), 32u);
  auto v = last_record(home);
  EXPECT_EQ(keys_of(v),
            (std::vector<std::string>{"ts", "action", "success", "has_role", "role_len", "role_mac"}));
  EXPECT_EQ(v["has_role"], true);
  EXPECT_EQ(v["role_len"], 5);  // five letters, seven bytes
  const std::string mac = v["role_mac"].get<std::string>();
  EXPECT_TRUE(std::regex_match(mac, std::regex("[0-9a-f]{64}"))) << mac;
  // The expected value is taken over "Müdür" without the outer blanks, so the MAC covers the
  // normalised text and not what the caller passed in.
  EXPECT_EQ(mac, openssl_hmac(home.root(), util::hex_lower(key_bytes), "Müdür"));
  // The role text itself is nowhere in the log.
  EXPECT_EQ(read_all(home.log()).find("Müdür"), std::string::npos);
}

TEST(RoleFieldsTest, RoleMacHexIsStableUnderAKeyAndDiffersUnderAnother) {
  // Two fixed keys, 0 to 31 and 1 to 32, differ in each byte and make the results repeatable
  // without a key file.
  RoleKey k1{}, k2{};
  for (std::size_t i = 0; i < k1.size(); ++i) {
    k1[i] = static_cast<std::uint8_t>(i);
    k2[i] = static_cast<std::uint8_t>(i + 1);
  }
  TempHome home;
  EXPECT_EQ(role_mac_hex(k1, "Şef"), role_mac_hex(k1, "Şef"));
  EXPECT_NE(role_mac_hex(k1, "Şef"), role_mac_hex(k2, "Şef"));
  EXPECT_NE(role_mac_hex(k1, "Şef"), role_mac_hex(k1, "Sef"));
  std::string key_text(reinterpret_cast<const char*>(k1.data()), k1.size());
  // An empty message is still valid input for the MAC itself; leaving out blank roles is the work
  // of audit_role_fields.
  EXPECT_EQ(role_mac_hex(k1, ""), openssl_hmac(home.root(), util::hex_lower(key_text), ""));
}

TEST(RoleFieldsTest, FieldsFollowTheNormalisationOutcome) {
  RoleKey key{};
  key.fill(7);
  struct Case {
    const char* name;
    std::optional<std::string> role;
    bool with_key;
    std::optional<bool> has_role;
    std::optional<std::uint32_t> role_len;
    bool has_mac;
  };
  // Three outcomes: a blank role sets no field, a refused one sets has_role alone, and an accepted
  // one adds the length and, given a key, the MAC. The length counts characters after normalising:
  // " Genel   Müdür " becomes "Genel Müdür", 5 + 1 + 5 = 11.
  const std::vector<Case> cases = {
      {"no role", std::nullopt, true, std::nullopt, std::nullopt, false},
      {"empty", std::string(""), true, std::nullopt, std::nullopt, false},
      {"spaces only", std::string("   "), true, std::nullopt, std::nullopt, false},
      {"refused character", std::string("Müdür\x07"), true, true, std::nullopt, false},
      {"refused double slash", std::string("a//b"), true, true, std::nullopt, false},
      {"too long", std::string(256, 'a'), true, true, std::nullopt, false},
      {"Turkish letters", std::string("Müdür"), true, true, 5u, true},
      {"blanks collapsed", std::string(" Genel   Müdür "), true, true, 11u, true},
      {"no key", std::string("Müdür"), false, true, 5u, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = audit_role_fields(c.role, c.with_key ? std::optional<RoleKey>(key) : std::nullopt);
    EXPECT_EQ(f.has_role, c.has_role);
    EXPECT_EQ(f.role_len, c.role_len);
    EXPECT_EQ(f.role_mac.has_value(), c.has_mac);
  }
  auto f = audit_role_fields(std::string(" Genel   Müdür "), key);
  // Ties the MAC to the collapsed text, which the table above checks only for being present.
  EXPECT_EQ(f.role_mac, role_mac_hex(key, "Genel Müdür"));
}

TEST(RoleKeyTest, CreatedOnceExclusivelyPrivateThenLoaded) {
  TempHome home;
  auto first = audit_role_key(home.data());
  ASSERT_EQ(first.status, RoleKeyStatus::Created);
  const auto path = home.data() / "audit-role.key";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask 07777 keeps the set-id and sticky bits in the comparison, so the mode must be exactly
  // 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_nlink, 1u);  // the temporary link is gone
  ASSERT_EQ(::stat(home.data().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  auto bytes = read_all(path);
  ASSERT_EQ(bytes.size(), 32u);
  // The returned key must be the stored bytes; otherwise MACs made now could not be matched after
  // the key is loaded again.
  EXPECT_EQ(0, std::memcmp(bytes.data(), first.key.data(), 32));
  // Creation goes through a temporary name, and none may be left behind in the directory.
  for (const auto& e : fs::directory_iterator(home.data())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
  }
  auto second = audit_role_key(home.data());
  EXPECT_EQ(second.status, RoleKeyStatus::Loaded);
  EXPECT_EQ(second.key, first.key);
}

TEST(RoleKeyTest, ConcurrentProcessesEndUpWithOneKey) {
  TempHome home;
  // The directory exists before the first fork, so the children compete for the key file alone.
  fs::create_directories(home.data());
  constexpr int kChildren = 6;
  std::vector<std::pair<pid_t, int>> children;
  for (int c = 0; c < kChildren; ++c) {
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    pid_t pid = dravik_test::fork_when_settled();
    // The child reports its key as hex through its own pipe and leaves by _exit, so it never
    // returns into the test or runs the destructors of objects copied from the parent.
    if (pid == 0) {
      auto k = audit_role_key(home.data());
      std::string out = k.status == RoleKeyStatus::Unavailable
                            ? "unavailable"
                            : util::hex_lower(std::span<const std::uint8_t>(k.key));
      (void)!::write(p[1], out.data(), out.size());
      ::_exit(0);
    }
    ::close(p[1]);
    // The parent's write end is closed before the next fork, so no sibling holds it open and
    // reading ends when this child exits.
    children.emplace_back(pid, p[0]);
  }
  std::set<std::string> keys;
  for (auto [pid, fd] : children) {
    keys.insert(drain(fd, std::chrono::seconds(30)));
    ::close(fd);
    EXPECT_EQ(wait_child(pid, std::chrono::seconds(30)), 0);
  }
  // A set drops duplicates, so six equal answers leave one entry. A child that saw a different
  // key, or answered "unavailable" while others had one, would add a second.
  ASSERT_EQ(keys.size(), 1u);
  // Agreement among the children is not enough: the shared key must also be the one on disk.
  EXPECT_EQ(*keys.begin(), util::hex_lower(read_all(home.data() / "audit-role.key")));
}

TEST(RoleKeyTest, AKeyOfTheWrongLengthIsUnavailableAndNeverReplaced) {
  TempHome home;
  const auto path = home.data() / "audit-role.key";
  // One byte short of the 32 a key needs.
  write_all(path, std::string(31, 'k'));
  EXPECT_EQ(audit_role_key(home.data()).status, RoleKeyStatus::Unavailable);

  // The lambda works on this test's home, as the two records it writes are read back from
  // home.log() below.
  auto logged = dravik_test::capture_log("info", [] {
    record_with_role("Müdür");
    record_with_role("Şef");
  }, dravik_test::ChildHome::Inherited);
  // The unusable file keeps its content. Replacing it would silently break the link to MACs made
  // under an earlier key.
  EXPECT_EQ(read_all(path), std::string(31, 'k'));
  auto lines = lines_of(read_all(home.log()));
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    auto v = json::parse_strict(line).value();
    EXPECT_EQ(v["has_role"], true);
    // The length needs no key, so a missing key costs the record its MAC and nothing else.
    EXPECT_TRUE(v.contains("role_len"));
    EXPECT_FALSE(v.contains("role_mac"));
  }
  // Counts each occurrence by searching on from just past the previous hit. Two records must give
  // two warnings, so the message is not held back after the first.
  std::size_t warnings = 0;
  for (auto pos = logged.find("audit role key unavailable; role_mac omitted");
       pos != std::string::npos;
       pos = logged.find("audit role key unavailable; role_mac omitted", pos + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 2u) << logged;
}

TEST(RoleKeyTest, OnlyARecordWithARoleTextCreatesTheKey) {
  TempHome home;
  audit_record({.action = AuditAction::SignPdf, .success = true});
  EXPECT_FALSE(fs::exists(home.data() / "audit-role.key"));
  // The key is fetched as soon as a role text is given, before it turns out to be blank. The file
  // therefore appears although the record gains no role member.
  record_with_role("");
  EXPECT_TRUE(fs::exists(home.data() / "audit-role.key"));
  EXPECT_EQ(keys_of(last_record(home)), (std::vector<std::string>{"ts", "action", "success"}));
  record_with_role("   ");
  EXPECT_EQ(keys_of(last_record(home)), (std::vector<std::string>{"ts", "action", "success"}));
  // A refused text leaves only has_role: neither its length nor its MAC is recorded.
  record_with_role("Müdür\x01");
  EXPECT_EQ(keys_of(last_record(home)),
            (std::vector<std::string>{"ts", "action", "success", "has_role"}));
}

TEST(RoleKeyTest, ARegeneratedKeyIsAnnouncedWhenOlderMacsExist) {
  TempHome home;
  record_with_role("Müdür");
  const auto old_mac = last_record(home)["role_mac"].get<std::string>();
  // Removing the key while the log still holds a MAC sets up the case to be announced.
  fs::remove(home.data() / "audit-role.key");

  auto logged =
      dravik_test::capture_log("info", [] { record_with_role("Müdür"); }, dravik_test::ChildHome::Inherited);
  auto lines = lines_of(read_all(home.log()));
  // The old record, the announcement and the new record, in that order: the announcement stands
  // before the first MAC under the new key and so marks where comparable values end.
  ASSERT_EQ(lines.size(), 3u);
  auto regen = json::parse_strict(lines[1]).value();
  EXPECT_EQ(keys_of(regen), (std::vector<std::string>{"ts", "action", "success"}));
  EXPECT_EQ(regen["action"], "audit_role_key_regenerated");
  EXPECT_EQ(regen["success"], true);
  auto now = json::parse_strict(lines[2]).value();
  // Same role text, different MAC, so a new key is really in use.
  EXPECT_NE(now["role_mac"], old_mac);
  EXPECT_NE(logged.find("audit role key was regenerated; older role_mac values no longer correlate"),
            std::string::npos)
      << logged;
}

TEST(RoleKeyTest, ANewKeyWithoutOlderMacsIsNotAnnounced) {
  TempHome home;
  // The log already exists but holds no MAC, so a fresh key breaks no link. The announcement
  // depends on earlier role_mac values, not on whether the log is new.
  audit_record({.action = AuditAction::ListCerts, .success = true});
  auto logged =
      dravik_test::capture_log("info", [] { record_with_role("Müdür"); }, dravik_test::ChildHome::Inherited);
  auto lines = lines_of(read_all(home.log()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].find("audit_role_key_regenerated"), std::string::npos);
  EXPECT_EQ(logged.find("regenerated"), std::string::npos) << logged;
}

}  // namespace
}  // namespace dravik_qes_core::audit
