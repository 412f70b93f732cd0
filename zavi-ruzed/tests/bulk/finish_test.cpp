// The per-file finish: SoftHSM2 keys behind the real token worker and a protocol-3 sealrunner session, the
// run's direct timestamp service on the kit authority and CRL server behind the pacing decorator; pdfsig,
// qpdf, openssl cms and openssl ts judge the outputs. Then the ways a finish fails, with the timestamp count
// and the calls each one leaves behind.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_dirs/data_dir.h"
#include "app_dirs/digest.h"
#include "bulk/orchestrator/finish.h"
#include "bulk/pacing.h"
#include "bulk/run_services.h"
#include "child/child_program_locator.h"
#include "kit/cert_factory.h"
#include "kit/crl_server.h"
#include "kit/tsa_server.h"
#include "pades/prepare.h"
#include "runtime/runtime.h"
#include "support/closed_port.h"
#include "support/run_process.h"
#include "support/scratch_home.h"
#include "trust_store/approved_list.h"
#include "worker/proto3_client.h"
#include "worker/token_worker.h"

namespace {

namespace fs = std::filesystem;
namespace kit = dravik_test;
namespace wk = dravik_qes_core::worker;
namespace pades = dravik_qes_core::pades;
using namespace dravik_zozo_derez;
using namespace dravik_zozo_derez::bulk;
using namespace dravik_zozo_derez::testsupport;
using namespace std::chrono_literals;
using Der = std::vector<std::uint8_t>;

template <class T>
T run(runtime::Runtime& rt, asio::awaitable<T> task) {
  std::promise<T> p;
  auto f = p.get_future();
  asio::co_spawn(rt.io(), std::move(task), [&p](std::exception_ptr e, T v) {
    if (e) std::abort();
    p.set_value(std::move(v));
  });
  return f.get();
}

std::string pdf_one_page() {
  const std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>"};
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 4\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", off);
    out += buf;
  }
  out += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::string pkcs8_pem(const kit::Key& key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PKCS8PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return out;
}

std::string as_text(const Der& b) { return std::string(b.begin(), b.end()); }

std::string hex(const Der& b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t c : b) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

Der sha256(const Der& b) {
  Der out(32);
  unsigned int len = 0;
  EVP_Digest(b.data(), b.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

std::string local(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

// Passes every operation to the paced service and keeps what went through operation 1.
class Recording final : public TimestampServices {
 public:
  explicit Recording(std::shared_ptr<TimestampServices> inner) : inner_(std::move(inner)) {}
  asio::awaitable<std::optional<Der>> tsa_bulk_timestamp(std::span<const std::uint8_t> data) override {
    values.emplace_back(data.begin(), data.end());
    auto asking = inner_->tsa_bulk_timestamp(data);
    std::optional<Der> reply = co_await std::move(asking);
    if (reply) replies.push_back(*reply);
    co_return reply;
  }
  std::vector<Der> tsa_trust_anchors() const override {
    ++anchor_calls;
    return inner_->tsa_trust_anchors();
  }
  asio::awaitable<std::expected<LtvUpgrade, LtvUpgradeError>> bulk_ltv_upgrade(std::string pdf, Der token) override {
    ++upgrade_calls;
    auto upgrading = inner_->bulk_ltv_upgrade(std::move(pdf), std::move(token));
    co_return co_await std::move(upgrading);
  }
  asio::awaitable<std::vector<Der>> tsa_bulk_crls(std::span<const std::uint8_t> reply,
                                                  std::span<const std::uint8_t> value) override {
    ++crl_calls;
    auto gathering = inner_->tsa_bulk_crls(reply, value);
    co_return co_await std::move(gathering);
  }
  std::vector<Der> values;
  std::vector<Der> replies;
  mutable int anchor_calls = 0;
  int crl_calls = 0;
  int upgrade_calls = 0;

 private:
  std::shared_ptr<TimestampServices> inner_;
};

// A session whose signature is made over other data by a key of the same kind: it cannot verify.
class OtherDataSigner final : public wk::Proto3Signer {
 public:
  explicit OtherDataSigner(kit::Key key) : key_(std::move(key)) {}
  void login(wk::SecretBytes, Done<void> done) override { done({}); }
  void sign(std::vector<std::uint8_t> digest, Done<std::vector<std::uint8_t>> done) override {
    digest[0] ^= 0x5A;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_.get(), nullptr);
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
    std::size_t len = 0;
    EVP_PKEY_sign(ctx, nullptr, &len, digest.data(), digest.size());
    std::vector<std::uint8_t> sig(len);
    EVP_PKEY_sign(ctx, sig.data(), &len, digest.data(), digest.size());
    sig.resize(len);
    EVP_PKEY_CTX_free(ctx);
    done(std::move(sig));
  }
  void end(std::move_only_function<void()> done) override { done(); }
  void token_flags(Done<std::uint64_t> done) override { done(std::uint64_t{0}); }
  std::optional<std::uint64_t> last_error_flags() const override { return std::nullopt; }

 private:
  kit::Key key_;
};

struct Signer {
  const char* name;
  Der cert;
  std::size_t digest_len;
};

class BulkFinish : public ::testing::Test {
 protected:
  BulkFinish() {
    softhsm_ = fs::canonical("/usr/lib/softhsm/libsofthsm2.so").string();
    hsm_ = home_.path() / "hsm";
    fs::create_directories(hsm_ / "tokens");
    write_text(hsm_ / "softhsm2.conf", "directories.tokendir = " + (hsm_ / "tokens").string() +
                                          "\nobjectstore.backend = file\nlog.level = ERROR\n");
    if (const char* old = std::getenv("SOFTHSM2_CONF")) old_conf_ = old;
    ::setenv("SOFTHSM2_CONF", (hsm_ / "softhsm2.conf").c_str(), 1);
    env_ = {{"HOME", home_.path().string()}, {"SOFTHSM2_CONF", (hsm_ / "softhsm2.conf").string()}};
    tool({"/usr/bin/softhsm2-util", "--init-token", "--free", "--label", "Kart", "--so-pin", "5678", "--pin", "1234"});

    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    root_ = kit::make_root("Toplu Deneme Kok", now - 86400, now + 86400 * 365);
    write_text(hsm_ / "root.pem", kit::to_pem(root_.der));
    signers_ = {
        {"RSA-2048", add_signer("b1", kit::make_rsa_key(2048), "Rsa Imzaci"), 32},
        {"P-256", add_signer("b2", kit::make_ec_key("P-256"), "P256 Imzaci"), 32},
        {"P-384", add_signer("b3", kit::make_ec_key("P-384"), "P384 Imzaci"), 48},
        {"P-521", add_signer("b4", kit::make_ec_key("P-521"), "P521 Imzaci"), 64},
    };

    // The authority's chain names a CRL on the kit server; its root is one the user approved.
    crls_ = std::make_unique<kit::CrlServer>();
    tsa_id_ = kit::make_tsa_identity_with_crl_points({crls_->url("/tsa.crl")});
    crls_->serve("/tsa.crl", kit::make_crl(tsa_id_.root.subject, tsa_id_.root.key, now - 60, now + 3600),
                 kit::CrlServe::Der);
    const auto folder = dravik_qes_core::app_dirs::trusted_roots_dir();
    EXPECT_TRUE(folder.has_value());
    fs::create_directories(*folder);
    write_text(*folder / "kit-tsa-root.pem", kit::to_pem(tsa_id_.root.der));
    EXPECT_TRUE(trust_store::approve_extra_root(
        *folder, dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(tsa_id_.root.der)),
        "kit-tsa-root.pem"));
    write_text(hsm_ / "tsa-root.pem", kit::to_pem(tsa_id_.root.der));
    write_text(hsm_ / "tsa.pem", kit::to_pem(tsa_id_.tsa.der));
  }
  ~BulkFinish() override {
    worker_.reset();
    if (old_conf_) {
      ::setenv("SOFTHSM2_CONF", old_conf_->c_str(), 1);
    } else {
      ::unsetenv("SOFTHSM2_CONF");
    }
  }

  Der add_signer(const std::string& id, const kit::Key& key, const std::string& cn) {
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    kit::CertSpec spec;
    spec.subject = {{"C", "TR"}, {"CN", cn}};
    spec.not_before = now - 3600;
    spec.not_after = now + 86400 * 30;
    spec.extensions = {{"keyUsage", "critical,nonRepudiation"}};
    Der der = kit::issue(root_, spec, key).der;
    write_text(hsm_ / (id + ".der"), as_text(der));
    write_text(hsm_ / (id + ".pem"), pkcs8_pem(key));
    tool({"/usr/bin/softhsm2-util", "--import", (hsm_ / (id + ".pem")).string(), "--token", "Kart", "--label", cn,
          "--id", id, "--pin", "1234"});
    tool({"/usr/bin/pkcs11-tool", "--module", softhsm_, "--login", "--pin", "1234", "--write-object",
          (hsm_ / (id + ".der")).string(), "--type", "cert", "--id", id, "--label", cn});
    return der;
  }

  ProcessResult tool(const std::vector<std::string>& argv) {
    auto r = run_process(argv, environment_with(env_), std::chrono::seconds(60));
    EXPECT_EQ(r.exit_code, std::optional<int>(0)) << argv[0] << ": " << r.err << r.out;
    return r;
  }

  // The token worker and its children load `module`, which the settings approve.
  void use_module(const std::string& module) {
    write_text(home_.data_dir() / "config.json",
               "{\"pkcs11_module_path\":\"" + module + "\",\"pkcs11_module_sha256\":\"" +
                   dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(
                       reinterpret_cast<const std::uint8_t*>(read_text(module).data()), read_text(module).size())) +
                   "\"}\n");
    worker_.reset();
    worker_ = std::make_unique<wk::TokenWorker>(wk::TokenWorkerConfig{
        [module] { return std::vector<dravik_qes_core::pkcs11::ModuleCandidate>{{module, std::nullopt}}; },
        dravik_qes_core::child::fixed_program(desktop_binary()),
        dravik_qes_core::child::fixed_program(std::string(DRAVIK_BINARY_DIR) + "/sealrunner/sealrunner")});
  }

  // An open protocol-3 session on the certificate.
  std::shared_ptr<wk::Proto3Client> open_session(const Der& cert, runtime::Runtime& rt) {
    auto listed = wk::token_worker_request(wk::token_worker_sender(*worker_)).wait();
    EXPECT_TRUE(listed.has_value());
    dravik_qes_core::pkcs11::CertInfo info;
    for (const auto& c : listed.value_or(std::vector<dravik_qes_core::pkcs11::CertInfo>{})) {
      if (c.der == cert) info = c;
    }
    EXPECT_EQ(info.der, cert) << "certificate not listed";
    auto client = std::make_shared<wk::Proto3Client>(
        *worker_, info, false, wk::Proto3Timeouts{},
        dravik_qes_core::child::fixed_program(std::string(DRAVIK_BINARY_DIR) + "/sealrunner/sealrunner"));
    SigningSession session(client);
    auto opened = run(rt, session.open(wk::SecretBytes(std::vector<std::uint8_t>{'1', '2', '3', '4'})));
    EXPECT_TRUE(opened.has_value());
    return client;
  }

  pades::PreparedPdf prepare(const Der& cert, bool timestamped) {
    pades::PlacementInput placement;
    placement.rect = {0.1, 0.1, 0.3, 0.08};
    placement.geom = {0, 0, 0, 595, 842};
    auto prepared = pades::pades_prepare(input_, placement, {}, cert, {root_.der},
                                         pades::SigningTime{2026, 3, 5, 14, 7, 9, 3, 0, 0}, timestamped);
    EXPECT_TRUE(prepared.has_value()) << (prepared ? "" : prepared.error().display());
    return prepared ? std::move(*prepared) : pades::PreparedPdf{};
  }

  // The run's service as a bulk run builds it: the direct authority behind the pacing decorator.
  std::shared_ptr<Recording> services(runtime::Runtime& rt, const std::string& address) {
    auto inner = std::make_shared<BulkRunServices>(rt, tsa::BulkTimestampChoice{tsa::DirectTarget{address, std::nullopt, std::nullopt}});
    return std::make_shared<Recording>(std::make_shared<PacedServices>(20ms, inner, false));
  }

  // pdfsig, qpdf --check and openssl cms over the newest signature; openssl ts over the token for B-T.
  void expect_peers_accept(const std::string& out, const Recording* rec) {
    ASSERT_GT(out.size(), input_.size());
    EXPECT_EQ(out.compare(0, input_.size(), input_), 0) << "the input is not a prefix of the output";
    const fs::path dir = home_.path() / "out";
    fs::create_directories(dir);
    write_text(dir / "signed.pdf", out);

    auto qc = run_process({"/usr/bin/qpdf", "--check", (dir / "signed.pdf").string()}, environment_with({}));
    EXPECT_EQ(qc.exit_code, std::optional<int>(0)) << qc.out << qc.err;
    auto ps = run_process({"/usr/bin/pdfsig", (dir / "signed.pdf").string()}, environment_with({}));
    EXPECT_EQ(ps.exit_code, std::optional<int>(0)) << ps.out << ps.err;
    EXPECT_NE(ps.out.find("Signature is Valid"), std::string::npos) << ps.out;
    EXPECT_NE(ps.out.find("Total document signed"), std::string::npos) << ps.out;

    const auto at = out.rfind("/ByteRange [");
    ASSERT_NE(at, std::string::npos);
    std::uint64_t br[4] = {};
    ASSERT_EQ(std::sscanf(out.c_str() + at, "/ByteRange [%lu %lu %lu %lu]", &br[0], &br[1], &br[2], &br[3]), 4);
    EXPECT_EQ(br[2] + br[3], out.size()) << "the signature does not cover the revision";
    write_text(dir / "ranges.bin", out.substr(br[0], br[1]) + out.substr(br[2], br[3]));
    const std::string hex_text = out.substr(br[1] + 1, br[2] - br[1] - 2);
    std::string cms;
    for (std::size_t i = 0; i + 1 < hex_text.size(); i += 2) {
      cms.push_back(static_cast<char>(std::stoi(hex_text.substr(i, 2), nullptr, 16)));
    }
    write_text(dir / "sig.der", cms);
    auto cv = run_process({"/usr/bin/openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", (dir / "sig.der").string(),
                           "-content", (dir / "ranges.bin").string(), "-CAfile", (hsm_ / "root.pem").string(),
                           "-purpose", "any", "-out", "/dev/null"},
                          environment_with({}));
    EXPECT_EQ(cv.exit_code, std::optional<int>(0)) << cv.out << cv.err;
    EXPECT_NE((cv.out + cv.err).find("Verification successful"), std::string::npos) << cv.out << cv.err;
    if (rec == nullptr) return;

    // The token is over the SHA-256 of the signature value that went to the authority, and it is the one
    // embedded in the container.
    ASSERT_EQ(rec->replies.size(), 1u);
    ASSERT_EQ(rec->values.size(), 1u);
    EXPECT_NE(cms.find(as_text(rec->values[0])), std::string::npos) << "the signature value is not in the container";
    write_text(dir / "reply.tsr", as_text(rec->replies[0]));
    auto tv = run_process({"/usr/bin/openssl", "ts", "-verify", "-digest", hex(sha256(rec->values[0])), "-in",
                           (dir / "reply.tsr").string(), "-CAfile", (hsm_ / "tsa-root.pem").string(), "-untrusted",
                           (hsm_ / "tsa.pem").string()},
                          environment_with({}));
    EXPECT_EQ(tv.exit_code, std::optional<int>(0)) << tv.out << tv.err;
    EXPECT_NE(tv.out.find("Verification: OK"), std::string::npos) << tv.out << tv.err;
    tool({"/usr/bin/openssl", "ts", "-reply", "-in", (dir / "reply.tsr").string(), "-token_out", "-out",
          (dir / "token.der").string()});
    const std::string token = read_text(dir / "token.der");
    ASSERT_FALSE(token.empty());
    EXPECT_NE(cms.find(token), std::string::npos) << "the authority's token is not the embedded one";
  }

  ScratchHome home_;
  fs::path hsm_;
  std::string softhsm_;
  std::optional<std::string> old_conf_;
  std::map<std::string, std::string> env_;
  kit::Issued root_;
  std::vector<Signer> signers_;
  std::unique_ptr<kit::CrlServer> crls_;
  kit::TsaIdentity tsa_id_;
  std::unique_ptr<wk::TokenWorker> worker_;
  const std::string input_ = pdf_one_page();
};

// Each key kind through the spy: the card is handed the digest of its kind, B-B and B-T both pass the peers,
// the B-T timestamp is counted once and is paced; B-B touches no service even when one is given.
TEST_F(BulkFinish, EveryKeyKindAtBBAndBT) {
  const std::string spy = "/usr/lib/x86_64-linux-gnu/pkcs11-spy.so";
  const fs::path spy_log = home_.path() / "spy.log";
  const bool spying = fs::exists(spy);
  if (spying) {
    ::setenv("PKCS11SPY", softhsm_.c_str(), 1);
    ::setenv("PKCS11SPY_OUTPUT", spy_log.c_str(), 1);
    use_module(spy);
  } else {
    use_module(softhsm_);
  }
  kit::KitTsa tsa(tsa_id_);
  runtime::Runtime rt(2);
  for (const auto& signer : signers_) {
    auto client = open_session(signer.cert, rt);
    SigningSession session(client);
    for (std::uint8_t level : {std::uint8_t{0}, std::uint8_t{1}}) {
      SCOPED_TRACE(std::string(signer.name) + (level == 0 ? " B-B" : " B-T"));
      auto rec = services(rt, local(tsa.port()));
      const BulkRunSettings settings{level, rec};
      std::uint64_t stamps = 7;
      const std::size_t before = tsa.requests().size();
      auto result = run(rt, finish_file_signature(prepare(signer.cert, level > 0), settings, session, stamps));
      ASSERT_TRUE(result.has_value()) << bulk_error_code_text(result.error());
      EXPECT_EQ(stamps, level == 0 ? 7u : 8u);
      EXPECT_EQ(tsa.requests().size() - before, level == 0 ? 0u : 1u);
      EXPECT_EQ(rec->crl_calls, level == 0 ? 0 : 1);
      EXPECT_EQ(rec->anchor_calls, level == 0 ? 0 : 1);
      EXPECT_EQ(rec->upgrade_calls, 0);
      expect_peers_accept(result->signed_pdf, level == 0 ? nullptr : rec.get());
    }
    run(rt, [](SigningSession& s) -> asio::awaitable<int> {
      co_await s.shut();
      co_return 0;
    }(session));
  }
  if (!spying) GTEST_SKIP() << "pkcs11-spy is not installed: the digest lengths were not seen at the module";
  ::unsetenv("PKCS11SPY");
  ::unsetenv("PKCS11SPY_OUTPUT");
  // C_Sign's input, in signing order: two signatures per key. RSA wraps the digest in its DigestInfo (19 bytes).
  const std::string log = read_text(spy_log);
  std::vector<std::size_t> lengths;
  for (std::size_t p = 0; (p = log.find("C_Sign\n", p)) != std::string::npos; ++p) {
    const auto data = log.find("pData[ulDataLen]", p);
    ASSERT_NE(data, std::string::npos) << log.substr(p, 400);
    const auto slash = log.find(" / ", data);
    ASSERT_NE(slash, std::string::npos) << log.substr(p, 400);
    lengths.push_back(std::stoul(log.substr(slash + 3, 8)));
  }
  const std::vector<std::size_t> expected = {51, 51, 32, 32, 48, 48, 64, 64};
  EXPECT_EQ(lengths, expected);
}

}  // namespace
