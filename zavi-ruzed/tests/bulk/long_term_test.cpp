// The bulk run's long-term upgrade on loopback peers: the archive source chosen from the session or the run's
// authority, the stored credential sent over https only, the upgraded file read back by qpdf and pdfsig; and
// the run's signing context with its logo and emblem.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <ctime>
#include <filesystem>
#include <future>

#include <asio/co_spawn.hpp>

#include "app_dirs/data_dir.h"
#include "app_dirs/digest.h"
#include "auth/auth_rig.h"
#include "auth/keyring_store.h"
#include "auth/session_manager.h"
#include "bulk/run_services.h"
#include "bulk/session_tokens.h"
#include "bulk/signing_context.h"
#include "kit/cert_factory.h"
#include "kit/crl_server.h"
#include "kit/loopback_tls.h"
#include "kit/tsa_server.h"
#include "lta/signature_level.h"
#include "pades/finish.h"
#include "pades/prepare.h"
#include "pades/tsa_client.h"
#include "runtime/runtime.h"
#include "services/managed_state.h"
#include "sign/appearance_inputs.h"
#include "support/one_page_pdf.h"
#include "support/run_awaitable.h"
#include "support/run_process.h"
#include "support/scratch_home.h"
#include "trust_store/approved_list.h"
#include "x509/sig_alg.h"

namespace {

using namespace dravik_zozo_derez;
namespace kit = dravik_test;
namespace core = dravik_qes_core;
namespace fs = std::filesystem;
using Der = std::vector<std::uint8_t>;
using dravik_zozo_derez::testsupport::read_text;
using dravik_zozo_derez::testsupport::ScratchHome;
using dravik_zozo_derez::testsupport::write_text;

std::int64_t now_s() { return static_cast<std::int64_t>(std::time(nullptr)); }

// A credential store that is always empty and accepts every write without keeping it, so no
// session can be restored from stored credentials.
class EmptyStore final : public auth::CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> keychain_get(std::string_view) override {
    return std::optional<std::string>();
  }
  std::expected<void, std::string> keychain_set(std::string_view, std::string_view) override { return {}; }
  std::expected<void, std::string> keychain_delete(std::string_view) override { return {}; }
};

// Counts what the upgrade asks of the session.
class CountingTokens final : public bulk::ProxyTokenSource {
 public:
  // Passes each question on to the wrapped source unchanged, so the upgrade sees real answers
  // while the test sees how often it asked.
  explicit CountingTokens(std::shared_ptr<bulk::ProxyTokenSource> inner) : inner_(std::move(inner)) {}
  asio::awaitable<std::optional<std::string>> current_access_token() override {
    // Counted before the wait, so a question that ends without a token is counted as well.
    ++current;
    co_return co_await inner_->current_access_token();
  }
  asio::awaitable<std::optional<std::string>> refreshed_access_token() override {
    ++refreshed;
    co_return co_await inner_->refreshed_access_token();
  }
  int current = 0, refreshed = 0;

 private:
  std::shared_ptr<bulk::ProxyTokenSource> inner_;
};

// A signature-timestamp requester to the kit authority, with the authority's CRL for its check.
struct KitRequester final : core::pades::TsaRequester {
  core::pades::HttpTsaRequester http;
  std::vector<Blob> crls;
  std::expected<Blob, core::pades::TsaClientError> request(std::span<const std::uint8_t> tsq) override {
    return http.request(tsq);
  }
  bool use_nonce() const override { return true; }
  std::optional<std::vector<Blob>> trust_anchors() override { return http.anchors; }
  // Hands over the revocation list directly, so the check of the signature timestamp needs no
  // download.
  std::optional<std::vector<Blob>> tsa_crls() override { return crls; }
};

