// The preview of a candidate root: what is read from a picked file and what the preview says about it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/trust_fixtures.h"
#include "commands/trust_root_preview.h"
#include "trust/anchors.h"
#include "trust_store/store_fixtures.h"
#include "util/base64.h"

namespace {

using namespace trust_test;
using dravik_zozo_derez::testsupport::ScratchHome;
using dravik_zozo_derez::testsupport::write_text;
namespace cmd = dravik_zozo_derez::commands;

// The warning texts, compared byte for byte. The same order applies when a certificate earns
// several of them, as the test with the old weak root shows.
const std::string kNotCa = "Bu sertifika bir sertifika otoritesi (CA) sertifikası değil.";
const std::string kExpired = "Bu sertifikanın geçerlilik süresi dolmuş.";
const std::string kShortRsa = "Bu sertifikanın RSA anahtarı 2048 bitten kısa.";
const std::string kSha1 = "Bu sertifika SHA-1 ile imzalanmış.";
const std::string kIntermediate =
    "Bu sertifika bir kök değil, başka bir sertifika otoritesinin verdiği bir ara sertifika. Güvenilen kök olarak "
    "eklenirse, onu veren kök ve bu sertifikanın iptal durumu denetlenmeden verdiği her imzaya güvenilir.";

// Scripts the file picker of the host and sends the preview command through the whole command
// road, with the scratch home holding the picked files.
class TrustRootPreview : public ::testing::Test {
 protected:
  // Sets the picker's answer first, because the command carries no path of its own: it opens the
  // dialog and reads whatever file that returns.
  Value preview_file(const fs::path& path) {
    rig_.host.open_answer = std::vector<std::string>{path.string()};
    return call(rig_, "trust_root_preview_file");
  }
  ScratchHome home_;
  kit::ShellRig rig_;
};

// Runs one table of files through the picker. A file either previews as the first root, with every
// field checked, or fails with the given text.
TEST_F(TrustRootPreview, PickedFilesAndWhatTheyHold) {
  const Der root = make_root("Deneme Kok");
  const Der second = make_root("Ikinci Kok");
  write_der(home_.path() / "kok.der", root);
  write_text(home_.path() / "zincir.pem", kit::to_pem(root) + kit::to_pem(second));
  // The PEM frame is right but "@" is no base64 symbol, so finding the frame is not enough.
  write_text(home_.path() / "bozuk.pem", "-----BEGIN CERTIFICATE-----\n@@@@\n-----END CERTIFICATE-----\n");
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  // A well-formed DER structure of another kind, which must not pass for a certificate.
  const Der crl = kit::make_crl({{"CN", "CRL"}}, shared_key(), now, now + 86400);
  write_der(home_.path() / "liste.crl.der", crl);
  // 262,134 newlines and 10 digits make exactly 262,144 bytes, the largest size still read; the
  // next file is one byte longer and is refused for its size.
  write_text(home_.path() / "tam.pem", std::string(262144 - 10, '\n') + "0123456789");
  write_text(home_.path() / "buyuk.pem", std::string(262145, '\n'));
  // Opening a named pipe for reading normally waits until somebody writes. Nobody does here, so a
  // plain open would hang until call() gives up; the command has to answer with a read error
  // instead.
  ASSERT_EQ(::mkfifo((home_.path() / "boru.crt").c_str(), 0600), 0);

  const std::string not_cert =
      "Dosya geçerli bir sertifika değil. PEM (.pem/.crt) veya DER (.der/.crt) biçiminde bir X.509 sertifikası seçin.";
  struct Case {
    std::string file;
    std::string failure;  // empty: previews `root`
  };
  const std::vector<Case> cases = {
      {"kok.der", ""},
      {"zincir.pem", ""},  // a chain previews its first certificate
      {"bozuk.pem", not_cert},
      {"liste.crl.der", not_cert},
      {"tam.pem", not_cert},  // 262,144 bytes are read; they are just not a certificate
      {"buyuk.pem", "Dosya bir sertifika için çok büyük."},
      {"boru.crt", "Dosya okunamadı. Lütfen tekrar deneyin."},
      {"yok.crt", "Dosya okunamadı. Lütfen tekrar deneyin."},
  };
  for (const auto& c : cases) {
    Value a = preview_file(home_.path() / c.file);
    if (!c.failure.empty()) {
      EXPECT_EQ(a["ok"], false) << c.file;
      EXPECT_EQ(a["value"], c.failure) << c.file;
      continue;
    }
    ASSERT_EQ(a["ok"], true) << c.file << a.dump();
    const Value& p = a["value"];
    // Collects the keys in the order of the answer, so a renamed, extra, missing or moved field
    // fails the comparison.
    std::vector<std::string> keys;
    for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"subject_cn", "issuer_cn", "not_after", "sha256", "der_b64",
                                              "already_trusted", "refusal", "warnings"}));
    EXPECT_EQ(p["subject_cn"], "Deneme Kok");
    EXPECT_EQ(p["sha256"], digest(root));
    // The DER bytes in base64 even when the picked file was PEM: the form that trust_root_add
    // takes as derB64.
    EXPECT_EQ(p["der_b64"], dravik_qes_core::util::base64_encode(root));
    EXPECT_EQ(p["already_trusted"], false);
    EXPECT_TRUE(p["refusal"].is_null());
    EXPECT_TRUE(p["warnings"].empty());
  }
  // The picker was asked once per call, with its title and filter, from the calling window.
  ASSERT_EQ(rig_.host.open_dialogs.size(), cases.size());
  const auto& d = rig_.host.open_dialogs.front();
  EXPECT_EQ(d.parent, "main");
  EXPECT_EQ(d.options.title, "Kök sertifika seç");
  ASSERT_EQ(d.options.filters.size(), 1u);
  EXPECT_EQ(d.options.filters[0].name, "Sertifika");
  EXPECT_EQ(d.options.filters[0].patterns, (std::vector<std::string>{"*.crt", "*.pem", "*.der", "*.cer"}));
}

