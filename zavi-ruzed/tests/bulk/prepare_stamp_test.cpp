// The stamp of every file of a bulk run, as the preparation job builds it over a real document: the legal note
// for the run's verdict on the certificate (a person's default appearance and a slot with every line unticked
// included), and the emblem in place of a stored logo that cannot be used.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <array>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "appearance/policy.h"
#include "appearance/stamp_text.h"
#include "bulk/orchestrator/prepare.h"
#include "bulk/scan_registry.h"
#include "bulk/signing_context.h"
#include "kit/cert_factory.h"
#include "sign/appearance_inputs.h"
#include "support/one_page_pdf.h"
#include "support/scratch_home.h"

namespace {

namespace ap = dravik_qes_core::appearance;
namespace kit = dravik_test;
using namespace dravik_zozo_derez::bulk;
using dravik_zozo_derez::testsupport::ScratchHome;
using dravik_zozo_derez::testsupport::write_text;

class BulkPrepareStamp : public ::testing::Test {
 protected:
  BulkPrepareStamp() {
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    signer_ = kit::make_ca({{"C", "TR"}, {"CN", "Ayse Yilmaz"}}, now - 3600, now + 86400);
    const std::string bytes = dravik_zozo_derez::testsupport::pdf_one_page();
    write_text(pdf_, bytes);
    // As the scan leaves it: only a scanned, unchanged document is prepared.
    std::array<std::uint8_t, 32> digest{};
    unsigned len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr);
    BulkScanRegistry::global().clear();
    BulkScanRegistry::global().insert(pdf_.string(), {digest, true});
  }
  ~BulkPrepareStamp() override { BulkScanRegistry::global().clear(); }

  // The appearance as the bulk command hands it to the run: the slot's wire record, with the note switched off
  // beforehand for a certificate not entitled to it.
  std::optional<PreparedFile> prepare(const ap::AppearancePolicyWire& slot, bool entitled) {
    ap::AppearancePolicy appearance = ap::policy_from_wire(slot);
    if (!entitled) appearance.show_legal_note = false;
    BulkPrepareSettings settings;
    settings.context = bulk_signing_context(appearance, 0, {}, "Ayse Yilmaz", "Deneme ESHS", signer_.der, entitled);
    settings.slots.appearance = slot;
    settings.slots.rect = {0.1, 0.1, 0.3, 0.08};
    settings.role_name = "Onaylayan";
    auto prepared = bulk_prepare_file(pdf_.string(), settings, bulk_next_signing_time(std::nullopt));
    if (!prepared) {
      ADD_FAILURE() << bulk_error_message(prepared.error());
      return std::nullopt;
    }
    return std::move(*prepared);
  }

  ScratchHome home_;
  std::filesystem::path pdf_ = home_.path() / "belge.pdf";
  kit::Issued signer_;
};

TEST_F(BulkPrepareStamp, TheLegalNoteFollowsTheCertificateOnEveryAppearance) {
  const ap::AppearancePolicyWire person_default = ap::default_appearance_wire();
  ap::AppearancePolicyWire unticked = ap::default_appearance_wire();
  unticked.text_lines = {{"name", ap::LineSource::FromCert, std::nullopt, false},
                         {"x", ap::LineSource::Custom, "Onay", false}};
  ap::AppearancePolicyWire with_line = ap::default_appearance_wire();
  with_line.text_lines = {{"x", ap::LineSource::Custom, "Onay", true}};
  const struct {
    const char* what;
    const ap::AppearancePolicyWire* slot;
  } cases[] = {{"a person's default appearance", &person_default},
               {"every line unticked", &unticked},
               {"a shown line", &with_line}};
  for (const auto& c : cases) {
    for (const bool entitled : {false, true}) {
      const auto file = prepare(*c.slot, entitled);
      ASSERT_TRUE(file) << c.what;
      EXPECT_EQ(file->appearance.legal_note.has_value(), entitled) << c.what << (entitled ? ", entitled" : "");
      EXPECT_TRUE(ap::appearance_is_visible(file->appearance)) << c.what;
    }
  }
}

TEST_F(BulkPrepareStamp, AnUnusableLogoGivesTheEmblem) {
  ap::AppearancePolicyWire slot = ap::default_appearance_wire();
  slot.text_lines = {{"x", ap::LineSource::Custom, "Onay", true}};
  const auto logos = home_.data_dir() / "logos";
  write_text(logos / (std::string(64, 'd') + ".png"), "GIF89a not a png");
  for (const std::string ref : {(logos / (std::string(64, 'a') + ".png")).string(),
                                (logos / (std::string(64, 'd') + ".png")).string()}) {
    slot.image_ref = ref;
    const auto file = prepare(slot, false);
    ASSERT_TRUE(file) << ref;
    ASSERT_TRUE(file->appearance.image) << ref;
    EXPECT_EQ(*file->appearance.image, dravik_zozo_derez::sign::default_emblem_png()) << ref;
  }
}

}  // namespace
