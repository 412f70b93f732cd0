// The per-file finish: SoftHSM2 keys behind the real token worker and a protocol-3 sealrunner session, the
// run's direct timestamp service on the kit authority and CRL server behind the pacing decorator; pdfsig,
// qpdf, openssl cms and openssl ts judge the outputs. Then the ways a finish fails, with the timestamp count
// and the calls each one leaves behind.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <sys/stat.h>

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
#include "support/one_page_pdf.h"
#include "support/run_awaitable.h"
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


// Turns bytes into a string of the same length, zero bytes included, so that DER values can be
// written with `write_text` and searched for with `find`.
std::string as_text(const Der& b) { return std::string(b.begin(), b.end()); }

// Writes two lowercase digits per byte, high half first, so 0x0A becomes "0a". `openssl ts -verify
// -digest` takes the digest in this form.
std::string hex(const Der& b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t c : b) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// The buffer is sized to the 32 bytes that SHA-256 produces before OpenSSL writes into it.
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
    // Copied before the call is passed on, because the span merely refers to the caller's bytes
    // and the test reads the values after the finish has returned.
    values.emplace_back(data.begin(), data.end());
    auto asking = inner_->tsa_bulk_timestamp(data);
    std::optional<Der> reply = co_await std::move(asking);
    // An absent reply is not stored, so `values` can be longer than `replies`. The peer check
    // relies on both having exactly one entry.
    if (reply) replies.push_back(*reply);
    co_return reply;
  }
  std::vector<Der> tsa_trust_anchors() const override {
    ++anchor_calls;
    return inner_->tsa_trust_anchors();
  }
  asio::awaitable<std::expected<LtvUpgrade, LtvUpgradeError>> bulk_ltv_upgrade(std::string pdf, Der token) override {
    // Counted before the inner call, so a call that fails is counted too. As an asio coroutine
    // starts when it is awaited, merely creating the awaitable does not move the counter.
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
  // Mutable because the counted method is const in the interface.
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
    // XOR with a non-zero value always changes the byte, for example 0x00 becomes 0x5A, while the
    // length stays right. The digest must not be empty.
    digest[0] ^= 0x5A;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_.get(), nullptr);
    EVP_PKEY_sign_init(ctx);
    // Naming the digest makes OpenSSL check the input length and build a regular SHA-256
    // signature. The result is well formed and fails just when it is verified.
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
    std::size_t len = 0;
    // The first call with a null buffer asks for the largest possible size, and the second one
    // signs and sets the real length. The resize then drops any unused tail, which matters for key
    // kinds with variable-length signatures.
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

// A stand-in signing child that speaks protocol 3 up to the login and is killed by SIGKILL inside its first
// signature, as a child dies when the module crashes in C_Sign.
constexpr const char* kKilledInSign = R"PY(#!/usr/bin/python3
import os, signal, struct, sys
out = os.fdopen(1, 'wb', buffering=0)
inp = os.fdopen(0, 'rb', buffering=0)
kind = {'rsa': 1, 'ec-p256': 2, 'ec-p384': 3, 'ec-p521': 4}[sys.argv[4]]
def frame(t, p=b''): out.write(struct.pack('>I', len(p) + 1) + bytes([t]) + p)
def read_exact(n):
    b = b''
    while len(b) < n:
        c = inp.read(n - len(b))
        if not c: sys.exit(0)
        b += c
    return b
def req():
    l = struct.unpack('>I', read_exact(4))[0]
    t = read_exact(1)[0]
    return t, read_exact(l - 1)
out.write(b'<<DRAVIK_SIGN_PROTO_3 v=9.9.9>>\n')
frame(0x80)
req()
frame(0x81, bytes([kind, 0]))
while True:
    t, p = req()
    if t == 2:
        os.kill(os.getpid(), signal.SIGKILL)
    elif t == 4:
        frame(0x84); sys.exit(0)
)PY";

// Every regular file under `root`, logs aside.
std::vector<std::string> files_under(const fs::path& root) {
  // Used as a before and after snapshot, so a file left behind by a failed finish shows up as a
  // difference. The token store is left out as well as the logs, and both are matched as a folder
  // name anywhere in the path.
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string p = e.path().string();
    if (p.find("/logs/") != std::string::npos || p.find("/tokens/") != std::string::npos) continue;
    out.push_back(p);
  }
  // Directory iteration has no fixed order, so two snapshots of the same files could differ
  // without the sort.
  std::sort(out.begin(), out.end());
  return out;
}

