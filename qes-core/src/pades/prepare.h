// The first half of a PAdES signature: the prepared revision with its reserved window and the signed attributes; and cms_embed.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "appearance/policy.h"
#include "cms/ess_cert.h"
#include "pades/error.h"
#include "pades/input_digests.h"
#include "pades/placement.h"
#include "pades/types.h"

namespace dravik_qes_core::pades {

// The window holds reserve bytes of CMS: 16384, or 32768 when a timestamp will be added.
inline constexpr std::size_t kReserveBytes = 16384;

// The shared work of both entry points (without the signer certificate fields).
struct PreparedCore {
  std::string pdf;  // the whole prepared file, or only its bytes from tail_from on
  std::uint64_t tail_from = 0;
  Bytes signed_attrs;
  incremental::SelfCheckBaseline baseline;
  std::array<std::uint64_t, 4> byte_range{};
  std::uint64_t contents_offset = 0;
  std::uint64_t contents_len = 0;
  std::array<std::uint8_t, 32> signed_attrs_sha256{};
  // The digest states after the input, taken in the prepare's one pass over it: the post-sign check of a file
  // that starts with the same bytes goes on from them.
  InputDigests input_digests;
};

// Moves the prepared file and its signing facts out of `core` into a prepared record (card or signer
// reference); what only one kind of record holds is the caller's to fill.
template <class Prepared>
void take_prepared_core(Prepared& p, PreparedCore&& core) {
  p.pdf = std::move(core.pdf);
  p.signed_attrs = std::move(core.signed_attrs);
  p.baseline = std::move(core.baseline);
  p.byte_range = core.byte_range;
  p.contents_offset = core.contents_offset;
  p.contents_len = core.contents_len;
  p.signed_attrs_sha256 = core.signed_attrs_sha256;
}

// The input is taken by value and becomes the start of the prepared file: a
// caller that moves its buffer in (with spare capacity) avoids a second copy.
std::expected<PreparedCore, PadesError> pades_prepare_core(std::string input, const PlacementInput& placement,
                                                           const appearance::ResolvedAppearance& appearance,
                                                           KeyKind kind, const std::vector<cms::EssCertIdV2>& ess,
                                                           const SigningTime& time, bool timestamped);

// The same over a read-only view of the input (a mapped file): `pdf` holds only
// the appended revision and `tail_from` is the input's length; every offset
// (byte range, window) counts from the start of the whole file. The input is
// read once and never copied.
std::expected<PreparedCore, PadesError> pades_prepare_core_view(std::string_view input, const PlacementInput& placement,
                                                                const appearance::ResolvedAppearance& appearance,
                                                                KeyKind kind,
                                                                const std::vector<cms::EssCertIdV2>& ess,
                                                                const SigningTime& time, bool timestamped);

std::expected<PreparedPdf, PadesError> pades_prepare(std::string input, const PlacementInput& placement,
                                                     const appearance::ResolvedAppearance& appearance,
                                                     const Bytes& signer_cert, const std::vector<Bytes>& chain,
                                                     const SigningTime& time, bool timestamped);

// The signer known only by reference (issuer, serial, certificate hash), checked and turned into the one
// SigningCertificateV2 identifier the signed attributes carry.
std::expected<std::vector<cms::EssCertIdV2>, PadesError> signer_ref_ess_ids(const SignerReference& signer);

std::expected<PreparedForSignerRef, PadesError> pades_prepare_for_signer_ref(
    std::string input, const PlacementInput& placement, const appearance::ResolvedAppearance& appearance,
    const SignerReference& signer, const SigningTime& time, bool timestamped);

// Writes the DER, as lower-case hex and left-aligned, into the window recorded
// by a prepare step; refuses before writing anything when it does not fit.
// Whether `der_size` bytes of DER fit, as hex, into a window of `contents_len` bytes ("<" and ">" included).
bool cms_fits_window(std::uint64_t contents_len, std::size_t der_size);

std::expected<std::string, PadesError> cms_embed(std::string pdf, std::uint64_t contents_offset,
                                                 std::uint64_t contents_len, std::span<const std::uint8_t> der);

}  // namespace dravik_qes_core::pades
