// The bulk codes against a TSV copied from the tables: code texts, classes,
// messages, architecture messages, the token-failure mapping and the
// signing-engine mapping, plus the failure reasons after timestamps.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bulk/error_codes.h"
#include "bulk/run_helpers.h"
#include "support/http_sink.h"
#include "telemetry/crash_client.h"
#include "telemetry/telemetry.h"
#include "kit/wait_until.h"

namespace {

using namespace dravik_zozo_derez::bulk;
using dravik_qes_core::pkcs11::TokenWorkerError;
namespace pades = dravik_qes_core::pades;
using namespace std::chrono_literals;

// Reads the rows whose first cell equals `kind` and returns them without that cell, so column 0 of
// a result is the second column of the file. Row order is kept, and the tests below depend on it
// because they pair row i with enum value or variant index i.
std::vector<std::vector<std::string>> table(const std::string& kind) {
  std::ifstream in(std::string(DRAVIK_SOURCE_DIR) + "/zavi-ruzed/tests/bulk/error_codes.tsv");
  EXPECT_TRUE(in.good());
  std::vector<std::vector<std::string>> out;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream s(line);
    std::string cell;
    while (std::getline(s, cell, '\t')) cells.push_back(cell);
    // `getline` on the cell stream yields nothing after a final tab, so a line whose last column
    // is empty would come out one cell short. For "a\tb\t" the loop pushes "a" and "b", and this
    // adds the empty third cell.
    if (line.back() == '\t') cells.emplace_back();
    if (!cells.empty() && cells[0] == kind) out.emplace_back(cells.begin() + 1, cells.end());
  }
  return out;
}

template <std::size_t... I>
TokenWorkerError worker_error_at(std::size_t index, ModuleArchError arch, std::index_sequence<I...>) {
  using V = TokenWorkerError::Variant;
  std::optional<TokenWorkerError> out;
  ((index == I ? (void)(out.emplace(V(std::in_place_index<I>))) : void()), ...);
  // The fold leaves a value-initialised architecture in this alternative, so it is rebuilt with
  // the one asked for. The same holds for `NoTokenPresentArch` below, while for other alternatives
  // `arch` has no effect.
  if (std::get_if<TokenWorkerError::ModuleArch>(&out->variant())) {
    out.emplace(TokenWorkerError::ModuleArch{arch});
  }
  if (std::get_if<TokenWorkerError::NoTokenPresentArch>(&out->variant())) {
    out.emplace(TokenWorkerError::NoTokenPresentArch{arch});
  }
  return *out;
}

// Supplies the index sequence for the whole variant, so a newly added alternative is covered
// without touching the helper.
TokenWorkerError worker_error_at(std::size_t index, ModuleArchError arch = ModuleArchError::RosettaMissing) {
  return worker_error_at(index, arch, std::make_index_sequence<std::variant_size_v<TokenWorkerError::Variant>>());
}

// Row i is compared with the enum value i, so the rows must stand in the declaration order of
// `BulkErrorKind`. The size check comes first because a missing row would otherwise go unnoticed.
TEST(BulkErrorCodes, CodesClassesAndMessagesFollowTheTable) {
  auto rows = table("code");
  ASSERT_EQ(rows.size(), kBulkErrorKindCount);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    BulkErrorCode code{static_cast<BulkErrorKind>(i)};
    SCOPED_TRACE(rows[i][0]);
    EXPECT_EQ(bulk_error_code_text(code), rows[i][0]);
    // The class column is read as a yes or no: the word "run" means the failure ends the run, and
    // any other text means that it does not.
    EXPECT_EQ(bulk_error_ends_run(code), rows[i][1] == "run");
    // This kind has one message per architecture failure, so a single table cell cannot hold it.
    // The architecture test below compares those messages.
    if (code.kind != BulkErrorKind::SURUCU_MIMARISI) {
      EXPECT_EQ(bulk_error_message(code), rows[i][2]);
    }
  }
}

TEST(BulkErrorCodes, EachArchitectureKindHasItsOwnMessageUnderOneCodeText) {
  auto rows = table("arch");
  ASSERT_EQ(rows.size(), 6u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The cast makes row order equal to the order of `ModuleArchError`. The first column is just a
    // label for failure output, and the second is the expected message.
    auto code = BulkErrorCode::surucu_mimarisi(static_cast<ModuleArchError>(i));
    EXPECT_EQ(bulk_error_code_text(code), "SURUCU_MIMARISI");
    EXPECT_EQ(bulk_error_message(code), rows[i][1]) << rows[i][0];
    EXPECT_TRUE(bulk_error_ends_run(code));
  }
}

