// The stamp every road composes: the legal note decided after the text is built (the default stamp adds it
// whatever the policy says), and "logo, else emblem" for every stored logo that cannot be used.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "appearance/stamp_text.h"
#include "sign/appearance_inputs.h"
#include "sign/signature_stamp.h"
#include "support/scratch_home.h"

namespace {

namespace ap = dravik_qes_core::appearance;
namespace fs = std::filesystem;
using namespace dravik_zozo_derez::sign;
using dravik_zozo_derez::testsupport::ScratchHome;

const ap::StampTime kTime{2026, 3, 5, 14, 7, 9, 3, 0, 0};
const ap::SignerNames kNames{"AYŞE KAYA", "Deneme ESHS"};
// This is the PNG signature and four letters, 12 bytes in all. It is no complete image, yet the
// first row of the logo test expects it back unchanged, so a logo is accepted without being a
// decodable picture.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "logo";

ap::AppearancePolicy with_lines(std::vector<ap::TextLine> lines, bool show_legal_note) {
  ap::AppearancePolicy p;
  p.text_lines = std::move(lines);
  p.show_legal_note = show_legal_note;
  return p;
}

// The note needs an entitled certificate in each case. The policy's switch counts only while a
// line is shown: with every line unticked and the switch off, the default stamp takes over and an
// entitled signer still gets the note.
TEST(SignatureStamp, OnlyAnEntitledCertificateKeepsTheLegalNote) {
  const ap::TextLine shown{"x", ap::LineSource::Custom, "Onay", true};
  const ap::TextLine unticked{"name", ap::LineSource::FromCert, std::nullopt, false};
  struct Case {
    const char* what;
    ap::AppearancePolicy policy;
    bool note_when_entitled;
  };
  const std::vector<Case> cases = {
      {"a person's default appearance", with_lines({}, true), true},
      {"every line unticked, note switched off before the text", with_lines({unticked}, false), true},
      {"every line unticked, note on", with_lines({unticked}, true), true},
      {"a shown line, note on", with_lines({shown}, true), true},
      {"a shown line, note off", with_lines({shown}, false), false},
  };
  for (const auto& c : cases) {
    for (const bool entitled : {false, true}) {
      const auto stamp = signature_stamp(c.policy, kNames, kTime, default_emblem_png(), entitled);
      const bool expected = entitled && c.note_when_entitled;
      EXPECT_EQ(stamp.legal_note.has_value(), expected) << c.what << (entitled ? ", entitled" : ", not entitled");
      if (expected) EXPECT_EQ(*stamp.legal_note, ap::kLegalNote) << c.what;
      EXPECT_TRUE(ap::appearance_is_visible(stamp)) << c.what;
    }
  }
}

// Writes `bytes` (or a folder, when none) into the logo store under a 64-hex name; answers the reference.
std::string stored_logo(const ScratchHome& home, char digit, const std::optional<std::string>& bytes) {
  // The digit repeated 64 times names the file, so each case needs its own digit or it would
  // overwrite another's logo; f is left for the missing one.
  const fs::path path = home.data_dir() / "logos" / (std::string(64, digit) + ".png");
  fs::create_directories(path.parent_path());
  if (bytes) {
    std::ofstream(path, std::ios::binary) << *bytes;
  } else {
    // A folder under the logo's name exists but cannot be read as a file, which is a different
    // failure from a missing path.
    fs::create_directories(path);
  }
  return path.string();
}

TEST(SignatureStamp, AStoredLogoThatCannotBeUsedGivesTheEmblem) {
  ScratchHome home;
  const std::string emblem = default_emblem_png();
  struct Case {
    const char* what;
    std::string ref;
    std::optional<std::string> image;  // the stamp's image; none: no image at all
  };
  const std::string missing = (home.data_dir() / "logos" / (std::string(64, 'f') + ".png")).string();
  // The oversized logo is padded to 4194305 bytes, 12 of kPng and 4194293 of filler, one above the
  // limit; its valid start leaves the size as the ground for refusal. The JPEG's length is given
  // as 11 because its text holds zero bytes, and without it the string would end after 4.
  const std::vector<Case> cases = {
      {"a stored PNG", stored_logo(home, 'a', kPng), kPng},
      {"a missing logo", missing, emblem},
      {"an unreadable logo (a folder)", stored_logo(home, 'b', std::nullopt), emblem},
      {"a logo above 4194304 bytes", stored_logo(home, 'c', kPng + std::string(4194305 - kPng.size(), 'x')), emblem},
      {"a JPEG named .png", stored_logo(home, 'd', std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11)), emblem},
  };
  const ap::TextLine word{"w", ap::LineSource::Custom, ap::kStampWord, true};
  const ap::TextLine shown{"x", ap::LineSource::Custom, "Onay", true};
  for (const auto& c : cases) {
    for (const bool default_stamp : {false, true}) {
      // An empty list brings the default stamp, the other list a stamp word and a custom line, so
      // both ways of composing meet each logo.
      ap::AppearancePolicy p = with_lines(default_stamp ? std::vector<ap::TextLine>{} : std::vector{word, shown}, true);
      p.image_ref = c.ref;
      const auto stamp = signature_stamp(p, kNames, kTime, signature_image(p), true);
      ASSERT_TRUE(stamp.image.has_value()) << c.what;
      EXPECT_EQ(*stamp.image, *c.image) << c.what;
      // The stamp word gives way to the image that is really drawn.
      if (!default_stamp) EXPECT_EQ(stamp.lines, std::vector<std::string>{"Onay"}) << c.what;
      // Switching the emblem off removes a usable logo too, along with its reference, although the
      // policy still names it.
      p.show_emblem = false;
      const auto plain = signature_stamp(p, kNames, kTime, signature_image(p), true);
      EXPECT_FALSE(plain.image) << c.what;
      EXPECT_FALSE(plain.image_ref) << c.what;
    }
  }
}

}  // namespace
