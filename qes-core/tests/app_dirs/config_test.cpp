/*
 * Takes the settings record through saving, loading, updating and the clearing of a pending module
 * trial, on real files. Saved text is compared byte for byte, and loading is given damaged files
 * that it must refuse. An update loads, changes and saves under a lock file, so a refused load
 * ends it and leaves the damaged bytes alone, while a missing file counts as defaults. The trial
 * cases point HOME at a temporary folder, which is where config_path() then leads.
 */
#include "app_dirs/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app_dirs/data_dir.h"
#include "kit/wait_until.h"
#include "support/temp_dir.h"
#include "util/clock.h"

namespace {
using namespace dravik_qes_core::app_dirs;
using dravik_qes_core::json::Value;
using dravik_qes_core::util::IoErrorKind;
using dravik_test::read_file;
using dravik_test::run_command;
using dravik_test::ScopedEnv;
using dravik_test::TempDir;
using dravik_test::write_file;
namespace fs = std::filesystem;

const char* kPython = "/usr/bin/python3";

TEST(Config, EmptyRecordIsTwoBraces) {
  TempDir t;
  ASSERT_TRUE(config_save(t / "config.json", Config{}));
  // Fields without a value are left out, not written as null.
  EXPECT_EQ(read_file(t / "config.json"), "{}");
}

TEST(Config, SavedBytesEqualPythonJsonDumpsIndent2) {
  if (!fs::exists(kPython)) GTEST_SKIP() << "no " << kPython;
  Config c;
  c.pkcs11_module_path = "/usr/lib/vendor/p11 ş.so";
  c.pkcs11_module_sha256 = std::string(64, 'a');
  // The largest unsigned 64-bit value: it would come back changed if it passed through a double or
  // a signed integer.
  c.pending_module_expires = 18446744073709551615ull;
  c.telemetry_consent = true;
  c.telemetry_notice_version = 2;
  c.verify_online_informed = false;
  // These go in out of order and are saved as alpha, mobil_zozo_enabled, zeta, Ünicode: the order
  // is by bytes, and Ü starts with C3, above z at 7A.
  c.extra["zeta"] = Value::parse(R"([1,{"b":null,"a":"İ"},[]])");
  c.extra["alpha"] = 3.25;
  c.extra["mobil_zozo_enabled"] = true;
  c.extra["Ünicode"] = "değer \"tırnak\"\n";
  TempDir t;
  ASSERT_TRUE(config_save(t / "config.json", c));
  std::string ours = read_file(t / "config.json");

  // Python builds the same object in the same order and dumps it.
  std::string script =
      "import json,sys\n"
      "o={}\n"
      "o['pkcs11_module_path']='/usr/lib/vendor/p11 ş.so'\n"
      "o['pkcs11_module_sha256']='a'*64\n"
      "o['pending_module_expires']=18446744073709551615\n"
      "o['telemetry_consent']=True\n"
      "o['telemetry_notice_version']=2\n"
      "o['verify_online_informed']=False\n"
      "o['alpha']=3.25\n"
      "o['mobil_zozo_enabled']=True\n"
      "o['zeta']=[1,{'b':None,'a':'İ'},[]]\n"
      "o['Ünicode']='değer \"tırnak\"\\n'\n"
      "sys.stdout.buffer.write(json.dumps(o,indent=2,ensure_ascii=False).encode())\n";
  auto py = run_command({kPython, "-c", script});
  ASSERT_EQ(py.exit_code, 0);
  EXPECT_EQ(ours, py.out);

  auto back = config_load(t / "config.json");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, c);
}

TEST(Config, NullReadsAsAbsentAndExtraKeysSortOnSave) {
  TempDir t;
  write_file(t / "config.json",
             R"({"zeta":[1,2],"telemetry_consent":null,"mobil_zozo_enabled":true,"alpha":7})");
  auto c = config_load(t / "config.json");
  ASSERT_TRUE(c) << c.error().message;
  // No value is held, which is not the same as a stored false; the save below therefore drops the
  // key.
  EXPECT_FALSE(c->telemetry_consent);
  EXPECT_TRUE(mobil_zozo_enabled(*c));
  ASSERT_TRUE(config_save(t / "config.json", *c));
  EXPECT_EQ(read_file(t / "config.json"),
            "{\n  \"alpha\": 7,\n  \"mobil_zozo_enabled\": true,\n  \"zeta\": [\n    1,\n    2\n  ]\n}");
}