TEST(BulkErrorCodes, TokenFailuresMapByVariantAndAllEndTheRun) {
  auto rows = table("worker");
  ASSERT_EQ(rows.size(), std::variant_size_v<TokenWorkerError::Variant>);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    TokenWorkerError error = worker_error_at(i);
    // Asserting the name first ties the row to the alternative at the same index. If the variant
    // is reordered without the table, the test stops here instead of comparing codes of unrelated
    // failures.
    ASSERT_EQ(dravik_qes_core::pkcs11::token_worker_error_name(error), rows[i][0]);
    BulkErrorCode code = bulk_code_for_worker_error(error);
    EXPECT_EQ(bulk_error_code_text(code), rows[i][1]) << rows[i][0];
    EXPECT_TRUE(bulk_error_ends_run(code)) << rows[i][0];
  }
  // The architecture kind travels with ModuleArch and is dropped for NoTokenPresentArch.
  for (std::uint8_t k = 0; k < 6; ++k) {
    auto arch = static_cast<ModuleArchError>(k);
    // The literal indexes 16 and 17 stand for `ModuleArch` and `NoTokenPresentArch`. An
    // alternative inserted ahead of them shifts both, and these numbers must then move with it.
    EXPECT_EQ(bulk_code_for_worker_error(worker_error_at(16, arch)), BulkErrorCode::surucu_mimarisi(arch));
    EXPECT_EQ(bulk_error_message(bulk_code_for_worker_error(worker_error_at(16, arch))),
              bulk_error_message(BulkErrorCode::surucu_mimarisi(arch)));
    // The expected value is the same for the six architectures, which shows that the kind has no
    // influence on this code.
    EXPECT_EQ(bulk_code_for_worker_error(worker_error_at(17, arch)), BulkErrorCode(BulkErrorKind::TOKEN_CIKARILDI));
  }
}

// One engine failure per row of the table, in its order.
std::vector<pades::PadesError> engine_failures() {
  using E = pades::PadesError;
  // `SigningBlocked` appears six times, once per refusal kind, because its code depends on the
  // kind as well as on the variant. A new entry needs a row at the same position in the "pades"
  // part of the table.
  return {E(E::NotImplemented{"x"}),
          E(E::ContentSizeInsufficient{10, 5}),
          E::pdf("bad"),
          E::cms("signer cert: x"),
          E(E::UnsupportedKey{"ed448"}),
          E(E::SignatureInvalid{}),
          E(E::SignerRefMismatch{}),
          E(E::InvalidRole{dravik_qes_core::text::RoleTextError::TooLong}),
          E(E::Sign{pades::SignerError{}}),
          E(E::TimestampRejected{pades::TsaCheckCode::TsrImprintMismatch}),
          E(E::SigningBlocked{pades::DocMdpRefusal::Certified}),
          E(E::SigningBlocked{pades::DocMdpRefusal::Unreadable}),
          E(E::SigningBlocked{pades::DocMdpRefusal::EmbeddedFiles}),
          E(E::SigningBlocked{pades::DocMdpRefusal::EmbeddedFilesUnreadable}),
          E(E::SigningBlocked{pades::DocMdpRefusal::Encrypted}),
          E(E::SigningBlocked{pades::DocMdpRefusal::AmbiguousStructure}),
          E(E::SelfCheckFailed{pades::SelfCheckCode::Xref})};
}

TEST(BulkErrorCodes, EngineFailuresMapByVariantAndRefusalKind) {
  auto rows = table("pades");
  auto errors = engine_failures();
  ASSERT_EQ(rows.size(), errors.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(bulk_error_code_text(bulk_error_code(errors[i])), rows[i][1]) << rows[i][0];
  }
  // A stamp that could not be drawn: the document was not prepared.
  using E = pades::PadesError;
  // `Appearance` is not among the failures paired with the table, so its code is spelled out here.
  EXPECT_EQ(bulk_error_code_text(bulk_error_code(E(E::Appearance{"no image"}))), "HAZIRLAMA_HATASI");
}

// Runs the same mapping before, during and after the lifetime of a telemetry client and counts
// what reaches a local sink. Mapping a failure therefore has a side effect, and the returned code
// must be the same with or without it.
TEST(BulkErrorCodes, AFailedSelfCheckIsReportedOnceOnlyWhileReportingIsOn) {
  using namespace dravik_zozo_derez::telemetry;
  dravik_zozo_derez::testsupport::HttpSink sink;
  pades::PadesError self_check(pades::PadesError::SelfCheckFailed{pades::SelfCheckCode::Kripto});
  EXPECT_EQ(bulk_error_code(self_check), BulkErrorCode(BulkErrorKind::CIKTI_DOGRULANAMADI));  // reporting off
  {
    // The client lives just inside this block, so leaving it is what turns reporting off for the
    // last call.
    CrashClientOptions options = default_crash_client_options();
    options.dsn = "http://0123456789abcdef0123456789abcdef@127.0.0.1:" + std::to_string(sink.port()) + "/3";
    auto client = init_telemetry(2, options);
    ASSERT_TRUE(client);
    EXPECT_EQ(bulk_error_code(self_check), BulkErrorCode(BulkErrorKind::CIKTI_DOGRULANAMADI));
    // A failure of another kind is mapped while reporting is on. The single request expected at
    // the end proves that it sent nothing.
    EXPECT_EQ(bulk_error_code(pades::PadesError::pdf("x")), BulkErrorCode(BulkErrorKind::BOZUK_PDF));
    // Delivery has to finish before the client goes out of scope, otherwise the expected report
    // might not have reached the sink.
    client->flush(dravik_test::kLongWait);
  }
  EXPECT_EQ(bulk_error_code(self_check), BulkErrorCode(BulkErrorKind::CIKTI_DOGRULANAMADI));  // off again
  // Two requests are asked for although one is expected, which gives a surplus report up to 500 ms
  // to show itself.
  auto requests = sink.wait_for(2, 500ms);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find("oz_denetim: OZ_DENETIM_KRIPTO"), std::string::npos);
}

