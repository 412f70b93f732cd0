// The store's own texts: the trimmed CMS a VRI key hashes, and the dictionary with and without revocation data and
// earlier VRI entries.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <fmt/format.h>

#include "lta/dss_store.h"

namespace {

using namespace dravik_qes_core;
namespace inc = dravik_qes_core::incremental;

// Computes the expected key separately from lta::vri_key. Each byte becomes two digits with a
// leading zero where needed, so 0x0A gives "0A" and the text has 40 characters.
std::string hex_upper_sha1(std::string_view bytes) {
  unsigned char d[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  std::string out;
  for (unsigned char b : d) out += fmt::format("{:02X}", b);
  return out;
}

TEST(DssStore, TrimmedCmsFollowsTheOuterLength) {
  // Stands for the zero padding after the DER value, which must not reach the hash.
  const std::string zeros(40, '\0');
  struct Case {
    const char* name;
    std::string contents;
    std::size_t expected;
  };
  // Expected sizes are header plus content: 30 82 00 02 is four header bytes and two of content,
  // so 6. The explicit string lengths matter because a plain literal would end at its first zero
  // byte.
  const Case cases[] = {
      {"short form", std::string("\x30\x03\x01\x02\x03", 5) + zeros, 5},
      {"one length byte", std::string("\x30\x81\x04\x01\x02\x03\x04", 7) + zeros, 7},
      {"two length bytes", std::string("\x30\x82\x00\x02\xAA\xBB", 6) + zeros, 6},
      {"four length bytes", std::string("\x30\x84\x00\x00\x00\x01\xAA", 7) + zeros, 7},
      {"length past the bytes is capped", std::string("\x30\x82\x7F\xFF\xAA", 5), 5},
      {"short length past the bytes is capped", std::string("\x30\x7F\xAA", 3), 3},
      {"indefinite form stays whole", std::string("\x30\x80\xAA\x00\x00", 5), 5},
      {"five length bytes stay whole", std::string("\x30\x85\x00\x00\x00\x00\x01\xAA", 8), 8},
      {"length bytes cut off stay whole", std::string("\x30\x83\x00\x01", 4), 4},
      {"one byte", std::string("\x30", 1), 1},
      {"nothing", std::string(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lta::trimmed_cms(c.contents).size(), c.expected);
    // Hashing just the expected prefix ties the key to the trimmed bytes; a key taken over the
    // padding as well would differ.
    EXPECT_EQ(lta::vri_key(c.contents), hex_upper_sha1(std::string_view(c.contents).substr(0, c.expected)));
  }
  // A literal digest, the SHA-1 of no bytes, so this check does not lean on the helper above.
  EXPECT_EQ(lta::vri_key(""), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

TEST(DssStore, DictionaryText) {
  struct Case {
    const char* name;
    lta::StoreLists lists;
    std::string expected;
  };
  lta::StoreLists only_certs;
  only_certs.certs = {{11, 0}, {12, 0}};
  only_certs.new_keys = {"AB"};
  // Earlier VRI values are copied as they stand, whether a dictionary or a reference, and a
  // reference needs a space after its key. Both new keys list the whole store.
  lta::StoreLists all;
  all.certs = {{4, 0}, {11, 0}};
  all.crls = {{5, 0}};
  all.ocsps = {{6, 0}, {13, 0}};
  all.earlier_vri = {{"OLD1", "<</Cert[4 0 R]>>"}, {"OLD2", "9 0 R"}};
  all.new_keys = {"CD", "EF"};
  // With no items /Certs is still written, as an empty array, while /CRLs, /OCSPs and /VRI are
  // left out.
  lta::StoreLists empty;
  lta::StoreLists earlier_generation;
  // Pairs are object number and generation, so {7, 2} must come out as "7 2 R", not "7 0 R".
  earlier_generation.certs = {{7, 2}};
  const Case cases[] = {
      {"certificates only", only_certs, "10 0 obj\n<</Type/DSS/Certs[11 0 R 12 0 R]/VRI<</AB<</Cert[11 0 R 12 0 R]>>>>>>\nendobj\n"},
      {"every list, earlier entries first",
       all,
       "10 0 obj\n<</Type/DSS/Certs[4 0 R 11 0 R]/CRLs[5 0 R]/OCSPs[6 0 R 13 0 R]/VRI<</OLD1<</Cert[4 0 R]>>/OLD2 9 0 "
       "R/CD<</Cert[4 0 R 11 0 R]/CRL[5 0 R]/OCSP[6 0 R 13 0 R]>>/EF<</Cert[4 0 R 11 0 R]/CRL[5 0 R]/OCSP[6 0 R 13 0 "
       "R]>>>>>>\nendobj\n"},
      {"nothing at all", empty, "10 0 obj\n<</Type/DSS/Certs[]>>\nendobj\n"},
      {"an earlier reference keeps its generation", earlier_generation, "10 0 obj\n<</Type/DSS/Certs[7 2 R]>>\nendobj\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole text is compared, so key order and spacing count too; 10 is the object number in
    // its first line.
    EXPECT_EQ(lta::dss_dict_text(10, c.lists), c.expected);
  }
}

}  // namespace