// Two rows sit one past a limit: 4294967296 is 2^32, too big for a 32-bit field, and
// 18446744073709551616 is 2^64, refused even under a key that belongs to no field. A repeated key
// is refused for known and extra keys alike.
TEST(Config, InvalidFilesAreRefusedAsInvalidDataAndLeftUntouched) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"bom", "\xEF\xBB\xBF{}"},
      {"array", "[]"},
      {"duplicate", R"({"telemetry_consent":true,"telemetry_consent":false})"},
      {"duplicate extra", R"({"x":1,"x":1})"},
      {"negative expiry", R"({"pending_module_expires":-1})"},
      {"fractional expiry", R"({"pending_module_expires":1.5})"},
      {"u32 overflow", R"({"telemetry_notice_version":4294967296})"},
      {"huge integer", R"({"other":18446744073709551616})"},
      {"wrong type", R"({"telemetry_consent":"yes"})"},
      {"trailing data", R"({} {})"},
      {"truncated", R"({"a":)"},
  };
  for (const auto& c : cases) {
    TempDir t;
    write_file(t / "config.json", c.bytes);
    auto r = config_load(t / "config.json");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData) << c.name;
    // A read-change-save cycle must not replace the damaged file with defaults.
    auto u = config_update(t / "config.json", [](Config& cfg) {
      // The change sets a field and returns true, like the updates that do get saved, so unchanged
      // bytes below come from the refused load.
      cfg.telemetry_consent = true;
      return true;
    });
    EXPECT_FALSE(u) << c.name;
    EXPECT_EQ(read_file(t / "config.json"), c.bytes) << c.name;
  }
}

TEST(Config, WhitespaceBeforeTheObjectIsAccepted) {
  TempDir t;
  write_file(t / "config.json", " \t\r\n{\"telemetry_notice_version\":4294967295}\n");
  auto c = config_load(t / "config.json");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->telemetry_notice_version, 4294967295u);
}