// The real session, with the length of every digest it is handed.
class DigestLengths final : public wk::Proto3Signer {
 public:
  explicit DigestLengths(std::shared_ptr<wk::Proto3Signer> inner) : inner_(std::move(inner)) {}
  void login(wk::SecretBytes pin, Done<void> done) override { inner_->login(std::move(pin), std::move(done)); }
  void sign(std::vector<std::uint8_t> digest, Done<std::vector<std::uint8_t>> done) override {
    // The size is taken before the next line moves the digest away.
    lengths.push_back(digest.size());
    inner_->sign(std::move(digest), std::move(done));
  }
  void end(std::move_only_function<void()> done) override { inner_->end(std::move(done)); }
  void token_flags(Done<std::uint64_t> done) override { inner_->token_flags(std::move(done)); }
  std::optional<std::uint64_t> last_error_flags() const override { return inner_->last_error_flags(); }
  std::vector<std::size_t> lengths;

 private:
  std::shared_ptr<wk::Proto3Signer> inner_;
};

// `digest_len` is the number of bytes the card must be handed for this key, such as 48 for P-384.
// `cert` is the DER by which the session helper finds the key's entry in the worker's list.
struct Signer {
  const char* name;
  Der cert;
  std::size_t digest_len;
};

// Builds a private SoftHSM token with four signers under one test root, plus an approved timestamp
// authority with a live CRL server. A test first calls `use_module` to create the worker, then
// `open_session` for a logged-in client, and combines `prepare` and `services` into a finish.
class BulkFinish : public ::testing::Test {
 protected:
  BulkFinish() {
    softhsm_ = fs::canonical("/usr/lib/softhsm/libsofthsm2.so").string();
    hsm_ = home_.path() / "hsm";
    fs::create_directories(hsm_ / "tokens");
    // The configuration must exist before the first `softhsm2-util` call, since it points the
    // library at a token folder inside the scratch home instead of the machine's own.
    write_text(hsm_ / "softhsm2.conf", "directories.tokendir = " + (hsm_ / "tokens").string() +
                                          "\nobjectstore.backend = file\nlog.level = ERROR\n");
    // The variable belongs to the whole test process, so the earlier value is kept for the
    // destructor to put back.
    if (const char* old = std::getenv("SOFTHSM2_CONF")) old_conf_ = old;
    ::setenv("SOFTHSM2_CONF", (hsm_ / "softhsm2.conf").c_str(), 1);
    env_ = {{"HOME", home_.path().string()}, {"SOFTHSM2_CONF", (hsm_ / "softhsm2.conf").string()}};
    // The label "Kart" and the PIN 1234 are used again when keys are imported and when sessions
    // log in, so these places must change together.
    tool({"/usr/bin/softhsm2-util", "--init-token", "--free", "--label", "Kart", "--so-pin", "5678", "--pin", "1234"});

    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    // Has to be set before the signers are added, because their certificates are issued by it. Its
    // validity, from a day ago to a year ahead, encloses theirs.
    root_ = kit::make_root("Toplu Deneme Kok", now - 86400, now + 86400 * 365);
    write_text(hsm_ / "root.pem", kit::to_pem(root_.der));
    // The failure test takes the first entry and pairs it with another RSA key, so an RSA signer
    // must stay at the front.
    signers_ = {
        {"RSA-2048", add_signer("b1", kit::make_rsa_key(2048), "Rsa Imzaci"), 32},
        {"P-256", add_signer("b2", kit::make_ec_key("P-256"), "P256 Imzaci"), 32},
        {"P-384", add_signer("b3", kit::make_ec_key("P-384"), "P384 Imzaci"), 48},
        {"P-521", add_signer("b4", kit::make_ec_key("P-521"), "P521 Imzaci"), 64},
    };

    // The authority's chain names a CRL on the kit server; its root is one the user approved.
    crls_ = std::make_unique<kit::CrlServer>();
    // The server has to be running before the identity is made, because the address with its port
    // is written into the certificates. The CRL can be made just after that, as it is signed with
    // the root key of this identity.
    tsa_id_ = kit::make_tsa_identity_with_crl_points({crls_->url("/tsa.crl")});
    crls_->serve("/tsa.crl", kit::make_crl(tsa_id_.root.subject, tsa_id_.root.key, now - 60, now + 3600),
                 kit::CrlServe::Der);
    approve_tsa_root(tsa_id_);
    write_text(hsm_ / "tsa-root.pem", kit::to_pem(tsa_id_.root.der));
    write_text(hsm_ / "tsa.pem", kit::to_pem(tsa_id_.tsa.der));
  }
  ~BulkFinish() override {
    // The worker goes first, while the environment still names the scratch configuration it was
    // started with.
    worker_.reset();
    if (old_conf_) {
      ::setenv("SOFTHSM2_CONF", old_conf_->c_str(), 1);
    } else {
      ::unsetenv("SOFTHSM2_CONF");
    }
  }

