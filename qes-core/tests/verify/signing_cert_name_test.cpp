/*
 * Holds the name check to an exact, case-sensitive match on two local names: a namespace prefix, a
 * missing or extra character, another version number and the empty string are all refused.
 */
#include <gtest/gtest.h>

#include "verify/signing_cert_name.h"

namespace {

TEST(SigningCertificateName, LocalNamesByteForByte) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"SigningCertificateV2", true}, {"SigningCertificate", true},   {"signingCertificateV2", false},
      {"SigningCertificateV3", false}, {"SigningCertificateV2x", false}, {"SigningCertificat", false},
      {"xades:SigningCertificateV2", false}, {"", false},
  };
  for (const auto& [name, yes] : rows) {
    EXPECT_EQ(dravik_qes_core::verify::is_signing_certificate_name(name), yes) << name;
  }
}

}  // namespace
