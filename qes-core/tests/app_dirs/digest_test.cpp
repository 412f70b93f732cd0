/*
 * Checks the SHA-256 of text in memory against known values, and that of a file against both the
 * in-memory form and the openssl command.
 */
#include "app_dirs/digest.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {
using namespace dravik_qes_core::app_dirs;
using dravik_test::TempDir;

TEST(Digest, KnownVectors) {
  EXPECT_EQ(sha256_hex(std::string_view{}),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(std::string_view{"abc"}),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Digest, FileDigestMatchesOpensslOverManyBlocks) {
  TempDir t;
  std::string data;
  // 30000 bytes make 468 blocks of 64 and leave 48 over, so the last block is a partial one.
  for (int i = 0; i < 30000; ++i) data += static_cast<char>(i * 7 + 3);
  dravik_test::write_file(t / "blob", data);
  auto ours = file_sha256_hex(t / "blob");
  ASSERT_TRUE(ours);
  EXPECT_EQ(*ours, sha256_hex(data));
  auto r = dravik_test::run_command({"openssl", "dgst", "-sha256", "-r", (t / "blob").string()});
  ASSERT_EQ(r.exit_code, 0);
  // With -r the digest is printed first, as 64 hex digits, and the file name after it.
  EXPECT_EQ(r.out.substr(0, 64), *ours);
  auto missing = file_sha256_hex(t / "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found());
}

}  // namespace
