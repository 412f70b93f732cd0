// The built-in tables as this flavour embeds them (every row, stand-ins for the providers' files):
// their sizes and sets, the stand-ins' shapes, the international roots against Debian's copies, a path
// through a stand-in intermediate, and built-in certificates decoded once per process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "kit/cert_factory.h"
#include "support/temp_dir.h"
#include "trust/anchor_rows.h"
#include "trust/anchors.h"
#include "trust/chain.h"

namespace {

namespace fs = std::filesystem;
namespace v = dravik_qes_core::trust;
namespace x509 = dravik_qes_core::x509;
using dravik_test::Bytes;
using dravik_test::utc;

const fs::path kAnchorDir = fs::path(DRAVIK_EMBEDDED_ANCHOR_DIR);

// The DER of one row of a table, found by file name.
Bytes row_der(std::string_view table, std::string_view file) {
  for (const auto& row : v::embedded_anchor_rows()) {
    if (row.table == table && row.file_name == file) {
      return *v::pem_to_der(std::span<const std::uint8_t>(row.bytes, *row.size));
    }
  }
  ADD_FAILURE() << "no row " << table << "/" << file;
  return {};
}

// The private key kept beside a stand-in; null when the row holds a provider's own file.
dravik_test::Key standin_key(std::string_view table, std::string_view file) {
  const fs::path path = kAnchorDir / table / (std::string(file) + ".key");
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return dravik_test::Key(key, EVP_PKEY_free);
}

Bytes subject_der(const Bytes& cert_der) {
  auto c = dravik_test::parse(cert_der);
  return x509::name_der(X509_get_subject_name(c.get()));
}

// A built-in intermediate whose stand-in comes with its key, and a signing leaf issued under it; none when the
// row holds the provider's own file.
constexpr std::string_view kStandInIntermediate = "turktelekom-mobil-nes-ecc-s7.crt";
std::optional<Bytes> leaf_under_builtin_intermediate() {
  auto issuer_key = standin_key("embedded_sub_cas", kStandInIntermediate);
  if (!issuer_key) return std::nullopt;
  dravik_test::CertSpec spec;
  spec.subject = {{"C", "TR"}, {"CN", "Mobil İmza Sahibi"}};
  spec.not_before = utc(2024, 1, 1);
  spec.not_after = utc(2027, 1, 1);
  spec.extensions = dravik_test::leaf_extensions();
  spec.md = EVP_sha384();
  spec.issuer_name_der = subject_der(row_der("embedded_sub_cas", kStandInIntermediate));
  return dravik_test::make_cert(spec, dravik_test::make_ec_key("P-256"), {}, issuer_key);
}

TEST(BuiltinTables, EveryRowAndSetIsBuilt) {
  EXPECT_EQ(v::embedded_tr_roots().size(), 18u);
  EXPECT_EQ(v::embedded_intl_roots_1().size(), 6u);
  EXPECT_EQ(v::embedded_intl_roots_2().size(), 2u);
  EXPECT_EQ(v::embedded_own_pki().size(), 2u);
  EXPECT_EQ(v::embedded_sub_cas().size(), 23u);
  EXPECT_EQ(v::builtin_certs().size(), 51u);
  // Every built-in certificate decodes, and the identity read from its bytes in place is the one its decoded
  // form gives (searches match undecoded built-in certificates by it).
  for (const auto& c : v::builtin_certs()) {
    ASSERT_NE(c.parsed(), nullptr);
    EXPECT_EQ(c.identity, x509::cert_identity(c.parsed()));
    EXPECT_EQ(x509::cert_der(c.parsed()), c.der);
    EXPECT_EQ(c.parsed(), c.parsed());
  }

  const auto anchors = v::embedded_anchor_set();
  const auto timestamp = v::timestamp_anchor_set();
  EXPECT_EQ(anchors.size(), 28u);
  EXPECT_EQ(timestamp.size(), 26u);
  for (const auto& sub : v::embedded_sub_cas()) {
    EXPECT_EQ(std::count(anchors.begin(), anchors.end(), sub), 0);
    EXPECT_EQ(std::count(timestamp.begin(), timestamp.end(), sub), 0);
  }
  // The Kamu SM set is rows 11 to 15 of the Turkish roots, in order.
  const auto tr = v::embedded_tr_roots();
  const std::vector<Bytes> rows_11_to_15(tr.begin() + 10, tr.begin() + 15);
  EXPECT_EQ(v::kamusm_anchor_set(), rows_11_to_15);
  EXPECT_EQ(rows_11_to_15.front(), row_der("embedded_tr_roots", "kamusm-kurumsal-root-v2.crt"));
  EXPECT_EQ(rows_11_to_15.back(), row_der("embedded_tr_roots", "kamusm-nes-root-v7.crt"));
}

TEST(BuiltinTables, TurkishRootsAndIntermediatesAreCasThatChain) {
  const auto roots = v::embedded_tr_roots();
  for (const auto& der : roots) {
    auto c = dravik_test::parse(der);
    SCOPED_TRACE(*x509::name_common_name(X509_get_subject_name(c.get())));
    EXPECT_TRUE(x509::is_self_issued(c.get()));
    EXPECT_EQ(x509::verify_link_signature(c.get(), c.get()), x509::SignatureValueCheck::Verified);
    EXPECT_TRUE(v::is_ca_certificate(der));
    auto ku = x509::key_usage_bits(*x509::find_extension(c.get(), "2.5.29.15"));
    ASSERT_TRUE(ku);
    EXPECT_EQ(*ku & 0x60, 0x60);  // keyCertSign and cRLSign
  }
  // Every intermediate is a CA signed by the key of the Turkish root that bears its issuer name.
  for (const auto& der : v::embedded_sub_cas()) {
    auto c = dravik_test::parse(der);
    SCOPED_TRACE(*x509::name_common_name(X509_get_subject_name(c.get())));
    EXPECT_TRUE(v::is_ca_certificate(der));
    EXPECT_FALSE(x509::is_self_issued(c.get()));
    const Bytes issuer = x509::name_der(X509_get_issuer_name(c.get()));
    auto root = std::find_if(roots.begin(), roots.end(), [&](const Bytes& r) { return subject_der(r) == issuer; });
    ASSERT_NE(root, roots.end());
    auto root_cert = dravik_test::parse(*root);
    EXPECT_EQ(x509::verify_link_signature(c.get(), root_cert.get()), x509::SignatureValueCheck::Verified);
  }
}

// The stand-ins carry their row's names, key, signature algorithm, period, pathLenConstraint and form.
TEST(BuiltinTables, StandInsHaveTheShapeOfTheirRows) {
  struct Row {
    std::string table, file, cn, issuer_cn;
    int key_type;  // EVP_PKEY_RSA or EVP_PKEY_EC
    int bits;
    int sig_nid;
    std::int64_t from, to;  // the first and the last day of the period
    int path_len;           // -1: none
    bool pem;
  };
  const std::vector<Row> rows = {
      {"embedded_tr_roots", "arkimza-root-ecc-s1.crt", "ArkSigner ECC Kök Elektronik Sertifika Hizmet Sağlayıcısı S1",
       "ArkSigner ECC Kök Elektronik Sertifika Hizmet Sağlayıcısı S1", EVP_PKEY_EC, 521, NID_ecdsa_with_SHA512,
       utc(2023, 8, 4), utc(2033, 8, 4), -1, false},
      {"embedded_tr_roots", "etugra-root-rsa.crt", "E-Tugra Certification Authority Root NES RSA v3",
       "E-Tugra Certification Authority Root NES RSA v3", EVP_PKEY_RSA, 4096, NID_sha256WithRSAEncryption,
       utc(2020, 3, 2), utc(2030, 2, 28), -1, false},
      {"embedded_tr_roots", "kamusm-kurumsal-root-v2.crt", "KamuSM Kurumsal Kök Sertifika Hizmet Sağlayıcısı - Sürüm 2",
       "KamuSM Kurumsal Kök Sertifika Hizmet Sağlayıcısı - Sürüm 2", EVP_PKEY_EC, 384, NID_ecdsa_with_SHA384,
       utc(2022, 8, 11), utc(2042, 8, 11), -1, true},
      {"embedded_sub_cas", "eguven-subca-s6.crt", "E-GUVEN Nitelikli Elektronik Sertifika Hizmet Saglayicisi S6",
       "E-GUVEN Kok Elektronik Sertifika Hizmet Saglayicisi S6", EVP_PKEY_RSA, 2048, NID_sha256WithRSAEncryption,
       utc(2020, 1, 15), utc(2029, 12, 4), -1, false},
      {"embedded_sub_cas", "turktrust-subca-h8.crt", "TÜRKTRUST Nitelikli Elektronik Sertifika Hizmetleri H8",
       "TÜRKTRUST Elektronik Sertifika Hizmet Sağlayıcısı H8", EVP_PKEY_EC, 521, NID_ecdsa_with_SHA512,
       utc(2020, 4, 9), utc(2030, 3, 8), 0, false},
      {"embedded_sub_cas", "etugra-subca-rsa.crt", "E-Tuğra Nitelikli Elektronik Sertifika Hizmet Sağlayıcısı RSA v3",
       "E-Tugra Certification Authority Root NES RSA v3", EVP_PKEY_RSA, 2048, NID_sha256WithRSAEncryption,
       utc(2020, 3, 2), utc(2030, 2, 28), 0, false},
      {"embedded_sub_cas", "egmsm-nes-subca-s7.crt", "EGM NİTELİKLİ ELEKTRONİK SERTİFİKA HİZMETLERİ",
       "Kamu SM Kök Sertifika Hizmet Sağlayıcısı - Sürüm 7", EVP_PKEY_EC, 384, NID_ecdsa_with_SHA384,
       utc(2026, 6, 19), utc(2035, 6, 19), 0, true},
  };
  std::size_t checked = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.file);
    if (!standin_key(r.table, r.file)) continue;  // a provider's own file: its details are its own
    ++checked;
    std::ifstream in(kAnchorDir / r.table / r.file, std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored.starts_with("-----BEGIN CERTIFICATE-----"), r.pem);
    auto c = dravik_test::parse(row_der(r.table, r.file));
    EXPECT_EQ(x509::name_common_name(X509_get_subject_name(c.get())), r.cn);
    EXPECT_EQ(x509::name_common_name(X509_get_issuer_name(c.get())), r.issuer_cn);
    EXPECT_EQ(EVP_PKEY_get_base_id(X509_get0_pubkey(c.get())), r.key_type);
    EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(c.get())), r.bits);
    EXPECT_EQ(X509_get_signature_nid(c.get()), r.sig_nid);
    EXPECT_EQ(v::chain::leaf_validity(c.get(), r.from), v::chain::LeafValidity::Valid);
    EXPECT_EQ(v::chain::leaf_validity(c.get(), r.from - 1), v::chain::LeafValidity::NotYetValid);
    EXPECT_EQ(v::chain::leaf_validity(c.get(), r.to + 86399), v::chain::LeafValidity::Valid);
    EXPECT_EQ(v::chain::leaf_validity(c.get(), r.to + 86400), v::chain::LeafValidity::Expired);
    auto bc = x509::basic_constraints(c.get());
    ASSERT_TRUE(bc);
    EXPECT_TRUE(bc->ca);
    EXPECT_EQ(bc->path_len ? int(*bc->path_len) : -1, r.path_len);
  }
  EXPECT_GT(checked, 0u) << "no stand-in rows: the test flavour should make them";
}

