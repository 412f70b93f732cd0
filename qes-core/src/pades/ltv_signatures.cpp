/*
 * Runs the signature scanner over a PDF and copies the byte range, contents and document-timestamp
 * flag of each entry it returns, keeping the scan's order.
 */
#include "pades/ltv_signatures.h"

#include "verify/pdf_signatures.h"

namespace dravik_qes_core::pades {

std::expected<std::vector<LtvSignature>, PadesError> ltv_signatures(std::string_view pdf) {
  const verify::SignatureScan scan = verify::pdf_collect_signatures(pdf);
  // Only this scan error fails the call; with another one, whatever entries the scan returned are
  // still used.
  if (scan.error == verify::SignatureScanError::TooManySignatures) {
    return std::unexpected(PadesError::pdf("cannot add LTV material: " +
                                           std::string(verify::signature_scan_error_en(scan.error))));
  }
  std::vector<LtvSignature> out;
  out.reserve(scan.entries.size());
  for (const auto& e : scan.entries) {
    out.push_back({{e.byte_range[0], e.byte_range[1], e.byte_range[2], e.byte_range[3]}, e.contents,
                   e.is_document_timestamp});
  }
  return out;
}

}  // namespace dravik_qes_core::pades
