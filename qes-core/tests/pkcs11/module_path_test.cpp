/*
 * Checks three questions about a module path as text: whether it is absolute, whether two
 * spellings name the same file, and whether its location is accepted. The platform is passed as an
 * argument, so the Windows, Linux and macOS rows all run on whatever host builds the tests. Each
 * table pairs an input with its expected answer and prints the path when a row fails. The last
 * test replaces the built-in module list with its own, to separate the list rule from the folder
 * rule.
 */
#include "pkcs11/module_path.h"

#include <gtest/gtest.h>

namespace dravik_qes_core::pkcs11 {
namespace {

using paths::Platform;

// On Windows "C:x.dll" still depends on the current folder of drive C, and "\Windows\x.dll" on the
// current drive, so neither counts as absolute. A drive needs a separator after its colon.
struct AbsCase {
  Platform platform;
  std::string path;
  bool absolute;
};

TEST(ModulePath, Absolute) {
  const AbsCase cases[] = {
      {Platform::Windows, "C:\\Windows\\System32\\akisp11.dll", true},
      {Platform::Windows, "c:/x.dll", true},
      {Platform::Windows, "\\\\server\\share\\x.dll", true},
      {Platform::Windows, "//server/share/x.dll", true},
      {Platform::Windows, "\\\\?\\C:\\x.dll", true},
      {Platform::Windows, "C:x.dll", false},
      {Platform::Windows, "\\Windows\\x.dll", false},
      {Platform::Windows, "x.dll", false},
      {Platform::Windows, "", false},
      {Platform::Linux, "/usr/lib/x.so", true},
      {Platform::Linux, "usr/lib/x.so", false},
      {Platform::Linux, "./x.so", false},
      {Platform::Linux, "C:\\x.so", false},
      {Platform::MacOS, "/Library/x.dylib", true},
      {Platform::MacOS, "x.dylib", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(module_path_absolute(c.path, c.platform), c.absolute) << c.path;
  }
}

// Windows rows expect drive letter case, slash direction, doubled separators and "." parts to be
// ignored, while the case of every other name still counts.
struct EqCase {
  Platform platform;
  std::string a, b;
  bool equal;
};

TEST(ModulePath, Equality) {
  const EqCase cases[] = {
      {Platform::Windows, "C:\\Windows\\System32\\akisp11.dll", "c:/Windows//System32/./akisp11.dll", true},
      {Platform::Windows, "C:\\Windows\\System32\\akisp11.dll", "C:\\windows\\System32\\akisp11.dll", false},
      {Platform::Windows, "C:\\Windows\\System32\\akisp11.dll", "\\\\?\\C:\\Windows\\System32\\akisp11.dll", false},
      {Platform::Windows, "\\\\?\\C:\\a\\b.dll", "\\\\?\\c:\\a\\b.dll", true},
      {Platform::Windows, "\\\\srv\\share\\m.dll", "//srv/share/m.dll", true},
      {Platform::Windows, "\\\\srv\\share\\m.dll", "\\\\SRV\\share\\m.dll", false},
      {Platform::Windows, "C:\\a\\..\\b.dll", "C:\\b.dll", false},  // ".." is a component of its own
      {Platform::Windows, "C:a.dll", "C:\\a.dll", false},
      {Platform::Windows, "D:\\a.dll", "C:\\a.dll", false},
      {Platform::Linux, "/usr/lib/x.so", "/usr//lib/./x.so", true},
      {Platform::Linux, "/usr/lib/x.so", "/usr/lib/x.so/", true},
      {Platform::Linux, "/usr/lib/x.so", "usr/lib/x.so", false},
      {Platform::Linux, "/usr/lib/x.so", "/usr/lib/X.so", false},
      {Platform::Linux, "/usr/lib\\x.so", "/usr/lib/x.so", false},  // "\" is an ordinary byte here
      {Platform::Linux, "/usr/lib/../lib/x.so", "/usr/lib/x.so", false},
      {Platform::MacOS, "/Library/AKİS/akisp11.dylib", "/Library//AKİS/akisp11.dylib", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(module_path_equal(c.a, c.b, c.platform), c.equal) << c.a << " vs " << c.b;
    // The swapped call catches a comparison that normalizes just one side, since in several rows
    // only b carries the "//" or "." parts.
    EXPECT_EQ(module_path_equal(c.b, c.a, c.platform), c.equal) << c.b << " vs " << c.a;
  }
}

// Folders must match as whole names: "/usr/lib/tmp/p11.so" and "/usr/libx/p11.so" both start with
// the characters "/usr/lib", yet both are expected to be refused, the first for its tmp part.
struct TrustCase {
  Platform platform;
  std::string path;
  bool trusted;
};

TEST(ModulePath, Trusted) {
  const TrustCase cases[] = {
      {Platform::Windows, "C:\\Windows\\System32\\vendor.dll", true},
      {Platform::Windows, "c:/program files/Vendor/p11.dll", true},
      {Platform::Windows, "C:\\Users\\ali\\Downloads\\akisp11.dll", false},
      {Platform::Windows, "C:\\Program Files\\Temp\\x.dll", false},
      {Platform::Windows, "D:\\Windows\\System32\\x.dll", false},
      {Platform::Linux, "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so", true},
      {Platform::Linux, "/opt/vendor/p11.so", true},
      {Platform::Linux, "/usr/local/lib/p11.so", true},
      {Platform::Linux, "/home/ali/p11.so", false},
      {Platform::Linux, "/usr/lib/tmp/p11.so", false},
      {Platform::Linux, "/tmp/p11.so", false},
      {Platform::Linux, "/usr/libx/p11.so", false},
      {Platform::MacOS, "/Library/Frameworks/AkiS.framework/AkiS", true},
      {Platform::MacOS, "/Applications/AKIS/libakisp11.dylib", true},  // listed, though not a system folder
      {Platform::MacOS, "/Applications/Other/libakisp11.dylib", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(module_path_trusted(c.path, known_pkcs11_modules(c.platform), c.platform), c.trusted) << c.path;
  }
}

TEST(ModulePath, TrustedByListEntryOnly) {
  // This folder lies outside the system folders, so a true answer can come only from the list
  // entry.
  const std::vector<KnownModule> list = {{"/home/test/akis/libakisp11.so", ProbeVendor::Akis}};
  // The doubled slash shows that list entries are compared by path equality, not byte by byte.
  EXPECT_TRUE(module_path_trusted("/home/test//akis/libakisp11.so", list, Platform::Linux));
  // An entry covers one file; its neighbours in the same folder gain nothing from it.
  EXPECT_FALSE(module_path_trusted("/home/test/akis/other.so", list, Platform::Linux));
}

}  // namespace
}  // namespace dravik_qes_core::pkcs11