// Debian's ca-certificates files, by row file name.
TEST(BuiltinTables, InternationalRootsAreDebiansCertificates) {
  const std::vector<std::pair<std::string, std::string>> intl_1 = {
      {"quovadis-root-ca1-g3.crt", "QuoVadis_Root_CA_1_G3.crt"},
      {"quovadis-root-ca2-g3.crt", "QuoVadis_Root_CA_2_G3.crt"},
      {"digicert-global-root-g2.crt", "DigiCert_Global_Root_G2.crt"},
      {"globalsign-root-r3.crt", "GlobalSign_Root_CA_-_R3.crt"},
      {"globalsign-root-r6.crt", "GlobalSign_Root_CA_-_R6.crt"},
      {"dtrust-root-class3-ca2-2009.crt", "D-TRUST_Root_Class_3_CA_2_2009.crt"},
  };
  const std::vector<std::pair<std::string, std::string>> intl_2 = {
      {"digicert-trusted-root-g4.crt", "DigiCert_Trusted_Root_G4.crt"},
      {"sslcom-root-ca-rsa.crt", "SSL.com_Root_Certification_Authority_RSA.crt"},
  };
  auto check = [](const std::string& table, const std::vector<Bytes>& built,
                  const std::vector<std::pair<std::string, std::string>>& files) {
    ASSERT_EQ(built.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i].first);
      EXPECT_EQ(built[i], row_der(table, files[i].first));
      auto r = dravik_test::run_command({"/usr/bin/openssl", "x509", "-outform", "DER", "-in",
                                         "/usr/share/ca-certificates/mozilla/" + files[i].second});
      ASSERT_EQ(r.exit_code, 0);
      EXPECT_EQ(built[i], Bytes(r.out.begin(), r.out.end()));
    }
  };
  check("embedded_intl_roots_1", v::embedded_intl_roots_1(), intl_1);
  check("embedded_intl_roots_2", v::embedded_intl_roots_2(), intl_2);
}

