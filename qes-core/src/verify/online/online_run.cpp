/*
 * Runs the document dispatcher under a per-run copy of the context, passing the context's
 * `now_unix` as verification time so that the caller fixes the moment of judgement.
 */
#include "verify/online/online_run.h"

#include "verify/dispatch.h"

namespace dravik_qes_core::verify::online {

VerifyReport verify_with_online_context(std::span<const std::uint8_t> document,
                                        std::optional<std::span<const std::uint8_t>> original,
                                        const std::vector<x509::Der>& extra_roots, const OnlineContext& context) {
  return with_online_context(context, [&] { return verify_file_dispatch(document, original, extra_roots, context.now_unix); });
}

}  // namespace dravik_qes_core::verify::online