// Signs a digest that is already computed; the data is not hashed again. Setting SHA-256 as the
// signature digest puts its identifier into the PKCS#1 padding, so the input must be a 32-byte
// SHA-256 value.
Der rsa_sign_digest(EVP_PKEY* key, const Der& digest) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_sign_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
  std::size_t len = 0;
  // With no output buffer this call only reports the largest possible length. The second call
  // writes the signature and sets the true length, to which the buffer is then cut.
  EVP_PKEY_sign(ctx, nullptr, &len, digest.data(), digest.size());
  Der out(len);
  EVP_PKEY_sign(ctx, out.data(), &len, digest.data(), digest.size());
  out.resize(len);
  EVP_PKEY_CTX_free(ctx);
  return out;
}

using dravik_zozo_derez::testsupport::run;

// Gives a task without a result a value to return, so that rig_.run can drive it.
asio::awaitable<bool> finished(asio::awaitable<void> task) {
  co_await std::move(task);
  co_return true;
}

// Sets up a private chain on loopback: one root issues the signer and the timestamp authorities,
// and a CRL server answers for its revocation list. The root has to be installed as an approved
// extra root, because no public list knows it.
class BulkLongTerm : public ::testing::Test {
 protected:
  BulkLongTerm() {
    // The list is valid from a minute ago until a day ahead, so it is current for the whole test.
    // Its path must match the one written into the certificates.
    crls_.serve("/root.crl", kit::make_crl(root_.subject, root_.key, now_s() - 60, now_s() + 86400), kit::CrlServe::Der);
    auto folder = core::app_dirs::trusted_roots_dir();
    EXPECT_TRUE(folder);
    write_text(*folder / "kok.der", std::string(root_.der.begin(), root_.der.end()));
    // A file in the folder is not the whole job: the approval is recorded under the SHA-256 of the
    // certificate. It must be computed over the same bytes that were written to "kok.der".
    EXPECT_TRUE(trust_store::approve_extra_root(*folder, core::app_dirs::sha256_hex(std::span<const std::uint8_t>(root_.der)),
                                                "kok.der"));
    session_ = std::make_shared<auth::SessionManager>(rig_.runtime().executor(), std::move(rig_.client),
                                                      std::make_shared<EmptyStore>());
    // BulkSessionTokens is built from the registry alone, so this entry is its way to the session.
    // The registered name has to stay as it is.
    state_.manage("SessionManager", session_);
    rig_.server.add_account(testsupport::ModelAccount{.email = "ali@x.com", .password = "pw"});
  }

  // Static, and given all it needs as arguments, because it runs in a member initializer while the
  // fixture is still being built.
  static kit::Issued make_signer(const kit::Issued& root, const std::string& crl) {
    kit::CertSpec spec;
    spec.subject = {{"C", "TR"}, {"CN", "Ayşe Toplu"}};
    spec.not_before = now_s() - 3600;
    spec.not_after = now_s() + 10 * 86400;
    spec.extensions = kit::leaf_extensions();
    // Puts the address of the CRL server into the certificate, which is where the long-term
    // upgrade learns where to get the revocation data.
    spec.extensions.emplace_back("crlDistributionPoints", "URI:" + crl);
    return kit::issue(root, spec, kit::make_rsa_key(2048));
  }
  static kit::TsaIdentity make_tsa(const kit::Issued& root, const std::string& crl) {
    kit::CertSpec spec;
    spec.subject = {{"C", "TR"}, {"CN", "Deneme Toplu Zaman Damgası"}};
    spec.not_before = now_s() - 3600;
    spec.not_after = now_s() + 10 * 86400;
    // A timestamp authority's certificate must carry timeStamping as its extended key usage,
    // marked critical; RFC 3161 asks for this, and a checker may refuse the tokens otherwise.
    spec.extensions = {{"basicConstraints", "critical,CA:FALSE"},
                       {"keyUsage", "critical,digitalSignature,nonRepudiation"},
                       {"extendedKeyUsage", "critical,timeStamping"},
                       {"crlDistributionPoints", "URI:" + crl}};
    return kit::TsaIdentity{root, kit::issue(root, spec, kit::make_ec_key())};
  }

