// The PKCS#11 child modes of the real program (--probe, certificate list, token flags) against a SoftHSM2 token,
// with pkcs11-tool as the oracle.
#include <gtest/gtest.h>


#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "json/strict.h"
#include "kit/digest.h"
#include "support/run_process.h"
#include "support/scratch_home.h"

namespace {

using dravik_test::sha256_hex;

namespace fs = std::filesystem;
using namespace dravik_zozo_derez::testsupport;

// Two lower-case digits per byte, so "Kart" gives "4b617274". The loop variable is unsigned
// because a byte such as 0xa1 could otherwise be negative and index before the table.
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

// One SoftHSM2 token "Kart" with one certificate object (CKA_ID a1), the module approved in HOME.
class TokenChildModes : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each one gets its own token. The order
  // matters: env_ must be filled before the first tool call, which passes it on, and the token
  // must be initialised before the certificate is written to it.
  TokenChildModes() {
    // canonical throws when the library is not installed, so the tests fail then rather than pass
    // without a token.
    module_ = fs::canonical("/usr/lib/softhsm/libsofthsm2.so").string();
    const fs::path dir = home_.path() / "hsm";
    fs::create_directories(dir / "tokens");
    write_text(dir / "softhsm2.conf", "directories.tokendir = " + (dir / "tokens").string() +
                                          "\nobjectstore.backend = file\nlog.level = ERROR\n");
    // The helper tools and the program under test both get this environment, so they look at the
    // same token.
    env_ = {{"HOME", home_.path().string()}, {"SOFTHSM2_CONF", (dir / "softhsm2.conf").string()}};
    tool({"/usr/bin/softhsm2-util", "--init-token", "--free", "--label", "Kart", "--so-pin", "5678", "--pin", "1234"});
    // The DER file is what goes onto the token, and its bytes are kept in der_, so the thumbprint
    // can later be checked against exactly the stored certificate.
    tool({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
          (dir / "k.pem").string(), "-outform", "DER", "-out", (dir / "c.der").string(), "-subj",
          "/C=TR/CN=Cocuk Kipi", "-days", "30"});
    der_ = read_text(dir / "c.der");
    tool({"/usr/bin/pkcs11-tool", "--module", module_, "--login", "--pin", "1234", "--write-object", (dir / "c.der").string(),
          "--type", "cert", "--id", "a1", "--label", "kipi"});
    // The approval names the module by path and by the SHA-256 of the library's own bytes. It is
    // computed here because the installed library differs between machines.
    write_text(home_.data_dir() / "config.json", "{\"pkcs11_module_path\":\"" + module_ +
                                                     "\",\"pkcs11_module_sha256\":\"" +
                                                     sha256_hex(read_text(module_)) + "\"}\n");
    const std::string slots = tool({"/usr/bin/softhsm2-util", "--show-slots"}).out;
    std::smatch m;
    std::regex slot_re(R"(Slot (\d+)\n(?:.*\n)*?\s*Serial number:\s*(\S+)\n(?:.*\n)*?\s*Label:\s*Kart)");
    // Without a match slot_ and serial_ stay empty. A constructor cannot use ASSERT, so the tests
    // that depend on them check for that first.
    if (std::regex_search(slots, m, slot_re)) {
      slot_ = m[1];
      serial_ = m[2];
    }
  }

  // A failing tool is recorded as a test failure with its error output, but the run goes on and
  // the caller still gets the result.
  ProcessResult tool(const std::vector<std::string>& argv) {
    auto r = run_process(argv, environment_with(env_), std::chrono::seconds(60));
    EXPECT_EQ(r.exit_code, std::optional<int>(0)) << argv[0] << ": " << r.err;
    return r;
  }

  ProcessResult desktop(const std::map<std::string, std::string>& extra, std::vector<std::string> args = {}) {
    // insert keeps keys that are already there, so extra can add variables but cannot replace HOME
    // or SOFTHSM2_CONF.
    std::map<std::string, std::string> env = env_;
    env.insert(extra.begin(), extra.end());
    std::vector<std::string> argv = {desktop_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv,
                       environment_with(env, {"DRAVIK_LIST_CERTS_MODULE", "DRAVIK_TOKEN_FLAGS_MODULE",
                                              "DRAVIK_TOKEN_FLAGS_SLOT", "DRAVIK_EXPECT_TOKEN",
                                              "DRAVIK_PCSC_STATUS", "DRAVIK_VERIFY_CHILD", "DRAVIK_MODULE_TRIAL_TOKEN"}),
                       std::chrono::seconds(30));
  }

