// A SoftHSM2 token for the tests that sign through the real signing child.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "app_dirs/digest.h"
#include "pades_test_support.h"
#include "pkcs11/certs.h"
#include "pkcs11/loader.h"
#include "pkcs11/module_file.h"
#include "support/temp_dir.h"
#include "worker/sign_child.h"

namespace pades_test {

inline const char* kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";
// card_sign passes the length of this PIN as a literal 6, so a PIN of another length has to be
// changed there too.
inline const char* kPin = "123456";

// A token in its own folder with an RSA-2048 key (id 01) and a P-256 key (id 02), each with its
// certificate on the token, and a data folder whose config.json approves the module.
class SoftHsmToken : public ::testing::Test {
 protected:
  // The order matters: the configuration file and the two environment variables must be in place
  // before the first tool runs and before this process loads the module, or they would work on the
  // user's own tokens and home folder.
  void SetUp() override {
    // The skip returns from SetUp and the test body does not run, so no test sees the members half
    // filled.
    if (!std::filesystem::exists(kSoftHsm)) GTEST_SKIP() << "SoftHSM2 is not installed";
    // Symbolic links are resolved once, and the same path is then used for the hash, for
    // config.json, for the tools and for the signing child.
    module_ = std::filesystem::canonical(kSoftHsm).string();
    dravik_test::write_file(dir_ / "softhsm2.conf", "directories.tokendir = " + (dir_ / "tokens").string() + "\n");
    std::filesystem::create_directories(dir_ / "tokens");
    std::filesystem::create_directories(dir_ / "home" / ".dravik-qes");
    conf_ = std::make_unique<dravik_test::ScopedEnv>("SOFTHSM2_CONF", (dir_ / "softhsm2.conf").string());
    home_ = std::make_unique<dravik_test::ScopedEnv>("HOME", (dir_ / "home").string());
    // The token goes into whichever slot is free, so no slot number is fixed here; card_sign takes
    // it from the listed certificate.
    run({"softhsm2-util", "--init-token", "--free", "--label", "dravik-test", "--pin", kPin, "--so-pin", "12345678"});
    for (const auto& [id, type, cn] : {std::tuple{"01", "rsa:2048", "Kart RSA"}, std::tuple{"02", "EC:prime256v1", "Kart EC"}}) {
      run({"pkcs11-tool", "--module", module_, "--login", "--pin", kPin, "--keypairgen", "--key-type", type, "--id", id,
           "--label", cn});
      auto pub = dir_ / (std::string(id) + ".pub");
      run({"pkcs11-tool", "--module", module_, "--read-object", "--type", "pubkey", "--id", id, "-o", pub.string()});
      // The key pair is made on the token and only its public half is read out to be certified, so
      // every signature by this key has to come from the token.
      auto signer = dravik_test::certify_public_key(dravik_test::to_bytes(dravik_test::read_file(pub)), cn);
      auto cert = dravik_test::put_file(dir_.path(), std::string(id) + ".cer", dravik_test::to_string(signer.cert_der));
      run({"pkcs11-tool", "--module", module_, "--login", "--pin", kPin, "--write-object", cert.string(), "--type",
           "cert", "--id", id, "--label", cn});
      signers_.push_back(std::move(signer));
    }
    // The approval in config.json is tied to the module's content by this hash, so it is computed
    // from the installed file and not written down as a constant.
    auto sha = app_dirs::file_sha256_hex(module_);
    ASSERT_TRUE(sha);
    dravik_test::write_file(dir_ / "home" / ".dravik-qes" / "config.json",
                            "{\"pkcs11_module_path\":\"" + module_ + "\",\"pkcs11_module_sha256\":\"" + *sha + "\"}");
    // The certificates as the token layer lists them.
    auto file = pkcs11::open_module_file(module_);
    ASSERT_TRUE(file);
    auto loaded = pkcs11::pkcs11_load_module(*file, std::nullopt);
    ASSERT_TRUE(loaded);
    auto scan = pkcs11::pkcs11_list_certs(*loaded);
    ASSERT_TRUE(scan);
    certs_ = scan->certs;
    // One certificate for each key made above. Another count means that the listing missed one or
    // saw a foreign token.
    ASSERT_EQ(certs_.size(), 2u);
  }

