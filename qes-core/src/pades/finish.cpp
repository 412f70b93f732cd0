/*
 * Turns a prepared PDF and the raw signature for it into the signed file. Both finishing paths
 * build the CMS, write it into the reserved window and hand back the bytes only after the
 * self-check has accepted them; they differ in whether a timestamp may be added first. For that,
 * the choice step asks the primary requester, then possibly the fallback, and settles on a stamped
 * or plain container before the PDF is touched. A timestamp that cannot be obtained degrades the
 * result, while one that fails verification aborts it.
 */
#include "pades/finish.h"

#include <openssl/sha.h>

#include "pades/cms_build.h"
#include "pades/finish_self_check.h"
#include "pades/prepare.h"
#include "pades/timestamp_embed.h"
#include "pades/tsa.h"
#include "pades/tsa_verify.h"
#include "util/clock.h"

namespace dravik_qes_core::pades {
namespace {

// Embeds `cms` into the window of `pdf` and reads the result back.
std::expected<std::string, PadesError> embed_and_check(std::string pdf, const PreparedPdf& prepared,
                                                       std::span<const std::uint8_t> cms, bool timestamp_expected) {
  auto out = cms_embed(std::move(pdf), prepared.contents_offset, prepared.contents_len, cms);
  if (!out) return std::unexpected(out.error());
  FinishedSignatureCheck check;
  check.baseline = &prepared.baseline;
  // The check holds a view into `out`, so `out` must not be moved or changed until the check has
  // returned.
  check.pdf = *out;
  check.timestamp_expected = timestamp_expected;
  check.contents_offset = prepared.contents_offset;
  check.contents_len = prepared.contents_len;
  check.container = cms;
  check.signer_cert = prepared.signer_cert;
  if (auto ok = finished_signature_check(check); !ok) return std::unexpected(ok.error());
  return out;
}

}  // namespace

std::string_view timestamp_degradation_name(TimestampDegradation d) {
  switch (d) {
    case TimestampDegradation::NoTsaConfigured: return "NoTsaConfigured";
    case TimestampDegradation::TsaUnavailable: return "TsaUnavailable";
    case TimestampDegradation::ContentsOverflow: return "ContentsOverflow";
    case TimestampDegradation::PublicTsaUsed: return "PublicTsaUsed";
  }
  return "";
}

std::expected<std::string, PadesError> pades_finish(PreparedPdf prepared, std::span<const std::uint8_t> signature) {
  auto cms = cms_build(prepared, signature);
  if (!cms) return std::unexpected(cms.error());
  // Only the PDF leaves `prepared`; its baseline, window position and signer certificate are still
  // read during the check, so `prepared` has to outlive the call.
  std::string pdf = std::move(prepared.pdf);
  return embed_and_check(std::move(pdf), prepared, *cms, false);
}

TimestampAttempt timestamp_attempt(TsaRequester& requester, std::span<const std::uint8_t> cms,
                                   std::span<const std::uint8_t> digest) {
  std::optional<std::array<std::uint8_t, 8>> nonce;
  if (requester.use_nonce()) {
    auto n = tsa_nonce();
    if (!n) return n.error();
    nonce = *n;
  }
  // Points into `nonce` and goes into both the query and the check, so both work from the same
  // eight bytes; without a nonce both receive an empty optional.
  std::optional<std::span<const std::uint8_t>> nonce_view;
  if (nonce) nonce_view = std::span<const std::uint8_t>(*nonce);
  auto tsq = build_tsq(digest, nonce_view);
  if (!tsq) return tsq.error();
  auto tsr = requester.request(*tsq);
  if (!tsr) return tsr.error();
  auto token = parse_tsr(*tsr);
  if (!token) return token.error();
  // Asked after the answer: a requester may derive them from the response it just fetched.
  const auto anchors = requester.trust_anchors();
  const auto crls = requester.tsa_crls();
  TsaCheckInput in;
  in.digest = digest;
  in.anchors = anchors ? &*anchors : nullptr;
  in.nonce = nonce_view;
  in.now = static_cast<std::int64_t>(util::unix_now());
  in.crls = crls ? &*crls : nullptr;
  auto checked = tsa_response_verify(*token, in);
  if (!checked) return TimestampRejection{checked.error()};
  auto with_token = add_signature_timestamp(cms, *token);
  if (!with_token) {
    // Counted as a client failure, not a rejection, because the token itself passed verification:
    // timestamp_choose can then still try the fallback or end with the plain CMS.
    return TsaClientError{TsaClientError::Malformed{"embed timestamp token: " + with_token.error().display()}};
  }
  return std::move(*with_token);
}

std::expected<TimestampChoice, PadesError> timestamp_choose(const PreparedPdf& prepared,
                                                            std::span<const std::uint8_t> signature, bool timestamped,
                                                            const std::optional<TsaRequesterSet>& requesters) {
  auto cms = cms_build(prepared, signature);
  if (!cms) return std::unexpected(cms.error());
  // Moves the CMS out, so it may run only once, as the last step of a path; the attempts before it
  // merely borrow `*cms`.
  auto plain = [&](std::optional<TimestampDegradation> degradation) {
    return TimestampChoice{std::move(*cms), false, degradation};
  };
  if (!timestamped) return plain(std::nullopt);

  std::array<std::uint8_t, 32> digest{};
  // The timestamp is taken over the signature value, not over the document or the CMS, so the same
  // digest serves both requesters.
  SHA256(signature.data(), signature.size(), digest.data());
  if (!requesters || requesters->primary == nullptr) return plain(TimestampDegradation::NoTsaConfigured);

  std::optional<Bytes> stamped;
  std::optional<TimestampDegradation> degradation;
  TimestampAttempt first = timestamp_attempt(*requesters->primary, *cms, digest);
  // A rejection ends the signing with an error: neither the fallback nor the plain CMS is used
  // after a token that failed its check.
  if (auto* r = std::get_if<TimestampRejection>(&first)) return std::unexpected(PadesError(PadesError::TimestampRejected{r->code}));
  if (auto* c = std::get_if<Bytes>(&first)) {
    stamped = std::move(*c);
  } else if (requesters->fallback != nullptr && !requesters->fallback_forbidden) {
    TimestampAttempt second = timestamp_attempt(*requesters->fallback, *cms, digest);
    if (auto* r = std::get_if<TimestampRejection>(&second)) return std::unexpected(PadesError(PadesError::TimestampRejected{r->code}));
    if (auto* c = std::get_if<Bytes>(&second)) {
      stamped = std::move(*c);
      degradation = TimestampDegradation::PublicTsaUsed;
    }
  }
  // Nothing is stamped here when the primary failed and the fallback was absent, forbidden or
  // failed as well.
  if (!stamped) return plain(TimestampDegradation::TsaUnavailable);
  // The fit is known before anything is written, so the prepared bytes are never copied.
  if (!cms_fits_window(prepared.contents_len, stamped->size())) return plain(TimestampDegradation::ContentsOverflow);
  // The degradation is empty after the primary and PublicTsaUsed after the fallback, so a set
  // degradation does not by itself mean that the timestamp is absent.
  return TimestampChoice{std::move(*stamped), true, degradation};
}

std::expected<FinishedPdf, PadesError> timestamp_finish(PreparedPdf prepared, std::span<const std::uint8_t> signature,
                                                        bool timestamped, const std::optional<TsaRequesterSet>& requesters) {
  auto choice = timestamp_choose(prepared, signature, timestamped, requesters);
  if (!choice) return std::unexpected(choice.error());
  std::string pdf = std::move(prepared.pdf);
  auto out = embed_and_check(std::move(pdf), prepared, choice->container, choice->timestamp_embedded);
  if (!out) return std::unexpected(out.error());
  return FinishedPdf{std::move(*out), choice->timestamp_embedded, choice->degradation};
}

}  // namespace dravik_qes_core::pades