// A signature that carries only its leaf finds its path through the built-in intermediate.
TEST(BuiltinTables, LoneLeafChainsThroughABuiltInIntermediate) {
  const auto made = leaf_under_builtin_intermediate();
  if (!made) GTEST_SKIP() << "the provider's own intermediate is built in: no key to issue a leaf with";
  const Bytes& leaf = *made;
  const Bytes inter = row_der("embedded_sub_cas", kStandInIntermediate);
  const Bytes root = row_der("embedded_tr_roots", "eguven-root-s7.crt");

  auto parsed = dravik_test::parse(leaf);
  const std::int64_t when = utc(2025, 6, 1);

  auto out = v::chain::evaluate(parsed.get(), {}, v::embedded_anchor_set(), when, false);
  ASSERT_TRUE(out.trusted) << (out.code ? v::chain_code_name(*out.code) : "");
  ASSERT_EQ(out.path.size(), 3u);
  EXPECT_EQ(out.path[1], inter);
  EXPECT_EQ(out.path[2], root);
  EXPECT_EQ(out.anchor_der, root);
  EXPECT_EQ(out.anchor_cn, "E-GÜVEN Kök Elektronik Sertifika Hizmet Sağlayıcısı S7");
  EXPECT_EQ(v::provider_label_for_issuer(x509::name_der(X509_get_issuer_name(parsed.get()))), "E-Güven");
  EXPECT_EQ(v::evaluate_cert_chain(leaf, {}, v::embedded_anchor_set(), {}, when), 0);

  // Without its root among the anchors the intermediate leads nowhere.
  auto kamusm = v::chain::evaluate(parsed.get(), {}, v::kamusm_anchor_set(), when, false);
  EXPECT_FALSE(kamusm.trusted);
  EXPECT_EQ(kamusm.code, v::chain::ChainCode::NoIssuerFound);

  // openssl finds the same path.
  dravik_test::TempDir dir;
  dravik_test::write_file(dir / "root.pem", dravik_test::to_pem(root));
  dravik_test::write_file(dir / "inter.pem", dravik_test::to_pem(inter));
  dravik_test::write_file(dir / "leaf.pem", dravik_test::to_pem(leaf));
  auto r = dravik_test::run_command({"/usr/bin/openssl", "verify", "-attime", std::to_string(when), "-CAfile",
                                     (dir / "root.pem").string(), "-untrusted", (dir / "inter.pem").string(),
                                     (dir / "leaf.pem").string()});
  EXPECT_EQ(r.exit_code, 0) << r.out;
}

