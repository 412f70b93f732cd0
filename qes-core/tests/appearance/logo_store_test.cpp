// The logo store: checks, one file per image, atomic writes, and reading back only stored logos.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app_dirs/digest.h"
#include "appearance/logo_store.h"
#include "kit/fifo_trap.h"
#include "support/temp_dir.h"

namespace {

using namespace dravik_qes_core::appearance;

std::string b64(const std::string& bytes) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += {t[n >> 18], t[(n >> 12) & 63], t[(n >> 6) & 63], t[n & 63]};
  }
  if (i + 1 == bytes.size()) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += {t[n >> 18], t[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {t[n >> 18], t[(n >> 12) & 63], t[(n >> 6) & 63], '='};
  }
  return out;
}

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of an image";

TEST(LogoStore, StoresOnceUnderItsDigest) {
  dravik_test::TempDir dir;
  auto path = store_signature_logo_in(dir.path(), b64(kPng));
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, (dir.path() / "logos" / (dravik_qes_core::app_dirs::sha256_hex(kPng) + ".png")).string());
  EXPECT_EQ(dravik_test::read_file(*path), kPng);
  struct stat st1 {};
  ::stat(path->c_str(), &st1);
  auto again = store_signature_logo_in(dir.path(), b64(kPng));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *path);
  struct stat st2 {};
  ::stat(path->c_str(), &st2);
  EXPECT_EQ(st1.st_ino, st2.st_ino);  // not written again
  std::filesystem::remove(*path);
  ASSERT_TRUE(store_signature_logo_in(dir.path(), b64(kPng)));
  EXPECT_TRUE(std::filesystem::exists(*path));
  // No temporary file is left beside it.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path() / "logos")) entries += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 1);
}

TEST(LogoStore, Refusals) {
  dravik_test::TempDir dir;
  EXPECT_EQ(store_signature_logo_in(dir.path(), "data:image/png;base64," + b64(kPng)).error(), kLogoDecodeError);
  EXPECT_EQ(store_signature_logo_in(dir.path(), "QUJD\n").error(), kLogoDecodeError);
  EXPECT_EQ(store_signature_logo_in(dir.path(), "QUI").error(), kLogoDecodeError);
  EXPECT_EQ(store_signature_logo_in(dir.path(), "QR==").error(), kLogoDecodeError);  // bits under the padding
  EXPECT_EQ(store_signature_logo_in(dir.path(), b64("\xFF\xD8\xFF\xE0 jpeg data")).error(), kLogoNotPng);
  EXPECT_EQ(store_signature_logo_in(dir.path(), b64("\x89PNG")).error(), kLogoNotPng);
  std::string exact = kPng + std::string(kLogoMaxBytes - kPng.size(), 'x');
  EXPECT_TRUE(store_signature_logo_in(dir.path(), b64(exact)));
  EXPECT_EQ(store_signature_logo_in(dir.path(), b64(exact + "x")).error(), kLogoTooLarge);
  EXPECT_EQ(store_signature_logo_in(std::nullopt, b64(kPng)).error(), kLogoNoDataDir);
  // A file where the folder should be.
  dravik_test::TempDir other;
  dravik_test::write_file(other.path() / "logos", "x");
  EXPECT_EQ(store_signature_logo_in(other.path(), b64(kPng)).error(), kLogoSaveError);
}

// The PNG header as an encoder writes it: signature, IHDR of the given size (8-bit RGBA), and its CRC left zero.
std::string png_of_size(std::uint32_t width, std::uint32_t height) {
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(width) + be32(height) +
         std::string("\x08\x06\0\0\0", 5) + be32(0) + "IDAT...";
}