  // The user approves the authority's root, so a direct run's anchors hold it.
  void approve_tsa_root(const kit::TsaIdentity& id) {
    const auto folder = dravik_qes_core::app_dirs::trusted_roots_dir();
    ASSERT_TRUE(folder.has_value());
    fs::create_directories(*folder);
    // The file name and the approved id are both the SHA-256 of the root's DER, so the approval
    // names exactly this certificate. The file is written before it is approved.
    const std::string hex_id = dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(id.root.der));
    write_text(*folder / (hex_id + ".pem"), kit::to_pem(id.root.der));
    EXPECT_TRUE(trust_store::approve_extra_root(*folder, hex_id, hex_id + ".pem"));
  }

  // An approved authority whose chain names a CRL on a server that has stopped.
  kit::TsaIdentity stopped_crl_identity() {
    auto gone = std::make_unique<kit::CrlServer>();
    const std::string url = gone->url("/stopped.crl");
    // The address is taken while the server runs and the server is destroyed afterwards. The
    // certificate then names a CRL address at which this server no longer answers.
    gone.reset();
    kit::TsaIdentity id = kit::make_tsa_identity_with_crl_points({url});
    approve_tsa_root(id);
    return id;
  }

  // Issues a certificate for the key and puts both on the token. The returned DER is what
  // `open_session` later compares with the listed certificates, so it must be the same bytes that
  // were written to the card.
  Der add_signer(const std::string& id, const kit::Key& key, const std::string& cn) {
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    kit::CertSpec spec;
    spec.subject = {{"C", "TR"}, {"CN", cn}};
    spec.not_before = now - 3600;
    spec.not_after = now + 86400 * 30;
    spec.extensions = {{"keyUsage", "critical,nonRepudiation"}};
    Der der = kit::issue(root_, spec, key).der;
    write_text(hsm_ / (id + ".der"), as_text(der));
    write_text(hsm_ / (id + ".pem"), kit::key_pem(key));
    // The private key and the certificate are stored by two tools under the same `id`, which is
    // how PKCS#11 objects are matched to each other. With different ids the certificate would have
    // no key beside it.
    tool({"/usr/bin/softhsm2-util", "--import", (hsm_ / (id + ".pem")).string(), "--token", "Kart", "--label", cn,
          "--id", id, "--pin", "1234"});
    tool({"/usr/bin/pkcs11-tool", "--module", softhsm_, "--login", "--pin", "1234", "--write-object",
          (hsm_ / (id + ".der")).string(), "--type", "cert", "--id", id, "--label", cn});
    return der;
  }

  // A failing tool is recorded with its output but does not stop the caller, so when several
  // checks fail the first message is the one to read.
  ProcessResult tool(const std::vector<std::string>& argv) {
    auto r = run_process(argv, environment_with(env_), std::chrono::seconds(60));
    EXPECT_EQ(r.exit_code, std::optional<int>(0)) << argv[0] << ": " << r.err << r.out;
    return r;
  }

  // The token worker and its children load `module`, which the settings approve.
  void use_module(const std::string& module) {
    // The settings carry the path together with the SHA-256 of the file's present content, and
    // they are written before the worker is created. Both temporary strings from `read_text` live
    // until the statement ends, so the pointer stays valid while the hash is computed.
    write_text(home_.data_dir() / "config.json",
               "{\"pkcs11_module_path\":\"" + module + "\",\"pkcs11_module_sha256\":\"" +
                   dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(
                       reinterpret_cast<const std::uint8_t*>(read_text(module).data()), read_text(module).size())) +
                   "\"}\n");
    // The old worker is destroyed before its successor is constructed, so the two do not exist
    // side by side.
    worker_.reset();
    worker_ = std::make_unique<wk::TokenWorker>(wk::TokenWorkerConfig{
        [module] { return std::vector<dravik_qes_core::pkcs11::ModuleCandidate>{{module, std::nullopt}}; },
        dravik_qes_core::child::fixed_program(desktop_binary()),
        dravik_qes_core::child::fixed_program(std::string(DRAVIK_BINARY_DIR) + "/sealrunner/sealrunner")});
  }

  // An open protocol-3 session on the certificate.
  std::shared_ptr<wk::Proto3Client> open_session(const Der& cert, runtime::Runtime& rt) {
    // Needs a worker, so `use_module` must have been called. The certificate is looked up by its
    // full DER, and if it is missing `info` stays empty and the next expectation reports it.
    auto listed = wk::token_worker_request(wk::token_worker_sender(*worker_)).wait();
    EXPECT_TRUE(listed.has_value()) << dravik_qes_core::pkcs11::token_worker_error_text(listed.error());
    dravik_qes_core::pkcs11::CertInfo info;
    for (const auto& c : listed.value_or(std::vector<dravik_qes_core::pkcs11::CertInfo>{})) {
      if (c.der == cert) info = c;
    }
    EXPECT_EQ(info.der, cert) << "certificate not listed";
    auto client = std::make_shared<wk::Proto3Client>(
        *worker_, info, false, wk::Proto3Timeouts{},
        dravik_qes_core::child::fixed_program(std::string(DRAVIK_BINARY_DIR) + "/sealrunner/sealrunner"));
    // This wrapper serves only for the login and ends with the function. The returned client
    // carries the open session, and callers put their own `SigningSession` around it.
    SigningSession session(client);
    auto opened = run(rt, session.open(wk::SecretBytes(std::vector<std::uint8_t>{'1', '2', '3', '4'})));
    EXPECT_TRUE(opened.has_value());
    return client;
  }

  // `timestamped` has to agree with the level in the run settings, which is why callers pass
  // `level > 0` for both. The signing time is fixed, so the prepared document does not take it
  // from the clock.
  pades::PreparedPdf prepare(const Der& cert, bool timestamped) {
    pades::PlacementInput placement;
    placement.rect = {0.1, 0.1, 0.3, 0.08};
    placement.geom = {0, 0, 0, 595, 842};
    auto prepared = pades::pades_prepare(input_, placement, {}, cert, {root_.der},
                                         pades::SigningTime{2026, 3, 5, 14, 7, 9, 3, 0, 0}, timestamped);
    EXPECT_TRUE(prepared.has_value()) << (prepared ? "" : prepared.error().display());
    // After a failed preparation an empty document is returned, so the test goes on with the
    // failure already recorded.
    return prepared ? std::move(*prepared) : pades::PreparedPdf{};
  }

  // The run's service as a bulk run builds it: the direct authority behind the pacing decorator.
  std::shared_ptr<Recording> services(runtime::Runtime& rt, const std::string& address) {
    auto inner = std::make_shared<BulkRunServices>(rt, tsa::BulkTimestampChoice{tsa::DirectTarget{address, std::nullopt, std::nullopt}});
    // The recorder is outermost, so it sees a call before pacing delays it. The order is recorder,
    // pacing with 20 ms, then the real service.
    return std::make_shared<Recording>(std::make_shared<PacedServices>(20ms, inner, false));
  }

  // pdfsig, qpdf --check and openssl cms over the newest signature; openssl ts over the token for B-T.
  void expect_peers_accept(const std::string& out, const Recording* rec) {
    // The signature must be an appended revision: the output is longer than the input and begins
    // with the same bytes.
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

    // Earlier signatures would have a range of their own, so the last one is taken as that of the
    // newest revision.
    const auto at = out.rfind("/ByteRange [");
    ASSERT_NE(at, std::string::npos);
    std::uint64_t br[4] = {};
    ASSERT_EQ(std::sscanf(out.c_str() + at, "/ByteRange [%lu %lu %lu %lu]", &br[0], &br[1], &br[2], &br[3]), 4);
    // The four numbers are two pairs of offset and length. With [0 100 300 50] the signed bytes
    // are 0 to 99 and 300 to 349, and the file must be 350 bytes long, or something behind the
    // signature would be left uncovered.
    EXPECT_EQ(br[2] + br[3], out.size()) << "the signature does not cover the revision";
    write_text(dir / "ranges.bin", out.substr(br[0], br[1]) + out.substr(br[2], br[3]));
    // The gap between the two ranges holds the hex string with its angle brackets. For [0 100 300
    // 50] the gap has 200 characters, so the text starts at 101 and is 198 long.
    const std::string hex_text = out.substr(br[1] + 1, br[2] - br[1] - 2);
    std::string cms;
    // Two hex digits make one byte. The bound `i + 1` keeps a lone last digit from being read as a
    // pair.
    for (std::size_t i = 0; i + 1 < hex_text.size(); i += 2) {
      cms.push_back(static_cast<char>(std::stoi(hex_text.substr(i, 2), nullptr, 16)));
    }
    write_text(dir / "sig.der", cms);
    // The content is passed separately because the container is detached, and the chain is checked
    // against the test root alone. The purpose is set to any, so the check does not insist on an
    // e-mail signing certificate.
    auto cv = run_process({"/usr/bin/openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", (dir / "sig.der").string(),
                           "-content", (dir / "ranges.bin").string(), "-CAfile", (hsm_ / "root.pem").string(),
                           "-purpose", "any", "-out", "/dev/null"},
                          environment_with({}));
    EXPECT_EQ(cv.exit_code, std::optional<int>(0)) << cv.out << cv.err;
    EXPECT_NE((cv.out + cv.err).find("Verification successful"), std::string::npos) << cv.out << cv.err;
    // A B-B signature has no token, so its callers pass null and the timestamp checks are left
    // out.
    if (rec == nullptr) return;

    // The token is over the SHA-256 of the signature value that went to the authority, and it is the one
    // embedded in the container.
    ASSERT_EQ(rec->replies.size(), 1u);
    ASSERT_EQ(rec->values.size(), 1u);
    EXPECT_NE(cms.find(as_text(rec->values[0])), std::string::npos) << "the signature value is not in the container";
    write_text(dir / "reply.tsr", as_text(rec->replies[0]));
    // The digest is computed afresh from the recorded value, so the reply is judged against what
    // was sent and not against what the finish believes it sent.
    auto tv = run_process({"/usr/bin/openssl", "ts", "-verify", "-digest", hex(sha256(rec->values[0])), "-in",
                           (dir / "reply.tsr").string(), "-CAfile", (hsm_ / "tsa-root.pem").string(), "-untrusted",
                           (hsm_ / "tsa.pem").string()},
                          environment_with({}));
    EXPECT_EQ(tv.exit_code, std::optional<int>(0)) << tv.out << tv.err;
    EXPECT_NE(tv.out.find("Verification: OK"), std::string::npos) << tv.out << tv.err;
    // A reply wraps the token together with a status, while the signature embeds just the token.
    // The token is cut out first, because the whole reply would not be found in the container.
    tool({"/usr/bin/openssl", "ts", "-reply", "-in", (dir / "reply.tsr").string(), "-token_out", "-out",
          (dir / "token.der").string()});
    const std::string token = read_text(dir / "token.der");
    // An empty string is found in any text, so without this check the last comparison could pass
    // with no token at all.
    ASSERT_FALSE(token.empty());
    EXPECT_NE(cms.find(token), std::string::npos) << "the authority's token is not the embedded one";
  }

  // Declared first and therefore destroyed last, so the scratch folder outlives the members that
  // work inside it.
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