  // Checks one certificate record against what pkcs11-tool -O lists.
  void expect_matches_tool(const dravik_qes_core::json::Value& cert) {
    // No login is given here, so the certificate has to be readable without the PIN. Counting the
    // headings shows that it is the only one, which makes the comparison with a single record
    // meaningful.
    const std::string listing = tool({"/usr/bin/pkcs11-tool", "--module", module_, "-O"}).out;
    std::size_t objects = 0;
    for (auto at = listing.find("Certificate Object"); at != std::string::npos;
         at = listing.find("Certificate Object", at + 1)) {
      ++objects;
    }
    EXPECT_EQ(objects, 1u) << listing;
    EXPECT_NE(listing.find("ID:         a1"), std::string::npos) << listing;
    EXPECT_NE(listing.find("subject:    DN: C=TR, CN=Cocuk Kipi"), std::string::npos) << listing;
    EXPECT_EQ(cert["thumbprint"], sha256_hex(der_));
    // The id travels as a list of byte values: "a1" on the tool's command line is the one byte
    // 0xa1, or 161 in the JSON.
    EXPECT_EQ(cert["ckaid"], dravik_qes_core::json::Value::array({0xa1}));
    // The order is reversed on purpose: the certificate stores C before CN, as pkcs11-tool prints
    // it, while the program writes the last part first.
    EXPECT_EQ(cert["subject"], "CN=Cocuk Kipi,C=TR");
    EXPECT_EQ(cert["token"]["label"], "Kart");
    EXPECT_EQ(cert["token"]["serial"], serial_);
    // slot_ is decimal text cut from the tool's output, so the number is turned into text for the
    // comparison.
    EXPECT_EQ(std::to_string(cert["slot_id"].get<std::uint64_t>()), slot_);
  }

  ScratchHome home_;
  std::map<std::string, std::string> env_;
  // der_ holds raw certificate bytes, slot_ the decimal slot number and serial_ the serial as the
  // tool prints it.
  std::string module_, der_, slot_, serial_;
};

TEST_F(TokenChildModes, ProbePrintsTheMarkerAndWhatPkcs11ToolSees) {
  ASSERT_FALSE(slot_.empty());
  auto r = desktop({}, {"--probe", module_, "unknown"});
  ASSERT_EQ(r.exit_code, std::optional<int>(0)) << r.err;
  const std::string marker = "<<DRAVIK_MODULE_LOADED>>\n";
  // The marker comes first, on a line of its own, ahead of the result. Checking it before cutting
  // keeps the substr calls below in range.
  ASSERT_EQ(r.out.substr(0, marker.size()), marker);
  const std::string prefix = "DRAVIK_PROBE_RESULT ";
  const std::string line = r.out.substr(marker.size());
  ASSERT_EQ(line.substr(0, prefix.size()), prefix);
  ASSERT_EQ(line.back(), '\n');
  // The closing line break is still part of the parsed text; JSON allows white space there.
  auto result = dravik_qes_core::json::parse_strict(line.substr(prefix.size()));
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["token_present"], true);
  ASSERT_EQ((*result)["certs"].size(), 1u);
  expect_matches_tool((*result)["certs"][0]);

  // Not approved: a module outside the known list passes only as the pin, the probe included.
  fs::remove(home_.data_dir() / "config.json");
  // Same module and same token, but the pin is gone. Standard output stays empty, without even the
  // marker that a successful probe prints first.
  auto refused = desktop({}, {"--probe", module_});
  EXPECT_EQ(refused.exit_code, std::optional<int>(6));
  EXPECT_EQ(refused.err, "child module path rejected: not_known\n");
  EXPECT_EQ(refused.out, "");

  auto usage = desktop({}, {"--probe"});
  EXPECT_EQ(usage.exit_code, std::optional<int>(2));
  EXPECT_EQ(usage.err, "usage: --probe <module-path> [vendor]\n");
}

TEST_F(TokenChildModes, ListModeGivesTheBlockOfTheToken) {
  auto r = desktop({{"DRAVIK_LIST_CERTS_MODULE", module_}});
  ASSERT_EQ(r.exit_code, std::optional<int>(0)) << r.err;
  // Here the loaded marker is followed directly by the block, with no line break between them as
  // in probe mode.
  const std::string begin = "<<DRAVIK_MODULE_LOADED>><<DRAVIK_LIST_JSON_BEGIN>>";
  const std::string end = "<<DRAVIK_LIST_JSON_END>>\n";
  ASSERT_EQ(r.out.substr(0, begin.size()), begin);
  // Guards the subtractions below: if the output were shorter than both markers together, the
  // unsigned lengths would wrap around.
  ASSERT_GE(r.out.size(), begin.size() + end.size());
  ASSERT_EQ(r.out.substr(r.out.size() - end.size()), end);
  auto list = dravik_qes_core::json::parse_strict(r.out.substr(begin.size(), r.out.size() - begin.size() - end.size()));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  expect_matches_tool((*list)[0]);
}

