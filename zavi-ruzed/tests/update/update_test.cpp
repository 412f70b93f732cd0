// The updater against a loopback HTTPS update server: the check's answers, a
// signed newer package reaching a recording installer with progress events,
// and tampered or unwanted packages refused before anything runs.
#include <gtest/gtest.h>

#include <httplib.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "json/write.h"
#include "kit/listening_thread.h"
#include "update/semver.h"
#include "update/update_commands.h"
#include "update/updater.h"
#include "util/base64.h"

using namespace dravik_zozo_derez::update;
using dravik_qes_core::json::Value;
namespace fs = std::filesystem;

namespace {

// Runs the updater from manifest to installer against a local TLS server that each test feeds.
// SetUp starts the server and fills its package; a test then signs those bytes with a SigningKey,
// publishes them through offer(), and calls the check, the whole install run or the download alone
// with config(). The signature covers the package as it was when signed, so any later change to
// the bytes counts as tampering. RecordingInstaller stands at the end of the path and shows
// whether, and with what, it was reached. The version comparison is tested apart, without a
// server.
std::string b64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A minisign key pair made for the test, with the files as the updater reads them.
struct SigningKey {
  EVP_PKEY* pkey = nullptr;
  // Eight bytes that travel in both the key and the signature, which lets the updater tell a wrong
  // key from a wrong signature. A test may overwrite them, since they are not derived from the
  // key.
  std::string key_id = "\x01\x02\x03\x04\x05\x06\x07\x08";

  // Key generation allocates the key because pkey starts out null. This object owns it through the
  // raw pointer and frees it once, so a SigningKey is kept where it was made and not copied.
  SigningKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &pkey);
    EVP_PKEY_CTX_free(ctx);
  }
  ~SigningKey() { EVP_PKEY_free(pkey); }

  std::string sign_raw(std::string_view msg) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 takes no separate digest, so the digest argument is null and the message is passed
    // in one call. The signature is always 64 bytes.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey);
    std::string sig(64, '\0');
    size_t len = 64;
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
    EVP_MD_CTX_free(ctx);
    return sig;
  }

  std::string public_key_setting() const {
    std::string raw(32, '\0');
    size_t len = 32;
    EVP_PKEY_get_raw_public_key(pkey, reinterpret_cast<unsigned char*>(raw.data()), &len);
    // There are two layers of base64: the key line inside the file encodes tag, id and key, 2 + 8
    // + 32 = 42 bytes, and the finished file is encoded once more to fit into a single setting.
    std::string file = "untrusted comment: minisign public key test\n" + b64("Ed" + key_id + raw) + "\n";
    return b64(file);
  }

  // Builds the four-line signature file in either form. The default comment names the version
  // 0.3.14, so a test that offers another number and wants it installed must pass its own comment.
  std::string signature_setting(std::string_view data, bool prehashed,
                                std::string trusted = "timestamp:1\tversion:0.3.14") const {
    std::string signed_part(data);
    if (prehashed) {
      unsigned char digest[64];
      unsigned int n = 0;
      EVP_Digest(data.data(), data.size(), digest, &n, EVP_blake2b512(), nullptr);
      // In the prehashed form the 64-byte BLAKE2b digest is signed in place of the package, and
      // the tag becomes "ED" so that the reader knows which of the two to verify.
      signed_part.assign(reinterpret_cast<char*>(digest), 64);
    }
    std::string sig = sign_raw(signed_part);
    // The second signature covers the first one and the comment together, so neither can be
    // exchanged alone. It takes the 64 raw bytes, without the tag and key id that stand before
    // them in the file.
    std::string global = sign_raw(sig + trusted);
    std::string file = "untrusted comment: signature\n" + b64(std::string(prehashed ? "ED" : "Ed") + key_id + sig) +
                       "\ntrusted comment: " + trusted + "\n" + b64(global) + "\n";
    return b64(file);
  }
};

class RecordingInstaller : public Installer {
 public:
  std::expected<void, std::string> hand_over(const fs::path& package, const UpdateOffer& offer) override {
    calls++;
    // The file is read during the call, so the record does not depend on the download still
    // existing afterwards.
    std::ifstream in(package, std::ios::binary);
    received.assign(std::istreambuf_iterator<char>(in), {});
    version = offer.version;
    return {};
  }
  int calls = 0;
  std::string received;
  std::string version;
};