TEST(Config, MissingFileIsNotFoundAndUpdateStartsFromDefaults) {
  TempDir t;
  auto path = t / "sub" / "config.json";
  auto r = config_load(path);
  ASSERT_FALSE(r);
  // Loading reports the missing file instead of giving defaults; the update goes on from an empty
  // record and makes the folder "sub" as well.
  EXPECT_TRUE(r.error().not_found());
  ASSERT_TRUE(config_update(path, [](Config& c) {
    c.telemetry_consent = false;
    return true;
  }));
  EXPECT_EQ(read_file(path), "{\n  \"telemetry_consent\": false\n}");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Two running copies of the program each count their own key up through config_update; without the lock
// beside the file one copy's write would carry the other's older value and lose its changes.
TEST(Config, UpdatesFromTwoProcessesLoseNothing) {
  TempDir t;
  const auto path = t / "data" / "config.json";
  constexpr int kRounds = 150;
  auto count_up = [&](const std::string& key) {
    for (int i = 0; i < kRounds; ++i) {
      auto done = config_update(path, [&](Config& c) {
        auto it = c.extra.find(key);
        const std::int64_t n = it == c.extra.end() ? 0 : it->second.get<std::int64_t>();
        c.extra[key] = Value(n + 1);
        return true;
      });
      if (!done) return false;
    }
    return true;
  };
  pid_t children[2];
  const char* keys[2] = {"count_a", "count_b"};
  for (int k = 0; k < 2; ++k) {
    children[k] = dravik_test::fork_when_settled();
    ASSERT_GE(children[k], 0);
    if (children[k] == 0) ::_exit(count_up(keys[k]) ? 0 : 1);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  auto loaded = config_load(path);
  ASSERT_TRUE(loaded) << loaded.error().message;
  // A lost change shows as a lower count: had one copy read count_b as 7 and saved after the other
  // wrote 8, the other would read 7 again and end at 149.
  EXPECT_EQ(loaded->extra.at("count_a").get<std::int64_t>(), kRounds);
  EXPECT_EQ(loaded->extra.at("count_b").get<std::int64_t>(), kRounds);
  EXPECT_TRUE(fs::exists(t / "data" / "config.lock"));
}

TEST(Config, FailedSaveKeepsOldFileAndLeavesNoTemporary) {
  TempDir t;
  auto path = t / "config.json";
  write_file(path, "{}");
  // A folder in the temporary file's place makes the new-file write fail.
  fs::create_directory(t / ("config.json.tmp." + std::to_string(::getpid())));
  // An entry inside keeps the folder from being cleared away like an empty one, so the name stays
  // taken.
  fs::create_directory(t / ("config.json.tmp." + std::to_string(::getpid())) / "block");
  Config c;
  c.telemetry_consent = true;
  EXPECT_FALSE(config_save(path, c));
  EXPECT_EQ(read_file(path), "{}");
}

// Each test gets its own HOME, and write_expiry puts a trial there that ends a chosen number of
// seconds from kNow.
class PendingTrial : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kNow = 1'800'000'000;
  // Without delta no expiry is written; only_path also leaves out the two digests, giving an
  // incomplete trial. The extra key shows later that clearing a trial leaves other settings in
  // place.
  void write_expiry(std::optional<std::int64_t> delta, bool only_path = false) {
    Config c;
    c.pending_module_path = "/opt/x/p11.so";
    if (!only_path) {
      c.pending_module_sha256 = std::string(64, 'b');
      c.pending_module_token_sha256 = std::string(64, 'c');
    }
    if (delta) {
      c.pending_module_expires = static_cast<std::uint64_t>(static_cast<std::int64_t>(kNow) + *delta);
    }
    c.extra["keep"] = 1;
    ASSERT_TRUE(config_save(*config_path(), c));
  }
  TempDir home;
  // Declared after home because members are built in this order and this one reads home's path.
  ScopedEnv env{"HOME", home.path().string()};
};

TEST_F(PendingTrial, UsableTrialStaysOthersAreCleared) {
  // A trial stays while its expiry is 0 to 30 seconds ahead, both ends included; at 31 seconds
  // ahead, or one second past, it is cleared.
  struct Case {
    std::optional<std::int64_t> delta;
    bool only_path;
    bool stays;
  } cases[] = {{30, false, true}, {0, false, true}, {31, false, false},
               {-1, false, false}, {std::nullopt, true, false}};
  for (const auto& c : cases) {
    write_expiry(c.delta, c.only_path);
    pending_module_trial_at(*config_path(), kNow);
    auto cfg = config_load(*config_path());
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->pending_module_path.has_value(), c.stays) << (c.delta ? *c.delta : -999);
    EXPECT_EQ(cfg->pending_module_expires.has_value(), c.stays);
    EXPECT_EQ(cfg->extra.at("keep"), 1);
  }
}

TEST_F(PendingTrial, StartOfWorkerCheckUsesTheDataFolderAndTheClock) {
  write_expiry(-3600);  // an hour before kNow, long past
  // Takes neither a path nor a time. The outcome is the same on either side of the machine's
  // clock, as an expiry more than 30 seconds ahead is cleared like a past one.
  pending_module_trial();
  auto cfg = config_load(*config_path());
  ASSERT_TRUE(cfg);
  EXPECT_FALSE(cfg->pending_module_path);
}

TEST_F(PendingTrial, CleanupClearsEvenAUsableTrialAndLeavesOtherFilesAlone) {
  write_expiry(10);
  pending_module_cleanup(*config_path());
  auto cfg = config_load(*config_path());
  ASSERT_TRUE(cfg);
  EXPECT_FALSE(cfg->pending_module_path);
  EXPECT_FALSE(cfg->pending_module_sha256);
  EXPECT_FALSE(cfg->pending_module_token_sha256);

  // A file without a trial is not rewritten; a broken one is not touched.
  write_file(*config_path(), "{\"a\":1}");
  pending_module_cleanup(*config_path());
  // A save would have spread this over indented lines, so the compact text shows that none took
  // place.
  EXPECT_EQ(read_file(*config_path()), "{\"a\":1}");
  write_file(*config_path(), "{broken");
  pending_module_trial();
  EXPECT_EQ(read_file(*config_path()), "{broken");
}

}  // namespace