TEST_F(TokenChildModes, FlagsModeGivesTheFlagsPkcs11ToolShows) {
  ASSERT_FALSE(serial_.empty());
  // The expected identity is the serial and the label, each in hex and joined by a colon, so a
  // colon inside either value cannot be mistaken for the separator.
  const std::string expect = hex(serial_) + ":" + hex("Kart");
  // The spaces around the slot number are deliberate: they are accepted, while the signs and
  // letters tried further down are not.
  auto r = desktop({{"DRAVIK_TOKEN_FLAGS_MODULE", module_}, {"DRAVIK_TOKEN_FLAGS_SLOT", " " + slot_ + " "},
                    {"DRAVIK_EXPECT_TOKEN", expect}});
  ASSERT_EQ(r.exit_code, std::optional<int>(0)) << r.err;
  std::smatch m;
  // regex_match has to cover the whole output, so any extra text before or after the block fails
  // the test.
  ASSERT_TRUE(std::regex_match(r.out, m, std::regex(R"(<<DRAVIK_FLAGS_BEGIN>>\{"flags":(\d+)\}<<DRAVIK_FLAGS_END>>\n)")))
      << r.out;
  const std::uint64_t flags = std::stoull(m[1]);

  // pkcs11-tool's words for the same CK_TOKEN_INFO flags of the token "Kart".
  const std::string tokens = tool({"/usr/bin/pkcs11-tool", "--module", module_, "-T"}).out;
  std::smatch line;
  ASSERT_TRUE(std::regex_search(tokens, line, std::regex(R"(token label\s*: Kart\s*\n(?:.*\n)*?\s*token flags\s*: (.*)\n)")))
      << tokens;
  const std::map<std::string, std::uint64_t> words = {{"rng", 0x1},
                                                      {"write protected", 0x2},
                                                      {"login required", 0x4},
                                                      {"PIN initialized", 0x8},
                                                      {"token initialized", 0x400},
                                                      {"user PIN count low", 0x10000},
                                                      {"final user PIN retry", 0x20000},
                                                      {"user PIN locked", 0x40000},
                                                      {"user PIN to be changed", 0x80000}};
  std::uint64_t expected = 0;
  std::string text = line[1];
  std::smatch other;
  // Bits that pkcs11-tool has no word for appear as one hex number; they are added so that the sum
  // can equal the full flags value.
  if (std::regex_search(text, other, std::regex(R"(other flags=0x([0-9a-fA-F]+))"))) {
    expected |= std::stoull(other[1], nullptr, 16);
  }
  for (const auto& [word, bit] : words) {
    // A word counts only as a complete item of the comma-separated list. For example, "login
    // required, rng, token initialized" gives 0x4 + 0x1 + 0x400 = 0x405, or 1029 in the program's
    // decimal output.
    if (std::regex_search(text, std::regex("(^|, )" + word + "(,|$)"))) expected |= bit;
  }
  EXPECT_EQ(flags, expected) << text;

  // Another token's identity: exit 10 and no block.
  auto other_token = desktop({{"DRAVIK_TOKEN_FLAGS_MODULE", module_}, {"DRAVIK_TOKEN_FLAGS_SLOT", slot_},
                              {"DRAVIK_EXPECT_TOKEN", hex("0000") + ":" + hex("Kart")}});
  EXPECT_EQ(other_token.exit_code, std::optional<int>(10));
  EXPECT_EQ(other_token.err, "token changed\n");
  EXPECT_EQ(other_token.out, "");

  // A trailing letter, a sign and an empty value all end as a usage error with exit 2, before any
  // flags are printed.
  for (const std::string bad_slot : {"7a", "-1", "+", ""}) {
    auto bad = desktop({{"DRAVIK_TOKEN_FLAGS_MODULE", module_}, {"DRAVIK_TOKEN_FLAGS_SLOT", bad_slot}});
    EXPECT_EQ(bad.exit_code, std::optional<int>(2)) << bad_slot;
    EXPECT_EQ(bad.err, "invalid or missing DRAVIK_TOKEN_FLAGS_SLOT\n");
  }
  // "G" is no hex digit, so the identity is malformed. That is exit 2, kept apart from exit 10 for
  // a well-formed identity of another token.
  auto bad_expect = desktop({{"DRAVIK_TOKEN_FLAGS_MODULE", module_}, {"DRAVIK_TOKEN_FLAGS_SLOT", slot_},
                             {"DRAVIK_EXPECT_TOKEN", "41G2:00"}});
  EXPECT_EQ(bad_expect.exit_code, std::optional<int>(2));
  EXPECT_EQ(bad_expect.err, "invalid DRAVIK_EXPECT_TOKEN\n");
}

}  // namespace
