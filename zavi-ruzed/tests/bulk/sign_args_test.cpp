// The bulk_sign request reader: defaults, required keys in their order, nulls, the array form, the two choice
// types, repeated keys, and that a refused PIN reaches no message.
#include <gtest/gtest.h>

#include <string>

#include "bulk/sign_args.h"

namespace {

using namespace dravik_zozo_derez::bulk;
using Value = dravik_qes_core::json::Value;

// The smallest request the reader accepts: taking away any one of these five keys makes it a
// refusal.
constexpr const char* kMinimal =
    R"({"file_paths":["/a/x.pdf"],"template_id":"t1","role_name":"Onaylayan","cert_thumbprint":"ab","pin":"1234"})";

// The PIN is handed out only as a view, so it is copied into a string that can be compared and
// printed.
std::string pin_text(const BulkSignArgs& a) {
  auto v = a.pin.view();
  return std::string(v.begin(), v.end());
}

TEST(BulkSignArgs, OnlyTheFiveRequiredKeysTakeEveryDefault) {
  auto a = read_bulk_sign_args_text(kMinimal);
  ASSERT_TRUE(a) << a.error();
  // A missing list_id reads as empty text, whereas an explicit null is refused in the table of
  // refusals below.
  EXPECT_EQ(a->list_id, "");
  EXPECT_EQ(a->file_paths, (std::vector<std::string>{"/a/x.pdf"}));
  EXPECT_EQ(a->template_id, "t1");
  EXPECT_EQ(a->role_name, "Onaylayan");
  EXPECT_EQ(a->cert_thumbprint, "ab");
  EXPECT_FALSE(a->shown_reason);
  EXPECT_FALSE(a->level);
  EXPECT_FALSE(a->timestamp_source);
  EXPECT_EQ(a->overwrite_policy, OverwritePolicy::Suffix);
  // Without the key, results go to the nested folder, the same value a default OutputPlacementArg
  // holds.
  EXPECT_EQ(a->output_placement, OutputPlacementArg{OutputPlacementArg::NestedFolder{}});
  EXPECT_FALSE(a->confirm_final_try);
  EXPECT_FALSE(a->confirm_revocation_unavailable);
  EXPECT_FALSE(a->confirm_pin_precheck_unavailable);
  EXPECT_EQ(pin_text(*a), "1234");
}

TEST(BulkSignArgs, EveryKeyIsRead) {
  // The keys are not in declaration order, and the unknown key "extra" is skipped. folder_name
  // stands before kind, so the reader cannot count on meeting the kind first. The policy is given
  // as an object with a null value, which means the same as the plain text "skip".
  auto a = read_bulk_sign_args_text(
      R"({"extra":{"x":[1]},"list_id":"L","file_paths":[],"template_id":"t","role_name":"r","shown_reason":"r",)"
      R"("cert_thumbprint":"c","overwrite_policy":{"skip":null},"output_placement":{"folder_name":"/kok","kind":"mirrored_root"},)"
      R"("confirm_final_try":true,"confirm_revocation_unavailable":true,"confirm_pin_precheck_unavailable":true,)"
      R"("level":"B-LTA","timestamp_source":{"kind":"direct","url":"https://tsa.example","use_stored_credential":true},"pin":"9"})");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->list_id, "L");
  // An empty list passes the reader, which asks only that the key is present and holds texts.
  EXPECT_TRUE(a->file_paths.empty());
  EXPECT_EQ(a->shown_reason, "r");
  EXPECT_EQ(a->overwrite_policy, OverwritePolicy::Skip);
  EXPECT_EQ(a->output_placement, OutputPlacementArg{OutputPlacementArg::MirroredRoot{"/kok"}});
  EXPECT_TRUE(a->confirm_final_try && a->confirm_revocation_unavailable && a->confirm_pin_precheck_unavailable);
  EXPECT_EQ(a->level, "B-LTA");
  ASSERT_TRUE(a->timestamp_source);
  // get_if gives null when another kind is held, so the assertion below has to pass before the
  // fields are read.
  auto* direct = std::get_if<dravik_zozo_derez::sign::TimestampSource::Direct>(&a->timestamp_source->value);
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(direct->url, "https://tsa.example");
  EXPECT_TRUE(direct->use_stored_credential);
}

TEST(BulkSignArgs, RefusalsCarryTheirReason) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // The four other required keys without the outer braces. Rows that test one bad value add it and
  // file_paths in front, so nothing else in the request can be the cause of the refusal.
  const std::string base_tail = R"("template_id":"t","role_name":"r","cert_thumbprint":"c","pin":"1")";
  // When several keys are missing, the first in declaration order is named, whatever the order in
  // the text. The request with only pin and role_name lacks three keys, and file_paths is the one
  // reported. A repeated key is refused too, and neither value wins.
  const Case cases[] = {
      {"no key at all: file_paths named first", "{}", "missing field `file_paths`"},
      {"missing keys in declaration order", R"({"pin":"1","role_name":"r"})", "missing field `file_paths`"},
      {"template_id before role_name", R"({"file_paths":[],"role_name":"r","cert_thumbprint":"c","pin":"1"})",
       "missing field `template_id`"},
      {"cert_thumbprint before pin", R"({"file_paths":[],"template_id":"t","role_name":"r"})",
       "missing field `cert_thumbprint`"},
      {"pin last", R"({"file_paths":[],"template_id":"t","role_name":"r","cert_thumbprint":"c"})",
       "missing field `pin`"},
      {"null list_id", R"({"list_id":null,"file_paths":[],)" + base_tail + "}",
       "invalid type: null, expected a string"},
      {"null confirmation", R"({"confirm_final_try":null,"file_paths":[],)" + base_tail + "}",
       "invalid type: null, expected a boolean"},
      {"string confirmation", R"({"confirm_final_try":"true","file_paths":[],)" + base_tail + "}",
       "invalid type: string, expected a boolean"},
      {"null placement", R"({"output_placement":null,"file_paths":[],)" + base_tail + "}",
       "invalid type: null, expected internally tagged enum OutputPlacementArg"},
      {"one path not a string", R"({"file_paths":["/a",3],)" + base_tail + "}",
       "invalid type: integer, expected a string"},
      {"Suffix in capitals", R"({"overwrite_policy":"Suffix","file_paths":[],)" + base_tail + "}",
       "unknown variant, expected one of `suffix`, `overwrite`, `skip`"},
      {"mirrored_root without folder_name", R"({"output_placement":{"kind":"mirrored_root"},"file_paths":[],)" + base_tail + "}",
       "missing field `folder_name`"},
      {"placement without kind", R"({"output_placement":{"folder_name":"/x"},"file_paths":[],)" + base_tail + "}",
       "missing field `kind`"},
      {"unknown placement", R"({"output_placement":{"kind":"elsewhere"},"file_paths":[],)" + base_tail + "}",
       "unknown variant, expected one of `nested_folder`, `mirrored_root`, `same_folder`"},
      {"pin twice", R"({"file_paths":[],"template_id":"t","role_name":"r","cert_thumbprint":"c","pin":"1111","pin":"2222"})",
       "duplicate field `pin`"},
      {"a number", "5", "invalid type: integer, expected struct BulkSignArgs"},
      {"null", "null", "invalid type: null, expected struct BulkSignArgs"},
  };
  for (const auto& c : cases) {
    auto a = read_bulk_sign_args_text(c.text);
    ASSERT_FALSE(a) << c.name;
    // Only the beginning is compared, so a message may go on after the reason, for example with a
    // position.
    EXPECT_TRUE(a.error().starts_with(c.error)) << c.name << ": " << a.error();
  }
}

TEST(BulkSignArgs, NullsWhereAllowedAndTheChoiceForms) {
  // Ends in a comma and leaves the object open; each text below adds its own keys and the closing
  // brace.
  const std::string head = R"({"file_paths":[],"template_id":"t","role_name":"r","cert_thumbprint":"c","pin":"1",)";
  // For these three keys null means the same as leaving them out, unlike list_id, the
  // confirmations and the placement, where null is refused.
  auto a = read_bulk_sign_args_text(head + R"("shown_reason":null,"level":null,"timestamp_source":null})");
  ASSERT_TRUE(a) << a.error();
  EXPECT_FALSE(a->shown_reason || a->level || a->timestamp_source);
  // A same_folder object that also carries folder_name reads as same_folder.
  a = read_bulk_sign_args_text(head + R"("output_placement":{"kind":"same_folder","folder_name":"/x"}})");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->output_placement, OutputPlacementArg{OutputPlacementArg::SameFolder{}});
  // The array form gives the kind first and its folder second. A kind without a folder takes an
  // array of one, and mirrored_root without its second element is refused below.
  EXPECT_EQ(read_output_placement(Value::parse(R"(["mirrored_root","/kok"])")),
            OutputPlacementArg{OutputPlacementArg::MirroredRoot{"/kok"}});
  EXPECT_EQ(read_output_placement(Value::parse(R"(["nested_folder"])")), OutputPlacementArg{});
  EXPECT_FALSE(read_output_placement(Value::parse(R"(["mirrored_root"])")));
  EXPECT_EQ(read_overwrite_policy(Value::parse(R"("overwrite")")), OverwritePolicy::Overwrite);
  // The object form must name exactly one choice, and its value must be null: two names are
  // refused here, and the 1 in the next check is refused as well.
  EXPECT_FALSE(read_overwrite_policy(Value::parse(R"({"skip":null,"suffix":null})")));
  EXPECT_FALSE(read_overwrite_policy(Value::parse(R"({"skip":1})")));
}