// Each key kind: the card is handed the digest of its kind, B-B and B-T both pass the peers, the B-T
// timestamp is counted once and goes through the paced service; B-B touches no service even when one is given.
TEST_F(BulkFinish, EveryKeyKindAtBBAndBT) {
  use_module(softhsm_);
  kit::KitTsa tsa(tsa_id_);
  runtime::Runtime rt(2);
  for (const auto& signer : signers_) {
    // One client serves both levels of a key, so there is one login per key and the recorded
    // lengths add up over the two signatures.
    auto client = std::make_shared<DigestLengths>(open_session(signer.cert, rt));
    SigningSession session(client);
    for (std::uint8_t level : {std::uint8_t{0}, std::uint8_t{1}}) {
      SCOPED_TRACE(std::string(signer.name) + (level == 0 ? " B-B" : " B-T"));
      auto rec = services(rt, local(tsa.port()));
      const BulkRunSettings settings{level, rec};
      // Starting from 7 instead of 0 shows that the finish adds to the caller's counter and does
      // not overwrite it.
      std::uint64_t stamps = 7;
      // The authority is shared by all keys and keeps its requests, so the difference is compared
      // and not the total.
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
    // Exactly two entries mean one signing call per level. For P-521 the list is 64 and 64.
    EXPECT_EQ(client->lengths, (std::vector<std::size_t>{signer.digest_len, signer.digest_len}));
    // The session is shut before the next key opens its own.
    run(rt, [](SigningSession& s) -> asio::awaitable<int> {
      co_await s.shut();
      co_return 0;
    }(session));
  }
}

// Each way a finish fails: its code, the timestamps it spent, the authority's requests, the service calls;
// nothing is written anywhere.
TEST_F(BulkFinish, FailuresTable) {
  use_module(softhsm_);
  runtime::Runtime rt(2);
  // The failures are tried with the RSA signer alone, and `card` is one session shared by the rows
  // that use the real key.
  const Der& cert = signers_[0].cert;
  auto card = open_session(cert, rt);
  const fs::path script = home_.path() / "killed-sealrunner";
  write_text(script, kKilledInSign);
  ::chmod(script.c_str(), 0755);

  kit::TsaKnobs wrong_imprint;
  wrong_imprint.tamper_imprint = true;
  kit::TsaKnobs oversized;
  {
    // One certificate of ~40 kB travels in the token: more than the room reserved for it.
    kit::CertSpec spec;
    spec.subject = {{"CN", "Dolgu"}};
    spec.not_before = 0;
    spec.not_after = 4102444800;
    // The extension value is an octet string in DER: tag 04, then 82 for a two-byte length, then
    // 9c40, which is 40000. It is followed by 40000 zero bytes written as 80000 hex digits, so the
    // length and the repeat count must change together.
    spec.extensions = {{"1.2.3.4.5", "DER:04829c40" + std::string(40000 * 2, '0')}};
    oversized.extra_certs = {kit::self_sign(spec).der};
  }
  // Chooses who signs: the real session, a signer whose value cannot verify, or a child that dies
  // during the signature.
  enum class Via { Card, OtherData, Killed };
  // `Down` gives an address where nobody listens, while `NoHandle` passes no service at all. Both
  // must end in the same code with no timestamp spent.
  enum class Tsa { Up, Down, NoHandle };
  // The last three fields are what the failure leaves behind. `stamps_added` is the growth of the
  // counter, and `crl_calls` is also the number expected for the anchor calls.
  struct Row {
    const char* name;
    std::uint8_t level;
    Via via;
    Tsa tsa;
    kit::TsaKnobs knobs;
    bool stop_crl_server;
    bool break_self_check;
    const char* code;
    std::uint64_t stamps_added;
    std::size_t authority_requests;
    int crl_calls;
  };
  // The counts show how far a finish gets. A signature that does not verify stops before the
  // authority is asked, so its counts are 0. Once a reply has arrived the timestamp is spent, even
  // if the token is refused or the self-check fails later.
  const std::vector<Row> rows = {
      {"value over other data", 1, Via::OtherData, Tsa::Up, {}, false, false, "ZOZO_DOGRULANAMADI", 0, 0, 0},
      {"token over another imprint", 1, Via::Card, Tsa::Up, wrong_imprint, false, false, "TSA_HATASI", 1, 1, 1},
      {"CRL server stopped", 1, Via::Card, Tsa::Up, {}, true, false, "TSA_HATASI", 1, 1, 1},
      {"authority down", 1, Via::Card, Tsa::Down, {}, false, false, "TSA_HATASI", 0, 0, 0},
      {"B-T without a service", 1, Via::Card, Tsa::NoHandle, {}, false, false, "TSA_HATASI", 0, 0, 0},
      {"token over the reserve", 1, Via::Card, Tsa::Up, oversized, false, false, "TSA_HATASI", 1, 1, 1},
      {"self-check fails at B-B", 0, Via::Card, Tsa::Up, {}, false, true, "CIKTI_DOGRULANAMADI", 0, 0, 0},
      {"self-check fails at B-T", 1, Via::Card, Tsa::Up, {}, false, true, "CIKTI_DOGRULANAMADI", 1, 1, 1},
      {"child killed while signing", 1, Via::Killed, Tsa::Up, {}, false, false, "WORKER_HATASI", 0, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // CRLs stay cached by address for the process: the stopped server's address is one never fetched.
    kit::KitTsa tsa(r.stop_crl_server ? stopped_crl_identity() : tsa_id_);
    tsa.set_knobs(r.knobs);
    std::shared_ptr<wk::Proto3Signer> signer = card;
    // The key is newly made, so it also differs from the one in the certificate. It is RSA like
    // the certificate's key, which leaves the value itself as the reason for the failure.
    if (r.via == Via::OtherData) signer = std::make_shared<OtherDataSigner>(kit::make_rsa_key(2048));
    if (r.via == Via::Killed) {
      auto listed = wk::token_worker_request(wk::token_worker_sender(*worker_)).wait();
      ASSERT_TRUE(listed.has_value());
      auto it = std::find_if(listed->begin(), listed->end(), [&](const auto& c) { return c.der == cert; });
      ASSERT_NE(it, listed->end());
      // The session uses the script in place of the real signing program. The login must succeed
      // first, so that the child's death falls into the signature and not into the opening.
      signer = std::make_shared<wk::Proto3Client>(*worker_, *it, false, wk::Proto3Timeouts{},
                                                  dravik_qes_core::child::fixed_program(script.string()));
      SigningSession opening(signer);
      auto opened = run(rt, opening.open(wk::SecretBytes(std::vector<std::uint8_t>{'1', '2', '3', '4'})));
      ASSERT_TRUE(opened.has_value());
    }
    SigningSession session(signer);
    auto rec = services(rt, r.tsa == Tsa::Down ? "http" + closed_origin().substr(5) + "/" : local(tsa.port()));
    // The recorder is created even when it is not handed over, so its counters can still be
    // compared with 0.
    const BulkRunSettings settings{r.level, r.tsa == Tsa::NoHandle ? nullptr : rec};
    pades::PreparedPdf prepared = prepare(cert, r.level > 0);
    // One flipped bit makes the recorded hash of the input differ from the real one, so the
    // finished document no longer fits its baseline. The signature and the timestamp are made as
    // usual before this is noticed.
    if (r.break_self_check) prepared.baseline.input_sha256[0] ^= 1;
    // Taken after the preparation and the script file, so a difference later can come just from
    // the finish.
    const auto files_before = files_under(home_.path());
    std::uint64_t stamps = 5;
    auto result = run(rt, finish_file_signature(std::move(prepared), settings, session, stamps));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(bulk_error_code_text(result.error()), r.code);
    EXPECT_EQ(stamps, 5 + r.stamps_added);
    // The authority is created anew for each row, so the total is compared directly.
    EXPECT_EQ(tsa.requests().size(), r.authority_requests);
    EXPECT_EQ(rec->crl_calls, r.crl_calls);
    EXPECT_EQ(rec->anchor_calls, r.crl_calls);
    EXPECT_EQ(rec->upgrade_calls, 0);
    EXPECT_EQ(files_under(home_.path()), files_before);
  }
}

TEST(BulkFinishClock, SigningMillisecondsRoundDown) {
  using std::chrono::microseconds;
  // The start lies 100 seconds in, so the row with minus 5 seconds gives an end at 95 seconds and
  // still a positive time point.
  const std::chrono::steady_clock::time_point start{std::chrono::seconds(100)};
  // Part milliseconds are dropped: 2,999,999 µs gives 2999 and not 3000. An end before the start
  // gives 0, where a plain conversion to the unsigned result would wrap to a huge number.
  const std::vector<std::pair<microseconds, std::uint64_t>> rows = {
      {microseconds(0), 0},         {microseconds(999), 0},        {microseconds(1000), 1},
      {microseconds(2'999'999), 2999}, {microseconds(3'000'000), 3000}, {microseconds(-1), 0},
      {microseconds(-5'000'000), 0},
  };
  for (const auto& [elapsed, ms] : rows) {
    EXPECT_EQ(whole_ms_between(start, start + elapsed), ms) << elapsed.count() << " µs";
  }
}

}  // namespace