// Built-in certificates are decoded once per process at most: neither the sets, nor embedded_root_kind, nor a
// chain evaluation against all of them decodes one again.
TEST(BuiltinTables, BuiltInCertificatesAreDecodedOnce) {
  auto user = dravik_test::make_root("Kullanıcı Kökü", utc(2025, 1, 1), utc(2030, 1, 1));
  auto leaf = dravik_test::issue(user, [] {
    dravik_test::CertSpec s;
    s.subject = {{"CN", "Yaprak"}};
    s.not_before = utc(2025, 1, 1);
    s.not_after = utc(2030, 1, 1);
    s.extensions = dravik_test::leaf_extensions();
    return s;
  }());
  auto parsed = dravik_test::parse(leaf.der);
  const std::int64_t when = utc(2026, 1, 1);
  const auto anchors = v::embedded_anchor_set();
  // Warm up whatever is built on first use.
  (void)v::embedded_root_kind(anchors.front());
  (void)v::chain::evaluate(parsed.get(), {}, anchors, when, false);

  auto decodes = [](auto&& fn) {
    const std::uint64_t before = x509::certificate_decode_count();
    fn();
    return x509::certificate_decode_count() - before;
  };
  EXPECT_EQ(decodes([] {
              (void)v::embedded_anchor_set();
              (void)v::timestamp_anchor_set();
              (void)v::kamusm_anchor_set();
              (void)v::embedded_sub_cas();
            }),
            0u);
  for (const auto& der : anchors) EXPECT_EQ(decodes([&] { EXPECT_EQ(v::embedded_root_kind(der), 0); }), 0u);
  EXPECT_EQ(decodes([] { EXPECT_EQ(v::embedded_root_kind(v::embedded_sub_cas().back()), 1); }), 0u);
  // A certificate that is not built in is decoded itself, once.
  EXPECT_EQ(decodes([&] { EXPECT_EQ(v::embedded_root_kind(user.der), 2); }), 1u);

  // Evaluating against the 28 built-in anchors decodes no more than evaluating against none.
  const auto with_none = decodes([&] { (void)v::chain::evaluate(parsed.get(), {}, {}, when, false); });
  const auto with_all = decodes([&] { (void)v::chain::evaluate(parsed.get(), {}, anchors, when, false); });
  EXPECT_EQ(with_all, with_none);
  // The user root (not built in) was decoded above by embedded_root_kind, and the same bytes parsed again soon
  // after are not decoded again; the built-in ones are never decoded.
  std::vector<Bytes> plus_user = anchors;
  plus_user.push_back(user.der);
  EXPECT_EQ(decodes([&] { EXPECT_TRUE(v::chain::evaluate(parsed.get(), {}, plus_user, when, false).trusted); }),
            with_none);
  // Nor does the byte-level form, whose anchor indexes cover the built-in anchors as well.
  EXPECT_EQ(decodes([&] { EXPECT_EQ(v::evaluate_cert_chain(leaf.der, {}, anchors, {user.der}, when), 1); }),
            decodes([&] { EXPECT_EQ(v::evaluate_cert_chain(leaf.der, {}, {}, {user.der}, when), 1); }));
  // Built-in entries hand out the same decoded certificate every time.
  EXPECT_EQ(v::builtin_cert(anchors.front()), v::builtin_cert(v::embedded_anchor_set().front()));
  EXPECT_EQ(v::builtin_cert(user.der), nullptr);
}