// The update server on 127.0.0.1 with a certificate made for the test.
class UpdateServer {
 public:
  explicit UpdateServer(const fs::path& dir) {
    const fs::path key = dir / "key.pem", cert = dir / "cert.pem";
    // The address is repeated as a subject alternative name of type IP, because a client that
    // connects to an IP address checks it there. The certificate signs itself and therefore also
    // serves as the CA file.
    std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout '" + key.string() +
                      "' -out '" + cert.string() +
                      "' -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl req failed");
    ca_file = cert.string();
    server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    // The path is a regular expression, hence the escaped dots. It equals the endpoint of config()
    // with all three placeholders filled in, so an updater that leaves one unfilled or fills it
    // wrongly gets no manifest.
    server->Get(R"(/indir/updates/dravik-masaustu-eimza-uygulamasi/linux/x86_64/0\.3\.13)",
                [this](const httplib::Request&, httplib::Response& res) {
                  res.status = manifest_status;
                  if (manifest_status == 200) res.set_content(manifest, "application/json");
                });
    server->Get("/pkg/plain.deb", [this](const httplib::Request&, httplib::Response& res) {
      // set_content knows the size and sends a Content-Length, which is where the progress total
      // comes from.
      res.set_content(package, "application/octet-stream");
    });
    server->Get("/pkg/chunked.deb", [this](const httplib::Request&, httplib::Response& res) {
      // Sends the package without announcing its length. The 300000 bytes go out as 73 pieces of
      // 4096 and a last one of 992; the next call finds the offset at the end and closes the
      // stream.
      res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
        if (offset >= package.size()) {
          sink.done();
          return true;
        }
        size_t n = std::min<size_t>(4096, package.size() - offset);
        return sink.write(package.data() + offset, n);
      });
    });
    // A byte at a time, while the server runs: a download that moves but never ends.
    server->Get("/pkg/trickle.deb", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
        // Without this check the provider would go on as long as the client stays connected, and
        // the server's thread could not be joined.
        if (stopping) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return sink.write("x", 1);
      });
    });
    // Binding comes before the thread starts, so the port is known and base() can be used as soon
    // as the constructor returns.
    port = server->bind_to_any_port("127.0.0.1");
    thread = dravik_test::listening_thread(*server);
  }
  ~UpdateServer() {
    // The flag is raised first so that a running trickle gives up, then the server stops
    // listening, and only then is the thread joined. A thread that is still joinable when
    // destroyed would end the program.
    stopping = true;
    server->stop();
    thread.join();
  }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port); }

  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
  std::string ca_file;
  // The status and the flag are atomic because handlers read them on the server's side while the
  // test changes them. The manifest and package strings are plain, so a test changes them only
  // while no request is running.
  std::atomic<int> manifest_status{200};
  std::atomic<bool> stopping{false};
  std::string manifest;
  std::string package;
};

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run at the same time out of each other's files.
    dir = fs::temp_directory_path() / ("dravik-update-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir / "downloads");
    fs::permissions(dir / "downloads", fs::perms::owner_all);
    server = std::make_unique<UpdateServer>(dir);
    // The values run 0, 131, 11 and so on and repeat after 251 bytes, a length that does not
    // divide 4096. Neighbouring pieces therefore differ, and a lost or swapped piece changes the
    // received content.
    for (int i = 0; i < 300000; ++i) server->package.push_back(static_cast<char>((i * 131) % 251));
  }
  void TearDown() override {
    // The server stops before its folder is removed.
    server.reset();
    fs::remove_all(dir);
  }

  // Returns a fresh copy each time, so a test can spoil one setting without affecting its later
  // calls. It reads the server's port, which exists only after SetUp.
  UpdaterConfig config() const {
    UpdaterConfig c;
    c.endpoint = server->base() + "/indir/updates/dravik-masaustu-eimza-uygulamasi/{{target}}/{{arch}}/{{current_version}}";
    c.pubkey = key.public_key_setting();
    c.current_version = "0.3.13";
    c.target = "linux";
    c.arch = "x86_64";
    c.user_agent = "dravik-zavi-ruzed/0.3.13";
    c.ca_file = server->ca_file;
    c.timeout = std::chrono::seconds(10);
    c.download_dir = dir / "downloads";
    return c;
  }

  // Joins text without escaping, so the arguments must already be valid inside JSON. The extra
  // part is inserted as it stands and has to end with a comma; in the default the \n is a JSON
  // escape that becomes a line break only when parsed.
  void offer(const std::string& version, const std::string& path, const std::string& signature,
             const std::string& extra = R"("notes":"  Yeni sürüm\n ","pub_date":"2026-03-01T23:30:00+03:00",)") {
    server->manifest = "{\"version\":\"" + version + "\"," + extra + "\"platforms\":{\"linux-x86_64\":{\"url\":\"" +
                       server->base() + path + "\",\"signature\":\"" + signature + "\"}}}";
  }

  // Counts whatever is in the download folder, so partial files under any name are noticed.
  std::size_t downloads_left() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir / "downloads"), fs::directory_iterator()));
  }

  fs::path dir;
  SigningKey key;
  std::unique_ptr<UpdateServer> server;
};

}  // namespace