TEST(BulkFailureMessage, TimestampNoteFollowsTheMessageWithOneFullStop) {
  using B = BulkErrorKind;
  // `used` is the number of timestamps already spent. With 0 the expected text is the plain
  // message, and with any other number in these rows the note follows.
  struct Case {
    BulkErrorCode code;
    std::uint64_t used;
    std::string expected;
  };
  // The rows cover a message without a closing full stop and one that has it, and both must meet
  // the note with a single stop. The largest 64-bit count shows that the number is printed
  // unsigned and in full.
  const Case cases[] = {
      {B::CIKTI_DOGRULANAMADI, 0, "İmzalı dosya son denetimden geçemedi, hatalı dosya oluşmaması için kaydedilmedi"},
      {B::CIKTI_DOGRULANAMADI, 1,
       "İmzalı dosya son denetimden geçemedi, hatalı dosya oluşmaması için kaydedilmedi. Belge yazılmadı. 1 zaman "
       "damgası kullanıldı."},
      {B::BELGE_DEGISTI, 2,
       "Belge tarandıktan sonra değişmiş veya hiç taranmamış, imzalanmadı. Belgeleri yeniden seçip tekrar deneyin. "
       "Belge yazılmadı. 2 zaman damgası kullanıldı."},
      {B::BELGE_DEGISTI, 0,
       "Belge tarandıktan sonra değişmiş veya hiç taranmamış, imzalanmadı. Belgeleri yeniden seçip tekrar deneyin."},
      {B::TSA_HATASI, 18446744073709551615ull,
       "Zaman damgası alınamadı. Belge yazılmadı. 18446744073709551615 zaman damgası kullanıldı."},
  };
  for (const Case& c : cases) {
    std::string got = bulk_failure_message(c.code, c.used);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(got.find(".."), std::string::npos);
    // The reason and the message must agree for the same inputs, so a change to the wording of one
    // has to reach the other.
    EXPECT_EQ(bulk_failure_reason(c.code, c.used), got);
  }
}

// The note brings its own leading full stop, so the trailing stops of the message are removed
// first: "Bekleniyor..." becomes "Bekleniyor" and then gains ". Belge yazılmadı." A message made
// of stops alone shrinks to nothing and the result starts with the note's stop. With a count of 0
// the text is returned untouched.
TEST(BulkFailureMessage, ThreeTrailingDotsAllGoAndNoTimestampKeepsThem) {
  EXPECT_EQ(with_timestamp_note("Bekleniyor...", 3), "Bekleniyor. Belge yazılmadı. 3 zaman damgası kullanıldı.");
  EXPECT_EQ(with_timestamp_note("Bekleniyor...", 0), "Bekleniyor...");
  EXPECT_EQ(with_timestamp_note("...", 1), ". Belge yazılmadı. 1 zaman damgası kullanıldı.");
}

TEST(BulkFailureMessage, EveryTrailingFullStopGoes) {
  // No message of the table ends in three dots: the rule is shown on every code
  // by checking that the text before the note never ends in a full stop.
  for (std::size_t i = 0; i < kBulkErrorKindCount; ++i) {
    BulkErrorCode code{static_cast<BulkErrorKind>(i)};
    std::string got = bulk_failure_message(code, 3);
    // The searched text begins with the note's own full stop, so `at` is the length of what
    // remains of the message. `rfind` takes the last match, which is the appended note.
    auto at = got.rfind(". Belge yazılmadı. 3 zaman damgası kullanıldı.");
    ASSERT_NE(at, std::string::npos);
    // Guards the `at - 1` below against wrapping when nothing is left before the note.
    ASSERT_GT(at, 0u);
    EXPECT_NE(got[at - 1], '.');
    // Apart from the removed stops the message must be unchanged, so what precedes the note has to
    // be a prefix of the table's message.
    EXPECT_EQ(got.substr(0, at), std::string(bulk_error_message(code)).substr(0, at));
  }
}

}  // namespace