  // A B-T file signed by the signer with a signature timestamp from the plain-http authority.
  std::string bt_file() {
    core::pades::PlacementInput placement;
    // Position and size are fractions of the page, not points, so 0.3 is three tenths of its
    // width.
    placement.rect = {0.1, 0.1, 0.3, 0.1};
    placement.geom = {0, 0, 0, 595, 842};
    auto prepared = core::pades::pades_prepare(testsupport::pdf_one_page(), placement, {}, signer_.der, {root_.der},
                                               {2026, 3, 5, 14, 7, 9, 3, 0, 0}, true);
    EXPECT_TRUE(prepared);
    // What gets signed is the block of signed attributes, not the PDF itself. The digest follows
    // the kind of key, and for this RSA signer it has to be the SHA-256 that rsa_sign_digest
    // expects.
    const Der digest = core::x509::digest_for_key_kind(prepared->key_kind, prepared->signed_attrs);
    const Der signature = rsa_sign_digest(signer_.key.get(), digest);
    KitRequester r;
    r.http.host = "127.0.0.1";
    r.http.port = sig_tsa_.port();
    r.http.anchors = {root_.der};
    r.crls = {kit::make_crl(root_.subject, root_.key, now_s() - 60, now_s() + 86400)};
    // Takes over the prepared document, which must not be used after this call; that is why the
    // digest and the signature are made first.
    auto done = core::pades::timestamp_finish(std::move(*prepared), signature, true,
                                              core::pades::TsaRequesterSet{&r, nullptr, true});
    EXPECT_TRUE(done) << (done ? "" : done.error().display());
    // An empty string stands for failure. Callers assert that the result is not empty before they
    // go on, so a broken setup is not mistaken for a failed upgrade.
    return done ? std::move(done->pdf) : std::string();
  }

  // The archive flag picks the goal: on asks for an archive timestamp as well (B-LTA), off stops
  // at B-LT.
  bulk::LongTermSettings settings(bool archive) {
    bulk::LongTermSettings lt;
    lt.card_certs = {signer_.der, root_.der};
    lt.signer_cert = signer_.der;
    lt.archive = archive;
    // The certificates name the kit's own CRL server as their download address, so the run uses
    // the host rule meant for tests.
    lt.document_hosts = core::lta::DocumentHosts::AnyForTests;
    return lt;
  }

  // Points the archive timestamp at the rig's product server, with that server's CA file for the
  // TLS check and the given source for tokens.
  tsa::BulkTimestampChoice proxy(std::shared_ptr<bulk::ProxyTokenSource> tokens) {
    return tsa::BulkTimestampChoice{
        tsa::BulkTimestampChoice::Proxy{std::move(tokens), tsa::ProxyEndpoint{rig_.server.origin(), rig_.server.ca_file()}}};
  }

  void sign_in() {
    rig_.run(finished(session_->set_signed_in(auth::AuthStatus{true, "ali@x.com", "Ali", false, "none"},
                                              rig_.server.issue_access_token("ali@x.com"))));
  }

  // Counts what reached the timestamp proxy on the product server; the signature timestamps of
  // bt_file go to sig_tsa_ and are not part of it.
  std::size_t proxy_requests() { return rig_.server.requests_to("/api/v2/auth/rfc3161").size(); }

  ScratchHome home_;
  kit::CrlServer crls_;
  // Order matters from here: the signer and the authority are issued by root_ and carry an address
  // from crls_, so both must be declared earlier. The CRL itself is only put in place in the
  // constructor body, once all keys exist.
  kit::Issued root_ = kit::make_root("Deneme Toplu Kök", now_s() - 86400, now_s() + 30 * 86400);
  kit::Issued signer_ = make_signer(root_, crls_.url("/root.crl"));
  kit::KitTsa sig_tsa_{make_tsa(root_, crls_.url("/root.crl"))};
  auth_test::AuthRig rig_;
  std::shared_ptr<auth::SessionManager> session_;
  app::StateRegistry state_;
};

