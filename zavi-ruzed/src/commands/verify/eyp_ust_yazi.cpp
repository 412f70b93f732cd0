/*
 * Turns one cover letter of a package into the document the viewer shows. The part is read and
 * checked against its session first, then its pages are probed under a deadline; a failure of
 * either ends the call. Only after that are the bytes encoded and the signing restriction looked
 * up.
 */
#include "commands/verify/eyp_ust_yazi.h"

#include <memory>
#include <span>

#include "commands/verify/eyp_package_entry.h"
#include "pades/docmdp.h"
#include "sign/open_pdf.h"
#include "util/base64.h"

namespace dravik_zozo_derez::commands::verify {

std::string eyp_cover_view_path(std::string_view token, std::uint64_t index) {
  return "eyp:" + std::string(token) + "#ustyazi/" + std::to_string(index);
}

std::expected<sign::OpenPdfView, std::string> eyp_ust_yazi_run(const EypSessions& sessions, std::string_view token,
                                                               std::uint64_t index, const CoverPageReader& reader) {
  auto entry = package_entry_read(sessions, token, kEypKindCoverLetter, index);
  if (!entry) return std::unexpected(std::move(entry.error()));
  // Shared rather than owned here, because a parser that overruns the deadline keeps reading these
  // bytes after this call has returned.
  auto bytes = std::make_shared<const std::string>(std::move(entry->bytes));
  auto pages = eyp_cover_probe_job(bytes, reader);
  if (!pages) return std::unexpected(std::move(pages.error()));

  sign::OpenPdfView view;
  view.path = eyp_cover_view_path(token, index);
  view.bytes_base64 = dravik_qes_core::util::base64_encode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  view.pages = std::move(*pages);
  // A refusal does not fail the call: the letter can still be viewed, and the view carries the
  // code and text that block signing.
  if (auto refusal = dravik_qes_core::pades::read_docmdp(*bytes)) {
    view.signing_blocked = sign::DocumentRefusal{std::string(dravik_qes_core::pades::docmdp_refusal_code(*refusal)),
                                                 std::string(sign::open_refusal_text(*refusal))};
  }
  return view;
}

}  // namespace dravik_zozo_derez::commands::verify
