// The blocking jobs of a bulk run ahead of the card: the pre-flight over the whole list, and the per-file
// preparation of the first signature over the mapped file.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "bulk/error_codes.h"
#include "bulk/signing_context.h"
#include "bulk/slot_plan.h"
#include "pades/mapped_sign.h"
#include "templates/tr_time.h"

namespace dravik_zozo_derez::runtime {
class Runtime;
}

namespace dravik_zozo_derez::bulk {

// The checks of one file that the pre-flight and the preparation share, over its bytes as mapped: none when
// the file may be signed. Unreadable OKUMA_HATASI, not the scanned bytes BELGE_DEGISTI, encrypted
// PAROLALI_PDF, no page tree BOZUK_PDF.
std::optional<BulkErrorCode> bulk_file_check(const std::string& path);

// Success (none) as soon as one file passes; an empty list passes; otherwise the code all files share, or
// BOZUK_PDF when they differ.
std::optional<BulkErrorCode> bulk_preflight_job(const std::vector<std::string>& files);

// The same as one job on the blocking pool; a job that ends abnormally counts as BOZUK_PDF.
asio::awaitable<std::optional<BulkErrorCode>> bulk_preflight(runtime::Runtime& rt, std::vector<std::string> files);

// What every preparation job of a run reads.
struct BulkPrepareSettings {
  std::shared_ptr<const BulkSigningContext> context;  // appearance, image, legal note, names, certificates, level
  SlotPlan slots;
  std::string role_name;  // empty: the signature carries no role
};

// One prepared file: the first signature over the mapped input, the further places on this document, the
// appearance and time its signatures share, and the two time texts of the run's records.
struct PreparedFile {
  dravik_qes_core::pades::MappedPrepared first;
  std::vector<dravik_qes_core::pades::PlacementInput> further;
  dravik_qes_core::appearance::ResolvedAppearance appearance;
  dravik_qes_core::pades::SigningTime signing_time;
  std::string signed_at_text;  // RFC 3339 at +03:00 in whole seconds, the report's zozo_zamani: the file's /M
  std::string stamp;           // YYYYMMDD_HHMMSS, the output name's stamp
};

// The signing time of the next file of a run: the clock's second at +03:00 (the signature's /M and the stamp
// carry whole seconds, so the report's text is the same instant as the file's), never earlier than `previous`,
// the time of the file before it in the list, so that the report's rows are in order even when the clock
// steps back. The run takes it in list order, as each file's preparation is started.
dravik_qes_core::templates::TrDateTime bulk_next_signing_time(
    const std::optional<dravik_qes_core::templates::TrDateTime>& previous);

// bulk_file_prepare_job: the checks, every slot's page on the document (SAYFA_YOK otherwise), the appearance
// lines for `signing_time`, and the first signature prepared over the mapped input with that time (room for a
// timestamp above B-B). An engine failure gives its bulk code.
std::expected<PreparedFile, BulkErrorCode> bulk_prepare_file(const std::string& path,
                                                             const BulkPrepareSettings& settings,
                                                             const dravik_qes_core::templates::TrDateTime& signing_time);

}  // namespace dravik_zozo_derez::bulk
