// The signed bytes of a fixed input, signing time and key are the same from one build to the next, on the
// in-memory road and on the mapped road alike: a change to how the engine reads, hashes or writes a file
// must not move a byte. RSA PKCS#1 v1.5 signatures are deterministic, so the whole file is pinned; an ECDSA
// value is not, so for a P-384 key the prepared revision and the signed attributes (which carry the SHA-384
// content digest) are pinned instead.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include "app_dirs/mapped_input.h"
#include "pades/finish.h"
#include "pades/mapped_sign.h"
#include "pades_test_support.h"
#include "support/temp_dir.h"
#include "util/hex.h"

namespace {

using namespace dravik_qes_core;
using namespace pades_test;
using dravik_test::Bytes;
using dravik_test::Pkey;
using dravik_test::read_file;
using dravik_test::TempDir;
using dravik_test::write_file;

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, 32> d{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), d.data(), &len, EVP_sha256(), nullptr);
  return util::hex_lower(std::span<const std::uint8_t>(d.data(), len));
}

// A number of `bits` bits expanded from a seed with SHA-512, top two bits set so that two of them make a
// modulus of twice the size.
Bn seeded_number(const std::string& seed, int bits) {
  std::string bytes;
  for (int block = 0; static_cast<int>(bytes.size()) * 8 < bits; ++block) {
    std::array<unsigned char, 64> d{};
    const std::string in = seed + ":" + std::to_string(block);
    EVP_Digest(in.data(), in.size(), d.data(), nullptr, EVP_sha512(), nullptr);
    bytes.append(reinterpret_cast<const char*>(d.data()), d.size());
  }
  bytes.resize(static_cast<std::size_t>(bits / 8));
  bytes[0] = static_cast<char>(static_cast<unsigned char>(bytes[0]) | 0xC0);
  return Bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr));
}

// The first prime at or above a seeded number whose predecessor is prime to 65537: the same prime on every run.
Bn seeded_prime(const std::string& seed, int bits, BN_CTX* ctx) {
  Bn p = seeded_number(seed, bits);
  BN_set_bit(p.get(), 0);
  Bn e(BN_new()), p1(BN_new()), g(BN_new());
  BN_set_word(e.get(), 65537);
  for (;;) {
    if (BN_check_prime(p.get(), ctx, nullptr) == 1) {
      BN_sub(p1.get(), p.get(), BN_value_one());
      BN_gcd(g.get(), p1.get(), e.get(), ctx);
      if (BN_is_one(g.get())) return p;
    }
    BN_add_word(p.get(), 2);
  }
}

// The key pair of `type` ("RSA", "EC") that the parameters built in `bld` describe; `bld` is freed.
Pkey key_pair_from(OSSL_PARAM_BLD* bld, const char* type) {
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata_init(pctx);
  EVP_PKEY_fromdata(pctx, &key, EVP_PKEY_KEYPAIR, params);
  EVP_PKEY_CTX_free(pctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  return Pkey(key);
}

// An RSA-2048 key that is the same on every run, built from its two seeded primes.
Pkey fixed_rsa_key() {
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  Bn p = seeded_prime("dravik fixed key p", 1024, ctx.get());
  Bn q = seeded_prime("dravik fixed key q", 1024, ctx.get());
  Bn n(BN_new()), e(BN_new()), d(BN_new()), p1(BN_new()), q1(BN_new()), phi(BN_new()), dp(BN_new()), dq(BN_new()),
      qinv(BN_new());
  BN_mul(n.get(), p.get(), q.get(), ctx.get());
  BN_set_word(e.get(), 65537);
  BN_sub(p1.get(), p.get(), BN_value_one());
  BN_sub(q1.get(), q.get(), BN_value_one());
  BN_mul(phi.get(), p1.get(), q1.get(), ctx.get());
  BN_mod_inverse(d.get(), e.get(), phi.get(), ctx.get());
  BN_mod(dp.get(), d.get(), p1.get(), ctx.get());
  BN_mod(dq.get(), d.get(), q1.get(), ctx.get());
  BN_mod_inverse(qinv.get(), q.get(), p.get(), ctx.get());
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n.get());
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e.get());
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d.get());
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, p.get());
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, q.get());
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get());
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get());
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get());
  return key_pair_from(bld, "RSA");
}

// A P-384 key whose private value is a seeded number, with its public point worked out from it.
Pkey fixed_p384_key() {
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(NID_secp384r1),
                                                            EC_GROUP_free);
  Bn priv = seeded_number("dravik fixed key P-384", 384);
  BN_mod(priv.get(), priv.get(), EC_GROUP_get0_order(group.get()), ctx.get());
  std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> pub(EC_POINT_new(group.get()), EC_POINT_free);
  EC_POINT_mul(group.get(), pub.get(), priv.get(), nullptr, nullptr, ctx.get());
  unsigned char point[97];
  const std::size_t point_len =
      EC_POINT_point2oct(group.get(), pub.get(), POINT_CONVERSION_UNCOMPRESSED, point, sizeof point, ctx.get());
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "secp384r1", 0);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, priv.get());
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point, point_len);
  return key_pair_from(bld, "EC");
}

