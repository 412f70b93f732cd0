/*
 * Turns source paths into files ready for signing, in blocking code that the run puts on pool
 * threads. The whole list first goes through a pre-flight that reads each file until one passes.
 * Later each file is mapped afresh, checked again by the same function, its signature places
 * resolved against its page geometry, and its first signature prepared over that mapping. Signing
 * times come from a separate function that takes the previous file's time, so the caller must ask
 * for them one after another in list order.
 */
#include "bulk/orchestrator/prepare.h"

#include <chrono>
#include <utility>

#include "app_dirs/mapped_input.h"
#include "appearance/stamp_text.h"
#include "bulk/orchestrator/placement.h"
#include "bulk/run_helpers.h"
#include "pades/docmdp.h"
#include "runtime/runtime.h"
#include "sign/appearance_inputs.h"
#include "sign/opened_document.h"
#include "sign/signature_stamp.h"

namespace dravik_zozo_derez::bulk {
namespace {

namespace core = dravik_qes_core;
namespace pades = dravik_qes_core::pades;
using core::app_dirs::MappedInput;

// The checks over an opened input, with the document's page geometry when they pass.
std::expected<std::vector<core::appearance::PageGeom>, BulkErrorCode> check_opened(const std::string& path,
                                                                                    const MappedInput& input) {
  // This is a view into the mapping, so it must not outlive `input`. The geometry returned below
  // consists of copies and may.
  const std::string_view bytes = input.bytes();
  // The comparison runs before the fault test because reading the pages is what can trigger the
  // fault. Its result is judged only once the fault flag has been looked at.
  const bool scanned = sign::matches_opened_document(path, bytes);
  // A file cut short under the mapping reads zeros: it is unreadable, not a changed document.
  if (input.faulted()) return std::unexpected(BulkErrorCode(BulkErrorKind::OKUMA_HATASI));
  if (!scanned) return std::unexpected(BulkErrorCode(BulkErrorKind::BELGE_DEGISTI));
  if (pades::scan_encrypt_docmdp(bytes)) return std::unexpected(BulkErrorCode(BulkErrorKind::PAROLALI_PDF));
  auto pages = sign::pdf_page_tree(bytes);
  // The page tree is read from the mapping too, so the flag is tested a second time. A fault that
  // appears only here is reported as BOZUK_PDF.
  if (!pages || input.faulted()) return std::unexpected(BulkErrorCode(BulkErrorKind::BOZUK_PDF));
  std::vector<core::appearance::PageGeom> geoms;
  geoms.reserve(pages->size());
  for (const auto& p : *pages) geoms.push_back({p.rotate, p.llx, p.lly, p.wm, p.hm});
  return geoms;
}

}  // namespace

// The mapping is released on return. bulk_prepare_file opens its own and repeats the checks, so a
// file altered between pre-flight and preparation is still caught.
std::optional<BulkErrorCode> bulk_file_check(const std::string& path) {
  auto input = MappedInput::open(path);
  if (!input) return BulkErrorCode(BulkErrorKind::OKUMA_HATASI);
  auto checked = check_opened(path, *input);
  if (!checked) return checked.error();
  return std::nullopt;
}

// The loop does not stop at the first difference, because a later good file still lets the run
// start. Codes A, A give A; A, B give BOZUK_PDF; A, B and then a passing file give none.
std::optional<BulkErrorCode> bulk_preflight_job(const std::vector<std::string>& files) {
  std::optional<BulkErrorCode> common;
  bool differ = false;
  for (const auto& f : files) {
    auto code = bulk_file_check(f);
    if (!code) return std::nullopt;
    if (!common) common = *code;
    else if (!(*common == *code)) differ = true;
  }
  if (!common) return std::nullopt;
  return differ ? BulkErrorCode(BulkErrorKind::BOZUK_PDF) : *common;
}

// The list is taken by value and moved into the job, so the pool thread reads its own copy
// whatever the caller does with the original.
asio::awaitable<std::optional<BulkErrorCode>> bulk_preflight(runtime::Runtime& rt, std::vector<std::string> files) {
  auto job = [files = std::move(files)] { return bulk_preflight_job(files); };
  auto outcome = co_await runtime::spawn_blocking(rt, std::move(job));
  if (!outcome) co_return BulkErrorCode(BulkErrorKind::BOZUK_PDF);
  co_return *outcome;
}

core::templates::TrDateTime bulk_next_signing_time(const std::optional<core::templates::TrDateTime>& previous) {
  namespace chr = std::chrono;
  const core::templates::TrDateTime now = core::templates::now_tr();
  // Rounding goes down to the whole second. With a clock at 10:00:03.7 and a previous time of
  // 10:00:05 the result is 10:00:05, so neighbouring files may share a second.
  core::templates::Instant second = chr::floor<chr::seconds>(now.instant);
  if (previous && second < previous->instant) second = previous->instant;
  if (auto t = core::templates::to_tr_offset(second)) return *t;
  return now;
}

// The steps run from cheap refusals to costly work: open, check, place every slot, build the
// appearance, prepare. Each failure returns its code at once, and the mapping is released with
// `input`.
std::expected<PreparedFile, BulkErrorCode> bulk_prepare_file(const std::string& path,
                                                             const BulkPrepareSettings& settings,
                                                             const core::templates::TrDateTime& signing_time) {
  auto input = MappedInput::open(path);
  if (!input) return std::unexpected(BulkErrorCode(BulkErrorKind::OKUMA_HATASI));
  auto pages = check_opened(path, *input);
  if (!pages) return std::unexpected(pages.error());

  // Every place of the role must be on the document before anything is signed.
  auto first = slot_placement(settings.role_name, settings.slots.page, settings.slots.rect, *pages);
  if (!first) return std::unexpected(first.error());
  // These places are resolved now but signed later by the run, one revision after another. A
  // missing page in the last one therefore refuses the file before the card is used.
  std::vector<pades::PlacementInput> further;
  for (const auto& field : settings.slots.extra) {
    auto placed = slot_placement(settings.role_name, field.page, field.rect, *pages);
    if (!placed) return std::unexpected(placed.error());
    further.push_back(std::move(*placed));
  }
  struct Rest {
    core::appearance::ResolvedAppearance appearance;
    pades::SigningTime signing_time;
    std::string signed_at_text;
    std::string stamp;
  } out;

  const core::templates::TrDateTime& now = signing_time;
  out.signed_at_text = core::templates::tr_text(now);
  out.stamp = bulk_output_stamp(now);
  // The signature time, the visible stamp, the report text and the output name are all derived
  // from the one `signing_time`. Reading the clock again here could make them disagree.
  out.signing_time = pades::SigningTime{now.year, static_cast<int>(now.month), static_cast<int>(now.day),
                                        static_cast<int>(now.hour), static_cast<int>(now.minute),
                                        static_cast<int>(now.second), 3, 0, 0};

  const BulkSigningContext& ctx = *settings.context;
  core::appearance::SignerNames names{ctx.signer_name, ctx.issuer_name};
  core::appearance::StampTime stamp{now.year, static_cast<int>(now.month), static_cast<int>(now.day),
                                    static_cast<int>(now.hour), static_cast<int>(now.minute),
                                    static_cast<int>(now.second), 3, 0, 0};
  out.appearance = sign::signature_stamp(ctx.appearance, names, stamp, ctx.image, ctx.legal_note);

  // The container carries the signer's certificate alone, as a single signature does; the card's other
  // certificates serve the long-term data only.
  auto prepared = pades::pades_prepare_mapped(std::move(*input), *first, out.appearance, ctx.certificate, {},
                                              out.signing_time, ctx.level != 0);
  // The mapping was moved into the call above, so `input` must not be used from here on. On
  // success the prepared value holds what is needed to finish the file.
  if (!prepared) {
    const auto& e = prepared.error();
    switch (e.kind) {
      case pades::MappedSignError::Kind::Engine:
        // An engine failure without details has no code to translate and falls back to
        // HAZIRLAMA_HATASI.
        return std::unexpected(e.engine ? bulk_error_code(*e.engine) : BulkErrorCode(BulkErrorKind::HAZIRLAMA_HATASI));
      case pades::MappedSignError::Kind::InputUnreadable: return std::unexpected(BulkErrorCode(BulkErrorKind::OKUMA_HATASI));
      case pades::MappedSignError::Kind::DocumentChanged: return std::unexpected(BulkErrorCode(BulkErrorKind::BELGE_DEGISTI));
      case pades::MappedSignError::Kind::WriteFailed: return std::unexpected(BulkErrorCode(BulkErrorKind::HAZIRLAMA_HATASI));
    }
  }
  return PreparedFile{std::move(*prepared), std::move(further), std::move(out.appearance), out.signing_time,
                      std::move(out.signed_at_text), std::move(out.stamp)};
}

}  // namespace dravik_zozo_derez::bulk
