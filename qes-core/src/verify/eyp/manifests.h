// The digest manifests of an e-Yazışma package (PaketOzeti, NihaiOzet, ParafOzeti): every listed digest
// checked against the entry store, the entries no manifest lists, the scope warnings, and each signature
// file paired with the manifest it signs.
#pragma once

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "verify/eyp/container.h"
#include "verify/eyp/limit_code.h"
#include "verify/eyp/model.h"

namespace dravik_qes_core::verify::eyp {

// The three manifests in katman order; a manifest part that exists but cannot be read ends the package.
// `unsigned_paths`: the files of attachments the metadata declares unsigned, which may stand in the
// unsigned-attachment folder.
std::expected<std::vector<EypDigestManifest>, EypError> eyp_check_manifests(
    const EypEntryStore& store, const std::vector<EypRelationship>& relationships, std::string_view surum,
    bool is_update, std::vector<EypWarning>& warnings,
    const std::set<std::string, std::less<>>* unsigned_paths = nullptr);

// Listed by the manifest of `katman` with a status that counts (OK or ZAYIF).
bool eyp_covered(const std::vector<EypDigestManifest>& manifests, std::string_view name, std::uint8_t katman);

// What the scope checks look at, gathered by the package reader.
struct EypScopeInput {
  std::string_view surum;
  bool is_update = false;
  std::optional<std::string> metadata_part;     // ordinary packages only
  std::optional<std::string> declared_file_name;
  const std::vector<EypCoverLetter>* cover_letters = nullptr;
  std::optional<std::string> final_metadata_part;  // when one was read
  std::vector<EypAttachment>* attachments = nullptr;
  const std::set<std::string, std::less<>>* unsigned_paths = nullptr;
};

// The metadata, cover-letter, final-metadata and attachment checks, in that order; sets `kapsam_disi`.
void eyp_scope_checks(const std::vector<EypDigestManifest>& manifests, const EypScopeInput& input,
                      std::vector<EypWarning>& warnings);

std::expected<std::vector<EypSignatureFile>, EypError> eyp_find_signature_files(
    const EypEntryStore& store, const std::vector<EypRelationship>& relationships, std::string_view surum,
    bool is_update, std::vector<EypWarning>& warnings);

// True when NihaiOzet is present or the package is version 2.
bool eyp_need_nihai(const std::vector<EypDigestManifest>& manifests, std::string_view surum);
void eyp_signature_scope_check(const std::vector<EypDigestManifest>& manifests,
                               const std::vector<EypSignatureFile>& files, bool need_nihai,
                               std::vector<EypWarning>& warnings);

}  // namespace dravik_qes_core::verify::eyp