// A picture larger than the stamp needs is refused with its Turkish text when stored and never read back.
TEST(LogoStore, PicturesAboveTheStampsNeedAreRefusedAndNeverRead) {
  dravik_test::TempDir dir;
  struct Case {
    std::uint32_t width, height;
    bool kept;
  };
  const Case cases[] = {{4096, 4096, true}, {1904, 826, true}, {4097, 1, false}, {1, 4097, false}, {16000, 16000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const std::string png = png_of_size(c.width, c.height);
    auto stored = store_signature_logo_in(dir.path(), b64(png));
    EXPECT_EQ(stored.has_value(), c.kept);
    if (!c.kept) {
      EXPECT_EQ(stored.error(), kLogoTooManyPixels);
    }
    // Placed in the store by another road (an older version, a copy): not read as a logo.
    const std::string hex = dravik_qes_core::app_dirs::sha256_hex(png);
    std::filesystem::create_directories(dir.path() / "assets");
    dravik_test::write_file(dir.path() / "assets" / (hex + ".png"), png);
    EXPECT_EQ(load_logo_png_in(dir.path(), hex).has_value(), c.kept);
  }
}

TEST(LogoStore, ReadsBackOnlyStoredLogos) {
  dravik_test::TempDir dir;
  auto path = store_signature_logo_in(dir.path(), b64(kPng));
  ASSERT_TRUE(path);
  EXPECT_EQ(load_logo_png_in(dir.path(), *path), kPng);
  EXPECT_FALSE(load_logo_png_in(dir.path(), std::nullopt));
  // Outside the logos folder, a traversal, a link, a foreign name: not read.
  auto outside = dir.path() / "secret.png";
  dravik_test::write_file(outside, kPng);
  EXPECT_FALSE(load_logo_png_in(dir.path(), outside.string()));
  std::string name = std::filesystem::path(*path).filename().string();
  // Only the stored name counts: whatever folder the reference names, this
  // data folder's file of that name is read.
  EXPECT_EQ(load_logo_png_in(dir.path(), (dir.path() / "logos" / ".." / "logos" / ".." / name).string()), kPng);
  auto link = dir.path() / "logos" / (std::string(64, 'a') + ".png");
  std::filesystem::create_symlink(outside, link);
  EXPECT_FALSE(load_logo_png_in(dir.path(), link.string()));
  auto other_name = dir.path() / "logos" / "logo.png";
  dravik_test::write_file(other_name, kPng);
  EXPECT_FALSE(load_logo_png_in(dir.path(), other_name.string()));
  EXPECT_EQ(load_logo_png_in(dir.path(), std::string("logos/") + name), kPng);
}

// Both image stores name a file by its SHA-256: a template image id and a logo
// path from another installation read this data folder's file of that name.
TEST(LogoStore, OneResolverForLogosAndTemplateImages) {
  dravik_test::TempDir dir;
  const std::string hex = dravik_qes_core::app_dirs::sha256_hex(kPng);
  std::filesystem::create_directories(dir.path() / "assets");
  std::filesystem::create_directories(dir.path() / "logos");
  dravik_test::write_file(dir.path() / "assets" / (hex + ".png"), kPng);
  struct Case {
    std::string ref;
    bool found;
  } cases[] = {{hex, true},
               {hex + ".png", true},
               {"/home/other/.dravik-qes/logos/" + hex + ".png", true},
               {"/etc/passwd", false},
               {std::string(63, 'a'), false},
               {hex.substr(0, 63) + "G", false},
               {"", false}};
  for (const auto& c : cases) EXPECT_EQ(load_logo_png_in(dir.path(), c.ref).has_value(), c.found) << c.ref;
  EXPECT_EQ(load_logo_png_in(dir.path(), hex), kPng);
  // A file of a stored name that is no PNG, or a link of such a name, gives nothing.
  const std::string other = std::string(64, 'b');
  dravik_test::write_file(dir.path() / "assets" / (other + ".png"), "not a png at all");
  EXPECT_FALSE(load_logo_png_in(dir.path(), other));
  const std::string linked = std::string(64, 'c');
  std::filesystem::create_symlink(dir.path() / "assets" / (hex + ".png"), dir.path() / "assets" / (linked + ".png"));
  EXPECT_FALSE(load_logo_png_in(dir.path(), linked));
  // The logo folder is the second place looked in.
  dravik_test::write_file(dir.path() / "logos" / (other + ".png"), kPng);
  EXPECT_EQ(load_logo_png_in(dir.path(), other), kPng);
}

// A FIFO, or a link to a device, under a stored logo's name gives no logo and never holds the signing road:
// the stamp goes on with the emblem.
TEST(LogoStore, AFifoOrADeviceUnderAStoredNameGivesNothingAtOnce) {
  dravik_test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "assets");
  std::filesystem::create_directories(dir.path() / "logos");
  const std::string fifo = std::string(64, 'd');
  std::optional<std::optional<std::string>> loaded;
  EXPECT_TRUE(dravik_test::returns_beside_fifo(dir.path() / "logos" / (fifo + ".png"),
                                               [&] { loaded = load_logo_png_in(dir.path(), fifo); }));
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
  const std::string device = std::string(64, 'e');
  std::filesystem::create_symlink("/dev/zero", dir.path() / "assets" / (device + ".png"));
  EXPECT_FALSE(load_logo_png_in(dir.path(), device));
}

}  // namespace