TEST(BulkSignArgs, ArrayFormHoldsAtMostFourteenValuesAndNeedsThePin) {
  // In the array form the position alone says what a value is. Counted from 0, index 6 is the
  // overwrite policy, index 10 the PIN precheck confirmation, index 11 the level and index 13 the
  // PIN. Null is allowed at 4 and 12, where the optional values stand.
  Value fourteen = Value::parse(
      R"(["L",["/a.pdf"],"t","r",null,"c","overwrite",{"kind":"same_folder"},false,false,true,"B-T",null,"4321"])");
  auto a = read_bulk_sign_args(fourteen);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->list_id, "L");
  EXPECT_EQ(a->overwrite_policy, OverwritePolicy::Overwrite);
  EXPECT_TRUE(a->confirm_pin_precheck_unavailable);
  EXPECT_EQ(a->level, "B-T");
  EXPECT_EQ(pin_text(*a), "4321");
  // A copy, so the array of fourteen is still whole when the shorter one is made from it.
  Value fifteen = fourteen;
  fifteen.push_back("extra");
  auto too_many = read_bulk_sign_args(fifteen);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error(), "invalid length 15, expected fewer elements in array");
  Value thirteen = fourteen;
  // Removes index 13, the PIN. Most other keys may be left out of the object form, but here the
  // missing last value is refused by length, and the message gives the count found.
  thirteen.erase(13);
  auto too_few = read_bulk_sign_args(thirteen);
  ASSERT_FALSE(too_few);
  EXPECT_EQ(too_few.error(), "invalid length 13, expected struct BulkSignArgs with 14 elements");
}

