/*
 * Gathers the run's settings in one object and returns it as a pointer to const, so its users can
 * read but not change it. The appearance and the certificate list are copied, so the caller's own
 * may change or go away afterwards.
 */
#include "bulk/signing_context.h"

#include "sign/appearance_inputs.h"

namespace dravik_zozo_derez::bulk {

std::shared_ptr<const BulkSigningContext> bulk_signing_context(
    const dravik_qes_core::appearance::AppearancePolicy& appearance, std::uint8_t level,
    const std::vector<std::vector<std::uint8_t>>& certificates, std::string signer_name, std::string issuer_name,
    std::vector<std::uint8_t> certificate, bool legal_note) {
  auto ctx = std::make_shared<BulkSigningContext>();
  // Read once for the whole run.
  ctx->image = sign::signature_image(appearance);
  ctx->legal_note = legal_note;
  ctx->appearance = appearance;
  ctx->signer_name = std::move(signer_name);
  ctx->issuer_name = std::move(issuer_name);
  ctx->certificate = std::move(certificate);
  ctx->certificates = certificates;
  ctx->level = level;
  return ctx;
}

}  // namespace dravik_zozo_derez::bulk
