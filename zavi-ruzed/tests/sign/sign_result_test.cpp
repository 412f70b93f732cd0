// The bytes of every SignPdfResult variant and of every progress step, and progress over a closed channel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sign/sign_result.h"

namespace {

using namespace dravik_zozo_derez::sign;
using R = SignPdfResult;

// Whole strings are compared, so member order, spelling and the handling of absent values are all
// pinned. In the first case the three trailing optionals are empty: timestamp_degraded and
// gate_warning are still written as null, while signer_name is left out of the object altogether.
TEST(SignResult, BytesPerVariant) {
  struct Case {
    SignPdfResult result;
    std::string bytes;
  };
  // The numeric extremes are here on purpose: 255 is the largest 8-bit unsigned value and
  // 4294967295 the largest 32-bit one, and both must come out as plain positive numbers. A count
  // of 0 is written too, not dropped.
  const std::vector<Case> cases = {
      {{R::Signed{"/t/a_imzali.pdf", "B-T", std::nullopt, std::nullopt, std::nullopt}},
       R"({"status":"signed","output_path":"/t/a_imzali.pdf","achieved_level":"B-T","timestamp_degraded":null,"gate_warning":null})"},
      {{R::Signed{"/t/ç.pdf", "B-LTA", "Uzun dönem", "Uyarı \"x\"", "Ali Veli"}},
       R"({"status":"signed","output_path":"/t/ç.pdf","achieved_level":"B-LTA","timestamp_degraded":"Uzun dönem","gate_warning":"Uyarı \"x\"","signer_name":"Ali Veli"})"},
      {{R::Cancelled{}}, R"({"status":"cancelled"})"},
      {{R::PinIncorrect{std::nullopt, false, false, true}},
       R"({"status":"pin_incorrect","remaining_hint":null,"final_try":false,"count_low":false,"remaining_unknown":true})"},
      {{R::PinIncorrect{255, true, true, false}},
       R"({"status":"pin_incorrect","remaining_hint":255,"final_try":true,"count_low":true,"remaining_unknown":false})"},
      {{R::FinalTryConfirmRequired{true, false}},
       R"({"status":"final_try_confirm_required","count_low":true,"confirmed":false})"},
      {{R::TimestampFailed{"Zaman damgası alınamadı.", true, false}},
       R"({"status":"timestamp_failed","message_tr":"Zaman damgası alınamadı.","retryable":true,"waivable":false})"},
      {{R::TokenLocked{}}, R"({"status":"token_locked"})"},
      {{R::CertInvalid{"CERT_EXPIRED", "Süresi dolmuş."}},
       R"({"status":"cert_invalid","code":"CERT_EXPIRED","message_tr":"Süresi dolmuş."})"},
      {{R::RevocationUnavailableConfirmRequired{"REVOCATION_UNAVAILABLE", "Doğrulanamadı.", 0}},
       R"({"status":"revocation_unavailable_confirm_required","code":"REVOCATION_UNAVAILABLE","message_tr":"Doğrulanamadı.","recent_override_count":0})"},
      {{R::RevocationUnavailableConfirmRequired{"X", "Y", 4294967295u}},
       R"({"status":"revocation_unavailable_confirm_required","code":"X","message_tr":"Y","recent_override_count":4294967295})"},
  };
  for (const auto& c : cases) {
    auto text = sign_pdf_result_text(c.result);
    // The assertion stops the test before an error result is dereferenced, and prints the expected
    // bytes to tell which case failed.
    ASSERT_TRUE(text.has_value()) << c.bytes;
    EXPECT_EQ(*text, c.bytes);
  }
}

// Text that is not UTF-8 cannot be written: the writer fails whole, with no partial object.
TEST(SignResult, InvalidTextFailsWhole) {
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8.
  auto text = sign_pdf_result_text({R::CertInvalid{"C", std::string("\xff\xfe", 2)}});
  ASSERT_FALSE(text.has_value());
  // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
  EXPECT_EQ(text.error().rfind("sign: ", 0), 0u) << text.error();
}

TEST(SignProgress, BytesPerStepAndClosedChannel) {
  const std::vector<std::pair<SignStep, std::string>> steps = {
      {SignStep::DocumentCheck, "document_check"},
      {SignStep::CertRevocationCheck, "cert_revocation_check"},
      {SignStep::CertRevocationPartial, "cert_revocation_partial"},
      {SignStep::CertRevocationSkipped, "cert_revocation_skipped"},
      {SignStep::PinAndSign, "pin_and_sign"},
      {SignStep::Timestamp, "timestamp"},
      {SignStep::Saving, "saving"},
  };
  std::vector<std::string> seen;
  // The event arrives as a view, so its text is copied into seen to be compared after the call has
  // returned.
  ProgressChannel open = [&](std::string_view e) {
    seen.emplace_back(e);
    return true;
  };
  for (const auto& [step, name] : steps) send_sign_progress(open, step);
  // The sizes must agree before the loop below indexes both lists with the same i.
  ASSERT_EQ(seen.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(seen[i], R"({"type":"step_started","step":")" + steps[i].second + "\"}");
  }
  // A channel the page closed refuses every event; sending goes on without failing.
  int refused = 0;
  ProgressChannel closed = [&](std::string_view) {
    ++refused;
    return false;
  };
  for (const auto& [step, name] : steps) send_sign_progress(closed, step);
  // Seven steps give seven refusals. A sender that gave up after the first false would leave the
  // count at 1.
  EXPECT_EQ(refused, static_cast<int>(steps.size()));
  // A channel holding no callback is accepted as well: an exception thrown here would fail the
  // test.
  send_sign_progress(ProgressChannel{}, SignStep::Saving);
}

}  // namespace
