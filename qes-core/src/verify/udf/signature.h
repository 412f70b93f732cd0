// Verifying a UDF package: its signature block over the exact bytes of content.xml, re-judged by the rules
// of court documents, its content read into the display model, and the summary report of the whole input.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "verify/report.h"
#include "verify/udf/error.h"
#include "verify/udf/model.h"
#include "verify/udf/package.h"
#include "x509/cert_readers.h"

namespace dravik_qes_core::verify::udf {

inline constexpr std::size_t kUdfMaxSignatureBlock = 1048576;

enum class UdfNote : std::uint8_t {
  DigestScopeUncertain = 0,
  BlockUnreadable = 1,
  StructureUnresolved = 2,
  EmbeddedContentDiffers = 3,
  CounterSignatureFailed = 4,
  NoEssBinding = 5,
  EssSha1Only = 6,
  EssUnverifiable = 7,
  PartNotShown = 8,
  ContentNotShown = 9,
};
std::string_view udf_note_text(UdfNote note);

enum class UdfSignatureState : std::uint8_t { Unsigned = 0, SignatureChecked = 1, SignatureUnreadable = 2 };

struct UdfVerification {
  UdfDocument document;
  std::vector<UdfNote> notes;
  std::optional<VerifyReport> report;  // none when the package carries no signature block
  UdfSignatureState signature_state = UdfSignatureState::Unsigned;
};

// The input is no UDF package: the caller tries its other input kinds.
struct UdfNotUdfPackage {};
using UdfEntryResult = std::variant<UdfNotUdfPackage, UdfError, UdfVerification>;

// `extra_roots`, when given (even empty), also has the trust-source sentence added to the report.
std::expected<UdfVerification, UdfError> verify_udf(const UdfPackage& package, const std::vector<x509::Der>& anchors,
                                                    const std::optional<std::vector<x509::Der>>& extra_roots,
                                                    std::int64_t now);

bool udf_embedded_content_differs(std::string_view signature, std::string_view content);
bool udf_has_counter_signature(std::string_view signature);
// 0: a signer has no ESS attribute; 2: a signer's v2 attribute is unusable; 1: a signer has only v1;
// 255: every signer has a readable v2 attribute, or the block does not parse.
std::uint8_t udf_ess_status(std::string_view signature);

UdfEntryResult verify_udf_bytes(std::string_view input, const std::vector<x509::Der>& extra_roots, std::int64_t now);

VerifyReport udf_summary(const UdfVerification& verification);

}  // namespace dravik_qes_core::verify::udf
