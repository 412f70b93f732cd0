/*
 * Tests how an expected token, given as serial and label, is carried as text and then found again
 * among a module's slots, and how token flags are read through a raw load. The text form is
 * checked as a round trip. Slot resolution runs against a fault module whose slots and failures
 * come from a config string: the given slot is tried first, and a search of the slot list follows
 * only in some cases. The last test compares the raw read with what a real SoftHSM token reports
 * through the normal loader.
 */
#include "pkcs11/expected_token.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "pkcs11/loader.h"
#include "pkcs11/module_file.h"
#include "pkcs11/token_flags_raw.h"
#include "support/softhsm_fixture.h"
#include "support/temp_dir.h"

namespace dravik_qes_core::pkcs11 {
namespace {

namespace fs = std::filesystem;
using pkcs11::TokenWorkerError;
using O = SlotResolution::Outcome;

TEST(ExpectedToken, EnvValue) {
  // Each half is the hex of its bytes, joined by a colon: "12" is 0x31 0x32 and "AB" is 0x41 0x42.
  // The colon stays even when both halves are empty.
  EXPECT_EQ(expected_token_env_value("12", "AB"), "3132:4142");
  EXPECT_EQ(expected_token_env_value("1234", ""), "31323334:");
  EXPECT_EQ(expected_token_env_value("", ""), ":");
  // Encoding works on UTF-8 bytes, not characters: the two letters take two bytes each and give
  // eight hex digits.
  EXPECT_EQ(expected_token_env_value("9", "İş"), "39:c4b0c59f");
}

TEST(ExpectedToken, Parse) {
  EXPECT_EQ(parse_expected_token_env_value("4142:"), (ExpectedToken{"AB", ""}));
  EXPECT_EQ(parse_expected_token_env_value("3132:4142"), (ExpectedToken{"12", "AB"}));
  // Upper-case hex is accepted here although the encoder writes lower case.
  EXPECT_EQ(parse_expected_token_env_value("39:C4B0C59F"), (ExpectedToken{"9", "İş"}));
  EXPECT_EQ(parse_expected_token_env_value(":"), (ExpectedToken{"", ""}));
  EXPECT_EQ(parse_expected_token_env_value("31:32:33"), std::nullopt);  // the label half holds a colon
  EXPECT_EQ(parse_expected_token_env_value("4142"), std::nullopt);
  EXPECT_EQ(parse_expected_token_env_value("41G2:00"), std::nullopt);
  // Three digits do not make whole bytes, so the value is refused rather than cut short.
  EXPECT_EQ(parse_expected_token_env_value("414:"), std::nullopt);
  EXPECT_EQ(parse_expected_token_env_value("ff:"), std::nullopt);  // not UTF-8
  for (const auto& [serial, label] : std::vector<std::pair<std::string, std::string>>{
           {"7fde194d583374a2", "Dravik Test"}, {"", "Yalnız Etiket"}, {"A:B", "x:y"}}) {
    // Colons inside a serial or label survive the round trip because they are hex-encoded; the
    // only raw colon is the separator.
    EXPECT_EQ(parse_expected_token_env_value(expected_token_env_value(serial, label)), (ExpectedToken{serial, label}));
  }
}

// Gives each test a fault module built from a config string, reached either through the loader
// with load() or through the raw flag reader with flags().
class FaultSlots : public testing::Test {
 protected:
  // Returns the function list of the module kept in loaded_. A second load() replaces both module_
  // and loaded_, so do not go on using a pointer from an earlier call.
  CK_FUNCTION_LIST* load(const std::string& config) {
    module_ = std::make_unique<dravik_test::FaultModule>(dravik_test::make_fault_module(dir_.path(), config));
    auto file = open_module_file(module_->path.string());
    EXPECT_TRUE(file.has_value());
    auto loaded = pkcs11_load_module(*file, std::nullopt);
    EXPECT_TRUE(loaded.has_value());
    loaded_ = *loaded;
    return loaded_.module->functions();
  }

  // Writes a new fault module for each call and skips the loader, so read_token_flags_raw does its
  // own load and initialisation.
  std::expected<CK_FLAGS, TokenWorkerError> flags(const std::string& config, CK_SLOT_ID slot,
                                                  std::optional<ExpectedToken> expected) {
    module_ = std::make_unique<dravik_test::FaultModule>(dravik_test::make_fault_module(dir_.path(), config));
    auto file = open_module_file(module_->path.string());
    EXPECT_TRUE(file.has_value());
    return read_token_flags_raw(*file, slot, expected);
  }

