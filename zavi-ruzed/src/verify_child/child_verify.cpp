/*
 * Picks a verifier by trying the kinds in a fixed order: e-Yazışma, UDF, e-Defter, then the
 * general file verifier for whatever is left. The chosen branch fills the report and at most one
 * kind-specific view; a verifier that fails leaves its message in the report and no view. The
 * per-signature state is derived last, from the finished report, so failure reports go through the
 * same step.
 */
#include "verify_child/child_verify.h"

#include <span>
#include <variant>

#include "commands/verify/bulk_entry_new.h"
#include "verify/dispatch.h"
#include "verify/eyp/package_detect.h"
#include "verify/eyp/verdict.h"
#include "verify/eyp/view_json.h"
#include "verify/udf/signature.h"

namespace dravik_zozo_derez::verify_child {

namespace core = dravik_qes_core;
namespace v = dravik_qes_core::verify;

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::vector<v::BulkVerifyEntry> edefter_rows(std::vector<v::EdefterPart> parts) {
  std::vector<v::BulkVerifyEntry> rows;
  rows.reserve(parts.size());
  for (auto& part : parts) {
    rows.push_back(commands::verify::bulk_verify_entry_new(std::move(part.name), std::move(part.report)));
  }
  return rows;
}

WireVerified verify_child_document(std::string_view document, std::optional<std::string_view> original,
                                   const std::vector<core::x509::Der>& extra_roots, std::int64_t now) {
  WireVerified out;
  if (v::eyp::is_eyp_package(document)) {
    auto summary = v::eyp::verify_eyp_bytes(document, extra_roots, now);
    if (!summary) {
      out.report = v::outcome_unverifiable(summary.error().message);
    } else {
      out.report = v::eyp::eyp_outcome(*summary);
      out.eyp = v::eyp::eyp_view_of(*summary);
    }
  } else if (auto udf = v::udf::verify_udf_bytes(document, extra_roots, now);
             !std::holds_alternative<v::udf::UdfNotUdfPackage>(udf)) {
    // The attempt that ruled out "not a UDF package" already holds the outcome, so the document is
    // not verified a second time here.
    if (auto* failure = std::get_if<v::udf::UdfError>(&udf)) {
      out.report = v::outcome_unverifiable(failure->message);
    } else {
      auto& verified = std::get<v::udf::UdfVerification>(udf);
      // The summary is taken while `verified` is still whole; the next line moves its document
      // out.
      out.report = v::udf::udf_summary(verified);
      out.udf = std::move(verified.document);
    }
  } else if (v::is_edefter_xml(document)) {
    auto parts = v::verify_edefter_package(document, extra_roots, now);
    if (!parts) {
      out.report = v::outcome_unverifiable(parts.error());
    } else {
      // The verdict reads the parts, so it has to come before they are moved into the rows.
      out.report = v::edefter_verdict(*parts);
      out.edefter = edefter_rows(std::move(*parts));
    }
  } else {
    std::optional<std::span<const std::uint8_t>> content;
    // Only this branch uses `original`; the package verifiers above are never given it.
    if (original) content = bytes_of(*original);
    out.report = v::verify_file_dispatch(bytes_of(document), content, extra_roots, now);
  }
  out.state = v::signature_summaries(out.report);
  return out;
}

}  // namespace dravik_zozo_derez::verify_child
