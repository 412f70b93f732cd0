#include "pades/mapped_sign.h"

#include <utility>

#include "cms/ess_cert.h"
#include "pades/finish_self_check.h"
#include "pades/prepare.h"
#include "pades/signer_key.h"

namespace dravik_qes_core::pades {
namespace {

MappedSignError engine_error(PadesError e) {
  MappedSignError out;
  out.kind = MappedSignError::Kind::Engine;
  out.engine = std::move(e);
  return out;
}

MappedSignError changed_error() {
  MappedSignError out;
  out.kind = MappedSignError::Kind::DocumentChanged;
  out.io = util::IoError::invalid_data("pades: the input changed while it was being signed");
  return out;
}

// Writes `container` into the revision's window, then the input plus the revision to `target`; with
// `long_term_tail` (the signed revision followed by what a long-term stage appended), the input plus that
// tail. The post-sign check reads the produced bytes up to the end of the signed revision (the input's
// mapping followed by the revision) while the written file goes to the disk, and the file replaces the target
// only when both are done and the check passed.
std::expected<void, MappedSignError> embed_and_publish(const MappedPrepared& m, std::span<const std::uint8_t> container,
                                                       bool timestamp_expected, const std::filesystem::path& target,
                                                       const MappedFinishOptions& options,
                                                       std::optional<std::string_view> long_term_tail = std::nullopt) {
  const PreparedPdf& p = m.prepared;
  // The revision is small (the window, the stamp, a few objects); the input is never copied.
  auto tail = cms_embed(p.pdf, p.contents_offset - m.tail_from, p.contents_len, container);
  if (!tail) return std::unexpected(engine_error(tail.error()));
  // What follows the signed revision was checked by the stage that appended it; the revision itself must be
  // the one embedded here, so the check below judges the bytes that are published.
  if (long_term_tail && !long_term_tail->starts_with(*tail)) {
    return std::unexpected(engine_error(PadesError(PadesError::SelfCheckFailed{SelfCheckCode::Onek})));
  }
  const std::size_t signed_end = m.input.size() + tail->size();
  std::optional<PadesError> refused;
  PublishOptions publish = options.publish;
  publish.check_produced = [&](std::string_view produced) {
    FinishedSignatureCheck check;
    check.baseline = &p.baseline;
    check.pdf = produced.substr(0, signed_end);
    check.timestamp_expected = timestamp_expected;
    check.contents_offset = p.contents_offset;
    check.contents_len = p.contents_len;
    check.container = container;
    check.signer_cert = p.signer_cert;
    check.input_part = &m.input_digests;
    auto ok = finished_signature_check(check);
    if (!ok) refused = ok.error();
    return ok.has_value();
  };
  auto published = publish_signed_file(m.input, long_term_tail ? *long_term_tail : std::string_view(*tail), target, publish);
  if (published) return {};
  if (published.error().document_changed) return std::unexpected(changed_error());
  if (refused) return std::unexpected(engine_error(std::move(*refused)));
  MappedSignError out;
  out.kind = MappedSignError::Kind::WriteFailed;
  out.io = published.error().io;
  return std::unexpected(std::move(out));
}

// The shared work of both mapped entry points: the revision over the mapping, refused when the file changed
// before or while it was read. The signer certificate and chain are left to the caller.
std::expected<MappedPrepared, MappedSignError> prepare_over_mapping(app_dirs::MappedInput input,
                                                                    const PlacementInput& placement,
                                                                    const appearance::ResolvedAppearance& appearance,
                                                                    KeyKind kind,
                                                                    const std::vector<cms::EssCertIdV2>& ess,
                                                                    const SigningTime& time, bool timestamped) {
  // Asked first, so that a file changed before the read is refused without being read.
  if (!input.unchanged()) return std::unexpected(changed_error());
  auto core = pades_prepare_core_view(input.bytes(), placement, appearance, kind, ess, time, timestamped);
  // Checked after the read: a file shrunk under it reads as zeros past its new end and is refused here,
  // whatever the prepare step made of those bytes.
  if (!input.unchanged()) return std::unexpected(changed_error());
  if (!core) return std::unexpected(engine_error(core.error()));
  MappedPrepared m{std::move(input), {}, core->tail_from, std::move(core->input_digests)};
  PreparedPdf& p = m.prepared;
  take_prepared_core(p, std::move(*core));
  p.key_kind = kind;
  return m;
}

}  // namespace

std::string MappedSignError::display() const {
  switch (kind) {
    case Kind::Engine: return engine ? engine->display() : std::string("pades: engine failure");
    case Kind::InputUnreadable: return "pades: input unreadable: " + io.message;
    case Kind::DocumentChanged: return "pades: the input changed while it was being signed";
    case Kind::WriteFailed: return "pades: signed file not written: " + io.message;
  }
  return "pades: failure";
}

std::expected<MappedPrepared, MappedSignError> pades_prepare_mapped(
    const std::filesystem::path& input, const PlacementInput& placement,
    const appearance::ResolvedAppearance& appearance, const Bytes& signer_cert, const std::vector<Bytes>& chain,
    const SigningTime& time, bool timestamped) {
  auto mapped = app_dirs::MappedInput::open(input);
  if (!mapped) {
    MappedSignError out;
    out.kind = MappedSignError::Kind::InputUnreadable;
    out.io = mapped.error();
    return std::unexpected(std::move(out));
  }
  return pades_prepare_mapped(std::move(*mapped), placement, appearance, signer_cert, chain, time, timestamped);
}

std::expected<MappedPrepared, MappedSignError> pades_prepare_mapped(
    app_dirs::MappedInput input, const PlacementInput& placement, const appearance::ResolvedAppearance& appearance,
    const Bytes& signer_cert, const std::vector<Bytes>& chain, const SigningTime& time, bool timestamped) {
  auto kind = pades_signer_key_kind(signer_cert);
  if (!kind) return std::unexpected(engine_error(kind.error()));
  auto ess = cms::ess_cert_ids_for_signer(signer_cert);
  if (!ess) return std::unexpected(engine_error(PadesError::cms(ess.error().text)));
  auto m = prepare_over_mapping(std::move(input), placement, appearance, *kind, *ess, time, timestamped);
  if (!m) return std::unexpected(std::move(m.error()));
  m->prepared.signer_cert = signer_cert;
  m->prepared.chain = chain;
  return m;
}

std::expected<MappedPreparedForSignerRef, MappedSignError> pades_prepare_mapped_for_signer_ref(
    app_dirs::MappedInput input, const PlacementInput& placement, const appearance::ResolvedAppearance& appearance,
    const SignerReference& signer, const SigningTime& time, bool timestamped) {
  auto ess = signer_ref_ess_ids(signer);
  if (!ess) return std::unexpected(engine_error(ess.error()));
  auto ess_der = cms::ess_cert_id_v2_der(*ess);
  if (!ess_der) return std::unexpected(engine_error(PadesError::cms("SigningCertificateV2 encode: " + ess_der.error())));
  auto m = prepare_over_mapping(std::move(input), placement, appearance, signer.key_kind, *ess, time, timestamped);
  if (!m) return std::unexpected(std::move(m.error()));
  return MappedPreparedForSignerRef{std::move(*m), std::move(*ess_der)};
}

std::expected<void, MappedSignError> pades_finish_mapped(const MappedPrepared& prepared,
                                                         std::span<const std::uint8_t> signature,
                                                         const std::filesystem::path& target,
                                                         const MappedFinishOptions& options) {
  auto choice = timestamp_choose(prepared.prepared, signature, false, std::nullopt);
  if (!choice) return std::unexpected(engine_error(choice.error()));
  return embed_and_publish(prepared, choice->container, false, target, options);
}

std::expected<FinishedFile, MappedSignError> timestamp_finish_mapped(const MappedPrepared& prepared,
                                                                     std::span<const std::uint8_t> signature,
                                                                     bool timestamped,
                                                                     const std::optional<TsaRequesterSet>& requesters,
                                                                     const std::filesystem::path& target,
                                                                     const MappedFinishOptions& options) {
  // The input is asked before the authority is: a file changed already is not worth a token.
  if (!prepared.input.unchanged()) return std::unexpected(changed_error());
  auto choice = timestamp_choose(prepared.prepared, signature, timestamped, requesters);
  if (!choice) return std::unexpected(engine_error(choice.error()));
  auto done = embed_and_publish(prepared, choice->container, choice->timestamp_embedded, target, options);
  if (!done) return std::unexpected(done.error());
  return FinishedFile{choice->timestamp_embedded, choice->degradation};
}

std::expected<void, MappedSignError> publish_chosen_mapped(const MappedPrepared& prepared, const TimestampChoice& choice,
                                                           const std::filesystem::path& target,
                                                           const MappedFinishOptions& options) {
  if (!prepared.input.unchanged()) return std::unexpected(changed_error());
  return embed_and_publish(prepared, choice.container, choice.timestamp_embedded, target, options);
}

std::expected<void, MappedSignError> publish_long_term_mapped(const MappedPrepared& prepared,
                                                              const TimestampChoice& choice,
                                                              std::string_view long_term_tail,
                                                              const std::filesystem::path& target,
                                                              const MappedFinishOptions& options) {
  if (!prepared.input.unchanged()) return std::unexpected(changed_error());
  return embed_and_publish(prepared, choice.container, choice.timestamp_embedded, target, options, long_term_tail);
}

}  // namespace dravik_qes_core::pades
