// The key kind a signing request takes from its certificate, with the 2048-bit RSA minimum.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/cert_factory.h"
#include "pkcs11/token_worker_error.h"
#include "worker/cert_key_kind.h"

namespace {

using namespace dravik_qes_core::worker;
using dravik_qes_core::pkcs11::TokenWorkerError;
using dravik_qes_core::pkcs11::token_worker_error_text;
using dravik_qes_core::x509::SignerKeyKind;
namespace t = dravik_test;

// Makes self-signed certificates with keys of different kinds and passes their DER to
// spki_algorithm_for_worker, which returns the key kind or an error. RSA at 2048 bits passes and
// 1024 is refused with a text naming both sizes, while signer_cert_key_kind accepts the same small
// key because it applies no minimum.
TEST(SpkiAlgorithmForWorker, RsaMinimumAndOtherKinds) {
  auto cert = [](t::Key key) {
    return t::self_sign(t::CertSpec{{{"CN", "Imzaci"}}, t::utc(2025, 1, 1), t::utc(2030, 1, 1), t::leaf_extensions()},
                        key)
        .der;
  };
  const auto rsa1024 = cert(t::make_rsa_key(1024));
  const auto rsa2048 = cert(t::make_rsa_key(2048));
  const auto p384 = cert(t::make_ec_key("P-384"));

  auto small = spki_algorithm_for_worker(rsa1024);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error(), TokenWorkerError(TokenWorkerError::UnsupportedKeyType{
                               "RSA key of 1024 bits is under the 2048-bit minimum"}));
  EXPECT_EQ(token_worker_error_text(small.error()),
            "unsupported signing key type: RSA key of 1024 bits is under the 2048-bit minimum");
  // The key-kind reader alone still names it RSA.
  EXPECT_EQ(signer_cert_key_kind(rsa1024), SignerKeyKind::Rsa);
  EXPECT_EQ(spki_algorithm_for_worker(rsa2048), SignerKeyKind::Rsa);
  EXPECT_EQ(spki_algorithm_for_worker(p384), SignerKeyKind::EcP384);
  // These bytes are not a certificate, so the failure must come from parsing and not from the size
  // rule. Only the start of the text is compared, which leaves the parser's own detail free to
  // change.
  auto broken = spki_algorithm_for_worker(std::vector<std::uint8_t>{0x30, 0x03, 0x02, 0x01, 0x01});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(token_worker_error_text(broken.error()).starts_with("DER parse error: signer certificate: "));
}

}  // namespace
