/*
 * Checks the lookups that recognise PKCS#11 modules by path, file name or vendor word, without
 * needing a module on disk. One test covers the ordered candidate list of each platform, two cover
 * the name cut from a path and the match of that name against one vendor, and the last covers the
 * vendor enum's words, display names and numeric value. The tests share no state and can run in
 * any order.
 */
#include "pkcs11/known_modules.h"

#include <gtest/gtest.h>

#include "pkcs11/probe_vendor.h"

namespace dravik_qes_core::pkcs11 {
namespace {

using paths::Platform;

TEST(KnownModules, ListsPerPlatformInOrder) {
  const auto win = known_pkcs11_modules(Platform::Windows);
  const auto mac = known_pkcs11_modules(Platform::MacOS);
  const auto linux_list = known_pkcs11_modules(Platform::Linux);
  // The sizes are fatal assertions because the fixed indexes below, up to mac[10], would read past
  // the end of a shorter list.
  ASSERT_EQ(win.size(), 8u);
  ASSERT_EQ(mac.size(), 11u);
  ASSERT_EQ(linux_list.size(), 9u);
  EXPECT_EQ(win[0], (KnownModule{"C:\\Windows\\System32\\akisp11.dll", ProbeVendor::Akis}));
  EXPECT_EQ(win[7], (KnownModule{"C:\\Program Files\\EGM\\egmp11.dll", ProbeVendor::EgmSm}));
  EXPECT_EQ(mac[10], (KnownModule{"/Applications/AKIS/libakisp11.dylib", ProbeVendor::Akis}));
  EXPECT_EQ(linux_list[0], (KnownModule{"/usr/lib/libakisp11.so", ProbeVendor::Akis}));
  EXPECT_EQ(linux_list[3], (KnownModule{"/usr/lib/arnica_p11.so", ProbeVendor::Turktrust}));
  EXPECT_EQ(linux_list[8], (KnownModule{"/usr/lib/aarch64-linux-gnu/libakisp11.so", ProbeVendor::Akis}));
  // Non-ASCII letters are UTF-8: "ğ", "ü" and "İ" take two bytes each.
  EXPECT_EQ(win[4].path, "C:\\Program Files\\E-Tu\xC4\x9Fra\\E-Zozo\\eimzap11.dll");
  EXPECT_EQ(win[5].path, "C:\\Program Files\\T\xC3\xBCrkTrust\\Arnica\\arnica_pkcs11.dll");
  EXPECT_EQ(mac[1].path, "/Library/AK\xC4\xB0S/lib/libakisp11.dylib");
  // Every call builds a fresh list.
  auto again = known_pkcs11_modules(Platform::Linux);
  again.clear();
  EXPECT_EQ(known_pkcs11_modules(Platform::Linux).size(), 9u);
}

TEST(KnownModules, FileName) {
  struct Case {
    std::string path;
    // An empty name means the path is empty or ends in a separator; nullopt means the name cannot
    // be given as UTF-8 text, as with the lone 0xFF byte.
    std::optional<std::string> name;
  };
  // Both separators count and the last one wins: in mixed/dir\name.so the cut falls after the
  // backslash and leaves name.so.
  const Case cases[] = {
      {"C:\\Windows\\System32\\akisp11.dll", "akisp11.dll"},
      {"/usr/lib/libakisp11.so", "libakisp11.so"},
      {"mixed/dir\\name.so", "name.so"},
      {"plain.so", "plain.so"},
      {"/usr/lib/", ""},
      {"C:\\dir\\", ""},
      {"", ""},
      {"/usr/lib/bad\xFF.so", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(module_file_name(c.path), c.name) << c.path;
}

TEST(KnownModules, AkisByFileName) {
  EXPECT_TRUE(is_known_akis_module("akisp11.dll"));
  EXPECT_TRUE(is_known_akis_module("AKISP11.DLL"));  // ASCII case ignored
  EXPECT_TRUE(is_known_akis_module("libakisp11.so"));
  EXPECT_TRUE(is_known_akis_module("LibAkisP11.dylib"));
  EXPECT_TRUE(is_known_akis_module("arksigner_p11.dll"));
  EXPECT_TRUE(is_known_akis_module("AkiS"));
  EXPECT_FALSE(is_known_akis_module("akisp11.dll.bak"));  // a further extension
  EXPECT_FALSE(is_known_akis_module("eimzap11.so"));      // an E-Tuğra module
  EXPECT_FALSE(is_known_akis_module(""));
  EXPECT_FALSE(is_known_akis_module("libsofthsm2.so"));
}

TEST(ProbeVendor, WordsAndNames) {
  EXPECT_EQ(probe_vendor_word(ProbeVendor::Akis), "akis");
  EXPECT_EQ(probe_vendor_word(ProbeVendor::EgmSm), "egmsm");
  EXPECT_EQ(probe_vendor_word(std::nullopt), "unknown");
  EXPECT_EQ(probe_vendor_from_word("etugra"), ProbeVendor::Etugra);
  EXPECT_EQ(probe_vendor_from_word("AKIS"), std::nullopt);
  // The word "unknown" is output only: it is written for nullopt, and reading it back gives
  // nullopt rather than a vendor.
  EXPECT_EQ(probe_vendor_from_word("unknown"), std::nullopt);
  EXPECT_EQ(probe_vendor_display_name(ProbeVendor::Akis), "AKİS (TÜBİTAK)");
  EXPECT_EQ(probe_vendor_display_name(ProbeVendor::Eguven), "E-Güven");
  EXPECT_EQ(probe_vendor_display_name(std::nullopt), "PKCS#11 modülü");
  // Pins the number as well, so adding or moving an enumerator ahead of this one fails here.
  EXPECT_EQ(static_cast<int>(ProbeVendor::EgmSm), 4);
}

}  // namespace
}  // namespace dravik_qes_core::pkcs11