TEST_F(TrustRootPreview, CancelledOrDroppedPicker) {
  // An empty answer stands for a cancelled picker, which is no error: ok with a null value. A
  // dropped one, set further down, is reported as a failure.
  rig_.host.open_answer = std::nullopt;
  Value a = call(rig_, "trust_root_preview_file");
  EXPECT_EQ(a["ok"], true);
  EXPECT_TRUE(a["value"].is_null());
  rig_.host.open_drops = true;
  a = call(rig_, "trust_root_preview_file");
  EXPECT_EQ(a["ok"], false);
  EXPECT_EQ(a["value"], "Dosya seçme penceresi beklenmedik şekilde kapandı");
}

TEST_F(TrustRootPreview, OldWeakRootListsFourWarningsInOrder) {
  // An expired, RSA-1024, SHA-1 self-signed certificate without cA.
  kit::CertSpec spec;
  spec.subject = {{"CN", "Eski Kok"}};
  spec.not_before = kit::utc(2000, 1, 1);
  spec.not_after = kit::utc(2001, 1, 1);
  spec.extensions = {{"basicConstraints", "critical,CA:FALSE"}};
  spec.md = EVP_sha1();
  const fs::path cert = home_.path() / "eski.pem";
  write_text(cert, kit::to_pem(kit::make_cert(spec, kit::make_rsa_key(1024))));
  Value a = preview_file(cert);
  ASSERT_EQ(a["ok"], true) << a.dump();
  // The order matters in this comparison. The certificate is self-signed, so the intermediate
  // warning is absent.
  EXPECT_EQ(a["value"]["warnings"], Value(std::vector<std::string>{kNotCa, kExpired, kShortRsa, kSha1}));
  // The preview still answers ok: a refusal is a field beside the warnings, not a failed command.
  // The first 30 bytes are ASCII, so the cut splits no letter.
  EXPECT_EQ(a["value"]["refusal"].get<std::string>().substr(0, 30), "Bu sertifika, sertifika imzala");
}

