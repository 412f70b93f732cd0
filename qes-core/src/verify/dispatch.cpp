#include "verify/dispatch.h"

#include <string>

#include <fmt/format.h>

#include "trust/anchors.h"
#include "verify/asic.h"
#include "verify/cades_verify.h"
#include "verify/edefter.h"
#include "verify/eyp/package_detect.h"
#include "verify/eyp/verdict.h"
#include "verify/udf/unpem.h"
#include "verify/pdf_verify.h"
#include "verify/sniff.h"
#include "verify/trust_source_note.h"
#include "verify/udf/package.h"
#include "verify/udf/signature.h"
#include "verify/udf/template_detect.h"
#include "verify/verify_context.h"
#include "verify/xades/verifier.h"

namespace dravik_qes_core::verify {

std::string not_yet_verifiable_note(std::string_view format) {
  return fmt::format("Bu biçim bu sürümde henüz doğrulanamıyor ({}).", format);
}

namespace {

// The anchors already hold the user's roots; the trust-source sentence is added once, below, for every kind.
VerifyReport verify_udf_package(std::string_view text, const VerifyContext& context) {
  auto package = udf::read_udf_package(text);
  if (!package) return outcome_unverifiable(package.error().message);
  auto verified = udf::verify_udf(*package, context.anchors, std::nullopt, context.now);
  if (!verified) return outcome_unverifiable(verified.error().message);
  return udf::udf_summary(*verified);
}

}  // namespace

VerifyReport verify_file_dispatch(std::span<const std::uint8_t> data,
                                  std::optional<std::span<const std::uint8_t>> detached_content,
                                  const std::vector<x509::Der>& extra_roots, std::int64_t now) {
  VerifyContext context;
  context.anchors = trust::embedded_anchor_set();
  context.anchors.insert(context.anchors.end(), extra_roots.begin(), extra_roots.end());
  context.now = now;
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  VerifyReport report;
  if (data.empty()) return outcome_from_note(std::string(kEmptyFileNote));
  switch (sniff_input_kind(text)) {
    case InputKind::Pdf: verify_pdf_document(report, text, context); break;
    case InputKind::Cms: {
      std::string storage;
      const std::string_view der = udf::unpem_view(text, storage);
      report = verify_cades(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(der.data()), der.size()),
                            detached_content, context.anchors, context.now);
      break;
    }
    case InputKind::Xml: {
      // Every external reference of a standalone XML signature names the one data file the user gave with it.
      const xades::ContentResolver resolver = [&](std::string_view) { return detached_content; };
      report = xades::verify_xml_signature_file(data, resolver,
                                                {context.anchors, context.now, trust::embedded_own_pki()});
      break;
    }
    case InputKind::Zip:
      // The user's roots are already among the anchors; the trust-source sentence is added below.
      if (eyp::is_eyp_package(text)) {
        auto summary = eyp::eyp_verdict(text, context.anchors, std::nullopt, context.now);
        report = summary ? eyp::eyp_outcome(*summary) : outcome_unverifiable(summary.error().message);
      } else if (udf::udf_content_is_template(text)) {
        report = verify_udf_package(text, context);
      } else if (is_edefter_xml(text)) {
        auto parts = verify_edefter_package(text, extra_roots, now);
        report = parts ? edefter_verdict(*parts) : outcome_unverifiable(parts.error());
      } else {
        report = verify_asic(text, context);
      }
      break;
    // A file of no kind we know may still hold a signature we cannot read: it could not be verified, which is not
    // the same as unsigned (a folder would count it among the files without a signature).
    case InputKind::Unknown: report = outcome_unverifiable(std::string(kUnknownFormatNote)); break;
  }
  trust_source_note(report, extra_roots);
  return report;
}

}  // namespace dravik_qes_core::verify
