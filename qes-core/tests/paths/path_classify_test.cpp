/*
 * Checks how path_classify sorts the path of a library file into system folder, local, downloads
 * or temp, network or relative, under the rules of Windows, Linux and macOS. Each platform has a
 * parameterised suite that feeds its table of shared Case rows to the text overload and names the
 * platform explicitly, so no table depends on the host. The plain tests at the end cover the
 * numeric enum values, the filesystem::path overloads, bytes that are not UTF-8 and a platform
 * value outside the enum. The overload without a platform uses the host's rules, which these tests
 * expect to be Linux.
 */
#include "paths/path_classify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace dravik_qes_core::paths {
namespace {

struct Case {
  std::string path;
  PathClass expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case. A
// failing row then prints its path instead of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << "\"" << c.path << "\""; }

constexpr auto kSystem = PathClass::SystemFolder;
constexpr auto kRelative = PathClass::Relative;
constexpr auto kLocal = PathClass::Local;
constexpr auto kDownloads = PathClass::DownloadsOrTemp;
constexpr auto kNetwork = PathClass::Network;

class WindowsRules : public testing::TestWithParam<Case> {};
TEST_P(WindowsRules, Classifies) { EXPECT_EQ(path_classify(std::string_view(GetParam().path), Platform::Windows), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Table, WindowsRules,
    testing::Values(
        Case{"C:\\Windows\\System32\\vendorp11.dll", kSystem},
        Case{"\\\\?\\C:\\Program Files (x86)\\Vendor\\p11.dll", kSystem},
        Case{"c:/program files/vendor/p11.dll", kSystem},
        Case{"C:\\Windows\\System32", kLocal},
        Case{"C:\\Users\\ali\\Downloads\\p11.dll", kDownloads},
        Case{"C:\\Windows\\System32\\Temp\\p11.dll", kDownloads},
        Case{"D:\\Vendor\\p11.dll", kLocal},
        Case{"\\\\server\\share\\p11.dll", kNetwork},
        Case{"\\\\?\\UNC\\server\\share\\p11.dll", kNetwork},
        Case{"p11.dll", kRelative},
        Case{"C:p11.dll", kRelative},
        // Only whole components count.
        Case{"C:\\Temporary\\p11.dll", kLocal},
        Case{"C:\\Users\\ali\\MyDownloads\\p11.dll", kLocal},
        Case{"C:\\Vendor\\TEMP", kDownloads},
        Case{"C:/Users/ali/downloads/p11.dll", kDownloads},
        Case{"C:\\Users\\ali\\AppData\\Local\\Tmp\\p11.dll", kLocal},
        // A lower-case "unc" is not the network prefix; the rest is relative.
        Case{"\\\\?\\unc\\server\\p11.dll", kRelative},
        Case{"\\\\?\\a", kRelative},
        Case{"\\\\?\\", kRelative},
        Case{"\\\\?\\\u00e7", kRelative},  // one character of two bytes
        Case{"\\\\?\\C:", kRelative},
        Case{"\\\\?\\C:\\Windows\\SysWOW64\\p11.dll", kSystem},
        Case{"C:\\PROGRAM FILES\\x.dll", kSystem},
        Case{"C:\\pRoGrAm FiLeS (X86)\\v\\x.dll", kSystem},
        Case{"D:\\Program Files\\x.dll", kLocal},
        Case{"C:\\Program Filesx\\x.dll", kLocal},
        Case{"C:\\Program Files (x86)", kLocal},
        Case{"C:\\Wındows\\System32\\x.dll", kLocal},  // dotless ı: no Unicode folding
        Case{"C:\\Windows\\System32\\Vendor\\x.dll", kSystem},
        Case{"C:\\Windows\\x.dll", kLocal},
        Case{"//server/share/p11.dll", kNetwork},
        Case{"/usr/lib/p11.so", kRelative},
        Case{"", kRelative},
        Case{"1:\\x.dll", kRelative},
        Case{"C:x\\y.dll", kRelative}));

class LinuxRules : public testing::TestWithParam<Case> {};
TEST_P(LinuxRules, Classifies) { EXPECT_EQ(path_classify(std::string_view(GetParam().path), Platform::Linux), GetParam().expected); }

// System folders match with their trailing slash, which keeps /usr/lib64 and /optional out. Their
// case counts, but that of downloads, temp and tmp components does not: /USR/LIB is local while
// /var/TMP is temp. Two leading slashes or backslashes mean network, and this is decided before
// the folders, so //usr/lib/p11.so is not a system path.
INSTANTIATE_TEST_SUITE_P(
    Table, LinuxRules,
    testing::Values(
        Case{"/usr/lib/libakisp11.so", kSystem},
        Case{"/usr/local/lib/eimzap11.so", kSystem},
        Case{"/opt/akis/libakisp11.so", kSystem},
        Case{"/usr/lib/aarch64-linux-gnu/libakisp11.so", kSystem},
        Case{"/usr/lib", kLocal},
        Case{"/opt", kLocal},
        Case{"/usr/lib64/p11.so", kLocal},
        Case{"/optional/p11.so", kLocal},
        // Linux folder names are compared byte for byte.
        Case{"/USR/LIB/p11.so", kLocal},
        Case{"/Opt/vendor/p11.so", kLocal},
        Case{"/home/ali/p11.so", kLocal},
        Case{"/home/ali/Downloads/p11.so", kDownloads},
        Case{"/home/ali/İndirilenler/p11.so", kLocal},
        Case{"/tmp/p11.so", kDownloads},
        Case{"/var/TMP/p11.so", kDownloads},
        Case{"/home/ali/temp/p11.so", kDownloads},
        Case{"/opt/vendor/tmp/p11.so", kDownloads},
        Case{"/usr/lib/downloads", kDownloads},
        Case{"/home/ali/tmpfiles/p11.so", kLocal},
        Case{"/home/ali/Temporary/p11.so", kLocal},
        // "\" is an ordinary byte, not a separator.
        Case{"/home/ali\\Downloads\\p11.so", kLocal},
        Case{"//server/share/p11.so", kNetwork},
        Case{"\\\\server\\share\\p11.so", kNetwork},
        Case{"//usr/lib/p11.so", kNetwork},
        Case{"p11.so", kRelative},
        Case{"./p11.so", kRelative},
        Case{"usr/lib/p11.so", kRelative},
        Case{"C:\\Windows\\System32\\p11.dll", kRelative},
        Case{"", kRelative}));

class MacRules : public testing::TestWithParam<Case> {};
TEST_P(MacRules, Classifies) { EXPECT_EQ(path_classify(std::string_view(GetParam().path), Platform::MacOS), GetParam().expected); }

// Unlike on Linux, the system folders match in any case, /Library/ is one of them and /opt is not.
// A temp component still wins, as /Library/Temp shows.
INSTANTIATE_TEST_SUITE_P(
    Table, MacRules,
    testing::Values(
        Case{"/usr/local/lib/libakisp11.dylib", kSystem},
        Case{"/Library/AKİS/lib/libakisp11.dylib", kSystem},
        Case{"/Library/Frameworks/eToken.framework/Versions/Current/libIDPrimePKCS11.dylib", kSystem},
        Case{"/usr/lib/p11.dylib", kSystem},
        Case{"/USR/LOCAL/LIB/p11.dylib", kSystem},
        Case{"/library/p11.dylib", kSystem},
        Case{"/Library", kLocal},
        Case{"/opt/akis/p11.dylib", kLocal},
        Case{"/Applications/ArcSigner.app/Contents/Resources/libakisp11.dylib", kLocal},
        Case{"/Users/ali/Downloads/p11.dylib", kDownloads},
        Case{"/private/tmp/p11.dylib", kDownloads},
        Case{"/Library/Temp/p11.dylib", kDownloads},
        Case{"\\\\server\\share\\p11.dylib", kNetwork},
        Case{"//server/share/p11.dylib", kNetwork},
        Case{"p11.dylib", kRelative},
        Case{"", kRelative}));

// Pins the numbers themselves, so reordering the enumerators fails here even though code that uses
// their names would still compile. SystemFolder is 255 and does not continue the run from 0 to 3.
TEST(PathClassify, ByteValues) {
  EXPECT_EQ(static_cast<int>(PathClass::Relative), 0);
  EXPECT_EQ(static_cast<int>(PathClass::Local), 1);
  EXPECT_EQ(static_cast<int>(PathClass::DownloadsOrTemp), 2);
  EXPECT_EQ(static_cast<int>(PathClass::Network), 3);
  EXPECT_EQ(static_cast<int>(PathClass::SystemFolder), 255);
  EXPECT_EQ(static_cast<int>(Platform::Windows), 0);
  EXPECT_EQ(static_cast<int>(Platform::MacOS), 1);
  EXPECT_EQ(static_cast<int>(Platform::Linux), 2);
}

// Holds only on a Linux host. The tests below that call path_classify without a platform rest on
// it.
TEST(PathClassify, CurrentPlatformIsLinux) { EXPECT_EQ(current_platform(), Platform::Linux); }

TEST(PathClassify, PathOverloadsAgreeWithText) {
  for (const char* p : {"/usr/lib/p11.so", "/tmp/p11.so", "p11.so", "//srv/x.so", "/home/ali/p11.so"}) {
    const std::filesystem::path path(p);
    // With no platform argument the host's rules apply, hence the comparison with Linux; the next
    // check passes Windows explicitly to cover the other overload.
    EXPECT_EQ(path_classify(path), path_classify(std::string_view(p), Platform::Linux)) << p;
    EXPECT_EQ(path_classify(path, Platform::Windows), path_classify(std::string_view(p), Platform::Windows)) << p;
  }
}

TEST(PathClassify, InvalidBytesBecomeReplacementCharacters) {
  // A path that is not UTF-8 is judged on its lossy text.
  EXPECT_EQ(path_classify(std::filesystem::path("/opt/\xFF\xFE/p11.so")), PathClass::SystemFolder);
  // 0xC3 opens a two-byte character, but a slash follows. The replacement must leave that slash in
  // place; if it were swallowed, "tmp" would no longer be a component of its own and the path
  // would be local.
  EXPECT_EQ(path_classify(std::filesystem::path("/home/\xC3/tmp/p11.so")), PathClass::DownloadsOrTemp);
  // "\\?\" followed by one bad byte leaves a single character.
  EXPECT_EQ(path_classify(std::string_view("\\\\?\\\xFF"), Platform::Windows), PathClass::Relative);
}

TEST(PathClassify, UnknownPlatformByteIsNotAnAbsolutePath) {
  // The value 7 names no platform, so no rule can recognise the path as absolute and even a Linux
  // system path falls back to Relative.
  EXPECT_EQ(path_classify(std::string_view("/usr/lib/p11.so"), static_cast<Platform>(7)), PathClass::Relative);
}

}  // namespace
}  // namespace dravik_qes_core::paths
