// Oracles of a B-T signature: the B-B oracles, one signature-timestamp attribute and no signing-time in the
// CMS (openssl asn1parse), and the token accepted by openssl ts -verify over the signature value's digest.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "kit/cert_factory.h"

#include "pades_test_support.h"
#include "verify/timestamp_token.h"

namespace pades_test {

inline std::vector<std::uint8_t> contents_der(const std::string& pdf, const std::array<std::uint64_t, 4>& br) {
  std::string hex = pdf.substr(br[1] + 1, br[2] - br[1] - 2);
  std::vector<std::uint8_t> der;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) der.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  // Trailing zero padding: the DER is as long as its outer element says.
  if (der.size() >= 4 && der[0] == 0x30 && der[1] == 0x82) der.resize(4 + (static_cast<std::size_t>(der[2]) << 8 | der[3]));
  return der;
}

inline std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size()) ++n;
  return n;
}

// `s.prepared.byte_range` must be the finished revision's.
inline void expect_bt_oracles(const std::filesystem::path& dir, const std::string& input, const Signed& s,
                              const std::string& signer_ca_pem, const std::vector<std::uint8_t>& signature,
                              const std::vector<std::uint8_t>& tsa_root_der, int expected_signatures) {
  dravik_test::TestSigner ca_only;
  ca_only.ca_pem = signer_ca_pem;
  expect_oracles_accept(dir, input, s, ca_only, expected_signatures);
  const auto cms = contents_der(s.pdf, s.prepared.byte_range);
  auto cms_path = dravik_test::put_file(dir, "bt.der", dravik_test::to_string(cms));
  auto parsed = dravik_test::run_with_deadline({"openssl", "asn1parse", "-inform", "DER", "-in", cms_path.string()});
  ASSERT_EQ(parsed.exit_code, 0) << parsed.out;
  EXPECT_EQ(count_of(parsed.out, ":id-smime-aa-timeStampToken"), 1u) << parsed.out;
  auto token = dravik_qes_core::verify::signature_timestamp_token(cms);
  ASSERT_TRUE(token);
  // The authority may put a signing-time into its own token; our signature carries none.
  auto tok_path = dravik_test::put_file(dir, "token-only.der", dravik_test::to_string(*token));
  auto tok_parsed = dravik_test::run_with_deadline({"openssl", "asn1parse", "-inform", "DER", "-in", tok_path.string()});
  EXPECT_EQ(count_of(parsed.out, ":signingTime"), count_of(tok_parsed.out, ":signingTime")) << parsed.out;
  std::uint8_t digest[32];
  SHA256(signature.data(), signature.size(), digest);
  std::string hex;
  for (std::uint8_t b : digest) hex += fmt::format("{:02x}", b);
  auto tok = dravik_test::put_file(dir, "token.der", dravik_test::to_string(*token));
  auto root = dravik_test::put_file(dir, "tsa-root.pem", dravik_test::to_pem(tsa_root_der));
  auto ts = dravik_test::run_with_deadline(
      {"openssl", "ts", "-verify", "-digest", hex, "-token_in", "-in", tok.string(), "-CAfile", root.string()});
  EXPECT_EQ(ts.exit_code, 0) << ts.out;
  EXPECT_NE(ts.out.find("Verification: OK"), std::string::npos) << ts.out;
}

}  // namespace pades_test