  // A failed check returns from run only, so SetUp carries on with its next step, but gtest then
  // does not start the test body.
  void run(const std::vector<std::string>& argv) {
    auto r = dravik_test::run_with_deadline(argv);
    ASSERT_EQ(r.exit_code, 0) << argv[0] << ": " << r.out;
  }

  // The tools take the id as hexadecimal text, so "01" there is the single byte 1 here. The
  // reference points into certs_ and holds as long as that vector is not changed.
  const pkcs11::CertInfo& cert_with_id(std::uint8_t id) {
    for (const auto& c : certs_) {
      if (c.ckaid == std::vector<std::uint8_t>{id}) return c;
    }
    throw std::runtime_error("certificate not listed");
  }

  // prepare → sealrunner signs the digest on the token.
  struct CardSigned {
    pades::PreparedPdf prepared;
    std::vector<std::uint8_t> signature;
  };
  // Prepares the PDF with the certificate of the chosen id and has the child sign on the token.
  // Any failure is recorded here, so a caller that gets nullopt only needs to stop.
  std::optional<CardSigned> card_sign(const std::string& input, std::uint8_t id, const pades::PlacementInput& placement,
                                      const appearance::ResolvedAppearance& app, bool timestamped) {
    const pkcs11::CertInfo& cert = cert_with_id(id);
    auto prepared = pades::pades_prepare(input, placement, app, cert.der, {}, test_time(), timestamped);
    if (!prepared) {
      ADD_FAILURE() << prepared.error().display();
      return std::nullopt;
    }
    // What gets signed is the digest of the signed attributes, not of the PDF itself, and the kind
    // of key takes part in choosing it.
    auto digest = x509::digest_for_key_kind(prepared->key_kind, prepared->signed_attrs);
    worker::SignChildArgs args;
    args.program = std::string(DRAVIK_BINARY_DIR) + "/sealrunner/sealrunner";
    args.module_path = module_;
    args.digest = digest;
    args.ckaid = cert.ckaid;
    args.key_kind = prepared->key_kind;
    args.slot_id = cert.slot_id;
    // Serial and label go along with the slot number, so the child is told which token it should
    // find there.
    args.expected = pkcs11::ExpectedToken{cert.token.serial, cert.token.label};
    args.pin = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kPin), 6);
    args.cert_der = cert.der;
    auto sig = worker::run_sign_child(args);
    if (!sig) {
      ADD_FAILURE() << pkcs11::token_worker_error_text(sig.error());
      return std::nullopt;
    }
    return CardSigned{std::move(*prepared), std::move(*sig)};
  }

  // prepare → sealrunner signs the digest on the token → CMS → embed.
  Signed sign(const std::string& input, std::uint8_t id, const pades::PlacementInput& placement,
              const appearance::ResolvedAppearance& app) {
    auto card = card_sign(input, id, placement, app, false);
    // card_sign has already recorded the failure, so an empty result is enough.
    if (!card) return {};
    auto* prepared = &card->prepared;
    auto* sig = &card->signature;
    // Has to run before the embedding, which takes the PDF out of the prepared value.
    auto cms = pades::cms_build(*prepared, *sig);
    if (!cms) {
      ADD_FAILURE() << cms.error().display();
      return {};
    }
    auto out = pades::cms_embed(std::move(prepared->pdf), prepared->contents_offset, prepared->contents_len, *cms);
    if (!out) {
      ADD_FAILURE() << out.error().display();
      return {};
    }
    Signed s;
    s.pdf = std::move(*out);
    // The pdf inside prepared was handed to cms_embed above, so the signed document is to be read
    // from s.pdf; the other fields are still as prepared.
    s.prepared = std::move(*prepared);
    return s;
  }

  // Declared first and so destroyed last: the environment settings that point into this folder go
  // before it does.
  dravik_test::TempDir dir_;
  std::string module_;
  std::unique_ptr<dravik_test::ScopedEnv> conf_, home_;
  // In the order of creation: the RSA signer first, then the P-256 one.
  std::vector<dravik_test::TestSigner> signers_;
  // In the order the token layer lists them, which need not be the order of creation, so look them
  // up through cert_with_id.
  std::vector<pkcs11::CertInfo> certs_;
};

}  // namespace pades_test