// A process decodes a built-in certificate only when a search tries it: the sets and the embedded-root checks
// decode none of them (a verification child that meets no built-in issuer spares their 51 decodes), a path
// through a built-in intermediate decodes the leaf, the intermediate and its root, and a second search nothing.
TEST(BuiltinTables, BuiltInCertificatesAreDecodedOnlyWhenTried) {
  const auto made = leaf_under_builtin_intermediate();
  if (!made) GTEST_SKIP() << "the provider's own intermediate is built in: no key to issue a leaf with";
  const Bytes& leaf = *made;
  auto user = dravik_test::make_root("Kullanıcı Kökü", utc(2025, 1, 1), utc(2030, 1, 1));

  // Run in a fresh process: this one may have decoded built-in certificates in earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto decodes = [](auto&& fn) {
          const std::uint64_t before = x509::certificate_decode_count();
          fn();
          return static_cast<unsigned long long>(x509::certificate_decode_count() - before);
        };
        const auto sets = decodes([] {
          for (const auto& der : v::embedded_anchor_set()) {
            if (v::embedded_root_kind(der) != 0) std::exit(1);
          }
          for (const auto& der : v::embedded_sub_cas()) {
            if (v::embedded_root_kind(der) != 1) std::exit(1);
          }
          (void)v::timestamp_anchor_set();
          (void)v::kamusm_anchor_set();
        });
        const auto user_root = decodes([&] {
          if (v::embedded_root_kind(user.der) != 2) std::exit(1);
        });
        auto parsed = dravik_test::parse(leaf);
        auto search = [&] {
          if (!v::chain::evaluate(parsed.get(), {}, v::embedded_anchor_set(), utc(2025, 6, 1), false).trusted) {
            std::exit(2);
          }
        };
        const auto first = decodes(search);
        const auto second = decodes(search);
        std::fprintf(stderr, "decodes %llu %llu %llu %llu\n", sets, user_root, first, second);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "decodes 0 1 3 0");
}

}  // namespace
