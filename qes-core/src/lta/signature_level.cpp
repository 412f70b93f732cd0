/*
 * Runs the PDF verifier over a document and reduces its report to one level number for the latest
 * ordinary signature. The anchors are gathered first, then the report is walked backwards, and the
 * first entry that is not a document timestamp decides. There is no separate error answer: a
 * report without such an entry gives the lowest level, the same as a signature graded None.
 */
#include "lta/signature_level.h"

#include <ctime>

#include "trust/anchors.h"
#include "verify/pdf_verify.h"
#include "verify/report.h"
#include "x509/cert_readers.h"

namespace dravik_qes_core::lta {
namespace {

std::uint8_t level_number(verify::SignatureLevel level) {
  switch (level) {
    case verify::SignatureLevel::BB: return kLevelBB;
    case verify::SignatureLevel::BT: return kLevelBT;
    case verify::SignatureLevel::BLT: return kLevelBLT;
    case verify::SignatureLevel::BLTA: return kLevelBLTA;
    // XML levels do not occur in a PDF report; the nearest PAdES level keeps the answer in range.
    case verify::SignatureLevel::XadesXL: return kLevelBLT;
    case verify::SignatureLevel::XadesA: return kLevelBLTA;
    case verify::SignatureLevel::None: return kLevelBB;
  }
  return kLevelBB;
}

}  // namespace

std::uint8_t latest_signature_level(std::string_view pdf, std::span<const Bytes> chain, std::int64_t now,
                                    std::span<const pades::InputDigests> known) {
  verify::VerifyContext context;
  context.anchors = trust::embedded_anchor_set();
  for (const Bytes& der : chain) {
    auto cert = x509::parse_certificate(der);
    // Certificates that do not parse, or that name another issuer, are passed over and add no
    // anchor.
    if (cert && x509::is_self_issued(cert->get())) context.anchors.push_back(der);
  }
  context.now = now;
  context.known_prefixes = known;
  verify::VerifyReport report;
  verify::verify_pdf_document(report, pdf, context);
  // With a signature followed by two document timestamps, the third entry from the end gives the
  // level.
  for (auto it = report.signatures.rbegin(); it != report.signatures.rend(); ++it) {
    if (it->kind == verify::SignatureKind::DocTimeStamp) continue;
    return level_number(it->level);
  }
  return kLevelBB;
}

std::uint8_t latest_signature_level(std::string_view pdf, std::span<const Bytes> chain,
                                    std::span<const pades::InputDigests> known) {
  return latest_signature_level(pdf, chain, static_cast<std::int64_t>(std::time(nullptr)), known);
}

}  // namespace dravik_qes_core::lta