// Starts from a root without warnings and changes one property at a time, so each expected list
// holds a single text. The time is passed in, which keeps the results independent of the clock.
TEST(TrustRootWarnings, EachConditionAlone) {
  const std::int64_t now = 2'000'000'000;
  kit::CertSpec spec;
  spec.subject = {{"CN", "Kok"}};
  spec.not_before = now - 86400;
  spec.not_after = now + 86400;
  spec.extensions = kit::ca_extensions();
  const Der good = kit::make_cert(spec, shared_key());
  EXPECT_TRUE(cmd::root_warnings(good, now).empty());
  // not_after is now + 86400, so one second past it counts as expired, while the line below checks
  // the exact end.
  EXPECT_EQ(cmd::root_warnings(good, now + 86401), std::vector<std::string>{kExpired});
  EXPECT_TRUE(cmd::root_warnings(good, now + 86400).empty()) << "the last second still counts";
  kit::CertSpec no_bc = spec;
  // The right to sign certificates in keyUsage does not make up for missing basicConstraints.
  no_bc.extensions = {{"keyUsage", "critical,keyCertSign"}};
  EXPECT_EQ(cmd::root_warnings(kit::make_cert(no_bc, shared_key()), now), std::vector<std::string>{kNotCa});
  kit::CertSpec sha1 = spec;
  sha1.md = EVP_sha1();
  // 2048 bits keep the key length warning out, leaving SHA-1 as the one finding.
  EXPECT_EQ(cmd::root_warnings(kit::make_cert(sha1, kit::make_rsa_key(2048)), now), std::vector<std::string>{kSha1});
  EXPECT_EQ(cmd::root_warnings(kit::make_cert(spec, kit::make_rsa_key(1024)), now), std::vector<std::string>{kShortRsa});
  // Bytes that do not parse give an empty list and no exception, so an empty list alone does not
  // prove a good certificate.
  EXPECT_TRUE(cmd::root_warnings(Der{1, 2, 3}, now).empty());
  // A CA issued by another CA is no root: trusted as one, nothing above it would be examined.
  kit::CertSpec sub = spec;
  sub.subject = {{"CN", "Ara ESHS"}};
  // The last two arguments are the issuer's name and key, which makes this a CA certificate signed
  // by the root above instead of by itself.
  EXPECT_EQ(cmd::root_warnings(kit::make_cert(sub, kit::make_rsa_key(2048), spec.subject, shared_key()), now),
            std::vector<std::string>{kIntermediate});
  // The leaf of that CA gets the not-a-CA warning alone: it is refused anyway.
  kit::CertSpec leaf = no_bc;
  leaf.subject = {{"CN", "Kişi"}};
  EXPECT_EQ(cmd::root_warnings(kit::make_cert(leaf, kit::make_rsa_key(2048), spec.subject, shared_key()), now),
            std::vector<std::string>{kNotCa});
}

// Being trusted already and being refused are separate results: a built-in root sets just the
// first, an intermediate or a leaf gets a refusal text.
TEST(TrustRootRefusal, EmbeddedAnchorsIntermediatesAndLeaves) {
  ScratchHome home;
  const auto anchors = dravik_qes_core::trust::embedded_anchor_set();
  ASSERT_FALSE(anchors.empty());
  auto built_in = cmd::build_root_preview(anchors.front());
  ASSERT_TRUE(built_in);
  EXPECT_TRUE(built_in->already_trusted);
  EXPECT_FALSE(built_in->refusal);
  // A copy re-signed with the same subject and key is the same CA.
  auto copy = store_test::embedded_root_copy();
  ASSERT_TRUE(copy);
  // Different bytes (the last signature byte), same subject and key.
  Der reencoded = *copy;
  // Flips one bit in the signature, the last part of a DER certificate. Subject and key stay
  // intact, so recognising it shows that roots are matched by those two and not by their bytes or
  // digest.
  reencoded.back() ^= 0x01;
  ASSERT_NE(reencoded, *copy);
  auto again = cmd::build_root_preview(reencoded);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->already_trusted);
  EXPECT_FALSE(again->refusal);

  // The providers' intermediates are not in every tree; where they are, each is refused as one.
  for (const auto& der : dravik_qes_core::trust::embedded_sub_cas()) {
    auto sub = cmd::build_root_preview(der);
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->refusal,
              "Bu bir ara sertifika (sertifika hizmet sağlayıcısının alt sertifikası) ve uygulamada zaten bulunuyor. "
              "Ara sertifikalar güvenilen kök olarak eklenemez, çünkü bu durumda iptal durumları denetlenemez.");
  }
  auto leaf = cmd::build_root_preview(make_root("Kisi", false));
  ASSERT_TRUE(leaf);
  // A leaf gets both a warning and a refusal. The warning describes the certificate; the refusal
  // says why it cannot be added.
  EXPECT_EQ(leaf->warnings, std::vector<std::string>{kNotCa});
  EXPECT_EQ(leaf->refusal,
            "Bu sertifika, sertifika imzalamaya yetkili bir sertifika hizmet sağlayıcısı sertifikası değil (örneğin "
            "bir kişiye veya kuruluşa düzenlenmiş bir son kullanıcı sertifikası). Güvenilen kök olarak yalnızca bu tür "
            "sertifikalar eklenebilir.");
}

}  // namespace