TEST_F(BulkLongTerm, ProxyArchiveSourceFollowsTheSession) {
  // Signed out and nothing to refresh with: no archive timestamp, and the proxy is never asked.
  auto signed_out = std::make_shared<CountingTokens>(std::make_shared<bulk::BulkSessionTokens>(state_));
  bulk::BulkRunServices out_services(rig_.runtime(), proxy(signed_out), settings(true));
  // The held token is asked for first and a refresh is tried once after that. With neither, the
  // answer is no archive source rather than an error.
  EXPECT_EQ(run(rig_.runtime(), out_services.archive_source()).kind, bulk::ArchiveTimestampSource::Kind::None);
  EXPECT_EQ(signed_out->current, 1);
  EXPECT_EQ(signed_out->refreshed, 1);
  const std::string input = bt_file();
  ASSERT_FALSE(input.empty());
  auto upgraded = run(rig_.runtime(), out_services.bulk_ltv_upgrade(input, {}));
  ASSERT_TRUE(upgraded) << upgraded.error().text;
  // Having no archive source does not fail the file. The upgrade still succeeds, just one level
  // lower, at B-LT.
  EXPECT_FALSE(upgraded->archive_timestamp_added);
  EXPECT_EQ(upgraded->status, core::lta::kLevelBLT);
  EXPECT_EQ(proxy_requests(), 0u);

  // A held token: no refresh.
  sign_in();
  auto held = std::make_shared<CountingTokens>(std::make_shared<bulk::BulkSessionTokens>(state_));
  bulk::BulkRunServices in_services(rig_.runtime(), proxy(held), settings(true));
  auto source = run(rig_.runtime(), in_services.archive_source());
  EXPECT_EQ(source.kind, bulk::ArchiveTimestampSource::Kind::Proxy);
  EXPECT_FALSE(source.access_token.empty());
  EXPECT_EQ(held->current, 1);
  // One look at the held token was enough. The empty refresh list on the server confirms that no
  // refresh happened behind the counter either.
  EXPECT_EQ(held->refreshed, 0);
  EXPECT_TRUE(rig_.server.requests_to("/api/v2/auth/refresh").empty());

  // B-LT: no token call at all.
  auto lt_only = std::make_shared<CountingTokens>(std::make_shared<bulk::BulkSessionTokens>(state_));
  bulk::BulkRunServices lt_services(rig_.runtime(), proxy(lt_only), settings(false));
  EXPECT_EQ(run(rig_.runtime(), lt_services.archive_source()).kind, bulk::ArchiveTimestampSource::Kind::None);
  // With the archive flag off the session is not consulted at all, although a valid token is at
  // hand.
  EXPECT_EQ(lt_only->current + lt_only->refreshed, 0);
}

