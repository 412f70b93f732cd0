// The display texts of the timestamp request failure and of the timestamp-response check codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pades/error.h"
#include "pades/tsa_client_error.h"

namespace {

namespace p = dravik_qes_core::pades;

// The display form prints the carried text as it is, while the debug form quotes it and escapes
// inner quotes. Variants without a payload show just their name in debug form.
TEST(TsaTexts, ClientErrorDisplayAndDebug) {
  struct Row {
    p::TsaClientError error;
    std::string display;
    std::string debug;
  };
  const std::vector<Row> rows = {
      {{p::TsaClientError::Rejected{2}}, "tsa: request not granted (PKIStatus 2)", "Rejected(2)"},
      {{p::TsaClientError::NoToken{}}, "tsa: response granted but no timeStampToken present", "NoToken"},
      {{p::TsaClientError::Malformed{"nonce entropy: \"yok\""}}, "tsa: malformed response: nonce entropy: \"yok\"",
       "Malformed(\"nonce entropy: \\\"yok\\\"\")"},
      {{p::TsaClientError::Transport{"empty host"}}, "tsa: transport failure: empty host", "Transport(\"empty host\")"},
      {{p::TsaClientError::NotAuthenticated{}}, "tsa: not authenticated (backend proxy requires login)",
       "NotAuthenticated"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.error.display(), r.display);
    EXPECT_EQ(r.error.debug(), r.debug);
  }
}

// The list position is the numeric value of the code, so the order here must follow the enum.
TEST(TsaTexts, CheckCodeTextsInOrder) {
  const std::vector<std::string> texts = {
      "timestamp token malformed",
      "timestamp imprint hash algorithm differs from the request",
      "timestamp imprint does not match the request",
      "timestamp nonce does not match the request",
      "timestamp token carries no TSA certificate",
      "timestamp token signature invalid",
      "timestamp token signature unverifiable",
      "timestamp certificate is not a time-stamping certificate",
      "timestamp certificate not valid at genTime",
      "timestamp authority chain not trusted",
      "timestamp genTime is in the future",
      "timestamp genTime is too old",
      "timestamp certificate revoked",
      "timestamp certificate revocation status not established",
  };
  // Casting the index works only while the codes run from 0 without gaps. Inserting or moving a
  // code shifts each later text and fails here with its index.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(p::tsa_check_code_description(static_cast<p::TsaCheckCode>(i)), texts[i]) << i;
  }
  // Ties the table length to the enum: the last code must be 13 for the 14 texts, so a code
  // inserted ahead of it needs a text too.
  EXPECT_EQ(static_cast<std::size_t>(p::TsaCheckCode::TsaRevocationUnchecked) + 1, texts.size());
}

}  // namespace