// A certificate for `subject` issued by `issuer` (RSA, so that the certificate is the same on every run), with
// fixed serial, names and validity.
Bytes fixed_cert(EVP_PKEY* subject, EVP_PKEY* issuer, const std::string& common_name) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 0x5eed);
  ASN1_TIME_set(X509_getm_notBefore(cert), 1735689600);  // 2025-01-01T00:00:00Z
  ASN1_TIME_set(X509_getm_notAfter(cert), 2051222400);   // 2035-01-01T00:00:00Z
  X509_set_pubkey(cert, subject);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  X509_NAME* issuer_name = X509_NAME_new();
  X509_NAME_add_entry_by_txt(issuer_name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Sabit Kök"),
                             -1, -1, 0);
  X509_set_issuer_name(cert, issuer_name);
  X509_NAME_free(issuer_name);
  X509_sign(cert, issuer, EVP_sha256());
  const int len = i2d_X509(cert, nullptr);
  Bytes out(static_cast<std::size_t>(len));
  unsigned char* p = out.data();
  i2d_X509(cert, &p);
  X509_free(cert);
  return out;
}

// A one-page document whose content stream makes it about `megabytes` long (several of the digests' chunks).
std::string sized_input(std::size_t megabytes) {
  std::string text;
  for (std::size_t line = 0; text.size() < megabytes << 20; ++line) {
    text += "BT /F1 12 Tf 72 " + std::to_string(line % 700) + " Td (Satir " + std::to_string(line) + ") Tj ET\n";
  }
  return dravik_test::build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
      "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  });
}

struct Row {
  const char* what;
  std::string input;
  std::string signed_sha256;  // the whole signed file, both roads
};

TEST(FixedOutput, AFixedInputTimeAndRsaKeySignToTheSameBytesOnBothRoads) {
  const Pkey key = fixed_rsa_key();
  ASSERT_TRUE(key);
  const Bytes cert = fixed_cert(key.get(), key.get(), "Sabit İmzacı");
  const std::vector<Row> rows = {
      {"one page", dravik_test::one_page_pdf(), "14f4b32fa3b72b2ce58796bbae55fc8f1eb279d782ec3b3fd2c09b303a8c1d9c"},
      {"3 MB", sized_input(3), "9e7aca9d3b038283d8245f051dcad1fac17bec73219bb7463545855d78dc87f6"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto memory = pades::pades_prepare(r.input, invisible_placement(), invisible_appearance(), cert, {}, test_time(),
                                       false);
    ASSERT_TRUE(memory) << memory.error().display();
    const Bytes sig = dravik_test::sign_digest(key.get(), x509::digest_for_key_kind(memory->key_kind, memory->signed_attrs));
    auto in_memory = pades::pades_finish(*memory, sig);
    ASSERT_TRUE(in_memory) << in_memory.error().display();
    EXPECT_EQ(sha256_hex(*in_memory), r.signed_sha256);

    TempDir t;
    write_file(t / "in.pdf", r.input);
    auto mapped = pades::pades_prepare_mapped(t / "in.pdf", invisible_placement(), invisible_appearance(), cert, {},
                                              test_time(), false);
    ASSERT_TRUE(mapped) << mapped.error().display();
    ASSERT_EQ(mapped->prepared.signed_attrs, memory->signed_attrs);
    ASSERT_TRUE(pades::pades_finish_mapped(*mapped, sig, t / "out.pdf"));
    EXPECT_EQ(sha256_hex(read_file(t / "out.pdf")), r.signed_sha256);
  }
}

TEST(FixedOutput, AFixedInputTimeAndP384KeyPrepareTheSameRevisionAndSignedAttributes) {
  const Pkey root = fixed_rsa_key();
  const Pkey key = fixed_p384_key();
  ASSERT_TRUE(root);
  ASSERT_TRUE(key);
  const Bytes cert = fixed_cert(key.get(), root.get(), "Sabit EC İmzacı");
  const std::string input = sized_input(3);
  TempDir t;
  write_file(t / "in.pdf", input);
  auto mapped = pades::pades_prepare_mapped(t / "in.pdf", invisible_placement(), invisible_appearance(), cert, {},
                                            test_time(), false);
  ASSERT_TRUE(mapped) << mapped.error().display();
  EXPECT_EQ(sha256_hex(mapped->prepared.pdf), "f43ebd3b89923b17487d9d152ada7f0d2f90ac0714393d8bfa32bf939f7ab756");
  EXPECT_EQ(sha256_hex(dravik_test::to_string(mapped->prepared.signed_attrs)), "c3247314d046d335b682809ac6dc5f85c1342a70f30f48d2cc41ec6bc42bb97b");
  auto memory = pades::pades_prepare(input, invisible_placement(), invisible_appearance(), cert, {}, test_time(), false);
  ASSERT_TRUE(memory) << memory.error().display();
  EXPECT_EQ(memory->signed_attrs, mapped->prepared.signed_attrs);
  EXPECT_EQ(memory->pdf.substr(input.size()), mapped->prepared.pdf);
}

}  // namespace