TEST_F(BulkLongTerm, DirectArchiveCarriesTheStoredCredentialOverHttpsOnly) {
  const std::string input = bt_file();
  ASSERT_FALSE(input.empty());
  const auto tls = kit::make_loopback_tls();
  // The authority's certificate comes from a CA made for this test, so its PEM is written to a
  // file whose path goes into the target. Without it the TLS connection would not be trusted.
  kit::write_pem(home_.path() / "tsa-ca.pem", tls.ca_pem);
  kit::KitTsa archive(make_tsa(root_, crls_.url("/root.crl")), &tls);
  kit::TsaKnobs knobs;
  knobs.basic_auth = "Basic dTpnaXpsaQ==";  // u:gizli
  // From now on the authority answers only requests that carry this exact header value, so a
  // finished archive timestamp already shows that the credential arrived.
  archive.set_knobs(knobs);
  const std::string https_url = "https://127.0.0.1:" + std::to_string(archive.port()) + "/ts";
  tsa::BulkTimestampChoice choice{tsa::DirectTarget{https_url, tsa::CredWire{"u", "gizli"}, (home_.path() / "tsa-ca.pem").string()}};
  bulk::BulkRunServices services(rig_.runtime(), choice, settings(true));
  auto upgraded = run(rig_.runtime(), services.bulk_ltv_upgrade(input, {}));
  ASSERT_TRUE(upgraded) << upgraded.error().text;
  EXPECT_TRUE(upgraded->archive_timestamp_added);
  EXPECT_FALSE(upgraded->self_check_code);
  EXPECT_EQ(upgraded->status, core::lta::kLevelBLTA);
  // Just the archive request arrives here, because the signature timestamp in the input came from
  // sig_tsa_.
  ASSERT_EQ(archive.request_heads().size(), 1u);
  EXPECT_NE(archive.request_heads()[0].find("Basic dTpnaXpsaQ=="), std::string::npos);

  const fs::path file = home_.path() / "lta.pdf";
  write_text(file, upgraded->pdf);
  auto env = testsupport::environment_with({});
  auto qpdf = testsupport::run_process({"/usr/bin/qpdf", "--check", file.string()}, env);
  EXPECT_EQ(qpdf.exit_code, 0) << qpdf.out << qpdf.err;
  // pdfsig lists the document timestamp as a second signature, signed by the authority, over the whole file.
  auto pdfsig = testsupport::run_process({"/usr/bin/pdfsig", "-nocert", "-no-ocsp", file.string()}, env);
  // The searches below start at this offset, so the name and the coverage line cannot be matched
  // in the part about the first signature. That one covers an earlier, shorter state of the file.
  const std::size_t second = pdfsig.out.find("Signature #2");
  ASSERT_NE(second, std::string::npos) << pdfsig.out;
  EXPECT_NE(pdfsig.out.find("Common Name: Deneme Toplu Zaman Damgası", second), std::string::npos) << pdfsig.out;
  EXPECT_NE(pdfsig.out.find("Total document signed", second), std::string::npos) << pdfsig.out;

  // Over plain http the credential is never sent: the authority refuses, and the failed archive request keeps
  // the file as it came (no bytes).
  kit::KitTsa plain(make_tsa(root_, crls_.url("/root.crl")));
  // Same demand as the https authority, so the refusal comes from the missing credential and from
  // nothing else.
  plain.set_knobs(knobs);
  tsa::BulkTimestampChoice http_choice{
      tsa::DirectTarget{"http://127.0.0.1:" + std::to_string(plain.port()) + "/ts", tsa::CredWire{"u", "gizli"}, std::nullopt}};
  bulk::BulkRunServices http_services(rig_.runtime(), http_choice, settings(true));
  auto kept = run(rig_.runtime(), http_services.bulk_ltv_upgrade(input, {}));
  // The request did go out, once. Without this the two searches for the credential would prove
  // nothing, as there would be no head to look at.
  ASSERT_EQ(plain.request_heads().size(), 1u);
  EXPECT_EQ(plain.request_heads()[0].find("Authorization"), std::string::npos) << plain.request_heads()[0];
  // Looks for the encoded credential without its padding anywhere in the head, so it would be
  // found under another header name too.
  EXPECT_EQ(plain.request_heads()[0].find("dTpnaXpsaQ"), std::string::npos);
  // Unlike a missing session, which ends in B-LT, an archive request that was made and failed
  // gives an error and no bytes. The caller then keeps the file it already has.
  ASSERT_FALSE(kept);
  EXPECT_FALSE(kept.error().self_check_code);
}

TEST_F(BulkLongTerm, AnUnreadableFileKeepsItsFormWithoutBytes) {
  // Archive is off, so no timestamp is requested from this target; it is there because the
  // services need some choice.
  bulk::BulkRunServices services(rig_.runtime(), tsa::BulkTimestampChoice{tsa::DirectTarget{"http://127.0.0.1:9/", std::nullopt, std::nullopt}},
                                 settings(false));
  auto r = run(rig_.runtime(), services.bulk_ltv_upgrade("not a pdf", {}));
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().self_check_code);
}

