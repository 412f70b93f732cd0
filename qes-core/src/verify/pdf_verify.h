// Verification of a whole PDF: every document timestamp and signature, covered bytes digested once per
// algorithm, long-term and archive coverage, the signed part's content, and the ties between the reports.
#pragma once

#include <string_view>

#include "verify/report.h"
#include "verify/verify_context.h"

namespace dravik_qes_core::verify {

inline constexpr std::string_view kTooManySignaturesNote =
    "Belge, doğrulanabilecek imza sayısı sınırını aşıyor; belge doğrulanamadı.";

// Never fails: every problem becomes a report.
void verify_pdf_document(VerifyReport& report, std::string_view file, const VerifyContext& context);

}  // namespace dravik_qes_core::verify