TEST(BulkSignArgs, ARefusedPinReachesNoMessageAndTheArgumentIsWiped) {
  // The same digits as a number, a text, an array, an object and a fraction. Only the text is a
  // valid PIN; the others fail on their type, where a message could easily quote the value it met.
  for (const char* pin : {"987654", "\"987654\"", "[987654]", "{\"v\":987654}", "987654.5"}) {
    std::string text = std::string(R"({"file_paths":[],"template_id":"t","role_name":"r","cert_thumbprint":"c","pin":)") +
                       pin + "}";
    auto a = read_bulk_sign_args_text(text);
    // The one valid form, kept in the list to show that the rest of the request is sound and that
    // the other refusals come from the PIN alone.
    if (std::string(pin) == "\"987654\"") {
      ASSERT_TRUE(a);
      continue;
    }
    ASSERT_FALSE(a) << pin;
    // The message may name the type it found, but the digits must not occur anywhere in it.
    EXPECT_EQ(a.error().find("987654"), std::string::npos) << a.error();
  }
  Value v = Value::parse(kMinimal);
  wipe_bulk_args_pin(v);
  // The key stays in the request and only its text is emptied, so the parsed argument no longer
  // shows "1234".
  EXPECT_EQ(v["pin"], "");
}

}  // namespace
