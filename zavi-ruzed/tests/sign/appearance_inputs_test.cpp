// The signature image: stored logos at their size edges, the emblem instead of a bad logo, the image slot, the emblem's form.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "appearance/logo_store.h"
#include "sign/appearance_inputs.h"
#include "support/run_process.h"
#include "support/scratch_home.h"

namespace {

using namespace dravik_zozo_derez::sign;
namespace appearance = dravik_qes_core::appearance;
namespace fs = std::filesystem;

// A stored logo becomes the signature image in steps that the tests follow: stored() writes the
// bytes, load_logo_png accepts or refuses them, and signature_image returns the logo or falls back
// to the emblem. These eight bytes open every PNG, and the size rows are built from them.
const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

// Writes `bytes` into the logo store of the scratch data folder under a name of 64 hex digits.
std::string stored(const dravik_zozo_derez::testsupport::ScratchHome& home, char digit, const std::string& bytes) {
  const fs::path dir = home.data_dir() / "logos";
  fs::create_directories(dir);
  const fs::path p = dir / (std::string(64, digit) + ".png");
  // Binary mode keeps the bytes unchanged, and the temporary stream closes here, so the file is
  // complete before its path is returned.
  std::ofstream(p, std::ios::binary) << bytes;
  return p.string();
}

TEST(SignatureImage, LogoSizeEdgesAndEmblemFallback) {
  dravik_zozo_derez::testsupport::ScratchHome home;
  // 8 signature bytes plus 4194296 fillers make exactly 4194304 bytes (4 MiB), the largest
  // accepted size; one more byte is refused.
  const std::string exact = kSignature + std::string(4194304 - 8, 'x');
  const std::string over = exact + "x";
  struct Row {
    std::string bytes;
    bool accepted;
  };
  // The filler is no valid image data and the bare signature is accepted too, so acceptance rests
  // on size and leading bytes, not on decoding. The JPEG row needs its explicit length of 11,
  // because the literal contains zero bytes and would otherwise end after four.
  const std::vector<Row> rows = {
      {exact, true},
      {over, false},
      {kSignature, true},
      {kSignature.substr(0, 7), false},
      {std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11), false},  // a JPEG named .png
  };
  // Each row gets its own file name, from 'a' to 'e' for the five rows. A seventh row would reach
  // 'g', which is no hex digit.
  char digit = 'a';
  for (const auto& r : rows) {
    const std::string ref = stored(home, digit++, r.bytes);
    auto logo = load_logo_png(ref);
    EXPECT_EQ(logo.has_value(), r.accepted) << r.bytes.size();
    appearance::AppearancePolicy policy;
    policy.image_ref = ref;
    auto image = signature_image(policy);
    ASSERT_TRUE(image.has_value());
    // A refused logo is not an error for the caller: the emblem takes its place.
    EXPECT_EQ(*image, r.accepted ? r.bytes : default_emblem_png()) << r.bytes.size();
    // Turning the emblem off removes the image altogether, even in the rows whose logo was
    // accepted.
    policy.show_emblem = false;
    EXPECT_FALSE(signature_image(policy).has_value());
  }
  appearance::AppearancePolicy no_ref;
  EXPECT_EQ(signature_image(no_ref), default_emblem_png());
}

TEST(SignatureImage, SlotKeepsTheFirstImageAndNeedsAReference) {
  appearance::ResolvedAppearance a;
  a.image_ref = "logos/x.png";
  appearance_set_image(a, std::string("first"));
  appearance_set_image(a, std::string("second"));
  EXPECT_EQ(a.image, "first");
  // Without image_ref the slot stays empty, even when an image is offered.
  appearance::ResolvedAppearance without_ref;
  appearance_set_image(without_ref, default_emblem_png());
  EXPECT_FALSE(without_ref.image.has_value());
  appearance::ResolvedAppearance none;
  none.image_ref = "r";
  appearance_set_image(none, std::nullopt);
  EXPECT_FALSE(none.image.has_value());
}

TEST(SignatureImage, LogoSaveText) {
  // The cause "disk full" does not reach the user text; no error gives no text.
  EXPECT_EQ(logo_save_error(std::string("disk full")), "Görsel kaydedilemedi.");
  EXPECT_EQ(logo_save_error(std::nullopt), std::nullopt);
}

// Every call gives its own copy, and the bytes are a PNG of the emblem's form:
// 1904 x 826, 8-bit RGBA, exactly IHDR, pHYs, one IDAT, IEND, as Python's zlib reads them.
TEST(SignatureImage, EmblemFormCheckedInPython) {
  std::string first = default_emblem_png();
  const std::string second = default_emblem_png();
  ASSERT_EQ(first, second);
  // XOR with 0xff flips all bits of the byte, so the changed copy is sure to differ from a fresh
  // one.
  first[100] = static_cast<char>(first[100] ^ 0xff);
  EXPECT_NE(default_emblem_png(), first);
  // The process id keeps test processes running side by side from sharing a file.
  const fs::path file = fs::temp_directory_path() / ("emblem-" + std::to_string(::getpid()) + ".png");
  std::ofstream(file, std::ios::binary) << second;
  // A chunk takes 12 + n bytes: length, kind, n bytes of body, and a CRC over kind and body. Each
  // inflated row has one filter byte and four bytes per pixel, so 1904 x 826 must give 826 * 7617
  // = 6291642 bytes. The alpha position of row 59, pixel 37 is 449403 + 1 + 148 + 3 = 449555.
  const char* script = R"PY(
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n"
pos, kinds, idat = 8, [], b""
while pos < len(data):
    n, = struct.unpack(">I", data[pos:pos + 4]); kind = data[pos + 4:pos + 8]; body = data[pos + 8:pos + 8 + n]
    crc, = struct.unpack(">I", data[pos + 8 + n:pos + 12 + n])
    assert crc == zlib.crc32(kind + body) & 0xffffffff, kind
    kinds.append(kind.decode()); pos += 12 + n
    if kind == b"IHDR": w, h, depth, colour, comp, filt, inter = struct.unpack(">IIBBBBB", body)
    if kind == b"IDAT": idat = body
assert pos == len(data)
raw = zlib.decompress(idat)
assert len(raw) == h * (1 + 4 * w)
alphas = set(raw[1 + i * (1 + 4 * w) + 4 * x + 3] for i in range(0, h, 59) for x in range(0, w, 37))
print(",".join(kinds), w, h, depth, colour, comp, filt, inter, sorted(alphas))
)PY";
  auto r = dravik_zozo_derez::testsupport::run_process({"/usr/bin/python3", "-c", script, file.string()},
                                                       dravik_zozo_derez::testsupport::environment_with({}));
  // Removed before the assertion, so a failing script leaves no file behind.
  fs::remove(file);
  ASSERT_TRUE(r.exit_code && *r.exit_code == 0) << r.err;
  EXPECT_EQ(r.out, "IHDR,pHYs,IDAT,IEND 1904 826 8 6 0 0 0 [0, 255]\n");
}

}  // namespace
