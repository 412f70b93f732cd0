/*
 * Splits the root files of a folder by two questions: is the certificate's digest in the approved
 * list, and can the certificate serve as an extra anchor. load_extra_roots() does the sorting and
 * moves each scanned file into one of three lists, and approved_extra_root_ders() keeps just the
 * approved certificates.
 */
#include "trust_store/extra_roots.h"

#include <set>

#include "app_dirs/data_dir.h"
#include "app_dirs/digest.h"
#include "logging/log.h"
#include "trust/anchors.h"
#include "trust_store/approved_list.h"
#include "trust_store/log_target.h"

namespace dravik_zozo_derez::trust_store {
namespace {

namespace app_dirs = dravik_qes_core::app_dirs;
namespace logging = dravik_qes_core::logging;
namespace trust = dravik_qes_core::trust;

// embedded_root_kind: 0 anchor, 1 intermediate, 2 neither.
constexpr std::uint8_t kNotEmbedded = 2;

}  // namespace

std::string_view extra_root_refusal_name(ExtraRootRefusal reason) {
  return reason == ExtraRootRefusal::Bundled ? "Bundled" : "NotCa";
}

ExtraRoots load_extra_roots(const std::filesystem::path& folder) {
  std::set<std::string> approved_digests;
  // The names in the list are not looked at: a renamed file keeps its approval, and another
  // certificate put under an approved name does not inherit it.
  for (const auto& [digest, name] : read_approved_list(folder)) approved_digests.insert(digest);

  ExtraRoots out;
  for (RootFile& root : scan_extra_roots(folder)) {
    const std::string digest = app_dirs::sha256_hex(std::span<const std::uint8_t>(root.der));
    if (!approved_digests.contains(digest)) {
      out.unapproved.push_back(std::move(root));
      continue;
    }
    const bool embedded = trust::embedded_root_kind(root.der) != kNotEmbedded;
    // Embedded roots are tested first, so a certificate that is both embedded and no CA is
    // reported as Bundled, not as NotCa.
    if (!embedded && trust::is_ca_certificate(root.der)) {
      out.approved.push_back(std::move(root));
      continue;
    }
    const ExtraRootRefusal reason = embedded ? ExtraRootRefusal::Bundled : ExtraRootRefusal::NotCa;
    // The log gets the first 8 of the digest's 64 digits and no file name.
    logging::warn(kLogTarget, "G11 extra-root {}: approved but not used as an anchor ({})", digest.substr(0, 8),
                  extra_root_refusal_name(reason));
    out.refused.push_back(RefusedRoot{std::move(root.file_name), std::move(root.der), reason});
  }
  return out;
}

std::vector<trust::Der> approved_extra_root_ders() {
  auto folder = app_dirs::trusted_roots_dir();
  if (!folder) return {};
  std::vector<trust::Der> out;
  for (RootFile& root : load_extra_roots(*folder).approved) out.push_back(std::move(root.der));
  return out;
}

}  // namespace dravik_zozo_derez::trust_store