  // Members are destroyed in reverse order: the loaded module goes first, then the fault module's
  // record, then the folder that holds the files.
  dravik_test::TempDir dir_;
  std::unique_ptr<dravik_test::FaultModule> module_;
  LoadedModule loaded_;
};

TEST_F(FaultSlots, ResolveAfterReplug) {
  auto* fl = load("slot 4 label=Other serial=X1\nslot 5 label=Kart serial=S1\n");
  // Slot 1 is gone; the token now sits in slot 5.
  auto r = resolve_expected_slot(fl, 1, "S1", "Kart");
  EXPECT_EQ(r.outcome, O::Found);
  EXPECT_EQ(r.slot, 5u);
  // The given slot holds it: found without a search (the serial alone decides).
  const auto lists_before = dravik_test::fault_calls(module_->path, "C_GetSlotList");
  r = resolve_expected_slot(fl, 5, "S1", "Renamed");
  EXPECT_EQ(r.outcome, O::Found);
  EXPECT_EQ(r.slot, 5u);
  // An unchanged C_GetSlotList count proves that the given slot was accepted directly.
  EXPECT_EQ(dravik_test::fault_calls(module_->path, "C_GetSlotList"), lists_before);
  // Another token in the given slot: the search needs serial and label to match.
  r = resolve_expected_slot(fl, 4, "S1", "Kart");
  EXPECT_EQ(r.outcome, O::Found);
  EXPECT_EQ(r.slot, 5u);
  // The same serial and label pair was accepted above when slot 5 was given. Starting from slot 4
  // it needs a search, where the label must match as well.
  r = resolve_expected_slot(fl, 4, "S1", "Renamed");
  EXPECT_EQ(r.outcome, O::NotFound);
  r = resolve_expected_slot(fl, 1, "S9", "Kart");
  EXPECT_EQ(r.outcome, O::NotFound);
}

// Without a serial the label decides, and only for the given slot: two tokens may share a label,
// so a search could settle on the wrong one.
TEST_F(FaultSlots, EmptySerialNeverSearches) {
  auto* fl = load("slot 2 label=Kart serial=\nslot 3 label=Kart serial=\n");
  auto r = resolve_expected_slot(fl, 2, "", "Kart");
  EXPECT_EQ(r.outcome, O::Found);
  EXPECT_EQ(r.slot, 2u);
  const auto lists_before = dravik_test::fault_calls(module_->path, "C_GetSlotList");
  // Slots 2 and 3 both carry the label, yet slot 1 gives NotFound and the slot list is not asked
  // for.
  EXPECT_EQ(resolve_expected_slot(fl, 1, "", "Kart").outcome, O::NotFound);
  EXPECT_EQ(resolve_expected_slot(fl, 2, "", "Other").outcome, O::NotFound);
  EXPECT_EQ(dravik_test::fault_calls(module_->path, "C_GetSlotList"), lists_before);
}

// Both slots match serial and label in full, so the search reports NotFound instead of picking the
// first.
TEST_F(FaultSlots, TwinTokensAreAmbiguous) {
  auto* fl = load("slot 2 label=Kart serial=S1\nslot 3 label=Kart serial=S1\n");
  EXPECT_EQ(resolve_expected_slot(fl, 1, "S1", "Kart").outcome, O::NotFound);
}

TEST_F(FaultSlots, UnreadableGivenSlot) {
  // The number after "fail:" is the hex return value: 30 is CKR_DEVICE_ERROR, E0 is
  // CKR_TOKEN_NOT_PRESENT. A device error ends the resolution with that code, even though slot 3
  // holds a matching token.
  auto* fl = load("slot 2 label=Kart serial=S1 token_info=fail:30\nslot 3 label=Kart serial=S1\n");
  auto r = resolve_expected_slot(fl, 2, "S1", "Kart");
  EXPECT_EQ(r.outcome, O::Unreadable);
  EXPECT_EQ(r.rv, CKR_DEVICE_ERROR);
  // Removed-token answers lead to the search instead.
  auto* fl2 = load("slot 2 label=Kart serial=S1 token_info=fail:E0\nslot 3 label=Kart serial=S1\n");
  r = resolve_expected_slot(fl2, 2, "S1", "Kart");
  EXPECT_EQ(r.outcome, O::Found);
  EXPECT_EQ(r.slot, 3u);
}

TEST_F(FaultSlots, TokenFlagsRaw) {
  // 0x40000 is CKF_USER_PIN_LOCKED and 0x20000 is CKF_USER_PIN_FINAL_TRY, so the flags returned
  // show which slot was read.
  const std::string two = "slot 1 label=A serial=SA flags=0x40000\nslot 7 label=B serial=SB flags=0x20000\n";
  auto locked = flags(two, 1, std::nullopt);
  ASSERT_TRUE(locked.has_value());
  EXPECT_EQ(*locked, CKF_USER_PIN_LOCKED);
  // The expected token moved: the flags of the slot that holds it.
  auto moved = flags(two, 1, ExpectedToken{"SB", "B"});
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(*moved, CKF_USER_PIN_FINAL_TRY);
  // One entry means that following the token to slot 7 took a single C_Initialize.
  EXPECT_EQ(dravik_test::fault_init_log(module_->path), "null;");
  // No slot holds it: no flags are read.
  auto changed = flags(two, 1, ExpectedToken{"SC", "C"});
  ASSERT_FALSE(changed.has_value());
  EXPECT_TRUE(changed.error().is<TokenWorkerError::TokenChanged>());
}

TEST_F(FaultSlots, TokenFlagsRawFailures) {
  // Folds both outcomes into one string, so an unexpected success shows up as "ok" in the failure
  // message.
  auto text = [](const std::expected<CK_FLAGS, TokenWorkerError>& r) {
    return r.has_value() ? std::string("ok") : pkcs11::token_worker_error_text(r.error());
  };
  EXPECT_EQ(text(flags("no_initialize\nslot 1\n", 1, std::nullopt)), "DER parse error: C_Initialize is NULL");
  EXPECT_EQ(text(flags("get_function_list=fail\nslot 1\n", 1, std::nullopt)),
            "DER parse error: C_GetFunctionList rv=0x00000005");
  // The call returns CKR_OK but hands back no list, so the return value alone does not count as
  // success.
  EXPECT_EQ(text(flags("get_function_list=null_list\nslot 1\n", 1, std::nullopt)),
            "DER parse error: C_GetFunctionList rv=0x00000000");
  EXPECT_EQ(text(flags("init=reject_all\nslot 1\n", 1, std::nullopt)), "DER parse error: C_Initialize rv=0x00000005");
  // Slot 3 does not exist, and 3 is also the value of CKR_SLOT_ID_INVALID; with no expected token
  // there is no search to fall back on.
  EXPECT_EQ(text(flags("slot 1\n", 3, std::nullopt)), "DER parse error: C_GetTokenInfo rv=0x00000003");
  // Opening does not look at the contents, so the junk file opens and the failure appears only
  // when it is loaded as a library.
  dravik_test::write_file(dir_ / "junk.so", "junk");
  auto junk = open_module_file((dir_ / "junk.so").string());
  ASSERT_TRUE(junk.has_value());
  auto r = read_token_flags_raw(*junk, 1, std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is<TokenWorkerError::ModuleLoadFailed>());
}

// Both reads use one opened file, so the second meets a module that is still initialised. That
// answer must count as success, or a second read in the same process would fail.
TEST_F(FaultSlots, AlreadyInitialisedModuleStillAnswers) {
  const std::string config = "slot 1 flags=0x40000\n";
  module_ = std::make_unique<dravik_test::FaultModule>(dravik_test::make_fault_module(dir_.path(), config));
  auto file = open_module_file(module_->path.string());
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(read_token_flags_raw(*file, 1, std::nullopt).has_value());
  auto again = read_token_flags_raw(*file, 1, std::nullopt);  // C_Initialize now says "already initialised"
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, CKF_USER_PIN_LOCKED);
  EXPECT_EQ(dravik_test::fault_init_log(module_->path), "null;null;");
}

TEST(SoftHsmFlags, EqualWhatTheTokenSays) {
  dravik_test::SoftHsmFixture hsm;
  hsm.init_token("Bayrak");
  const fs::path copy = hsm.module_copy();
  auto file = open_module_file(copy.string());
  ASSERT_TRUE(file.has_value());
  auto loaded = pkcs11_load_module(*file, std::nullopt);
  ASSERT_TRUE(loaded.has_value());
  CK_FUNCTION_LIST* fl = loaded->module->functions();
  // On input n is the capacity of the array; the call overwrites it with the number of slots
  // found.
  CK_ULONG n = 8;
  CK_SLOT_ID slots[8];
  ASSERT_EQ(fl->C_GetSlotList(CK_TRUE, slots, &n), CKR_OK);
  std::optional<CK_SLOT_ID> slot;
  CK_TOKEN_INFO info{};
  for (CK_ULONG i = 0; i < n; ++i) {
    ASSERT_EQ(fl->C_GetTokenInfo(slots[i], &info), CKR_OK);
    // The label field is padded with blanks and has no terminator, so only its first six bytes are
    // compared.
    if (std::string(reinterpret_cast<char*>(info.label), 6) == "Bayrak") slot = slots[i];
  }
  ASSERT_TRUE(slot.has_value());
  // Read again because the loop leaves info holding the last slot visited, and info.flags is the
  // reference value below.
  ASSERT_EQ(fl->C_GetTokenInfo(*slot, &info), CKR_OK);
  // The serial field has a fixed 16 bytes without a terminator, so the length must be given.
  const std::string serial(reinterpret_cast<char*>(info.serialNumber), 16);

  // Through a raw load of the same file, following the token from a wrong slot.
  auto flags = read_token_flags_raw(*file, 0x7777, ExpectedToken{serial, "Bayrak"});
  ASSERT_TRUE(flags.has_value()) << pkcs11::token_worker_error_text(flags.error());
  EXPECT_EQ(*flags, info.flags);
  EXPECT_TRUE(*flags & CKF_TOKEN_INITIALIZED);
  EXPECT_TRUE(*flags & CKF_USER_PIN_INITIALIZED);
  EXPECT_FALSE(*flags & CKF_USER_PIN_LOCKED);
}

}  // namespace
}  // namespace dravik_qes_core::pkcs11