TEST(SemVer, Precedence) {
  // Dereferences without a check, so it is meant for valid versions only; the malformed ones go
  // through the loop below.
  auto v = [](const char* s) { return *parse_semver(s); };
  EXPECT_TRUE(compare(v("0.3.14"), v("0.3.13")) > 0);
  EXPECT_TRUE(compare(v("0.10.0"), v("0.9.9")) > 0);
  EXPECT_TRUE(compare(v("1.0.0-alpha"), v("1.0.0")) < 0);
  // A numeric identifier ranks below one with letters. In the next line both are numbers and 11
  // beats 2, which a text comparison would turn round.
  EXPECT_TRUE(compare(v("1.0.0-alpha.1"), v("1.0.0-alpha.beta")) < 0);
  EXPECT_TRUE(compare(v("1.0.0-beta.11"), v("1.0.0-beta.2")) > 0);
  EXPECT_TRUE(compare(v("1.0.0+build.5"), v("1.0.0")) == 0);
  // In turn: a missing part, a leading zero, an empty pre-release, a leading zero in a numeric
  // pre-release, a prefix, a trailing space and an empty part.
  for (const char* bad : {"1.0", "01.0.0", "1.0.0-", "1.0.0-01", "v1.0.0", "1.0.0 ", "1..0"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

TEST_F(UpdateTest, CheckOffersANewerVersion) {
  offer("0.3.14", "/pkg/plain.deb", key.signature_setting(server->package, true));
  Value r = check_for_update_result(config());
  EXPECT_EQ(r["status"], "available");
  EXPECT_EQ(r["version"], "0.3.14");
  EXPECT_EQ(r["notes"], "Yeni sürüm");
  // Only the day is kept. 23:30 at +03:00 is 20:30 UTC, so the day is the same in both.
  EXPECT_EQ(r["date"], "2026-03-01");
}

TEST_F(UpdateTest, CheckBlankNotesAndNoDateAreNull) {
  // The notes consist of a space, a line break, a tab and U+2003, a wide space outside ASCII.
  // Trimming must remove that one too, otherwise the notes would not count as blank.
  offer("0.4.0", "/pkg/plain.deb", "x", "\"notes\":\" \\n\\t\\u2003\",");
  Value r = check_for_update_result(config());
  EXPECT_EQ(r["status"], "available");
  EXPECT_TRUE(r["notes"].is_null());
  EXPECT_TRUE(r["date"].is_null());
}

TEST_F(UpdateTest, NothingNewerIsUpToDate) {
  // The same version, an older one, and a pre-release of the running version, which ranks below it
  // although its text is longer.
  for (const char* version : {"0.3.13", "0.3.12", "0.3.13-rc.1"}) {
    offer(version, "/pkg/plain.deb", "x");
    EXPECT_EQ(check_for_update_result(config())["status"], "up_to_date") << version;
  }
  server->manifest_status = 204;
  // The whole object is compared: no version, notes or date may accompany this status.
  EXPECT_EQ(check_for_update_result(config()), Value::object({{"status", "up_to_date"}}));
}

// The platform entry matters only for a version to install: a manifest of the running or an older version is
// up to date whatever it lists, while a newer one without this platform's package is an error.
TEST_F(UpdateTest, PlatformEntryIsNeededOnlyForANewerVersion) {
  struct Case {
    const char* version;
    const char* platforms;  // the manifest's platforms member, or none
    const char* status;
  };
  // The fourth row has a plain http address and no signature and still passes, because the entry
  // of an older version is not judged. The last row puts the same address under a newer version,
  // where it is an error.
  const Case cases[] = {
      {"0.3.13", R"({"windows-x86_64":{"url":"https://x/a.msi","signature":"x"}})", "up_to_date"},
      {"0.3.12", R"({})", "up_to_date"},
      {"0.3.13-rc.1", nullptr, "up_to_date"},
      {"0.3.12", R"({"linux-x86_64":{"url":"http://x/a.deb"}})", "up_to_date"},
      {"0.3.14", R"({"windows-x86_64":{"url":"https://x/a.msi","signature":"x"}})", "error"},
      {"0.3.14", R"({"linux-x86_64":{"url":"http://x/a.deb","signature":"x"}})", "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + (c.platforms ? c.platforms : "(no platforms)"));
    server->manifest = std::string("{\"version\":\"") + c.version + "\"" +
                       (c.platforms ? std::string(",\"platforms\":") + c.platforms : std::string()) + "}";
    Value r = check_for_update_result(config());
    EXPECT_EQ(r["status"], c.status) << r.dump();
    if (std::string(c.status) == "up_to_date") { EXPECT_EQ(r, Value::object({{"status", "up_to_date"}})); }
  }
}

TEST_F(UpdateTest, CheckFailuresAreResultsWithTurkishTexts) {
  server->manifest_status = 500;
  Value r = check_for_update_result(config());
  EXPECT_EQ(r["status"], "error");
  EXPECT_EQ(r["message"], "Güncelleme sunucusuna ulaşılamadı (sunucu beklenmeyen bir yanıt verdi).");
  server->manifest_status = 200;
  // A repeated member makes the manifest unreadable; the updater picks neither of the two
  // versions.
  server->manifest = R"({"version":"0.3.14","version":"9.9.9"})";
  r = check_for_update_result(config());
  EXPECT_EQ(r["status"], "error");
  EXPECT_EQ(r["message"], "Güncelleme sunucusuna ulaşılamadı (sunucunun güncelleme bilgisi okunamadı).");
  UpdaterConfig c = config();
  // The manifest with the repeated member is still being served, yet the message names the key and
  // has a different opening. The key is thus judged before the manifest counts.
  c.pubkey = "bm90IGEga2V5";
  r = check_for_update_result(c);
  EXPECT_EQ(r["message"], "Güncelleyici başlatılamadı (updater: the public key is not a minisign public-key file).");
  // Without the test's certificate the loopback server is not trusted.
  c = config();
  c.ca_file.reset();
  EXPECT_EQ(check_for_update_result(c)["status"], "error");
}

TEST_F(UpdateTest, SignedNewerPackageReachesTheInstaller) {
  // Both signature forms must lead to the same result, each with a new installer and a new list of
  // events.
  for (bool prehashed : {true, false}) {
    offer("0.3.14", "/pkg/plain.deb", key.signature_setting(server->package, prehashed));
    RecordingInstaller installer;
    std::vector<Value> progress;
    auto r = install_update_run(config(), installer, [&](const Value& p) { progress.push_back(p); });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(installer.calls, 1);
    EXPECT_EQ(installer.version, "0.3.14");
    EXPECT_EQ(installer.received, server->package);
    ASSERT_FALSE(progress.empty());
    std::uint64_t last = 0;
    for (const auto& p : progress) {
      // Starting from 0, each event must be larger than the one before, so neither an event
      // without progress nor a repeated one is allowed.
      EXPECT_GT(p["downloaded"].get<std::uint64_t>(), last);
      last = p["downloaded"].get<std::uint64_t>();
      EXPECT_EQ(p["total"], server->package.size());
    }
    EXPECT_EQ(last, server->package.size());
  }
}

TEST_F(UpdateTest, WithoutContentLengthTheTotalIsNull) {
  offer("0.3.14", "/pkg/chunked.deb", key.signature_setting(server->package, true));
  RecordingInstaller installer;
  std::vector<Value> progress;
  ASSERT_TRUE(install_update_run(config(), installer, [&](const Value& p) { progress.push_back(p); }));
  // More than one event is required, so the loop below proves that the total stays null during the
  // transfer, not just at its end.
  ASSERT_GT(progress.size(), 1u);
  for (const auto& p : progress) EXPECT_TRUE(p["total"].is_null());
  EXPECT_EQ(progress.back()["downloaded"], server->package.size());
  EXPECT_EQ(installer.received, server->package);
}

TEST_F(UpdateTest, OneFlippedByteIsRefusedAndNothingRuns) {
  const std::string signature = key.signature_setting(server->package, true);
  // Changed after signing and before the offer, so the manifest carries a genuine signature for
  // slightly different bytes.
  server->package[12345] ^= 0x01;
  offer("0.3.14", "/pkg/plain.deb", signature);
  RecordingInstaller installer;
  auto r = install_update_run(config(), installer, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Güncelleme yüklenemedi (updater: the package signature does not verify).");
  EXPECT_EQ(installer.calls, 0);
  // A refused package must not stay in the folder, where it could be taken for a good one.
  EXPECT_EQ(downloads_left(), 0u);
}

TEST_F(UpdateTest, OtherKeysAndTamperedCommentsAreRefused) {
  SigningKey other;
  other.key_id = key.key_id;  // same id, other key: only the signature can tell
  offer("0.3.14", "/pkg/plain.deb", other.signature_setting(server->package, false));
  RecordingInstaller installer;
  auto r = install_update_run(config(), installer, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Güncelleme yüklenemedi (updater: the package signature does not verify).");

  // This time the id differs, and the refusal names another key instead of a failed signature.
  SigningKey third;
  third.key_id = "zzzzzzzz";
  offer("0.3.14", "/pkg/plain.deb", third.signature_setting(server->package, true));
  r = install_update_run(config(), installer, nullptr);
  EXPECT_EQ(r.error(), "Güncelleme yüklenemedi (updater: the package was signed with another key).");

  // A signature whose trusted comment was changed after signing.
  std::string good = key.signature_setting(server->package, true);
  auto file = dravik_qes_core::util::base64_decode(good);
  std::string text(file->begin(), file->end());
  // Only the time changes, and the text keeps its 11 characters. The version in the comment still
  // matches the offer, so the refusal can come only from the signature over the comment.
  text.replace(text.find("timestamp:1"), 11, "timestamp:2");
  offer("0.3.14", "/pkg/plain.deb", b64(text));
  r = install_update_run(config(), installer, nullptr);
  EXPECT_EQ(r.error(), "Güncelleme yüklenemedi (updater: the trusted comment signature does not verify).");
  EXPECT_EQ(installer.calls, 0);
  EXPECT_EQ(downloads_left(), 0u);
}

// The manifest is not signed: an old signed package offered under a newer number is neither offered nor installed,
// and a signature whose signed comment names no version installs nothing.
TEST_F(UpdateTest, TheOfferedVersionIsTheSignedOne) {
  struct Case {
    const char* name;
    std::string trusted;
    const char* cause;
  };
  // The second row begins with the offered 9.9.9, so a comparison of prefixes would let it
  // through; the versions must match in full.
  const Case cases[] = {
      {"an older signed version", "timestamp:1\tversion:0.3.12", "sunulan sürüm, paketin imzalandığı sürüm değil"},
      {"a version that only starts alike", "timestamp:1\tversion:9.9.9-rc.1", "sunulan sürüm, paketin imzalandığı sürüm değil"},
      {"no version at all", "timestamp:1\tfile:dravik.deb", "paketin imzası bir sürüm belirtmiyor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    offer("9.9.9", "/pkg/plain.deb", key.signature_setting(server->package, true, c.trusted));
    Value r = check_for_update_result(config());
    EXPECT_EQ(r["status"], "error");
    // The check and the install run give the same cause in brackets, each behind its own opening.
    EXPECT_EQ(r["message"], std::string("Güncelleme sunucusuna ulaşılamadı (") + c.cause + ").");
    RecordingInstaller installer;
    auto run = install_update_run(config(), installer, nullptr);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), std::string("Güncelleme kontrolü başarısız (") + c.cause + ").");
    EXPECT_EQ(installer.calls, 0);
    // Asked directly with the manifest's offer, the download refuses before it starts.
    auto updater = Updater::create(config());
    ASSERT_TRUE(updater);
    // Skips the check and hands the offer straight to the download, which must compare the
    // versions itself instead of relying on its caller.
    UpdateOffer forged{"9.9.9", std::nullopt, std::nullopt, server->base() + "/pkg/plain.deb",
                       key.signature_setting(server->package, true, c.trusted)};
    auto package = updater->download(forged, nullptr);
    ASSERT_FALSE(package);
    EXPECT_EQ(downloads_left(), 0u);
  }
  // The same package under the version it was signed for installs.
  offer("9.9.9", "/pkg/plain.deb", key.signature_setting(server->package, true, "timestamp:1\tversion:9.9.9"));
  RecordingInstaller installer;
  ASSERT_TRUE(install_update_run(config(), installer, nullptr));
  EXPECT_EQ(installer.version, "9.9.9");
}

// A download that keeps moving a byte at a time ends at the whole download's limit, and one the caller cancels ends
// at once; neither leaves a file.
TEST_F(UpdateTest, ATrickleEndsAtTheLimitAndACancelEndsIt) {
  const std::string signature = key.signature_setting(server->package, true);
  UpdaterConfig limited = config();
  // At 20 milliseconds or more for a byte, at most about 75 bytes arrive before this limit, far
  // too few for the transfer to end in any other way.
  limited.download_limit = std::chrono::milliseconds(1500);
  auto updater = Updater::create(limited);
  ASSERT_TRUE(updater);
  const UpdateOffer trickle{"0.3.14", std::nullopt, std::nullopt, server->base() + "/pkg/trickle.deb", signature};
  auto r = updater->download(trickle, nullptr);
  ASSERT_FALSE(r);
  // Called directly, the download returns its bare cause in English; the install run is what puts
  // such a cause into a Turkish sentence.
  EXPECT_EQ(r.error(), "updater: the download timed out");
  EXPECT_EQ(downloads_left(), 0u);

  auto unlimited = Updater::create(config());
  ASSERT_TRUE(unlimited);
  std::atomic<bool> stop{false};
  // The progress callback raises the flag once three bytes are in, and the cancel callback is
  // asked for it. config() sets no download_limit, so the error text must name the cancel and not
  // a timeout.
  auto cancelled = unlimited->download(
      trickle, [&](std::uint64_t n, std::optional<std::uint64_t>) { stop = n >= 3; }, [&] { return stop.load(); });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "updater: the download was cancelled");
  EXPECT_EQ(downloads_left(), 0u);
}

TEST_F(UpdateTest, InstallWhenNothingIsOffered) {
  offer("0.3.13", "/pkg/plain.deb", key.signature_setting(server->package, true));
  RecordingInstaller installer;
  int events = 0;
  auto r = install_update_run(config(), installer, [&](const Value&) { ++events; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Zaten güncel sürümü kullanıyorsunuz.");
  // With nothing to install there is no transfer, so a progress display is never started.
  EXPECT_EQ(events, 0);
  server->manifest_status = 503;
  r = install_update_run(config(), installer, nullptr);
  // A failed check must not be mistaken for being up to date: the same call now reports the
  // failure with its cause.
  EXPECT_EQ(r.error(), "Güncelleme kontrolü başarısız (sunucu beklenmeyen bir yanıt verdi).");
}

// The user reads why the server could not be asked in Turkish, never the transfer library's English.
TEST_F(UpdateTest, AnUnreachableServerIsNamedInTurkish) {
  UpdaterConfig c = config();
  // Port 1 on the loopback address stands for a server that is not there; the test's own server
  // keeps running but is not asked.
  c.endpoint = "https://127.0.0.1:1/indir/updates/{{target}}/{{arch}}/{{current_version}}";
  Value r = check_for_update_result(c);
  EXPECT_EQ(r["status"], "error");
  EXPECT_EQ(r["message"], "Güncelleme sunucusuna ulaşılamadı (sunucuya bağlanılamadı; internet bağlantınızı denetleyin).");
  RecordingInstaller installer;
  auto run = install_update_run(c, installer, nullptr);
  ASSERT_FALSE(run);
  EXPECT_EQ(installer.calls, 0);
  EXPECT_EQ(run.error(), "Güncelleme kontrolü başarısız (sunucuya bağlanılamadı; internet bağlantınızı denetleyin).");
}

TEST_F(UpdateTest, PackagesComeOnlyOverHttps) {
  // The version is newer, so the package entry is judged. The message names the address and not
  // the unusable signature, and it comes from the check, before a download is attempted.
  server->manifest = R"({"version":"0.3.14","platforms":{"linux-x86_64":{"url":"http://127.0.0.1:1/p.deb","signature":"x"}}})";
  Value r = check_for_update_result(config());
  EXPECT_EQ(r["status"], "error");
  EXPECT_EQ(r["message"], "Güncelleme sunucusuna ulaşılamadı (güncelleme paketinin adresi güvenli (https) bir adres değil).");
}
