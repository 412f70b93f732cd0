// The expected-token check on the slot that the session was opened on, against the fault module.
#include "sealrunner_child/token_check.h"

#include <gtest/gtest.h>

#include <memory>

#include "pkcs11/loader.h"
#include "pkcs11/module_file.h"
#include "support/softhsm_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace dravik_qes_core::sealrunner_child;
using O = TokenCheck::Outcome;

// Tries the token check and the slot search on a fault module whose slots are described in a short
// text. load builds that module, opens and loads it, and returns its function list. The module and
// its directory are kept as fixture members so that the list stays usable until the test ends. The
// tests then compare outcomes and return values slot by slot.
class TokenCheckTest : public ::testing::Test {
 protected:
  CK_FUNCTION_LIST* load(const std::string& config) {
    module_ = std::make_unique<dravik_test::FaultModule>(dravik_test::make_fault_module(dir_.path(), config));
    auto file = dravik_qes_core::pkcs11::open_module_file(module_->path.string());
    EXPECT_TRUE(file.has_value());
    auto loaded = dravik_qes_core::pkcs11::pkcs11_load_module(*file, std::nullopt);
    EXPECT_TRUE(loaded.has_value());
    loaded_ = *loaded;
    return loaded_.module->functions();
  }

  dravik_test::TempDir dir_;
  std::unique_ptr<dravik_test::FaultModule> module_;
  dravik_qes_core::pkcs11::LoadedModule loaded_;
};

TEST_F(TokenCheckTest, OutcomesOfTheSecondComparison) {
  // The value after fail: is a return value in hex: e0 is CKR_TOKEN_NOT_PRESENT, 32 is
  // CKR_DEVICE_REMOVED and 30 is CKR_DEVICE_ERROR. Only the last is not counted as a token that is
  // gone, so its code comes back in rv.
  auto* fl = load(
      "slot 5 label=Kart serial=S1\n"
      "slot 6 label=Kart serial=\\s\\s\\s\\s\\s\\s\\s\\s\\s\\s\\s\\s\\s\\s\\s\\s\n"
      "slot 7 token_info=fail:e0\n"
      "slot 8 token_info=fail:30\n"
      "slot 9 token_info=fail:32\n");
  struct Case {
    CK_SLOT_ID slot;
    ExpectedToken expected;
    O outcome;
    std::uint64_t rv;
  };
  const std::vector<Case> cases = {
      {5, {"S1", "Kart"}, O::Matches, 0},
      {5, {"S1", "Başka"}, O::Matches, 0},  // the serial alone decides
      {5, {"S2", "Kart"}, O::Changed, 0},
      {5, {"", "Kart"}, O::Changed, 0},  // a token with a serial is not taken by its label
      {6, {"", "Kart"}, O::Matches, 0},  // sixteen blanks are no serial
      {6, {"", "Kar"}, O::Changed, 0},
      {6, {"S1", "Kart"}, O::Changed, 0},
      {7, {"S1", "Kart"}, O::Changed, 0},        // token not present
      {9, {"S1", "Kart"}, O::Changed, 0},        // device removed
      {8, {"S1", "Kart"}, O::Unreadable, 0x30},  // any other failure
  };
  for (const auto& c : cases) {
    const auto r = token_matches_expected(fl, c.slot, c.expected);
    EXPECT_EQ(r.outcome, c.outcome) << c.slot << " " << c.expected.serial << "/" << c.expected.label;
    EXPECT_EQ(r.rv, c.rv) << c.slot;
  }
}

TEST(TokenCheckNoFunction, MissingGetTokenInfoIsUnreadableWithAllBitsSet) {
  // The braces set every pointer in the list to null, so there is no C_GetTokenInfo to call.
  CK_FUNCTION_LIST empty{};
  const auto r = token_matches_expected(&empty, 1, {"S1", ""});
  EXPECT_EQ(r.outcome, O::Unreadable);
  EXPECT_EQ(r.rv, 0xFFFFFFFFFFFFFFFFull);
}

TEST_F(TokenCheckTest, ResolutionFollowsAMovedTokenOnlyWhenUnambiguous) {
  auto* fl = load(
      "slot 2 token_info=fail:e0\n"
      "slot 3 label=Kart serial=S1\n"
      "slot 4 label=Ikiz serial=T1\n"
      "slot 5 label=Ikiz serial=T1\n");
  // Slot 2 reports no token, so the search goes on and finds serial and label together in slot 3
  // alone.
  auto found = resolve_expected_slot(fl, 2, {"S1", "Kart"});
  EXPECT_EQ(found.outcome, dravik_qes_core::pkcs11::SlotResolution::Outcome::Found);
  EXPECT_EQ(found.slot, 3u);
  // Slots 4 and 5 agree in both serial and label, so neither may be picked.
  auto twins = resolve_expected_slot(fl, 2, {"T1", "Ikiz"});
  EXPECT_EQ(twins.outcome, dravik_qes_core::pkcs11::SlotResolution::Outcome::NotFound);
  // Without a serial there is no search, although slot 3 has the right label.
  auto no_serial = resolve_expected_slot(fl, 2, {"", "Kart"});
  EXPECT_EQ(no_serial.outcome, dravik_qes_core::pkcs11::SlotResolution::Outcome::NotFound);
}

}  // namespace
