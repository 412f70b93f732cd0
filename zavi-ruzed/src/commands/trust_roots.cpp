/*
 * Lists the trusted roots and removes root files together with their approval. The listing joins
 * the embedded anchors with the folder's files, sorted into approved, unapproved and refused.
 * Approval belongs to a certificate's digest and not to its file name, so removal has to learn the
 * digest before deleting the file and look for other copies afterwards. trust_root_remove checks
 * the name and finds the folder, then leaves the work to trust_root_remove_in.
 */
#include "commands/trust_roots.h"

#include <sys/stat.h>
#include <unistd.h>

#include "app_dirs/data_dir.h"
#include "app_dirs/digest.h"
#include "audit/audit_log.h"
#include "commands/trust_log.h"
#include "logging/log.h"
#include "text/white_space.h"
#include "trust/anchors.h"
#include "trust_store/approved_list.h"
#include "trust_store/extra_roots.h"
#include "trust_store/read_limited.h"
#include "trust_store/root_name.h"
#include "trust_store/scan.h"

namespace dravik_zozo_derez::commands {
namespace {

namespace ts = trust_store;
namespace trust = dravik_qes_core::trust;
namespace app_dirs = dravik_qes_core::app_dirs;
namespace audit = dravik_qes_core::audit;
namespace logging = dravik_qes_core::logging;

constexpr std::string_view kNotFoundText = "Sertifika bulunamadı (kaldırılmış olabilir).";
constexpr std::string_view kRemoveFailedText = "Sertifika kaldırılamadı.";

constexpr std::string_view kBundledNote =
    "Bu sertifika uygulamada zaten bulunuyor, bu yüzden ek kök olarak kullanılmıyor. Dosyayı listeden "
    "kaldırabilirsiniz.";
constexpr std::string_view kNotCaNote =
    "Bu sertifika, sertifika imzalamaya yetkili bir sertifika hizmet sağlayıcısı sertifikası değil, bu yüzden ek kök "
    "olarak kullanılmıyor. Dosyayı listeden kaldırabilirsiniz.";

// Success is derived from the absence of an error text, so the two fields cannot contradict each
// other.
void audit_removed(const std::string& digest, std::optional<std::string> error) {
  audit::audit_record({.action = audit::AuditAction::TrustRootRemoved,
                       .success = !error.has_value(),
                       .error = std::move(error),
                       .cert_thumbprint = digest});
}

}  // namespace

std::optional<std::string> approval_list_warning(const std::filesystem::path& folder) {
  const auto path = ts::approved_list_path(folder);
  struct stat st {};
  // lstat does not follow links, so a dangling symlink counts as an existing list and goes on to
  // the read, where it can raise the warning.
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  auto bytes = ts::read_file_limited(path, ts::kApprovedListLimit);
  if (!bytes) return std::string(kApprovalListWarningText);
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // A blank list is a valid empty one. Text warns only if no line at all parses: one good line
  // among broken ones gives no warning.
  if (!dravik_qes_core::text::trim_white_space(text).empty() && ts::parse_approved_list(text).empty()) {
    return std::string(kApprovalListWarningText);
  }
  return std::nullopt;
}

ts::TrustRootsReply trust_roots_list_build() {
  ts::TrustRootsReply reply;
  for (const auto& der : trust::embedded_anchor_set()) reply.embedded.push_back(ts::trust_root_info_build(der, {}));
  const auto folder = app_dirs::trusted_roots_dir();
  // The embedded roots are already in the reply, so an unknown data folder still yields a usable
  // answer.
  if (!folder) return reply;
  ts::ExtraRoots roots = ts::load_extra_roots(*folder);
  for (const auto& r : roots.approved) reply.extra.push_back(ts::trust_root_info_build(r.der, r.file_name));
  for (const auto& r : roots.unapproved) reply.unapproved.push_back(ts::trust_root_info_build(r.der, r.file_name));
  for (const auto& r : roots.refused) {
    // Every reason other than Bundled is shown with the not-a-CA note.
    const std::string_view note = r.reason == ts::ExtraRootRefusal::Bundled ? kBundledNote : kNotCaNote;
    reply.ignored.push_back(ts::IgnoredRootInfo{ts::trust_root_info_build(r.der, r.file_name), std::string(note)});
  }
  reply.approval_list_warning = approval_list_warning(*folder);
  reply.extra_dir = folder->string();
  return reply;
}

// Joins the name to the folder as it stands, so callers must have checked it first, as
// trust_root_remove does.
std::optional<std::string> trust_root_remove_in(const std::filesystem::path& folder, std::string_view name) {
  const std::filesystem::path path = folder / std::string(name);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::string(kNotFoundText);
  if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::string(kRemoveFailedText);

  // Taken before the unlink, since the bytes are gone afterwards. It stays empty for a file that
  // is unreadable or holds no certificate; such a file is still deleted, but no approval is
  // touched and no audit record is written.
  std::optional<std::string> digest;
  if (auto bytes = ts::read_file_limited(path, ts::kRootFileLimit)) {
    auto der = trust::pem_to_der(*bytes);
    if (der && trust::cert_der_parses(*der)) digest = app_dirs::sha256_hex(std::span<const std::uint8_t>(*der));
  }
  if (::unlink(path.c_str()) != 0) return std::string(kRemoveFailedText);

  if (digest) {
    // If a.crt and b.crt hold the same certificate, removing a.crt must keep the approval, or
    // b.crt would lose its trust as well. The scan runs after the unlink, so the deleted file does
    // not count itself.
    bool still_held = false;
    for (const auto& r : ts::scan_extra_roots(folder)) {
      if (app_dirs::sha256_hex(std::span<const std::uint8_t>(r.der)) == *digest) still_held = true;
    }
    if (!still_held) {
      // The file is already gone at this point, so a failure reported from here concerns the
      // approved list alone.
      auto withdrawn = ts::withdraw_approval(folder, *digest);
      if (!withdrawn) {
        logging::warn(kTrustLogTarget, "trust_root_remove: the approved list could not be rewritten: {}",
                      withdrawn.error().message);
        audit_removed(*digest, std::string(kRemoveFailedText));
        return std::string(kRemoveFailedText);
      }
    }
  }
  logging::info(kTrustLogTarget, "trust: extra root removed");
  if (digest) audit_removed(*digest, std::nullopt);
  return std::nullopt;
}

std::optional<std::string> trust_root_remove(std::string_view name) {
  // Must come before the name is joined to the folder, because an absolute name or one with ".."
  // would lead out of it.
  if (auto safe = ts::is_safe_root_file_name(name); !safe) return safe.error();
  const auto folder = app_dirs::trusted_roots_dir();
  if (!folder) return std::string(kDataFolderUnknownText);
  return trust_root_remove_in(*folder, name);
}

}  // namespace dravik_zozo_derez::commands
