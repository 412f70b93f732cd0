// Signing a PDF file in place of a PDF in memory: the input is mapped read-only and never copied into the
// heap, the revision is built apart, and the signed file is the input copied by the kernel plus the signed
// revision, checked by the post-sign check while it is flushed and published atomically. A file that changes
// under any of these steps is refused.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app_dirs/mapped_input.h"
#include "appearance/policy.h"
#include "pades/error.h"
#include "pades/finish.h"
#include "pades/input_digests.h"
#include "pades/mapped_publish.h"
#include "pades/placement.h"
#include "pades/types.h"
#include "util/io_error.h"

namespace dravik_qes_core::pades {

// The first half over a mapped file. `prepared.pdf` holds only the revision, which follows the input's
// `tail_from` bytes; every offset in `prepared` counts from the start of the whole file.
struct MappedPrepared {
  app_dirs::MappedInput input;
  PreparedPdf prepared;
  std::uint64_t tail_from = 0;
  // The digest states after the input, from the prepare's pass over the mapping. The signed file starts with
  // a kernel copy of the same file, checked unchanged after the copy and before the rename, so the post-sign
  // check goes on from them instead of reading the input a second time.
  InputDigests input_digests;
};

// Why a step over a mapped file failed.
struct MappedSignError {
  enum class Kind : std::uint8_t {
    Engine,           // `engine` says why
    InputUnreadable,  // the input could not be opened or mapped (`io`)
    DocumentChanged,  // the input is no longer the file that was prepared
    WriteFailed,      // the signed file could not be written (`io`)
  };
  Kind kind = Kind::Engine;
  std::optional<PadesError> engine;
  util::IoError io;

  // English, for the log.
  std::string display() const;
};

struct MappedFinishOptions {
  PublishOptions publish;  // the copy and the phase hooks; check_produced is the engine's own
};

std::expected<MappedPrepared, MappedSignError> pades_prepare_mapped(
    const std::filesystem::path& input, const PlacementInput& placement,
    const appearance::ResolvedAppearance& appearance, const Bytes& signer_cert, const std::vector<Bytes>& chain,
    const SigningTime& time, bool timestamped);
// The same over an input the caller has opened already.
std::expected<MappedPrepared, MappedSignError> pades_prepare_mapped(
    app_dirs::MappedInput input, const PlacementInput& placement, const appearance::ResolvedAppearance& appearance,
    const Bytes& signer_cert, const std::vector<Bytes>& chain, const SigningTime& time, bool timestamped);

// The first half over a mapped file for a signer known only by reference (a remote signer: the certificate
// arrives with the signature value). `mapped.prepared` has no signer certificate and no chain yet: the caller
// sets them once they are known and checked against `ess_cert_id`.
struct MappedPreparedForSignerRef {
  MappedPrepared mapped;
  Bytes ess_cert_id;  // the SigningCertificateV2 the signed attributes carry, DER
};

std::expected<MappedPreparedForSignerRef, MappedSignError> pades_prepare_mapped_for_signer_ref(
    app_dirs::MappedInput input, const PlacementInput& placement, const appearance::ResolvedAppearance& appearance,
    const SignerReference& signer, const SigningTime& time, bool timestamped);

// The signed file without a timestamp, written to `target`.
std::expected<void, MappedSignError> pades_finish_mapped(const MappedPrepared& prepared,
                                                         std::span<const std::uint8_t> signature,
                                                         const std::filesystem::path& target,
                                                         const MappedFinishOptions& options = {});

// What timestamp_finish_mapped wrote: whether the token is in, or why not.
struct FinishedFile {
  bool timestamp_embedded = false;
  std::optional<TimestampDegradation> degradation;
};

// The signed file written to `target`, with a checked signature timestamp when `timestamped` and one could
// be obtained.
std::expected<FinishedFile, MappedSignError> timestamp_finish_mapped(const MappedPrepared& prepared,
                                                                     std::span<const std::uint8_t> signature,
                                                                     bool timestamped,
                                                                     const std::optional<TsaRequesterSet>& requesters,
                                                                     const std::filesystem::path& target,
                                                                     const MappedFinishOptions& options = {});

// The signed file from a container chosen beforehand with timestamp_choose, written to `target`: for a
// caller that settles the timestamp before it knows where the file goes.
std::expected<void, MappedSignError> publish_chosen_mapped(const MappedPrepared& prepared, const TimestampChoice& choice,
                                                           const std::filesystem::path& target,
                                                           const MappedFinishOptions& options = {});

// The same for a long-term file: `long_term_tail` is the signed revision of `choice` followed by the
// revisions a long-term stage appended after it. The signed revision passes the same post-sign check as in
// publish_chosen_mapped before anything replaces the target; a tail that does not begin with that revision
// fails with OZ_DENETIM_ONEK.
std::expected<void, MappedSignError> publish_long_term_mapped(const MappedPrepared& prepared,
                                                              const TimestampChoice& choice,
                                                              std::string_view long_term_tail,
                                                              const std::filesystem::path& target,
                                                              const MappedFinishOptions& options = {});

}  // namespace dravik_qes_core::pades