// A job that throws gives neither bytes nor a code, so the file keeps its B-T form; the next file's job runs.
TEST_F(BulkLongTerm, AJobThatThrowsGivesNoBytesAndTheNextJobRuns) {
  const std::string input = bt_file();
  ASSERT_FALSE(input.empty());
  // Atomic because the hook may run on a different thread from the test body. The hook holds
  // references to both values, so they are declared before the services and outlive them.
  std::atomic<int> started{0};
  std::atomic<bool> fail{true};
  bulk::LongTermSettings lt = settings(false);
  // Called as a job begins. The count goes up before the throw, so a value of 1 proves that the
  // job started and broke, not that it was skipped.
  lt.on_job_start = [&] {
    ++started;
    if (fail.load()) throw std::runtime_error("upgrade job broke");
  };
  bulk::BulkRunServices services(
      rig_.runtime(), tsa::BulkTimestampChoice{tsa::DirectTarget{"http://127.0.0.1:9/", std::nullopt, std::nullopt}},
      std::move(lt));
  auto thrown = run(rig_.runtime(), services.bulk_ltv_upgrade(input, {}));
  EXPECT_EQ(started.load(), 1);
  ASSERT_FALSE(thrown);
  EXPECT_FALSE(thrown.error().self_check_code);

  // The same services object is used again, with only the hook's behaviour changed, so success
  // shows that the exception did no lasting harm to the run.
  fail = false;
  auto next = run(rig_.runtime(), services.bulk_ltv_upgrade(input, {}));
  EXPECT_EQ(started.load(), 2);
  ASSERT_TRUE(next) << next.error().text;
  EXPECT_EQ(next->status, core::lta::kLevelBLT);
  // The signature covers fixed byte ranges of the signed file, so the upgrade may only add after
  // them. Any change to the earlier bytes would break the signature.
  EXPECT_TRUE(next->pdf.starts_with(input)) << "the upgrade appends to the signed file";
  EXPECT_GT(next->pdf.size(), input.size());
}

TEST_F(BulkLongTerm, SigningContextLogoAndEmblem) {
  const std::string name(64, 'a');
  // The eight signature bytes of a PNG followed by filler. It is not a picture that could be
  // drawn, yet it is accepted, so the logo is judged by its first bytes here.
  std::string png = "\x89PNG\r\n\x1a\n";
  png += std::string(100, 'x');
  write_text(home_.data_dir() / "assets" / (name + ".png"), png);
  // Has the right name and extension but GIF content, so it must be turned down by what it holds.
  write_text(home_.data_dir() / "assets" / (std::string(64, 'b') + ".png"), "GIF89a not a png");
  core::appearance::AppearancePolicy appearance;
  appearance.image_ref = name;
  appearance.show_emblem = true;
  auto ctx = bulk::bulk_signing_context(appearance, 3, {signer_.der}, "Ayşe", "Kök", signer_.der, true);
  // The emblem is switched on as well, and a usable logo takes its place.
  EXPECT_EQ(ctx->image, png);
  EXPECT_TRUE(ctx->legal_note);
  EXPECT_EQ(ctx->level, 3);
  EXPECT_EQ(ctx->certificate, signer_.der);
  EXPECT_EQ(ctx->signer_name, "Ayşe");

  appearance.image_ref = std::string(64, 'b');
  ctx = bulk::bulk_signing_context(appearance, 1, {}, "", "", {}, false);
  // The GIF behind this reference is rejected without an error. As show_emblem is still on, the
  // built-in emblem fills the gap.
  EXPECT_EQ(ctx->image, sign::default_emblem_png());
  EXPECT_FALSE(ctx->legal_note);

  appearance.image_ref = name;
  appearance.show_emblem = false;
  ctx = bulk::bulk_signing_context(appearance, 1, {}, "", "", {}, false);
  // The valid logo is named again, but show_emblem is off, so there is no image at all: the switch
  // governs the logo as well as the built-in emblem.
  EXPECT_FALSE(ctx->image);
}

}  // namespace
